// The built program, end to end: command-line forms, prompts, the method
// dialogue, the closing lines and round trips through files.

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

using testkit::FileExists;
using testkit::ReadFile;
using testkit::RunResult;
using testkit::TempDir;
using testkit::WriteFile;

// Runs the built crypt program as a child process and compares its screen text, exit code and
// files with exact transcripts. A test makes a temporary directory, writes sources from Pattern,
// passes words and keystrokes to Crypt and reads the results back. Most expected screens are put
// together from the title and question strings below, so a changed word in the program shows up in
// many tests at once. Later runs in a test often decode what earlier ones coded, so the order of
// the runs matters. The Terminal tests drive a real terminal through tmux instead, waiting for a
// prompt before they type the answer to it.
const std::string kTitle = "CRYPT  - codes and decodes a file under a password\n";
const std::string kSyntax = "Syntax: CRYPT (source INTO destination) (USING password)\n";
const std::string kAsk = "Use OLD algorythm (faster) or the NEW one? ";
// Takes the place of kAsk only for sources above 307200 bytes; the threshold test fixes the exact
// border.
const std::string kAskPartial = "Use OLD algorythm (faster) or the NEW one or perform a PARTIAL coding? ";

// Fills the string from a multiplicative generator with a fixed start, so the same n gives the
// same bytes in every run. Unsigned overflow wraps by definition, and bits 16 to 23 are taken
// because the lowest bits of such a generator repeat quickly.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  unsigned x = 11;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// Runs inside the test's directory, so the short relative names in args and in the expected
// messages agree. The input holds the answers in the order asked: names and password end with a
// newline, while the method is a single key with none.
RunResult Crypt(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
  testkit::RunOptions options;
  options.cwd = dir.path();
  return testkit::Run(testkit::Program("crypt"), args, input, options);
}

// The transcript of a run that codes a into b with the method key given.
std::string Coded(const std::string& method, const std::string& closing) {
  // The method must be given in upper case, as the program echoes it so even when a small letter
  // was typed. Fits only runs that ask the short question: an unmarked source of at most 307200
  // bytes.
  return kTitle + kAsk + method + "\n\n" + closing + "\n";
}

TEST(CommandLine, WrongFormsGiveTheSyntaxLine) {
  TempDir dir;
  WriteFile(dir / "a", "data");
  // One form for each count of words from one to six. With three words the middle one must be
  // INTO; with five, the fourth must be USING.
  const std::vector<std::vector<std::string>> forms = {
      {"a"},
      {"a", "INTO"},
      {"a", "TO", "b"},
      {"a", "INTO", "b", "USING"},
      {"a", "INTO", "b", "WITH", "pw"},
      {"a", "INTO", "b", "USING", "pw", "x"},
  };
  for (const auto& form : forms) {
    RunResult r = Crypt(dir, form);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kTitle + kSyntax) << form.size() << " words";
  }
  // Listing the whole directory also catches a destination made before the words were checked.
  EXPECT_EQ(testkit::ListNames(dir.path()), (std::vector<std::string>{"a"}));
}

TEST(CommandLine, KeywordsInAnyCaseAndTheSecondOfFiveWordsIgnored) {
  TempDir dir;
  WriteFile(dir / "a", "plain text");
  RunResult r = Crypt(dir, {"a", "whatever", "b", "uSiNg", "pw"}, "o");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Coded("O", "File a was successfully crypted into b."));
  // The password now comes from standard input, in capitals: it was "pw" before, so this decodes
  // only if case is ignored. The method is asked again because OLD leaves no mark in the coded
  // file.
  RunResult back = Crypt(dir, {"b", "into", "c"}, "PW\no");
  EXPECT_EQ(back.out, kTitle + "Enter password to encode (spaces WILL count here):\n" + kAsk + "O\n\n" +
                          "File b was successfully crypted into c.\n");
  EXPECT_EQ(ReadFile(dir / "c"), "plain text");
}

