// The careful user's worst day for the picture changer: a full disk, a run
// killed half-way, no access and odd names. The datafile is always either
// the old one or the rotated one, whole, and the old output file stays until
// a picture takes its place.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "picswap.h"
#include "testkit.h"

namespace picswap {
namespace {

using testkit::FileExists;
using testkit::ListNames;
using testkit::MakeDirectory;
using testkit::ReadFile;
using testkit::RunOptions;
using testkit::RunResult;
using testkit::TempDir;
using testkit::WriteFile;

const std::string kBannerLine = std::string(kBanner) + "\n";

// A depacker that "extracts" the picture named by its last word by copying
// the library (its first word) to it in the current directory (a program of
// the tests' own, see test_depacker.cpp).
std::string MakeDepacker(const TempDir& /*dir*/) { return testkit::BuiltFile(TEST_DEPACKER); }

std::string Head(const std::string& depacker, const std::string& outFile, const std::string& library) {
  return "; rotating pictures\r\n[OutFile] " + outFile + "\r\n[Library] " + library + "\r\n[Depacker] " + depacker +
         "\r\n[SCREENS]\r\n";
}

// The datafile after `turns` rotations of the names.
std::string Datafile(const std::string& head, const std::vector<std::string>& names, std::size_t turns) {
  std::string text = head;
  if (turns > 0) text += "\r\n";
  for (std::size_t i = 0; i < names.size(); ++i) text += names[(i + turns) % names.size()] + "\r\n";
  return text;
}

std::vector<std::string> Names(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("pic" + std::to_string(100000 + i) + ".pcx");
  return names;
}

RunResult Picswap(const std::string& cwd, const std::vector<std::string>& args, RunOptions options = {}) {
  options.cwd = cwd;
  return testkit::Run(testkit::Program("picswap"), args, "", options);
}

TEST(PicswapFaults, AFullDiskEndsTheRotationWithTheReportAndTouchesNothing) {
  testkit::SmallFileSystem disk(256);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a small tmpfs; disk-full run skipped";
  TempDir dir;
  const std::string head = Head(MakeDepacker(dir), "out.pcx", dir / "library");
  WriteFile(dir / "library", "new picture");
  const std::string datafile = Datafile(head, Names(3000), 0);
  WriteFile(disk / "picswap.cfg", datafile);
  WriteFile(disk / "out.pcx", "old picture");
  disk.FillLeaving(4096);
  RunResult r = Picswap(disk.path(), {"/PATH=picswap.cfg"});
  EXPECT_EQ(r.exitCode, 39) << r.err;
  EXPECT_EQ(r.err, "Runtime error 39: disk full: picswap.cfg\n");
  EXPECT_EQ(r.out, kBannerLine);
  EXPECT_EQ(ReadFile(disk / "picswap.cfg"), datafile);
  EXPECT_EQ(ReadFile(disk / "out.pcx"), "old picture");
  EXPECT_EQ(ListNames(disk.path()), (std::vector<std::string>{".filler", "out.pcx", "picswap.cfg"}));
}

TEST(PicswapFaults, APictureThatDoesNotFitOnTheDiskKeepsTheOldOutput) {
  // The output lies on a full disk of its own, so the picture is copied
  // there, and the copy fails.
  testkit::SmallFileSystem disk(256);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a small tmpfs; disk-full run skipped";
  TempDir dir;
  const std::string picture(64 * 1024, 'p');
  WriteFile(dir / "library", picture);
  WriteFile(dir / "picswap.cfg", Head(MakeDepacker(dir), disk / "out.pcx", dir / "library"));
  WriteFile(disk / "out.pcx", "old picture");
  disk.FillLeaving(4096);
  RunResult r = Picswap(dir.path(), {"/PATH=picswap.cfg", "big.pcx"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kBannerLine + "Problems?\n");
  EXPECT_EQ(ReadFile(disk / "out.pcx"), "old picture");
  EXPECT_EQ(ReadFile(dir / "big.pcx"), picture) << "the extracted picture stays under its own name";
  EXPECT_EQ(ListNames(disk.path()), (std::vector<std::string>{".filler", "out.pcx"}));
}

// The real depacker on a disk that fills up while it extracts: it leaves a
// cut picture and says so in its exit code. That picture must not take the
// old output's place.
TEST(PicswapFaults, ADepackerThatFillsTheDiskLeavesTheOldOutput) {
  testkit::SmallFileSystem disk(256);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a small tmpfs; disk-full run skipped";
  if (!FileExists("/usr/bin/unzip") || !testkit::HaveCommand("zip")) GTEST_SKIP() << "needs zip and /usr/bin/unzip";
  TempDir dir;
  std::string picture;
  for (int i = 0; picture.size() < 300000; ++i) picture += std::to_string(i * 7919 % 100003) + ' ';
  WriteFile(dir / "a.pcx", picture);
  int status = 0;
  testkit::Shell("cd '" + dir.path() + "' && zip -q -0 -X Pics.zip a.pcx", &status);
  ASSERT_EQ(status, 0);
  const std::string datafile = "[OutFile] out.pcx\r\n[Library] " + dir / "Pics.zip" +
                               "\r\n[Depacker] /usr/bin/unzip\r\n[Parameters] -o -qq\r\n[SCREENS]\r\n";
  WriteFile(disk / "p.cfg", datafile);
  WriteFile(disk / "out.pcx", "old picture");
  disk.FillLeaving(64 * 1024);
  RunResult r = Picswap(disk.path(), {"/PATH=p.cfg", "a.pcx"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "Problems?\n") << r.out;
  const std::string out = ReadFile(disk / "out.pcx");
  EXPECT_TRUE(out == "old picture") << "the old output was replaced by " << out.size() << " bytes";
  EXPECT_EQ(ReadFile(disk / "p.cfg"), datafile);
}

// A depacker that ends with a failure, by an exit code of 2 or more or a
// signal, leaves the old output; exit code 1 is an archiver's warning, and
// the picture it extracted is put in place.
TEST(PicswapFaults, ADepackerThatFailsLeavesTheOldOutput) {
  TempDir dir;
  struct Case {
    std::string what;
    std::string library;  // what the test depacker makes of it
    bool takesPlace;
  };
  const Case cases[] = {
      {"exit code 50", "fail:50", false},
      {"exit code 2", "fail:2", false},
      {"abnormal end", "crash", false},
      {"a warning, exit code 1", "warn:1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::RemoveFile(dir / "a.pcx");
    WriteFile(dir / "p.cfg", Head(MakeDepacker(dir), "out.pcx", c.library));
    WriteFile(dir / "out.pcx", "old picture");
    RunResult r = Picswap(dir.path(), {"/PATH=p.cfg", "a.pcx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (c.takesPlace) {
      EXPECT_EQ(r.out, kBannerLine);
      EXPECT_EQ(ReadFile(dir / "out.pcx"), "whole");
      EXPECT_FALSE(FileExists(dir / "a.pcx"));
    } else {
      EXPECT_EQ(r.out, kBannerLine + "Problems?\n");
      EXPECT_EQ(ReadFile(dir / "out.pcx"), "old picture");
      EXPECT_EQ(ReadFile(dir / "a.pcx"), "cut") << "the depacker's file stays under its own name";
    }
  }
}

// A file of the user's own under the picture's name where the depacker
// writes: the depacker would overwrite it and the rename take it away, so
// the run stops before anything changes, the rotation included.
TEST(PicswapFaults, AFileInThePicturesWayStopsTheRunBeforeAnythingChanges) {
  TempDir dir;
  WriteFile(dir / "library", "new picture");
  const std::string datafile = Head(MakeDepacker(dir), "out.pcx", "library") + "a.pcx\r\nb.pcx\r\n";
  WriteFile(dir / "picswap.cfg", datafile);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/PATH=picswap.cfg"},
                                                std::vector<std::string>{"/PATH=picswap.cfg", "a.pcx"}}) {
    SCOPED_TRACE(args.size() == 1 ? "from the list" : "named");
    WriteFile(dir / "out.pcx", "old picture");
    WriteFile(dir / "a.pcx", "the user's own a.pcx");
    RunResult r = Picswap(dir.path(), args);
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(r.out, kBannerLine + "Picture a.pcx is in the way: a file of that name would be overwritten.\n");
    EXPECT_EQ(ReadFile(dir / "a.pcx"), "the user's own a.pcx");
    EXPECT_EQ(ReadFile(dir / "out.pcx"), "old picture");
    EXPECT_EQ(ReadFile(dir / "picswap.cfg"), datafile);
    EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"a.pcx", "library", "out.pcx", "picswap.cfg"}));
  }
}

// Standard output on a full disk: the banner cannot be written, and the run
// ends with the report before the list is turned.
TEST(PicswapFaults, AConsoleOnAFullDiskEndsTheRunBeforeTheRotation) {
  TESTKIT_LINUX_ONLY("/dev/full");
  TempDir dir;
  WriteFile(dir / "library", "new picture");
  const std::string datafile = Head(MakeDepacker(dir), "out.pcx", "library") + "a.pcx\r\nb.pcx\r\n";
  WriteFile(dir / "picswap.cfg", datafile);
  WriteFile(dir / "out.pcx", "old picture");
  RunOptions full;
  full.prefix = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
  RunResult r = Picswap(dir.path(), {"/PATH=picswap.cfg"}, full);
  EXPECT_EQ(r.exitCode, 39) << r.err;
  EXPECT_EQ(r.err, "Runtime error 39: disk full: standard output\n");
  EXPECT_EQ(ReadFile(dir / "picswap.cfg"), datafile);
  EXPECT_EQ(ReadFile(dir / "out.pcx"), "old picture");
}

TEST(PicswapFaults, AKilledRunLeavesTheDatafileOldOrRotatedAndTheOutputWhole) {
  TempDir dir;
  const std::vector<std::string> names = Names(100000);
  const std::string head = Head(MakeDepacker(dir), "out.pcx", "library");
  WriteFile(dir / "library", "new picture");
  WriteFile(dir / "out.pcx", "old picture");
  WriteFile(dir / "picswap.cfg", Datafile(head, names, 0));

  auto start = std::chrono::steady_clock::now();
  RunResult full = Picswap(dir.path(), {"/PATH=picswap.cfg"});
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(full.exitCode, 0) << full.err;
  ASSERT_EQ(ReadFile(dir / "out.pcx"), "new picture");
  std::size_t turns = 1;
  std::string now = Datafile(head, names, turns), next = Datafile(head, names, turns + 1);

  RunOptions options;
  options.cwd = dir.path();
  int killed = 0;
  const int trials = 40;
  for (int t = 0; t < trials; ++t) {
    WriteFile(dir / "out.pcx", "old picture");
    // The last trials let the run end; the very last waits for its end
    // however busy the machine is.
    auto delay = t == trials - 1 ? std::chrono::microseconds(std::chrono::seconds(30)) : took * t / (trials - 10);
    RunResult r = testkit::RunAndKill(testkit::Program("picswap"), {"/PATH=picswap.cfg"}, delay, options);
    if (r.exitCode == -1) ++killed;
    ASSERT_TRUE(FileExists(dir / "picswap.cfg")) << "trial " << t << ": the datafile was lost";
    std::string datafile = ReadFile(dir / "picswap.cfg");
    if (datafile == next) {
      ++turns;
      now = std::move(next);
      next = Datafile(head, names, turns + 1);
    } else {
      ASSERT_EQ(datafile.size(), now.size()) << "trial " << t << ": datafile cut";
      ASSERT_TRUE(datafile == now) << "trial " << t << ": datafile neither old nor rotated";
    }
    ASSERT_TRUE(FileExists(dir / "out.pcx")) << "trial " << t << ": the output file was lost";
    std::string out = ReadFile(dir / "out.pcx");
    EXPECT_TRUE(out == "old picture" || out == "new picture") << "trial " << t << ": " << out;
  }
  EXPECT_GT(killed, 0) << "no run was killed before its end (one run took " << took.count() << " us)";
  EXPECT_GT(turns, 1u) << "no run ended";
}

TEST(PicswapFaults, NoAccessGivesItsMessageAndChangesNothing) {
  TempDir dir;
  const std::string depacker = MakeDepacker(dir);
  WriteFile(dir / "library", "new picture");
  MakeDirectory(dir / "folder.cfg");
  WriteFile(dir / "file", "12");
  MakeDirectory(dir / "out.pcx");
  const std::string datafile = Head(depacker, "out.pcx", "library") + "a.pcx\r\n";
  WriteFile(dir / "p.cfg", datafile);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"/PATH=folder.cfg"}, "Could not open datafile folder.cfg.\n"},        // a directory as the datafile
      {{"/PATH=file/p.cfg"}, "Could not open datafile file/p.cfg.\n"},        // a file as a directory
      {{}, "Could not open datafile c:\\dos\\picswap.cfg.\n"},                // drive c: is not mapped
      {{"/PATH:q:\\p.cfg"}, "Could not open datafile q:\\p.cfg.\n"},          // nor is q:
      {{"/PATH=p.cfg", "a.pcx"}, "Problems?\n"},                            // a directory as the output
  };
  RunOptions unmapped;
  unmapped.env = {{"HOME", dir.path()}};
  unmapped.unset = {"DOSDRIVE_C", "DOSDRIVE_Q"};
  for (const Case& c : cases) {
    RunResult r = Picswap(dir.path(), c.args, unmapped);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kBannerLine + c.out);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(ReadFile(dir / "p.cfg"), datafile);
  EXPECT_TRUE(ListNames(dir / "out.pcx").empty());
  EXPECT_TRUE(ListNames(dir / "folder.cfg").empty());
  EXPECT_EQ(ReadFile(dir / "a.pcx"), "new picture") << "the extracted picture stays under its own name";
}

