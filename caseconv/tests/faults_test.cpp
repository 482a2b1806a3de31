// The careful user's worst day for the case converter: a full disk, no
// access and odd names. The source is never changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caseconv.h"
#include "testkit.h"

namespace caseconv {
namespace {

using testkit::FileExists;
using testkit::ListNames;
using testkit::MakeDirectory;
using testkit::ReadFile;
using testkit::RunOptions;
using testkit::RunResult;
using testkit::TempDir;
using testkit::WriteFile;
using namespace std::string_literals;

const std::string kText = "perch\x82 la citt\x85 \x8A qui\r\n"s;

RunResult Caseconv(const std::string& cwd, const std::vector<std::string>& args, const std::string& input,
                   RunOptions options = {}) {
  options.cwd = cwd;
  return testkit::Run(testkit::Program("caseconv"), args, input, options);
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(CaseconvFaults, AFullDiskEndsWithTheReportAndLeavesTheSource) {
  testkit::SmallFileSystem disk(512);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a small tmpfs; disk-full run skipped";
  const std::string source = Repeat(kText, 8000);  // about 190 KB, its copy larger still
  WriteFile(disk / "letter.txt", source);
  disk.FillLeaving(64 * 1024);
  RunResult r = Caseconv(disk.path(), {"letter"}, "n");
  EXPECT_EQ(r.exitCode, 39) << r.err;
  EXPECT_EQ(r.err, "Runtime error 39: disk full: letter.prt\n");
  EXPECT_EQ(ReadFile(disk / "letter.txt"), source);
  // What was written before the disk filled is kept, and it is the true
  // start of the copy.
  std::string copied = ReadFile(disk / "letter.prt");
  EXPECT_LT(copied.size(), ConvertText(source, false).size());
  EXPECT_EQ(copied, ConvertText(source, false).substr(0, copied.size()));
}

// The screen's transcript on a full disk: the question cannot be shown, so
// the run ends before any file is made.
TEST(CaseconvFaults, AConsoleOnAFullDiskEndsTheRunBeforeAnyFile) {
  TESTKIT_LINUX_ONLY("/dev/full");
  TempDir dir;
  WriteFile(dir / "letter.txt", kText);
  RunOptions full;
  full.prefix = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
  RunResult r = Caseconv(dir.path(), {"letter"}, "y", full);
  EXPECT_EQ(r.exitCode, 39) << r.err;
  EXPECT_EQ(r.err, "Runtime error 39: disk full: standard output\n");
  EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"letter.txt"});
}

TEST(CaseconvFaults, NoAccessGivesTheReportNamingTheFileAndChangesNothing) {
  TempDir dir;
  MakeDirectory(dir / "folder.txt");
  WriteFile(dir / "file", "12");
  WriteFile(dir / "letter.txt", kText);
  MakeDirectory(dir / "letter.prt");
  struct Case {
    std::string name;
    std::string err;
  };
  const Case cases[] = {
      {"folder", "Runtime error 5: access denied: folder.txt\n"},       // a directory as the source
      {"letter", "Runtime error 5: access denied: letter.prt\n"},       // a directory as the result
      {"file/letter", "Runtime error 3: path not found: file/letter.txt\n"},  // a file as a directory
      {"q:\\letter", "Runtime error 3: path not found: q:\\letter.txt\n"},    // drive q: is not mapped
  };
  RunOptions unmapped;
  unmapped.env = {{"HOME", dir.path()}};
  unmapped.unset = {"DOSDRIVE_Q"};
  for (const Case& c : cases) {
    RunResult r = Caseconv(dir.path(), {c.name}, "y", unmapped);
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.exitCode, std::stoi(c.err.substr(14))) << c.name;
  }
  EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"file", "folder.txt", "letter.prt", "letter.txt"}));
  EXPECT_TRUE(ListNames(dir / "letter.prt").empty());
  EXPECT_EQ(ReadFile(dir / "letter.txt"), kText);
}