TEST(RoundTrips, NewTwiceRestoresAndDropsTheTrailer) {
  TempDir dir;
  const std::string src = Pattern(200000);
  WriteFile(dir / "a", src);
  RunResult enc = Crypt(dir, {"a", "INTO", "b", "USING", "Secret"}, "n");
  EXPECT_EQ(enc.out, Coded("N", "File a was successfully crypted into b."));
  std::string coded = ReadFile(dir / "b");
  // NEW appends nine bytes: the eight of the mark and one more, so 200000 bytes become 200009. An
  // assertion that stops the test is needed, as substr below would throw on a file that is too
  // short.
  ASSERT_EQ(coded.size(), src.size() + 9);
  EXPECT_EQ(coded.substr(src.size(), 8), "CRYPTED!");

  // Marked: no question, the two empty lines, the closing line on the second.
  RunResult dec = Crypt(dir, {"b", "INTO", "c", "USING", "sEcReT"});
  EXPECT_EQ(dec.exitCode, 0);
  EXPECT_EQ(dec.out, kTitle + "\nFile b was successfully crypted into c.\n");
  // Compared as a boolean, so that a failure does not print 200000 bytes.
  EXPECT_TRUE(ReadFile(dir / "c") == src);
}

TEST(RoundTrips, OldAndPartialUndoThemselves) {
  TempDir dir;
  // The smallest size at which the question offers PARTIAL.
  const std::string src = Pattern(307201);
  WriteFile(dir / "a", src);
  EXPECT_EQ(Crypt(dir, {"a", "INTO", "b", "USING", "k"}, "O").out,
            kTitle + kAskPartial + "O\n\nFile a was successfully crypted into b.\n");
  EXPECT_EQ(ReadFile(dir / "b").size(), src.size());
  EXPECT_FALSE(ReadFile(dir / "b") == src);
  Crypt(dir, {"b", "INTO", "c", "USING", "K"}, "o");
  EXPECT_TRUE(ReadFile(dir / "c") == src);

  // PARTIAL codes the source where it lies, so the destination must be named but is not made. From
  // here on "a" itself is changed, and only the second PARTIAL run below brings it back.
  RunResult partial = Crypt(dir, {"a", "INTO", "unused", "USING", "k"}, "p");
  EXPECT_EQ(partial.out, kTitle + kAskPartial + "P\n\n" +
                             "100% processed so far (30720/30720 out of 307201).\n"
                             "File a was successfully partially crypted.\n");
  EXPECT_FALSE(FileExists(dir / "unused"));
  std::string once = ReadFile(dir / "a");
  EXPECT_EQ(once.size(), src.size());
  // PARTIAL is expected to leave the first byte alone, so the change shows only when the whole
  // contents are compared.
  EXPECT_EQ(once[0], src[0]);
  EXPECT_FALSE(once == src);
  Crypt(dir, {"a", "INTO", "unused", "USING", "k"}, "P");
  EXPECT_TRUE(ReadFile(dir / "a") == src);
}

TEST(RoundTrips, PartialOnAFileBeyondFourGigabytes) {
  TESTKIT_LINUX_ONLY("a sparse file of 5 GB made by truncate");
  TempDir dir;
  // 5368709123 bytes, above the 4294967296 that 32 bits can count, so a position cut to 32 bits
  // would reach the wrong place. The odd 3 keeps the end off any round block border.
  const std::int64_t size = (std::int64_t{5} << 30) + 3;
  int status = 0;
  // The slash binds tighter than the plus, so the path is built first and then joined to the
  // command.
  testkit::Shell("truncate -s " + std::to_string(size) + " " + dir / "huge", &status);
  if (status != 0) GTEST_SKIP() << "cannot make a sparse file here";
  RunResult r = Crypt(dir, {"huge", "INTO", "x", "USING", "pw"}, "p");
  EXPECT_EQ(r.out, kTitle + kAskPartial + "P\n\n" + "100% processed so far (30720/30720 out of " +
                       std::to_string(size) + ").\nFile huge was successfully partially crypted.\n");
  // The last block ends with the last byte: zeros XORed with the key bytes
  // of "PW" ('P' - 1, 'W' - 2), the step index of byte 10239 being 2.
  std::string tail = testkit::Shell("tail -c 2 " + dir / "huge" + " | od -An -tx1");
  EXPECT_EQ(tail, " 4f 55\n");
  EXPECT_EQ(testkit::Shell("stat -c %s " + dir / "huge"), std::to_string(size) + "\n");
}

