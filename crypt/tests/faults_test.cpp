// The careful user's worst day: a full disk, a run killed part-way, files
// that cannot be reached, and odd file names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "testkit.h"

namespace {

using testkit::FileExists;
using testkit::ListNames;
using testkit::MakeDirectory;
using testkit::ReadFile;
using testkit::RunOptions;
using testkit::RunResult;
using testkit::TempDir;
using testkit::WriteFile;

const std::string kTitle = "CRYPT  - codes and decodes a file under a password\n";
const std::string kWrong = "Seems like something has gone wrong..\n";
const std::string kNotFound = "File not found.\n";

std::string Pattern(std::size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

RunResult Crypt(const std::string& cwd, const std::vector<std::string>& args, const std::string& input = "",
                RunOptions options = {}) {
  options.cwd = cwd;
  return testkit::Run(testkit::Program("crypt"), args, input, options);
}

// The source coded once, as a run on a disk with room makes it.
std::string CodedOnce(const std::string& source, const std::string& key) {
  TempDir dir;
  WriteFile(dir / "s", source);
  RunResult r = Crypt(dir.path(), {"s", "INTO", "d", "USING", "pw"}, key);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return ReadFile(dir / "d");
}

// Names beginning with "." other than the filler of a small disk: what a
// run left of its work files.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : ListNames(dir)) {
    if (name[0] == '.' && name != ".filler") names.push_back(name);
  }
  return names;
}

