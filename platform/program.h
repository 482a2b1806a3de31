// The frame of every program: console set-up, the command line, the exit
// code and the runtime error report.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

enum class ConsoleKind {
  Screen,  // a screen with a cursor: a terminal, or a transcript of it
  Stream,  // lines straight to the standard output, redirectable
};

using Arguments = std::vector<std::string>;

// Runs body with the command-line words (the program name left out). A
// DosError that escapes it ends the run with the runtime error report on
// standard error and the error number as exit code; otherwise the exit code
// is what body returns. Files written so far are flushed and kept, and the
// terminal is restored on every way out, Ctrl-C included.
int RunProgram(int argc, char** argv, ConsoleKind kind,
               const std::function<int(const Arguments&)>& body);

// The words every program takes alone, as other command-line tools do:
// "--help" or "-h" asks for the program's help, "--version" for its version
// line, which RunProgram answers itself. A file of such a name is reached as
// ./--help.
bool AsksForHelp(const Arguments& args);
bool AsksForVersion(const Arguments& args);
// The program's name (the one it was started by, without directory or
// extension) and the suite's version: "crypt (DOS console suite) 1.0.0".
std::string VersionLine(std::string_view startedAs);

}  // namespace dos