// Three sizes around 307200. One byte below it, P falls back to NEW with an extra line; at exactly
// 307200, P works though the question does not mention it; one byte above, it is offered as well.
TEST(Dialogue, ThresholdsOfPartial) {
  TempDir dir;
  const std::string shortLine =
      "\nIt's a short file: I promise I'll be just as quick with the NEW algorythm.\n";
  struct Case {
    std::size_t size;
    std::string question;
    bool partial;  // P is carried out as PARTIAL
  } cases[] = {{307199, kAsk, false}, {307200, kAsk, true}, {307201, kAskPartial, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string src = Pattern(c.size);
    // Written anew for each size, since a PARTIAL run changes the source in place.
    WriteFile(dir / "a", src);
    RunResult r = Crypt(dir, {"a", "INTO", "b", "USING", "pw"}, "p");
    EXPECT_EQ(r.exitCode, 0);
    if (c.partial) {
      EXPECT_EQ(r.out, kTitle + c.question + "P\n\n" + "100% processed so far (30720/30720 out of " +
                           std::to_string(c.size) + ").\nFile a was successfully partially crypted.\n");
      EXPECT_EQ(ReadFile(dir / "a").size(), c.size);
    } else {
      EXPECT_EQ(r.out, kTitle + c.question + "P\n" + shortLine + "\nFile a was successfully crypted into b.\n");
      // The nine added bytes prove that NEW was used: 307199 becomes 307208.
      EXPECT_EQ(ReadFile(dir / "b").size(), c.size + 9);
      EXPECT_TRUE(ReadFile(dir / "a") == src);
    }
  }
}

TEST(Dialogue, OtherKeysAreIgnoredAndTheEndOfInputIsAnError) {
  TempDir dir;
  WriteFile(dir / "a", "12345678");  // 8 bytes: unmarked
  // Letters that name no method, a carriage return, a newline, a blank, an escape and a digit all
  // come before the n. None of them may be echoed or end the question.
  RunResult r = Crypt(dir, {"a", "INTO", "b", "USING", "pw"}, "x\r\n \x1b" "q7n");
  EXPECT_EQ(r.out, Coded("N", "File a was successfully crypted into b."));
  // 8 bytes and the 9 that NEW adds. A source shorter than those nine cannot carry the whole
  // trailer, so the method had to be asked.
  EXPECT_EQ(ReadFile(dir / "b").size(), 17u);

  // The input runs out before any valid key, which must end the run with the number in the message
  // as its exit code, and before a destination is made.
  RunResult ended = Crypt(dir, {"a", "INTO", "c", "USING", "pw"}, "xyz");
  EXPECT_EQ(ended.exitCode, 38);
  EXPECT_NE(ended.err.find("Runtime error 38"), std::string::npos);
  EXPECT_FALSE(FileExists(dir / "c"));
}

TEST(Prompts, EverythingAskedThroughStandardInput) {
  TempDir dir;
  WriteFile(dir / "a", "hello");
  // The screen goes to standard error when standard output is not a terminal.
  RunResult r = Crypt(dir, {}, "a\nb\nmy pass\no");
  EXPECT_EQ(r.exitCode, 0);
  // With no words on the command line the screen moves to standard error, which keeps standard
  // output free for coded bytes.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kTitle + "\nEnter filename to load:a\nEnter filename to save:b\n" +
                       "Enter password to encode (spaces WILL count here):\n" + kAsk + "O\n\n" +
                       "File a was successfully crypted into b.\n");
  // Blanks count: the key is "MY PASS".
  std::string expected;
  const std::string key = "MY PASS", plain = "hello";
  // OLD is a plain XOR with the key repeated. The blank is reached at index 2: 'l' (6c hex) XOR 20
  // hex gives 'L' (4c hex), while a key without the blank would use 'P' there.
  for (std::size_t i = 0; i < plain.size(); ++i) expected += static_cast<char>(plain[i] ^ key[i % key.size()]);
  EXPECT_EQ(ReadFile(dir / "b"), expected);
}

