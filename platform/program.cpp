// The part of a run that is the same on every host: the console set up and
// handed back around the program's body, and a failure reported as a
// runtime error. Each host's program.cpp prepares the process and its
// signals first and ends the run as an interrupt would.
#include "program.h"

#include <new>

#include "console.h"
#include "dos_error.h"
#include "host.h"

namespace dos {

namespace {

void Report(int code, const std::string& file) {
  host::ConsoleToFreshLine();
  host::WriteToStandardError(RuntimeErrorLine(code, file) + "\n");
}

}  // namespace

int host::RunInConsole(ConsoleKind kind, const std::function<Arguments()>& words,
                       const std::function<std::string()>& startedAs,
                       const std::function<int(const Arguments&)>& body) {
  int code = 0;
  try {
    Arguments args = words();
    host::InitConsole(kind);
    if (AsksForVersion(args)) {
      console::WriteLine(VersionLine(startedAs()));
    } else {
      code = body(args);
    }
    host::EndIfInterrupted();
    host::CheckSourcesWhole();
    host::FinishConsole();
    host::ShutdownConsole();
    return code;
  } catch (const DosError& e) {
    host::EndIfInterrupted();
    code = e.code();
    Report(code, e.file());
  } catch (const std::bad_alloc&) {
    code = kNotEnoughMemory;
    Report(code, "");
  }
  host::ShutdownConsole();
  return code;
}

}  // namespace dos
