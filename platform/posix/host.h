// What the POSIX implementation of the platform shares between its files.
#pragma once

#include <string>

#include "../program.h"

namespace dos::host {

// The DOS error number for an errno value.
int ErrorFromErrno(int err);
// The same for a failed open or lookup of a host path: a missing file is 2,
// a missing directory on the way to it is 3.
int ErrorForPath(int err, const std::string& hostPath);

void InitConsole(ConsoleKind kind);
// Writes out the rest of the screen and hands the terminal back.
void ShutdownConsole() noexcept;
// Before a line that does not belong to the screen (the runtime error
// report): the screen is written out and the cursor stands in column 1.
void ConsoleToFreshLine() noexcept;
// Puts the terminal back as it was at start; safe in a signal handler.
void RestoreTerminal() noexcept;

}  // namespace dos::host