TEST(Prompts, EmptyAnswers) {
  TempDir dir;
  WriteFile(dir / "a", "hello");
  // No source: a silent end.
  RunResult none = Crypt(dir, {}, "\n");
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.err, kTitle + "\nEnter filename to load:\n");

  // No password: nothing coded, no file made.
  RunResult noPass = Crypt(dir, {"a", "INTO", "b"}, "\n");
  EXPECT_EQ(noPass.exitCode, 0);
  EXPECT_EQ(noPass.out, kTitle + "Enter password to encode (spaces WILL count here):\n" +
                            "No password given: nothing was coded.\n");
  EXPECT_FALSE(FileExists(dir / "b"));

  // No destination: the coded bytes, and only they, on standard output.
  RunResult toOut = Crypt(dir, {}, "a\n\npw\nn");
  EXPECT_EQ(toOut.exitCode, 0);
  // The same coding into a named file gives the bytes to compare with; any screen text mixed into
  // standard output would make them differ.
  Crypt(dir, {"a", "INTO", "b", "USING", "pw"}, "n");
  EXPECT_EQ(toOut.out, ReadFile(dir / "b"));
  EXPECT_NE(toOut.err.find("File a was successfully crypted into the standard output.\n"), std::string::npos);
}

TEST(Failures, SourceAndDestinationProblems) {
  TempDir dir;
  // No method key is supplied: the source is opened before the question, so a missing one ends the
  // run without asking.
  RunResult missing = Crypt(dir, {"nothere", "INTO", "b", "USING", "pw"});
  EXPECT_EQ(missing.out, kTitle + "File not found.\nfile not found: nothere\n");
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_FALSE(FileExists(dir / "b"));

  WriteFile(dir / "a", Pattern(1000));
  // A bad destination, unlike a bad source, is reported only after the method has been chosen.
  RunResult noDir = Crypt(dir, {"a", "INTO", "nodir/b", "USING", "pw"}, "n");
  EXPECT_EQ(noDir.exitCode, 3);
  EXPECT_EQ(noDir.out, Coded("N", "Seems like something has gone wrong..\npath not found: nodir/b"));

  // Root is not held back by permission bits, so the refusal could not be seen.
  if (!testkit::IsRoot()) {
    WriteFile(dir / "ro", "read only");
    testkit::SetMode(dir / "ro", 0444);
    // Refused though it can be read, because the source is opened for writing too.
    EXPECT_EQ(Crypt(dir, {"ro", "INTO", "b", "USING", "pw"}).out, kTitle + "File not found.\naccess denied: ro\n");
  }
}

TEST(Failures, WritingFailsPartWay) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full on this host";
  TempDir dir;
  WriteFile(dir / "a", Pattern(300000));
  // A device is written straight, as it is no file to replace.
  RunResult r = Crypt(dir, {"a", "INTO", "/dev/full", "USING", "pw"}, "o");
  EXPECT_EQ(r.exitCode, 39);
  EXPECT_EQ(r.out, kTitle + kAsk + "O\n\nSeems like something has gone wrong..\ndisk full: /dev/full\n");
}

