# cmake -DGROFF=... -DPAGE=page.1 -DOUT=page.txt -P man-to-text.cmake: a
# manual page as plain text with CR LF line ends, for a system without man.
execute_process(COMMAND ${GROFF} -t -man -Tutf8 -P-cbou ${PAGE} OUTPUT_VARIABLE text RESULT_VARIABLE status
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff could not render ${PAGE}: ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
