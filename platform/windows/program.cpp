#include "../program.h"

#include <new>

#include "../console.h"
#include "../dos_error.h"
#include "host.h"

#include <shellapi.h>

namespace dos {

namespace {

volatile LONG pendingInterrupt = 0;
bool pipeClosed = false;
HANDLE interruptEvent = nullptr;

// Ctrl-C or Ctrl-Break only asks the run to stop at its next wait or
// transfer; a second one ends it at once, as the system ends a program.
BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  if (::InterlockedExchange(&pendingInterrupt, 1) == 0) {
    ::SetEvent(interruptEvent);
    return TRUE;
  }
  host::RestoreTerminal();
  return FALSE;
}

// After the run has unwound: end as Ctrl-C ends a program, or quietly as a
// program whose reader went away.
[[noreturn]] void EndByInterrupt() {
  if (pipeClosed) ::ExitProcess(0xC000014Bu);  // the status of a broken pipe
  host::ShutdownConsole();
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

// A standard handle the run was started without is held by the null device,
// opened the other way round, so that using it fails as on a missing handle
// and console text never goes anywhere else.
void HoldMissingStandardHandles() {
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    HANDLE h = ::GetStdHandle(which[i]);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    HANDLE held = ::CreateFileW(L"NUL", i == 0 ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (held != INVALID_HANDLE_VALUE) ::SetStdHandle(which[i], held);
  }
}

// The name the program was started by.
std::string ProgramName() {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return {};
  std::string name = count > 0 ? host::Narrow(words[0]) : std::string();
  ::LocalFree(words);
  return name;
}

// The words of the command line, as UTF-8, whatever the ANSI code page.
Arguments CommandLineWords() {
  Arguments args;
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(host::Narrow(words[i]));
  ::LocalFree(words);
  return args;
}

}  // namespace

void host::CheckInterrupted() {
  if (pendingInterrupt != 0) throw DosError(kInterrupted, "");
}

HANDLE host::InterruptEvent() { return interruptEvent; }

void host::EndIfInterrupted() {
  if (pendingInterrupt != 0) EndByInterrupt();
}

void host::WriteToStandardError(const std::string& line) noexcept {
  DWORD n = 0;
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    (void)::WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
  }
}

void host::PipeClosed() {
  pipeClosed = true;
  ::InterlockedExchange(&pendingInterrupt, 1);
  throw DosError(kInterrupted, "");
}

int RunProgram(int /*argc*/, char** /*argv*/, ConsoleKind kind,
               const std::function<int(const Arguments&)>& body) {
  HoldMissingStandardHandles();
  interruptEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnControl, TRUE);
  return host::RunInConsole(kind, CommandLineWords, ProgramName, body);
}

}  // namespace dos