TEST(CryptFaults, AFullDiskGivesTheFailureLineAndKeepsTheSource) {
  testkit::SmallFileSystem disk(1024);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a small tmpfs; disk-full runs skipped";
  const std::string plain = Pattern(320000);
  const std::string marked = CodedOnce(plain, "n");
  WriteFile(disk / "a", plain);
  WriteFile(disk / "m", marked);
  WriteFile(disk / "old", "an older result");
  disk.FillLeaving(64 * 1024);

  struct Case {
    std::vector<std::string> args;
    std::string key;
    std::string source, original;
  };
  const std::vector<Case> cases = {
      {{"a", "INTO", "b", "USING", "pw"}, "o", "a", plain},
      {{"a", "INTO", "b", "USING", "pw"}, "n", "a", plain},
      {{"a", "INTO", "a", "USING", "pw"}, "o", "a", plain},
      {{"a", "INTO", "./a", "USING", "pw"}, "n", "a", plain},
      {{"m", "INTO", "m", "USING", "pw"}, "", "m", marked},
      {{"m", "INTO", "b", "USING", "pw"}, "", "m", marked},
      {{"a", "INTO", "old", "USING", "pw"}, "n", "a", plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " into " + c.args[2] + " key '" + c.key + "'");
    RunResult r = Crypt(disk.path(), c.args, c.key);
    // The failure line, the reason naming the file, and its number as the
    // exit code, so that a script can tell.
    EXPECT_EQ(r.exitCode, 39) << r.err;
    const std::string ending = kWrong + "disk full: " + c.args[2] + "\n";
    EXPECT_TRUE(r.out.size() >= ending.size() && r.out.compare(r.out.size() - ending.size(), ending.size(), ending) == 0)
        << r.out;
    EXPECT_EQ(r.out.find("successfully"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadFile(disk / c.source) == c.original) << "the source was changed";
    EXPECT_EQ(Leftovers(disk.path()), std::vector<std::string>{});
    // No partial result is left, and an older one stays as it was.
    EXPECT_FALSE(FileExists(disk / "b"));
    EXPECT_EQ(ReadFile(disk / "old"), "an older result");
  }

  // No name given for the result: the coded bytes go to the standard output,
  // here a file on the full disk, and the screen to the standard error.
  {
    RunOptions toFile;
    toFile.prefix = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > out"};
    RunResult r = Crypt(disk.path(), {}, "a\n\npw\no", toFile);
    EXPECT_EQ(r.exitCode, 39) << r.err;
    const std::string ending = kWrong + "disk full: standard output\n";
    EXPECT_TRUE(r.err.size() >= ending.size() && r.err.compare(r.err.size() - ending.size(), ending.size(), ending) == 0)
        << r.err;
    EXPECT_EQ(r.err.find("successfully"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile(disk / "a") == plain);
    testkit::Shell("rm -f '" + disk / "out" + "'");
  }

  // PARTIAL needs no room: it codes where the bytes lie, and again undoes it.
  for (int pass = 0; pass < 2; ++pass) {
    RunResult r = Crypt(disk.path(), {"a", "INTO", "b", "USING", "pw"}, "p");
    EXPECT_NE(r.out.find("File a was successfully partially crypted."), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(disk / "a") == plain, pass == 1);
  }
}

// Killed at points spread over a whole run. OLD and NEW only read their
// source; the destination, the source itself or another file, is written as
// a file with no name yet and takes its place in one step at the end, so
// the name holds what stood there or the whole result, and nothing else is
// left, whatever the signal.
TEST(CryptFaults, AKilledRunLeavesTheSourceOrTheWholeResult) {
  TempDir dir;
  const std::string plain = Pattern(6 * 1024 * 1024);
  const std::string coded = CodedOnce(plain, "n");
  WriteFile(dir / "key", "n");
  RunOptions options;
  options.cwd = dir.path();
  options.inputFile = dir / "key";

  struct Case {
    std::string name;
    std::vector<std::string> args;
    const std::string* original;
    const std::string* result;  // what the source's name holds once the run has ended
  };
  const std::vector<Case> cases = {
      {"NEW into another file", {"a", "INTO", "b", "USING", "pw"}, &plain, &plain},
      {"NEW into the source", {"a", "INTO", "a", "USING", "pw"}, &plain, &coded},
      {"decoding into the source", {"a", "INTO", "a", "USING", "pw"}, &coded, &plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reset = [&] {
      if (ReadFile(dir / "a") != *c.original) WriteFile(dir / "a", *c.original);
      testkit::RemoveStartingWith(dir.path(), ".a.");
      testkit::RemoveFile(dir / "b");
    };
    WriteFile(dir / "a", *c.original);
    std::chrono::microseconds took{0};
    for (int i = 0; i < 2; ++i) {
      reset();
      auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(testkit::RunAndKill(testkit::Program("crypt"), c.args, std::chrono::seconds(30), options).exitCode, 0);
      took = std::max(took, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    }
    ASSERT_TRUE(ReadFile(dir / "a") == *c.result);

    const int trials = 16;
    int stoppedWhileWorking = 0;
    for (int t = 0; t < trials; ++t) {
      reset();
      // (Windows stops a program from outside only by killing it.)
      const int signal = t % 2 == 0 || testkit::kWindows ? 9 : 15;
      auto delay = took * t / (trials - 4);  // the last trials let the run end
      RunResult r = testkit::RunAndKill(testkit::Program("crypt"), c.args, delay, options, signal);
      SCOPED_TRACE("trial " + std::to_string(t) + ", signal " + std::to_string(signal) + " after " +
                   std::to_string(delay.count()) + " us");
      if (r.exitCode == -1) ++stoppedWhileWorking;
      ASSERT_TRUE(FileExists(dir / "a")) << "the source is gone";
      const std::string now = ReadFile(dir / "a");
      // (Compared as booleans: a failure should not print megabytes.)
      EXPECT_TRUE(now == *c.original || now == *c.result) << "the source holds " << now.size() << " other bytes";
      if (r.exitCode == 0) {
        EXPECT_TRUE(now == *c.result) << "a run that ended well left no result";
      }
      if (FileExists(dir / "b")) {
        EXPECT_TRUE(ReadFile(dir / "b") == coded) << "a partial result was left";
      }
      if (testkit::kWindows) {
        // Windows cannot hold off a kill in the instant between a
        // replacement's last two steps: what a kill leaves there is the
        // whole result under its hidden name, never a part of it.
        for (const std::string& left : Leftovers(dir.path())) {
          const std::string& whole = left.rfind(".b.", 0) == 0 ? coded : *c.result;
          EXPECT_TRUE(ReadFile(dir / left) == whole) << "a partial result was left: " << left;
          testkit::RemoveFile(dir / left);
        }
      } else {
        EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
      }
    }
    EXPECT_GT(stoppedWhileWorking, 0) << "no run was stopped while it worked (one run took " << took.count() << " us)";
  }
}

// PARTIAL codes its blocks where they lie; a SIGKILL between its writes
// cannot be guarded against, but a polite stop (SIGTERM, Ctrl-C) waits for
// the pass to end, so the source is never left with some blocks coded.
TEST(CryptFaults, APoliteStopNeverLeavesPartialHalfDone) {
  TESTKIT_LINUX_ONLY("the input through a POSIX shell, and a polite stop by a signal");
  TempDir dir;
  const std::string plain = Pattern(400000);
  WriteFile(dir / "key", "p");
  RunOptions options;
  options.cwd = dir.path();
  options.prefix = {"/bin/sh", "-c", "exec \"$0\" \"$@\" < key"};
  const std::vector<std::string> args = {"a", "INTO", "b", "USING", "pw"};
  WriteFile(dir / "a", plain);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(testkit::RunAndKill(testkit::Program("crypt"), args, std::chrono::seconds(30), options).exitCode, 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  const std::string coded = ReadFile(dir / "a");
  ASSERT_FALSE(coded == plain);

  const int trials = 40;
  int stopped = 0;
  for (int t = 0; t < trials; ++t) {
    WriteFile(dir / "a", plain);
    auto delay = took * t / (trials - 4);
    RunResult r = testkit::RunAndKill(testkit::Program("crypt"), args, delay, options, 15);
    if (r.signal == 15) ++stopped;
    const std::string now = ReadFile(dir / "a");
    EXPECT_TRUE(now == plain || now == coded) << "trial " << t << ": stopped after " << delay.count()
                                               << " us with some blocks coded";
  }
  EXPECT_GT(stopped, 0) << "no run was stopped (one run took " << took.count() << " us)";
}

TEST(CryptFaults, UnreachableFilesAreReportedAndNothingChanges) {
  TESTKIT_LINUX_ONLY("named pipes made by mkfifo");
  TempDir dir;
  const std::string plain = Pattern(5000);
  WriteFile(dir / "a", plain);
  WriteFile(dir / "file", "12");
  MakeDirectory(dir / "sub");
  RunOptions unmapped;
  unmapped.env = {{"HOME", dir.path()}};
  unmapped.unset = {"DOSDRIVE_Q"};

  testkit::Shell("mkfifo '" + dir / "fifo" + "'");
  const std::string asked = kTitle + "Use OLD algorythm (faster) or the NEW one? O\n\n" + kWrong;
  struct Case {
    std::string source, dest, shown;
    int code;
  };
  const std::vector<Case> cases = {
      {"sub", "b", kTitle + kNotFound + "access denied: sub\n", 5},  // a directory as the source
      {"fifo", "b", kTitle + kNotFound + "access denied: fifo\n", 5},  // a pipe: it would never end
      {"file/a", "b", kTitle + kNotFound + "path not found: file/a\n", 3},  // a file where a directory should be
      {"q:\\a", "b", kTitle + kNotFound + "path not found: q:\\a\n", 3},  // a drive that is not mapped
      {"nothere", "b", kTitle + kNotFound + "file not found: nothere\n", 2},
      {"a", "sub", asked + "access denied: sub\n", 5},
      {"a", "file/b", asked + "path not found: file/b\n", 3},
      {"a", "q:\\b", asked + "path not found: q:\\b\n", 3},
      {"a", "nodir/b", asked + "path not found: nodir/b\n", 3},
  };
  for (const Case& c : cases) {
    RunResult r = Crypt(dir.path(), {c.source, "INTO", c.dest, "USING", "pw"}, "o", unmapped);
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_EQ(r.out, c.shown) << c.source << " into " << c.dest;
    EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"a", "fifo", "file", "sub"}));
    EXPECT_EQ(ListNames(dir / "sub"), std::vector<std::string>{});
    EXPECT_TRUE(ReadFile(dir / "a") == plain);
    EXPECT_EQ(ReadFile(dir / "file"), "12");
  }
}

// A read-only source (the source is opened for writing too, as PARTIAL
// needs) and a directory where nothing can be written. Root passes by file
// modes, so for root the files lie on a file system mounted read-only.
TEST(CryptFaults, ReadOnlyFilesAndDirectoriesChangeNothing) {
  const std::string plain = Pattern(320000);
  TempDir dir;
  testkit::SmallFileSystem disk(1024);
  std::string place = dir / "ro";
  if (testkit::IsRoot()) {
    if (!disk.mounted()) GTEST_SKIP() << "NOTICE: cannot mount a small tmpfs; read-only runs skipped";
    place = disk.path();
    WriteFile(disk / "a", plain);
    if (!disk.MakeReadOnly()) GTEST_SKIP() << "NOTICE: cannot remount the tmpfs read-only; read-only runs skipped";
  } else {
    MakeDirectory(place);
    WriteFile(place + "/a", plain);
    testkit::SetMode(place + "/a", 0444);
    testkit::SetMode(place, 0555);
  }
  // (Access denied, or for root a write-protected disk.)
  const std::string refused = kTitle + kNotFound + (testkit::IsRoot() ? "disk write-protected: a\n" : "access denied: a\n");
  for (const std::string key : {"o", "n", "p"}) {
    RunResult r = Crypt(place, {"a", "INTO", "b", "USING", "pw"}, key);
    EXPECT_EQ(r.out, refused);
    EXPECT_EQ(r.exitCode, testkit::IsRoot() ? 19 : 5);
  }
  // Readable elsewhere, the source codes into a file beside it only where
  // it may be written.
  RunResult into = Crypt(dir.path(), {place + "/a", "INTO", place + "/b", "USING", "pw"}, "o");
  if (!testkit::IsRoot()) {
    EXPECT_EQ(into.out, kTitle + kNotFound + "access denied: " + place + "/a\n");  // still a read-only source
  }
  RunResult same = Crypt(dir.path(), {place + "/a", "INTO", place + "/a", "USING", "pw"}, "o");
  EXPECT_EQ(same.out.find("successfully"), std::string::npos) << same.out;
  EXPECT_EQ(ListNames(place), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(ReadFile(place + "/a") == plain);
  if (testkit::IsRoot()) {
    testkit::Shell("mount -o remount,rw '" + disk.path() + "'");
  } else {
    testkit::SetMode(place, 0755);
  }
}

// Started with a standard handle closed, the run must not let the source
// take that handle's number: the screen or the coded bytes would then be
// written into the source, and keys read from it.
TEST(CryptFaults, AClosedStandardHandleNeverReachesTheSource) {
  TESTKIT_LINUX_ONLY("standard handles closed through a POSIX shell");
  TempDir dir;
  const std::string plain = Pattern(200000);
  struct Case {
    std::string name, redirection;
    std::vector<std::string> args;
    std::string input;
  };
  const std::vector<Case> cases = {
      {"standard output closed, asked for everything", ">&-", {}, "a\n\npw\nn"},
      {"standard output closed", ">&-", {"a", "INTO", "b", "USING", "pw"}, "n"},
      {"standard error closed, asked for everything", "2>&-", {}, "a\nb\npw\nn"},
      {"standard input closed", "<&-", {"a", "INTO", "b", "USING", "pw"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "a", plain);
    testkit::Shell("rm -f '" + dir / "b" + "'");
    RunOptions closed;
    closed.prefix = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + c.redirection};
    RunResult r = Crypt(dir.path(), c.args, c.input, closed);
    EXPECT_TRUE(ReadFile(dir / "a") == plain) << "the source was changed";
    EXPECT_EQ(r.out.find("successfully"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("successfully"), std::string::npos) << r.err;
  }
}

TEST(CryptFaults, OddNamesGoThroughUnharmed) {
  TempDir dir;
  MakeDirectory(dir / "drive");
  // (Only the names this host takes.)
  const std::vector<std::string> names = testkit::AllowedNames({
      "it's; $(touch PWNED) \xc3\xa8.txt",
      "-h",
      "--help",
      " two  blanks ",
      "`touch PWNED`|&>x",
  });
  RunOptions drive;
  drive.env = {{"DOSDRIVE_E", dir / "drive"}};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string plain = Pattern(3000, static_cast<unsigned>(name.size()));
    WriteFile(dir / name, plain);
    const std::string coded = "-" + name + ".c";
    // Both ways of giving the names: as words, and typed at the prompts
    // (there one answer may hold blanks and dashes as it stands).
    RunResult words = Crypt(dir.path(), {name, "INTO", coded, "USING", "pw"}, "n");
    EXPECT_EQ(words.out, kTitle + "Use OLD algorythm (faster) or the NEW one? N\n\nFile " + name +
                             " was successfully crypted into " + coded + ".\n");
    RunResult typed = Crypt(dir.path(), {}, coded + "\ne:\\" + name + "\npw\n", drive);
    EXPECT_EQ(typed.exitCode, 0) << typed.err;
    // (Asked for everything, the run draws its screen on the standard error.)
    EXPECT_NE(typed.err.find("File " + coded + " was successfully crypted into e:\\" + name + "."), std::string::npos)
        << typed.err;
    EXPECT_TRUE(ReadFile(dir / ("drive/" + name)) == plain);
    EXPECT_TRUE(ReadFile(dir / name) == plain);
  }
  EXPECT_FALSE(FileExists(dir / "PWNED"));
  EXPECT_FALSE(FileExists(dir / "x"));
  EXPECT_EQ(ListNames(dir / "drive").size(), names.size());
}

// The coded copy grants no more than its source; root coding onto another
// user's file leaves it that user's; and coded bytes sent to the standard
// output are named so in the closing line.
TEST(CryptFaults, TheResultGrantsNoMoreThanItsSourceAndKeepsItsOwner) {
  TESTKIT_LINUX_ONLY("permission bits and owners");
  TempDir dir;
  const std::string plain = Pattern(5000);
  WriteFile(dir / "a", plain);
  testkit::SetMode(dir / "a", 0600);
  RunResult r = Crypt(dir.path(), {"a", "INTO", "a.cry", "USING", "pw"}, "n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(testkit::ModeOf(dir / "a.cry"), 0600u);

  RunOptions toFile;
  toFile.prefix = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > out"};
  r = Crypt(dir.path(), {}, "a\n\npw\no", toFile);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string closing = "File a was successfully crypted into the standard output.\n";
  EXPECT_TRUE(r.err.size() >= closing.size() && r.err.compare(r.err.size() - closing.size(), closing.size(), closing) == 0)
      << r.err;

  if (!testkit::IsRoot()) GTEST_SKIP() << "NOTICE: needs root to own files of another user; owner run skipped";
  WriteFile(dir / "theirs", "an older result");
  testkit::SetMode(dir / "theirs", 0640);
  testkit::GiveToNobody(dir / "theirs");
  testkit::GiveToNobody(dir / "a");
  r = Crypt(dir.path(), {"a", "INTO", "theirs", "USING", "pw"}, "o");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(testkit::OwnerOf(dir / "theirs"), "65534:65534");
  EXPECT_EQ(testkit::ModeOf(dir / "theirs"), 0600u);  // no more than the source grants
  r = Crypt(dir.path(), {"a", "INTO", "a", "USING", "pw"}, "o");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(testkit::OwnerOf(dir / "a"), "65534:65534");
  EXPECT_EQ(testkit::ModeOf(dir / "a"), 0600u);
}

}  // namespace
