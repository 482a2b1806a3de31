#include "reflow.h"

#include <algorithm>
#include <cstdint>

#include "console.h"
#include "dos_error.h"
#include "files.h"
#include "text.h"

namespace reflow {

std::string MakeBackupName(std::string_view sourceName) { return dos::ReplaceExtension(sourceName, "bak"); }

bool BackupIsSource(std::string_view sourceName, std::string_view backupName) {
  return dos::UpperText(sourceName) == dos::UpperText(backupName);
}

int FindBreakPos(std::string_view line) {
  int BreakPos = std::min(kLineWidth, static_cast<int>(line.size()));
  while (BreakPos > 0 && !IsBreakChar(line[static_cast<std::size_t>(BreakPos - 1)])) --BreakPos;
  if (BreakPos == 0) return kLineWidth;  // nowhere to break: cut after the last column
  if (line[static_cast<std::size_t>(BreakPos - 1)] == ' ') --BreakPos;  // the space is not written
  return BreakPos;
}

std::string Rewrap(std::string_view text) {
  std::string result;
  auto out = [&result](std::string_view line) {
    result += line;
    result += "\r\n";
  };
  LineWrapper wrapper;
  wrapper.Feed(text, out);
  wrapper.Finish(out);
  return result;
}

std::int64_t Percent(std::int64_t done, std::int64_t total) { return total > 0 ? done * 100 / total : 0; }

std::int64_t NextPercentStep(std::int64_t last, std::int64_t total) {
  if (total <= 0 || last >= 100) return INT64_MAX;
  return ((last + 1) * total + 99) / 100;
}

namespace {

// Moves to column 1 of the row above the cursor's.
void ToRowAbove() { dos::console::GotoXY(1, std::max(1, dos::console::WhereY() - 1)); }

// Reads the backup through, writes the re-wrapped lines to the result and
// redraws the progress figure whenever it grows.
void Rewrite(ReflowState& state, dos::InFile& backup, dos::OutFile& result) {
  const std::int64_t size = backup.Size();
  std::int64_t done = 0;
  std::int64_t next = NextPercentStep(state.LastPercent, size);
  auto out = [&result](std::string_view line) { result.WriteLine(line); };
  LineWrapper wrapper;
  for (std::string_view block = backup.Peek(); !block.empty(); block = backup.Peek()) {
    // Feed the block in pieces that end where the figure is due to grow.
    std::size_t n = block.size();
    if (next - done < static_cast<std::int64_t>(n)) n = static_cast<std::size_t>(next - done);
    wrapper.Feed(block.substr(0, n), out);
    backup.Skip(n);
    done += static_cast<std::int64_t>(n);
    std::int64_t percent = Percent(done, size);
    if (percent > state.LastPercent) {
      ToRowAbove();
      dos::console::WriteLine(dos::Decimal(percent) + "% done");
      state.LastPercent = percent;
      next = NextPercentStep(percent, size);
    }
  }
  wrapper.Finish(out);
}

}  // namespace

namespace {

constexpr std::string_view kHelp[] = {
    "REFLOW  - breaks the over-long lines of a text file at 78 columns",
    "Usage: reflow FILE   re-wraps the file in place; NOTE.TXT is kept as NOTE.bak",
    "       reflow        asks for the file name",
    "More in the manual page reflow(1).",
};

}  // namespace

int Run(const dos::Arguments& args) {
  ReflowState state;
  if (dos::AsksForHelp(args)) {
    for (std::string_view line : kHelp) dos::console::WriteLine(line);
    return 0;
  }
  if (args.size() == 1) {
    state.SourceName = args[0];
  } else {
    dos::console::WriteLine("Enter source file path & name:");
    state.SourceName = dos::console::ReadLine();
  }
  state.BackupName = MakeBackupName(state.SourceName);
  if (BackupIsSource(state.SourceName, state.BackupName)) {
    dos::console::WriteLine(state.SourceName +
                            " already has the extension bak: it cannot be its own backup.");
    dos::console::WriteLine("Nothing was changed.");
    return 0;
  }

  // A missing source or an existing backup stops the run here, with nothing
  // changed.
  dos::Rename(state.SourceName, state.BackupName);
  bool created = false;
  try {
    dos::InFile backup = dos::InFile::Open(state.BackupName, dos::Access::ReadWrite);
    dos::OutFile result = dos::OutFile::Create(state.SourceName);
    created = true;
    // The result takes the source's place, with the source's permissions.
    if (int code = dos::TryCopyPermissions(state.BackupName, state.SourceName); code != 0) {
      dos::Fail(code, state.SourceName);
    }
    state.LastPercent = 0;
    dos::console::WriteLine("Processing " + state.SourceName + "..");
    dos::console::WriteLine();
    Rewrite(state, backup, result);
    backup.Close();
    result.Close();
  } catch (const dos::DosError&) {
    // The unfinished result goes and the source gets its own name back.
    if (created) (void)dos::TryErase(state.SourceName);
    (void)dos::TryRename(state.BackupName, state.SourceName);
    throw;
  }
  ToRowAbove();
  dos::console::Write("Done. (Source backupped in " + state.BackupName + ".)");
  dos::console::ClearToEndOfLine();
  dos::console::WriteLine();
  return 0;
}

}  // namespace reflow