// The source is opened for reading and writing, so on a read-only file
// system it is refused, and nothing is made.
TEST(CaseconvFaults, ASourceOnAReadOnlyFileSystemIsRefused) {
  testkit::SmallFileSystem disk(64);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a read-only file system; run skipped";
  WriteFile(disk / "letter.txt", kText);
  ASSERT_TRUE(disk.MakeReadOnly());
  RunResult r = Caseconv(disk.path(), {"letter"}, "y");
  EXPECT_EQ(r.exitCode, 19) << r.err;
  EXPECT_EQ(r.err, "Runtime error 19: disk write-protected: letter.txt\n");
  EXPECT_EQ(ListNames(disk.path()), std::vector<std::string>{"letter.txt"});
  EXPECT_EQ(ReadFile(disk / "letter.txt"), kText);
}

TEST(CaseconvFaults, AResultInAReadOnlyDirectoryIsRefused) {
  TESTKIT_LINUX_ONLY("directories without write permission");
  // Permissions bind root only through another user.
  RunOptions options;
  if (testkit::IsRoot()) {
    if (!testkit::HaveCommand("setpriv")) GTEST_SKIP() << "NOTICE: root, and no setpriv to run as another user";
    options.prefix = testkit::AsNobody();
  }
  TempDir dir;
  testkit::SetMode(dir.path(), 0755);
  MakeDirectory(dir / "ro");
  WriteFile(dir / "ro/letter.txt", kText);
  testkit::SetMode(dir / "ro/letter.txt", 0666);
  testkit::SetMode(dir / "ro", 0555);
  RunResult r = Caseconv(dir / "ro", {"letter"}, "y", options);
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_EQ(r.err, "Runtime error 5: access denied: letter.prt\n");
  EXPECT_EQ(ListNames(dir / "ro"), std::vector<std::string>{"letter.txt"});
  EXPECT_EQ(ReadFile(dir / "ro/letter.txt"), kText);
  testkit::SetMode(dir / "ro", 0755);
}

TEST(CaseconvFaults, OddNamesGoThroughUnharmed) {
  TempDir dir;
  const std::string odd = "-x it's; $(touch PWNED) \xc3\xa8`id`";
  WriteFile(dir / (odd + ".txt"), kText);
  // Given on the command line, and typed at the prompt.
  RunResult given = Caseconv(dir.path(), {odd}, "y");
  EXPECT_EQ(given.exitCode, 0) << given.err;
  EXPECT_EQ(ReadFile(dir / (odd + ".prt")), ConvertText(kText, true));
  RunResult typed = Caseconv(dir.path(), {}, "./" + odd + "\nn");
  EXPECT_EQ(typed.exitCode, 0) << typed.err;
  EXPECT_EQ(typed.out, "Filename:./" + odd + "\n" + std::string(kQuestion) + "\n\n");
  EXPECT_EQ(ReadFile(dir / (odd + ".prt")), ConvertText(kText, false));
  EXPECT_EQ(ReadFile(dir / (odd + ".txt")), kText);
  EXPECT_FALSE(FileExists(dir / "PWNED"));
  EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{odd + ".prt", odd + ".txt"}));
}

// The result's name is one the program derives: a link planted there is
// refused, never followed; the copy of a private text is as private; a
// source that is no plain file is refused and nothing is made.
TEST(CaseconvFaults, NoCopyLeaksThroughALinkOrAWiderMode) {
  TESTKIT_LINUX_ONLY("symbolic links and permission bits");
  TempDir dir;
  MakeDirectory(dir / "outside");
  MakeDirectory(dir / "work");
  WriteFile(dir / "outside/victim.txt", "victim");
  testkit::MakeLink("../outside/victim.txt", dir / "work/n.prt");
  WriteFile(dir / "work/n.txt", kText);
  RunResult r = Caseconv(dir / "work", {"n"}, "n");
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.err, "Runtime error 5: access denied: n.prt\n");
  EXPECT_EQ(ReadFile(dir / "outside/victim.txt"), "victim");
  EXPECT_TRUE(testkit::IsLink(dir / "work/n.prt"));

  WriteFile(dir / "work/l.txt", kText);
  testkit::SetMode(dir / "work/l.txt", 0600);
  r = Caseconv(dir / "work", {"l"}, "n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(testkit::ModeOf(dir / "work/l.prt"), 0600u);

  testkit::MakePipe(dir / "work/p.txt");
  r = Caseconv(dir / "work", {"p"}, "n");
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.err, "Runtime error 5: access denied: p.txt\n");
  EXPECT_FALSE(testkit::FileExists(dir / "work/p.prt"));
}

}  // namespace
}  // namespace caseconv
