# dos_program(NAME SOURCES...): the program NAME from NAME/main.cpp and a
# library NAME_core of the other sources, which the tests link too.
function(dos_program name)
  add_library(${name}_core STATIC ${ARGN})
  target_include_directories(${name}_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name}_core PUBLIC platform)
  add_executable(${name} main.cpp)
  target_link_libraries(${name} PRIVATE ${name}_core)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DOS_BIN_DIR})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# Tests built for another host are listed when CTest runs them (under its
# emulator), not while they are built.
if(CMAKE_CROSSCOMPILING)
  set(DOS_DISCOVERY_MODE PRE_TEST)
else()
  set(DOS_DISCOVERY_MODE POST_BUILD)
endif()

# dos_tests(NAME SOURCES...): a test program for NAME, run by CTest; the
# programs it starts are found in the build's bin directory.
function(dos_tests name)
  if(NOT DOS_TESTS)
    return()
  endif()
  add_executable(${name}_tests ${ARGN})
  target_link_libraries(${name}_tests PRIVATE ${name}_core testkit GTest::gtest GTest::gtest_main)
  if(TARGET ${name})
    add_dependencies(${name}_tests ${name})
  endif()
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 DISCOVERY_MODE ${DOS_DISCOVERY_MODE} PROPERTIES TIMEOUT 300)
endfunction()

# dos_fuzz(TARGET SOURCE LIBRARY): a libFuzzer target fuzz_TARGET linking
# LIBRARY; its seed corpus stands in fuzz/corpus/TARGET beside the source.
function(dos_fuzz target source library)
  if(NOT DOS_FUZZ)
    return()
  endif()
  add_executable(fuzz_${target} ${source})
  target_link_libraries(fuzz_${target} PRIVATE ${library})
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz/targets.txt "fuzz_${target} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target}\n")
endfunction()
