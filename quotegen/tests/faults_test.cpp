// The careful user's worst day for the WRITELN generator: a full disk, no
// access, odd names and bytes the compiler reads its own way. The source is
// only read, and the statements stay valid Pascal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quotegen.h"
#include "testkit.h"

namespace quotegen {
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

const std::string kText = "It's a 'quoted' line\r\n\r\n   tab\there\n"s;

RunResult Quotegen(const std::string& cwd, const std::vector<std::string>& args, RunOptions options = {}) {
  options.cwd = cwd;
  return testkit::Run(testkit::Program("quotegen"), args, "", options);
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(QuotegenFaults, AFullDiskEndsWithTheReportAndLeavesTheSource) {
  testkit::SmallFileSystem disk(1024);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a small tmpfs; disk-full run skipped";
  const std::string source = Repeat(kText, 5000);  // 175 KB, its statements 365 KB
  WriteFile(disk / "letter.txt", source);
  const std::string statements = ConvertText(source);
  // No room at all, room for part of the statements, and room for all but
  // their last block.
  for (long leave : {0L, 64L * 1024, static_cast<long>(statements.size()) - 2000}) {
    std::remove((disk / "letter.pas").c_str());
    std::remove((disk / ".filler").c_str());
    disk.FillLeaving(leave);
    RunResult r = Quotegen(disk.path(), {"letter.txt"});
    EXPECT_EQ(r.exitCode, 39) << leave << r.err;
    EXPECT_EQ(r.err, "Runtime error 39: disk full: letter.pas\n") << leave;
    EXPECT_EQ(r.out, "") << leave;
    EXPECT_EQ(ReadFile(disk / "letter.txt"), source) << leave;
    // What was written before the disk filled is kept, and it is the true
    // start of the statements.
    std::string written = ReadFile(disk / "letter.pas");
    EXPECT_LT(written.size(), statements.size()) << leave;
    EXPECT_GE(static_cast<long>(written.size()) + 8192, leave) << "the disk was full before the run";
    EXPECT_EQ(written, statements.substr(0, written.size())) << leave;
  }
}

TEST(QuotegenFaults, NoAccessGivesTheReportNamingTheFileAndChangesNothing) {
  TempDir dir;
  MakeDirectory(dir / "folder.txt");
  WriteFile(dir / "file", "12");
  WriteFile(dir / "letter.txt", kText);
  MakeDirectory(dir / "letter.pas");
  struct Case {
    std::string word;
    std::string err;
  };
  const Case cases[] = {
      {"folder.txt", "Runtime error 5: access denied: folder.txt\n"},               // a directory as the source
      {"letter.txt", "Runtime error 5: access denied: letter.pas\n"},               // a directory as the result
      {"file/letter.txt", "Runtime error 3: path not found: file/letter.txt\n"},    // a file as a directory
      {"q:\\letter.txt", "Runtime error 3: path not found: q:\\letter.txt\n"},      // drive q: is not mapped
      {"missing.txt", "Runtime error 2: file not found: missing.txt\n"},
  };
  RunOptions unmapped;
  unmapped.env = {{"HOME", dir.path()}};
  unmapped.unset = {"DOSDRIVE_Q"};
  for (const Case& c : cases) {
    RunResult r = Quotegen(dir.path(), {c.word}, unmapped);
    EXPECT_EQ(r.err, c.err) << c.word;
    EXPECT_EQ(r.exitCode, std::stoi(c.err.substr(14))) << c.word;
    EXPECT_EQ(r.out, "") << c.word;
  }
  EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"file", "folder.txt", "letter.pas", "letter.txt"}));
  EXPECT_TRUE(ListNames(dir / "letter.pas").empty());
  EXPECT_EQ(ReadFile(dir / "letter.txt"), kText);
}

TEST(QuotegenFaults, ReadOnlyPlacesAreRefusedAndAReadOnlySourceIsRead) {
  // A read-only file system binds root too; read-only modes bind only
  // another user, so those cases run as nobody.
  testkit::SmallFileSystem disk(64);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a read-only file system; run skipped";
  WriteFile(disk / "letter.txt", kText);
  ASSERT_TRUE(disk.MakeReadOnly());
  RunResult r = Quotegen(disk.path(), {"letter.txt"});
  EXPECT_EQ(r.exitCode, 19) << r.err;
  EXPECT_EQ(r.err, "Runtime error 19: disk write-protected: letter.pas\n");
  EXPECT_EQ(ListNames(disk.path()), std::vector<std::string>{"letter.txt"});

  if (!testkit::HaveCommand("setpriv")) GTEST_SKIP() << "NOTICE: no setpriv to run as another user";
  TempDir dir;
  testkit::SetMode(dir.path(), 0755);
  MakeDirectory(dir / "ro");
  MakeDirectory(dir / "rw");
  for (const char* sub : {"ro", "rw"}) {
    WriteFile(dir / sub + "/letter.txt", kText);
    testkit::SetMode(dir / sub + "/letter.txt", 0444);
  }
  testkit::SetMode(dir / "ro", 0555);
  testkit::SetMode(dir / "rw", 0777);
  RunOptions nobody;
  nobody.prefix = testkit::AsNobody();
  r = Quotegen(dir / "ro", {"letter.txt"}, nobody);
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_EQ(r.err, "Runtime error 5: access denied: letter.pas\n");
  EXPECT_EQ(ListNames(dir / "ro"), std::vector<std::string>{"letter.txt"});
  // The source is only read, so a read-only one is fine.
  r = Quotegen(dir / "rw", {"letter.txt"}, nobody);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "rw/letter.pas"), ConvertText(kText));
  EXPECT_EQ(ReadFile(dir / "rw/letter.txt"), kText);
}

