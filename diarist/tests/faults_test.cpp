// The careful user's worst day for the start log: a full disk, a run killed
// half-way, no access and odd names. The log is always either the old one or
// the new one, whole.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "diarist.h"
#include "testkit.h"

namespace diarist {
namespace {

using testkit::FileExists;
using testkit::ListNames;
using testkit::MakeDirectory;
using testkit::ReadFile;
using testkit::RunOptions;
using testkit::RunResult;
using testkit::TempDir;
using testkit::VisibleNames;
using testkit::WriteFile;

RunResult Diarist(const std::string& cwd, const std::vector<std::string>& args, RunOptions options = {}) {
  options.cwd = cwd;
  return testkit::Run(testkit::Program("diarist"), args, "", options);
}

// True when the text is a start line: a weekday name, a blank, the date and
// the time in their fields.
bool IsStartLine(const std::string& line) {
  for (std::string_view day : DayNames) {
    if (line.rfind(std::string(day) + ' ', 0) == 0) {
      std::string rest = line.substr(day.size() + 1);
      return rest.size() >= 19 && rest[2] == '/' && rest[5] == '/' && rest[10] == ' ' && rest[13] == ':' &&
             rest[16] == '.';
    }
  }
  return false;
}

// The log as a run over the old lines writes it, the start line left out.
std::string LinesAfterStart(const std::vector<std::string>& old) {
  std::string out;
  for (std::size_t i = 0; i < old.size() && i < MaxLogLines - 1; ++i) {
    out += old[i].substr(0, MaxLineLength) + "\r\n";
  }
  return out;
}

TEST(DiaristFaults, AFullDiskEndsWithTheReportAndKeepsTheOldLog) {
  testkit::SmallFileSystem disk(256);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a small tmpfs; disk-full run skipped";
  std::string old;
  for (int i = 0; i < 30; ++i) old += "Luned\x8D 0" + std::to_string(i % 10) + "/11/1997 14:05.09 line " + std::to_string(i) + "\r\n";
  WriteFile(disk / "x.log", old);
  disk.FillLeaving(0);
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {{{"/LOG:x.log", "nightly"}}, {{"/NEW:x.log"}}};
  for (const Case& c : cases) {
    RunResult r = Diarist(disk.path(), c.args);
    EXPECT_EQ(r.exitCode, 39) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "Runtime error 39: disk full: x.log\n") << c.args[0];
    EXPECT_EQ(r.out, "") << "no \"initialized\" line after a failure";
    EXPECT_EQ(ReadFile(disk / "x.log"), old) << c.args[0];
    EXPECT_EQ(ListNames(disk.path()), (std::vector<std::string>{".filler", "x.log"})) << "a half-made log was left";
  }
}

// Standard output on a full disk: only /NEW writes to the console, and it
// ends with the report for it; a normal run has nothing to say.
TEST(DiaristFaults, AConsoleOnAFullDiskIsAFailureToo) {
  TESTKIT_LINUX_ONLY("/dev/full");
  TempDir dir;
  RunOptions full;
  full.prefix = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
  RunResult made = Diarist(dir.path(), {"/NEW:x.log"}, full);
  EXPECT_EQ(made.exitCode, 39) << made.err;
  EXPECT_EQ(made.err, "Runtime error 39: disk full: standard output\n");
  const std::string header = ReadFile(dir / "x.log");
  EXPECT_EQ(header.rfind(std::string(HeaderText) + ' ', 0), 0u) << header;
  RunResult run = Diarist(dir.path(), {"/LOG:x.log"}, full);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "x.log").substr(ReadFile(dir / "x.log").find("\r\n") + 2), header);
}

