/*
 * Runs the built reflow program as a separate process on files in temporary directories and checks
 * what a user would find afterwards: exit code, both output streams, file contents and directory
 * listing. In builds the options of a run: the working directory and, where a test needs them,
 * environment variables or a command put in front. Expected results are either spelled out or
 * taken from Rewrap, called in memory on the same text; the latter show that program and library
 * agree, not that the breaking rules are right. An existing backup makes a run fail, so sources
 * meant to succeed need a free backup name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "reflow.h"
#include "testkit.h"

namespace reflow {
namespace {

using testkit::ListNames;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// 92 characters, so one break is due: the blank behind "quick" stands in column 77, the next one
// in column 83, past the limit of 78.
const std::string kLong = std::string(70, 'A') + " quick brown fox jumps";
// The blank at the break is dropped, leaving lines of 76 and 15 characters. The source has no line
// end at all, so the result gets CR LF, also behind its last line.
const std::string kWrapped = std::string(70, 'A') + " quick\r\nbrown fox jumps\r\n";

std::string Reflow() { return testkit::Program("reflow"); }

// Options for a run in that directory.
testkit::RunOptions In(const std::string& cwd, std::map<std::string, std::string> env = {},
                       std::vector<std::string> prefix = {}) {
  testkit::RunOptions options;
  options.cwd = cwd;
  options.env = std::move(env);
  options.prefix = std::move(prefix);
  return options;
}

// Output is compared whole, so an extra line or a progress figure for this short source fails the
// test. The listing also catches a temporary file left behind.
TEST(ReflowRun, RewrapsInPlaceAndKeepsTheSourceAsBackup) {
  TempDir dir;
  WriteFile(dir / "notes.txt", kLong);
  auto r = testkit::Run(Reflow(), {"notes.txt"}, "", In(dir.path()));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Processing notes.txt..\nDone. (Source backupped in notes.bak.)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir / "notes.txt"), kWrapped);
  EXPECT_EQ(ReadFile(dir / "notes.bak"), kLong);
  EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"notes.bak", "notes.txt"}));
}

// The UTF-8 case counts columns but cuts bytes: 40 wide characters take 80 columns, so 39 of them
// (78 columns, 39 * 3 bytes) fill the first line and one is left; of 79 one-column characters, 78
// (78 * 2 bytes) fit. In the DOS case the byte 0xC3 is a column of its own, so 77 of the 100 x
// follow it and 23 go to the next line.
TEST(ReflowRun, DecidesPerFileWhichTextItHoldsAndHowItsLinesEnd) {
  const std::string wide = "\xe4\xb8\xad";  // two columns
  std::string wides, e78;
  for (int i = 0; i < 40; ++i) wides += wide;
  for (int i = 0; i < 79; ++i) e78 += "\xc3\xa9";
  struct Case {
    const char* what;
    std::string source, result;
  } cases[] = {
      {"LF text keeps LF, nothing joined", "one\ntwo\n" + kLong + "\n", "one\ntwo\n" + std::string(70, 'A') + " quick\nbrown fox jumps\n\n"},
      {"CR LF text", "one\r\ntwo\r\n", "one\r\ntwo\r\n\r\n"},
      {"both mixed give CR LF", "one\ntwo\r\n", "one\r\ntwo\r\n\r\n"},
      {"UTF-8: columns as shown", wides + "\n" + e78 + "\n",
       wides.substr(0, 39 * 3) + "\n" + wide + "\n" + e78.substr(0, 78 * 2) + "\n\xc3\xa9\n\n"},
      {"a lone 0xC3 makes it DOS text", "\xc3" + std::string(100, 'x') + "\r\n",
       "\xc3" + std::string(77, 'x') + "\r\n" + std::string(23, 'x') + "\r\n\r\n"},
  };
  // The name t.txt is used again for each case, so each needs its own directory: the t.bak of the
  // case before would make the run fail with error 5.
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "t.txt", c.source);
    auto r = testkit::Run(Reflow(), {"t.txt"}, "", In(dir.path()));
    EXPECT_EQ(r.exitCode, 0) << c.what << r.err;
    EXPECT_EQ(ReadFile(dir / "t.txt"), c.result) << c.what;
    EXPECT_EQ(ReadFile(dir / "t.bak"), c.source) << c.what;
  }
}

TEST(ReflowRun, WhatTheTextIsCanShowLateAndTheResultIsWhatAFirstLookWouldGive) {
  // The kind is taken from the first block read; a byte far behind it can
  // change it, and the result must then be what it would have been had the
  // whole text been looked at first.
  std::string body;
  // The word with its blank is 6 columns in UTF-8 (13 * 6 = 78) but 7 bytes as DOS text (11 * 7 =
  // 77). The two kinds therefore break at different places, and a run that kept its first guess
  // gives a different result.
  std::string words;
  for (int i = 0; i < 30; ++i) words += "caff\xc3\xa8 ";  // 13 to a line of UTF-8 text, 11 of DOS text
  while (body.size() < 600 * 1024) body += words + kLong + "\n";
  std::string ascii = body;
  // Each two-byte character becomes one "e", so the search can go on from the same index: the byte
  // now there is no 0xC3, and the loop moves forward.
  for (std::size_t i = ascii.find('\xc3'); i != std::string::npos; i = ascii.find('\xc3', i)) ascii.replace(i, 2, "e");
  const struct {
    const char* what;
    std::string source;
  } cases[] = {
      {"UTF-8 with LF, then one invalid byte: DOS text", body + "\xff" + kLong + "\n"},
      {"UTF-8 with LF, then a CR: CR LF", body + kLong + "\r\n"},
      {"ASCII with LF, then UTF-8", ascii + "\xc3\xa8" + kLong + "\n"},
      {"ASCII with LF, then a CR: CR LF", ascii + kLong + "\r" + ascii},
      {"ASCII, then UTF-8, then an invalid byte: DOS text after all", ascii + "\xc3\xa8" + ascii + "\xc3" + kLong},
      {"no line end in the first block, then LF alone", std::string(300 * 1024, 'x') + "\n" + body},
      {"UTF-8 with no line end in the first block, then LF alone", "\xc3\xa8" + std::string(300 * 1024, 'x') + "\n" + body},
      {"the same with a CR at the end: CR LF after all", "\xc3\xa8" + std::string(300 * 1024, 'x') + "\n" + body + "\r"},
      {"UTF-8 with a character cut by the end: DOS text", body + "\xe4\xb8"},
  };
  // Rewrap gets the whole text at once and so serves as the "first look" the streamed run must
  // match.
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "t.txt", c.source);
    auto r = testkit::Run(Reflow(), {"t.txt"}, "", In(dir.path()));
    EXPECT_EQ(r.exitCode, 0) << c.what << r.err;
    // EXPECT_TRUE around == keeps a failure short: EXPECT_EQ would print both texts, which are
    // hundreds of kilobytes long.
    EXPECT_TRUE(ReadFile(dir / "t.txt") == Rewrap(c.source)) << c.what;
    EXPECT_TRUE(ReadFile(dir / "t.bak") == c.source) << c.what;
  }
}

TEST(ReflowRun, TheResultKeepsTheSourcesPermissions) {
  TESTKIT_LINUX_ONLY("permission bits");
  // A private file stays private; a script stays runnable; a set-id bit
  // never passes to the new file, which may belong to another user.
  const std::pair<unsigned, unsigned> cases[] = {{0600, 0600}, {0750, 0750}, {04755, 0755}};
  for (const auto& [mode, kept] : cases) {
    TempDir dir;
    WriteFile(dir / "notes.txt", kLong);
    testkit::SetMode(dir / "notes.txt", mode);
    auto r = testkit::Run(Reflow(), {"notes.txt"}, "", In(dir.path()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "notes.txt"), kWrapped);
    // permissions() includes the set-id bits, so for mode 04755 the comparison with 0755 fails if
    // the bit was carried over.
    EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(dir / "notes.txt").permissions()), kept)
        << std::oct << mode;
  }
}

// With two words neither is taken as the source; the name comes from standard input, as with none.
// The name read is also expected in the output, behind the prompt.
TEST(ReflowRun, AsksForTheNameUnlessThereIsExactlyOneWord) {
  for (std::vector<std::string> words : {std::vector<std::string>{}, {"other.txt", "more.txt"}}) {
    TempDir dir;
    WriteFile(dir / "notes.txt", kLong);
    auto r = testkit::Run(Reflow(), words, "notes.txt\n", In(dir.path()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Enter source file path & name:\nnotes.txt\nProcessing notes.txt..\n"
              "Done. (Source backupped in notes.bak.)\n");
    EXPECT_EQ(ReadFile(dir / "notes.txt"), kWrapped);
    EXPECT_EQ(ReadFile(dir / "notes.bak"), kLong);
  }
}

TEST(ReflowRun, ALongFileIsStreamedThroughAndTheEmptyOneGivesOneLine) {
  TempDir dir;
  std::string text;
  // Every fifth piece is a run of 300 w, which has to be cut hard, and every seventh is followed
  // by a line end. As 5 and 7 share no factor, the long runs fall at changing places within the
  // source's lines.
  for (int i = 0; text.size() < 1'000'000; ++i)
    text +=
        (i % 5 == 0 ? std::string(300, 'w') : "some words, then more; and (more) ") + (i % 7 ? "" : "\r\n");
  WriteFile(dir / "big.txt", text);
  WriteFile(dir / "empty.txt", "");
  for (const char* name : {"big.txt", "empty.txt"}) {
    auto r = testkit::Run(Reflow(), {name}, "", In(dir.path()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  EXPECT_EQ(ReadFile(dir / "big.txt"), Rewrap(text));
  EXPECT_EQ(ReadFile(dir / "big.bak"), text);
  // No bytes in still means one line out, an empty one with its CR LF, while the backup stays
  // empty.
  EXPECT_EQ(ReadFile(dir / "empty.txt"), "\r\n");
  EXPECT_EQ(ReadFile(dir / "empty.bak"), "");
}

TEST(ReflowRun, TheBackupStaysBesideTheSource) {
  TESTKIT_LINUX_ONLY("names that differ only in case");
  struct Case {
    // cwd, source and backup are relative to the temporary directory. word is the argument as
    // typed, and shown is the backup's name as printed, which keeps the drive, directories and
    // slashes of word.
    std::string cwd, word, source, backup, shown;
  };
  TempDir dir;
  testkit::MakeDirectory(dir / "OLD.DIR");
  testkit::MakeDirectory(dir / "sub");
  const Case cases[] = {
      {"sub", "..\\REPORT.TXT", "REPORT.TXT", "REPORT.bak", "..\\REPORT.bak"},
      {"sub", "../report.txt", "report.txt", "report.bak", "../report.bak"},
      {"", "C:\\OLD.DIR\\REPORT.TXT", "OLD.DIR/REPORT.TXT", "OLD.DIR/REPORT.bak", "C:\\OLD.DIR\\REPORT.bak"},
      {"", "./readme", "readme", "readme.bak", "./readme.bak"},
  };
  // The cases share one directory, with DOSDRIVE_C pointing drive C: at it. REPORT.TXT and
  // report.txt must stay two files with two backups, and the dots in "OLD.DIR", ".." and "./" must
  // not be taken for the start of an extension.
  for (const Case& c : cases) {
    WriteFile(dir / c.source, kLong);
    auto r = testkit::Run(Reflow(), {c.word}, "", In(dir / c.cwd, {{"DOSDRIVE_C", dir.path()}}));
    EXPECT_EQ(r.exitCode, 0) << c.word << ": " << r.err;
    EXPECT_NE(r.out.find("Done. (Source backupped in " + c.shown + ".)"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(dir / c.source), kWrapped) << c.word;
    EXPECT_EQ(ReadFile(dir / c.backup), kLong) << c.word;
  }
  EXPECT_EQ(ListNames(dir.path()),
            (std::vector<std::string>{"OLD.DIR", "REPORT.TXT", "REPORT.bak", "readme", "readme.bak",
                                      "report.bak", "report.txt", "sub"}));
}

// A refused run leaves the directory exactly as it was.
void ExpectUnchanged(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  // The names are compared as a sequence, so callers must pass the files in the order in which
  // ListNames returns them, for example notes.bak before notes.txt. A file too many fails as well
  // as one too few.
  std::vector<std::string> names;
  for (const auto& [name, content] : files) {
    names.push_back(name);
    EXPECT_EQ(ReadFile(dir / name), content) << name;
  }
  EXPECT_EQ(ListNames(dir.path()), names);
}

TEST(ReflowRun, RefusesWithoutChangingAnything) {
  TESTKIT_LINUX_ONLY("symbolic links");
  {
    SCOPED_TRACE("an existing backup is never replaced");
    TempDir dir;
    WriteFile(dir / "notes.bak", "old backup");
    WriteFile(dir / "notes.txt", kLong);
    auto r = testkit::Run(Reflow(), {"notes.txt"}, "", In(dir.path()));
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.err, "Runtime error 5: access denied: notes.bak\n");  // what is in the way
    ExpectUnchanged(dir, {{"notes.bak", "old backup"}, {"notes.txt", kLong}});
  }
  {
    SCOPED_TRACE("a link planted at the backup name is refused, never followed");
    TempDir dir;
    testkit::MakeDirectory(dir / "outside");
    WriteFile(dir / "outside/victim.txt", "victim");
    testkit::MakeDirectory(dir / "work");
    // The target is relative to the link's own directory, work, and so leads to the victim file
    // beside it.
    testkit::Shell("ln -s ../outside/victim.txt '" + dir / "work/notes.bak" + "'");
    WriteFile(dir / "work/notes.txt", kLong);
    auto r = testkit::Run(Reflow(), {"notes.txt"}, "", In(dir / "work"));
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.err, "Runtime error 5: access denied: notes.bak\n");
    EXPECT_EQ(ReadFile(dir / "outside/victim.txt"), "victim");
    EXPECT_EQ(ReadFile(dir / "work/notes.txt"), kLong);
    // The link itself must survive too, neither removed nor replaced by a plain file.
    EXPECT_EQ(testkit::Shell("readlink '" + dir / "work/notes.bak" + "'"), "../outside/victim.txt\n");
  }
  // A pipe is the harder case: opening one for reading normally waits for a writer, so a program
  // that opened it before checking its kind could hang here.
  for (const char* kind : {"directory", "pipe"}) {
    SCOPED_TRACE(std::string("a source that is no plain file: a ") + kind);
    TempDir dir;
    testkit::Shell(std::string(kind[0] == 'd' ? "mkdir '" : "mkfifo '") + dir / "notes.txt" + "'");
    auto r = testkit::Run(Reflow(), {"notes.txt"}, "", In(dir.path()));
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.err, "Runtime error 5: access denied: notes.txt\n");
    // Empty output shows that the refusal comes before the "Processing" line.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"notes.txt"});
  }
  {
    SCOPED_TRACE("a missing source");
    TempDir dir;
    WriteFile(dir / "other.txt", kLong);
    auto r = testkit::Run(Reflow(), {"notes.txt"}, "", In(dir.path()));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "Runtime error 2: file not found: notes.txt\n");
    EXPECT_EQ(r.out, "");
    ExpectUnchanged(dir, {{"other.txt", kLong}});
  }
  {
    // The extension is compared without regard to case, so notes.BAK counts as its own backup even
    // where notes.bak would be another file. This ends with a message on standard output and exit
    // code 0, not with a runtime error.
    SCOPED_TRACE("a source that would be its own backup");
    TempDir dir;
    WriteFile(dir / "notes.BAK", kLong);
    auto r = testkit::Run(Reflow(), {"notes.BAK"}, "", In(dir.path()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("notes.BAK already has the extension bak"), std::string::npos) << r.out;
    ExpectUnchanged(dir, {{"notes.BAK", kLong}});
  }
}

// bash takes the word behind its command string as $0, so exec replaces the shell with reflow and
// passes the file name on. The size limit and the ignored signal both survive exec, so the failing
// write comes back to the program as an error it can handle.
TEST(ReflowRun, AFailureAfterTheRenamePutsTheSourceBack) {
  TESTKIT_LINUX_ONLY("a file size limit set by bash");
  {
    SCOPED_TRACE("the result cannot be written (file size limit)");
    TempDir dir;
    std::string text;
    while (text.size() < 200'000) text += kLong + "\r\n";
    WriteFile(dir / "notes.txt", text);
    // Writes past 8 KiB fail with "file too large"; the signal that would
    // otherwise end the program is ignored.
    auto r =
        testkit::Run(Reflow(), {"notes.txt"}, "",
                     In(dir.path(), {}, {"bash", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\""}));
    EXPECT_EQ(r.exitCode, 39);
    // rfind from position 0 can match only at the very start, so this checks the beginning of the
    // message; the system's wording behind it is left open.
    EXPECT_EQ(r.err.rfind("Runtime error 39: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("notes.txt"), std::string::npos) << r.err;
    // Just notes.txt may remain, with its old bytes: the backup has its first name back and the
    // partly written result is gone.
    ExpectUnchanged(dir, {{"notes.txt", text}});
    // The screen still shows the last figure, on the row below the
    // announcement, and no closing line.
    std::smatch shown;
    EXPECT_TRUE(std::regex_match(r.out, shown, std::regex("Processing notes\\.txt\\.\\.\n([0-9]+)% done\n")))
        << r.out;
    // EXPECT_TRUE does not end the test, and after a failed match shown is empty; without this
    // check std::stoi would throw on an empty string.
    if (!shown.empty()) {
      EXPECT_GE(std::stoi(shown[1]), 1) << r.out;
      EXPECT_LE(std::stoi(shown[1]), 100) << r.out;
    }
  }
}

// On a screen the progress is drawn over in place, so the closing line must stand directly below
// the announcement with no figure left. Captured output, as in the test before, keeps the figure
// on a row of its own.
TEST(ReflowRun, InATerminalTheClosingLineReplacesTheProgress) {
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  std::string text;
  while (text.size() < 300'000) text += kLong + "\r\n";
  WriteFile(dir / "notes.txt", text);
  testkit::Terminal term(Reflow() + " notes.txt", 80, 25, dir.path());
  // The exit code, the screen and the file are final only once the program has ended, so a run
  // that does not end stops the test here.
  ASSERT_TRUE(term.WaitForExit());
  EXPECT_EQ(term.ExitCode(), 0);
  std::string screen = term.Screen();
  EXPECT_NE(screen.find("Processing notes.txt..\nDone. (Source backupped in notes.bak.)"), std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("% done"), std::string::npos) << screen;
  EXPECT_EQ(ReadFile(dir / "notes.txt"), Rewrap(text));
}

}  // namespace
}  // namespace reflow
