#include "../program.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "../dos_error.h"
#include "host.h"

namespace dos {

namespace {

void OnSignal(int sig) {
  host::RestoreTerminal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void Report(int code, const std::string& file) {
  host::ConsoleToFreshLine();
  std::string line = RuntimeErrorLine(code, file) + "\n";
  (void)!::write(2, line.data(), line.size());
}

}  // namespace

int RunProgram(int argc, char** argv, ConsoleKind kind,
               const std::function<int(const Arguments&)>& body) {
  ::signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, OnSignal);
  Arguments args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int code = 0;
  try {
    host::InitConsole(kind);
    code = body(args);
    host::ShutdownConsole();
    return code;
  } catch (const DosError& e) {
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
