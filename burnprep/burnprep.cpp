#include "burnprep.h"

#include <algorithm>
#include <deque>

#include "console.h"
#include "dos_error.h"
#include "text.h"

namespace burnprep {

namespace con = dos::console;

// ---------------------------------------------------------------- figures

std::string FormatCount(std::int64_t n) {
  std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string digits = std::to_string(magnitude);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += '.';
    text += digits[i];
  }
  return n < 0 ? "-" + text : text;
}

std::string FormatQuotient(std::int64_t n, std::int64_t unit) {
  std::uint64_t a = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::uint64_t u = static_cast<std::uint64_t>(unit);
  std::string text = FormatCount(static_cast<std::int64_t>(a / u));
  std::uint64_t hundredths = (a % u) * 100 / u;  // cut, never rounded
  std::string decimals{static_cast<char>('0' + hundredths / 10), static_cast<char>('0' + hundredths % 10)};
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  if (!decimals.empty()) text += "," + decimals;
  if (n < 0 && text != "0") text = "-" + text;
  return text;
}

std::string FormatSize(std::int64_t n) {
  std::string text = FormatCount(n) + " bytes (" + FormatQuotient(n, 1024) + " Kb";
  if (n >= 1048576) text += " = " + FormatQuotient(n, 1048576) + " MB";
  return text + ")";
}

std::int64_t AllocatedBytes(std::int64_t blocks) { return blocks * CdBlockSize; }

std::int64_t AvailableBytes(std::int64_t blocks) { return (CdCapacityBlocks - blocks) * CdBlockSize; }

std::int64_t FileBlocks(std::int64_t size) { return size / CdBlockSize + (size % CdBlockSize > 0 ? 1 : 0); }

std::vector<std::string> SummaryLines(const ScanTally& t) {
  return {
      FormatCount(t.files) + " files in " + FormatCount(t.directories) + " directories - " + FormatSize(t.bytes),
      FormatCount(t.blocks) + " CD-blocks allocate " + FormatSize(AllocatedBytes(t.blocks)),
      "Maximum space available on CD: " + FormatSize(AvailableBytes(t.blocks)),
  };
}

// ---------------------------------------------------------------- names

bool IsLongNameAlias(std::string_view name) {
  std::size_t tilde = name.find('~');
  return tilde != std::string_view::npos && tilde > 0;
}

bool ReplacementAccepted(std::string_view text) {
  std::size_t dot = text.find('.');
  return text.empty() || dot == std::string_view::npos || dot + 1 <= 9;
}

std::vector<std::string> HelpLines() {
  return {
      "BURNPREP  - checks directory trees before they go on a CD",
      "",
      "Scans the temporary directories (default path is " + std::string(DefaultScanPath) + ") which contain",
      "the data you are about to record on a CD-R (or CD-RW) disk, and detects",
      "Windows long-names (es:PROGRA~1), allowing you to rename them if you want.",
      "Finally, you'll be prompted with the used/available bytes statistics.",
      "",
      "Usage: BURNPREP <path1> <path2> <path3>.. (or none, for the default path)",
  };
}

// ---------------------------------------------------------------- the walk

namespace {

// The rows each line of the walk took on the screen, latest last. A line
// longer than the screen is wide wraps onto several rows, and deleting the
// line takes them all. Only the latest lines can still be on the screen, so
// only so many are kept.
using ShownRows = std::deque<long>;
constexpr std::size_t kShownKept = 1024;

// The cursor's row counted from the top of everything written, rows scrolled
// away included: the difference of two marks is the rows written between.
long ScreenMark() { return con::WhereY() + con::ScrolledRows(); }

void Shown(ShownRows& shown, long start) {
  shown.push_back(std::max(ScreenMark() - start, 1L));
  if (shown.size() > kShownKept) shown.pop_front();
}

void ShowLine(ShownRows& shown, std::string_view text) {
  const long start = ScreenMark();
  con::WriteLine(text);
  Shown(shown, start);
}

// Moves the cursor to column 1 of the row just above it and deletes that
// line, with every row of it that is still on the screen.
void DeleteLineAbove(ShownRows& shown) {
  long rows = 1;
  if (!shown.empty()) {
    rows = shown.back();
    shown.pop_back();
  }
  rows = std::min(rows, static_cast<long>(std::max(con::WhereY() - 1, 1)));
  for (long i = 0; i < rows; ++i) {
    con::GotoXY(1, con::WhereY() - 1);
    con::DeleteLine();
  }
}

void Report(RunState& state, ShownRows& shown, const std::string& line) {
  ShowLine(shown, line);
  state.scanLog.WriteLine(line);
}

// The rename dialogue for one alias; the detection text stands on the
// console, the cursor right behind it. lineStart is the mark where the
// detection line begins; it moves when the line is shown again.
void RenameDialogue(RunState& state, const std::string& path, const std::string& name, long& lineStart) {
  const int savedX = con::WhereX();
  const int savedY = con::WhereY();
  const long scrolledAtSave = con::ScrolledRows();
  con::WriteLine();
  std::string text;
  do {
    con::Write("Enter replacement (nothing to skip all): ");
    text = con::ReadLine();
  } while (!ReplacementAccepted(text));

  // The saved row moves up with every row the screen scrolled meanwhile.
  const int detectionRow = savedY - static_cast<int>(con::ScrolledRows() - scrolledAtSave);
  while (con::WhereY() > std::max(detectionRow, 0) + 1) {
    con::GotoXY(1, con::WhereY() - 1);
    con::DeleteLine();
  }
  std::string outcome = text.empty() ? " Left unchanged." : " Renamed into: " + text;
  if (!text.empty()) dos::Rename(path + name, path + text);
  if (detectionRow >= 1) {
    con::GotoXY(savedX, detectionRow);
  } else {
    // The detection line has scrolled away: it is shown again with its outcome.
    lineStart = ScreenMark();
    con::Write("Windows long-name detected: " + name);
  }
  con::WriteLine(outcome);
  if (text.empty()) {
    state.skipAllLongNames = true;
    state.scanLog.WriteLine(path + name + " was left unchanged.");
  } else {
    state.scanLog.WriteLine(path + name + " was renamed into " + path + text);
  }
}

void CountFile(RunState& state, ShownRows& shown, const std::string& path, const dos::DirEntry& entry,
               ScanTally& tally) {
  tally.files += 1;
  tally.bytes += entry.size;
  tally.blocks += FileBlocks(entry.size);
  if (!IsLongNameAlias(entry.name)) return;
  long lineStart = ScreenMark();
  con::Write("Windows long-name detected: " + entry.name);
  if (state.skipAllLongNames) {
    con::WriteLine(" Left unchanged.");
  } else {
    RenameDialogue(state, path, entry.name, lineStart);
  }
  Shown(shown, lineStart);
}

// One directory level: its entries are read whole before it is walked, so
// a file renamed on the way is never met again.
struct Level {
  std::string path;
  std::vector<dos::DirEntry> entries;
  int searchError = 0;
  std::size_t next = 0;
  bool levelReported = false;
};

Level OpenLevel(std::string path) {
  Level level;
  level.path = std::move(path);
  level.searchError = dos::ListDirectory(level.path, level.entries);
  return level;
}

}  // namespace

