#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "caseconv.h"
#include "testkit.h"

namespace caseconv {
namespace {

namespace fs = std::filesystem;
using testkit::FileExists;
using testkit::ReadFile;
using testkit::RunOptions;
using testkit::RunResult;
using testkit::TempDir;
using testkit::WriteFile;
using namespace std::string_literals;

// The question, then the row the cursor stood on while the key was awaited
// (the transcript writes it out before input is read; nothing is echoed).
const std::string kQuestionLine = std::string(kQuestion) + "\n\n";

// A letter with accented vowels, an accented capital (E acute), u diaeresis,
// line ends, a tab and Ctrl-Z in the middle.
const std::string kLetter = "Caro Andrea,\r\nperch\x82 la citt\x85 \x90 qui?\tT\x81r\x1Ama\n"s;
const std::string kLetterKeepCase = "Caro Andrea,\r\nperche' la citta' \x90 qui?\tT\x81r\x1Ama\n"s;
const std::string kLetterCapitals = "CARO ANDREA,\r\nPERCHE' LA CITTA' \x90 QUI?\tT\x81R\x1AMA\n"s;

RunResult Caseconv(const TempDir& dir, const std::vector<std::string>& args, const std::string& input,
                   RunOptions options = {}) {
  options.cwd = dir.path();
  return testkit::Run(testkit::Program("caseconv"), args, input, options);
}

TEST(Caseconv, AsksForTheNameAndWaitsForYOrN) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string screen;
    const std::string& result;
  } cases[] = {
      {{"letter"}, "y", kQuestionLine, kLetterCapitals},
      {{"letter"}, "N", kQuestionLine, kLetterKeepCase},
      {{"letter", "more", "words"}, "n", kQuestionLine, kLetterKeepCase},
      // Enter, Escape, other letters and high bytes are ignored.
      {{"letter"}, "\r\n\x1b[A x?q\xff\x85Y", kQuestionLine, kLetterCapitals},
      {{}, "letter\r\nn", "Filename:letter\n" + kQuestionLine, kLetterKeepCase},
      {{}, "letter\n\rY", "Filename:letter\n" + kQuestionLine, kLetterCapitals},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    WriteFile(dir / "letter.txt", kLetter);
    RunResult r = Caseconv(dir, c.args, c.input);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.screen);
    EXPECT_EQ(ReadFile(dir / "letter.prt"), c.result);
    EXPECT_EQ(ReadFile(dir / "letter.txt"), kLetter);
  }
}

TEST(Caseconv, DecidesPerFileWhetherItHoldsUtf8OrDosText) {
  struct Case {
    const char* what;
    std::string text, capitals;
  } cases[] = {
      {"LF text", "citt\x85\nqui\n", "CITTA'\nQUI\n"},
      {"CR LF text", "citt\x85\r\nqui\r\n", "CITTA'\r\nQUI\r\n"},
      {"both mixed", "a\nb\r\n", "A\nB\r\n"},
      {"UTF-8 with the six vowels and \u00c5", "\xc3\xa0\xc3\xa8\xc3\xac\xc3\xb2\xc3\xb9\xc3\xa9 \xc3\x85\n",
       "A'E'I'O'U'E' \xc3\x85\n"},
      {"the euro sign", "5\xe2\x82\xac\r\n", "5\xe2\x82\xac\r\n"},
      {"CJK and a combining accent", "\xe4\xb8\xad e\xcc\x81\n", "\xe4\xb8\xad E\xcc\x81\n"},
      // A lone 0xC3 makes it DOS text: 0x85 is a vowel again.
      {"invalid UTF-8", "\xc3 \xc3\x85", "\xc3 \xc3" "A'"},
      // The same after UTF-8 longer than a block: what was written as UTF-8
      // text is written again as DOS text, 0xC3 0xA0 left as it is.
      {"invalid UTF-8 late", std::string(100000, 'x') + "citt\xc3\xa0 " + std::string(100000, 'x') + "\x85",
       std::string(100000, 'X') + "CITT\xc3\xa0 " + std::string(100000, 'X') + "A'"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "t.txt", c.text);
    RunResult r = Caseconv(dir, {"t"}, "y");
    EXPECT_EQ(r.exitCode, 0) << c.what << r.err;
    EXPECT_EQ(ReadFile(dir / "t.prt"), c.capitals) << c.what;
  }
}

TEST(Caseconv, EndOfInputAtTheQuestionEndsTheRunBeforeAnyFile) {
  TempDir dir;
  WriteFile(dir / "letter.txt", kLetter);
  RunResult r = Caseconv(dir, {"letter"}, "x\r\n");
  EXPECT_EQ(r.exitCode, 38);
  EXPECT_EQ(r.out, kQuestionLine);
  EXPECT_EQ(r.err, "Runtime error 38: end of input: standard input\n");
  EXPECT_FALSE(FileExists(dir / "letter.prt"));
}