TEST(SameFile, CodedThroughATemporaryFile) {
  TESTKIT_LINUX_ONLY("symbolic links");
  TempDir dir;
  const std::string src = Pattern(5000);
  WriteFile(dir / "a", src);
  testkit::Shell("ln -s a " + dir / "link");
  // Another spelling of the same file. Emptying the destination before the source was read would
  // destroy the data, so comparing the names as text is not enough.
  RunResult enc = Crypt(dir, {"a", "INTO", "./a", "USING", "pw"}, "n");
  EXPECT_EQ(enc.out, Coded("N", "File a was successfully crypted into ./a."));
  EXPECT_EQ(ReadFile(dir / "a").size(), src.size() + 9);
  // Now the source is reached through the link and the destination by its own name; the mark makes
  // the run decode without a question.
  RunResult dec = Crypt(dir, {"link", "INTO", "a", "USING", "pw"});
  EXPECT_EQ(dec.out, kTitle + "\nFile link was successfully crypted into a.\n");
  EXPECT_TRUE(ReadFile(dir / "a") == src);
  // No work file may remain beside the two names.
  EXPECT_EQ(testkit::ListNames(dir.path()), (std::vector<std::string>{"a", "link"}));

  if (!testkit::IsRoot()) {
    // No room beside it for the new file: the source stays as it was.
    testkit::MakeDirectory(dir / "locked");
    WriteFile(dir / "locked/f", src);
    testkit::SetMode(dir / "locked", 0555);
    RunResult refused = Crypt(dir, {"locked/f", "INTO", "locked/f", "USING", "pw"}, "o");
    // Restored before the checks, so that the directory's contents can be removed again whatever
    // they find.
    testkit::SetMode(dir / "locked", 0755);
    EXPECT_EQ(refused.out, Coded("O", "Seems like something has gone wrong..\naccess denied: locked/f"));
    EXPECT_EQ(refused.exitCode, 5);
    EXPECT_TRUE(ReadFile(dir / "locked/f") == src);
  }
}

TEST(Passwords, CaseAndLengthLimits) {
  TempDir dir;
  const std::string src = Pattern(777);
  WriteFile(dir / "a", src);
  // The 'y' is character 255 and the 'z' character 256, so the two decoding runs below show
  // exactly where the password is cut off.
  const std::string longPass = std::string(254, 'x') + "yz" + std::string(44, 'q');  // 300 characters
  Crypt(dir, {"a", "INTO", "b", "USING", longPass}, "n");
  std::string coded = ReadFile(dir / "b");
  // The last byte of the trailer: 777 % 255 is 12, so 13 is expected.
  EXPECT_EQ(static_cast<unsigned char>(coded.back()), 777 % 255 + 1);
  Crypt(dir, {"b", "INTO", "c", "USING", std::string(254, 'X') + "Y"});
  EXPECT_TRUE(ReadFile(dir / "c") == src);
  // Differs from the right password only in character 255, which proves that this last one still
  // counts.
  Crypt(dir, {"b", "INTO", "d", "USING", std::string(254, 'X') + "Z"});
  EXPECT_FALSE(ReadFile(dir / "d") == src);
}

TEST(Terminal, ProgressRowEndsAsTheClosingLine) {
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteFile(dir / "a", Pattern(400000));
  testkit::Terminal term(testkit::Program("crypt") + " a INTO b", 80, 25, dir.path());
  ASSERT_TRUE(term.WaitFor("(spaces WILL count here):"));
  term.Type("hidden word");
  term.Keys({"Enter"});
  ASSERT_TRUE(term.WaitFor("PARTIAL coding?"));
  term.Type("z");
  // Terminals send such keys as several bytes, commonly escape, O, P for F1. Read one by one, they
  // would choose OLD or PARTIAL.
  term.Keys({"F1", "Up"});
  term.Type("n");
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_EQ(term.ExitCode(), 0);
  std::string screen = term.Screen();
  EXPECT_NE(screen.find("(spaces WILL count here):\n" + kAskPartial + "N\n\n"
                        "File a was successfully crypted into b."),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("hidden"), std::string::npos);
  // The progress row must have been overwritten by the closing line, not left above it.
  EXPECT_EQ(screen.find("processed so far"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "b").size(), 400009u);
}

TEST(Terminal, CodedBytesToRedirectedOutputWhileTheScreenStaysOnTheTerminal) {
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteFile(dir / "a", Pattern(3000));
  testkit::Terminal term(testkit::Program("crypt") + " >coded", 80, 25, dir.path());
  ASSERT_TRUE(term.WaitFor("to load:"));
  term.Type("a");
  term.Keys({"Enter"});
  ASSERT_TRUE(term.WaitFor("to save:"));
  // Enter alone gives an empty destination, which sends the coded bytes to standard output, here
  // the file "coded".
  term.Keys({"Enter"});
  ASSERT_TRUE(term.WaitFor("count here):"));
  term.Type("pw");
  term.Keys({"Enter"});
  ASSERT_TRUE(term.WaitFor("NEW one?"));
  term.Type("o");
  ASSERT_TRUE(term.WaitForExit());
  std::string screen = term.Screen();
  EXPECT_NE(screen.find(kTitle + "\nEnter filename to load:a\nEnter filename to save:\n"
                        "Enter password to encode (spaces WILL count here):\n" + kAsk + "O\n\n"
                        "File a was successfully crypted into the standard output."),
            std::string::npos)
      << screen;
  // The same coding through pipes and into a named file serves as the reference.
  Crypt(dir, {"a", "INTO", "b", "USING", "pw"}, "o");
  EXPECT_TRUE(ReadFile(dir / "coded") == ReadFile(dir / "b"));
}

