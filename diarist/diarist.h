// DIARIST: puts a line with the weekday, date and time of each start, and
// the free words of its command line, at the top of a log that keeps its
// newest 21 lines.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "program.h"
#include "system.h"

namespace diarist {

inline constexpr std::string_view DefaultLogName = "c:\\dos\\lastacc.ess";
// Both limits belong to the log's format.
inline constexpr int MaxLogLines = 21;
inline constexpr std::size_t MaxLineLength = 80;

// The title of the help text, and the text a new log's header line begins
// with (the time of its making and a full stop follow).
inline constexpr std::string_view TitleLine = "DIARIST  - records each start at the top of a log";
inline constexpr std::string_view HeaderText = "DIARIST  - start log begun";

// Weekday names by the clock's weekday number (0 = Sunday), in code page
// 437: the accented i is the byte 0x8D.
inline constexpr std::array<std::string_view, 7> DayNames = {
    "Domenica", "Luned\x8D", "Marted\x8D", "Mercoled\x8D", "Gioved\x8D", "Venerd\x8D", "Sabato"};

struct DiaristState {
  std::string LogName{DefaultLogName};
  std::string OptionWord;   // the first argument's first four characters, upper-cased
  std::string OptionValue;  // the first argument's text after ":" (else "="), else the default log
  std::array<std::string, MaxLogLines> LogLines;  // [0] is this start's line
  int LineCount = 1;
};

// The decimal text of n with a "0" in front when it is one digit long.
std::string TwoDigits(int n);

// "Lunedì 03/11/1997 14:05.09" for that moment.
std::string StartLine(const dos::DateTime& now);

// The line a new log holds: the header text, the moment and a full stop.
std::string HeaderLine(const dos::DateTime& now);

// Sets OptionWord and OptionValue from the first argument.
void ReadOption(DiaristState& state, std::string_view first);

// True for an argument that is added to the start line: one that does not
// begin with "/", or is "/" alone.
bool IsFreeWord(std::string_view argument);

// The line with every free word of the arguments added behind a blank, cut
// to MaxLineLength.
std::string AddFreeWords(std::string line, const dos::Arguments& arguments);

int Run(const dos::Arguments& arguments);

}  // namespace diarist