TEST(QuotegenFaults, OddNamesGoThroughUnharmed) {
  TempDir dir;
  // (Only the names this host takes.)
  const std::vector<std::string> names = testkit::AllowedNames({
      "-x it's; $(touch PWNED) \xc3\xa8`id`",
      "--help me",
      "new\nline",
      "dir with blanks/it's",
  });
  MakeDirectory(dir / "dir with blanks");
  for (const std::string& name : names) {
    WriteFile(dir / (name + ".txt"), kText);
    RunResult r = Quotegen(dir.path(), {name + ".txt"});
    EXPECT_EQ(r.exitCode, 0) << name << r.err;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(ReadFile(dir / (name + ".pas")), ConvertText(kText)) << name;
    EXPECT_EQ(ReadFile(dir / (name + ".txt")), kText) << name;
  }
  EXPECT_FALSE(FileExists(dir / "PWNED"));
  EXPECT_EQ(ListNames(dir.path()).size(), 2 * names.size() - 1);
}

// The compiler reads a NUL inside a literal as a blank, so it stands as the
// character code #0 between two literals; the other bytes a line can hold go
// into the literal as they are.
TEST(QuotegenFaults, EveryByteALineCanHoldIsPrintedBack) {
  EXPECT_EQ(ConvertText("a\0b\r\n"s), "WRITELN ('a'#0'b');\r\n");
  EXPECT_EQ(ConvertText("\0'\0\r\n"s), "WRITELN (''#0''''#0'');\r\n");
  // A line of NULs is split like any long line, within 255 characters.
  for (const std::string& line : {std::string(300, '\0'), std::string(241, 'x') + '\0' + "y"}) {
    std::string out = ConvertText(line + "\r\n");
    for (std::size_t at = 0, end; (end = out.find("\r\n", at)) != std::string::npos; at = end + 2) {
      EXPECT_LE(end - at, 255u) << out.substr(at, end - at);
    }
  }

  if (!testkit::HaveCommand("fpc")) GTEST_SKIP() << "NOTICE: Free Pascal (fpc) is not installed; compile run skipped";
  std::string every;
  for (int b = 0; b < 256; ++b) {
    if (b != '\r' && b != '\n' && b != 26) every += static_cast<char>(b);
  }
  std::string text = every + "\r\n" + Repeat("\0'"s, 200) + "\r\n" + std::string(241, 'x') + '\0' + "y\r\n";
  std::string expected = every + "\n" + Repeat("\0'"s, 200) + "\n" + std::string(241, 'x') + '\0' + "y\n";
  TempDir dir;
  WriteFile(dir / "bytes.txt", text);
  RunResult r = Quotegen(dir.path(), {"bytes.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  WriteFile(dir / "show.pas", "program show;\r\nbegin\r\n" + ReadFile(dir / "bytes.pas") + "end.\r\n");
  RunOptions in;
  in.cwd = dir.path();
  RunResult compiled = testkit::Run("fpc", {"-v0", "-oshow", "-FU.", "show.pas"}, "", in);
  ASSERT_EQ(compiled.exitCode, 0) << compiled.out << compiled.err;
  RunResult shown = testkit::Run(dir / "show", {});
  ASSERT_EQ(shown.exitCode, 0);
  EXPECT_TRUE(shown.out == expected) << "the program printed something else";
}

// The output's name is one QUOTEGEN derives: a link planted there is
// refused, never followed; the statements of a private text are as
// private. A source that is no plain file (a named pipe, a terminal or pipe
// behind /dev/stdin) is refused before any output is made.
TEST(QuotegenFaults, NoOutputLeaksThroughALinkOrAWiderModeOrFromAPipe) {
  TESTKIT_LINUX_ONLY("symbolic links, permission bits and named pipes");
  TempDir dir;
  MakeDirectory(dir / "outside");
  MakeDirectory(dir / "work");
  WriteFile(dir / "outside/victim.txt", "victim");
  testkit::MakeLink("../outside/victim.txt", dir / "work/n.pas");
  WriteFile(dir / "work/n.txt", kText);
  RunResult r = Quotegen(dir / "work", {"n.txt"});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.err, "Runtime error 5: access denied: n.pas\n");
  EXPECT_EQ(ReadFile(dir / "outside/victim.txt"), "victim");

  WriteFile(dir / "work/key.txt", kText);
  testkit::SetMode(dir / "work/key.txt", 0640);
  r = Quotegen(dir / "work", {"key.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(testkit::ModeOf(dir / "work/key.pas"), 0640u);

  testkit::MakePipe(dir / "work/p.txt");
  r = Quotegen(dir / "work", {"p.txt"});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.err, "Runtime error 5: access denied: p.txt\n");
  EXPECT_FALSE(testkit::FileExists(dir / "work/p.pas"));
  // Standard input is a pipe here (the test feeds it).
  r = Quotegen(dir / "work", {"/dev/stdin"});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.err, "Runtime error 5: access denied: /dev/stdin\n");
  EXPECT_FALSE(testkit::FileExists("/dev/stdin.pas"));
}

}  // namespace
}  // namespace quotegen