void WalkDirectory(RunState& state, const std::string& path, ScanTally& tally) {
  const char separator = dos::SeparatorFor(path);
  // The levels being walked, deepest last: trees as deep as the host allows
  // are walked without growing the call stack.
  std::vector<Level> levels;
  ShownRows shown;
  levels.push_back(OpenLevel(path));
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next < level.entries.size()) {
      const dos::DirEntry& entry = level.entries[level.next++];
      if ((entry.attributes & dos::kDirectory) == 0) {
        level.levelReported |= IsLongNameAlias(entry.name);
        CountFile(state, shown, level.path, entry, tally);
        continue;
      }
      if (entry.attributes & dos::kHidden) {
        if (entry.name != "." && entry.name != "..") {
          Report(state, shown, "Skipped hidden directory " + level.path + entry.name);
          level.levelReported = true;
        }
        continue;
      }
      if (entry.name.front() == '.') continue;
      if (entry.name.find('~') != std::string::npos) {
        Report(state, shown, "Cannot rename directory " + level.path + entry.name);
        state.directoryNeedsRename = true;
      }
      std::string sub = level.path + entry.name + separator;
      ShowLine(shown, "Examining sub-directory " + sub);
      levels.push_back(OpenLevel(std::move(sub)));  // level is not used past this point
      continue;
    }
    if (level.searchError != 0) {
      ShowLine(shown, "Disk error #" + dos::Decimal(level.searchError) + ".");
      state.scanLog.WriteLine("Disk error #" + dos::Decimal(level.searchError) + " in " + level.path);
      level.levelReported = true;
    }
    if (level.levelReported) ShowLine(shown, "");
    levels.pop_back();
    if (!levels.empty()) {
      // A subdirectory is done: it counts, and the line above the cursor goes.
      tally.directories += 1;
      DeleteLineAbove(shown);
    }
  }
}

void ScanPath(RunState& state, std::string path) {
  ScanTally tally;
  tally.directories = 1;
  if (!dos::EndsInSeparator(path)) path += dos::SeparatorFor(path);
  con::ClearScreen();
  con::WriteLine("Examining \"" + path + "\"...");
  con::WriteLine();
  WalkDirectory(state, path, tally);
  state.scanLog.WriteLine("");
  state.scanLog.WriteLine("SUMMARY FOR PATH " + path);
  for (const std::string& line : SummaryLines(tally)) state.scanLog.WriteLine(line);
  state.scanLog.WriteLine("");
  state.overallTally.files += tally.files;
  state.overallTally.directories += tally.directories;
  state.overallTally.bytes += tally.bytes;
  state.overallTally.blocks += tally.blocks;
}

int Run(const dos::Arguments& args) {
  RunState state;
  if (args.size() == 1 &&
      (args[0].find('?') != std::string::npos || args[0] == "--help" || args[0] == "-h")) {
    for (const std::string& line : HelpLines()) con::WriteLine(line);
    return 0;
  }
  state.scanLog = dos::OutFile::CreateDerived(std::string(LogFileName));
  if (args.empty()) {
    ScanPath(state, std::string(DefaultScanPath));
  } else {
    for (const std::string& path : args) ScanPath(state, path);
    if (args.size() >= 2) {
      state.scanLog.WriteLine("");
      state.scanLog.WriteLine("OVERALL SUMMARY");
      for (const std::string& line : SummaryLines(state.overallTally)) state.scanLog.WriteLine(line);
    }
  }
  if (state.directoryNeedsRename) {
    state.scanLog.WriteLine("");
    state.scanLog.WriteLine("To rename a directory, you can use the DOS command -> MOVE dirname new-dirname");
  }
  state.scanLog.Close();
  for (const std::string& line : SummaryLines(state.overallTally)) {
    con::WriteLine(line);
    con::WriteLine();
  }
  return 0;
}

}  // namespace burnprep