TEST(DiaristFaults, AKilledRunLeavesTheOldLogOrTheNewOneWhole) {
  // Old lines long enough that reading past their first 80 characters takes
  // the run a measurable time.
  TempDir dir;
  std::vector<std::string> oldLines;
  std::string old;
  for (int i = 0; i < 24; ++i) {
    std::string line = "line " + std::to_string(i) + ' ' + std::string(400000, static_cast<char>('a' + i % 26));
    oldLines.push_back(line);
    old += line + "\r\n";
  }
  const std::string tail = LinesAfterStart(oldLines);
  WriteFile(dir / "x.log", old);

  auto start = std::chrono::steady_clock::now();
  RunResult full = Diarist(dir.path(), {"/LOG:x.log"});
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(full.exitCode, 0) << full.err;

  RunOptions options;
  options.cwd = dir.path();
  int killed = 0;
  const int trials = 40;
  for (int t = 0; t < trials; ++t) {
    if (ReadFile(dir / "x.log") != old) WriteFile(dir / "x.log", old);
    auto delay = took * t / (trials - 10);  // the last trials let the run end
    RunResult r = testkit::RunAndKill(testkit::Program("diarist"), {"/LOG:x.log"}, delay, options);
    if (r.exitCode == -1) ++killed;
    // Nothing is left beside the log, not even a hidden complete copy
    // (Windows cannot hold off a kill in the instant between the last two
    // steps, which may leave the new log whole under its hidden name).
    if (testkit::kWindows) {
      EXPECT_EQ(VisibleNames(dir.path()), std::vector<std::string>{"x.log"}) << "trial " << t;
      EXPECT_LE(ListNames(dir.path()).size(), 2u) << "trial " << t;
      testkit::RemoveStartingWith(dir.path(), ".x.log.");
    } else {
      EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"x.log"}) << "trial " << t;
    }
    std::string log = ReadFile(dir / "x.log");
    if (log == old) continue;
    std::size_t end = log.find("\r\n");
    ASSERT_NE(end, std::string::npos) << "trial " << t << ": the log is neither old nor new";
    EXPECT_TRUE(IsStartLine(log.substr(0, end))) << "trial " << t << ": " << log.substr(0, 100);
    EXPECT_EQ(log.substr(end + 2), tail) << "trial " << t << ": the log is neither old nor new";
  }
  EXPECT_GT(killed, 0) << "no run was killed before its end (one run took " << took.count() << " us)";
  EXPECT_EQ(VisibleNames(dir.path()), std::vector<std::string>{"x.log"});
}

TEST(DiaristFaults, NoAccessGivesTheReportNamingTheLogAndChangesNothing) {
  TempDir dir;
  MakeDirectory(dir / "adir");
  WriteFile(dir / "file", "12");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"/LOG:adir"}, "Runtime error 5: access denied: adir\n"},
      {{"/NEW:adir"}, "Runtime error 5: access denied: adir\n"},
      {{"/LOG:file/x.log"}, "Runtime error 3: path not found: file/x.log\n"},
      {{"/NEW:file\\x.log"}, "Runtime error 3: path not found: file\\x.log\n"},
      // The default log on drive c:, which is not mapped.
      {{"w"}, "Runtime error 3: path not found: c:\\dos\\lastacc.ess\n"},
      {{"/NEW"}, "Runtime error 3: path not found: c:\\dos\\lastacc.ess\n"},
  };
  RunOptions unmapped;
  unmapped.env = {{"HOME", dir.path()}};
  unmapped.unset = {"DOSDRIVE_C"};
  for (const Case& c : cases) {
    RunResult r = Diarist(dir.path(), c.args, unmapped);
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.exitCode, std::stoi(c.err.substr(14))) << c.args[0];
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"adir", "file"}));
  EXPECT_TRUE(ListNames(dir / "adir").empty());
  EXPECT_EQ(ReadFile(dir / "file"), "12");
}

