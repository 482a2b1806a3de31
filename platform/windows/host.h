// What the Windows implementation of the platform shares between its files.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "../program.h"
#include "../screen.h"

namespace dos::host {

// Names are UTF-8 inside the programs and UTF-16 for the host.
std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);

// The DOS error number for a Windows error code (the first of which are the
// DOS numbers themselves).
int ErrorFromWindows(DWORD err);
// The error of the last failed call.
int LastError();

// Files keep their Windows handle in the int the file classes hold; 0, 1 and
// 2 stand for the standard input, output and error.
inline HANDLE HandleOf(int fd) {
  switch (fd) {
    case 0: return ::GetStdHandle(STD_INPUT_HANDLE);
    case 1: return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case 2: return ::GetStdHandle(STD_ERROR_HANDLE);
    default: return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(fd));
  }
}
// Kernel handles fit in 32 bits, and are multiples of 4 (never 0 to 2).
inline int FdOf(HANDLE handle) { return static_cast<int>(reinterpret_cast<INT_PTR>(handle)); }

// Runs body between the console's start and its end, and reports a failure
// as a runtime error: words gives the command-line words, startedAs the
// name the program was started by (asked for by --version alone).
int RunInConsole(ConsoleKind kind, const std::function<Arguments()>& words,
                 const std::function<std::string()>& startedAs,
                 const std::function<int(const Arguments&)>& body);
// After the run has unwound: when it was interrupted, ends the process as
// the interrupt would have ended it.
void EndIfInterrupted();
// Writes a line straight to the standard error; a failure is ignored.
void WriteToStandardError(const std::string& line) noexcept;

void InitConsole(ConsoleKind kind);
// Writes out the rest of the screen and hands the console back.
void ShutdownConsole() noexcept;
// At the end of a run that went well: writes out the rest of the screen or
// the stream, and throws DosError when that fails, so that output that never
// arrived is reported and not taken for success.
void FinishConsole();
// Before a line that does not belong to the screen (the runtime error
// report): the screen is written out and the cursor stands in column 1.
void ConsoleToFreshLine() noexcept;
// Ends the run through the usual unwinding (DosError kInterrupted) once
// Ctrl-C or Ctrl-Break has come: called wherever the programs wait or move
// data, so that what they clean up on failure is cleaned up then too.
void CheckInterrupted();
// A write found its pipe closed by the reader: the run unwinds as on Ctrl-C
// and then ends quietly, with the status of a broken pipe.
[[noreturn]] void PipeClosed();
// Signalled when Ctrl-C or Ctrl-Break has come, for waits that must end then.
HANDLE InterruptEvent();

// The screen the console draws while its kind is Screen; else null.
ScreenModel* ActiveScreen();
// The bytes of a Stream console not yet written out.
std::string& ConsoleStream();
// Writes out what the console holds once it has grown large.
void FlushConsoleIfLarge();

// Puts the console modes back as they were at start.
void RestoreTerminal() noexcept;

}  // namespace dos::host