TEST(Caseconv, MissingSourceFailsAfterTheAnswerAndCreatesNothing) {
  TempDir dir;
  RunResult r = Caseconv(dir, {"letter"}, "y");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, kQuestionLine);
  EXPECT_EQ(r.err, "Runtime error 2: file not found: letter.txt\n");
  EXPECT_FALSE(FileExists(dir / "letter.prt"));

  // A name typed with its extension gets another one.
  WriteFile(dir / "LETTER.TXT", kLetter);
  r = Caseconv(dir, {}, "LETTER.TXT\ry");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "Runtime error 2: file not found: LETTER.TXT.txt\n");
  EXPECT_EQ(testkit::ListNames(dir.path()), std::vector<std::string>{"LETTER.TXT"});
  WriteFile(dir / "LETTER.TXT.txt", kLetter);
  r = Caseconv(dir, {"LETTER.TXT"}, "n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "LETTER.TXT.prt"), kLetterKeepCase);
}

TEST(Caseconv, ReplacesAnExistingResultAndCopiesAnEmptySource) {
  TempDir dir;
  WriteFile(dir / "letter.txt", kLetter);
  WriteFile(dir / "letter.prt", std::string(1000, '#'));
  EXPECT_EQ(Caseconv(dir, {"letter"}, "y").exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "letter.prt"), kLetterCapitals);

  WriteFile(dir / "letter.txt", "");
  EXPECT_EQ(Caseconv(dir, {"letter"}, "y").exitCode, 0);
  EXPECT_TRUE(FileExists(dir / "letter.prt"));
  EXPECT_EQ(ReadFile(dir / "letter.prt"), "");
}

TEST(Caseconv, NeverWritesOverTheSourceThroughALink) {
  TESTKIT_LINUX_ONLY("symbolic links");
  for (bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    TempDir dir;
    WriteFile(dir / "letter.txt", kLetter);
    if (symbolic) {
      fs::create_symlink("letter.txt", dir / "letter.prt");
    } else {
      fs::create_hard_link(dir / "letter.txt", dir / "letter.prt");
    }
    RunResult r = Caseconv(dir, {"letter"}, "y");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string(kQuestion) + "\nletter.prt is the same file as letter.txt: nothing written\n");
    EXPECT_EQ(ReadFile(dir / "letter.txt"), kLetter);
  }
}

TEST(Caseconv, AResultThatCannotBeCreatedLeavesTheSource) {
  TempDir dir;
  WriteFile(dir / "letter.txt", kLetter);
  testkit::MakeDirectory(dir / "letter.prt");
  RunResult r = Caseconv(dir, {"letter"}, "y");
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.err, "Runtime error 5: access denied: letter.prt\n");
  EXPECT_EQ(ReadFile(dir / "letter.txt"), kLetter);
}

TEST(Caseconv, ReadOnlySourceIsRefused) {
  // The source is opened for reading and writing; root may write anywhere,
  // so as root the program runs as nobody.
  RunOptions options;
  if (testkit::IsRoot()) {
    if (!testkit::HaveCommand("setpriv")) GTEST_SKIP() << "root, and no setpriv to run as another user";
    options.prefix = testkit::AsNobody();
  }
  TempDir dir;
  testkit::SetMode(dir.path(), 0777);
  WriteFile(dir / "letter.txt", kLetter);
  testkit::SetMode(dir / "letter.txt", 0444);
  RunResult r = Caseconv(dir, {"letter"}, "y", options);
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.err, "Runtime error 5: access denied: letter.txt\n");
  EXPECT_FALSE(FileExists(dir / "letter.prt"));
}

TEST(Caseconv, TakesDosPathsOnAMappedDrive) {
  TempDir dir;
  testkit::MakeDirectory(dir / "docs");
  WriteFile(dir / "docs/letter.txt", kLetter);
  RunOptions options;
  options.env["DOSDRIVE_Q"] = dir.path();
  RunResult r = Caseconv(dir, {"q:\\docs\\letter"}, "y", options);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "docs/letter.prt"), kLetterCapitals);

  r = Caseconv(dir, {"q:\\docs\\note"}, "y", options);
  EXPECT_EQ(r.err, "Runtime error 2: file not found: q:\\docs\\note.txt\n");
}

