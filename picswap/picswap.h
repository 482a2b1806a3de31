// PICSWAP: puts a picture in place of an output file on each run. The
// picture is named on the command line, by a line of the datafile that fits
// today, or else taken from the list at the end of the datafile, which moves
// on by one name per run; an outside depacker extracts it from a library.
#pragma once

#include <string>
#include <string_view>

#include "program.h"
#include "textfile.h"

namespace picswap {

inline constexpr const char* kDefaultDatafile = "c:\\dos\\picswap.cfg";
inline constexpr const char* kBanner = "PICSWAP  - puts a new picture in place of a file on each run";
// The line that ends the datafile's head; the list of names follows it.
inline constexpr std::string_view kScreensLine = "[SCREENS]";
// The depacker gets at most this much of its command tail.
inline constexpr std::size_t kMaxCommandTail = 126;

struct PicswapDate {
  int year = 0;     // full year
  int month = 0;    // 1 to 12
  int day = 0;      // 1 to 31
  int weekday = 0;  // 0 = Sunday
};

struct PicswapState {
  std::string DatafilePath = kDefaultDatafile;
  std::string OutFile;
  std::string Library;
  std::string Depacker;
  std::string Parameters;
  std::string PictureName;
  bool PictureGiven = false;
  bool PictureChosen = false;
  // The head ended at a "[SCREENS]" line, so the datafile has a list.
  bool ScreensFound = false;
  PicswapDate Today;
};

// Takes the command-line words into the state; true when the help was asked
// for (the run then shows it and ends).
bool TakeArguments(PicswapState& state, const dos::Arguments& args);
void WriteHelp();

// The value of a settings line: what follows its first "]", less the blanks
// right behind it; the whole line when it has no "]".
std::string SettingsValue(std::string_view line);
// Of a picture line: the text after its last blank (the whole line without
// blanks), and the text before its first blank (empty without one).
std::string PictureNameOf(std::string_view line);
std::string DateWordOf(std::string_view line);
// The weekday (0 = Sunday) a line's first three characters stand for, in
// Italian or English, or -1.
int WeekdayOfKey(std::string_view upperLine);
// Whether a date word of day, month and year (each ended by any non-digit;
// a missing or zero part meaning today's) fits today.
bool DateWordMatches(std::string_view word, const PicswapDate& today);

// Reads today's date and makes the reading pass over the datafile's head.
// False when the datafile cannot be opened (the message is written then).
bool ReadDatafile(PicswapState& state);
// The reading pass itself, with Today already set.
void ReadHead(PicswapState& state, dos::TextReader& reader);

// Rewrites the datafile with the first name of its list moved to the end and
// makes that name the picture. False, and nothing changed, when the datafile
// has no "[SCREENS]" line. When that picture is in the way (below) the name
// is taken but the datafile stays as it was.
bool RotateScreenList(PicswapState& state);

// A file of the picture's name stands where the depacker will write it (and
// is not the output file itself): the depacker would overwrite it, and it
// would then be moved away to the output's name.
bool PictureInTheWay(const PicswapState& state, const std::string& picture);
std::string InTheWayMessage(const std::string& pictureName);

std::string CommandTailFor(const PicswapState& state);
// The line written when the picture could not be put in place, chosen by the
// result code of starting the depacker.
std::string FailureMessage(int startResult, const std::string& pictureName);
// Has the depacker extract the picture and puts it in place of the output
// file; the old output file stays when no picture comes out, or when the
// depacker ends with a signal or an exit code of 2 or more (1 is the common
// warning code of archivers: the picture came out).
void DepackPicture(PicswapState& state);

int Run(const dos::Arguments& args);

}  // namespace picswap
