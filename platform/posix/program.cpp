#include "../program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "../console.h"
#include "../dos_error.h"
#include "host.h"

namespace dos {

namespace {

volatile sig_atomic_t pendingSignal = 0;

// The first ending signal only asks the run to stop at its next wait or
// transfer; a second one ends it at once.
void OnSignal(int sig) {
  if (pendingSignal == 0) {
    pendingSignal = sig;
    return;
  }
  host::RestoreTerminal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// After the run has unwound: end as the signal would have ended it.
void EndBySignal() {
  host::ShutdownConsole();
  int sig = pendingSignal;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  ::_exit(128 + sig);
}

// A standard handle the run was started without is held by the null device,
// opened the other way round so that using it still fails as on a closed
// handle; otherwise the first file the program opens would take its number,
// and console text or data meant for it would go into that file.
void HoldClosedStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace

void host::CheckInterrupted() {
  if (pendingSignal != 0) throw DosError(kInterrupted, "");
}

void host::EndIfInterrupted() {
  if (pendingSignal != 0) EndBySignal();
}

void host::WriteToStandardError(const std::string& line) noexcept { (void)!::write(2, line.data(), line.size()); }

void host::PipeClosed() {
  if (pendingSignal == 0) pendingSignal = SIGPIPE;
  throw DosError(kInterrupted, "");
}

int RunProgram(int argc, char** argv, ConsoleKind kind,
               const std::function<int(const Arguments&)>& body) {
  HoldClosedStandardHandles();
  // A closed pipe shows as EPIPE on the write, so that the run can unwind
  // before it ends as by the signal.
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnSignal;  // no SA_RESTART: a blocking read returns and looks
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) ::sigaction(sig, &action, nullptr);  // an ignored signal stays ignored
  }
  Arguments args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return host::RunInConsole(
      kind, [&args] { return std::move(args); }, [&] { return std::string(argc > 0 ? argv[0] : ""); }, body);
}

}  // namespace dos