// On a read-only file system the list cannot be turned; with the picture
// named, the datafile is only read, and that is allowed.
TEST(PicswapFaults, ADatafileOnAReadOnlyFileSystemIsOnlyRead) {
  testkit::SmallFileSystem disk(64);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a read-only file system; run skipped";
  TempDir dir;
  WriteFile(dir / "library", "new picture");
  const std::string datafile = Head(MakeDepacker(dir), "out.pcx", dir / "library") + "a.pcx\r\nb.pcx\r\n";
  WriteFile(disk / "p.cfg", datafile);
  WriteFile(disk / "out.pcx", "old picture");
  ASSERT_TRUE(disk.MakeReadOnly());
  RunResult r = Picswap(disk.path(), {"/PATH=p.cfg"});
  EXPECT_EQ(r.exitCode, 19) << r.err;
  EXPECT_EQ(r.err, "Runtime error 19: disk write-protected: p.cfg\n");
  EXPECT_EQ(ReadFile(disk / "p.cfg"), datafile);
  EXPECT_EQ(ReadFile(disk / "out.pcx"), "old picture");

  r = Picswap(dir.path(), {"/PATH=" + disk / "p.cfg", "a.pcx"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kBannerLine);
  EXPECT_EQ(ReadFile(dir / "out.pcx"), "new picture");
}

TEST(PicswapFaults, ADatafileThatMayNotBeWrittenIsNotRotated) {
  TESTKIT_LINUX_ONLY("directories without write permission");
  // Permissions bind root only through another user.
  RunOptions options;
  if (testkit::IsRoot()) {
    if (!testkit::HaveCommand("setpriv")) GTEST_SKIP() << "NOTICE: root, and no setpriv to run as another user";
    options.prefix = testkit::AsNobody();
  }
  TempDir dir;
  testkit::SetMode(dir.path(), 0755);
  WriteFile(dir / "library", "new picture");
  const std::string datafile = Head(MakeDepacker(dir), "out.pcx", dir / "library") + "a.pcx\r\nb.pcx\r\n";
  MakeDirectory(dir / "locked");
  MakeDirectory(dir / "open");
  WriteFile(dir / "locked/p.cfg", datafile);
  WriteFile(dir / "open/p.cfg", datafile);
  testkit::SetMode(dir / "locked/p.cfg", 0666);
  testkit::SetMode(dir / "open/p.cfg", 0444);
  testkit::SetMode(dir / "locked", 0555);
  testkit::SetMode(dir / "open", 0777);
  for (const char* place : {"locked", "open"}) {
    RunResult r = Picswap(dir / place, {"/PATH=p.cfg"}, options);
    EXPECT_EQ(r.exitCode, 5) << place << ": " << r.err;
    EXPECT_EQ(r.err, "Runtime error 5: access denied: p.cfg\n") << place;
    EXPECT_EQ(ReadFile(dir / place + "/p.cfg"), datafile) << place;
    EXPECT_EQ(ListNames(dir / place), std::vector<std::string>{"p.cfg"}) << place;
  }
  // With the picture named, the read-only datafile is only read.
  RunResult r = Picswap(dir / "open", {"/PATH=p.cfg", "a.pcx"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kBannerLine);
  EXPECT_EQ(ReadFile(dir / "open/out.pcx"), "new picture");
  EXPECT_EQ(ReadFile(dir / "open/p.cfg"), datafile);
  testkit::SetMode(dir / "locked", 0755);
}

TEST(PicswapFaults, OddNamesGoThroughUnharmed) {
  TempDir dir;
  const std::string odd = "-o it's; $(touch PWNED) \xc3\xa8`id`";
  const std::string picture = "-it's;$(touch_PWNED)\xc3\xa8`id`.pcx";
  // The library's name goes into the depacker's command tail, which is split
  // at blanks, so it is a plain one.
  WriteFile(dir / "library", "new picture");
  const std::string head = Head(MakeDepacker(dir), "./" + odd + ".pcx", dir / "library");
  WriteFile(dir / (odd + ".cfg"), head + picture + "\r\nb.pcx\r\n");
  WriteFile(dir / (odd + ".pcx"), "old picture");

  // The picture from the list.
  RunResult r = Picswap(dir.path(), {"/PATH=" + odd + ".cfg"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kBannerLine);
  EXPECT_EQ(ReadFile(dir / (odd + ".pcx")), "new picture");
  EXPECT_EQ(ReadFile(dir / (odd + ".cfg")), head + "\r\nb.pcx\r\n" + picture + "\r\n");

  // The picture named on the command line.
  WriteFile(dir / (odd + ".pcx"), "old picture");
  r = Picswap(dir.path(), {picture, "/path:" + odd + ".cfg"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kBannerLine);
  EXPECT_EQ(ReadFile(dir / (odd + ".pcx")), "new picture");
  EXPECT_FALSE(FileExists(dir / "PWNED"));
  EXPECT_FALSE(FileExists(dir / "PWNED)"));
  EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{odd + ".cfg", odd + ".pcx", "library"}));
}

// Root turning another user's list: the datafile stays that user's.
TEST(PicswapFaults, RunByRootTheRotatedDatafileKeepsItsOwner) {
  if (!testkit::IsRoot()) GTEST_SKIP() << "NOTICE: needs root to own files of another user; owner run skipped";
  TempDir dir;
  WriteFile(dir / "library", "new picture");
  WriteFile(dir / "picswap.cfg", Head(MakeDepacker(dir), "out.pcx", "library") + "a.pcx\r\nb.pcx\r\n");
  testkit::SetMode(dir / "picswap.cfg", 0600);
  testkit::GiveToNobody(dir / "picswap.cfg");
  RunResult r = Picswap(dir.path(), {"/PATH=picswap.cfg"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "out.pcx"), "new picture");
  EXPECT_NE(ReadFile(dir / "picswap.cfg").find("b.pcx\r\na.pcx\r\n"), std::string::npos);
  EXPECT_EQ(testkit::OwnerOf(dir / "picswap.cfg"), "65534:65534");
  EXPECT_EQ(testkit::ModeOf(dir / "picswap.cfg"), 0600u);
}

}  // namespace
}  // namespace picswap
