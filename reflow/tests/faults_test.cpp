// The careful user's worst day for the re-wrapper: a full disk, a run killed
// half-way, no access and odd names. Afterwards the source, or its backup,
// always holds the original bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "reflow.h"
#include "testkit.h"

namespace reflow {
namespace {

using testkit::FileExists;
using testkit::ListNames;
using testkit::MakeDirectory;
using testkit::ReadFile;
using testkit::RunOptions;
using testkit::RunResult;
using testkit::TempDir;
using testkit::WriteFile;

const std::string kLong = std::string(70, 'A') + " quick brown fox jumps";

RunResult Reflow(const std::string& cwd, const std::vector<std::string>& args, const std::string& input = "",
                 RunOptions options = {}) {
  options.cwd = cwd;
  return testkit::Run(testkit::Program("reflow"), args, input, options);
}

// Long lines, so that the result is larger than the source.
std::string LongLines(std::size_t size) {
  std::string text;
  while (text.size() < size) text += kLong + "\r\n";
  return text;
}

TEST(ReflowFaults, AFullDiskEndsWithTheReportAndPutsTheSourceBack) {
  const std::string source = LongLines(150'000);
  for (long leave : {0L, 32L * 1024}) {
    SCOPED_TRACE("free bytes: " + std::to_string(leave));
    testkit::SmallFileSystem disk(512);
    if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a small tmpfs; disk-full run skipped";
    WriteFile(disk / "notes.txt", source);
    disk.FillLeaving(leave);
    RunResult r = Reflow(disk.path(), {"notes.txt"});
    EXPECT_EQ(r.exitCode, 39) << r.err;
    EXPECT_EQ(r.err, "Runtime error 39: disk full: notes.txt\n");
    EXPECT_EQ(r.out.find("Done."), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(disk / "notes.txt"), source);
    EXPECT_EQ(ListNames(disk.path()), (std::vector<std::string>{".filler", "notes.txt"}));
  }
}

// The screen's transcript goes out at the end of the run; when it cannot be
// written the run must not end as a success.
TEST(ReflowFaults, AConsoleOnAFullDiskIsReported) {
  TESTKIT_LINUX_ONLY("/dev/full");
  TempDir dir;
  const std::string source = LongLines(10'000);
  WriteFile(dir / "notes.txt", source);
  RunOptions full;
  full.prefix = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
  RunResult r = Reflow(dir.path(), {"notes.txt"}, "", full);
  EXPECT_EQ(r.exitCode, 39) << r.err;
  EXPECT_EQ(r.err, "Runtime error 39: disk full: standard output\n");
  EXPECT_EQ(ReadFile(dir / "notes.bak"), source);
  EXPECT_EQ(ReadFile(dir / "notes.txt"), Rewrap(source));
}

TEST(ReflowFaults, AKilledRunLeavesTheOriginalInTheSourceOrTheBackup) {
  TempDir dir;
  std::string original;
  for (int i = 0; original.size() < 12'000'000; ++i) {
    original += std::string(static_cast<std::size_t>(i % 13) * 40, 'w') + " words, then; more " +
                std::to_string(i) + (i % 3 ? "\r\n" : "");
  }
  const std::string result = Rewrap(original);
  const std::string source = dir / "notes.txt", backup = dir / "notes.bak";
  WriteFile(source, original);

  RunOptions options;
  options.cwd = dir.path();
  int killedAfterRename = 0;
  std::chrono::microseconds took{0};
  const int trials = 40;
  // A round spreads its kills over one whole run, measured anew: on a busy
  // machine a round can miss the writing part, and another one is made.
  for (int round = 0; round < 4 && killedAfterRename == 0; ++round) {
    if (FileExists(backup)) {
      std::filesystem::remove(source);
      std::filesystem::rename(backup, source);
    }
    auto start = std::chrono::steady_clock::now();
    RunResult whole = Reflow(dir.path(), {"notes.txt"});
    took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    ASSERT_EQ(ReadFile(source), result);

    for (int t = 0; t < trials; ++t) {
      // Back to the start: the original under the source's name, no backup.
      if (FileExists(backup)) {
        std::filesystem::remove(source);
        std::filesystem::rename(backup, source);
      }
      auto delay = took * t / (trials - 8);  // the last trials let the run end
      RunResult r = testkit::RunAndKill(testkit::Program("reflow"), {"notes.txt"}, delay, options);
      const std::vector<std::string> names = ListNames(dir.path());
      if (!FileExists(backup)) {
        ASSERT_EQ(names, std::vector<std::string>{"notes.txt"}) << "trial " << t;
        ASSERT_EQ(ReadFile(source), original) << "trial " << t << ": no backup, and the source is changed";
        continue;
      }
      ASSERT_EQ(ReadFile(backup), original) << "trial " << t << ": the backup is not the original";
      if (r.exitCode == -1) ++killedAfterRename;
      if (r.exitCode == 0) {
        ASSERT_EQ(ReadFile(source), result) << "trial " << t;
      }
      // What stands under the source's name is the true start of the result.
      if (FileExists(source)) {
        std::string written = ReadFile(source);
        ASSERT_EQ(result.compare(0, written.size(), written), 0) << "trial " << t << ": " << written.size();
      }
      for (const std::string& name : names) {
        EXPECT_TRUE(name == "notes.txt" || name == "notes.bak") << "trial " << t << ": " << name << " was left";
      }
    }
  }
  EXPECT_GT(killedAfterRename, 0) << "no run was killed while it wrote (one run took " << took.count() << " us)";
}

TEST(ReflowFaults, NoAccessGivesTheReportNamingTheFileAndChangesNothing) {
  TempDir dir;
  MakeDirectory(dir / "folder.bak");
  WriteFile(dir / "folder.txt", kLong);
  WriteFile(dir / "file", "12");
  struct Case {
    std::string word;
    std::string err;
  };
  const Case cases[] = {
      {"folder.txt", "Runtime error 5: access denied: folder.bak\n"},          // a directory as the backup
      {"file/notes.txt", "Runtime error 3: path not found: file/notes.txt\n"},  // a file as a directory
      {"none\\notes.txt", "Runtime error 3: path not found: none\\notes.txt\n"},
      {"q:\\notes.txt", "Runtime error 3: path not found: q:\\notes.txt\n"},  // drive q: is not mapped
  };
  RunOptions unmapped;
  unmapped.env = {{"HOME", dir.path()}};
  unmapped.unset = {"DOSDRIVE_Q"};
  for (const Case& c : cases) {
    RunResult r = Reflow(dir.path(), {c.word}, "", unmapped);
    EXPECT_EQ(r.err, c.err) << c.word;
    EXPECT_EQ(r.exitCode, std::stoi(c.err.substr(14))) << c.word;
    EXPECT_EQ(r.out, "") << c.word;
  }
  EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"file", "folder.bak", "folder.txt"}));
  EXPECT_TRUE(ListNames(dir / "folder.bak").empty());
  EXPECT_EQ(ReadFile(dir / "folder.txt"), kLong);
  EXPECT_EQ(ReadFile(dir / "file"), "12");
}

TEST(ReflowFaults, ReadOnlyPlacesAreRefusedAndTheSourceKept) {
  // A read-only file system binds root too; a read-only file or directory
  // binds only another user, so those cases run as nobody.
  testkit::SmallFileSystem disk(64);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a read-only file system; run skipped";
  WriteFile(disk / "notes.txt", kLong);
  ASSERT_TRUE(disk.MakeReadOnly());
  RunResult r = Reflow(disk.path(), {"notes.txt"});
  EXPECT_EQ(r.exitCode, 19) << r.err;
  EXPECT_EQ(r.err, "Runtime error 19: disk write-protected: notes.txt\n");
  EXPECT_EQ(ListNames(disk.path()), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(ReadFile(disk / "notes.txt"), kLong);

  if (!testkit::HaveCommand("setpriv")) GTEST_SKIP() << "NOTICE: no setpriv to run as another user";
  struct Case {
    unsigned fileMode, dirMode;
    std::string err;
  };
  const Case cases[] = {
      // The rename goes through, the open for writing does not: the source
      // gets its name back.
      {0444, 0777, "Runtime error 5: access denied: notes.bak\n"},
      {0666, 0555, "Runtime error 5: access denied: notes.txt\n"},
  };
  RunOptions nobody;
  nobody.prefix = testkit::AsNobody();
  for (const Case& c : cases) {
    TempDir dir;
    testkit::SetMode(dir.path(), 0755);
    MakeDirectory(dir / "ro");
    WriteFile(dir / "ro/notes.txt", kLong);
    testkit::SetMode(dir / "ro/notes.txt", c.fileMode);
    testkit::SetMode(dir / "ro", c.dirMode);
    r = Reflow(dir / "ro", {"notes.txt"}, "", nobody);
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ListNames(dir / "ro"), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(ReadFile(dir / "ro/notes.txt"), kLong);
    EXPECT_EQ(std::filesystem::status(dir / "ro/notes.txt").permissions(),
              static_cast<std::filesystem::perms>(c.fileMode));
  }
}

TEST(ReflowFaults, OddNamesGoThroughUnharmed) {
  TempDir dir;
  const std::string odd = "-x it's; $(touch PWNED) \xc3\xa8`id`";
  MakeDirectory(dir / "sub dir.d");
  struct Case {
    std::vector<std::string> args;
    std::string input, source, backup, shown;
  };
  const Case cases[] = {
      {{odd + ".txt"}, "", odd + ".txt", odd + ".bak", "Processing " + odd + ".txt..\n"},
      {{}, "./sub dir.d/" + odd + ".txt\n", "sub dir.d/" + odd + ".txt", "sub dir.d/" + odd + ".bak",
       "Enter source file path & name:\n./sub dir.d/" + odd + ".txt\nProcessing ./sub dir.d/" + odd + ".txt..\n"},
      {{"./-h"}, "", "-h", "./-h.bak", "Processing ./-h..\n"},  // -h alone asks for the help
  };
  for (const Case& c : cases) {
    WriteFile(dir / c.source, kLong);
    RunResult r = Reflow(dir.path(), c.args, c.input);
    EXPECT_EQ(r.exitCode, 0) << c.source << ": " << r.err;
    const std::string shownBackup = c.input.empty() ? c.backup : "./" + c.backup;
    EXPECT_EQ(r.out, c.shown + "Done. (Source backupped in " + shownBackup + ".)\n");
    EXPECT_EQ(ReadFile(dir / c.source), Rewrap(kLong)) << c.source;
    EXPECT_EQ(ReadFile(dir / c.backup), kLong) << c.backup;
  }
  EXPECT_FALSE(FileExists(dir / "PWNED"));
  EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"-h", "-h.bak", odd + ".bak", odd + ".txt", "sub dir.d"}));
  EXPECT_EQ(ListNames(dir / "sub dir.d"), (std::vector<std::string>{odd + ".bak", odd + ".txt"}));
}

// Root re-wrapping another user's file: the result stays that user's.
TEST(ReflowFaults, RunByRootTheResultKeepsItsOwner) {
  if (!testkit::IsRoot()) GTEST_SKIP() << "NOTICE: needs root to own files of another user; owner run skipped";
  TempDir dir;
  WriteFile(dir / "notes.txt", kLong);
  testkit::SetMode(dir / "notes.txt", 0600);
  testkit::GiveToNobody(dir / "notes.txt");
  RunResult r = Reflow(dir.path(), {"notes.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(testkit::OwnerOf(dir / "notes.txt"), "65534:65534");
  EXPECT_EQ(testkit::ModeOf(dir / "notes.txt"), 0600u);
  EXPECT_EQ(testkit::OwnerOf(dir / "notes.bak"), "65534:65534");
}

}  // namespace
}  // namespace reflow
