#include "picswap.h"

#include <array>
#include <cstdint>
#include <vector>

#include "console.h"
#include "dos_error.h"
#include "files.h"
#include "system.h"
#include "text.h"

namespace picswap {

namespace con = dos::console;

// ---------------------------------------------------------------- command line

namespace {

bool AsksForHelp(const std::string& arg) {
  return arg == "/?" || arg == "-?" || arg == "?" || arg == "--help" || arg == "-h";
}

}  // namespace

bool TakeArguments(PicswapState& state, const dos::Arguments& args) {
  for (const std::string& arg : args) {
    if (dos::UpperText(arg).find("/PATH") != std::string::npos) {
      std::size_t at = arg.find('=');
      if (at == std::string::npos) at = arg.find(':');
      state.DatafilePath = at == std::string::npos ? arg : arg.substr(at + 1);
    } else {
      state.PictureName = arg;
      state.PictureGiven = true;
    }
    if (AsksForHelp(arg)) return true;
  }
  return false;
}

void WriteHelp() {
  con::WriteLine();
  con::WriteLine("Usage: PICSWAP <picture-name> </Path=datafile path (with name)>");
  con::WriteLine("Example: PICSWAP /PATH=c:\\programs\\picswap\\myscreen.txt");
  con::WriteLine();
  con::WriteLine(std::string("Edit datafile (default is ") + kDefaultDatafile + ") for more options.");
}

// ---------------------------------------------------------------- head lines

std::string SettingsValue(std::string_view line) {
  std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::string(line);
  std::size_t start = line.find_first_not_of(' ', close + 1);
  return start == std::string_view::npos ? std::string() : std::string(line.substr(start));
}

std::string PictureNameOf(std::string_view line) {
  std::size_t blank = line.rfind(' ');
  return std::string(blank == std::string_view::npos ? line : line.substr(blank + 1));
}

std::string DateWordOf(std::string_view line) {
  std::size_t blank = line.find(' ');
  return blank == std::string_view::npos ? std::string() : std::string(line.substr(0, blank));
}

int WeekdayOfKey(std::string_view upperLine) {
  static constexpr std::array<std::string_view, 7> kItalian{"DOM", "LUN", "MAR", "MER", "GIO", "VEN", "SAB"};
  static constexpr std::array<std::string_view, 7> kEnglish{"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  std::string_view key = upperLine.substr(0, 3);
  for (int day = 0; day < 7; ++day) {
    if (key == kItalian[day] || key == kEnglish[day]) return day;
  }
  return -1;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsWholeNumber(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// The number made by the digits; one too large for any date stays large
// rather than wrapping round to a small value.
std::int64_t NumberOf(std::string_view digits) {
  constexpr std::int64_t kCap = 1'000'000'000;
  std::int64_t n = 0;
  for (char c : digits) {
    n = n * 10 + (c - '0');
    if (n > kCap) return kCap;
  }
  return n;
}

// Splits off the leading digits of text: their number, and the text behind
// the character that ended them.
std::int64_t LeadingNumber(std::string_view text, std::string_view& rest) {
  std::size_t stop = 0;
  while (stop < text.size() && IsDigit(text[stop])) ++stop;
  rest = stop < text.size() ? text.substr(stop + 1) : std::string_view();
  return NumberOf(text.substr(0, stop));
}

}  // namespace

bool DateWordMatches(std::string_view word, const PicswapDate& today) {
  std::int64_t day = 0, month = 0, year = 0;
  if (IsWholeNumber(word)) {
    day = NumberOf(word);
  } else {
    std::string_view rest;
    day = LeadingNumber(word, rest);
    if (IsWholeNumber(rest)) {
      month = NumberOf(rest);
    } else {
      std::string_view yearText;
      month = LeadingNumber(rest, yearText);
      if (IsWholeNumber(yearText)) year = NumberOf(yearText);
    }
  }
  if (day == 0) day = today.day;
  if (month == 0) month = today.month;
  if (year == 0) year = today.year;
  return day == today.day && month == today.month && year == today.year;
}

// ---------------------------------------------------------------- reading pass

namespace {

// The setting a line's first 8 characters name, or none.
std::string* SettingFor(PicswapState& state, std::string_view upperLine) {
  std::string_view key = upperLine.substr(0, 8);
  if (key == "[OUTFILE") return &state.OutFile;
  if (key == "[LIBRARY") return &state.Library;
  if (key == "[DEPACKE") return &state.Depacker;
  if (key == "[PARAMET") return &state.Parameters;
  return nullptr;
}

}  // namespace

void ReadHead(PicswapState& state, dos::TextReader& reader) {
  std::string line;
  while (!state.PictureChosen && reader.ReadLine(line)) {
    // Keys are matched without regard to case; values keep the case written.
    std::string upper = dos::UpperText(line);
    if (upper == kScreensLine) {
      state.ScreensFound = true;
      return;
    }
    if (std::string* setting = SettingFor(state, upper)) {
      *setting = SettingsValue(line);
      continue;
    }
    if (line.empty() || line.front() == ';' || line.front() == '[') continue;
    if (state.PictureGiven) continue;  // only the settings are wanted
    state.PictureName = PictureNameOf(line);
    if (int weekday = WeekdayOfKey(upper); weekday >= 0) {
      state.PictureChosen = weekday == state.Today.weekday;
    } else {
      state.PictureChosen = DateWordMatches(DateWordOf(line), state.Today);
    }
  }
}

bool ReadDatafile(PicswapState& state) {
  dos::DateTime now = dos::Now();
  state.Today = PicswapDate{now.year, now.month, now.day, now.weekday};
  dos::InFile file;
  if (dos::InFile::TryOpen(state.DatafilePath, file, dos::Access::Read) != 0) {
    con::WriteLine("Could not open datafile " + state.DatafilePath + ".");
    return false;
  }
  dos::TextReader reader(file, dos::LineEnds::AlsoLineFeed);
  ReadHead(state, reader);
  return true;
}

// ---------------------------------------------------------------- the list

bool RotateScreenList(PicswapState& state) {
  // Opened for writing too: a read-only datafile is not rewritten.
  dos::InFile in = dos::InFile::Open(state.DatafilePath, dos::Access::ReadWrite);
  dos::TextReader reader(in, dos::LineEnds::AlsoLineFeed);
  // Written beside the datafile and put in its place only when complete;
  // until then (and when anything fails) the old datafile stays as it was.
  dos::OutFile out = dos::OutFile::CreateReplacement(state.DatafilePath);
  std::string line;
  bool found = false;
  while (!found && reader.ReadLine(line)) {
    out.WriteLine(line);
    found = dos::UpperText(line) == kScreensLine;
  }
  if (!found) return false;  // the new file is dropped uncommitted

  // The names go through one at a time, so a list of any length is kept
  // whole; only the first one is held back for the end.
  out.WriteLine("");
  std::string first;
  bool haveFirst = false;
  while (reader.ReadLine(line)) {
    if (line.empty()) continue;
    if (!haveFirst) {
      first = line;
      haveFirst = true;
    } else {
      out.WriteLine(line);
    }
  }
  out.WriteLine(first);
  in.Close();
  state.PictureName = first;
  if (PictureInTheWay(state, first)) return true;  // the new file is dropped uncommitted
  out.Commit();
  return true;
}

bool PictureInTheWay(const PicswapState& state, const std::string& picture) {
  return !picture.empty() && dos::Exists(picture) && !dos::SameFile(picture, state.OutFile);
}

std::string InTheWayMessage(const std::string& pictureName) {
  return "Picture " + pictureName + " is in the way: a file of that name would be overwritten.";
}

// ---------------------------------------------------------------- depacking

std::string CommandTailFor(const PicswapState& state) {
  std::string tail = state.Library + " " + state.PictureName;
  if (!state.Parameters.empty()) tail = state.Parameters + " " + tail;
  if (tail.size() > kMaxCommandTail) tail.resize(kMaxCommandTail);
  return tail;
}

std::string FailureMessage(int startResult, const std::string& pictureName) {
  switch (startResult) {
    case dos::kFileNotFound: return "Picture " + pictureName + " not found.";
    case dos::kNotEnoughMemory: return "Out of memory.";
    default: return "Problems?";
  }
}

namespace {

// Copies the picture into the output's place when the two lie on different
// devices, where one rename cannot move it; the output is replaced in one
// step all the same, and only once the copy is complete.
int CopyIntoPlace(const std::string& picture, const std::string& output) {
  try {
    dos::InFile in = dos::InFile::Open(picture, dos::Access::Read);
    dos::OutFile copy = dos::OutFile::CreateReplacement(output);
    std::vector<char> block(1 << 16);
    while (std::size_t n = in.Read(block.data(), block.size())) copy.Write(std::string_view(block.data(), n));
    in.Close();
    copy.Commit();
  } catch (const dos::DosError& e) {
    return e.code();
  }
  (void)dos::TryErase(picture);
  return 0;
}

int PutInPlace(const std::string& picture, const std::string& output) {
  int code = dos::TryReplaceFile(picture, output);
  if (code == dos::kNotSameDevice) code = CopyIntoPlace(picture, output);
  return code;
}

}  // namespace

void DepackPicture(PicswapState& state) {
  // The old output file is left alone until the picture exists, so a run
  // that extracts nothing does not lose it. A depacker that ran but reported
  // a failure (a full disk, a damaged library) may have left a cut picture
  // behind: that one stays under its own name and is not put in place. Exit
  // code 1 is a warning (unzip's "extra bytes at beginning" of a library with
  // a self-extracting stub): the picture came out whole.
  int exitCode = 0;
  int started = dos::StartProgram(state.Depacker, CommandTailFor(state), &exitCode);
  bool failed = started == 0 && (exitCode < 0 || exitCode >= 2);
  if (failed || PutInPlace(state.PictureName, state.OutFile) != 0) {
    con::WriteLine(FailureMessage(started, state.PictureName));
  }
}

// ---------------------------------------------------------------- the run

int Run(const dos::Arguments& args) {
  PicswapState state;
  con::WriteLine(kBanner);
  if (TakeArguments(state, args)) {
    WriteHelp();
    return 0;
  }
  if (!ReadDatafile(state)) return 0;
  if (!state.PictureGiven && !state.PictureChosen) {
    if (!state.ScreensFound || !RotateScreenList(state)) {
      con::WriteLine("No picture fits today and datafile " + state.DatafilePath + " has no [SCREENS] list.");
      return 0;
    }
  }
  // Nothing has changed yet: a file of the user's that the depacker would
  // overwrite stops the run here.
  if (PictureInTheWay(state, state.PictureName)) {
    con::WriteLine(InTheWayMessage(state.PictureName));
    return dos::kAccessDenied;
  }
  DepackPicture(state);
  return 0;
}

}  // namespace picswap