// The names and the password are edited key by key; keys that are no
// editing key never become characters, and the password is never shown.
TEST(Terminal, NamesAndPasswordAreEditedKeyByKey) {
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteFile(dir / "letter", Pattern(3000));
  testkit::Terminal term(testkit::Program("crypt"), 80, 25, dir.path());
  ASSERT_TRUE(term.WaitFor("to load:"));
  term.Type("let");
  // None of these keys edits the name, so "let" and "ter" must join to "letter".
  term.Keys({"Up", "F1", "Down"});
  term.Type("ter");
  term.Keys({"Enter"});
  ASSERT_TRUE(term.WaitFor("to save:"));
  term.Type("junk");
  term.Keys({"C-u"});
  term.Type("qut.cxry");
  // From the end of "qut.cxry" two steps left put the cursor after the x, which Backspace removes;
  // Home and Delete then take the q, leaving "ut.cry". The "o" typed there makes "out.cry".
  term.Keys({"Left", "Left", "BSpace", "Home", "DC"});
  term.Type("o");
  term.Keys({"End", "Enter"});
  ASSERT_TRUE(term.WaitFor("count here):"));
  term.Type("pwx");
  // Backspace turns "pwx" into "pw", and Left and Right cancel out, so the "d" lands at the end:
  // "pwd".
  term.Keys({"BSpace", "Left", "Right"});
  term.Type("d");
  term.Keys({"Enter"});
  ASSERT_TRUE(term.WaitFor("NEW one?"));
  term.Type("o");
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_EQ(term.ExitCode(), 0);
  std::string screen = term.Screen();
  EXPECT_NE(screen.find(kTitle + "\nEnter filename to load:letter\nEnter filename to save:out.cry\n"
                        "Enter password to encode (spaces WILL count here):\n" + kAsk + "O\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("pw"), std::string::npos);
  // Coded under "pwd": OLD undoes itself with the same password.
  ASSERT_EQ(Crypt(dir, {"out.cry", "INTO", "back", "USING", "pwd"}, "o").exitCode, 0);
  EXPECT_TRUE(ReadFile(dir / "back") == ReadFile(dir / "letter"));
}

// With the output redirected, each question shows on the terminal, the
// password never; the file holds the transcript as from any other input.
TEST(Terminal, WithTheOutputInAFileTheQuestionsShowAndThePasswordNever) {
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteFile(dir / "a", Pattern(3000));
  testkit::Terminal term(testkit::Program("crypt") + " a INTO b > log", 80, 25, dir.path());
  ASSERT_TRUE(term.WaitFor("(spaces WILL count here):"));
  term.Type("secret");
  term.Keys({"Enter"});
  ASSERT_TRUE(term.WaitFor("NEW one?"));
  term.Type("n");
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_EQ(term.ExitCode(), 0);
  // The echoed N and the closing line go to the log and not to the terminal. The question's last
  // blank is cut off because the captured screen does not show it.
  EXPECT_EQ(term.Screen(), kTitle + "Enter password to encode (spaces WILL count here):\n" +
                               kAsk.substr(0, kAsk.size() - 1));
  // Read before the next run, which writes "b" again.
  std::string coded = ReadFile(dir / "b");
  EXPECT_EQ(ReadFile(dir / "log"), Crypt(dir, {"a", "INTO", "b"}, "secret\nn").out);
  EXPECT_TRUE(ReadFile(dir / "b") == coded);  // the same password was taken
}

}  // namespace
