// BURNPREP checks the directory trees that are about to be recorded on a CD:
// it reports hidden directories and directories whose names hold "~", offers
// to rename files whose names are long-name aliases (PROGRA~1.TXT), and
// totals files, directories, bytes and 2048-byte CD blocks against a 650 MB
// disc, per path and overall, in burnprep.log and on the console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "program.h"

namespace burnprep {

constexpr std::int64_t CdBlockSize = 2048;
constexpr std::int64_t CdCapacityBlocks = 332800;  // 650 MB
inline constexpr std::string_view DefaultScanPath = "d:\\";
inline constexpr std::string_view LogFileName = "burnprep.log";

struct ScanTally {
  std::int64_t files = 0;
  std::int64_t directories = 0;
  std::int64_t bytes = 0;
  std::int64_t blocks = 0;
};

// The run state, alive from start to exit.
struct RunState {
  bool skipAllLongNames = false;
  bool directoryNeedsRename = false;
  dos::OutFile scanLog;
  ScanTally overallTally;
};

// Number texts: 1.234.567; 1.236.992 bytes (1.208 Kb = 1,17 MB).
std::string FormatCount(std::int64_t n);
std::string FormatQuotient(std::int64_t n, std::int64_t unit);
std::string FormatSize(std::int64_t n);
std::int64_t AllocatedBytes(std::int64_t blocks);
std::int64_t AvailableBytes(std::int64_t blocks);
// The CD blocks a file of that size takes: its size rounded up to blocks.
std::int64_t FileBlocks(std::int64_t size);
// The three summary lines of a tally.
std::vector<std::string> SummaryLines(const ScanTally& t);

// A file name that is a long-name alias: its first "~" is not its first
// character.
bool IsLongNameAlias(std::string_view name);
// A typed replacement name is taken when it is empty, holds no ".", or holds
// its first "." at the ninth character or earlier.
bool ReplacementAccepted(std::string_view text);

std::vector<std::string> HelpLines();

// Walks the directory path (which ends in a separator or ":") and all its
// subdirectories, adding what it counts to tally; the directory itself is
// counted by the caller.
void WalkDirectory(RunState& state, const std::string& path, ScanTally& tally);
// Scans one tree and writes its summary block to the log.
void ScanPath(RunState& state, std::string path);

int Run(const dos::Arguments& args);

}  // namespace burnprep
