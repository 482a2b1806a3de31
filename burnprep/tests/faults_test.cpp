// The careful user's worst day: a full disk, no access, odd names.
#include <gtest/gtest.h>

#include "testkit.h"

namespace {

using testkit::MakeDirectory;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

TEST(BurnprepFaults, AFullDiskEndsTheRunWithTheReportAndNoTotals) {
  testkit::SmallFileSystem disk(256);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a small tmpfs; disk-full run skipped";
  TempDir tree;
  // Each .hidden directory costs the log a line of at least 37 bytes, even without the tree's
  // path. 400 of them come to 14,800 bytes, far more than the 4096 left free.
  for (int i = 0; i < 400; ++i) {
    MakeDirectory(tree / ("h" + std::to_string(i) + "/.hidden"));
  }
  disk.FillLeaving(4096);
  testkit::RunOptions options;
  // The log is created in the current directory, so that is what must lie on the full disk.
  options.cwd = disk.path();
  testkit::RunResult r = testkit::Run(testkit::Program("burnprep"), {tree.path()}, "", options);
  EXPECT_EQ(r.exitCode, 39) << r.err;
  EXPECT_NE(r.err.find("Runtime error 39: disk full: burnprep.log"), std::string::npos) << r.err;
  // Run prints the totals on the console only after scanLog.Close() has returned, so a log that
  // fails before or during closing leaves none there.
  EXPECT_EQ(r.out.find("CD-blocks allocate"), std::string::npos) << "no totals after a failed log";
}

TEST(BurnprepFaults, NoAccessIsReportedAndChangesNothing) {
  TESTKIT_LINUX_ONLY("directories without read permission");
  TempDir dir;
  MakeDirectory(dir / "tree/locked");
  WriteFile(dir / "tree/locked/A~1.TXT", "x");
  WriteFile(dir / "tree/file", "12");
  MakeDirectory(dir / "ro");
  testkit::RunOptions options;
  options.cwd = dir / "ro";
  // Root is not held back by permission bits, so neither refusal below would happen for it.
  if (!testkit::IsRoot()) {
    testkit::SetMode(dir / "tree/locked", 0);
    // This run needs a writable current directory for its log, while options already points at ro,
    // so a lambda called on the spot builds separate ones.
    testkit::RunResult r = testkit::Run(testkit::Program("burnprep"), {dir / "tree"}, "", [&] {
      testkit::RunOptions o;
      o.cwd = dir.path();
      return o;
    }());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // WalkDirectory shows a failed listing as a line and carries on, which is why the exit code is
    // still 0.
    EXPECT_NE(r.out.find("Disk error #5."), std::string::npos) << r.out;
    testkit::SetMode(dir / "tree/locked", 0755);
    testkit::SetMode(dir / "ro", 0555);
    r = testkit::Run(testkit::Program("burnprep"), {dir / "tree"}, "", options);
    // Run creates the log before it scans anything, so a read-only current directory ends it at
    // once.
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.err.find("Runtime error 5: access denied: burnprep.log"), std::string::npos) << r.err;
  }
  // A file where a directory is expected, and a drive that is not mapped.
  testkit::RunOptions unmapped;
  unmapped.cwd = dir.path();
  unmapped.env = {{"HOME", dir.path()}};
  unmapped.unset = {"DOSDRIVE_Q"};
  testkit::RunResult r = testkit::Run(testkit::Program("burnprep"), {dir / "tree/file", "q:\\"}, "", unmapped);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string log = ReadFile(dir / "burnprep.log");
  // ScanPath adds a separator to the file's path, so the file is listed as if it were a directory
  // and fails with 3, as the unmapped drive does.
  EXPECT_NE(log.find("Disk error #3 in " + dir / "tree/file/"), std::string::npos) << log;
  EXPECT_NE(log.find("Disk error #3 in q:\\"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(dir / "tree/file"), "12");
}

TEST(BurnprepFaults, OddNamesAreShownAndRenamedUnharmed) {
  TempDir dir;
  std::string odd = "it's; $(touch PWNED) \xc3\xa8 -x";
  MakeDirectory(dir / odd);
  WriteFile(dir / (odd + "/LONG~1.TXT"), "abc");
  testkit::RunOptions options;
  options.cwd = dir.path();
  // The typed name passes ReplacementAccepted because its first "." is at index 7, and 7 + 1 is
  // within 9.
  testkit::RunResult r = testkit::Run(testkit::Program("burnprep"), {"./" + odd}, "-x $(a).txt\n", options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / (odd + "/-x $(a).txt")), "abc");
  // Had a shell expanded the directory name, its touch command would have left this file in the
  // current directory.
  EXPECT_FALSE(testkit::FileExists(dir / "PWNED"));
  EXPECT_NE(ReadFile(dir / "burnprep.log").find("SUMMARY FOR PATH ./" + odd + "/\r\n1 files in 1 directories"),
            std::string::npos);
}

// burnprep.log is a fixed name in the current directory: a link planted
// there is refused, never followed.
TEST(BurnprepFaults, ALinkAtTheLogsNameIsRefused) {
  TESTKIT_LINUX_ONLY("symbolic links");
  TempDir dir;
  MakeDirectory(dir / "outside");
  MakeDirectory(dir / "work");
  WriteFile(dir / "outside/victim.txt", "victim");
  // A relative target is resolved from the link's own directory, so this one leads from work to
  // the existing victim.txt.
  testkit::MakeLink("../outside/victim.txt", dir / "work/burnprep.log");
  testkit::RunOptions options;
  options.cwd = dir / "work";
  testkit::RunResult r = testkit::Run(testkit::Program("burnprep"), {dir / "outside"}, "", options);
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.err, "Runtime error 5: access denied: burnprep.log\n");
  EXPECT_EQ(ReadFile(dir / "outside/victim.txt"), "victim");
  EXPECT_TRUE(testkit::IsLink(dir / "work/burnprep.log"));
}

}  // namespace