TEST(CaseconvTerminal, IgnoresOtherKeysAndEchoesNothing) {
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteFile(dir / "letter.txt", kLetter);
  testkit::Terminal term(testkit::Program("caseconv") + " letter", 80, 25, dir.path());
  ASSERT_TRUE(term.WaitFor("CAPS only?"));
  term.Keys({"Left"});
  term.Keys({"F1"});
  term.Keys({"Enter"});
  term.Keys({"x"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(term.ExitCode(), -1) << "the run ended before Y or N";
  EXPECT_FALSE(FileExists(dir / "letter.prt"));
  term.Keys({"y"});
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_EQ(term.ExitCode(), 0);
  EXPECT_EQ(term.Screen(), std::string(kQuestion));
  EXPECT_EQ(ReadFile(dir / "letter.prt"), kLetterCapitals);
}

// The keys of a terminal edit the name: the arrows up and down and the
// function keys never become characters.
TEST(CaseconvTerminal, TheNameIsEditedKeyByKey) {
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteFile(dir / "letter.txt", kLetter);
  testkit::Terminal term(testkit::Program("caseconv"), 80, 25, dir.path());
  ASSERT_TRUE(term.WaitFor("Filename:"));
  term.Type("let");
  term.Keys({"Up", "F1", "Down"});
  term.Type("ter");
  term.Keys({"Enter"});
  ASSERT_TRUE(term.WaitFor("CAPS only?"));
  term.Keys({"y"});
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_EQ(term.ExitCode(), 0);
  EXPECT_EQ(term.Screen(), "Filename:letter\n" + std::string(kQuestion));
  EXPECT_EQ(ReadFile(dir / "letter.prt"), kLetterCapitals);
}

// A name longer than the row wraps as the screen wraps; an edit at its start
// moves the rest across the rows, a character of two bytes goes as one, and
// what follows the answer stands on the next row.
TEST(CaseconvTerminal, ALongNameWrapsAndIsEditedAcrossTheRows) {
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  testkit::MakeDirectory(dir / "citt\xc3\xa0" "citt\xc3\xa0");
  WriteFile(dir / "citt\xc3\xa0" "citt\xc3\xa0/letter.txt", kLetter);
  testkit::Terminal term(testkit::Program("caseconv"), 20, 10, dir.path());
  ASSERT_TRUE(term.WaitFor("Filename:"));
  term.Type("itt\xc3\xa0" "citt\xc3\xa0\xc3\xa0");
  term.Keys({"BSpace"});
  term.Type("/lettr");
  term.Keys({"Left"});
  term.Type("e");
  term.Keys({"Home"});
  term.Type("c");
  ASSERT_TRUE(term.WaitFor("/\nletter"));
  term.Keys({"Enter"});
  ASSERT_TRUE(term.WaitFor("CAPS only?"));
  term.Keys({"n"});
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_EQ(term.Screen(), "Filename:citt\xc3\xa0" "citt\xc3\xa0/\nletter\nCAPS only? (ie: turn\n \"a\"s into \"A\"s)");
  EXPECT_EQ(ReadFile(dir / "citt\xc3\xa0" "citt\xc3\xa0/letter.prt"), kLetterKeepCase);
}

// A wide character takes two columns and goes to the next row when only one
// is left; edits move it across the rows as the terminal shows it.
TEST(CaseconvTerminal, WideCharactersTakeTwoColumns) {
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  const std::string wide = "\xe7\x95\x8c";  // U+754C
  std::string six;
  for (int i = 0; i < 6; ++i) six += wide;
  TempDir dir;
  WriteFile(dir / ("a" + six + ".txt"), kLetter);
  testkit::Terminal term(testkit::Program("caseconv"), 20, 10, dir.path());
  ASSERT_TRUE(term.WaitFor("Filename:"));
  term.Type(six + wide);
  term.Keys({"BSpace"});
  ASSERT_TRUE(term.WaitFor("Filename:" + six.substr(0, 15) + "\n" + wide));
  term.Keys({"Home"});
  term.Type("a");
  ASSERT_TRUE(term.WaitFor("Filename:a" + six.substr(0, 15) + "\n" + wide)) << term.Screen();
  term.Keys({"Enter"});
  ASSERT_TRUE(term.WaitFor("CAPS only?"));
  term.Keys({"n"});
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_EQ(term.Screen(), "Filename:a" + six.substr(0, 15) + "\n" + wide +
                               "\nCAPS only? (ie: turn\n \"a\"s into \"A\"s)");
  EXPECT_EQ(ReadFile(dir / ("a" + six + ".prt")), kLetterKeepCase);
}

// With the output redirected, the question shows on the terminal (the
// standard error, else the controlling terminal) and the file holds the
// transcript as from any other input.
TEST(CaseconvTerminal, WithTheOutputInAFileTheQuestionShowsOnTheTerminal) {
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  for (const std::string redirect : {" > out", " > out 2> err"}) {
    SCOPED_TRACE(redirect);
    TempDir dir;
    WriteFile(dir / "letter.txt", kLetter);
    testkit::Terminal term(testkit::Program("caseconv") + redirect, 80, 25, dir.path());
    ASSERT_TRUE(term.WaitFor("Filename:"));
    term.Type("letter");
    term.Keys({"Enter"});
    ASSERT_TRUE(term.WaitFor("CAPS only?"));
    term.Keys({"x"});
    term.Keys({"y"});
    ASSERT_TRUE(term.WaitForExit());
    EXPECT_EQ(term.ExitCode(), 0);
    EXPECT_EQ(term.Screen(), "Filename:letter\n" + std::string(kQuestion));
    EXPECT_EQ(ReadFile(dir / "out"), Caseconv(dir, {}, "letter\ny").out);
    EXPECT_EQ(ReadFile(dir / "letter.prt"), kLetterCapitals);
    if (FileExists(dir / "err")) {
      EXPECT_EQ(ReadFile(dir / "err"), "");
    }
  }
}

}  // namespace
}  // namespace caseconv
