// The console: what the programs write on the screen and read from the
// keyboard. Columns and rows are 1-based.
//
// A program started with ConsoleKind::Screen draws on a screen (a terminal,
// or a transcript when its output is not a terminal); one started with
// ConsoleKind::Stream writes its lines straight to the standard output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dos::console {

void Write(std::string_view text);
void WriteLine(std::string_view text = {});
void Write(std::int64_t number);

int WhereX();
int WhereY();
void GotoXY(int x, int y);
// Rows the screen has scrolled up since the start of the run.
long ScrolledRows();
void ClearScreen();
void DeleteLine();
void ClearToEndOfLine();

// An echoed line ended by Enter (CR or LF when the input is not a terminal);
// the end of input reads as an empty line.
std::string ReadLine();
// The same without showing what is typed.
std::string ReadPassword();

// Keys that are not one byte (arrow and function keys, other escape
// sequences, characters of more than one byte) all read as kOtherKey.
constexpr int kOtherKey = 0x100;
// Waits for one key, shows nothing. A letter reads as its byte, Enter as 13,
// Escape as 27. The end of input ends the run with the runtime error report.
int ReadKey();

// From now on the screen is drawn on the standard error, for a run whose
// standard output carries data.
void UseStandardError();

// Sends what is pending to the host (done before input and at exit too).
void Flush();

// True when the standard output is a terminal. A run whose data may go to
// the standard output draws its screen elsewhere when it is not.
bool StandardOutputIsTerminal();

}  // namespace dos::console
