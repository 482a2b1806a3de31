// What every host implements for the portable parts of the platform
// (program.cpp, console.cpp, files.cpp): each host's host.h includes this
// and adds what its own files share.
#pragma once

#include <functional>
#include <string>

#include "program.h"
#include "screen.h"

namespace dos::host {

// Runs body between the console's start and its end, and reports a failure
// as a runtime error: words gives the command-line words, startedAs the
// name the program was started by (asked for by --version alone).
int RunInConsole(ConsoleKind kind, const std::function<Arguments()>& words,
                 const std::function<std::string()>& startedAs,
                 const std::function<int(const Arguments&)>& body);
// After the run has unwound: when it was interrupted, ends the process as
// the interrupt would have ended it.
void EndIfInterrupted();
// Fails with a read fault naming a source that was cut short while the run
// read it (by another program), so that a result made from it is never
// taken for whole.
void CheckSourcesWhole();
// Writes a line straight to the standard error; a failure is ignored.
void WriteToStandardError(const std::string& line) noexcept;

void InitConsole(ConsoleKind kind);
// Writes out the rest of the screen and hands the terminal or console back.
void ShutdownConsole() noexcept;
// At the end of a run that went well: writes out the rest of the screen or
// the stream, and throws DosError when that fails, so that output that never
// arrived is reported and not taken for success.
void FinishConsole();
// Before a line that does not belong to the screen (the runtime error
// report): the screen is written out and the cursor stands in column 1.
void ConsoleToFreshLine() noexcept;
// Ends the run through the usual unwinding (DosError kInterrupted) once
// Ctrl-C or another ending signal has come: called wherever the programs wait
// or move data, so that what they clean up on failure is cleaned up then too.
void CheckInterrupted();
// A write found its pipe closed by the reader: the run unwinds as on Ctrl-C
// and then ends quietly, as a broken pipe ends a program on that host.
[[noreturn]] void PipeClosed();

// The screen the console draws while its kind is Screen; else null.
ScreenModel* ActiveScreen();
// The bytes of a Stream console not yet written out.
std::string& ConsoleStream();
// Writes out what the console holds once it has grown large.
void FlushConsoleIfLarge();
// Ends the row of a question shown on the terminal while the output is
// redirected, so that what follows starts in column 1 there too.
void QuestionToFreshLine() noexcept;

// Puts the terminal or console back as it was at start; on POSIX safe in a
// signal handler.
void RestoreTerminal() noexcept;

}  // namespace dos::host