// A log that is a pipe or a device is no file to be replaced: putting a new
// file in its place would take, say, /dev/null away from the whole system.
TEST(DiaristFaults, ALogThatIsNoPlainFileIsRefusedAndStaysWhatItWas) {
  TESTKIT_LINUX_ONLY("named pipes made by mkfifo");
  TempDir dir;
  ASSERT_EQ(testkit::Shell("mkfifo '" + (dir / "pipe") + "' && echo made"), "made\n");
  struct Case {
    std::vector<std::string> args;
    std::string node;
  };
  std::vector<Case> cases = {{{"/NEW:pipe"}, "pipe"}};
  if (testkit::IsRoot() && testkit::Shell("mknod '" + (dir / "null") + "' c 1 3 && echo made") == "made\n") {
    cases.push_back({{"/NEW:null"}, "null"});
    cases.push_back({{"/LOG:null", "w"}, "null"});
  }
  for (const Case& c : cases) {
    RunResult r = Diarist(dir.path(), c.args);
    EXPECT_EQ(r.exitCode, 5) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "Runtime error 5: access denied: " + c.node + "\n") << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(testkit::Shell("cd '" + dir.path() +
                             "' && test -p pipe && { test -c null || ! test -e null; } && echo kept"),
              "kept\n")
        << c.args[0] << ": the node was replaced";
  }
}

TEST(DiaristFaults, ALogOnAReadOnlyFileSystemIsRefusedUnchanged) {
  testkit::SmallFileSystem disk(64);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a read-only file system; run skipped";
  WriteFile(disk / "x.log", "old\r\n");
  ASSERT_TRUE(disk.MakeReadOnly());
  for (const char* option : {"/LOG:x.log", "/NEW:x.log"}) {
    RunResult r = Diarist(disk.path(), {option});
    EXPECT_EQ(r.exitCode, 19) << option << ": " << r.err;
    EXPECT_EQ(r.err, "Runtime error 19: disk write-protected: x.log\n") << option;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(ReadFile(disk / "x.log"), "old\r\n");
}

TEST(DiaristFaults, OddNamesAndWordsGoThroughUnharmed) {
  TempDir dir;
  const std::string odd = "-x it's; $(touch PWNED) \xc3\xa8`id`.log";
  RunResult made = Diarist(dir.path(), {"/NEW:" + odd});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(made.out, "Logfile \"" + odd + "\" initialized.\n");
  const std::string header = ReadFile(dir / odd);

  RunResult run = Diarist(dir.path(), {"/LOG=./" + odd, "-n", "it's;", "$(touch PWNED)", "\xc3\xa8"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::string log = ReadFile(dir / odd);
  std::size_t end = log.find("\r\n");
  ASSERT_NE(end, std::string::npos) << log;
  std::string line = log.substr(0, end);
  EXPECT_TRUE(IsStartLine(line)) << line;
  const std::string words = " -n it's; $(touch PWNED) \xc3\xa8";
  ASSERT_GT(line.size(), words.size());
  EXPECT_EQ(line.substr(line.size() - words.size()), words) << line;
  EXPECT_EQ(log.substr(end + 2), header);
  EXPECT_FALSE(FileExists(dir / "PWNED"));
  EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{odd});

  // A name as long as the file system allows: the new log made beside it
  // must still find a name of its own.
  TempDir other;
  const std::string longest = std::string(251, 'L') + ".log";
  made = Diarist(other.path(), {"/NEW:" + longest});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  run = Diarist(other.path(), {"/LOG:" + longest, "w"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  log = ReadFile(other / longest);
  EXPECT_NE(log.find(" w\r\n" + std::string(HeaderText) + " "), std::string::npos) << log;
  EXPECT_EQ(ListNames(other.path()), std::vector<std::string>{longest});
}

// Root adding a start to another user's log: the log stays that user's.
TEST(DiaristFaults, RunByRootTheLogKeepsItsOwner) {
  if (!testkit::IsRoot()) GTEST_SKIP() << "NOTICE: needs root to own files of another user; owner run skipped";
  TempDir dir;
  WriteFile(dir / "x.log", "old line\r\n");
  testkit::SetMode(dir / "x.log", 0600);
  testkit::GiveToNobody(dir / "x.log");
  RunResult r = Diarist(dir.path(), {"/LOG:x.log"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(ReadFile(dir / "x.log").find("\r\nold line\r\n"), std::string::npos);
  EXPECT_EQ(testkit::OwnerOf(dir / "x.log"), "65534:65534");
  EXPECT_EQ(testkit::ModeOf(dir / "x.log"), 0600u);
}

}  // namespace
}  // namespace diarist
