// The built program, run in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "testkit.h"

namespace {

using testkit::FileExists;
using testkit::ReadFile;
using testkit::Run;
using testkit::TempDir;
using testkit::WriteFile;

// Runs the built converter as a separate process and checks its output, exit code and the pages it
// leaves on disk. A test writes its sources into a TempDir, starts the program through Pagesmith,
// then compares the page with Head, a body spelled out by hand, and kTail. Because the frame has a
// fixed size, the overhead figures in the expected rows can be worked out from the source length
// alone. The last two tests use a real terminal instead, where progress figures share the row with
// the final report.
const std::string kBanner =
    "PAGESMITH  - turns text files into HTML pages\n"
    "Converts textfiles into HTM pages. (Average overhead:6% Maximum overhead:30%)\n"
    "\n";

// The worked example: 31 bytes with DOS vowels, an ampersand, a tag and an
// empty line.
const std::string kNote = "Caff\x8a & t\x82\r\n\r\nSecond line <b>\r\n";

// The title goes in as given, so a caller passes it already escaped, as in "R&amp;D.txt". Without
// the title this is 74 bytes; with the 18 of kTail a page's frame is 92 bytes plus its title.
std::string Head(const std::string& title) {
  return "<HTML>\r\n<HEAD>\r\n<TITLE>" + title +
         "</TITLE>\r\n</HEAD>\r\n<BODY>\r\n<BODY BGCOLOR=#FFFFFF>\r\n";
}
// No line break comes first, so a body whose last line has no line end runs straight into the
// closing tag: "three</BODY>".
const std::string kTail = "</BODY>\r\n</HTML>\r\n";

// A working directory set by the caller is kept; otherwise the run starts in dir, so that bare
// file names are found there. options is a copy, so filling it in does not reach the caller.
testkit::RunResult Pagesmith(const TempDir& dir, const std::vector<std::string>& args,
                             const std::string& input = "", testkit::RunOptions options = {}) {
  if (options.cwd.empty()) options.cwd = dir.path();
  return Run(testkit::Program("pagesmith"), args, input, options);
}

TEST(Pagesmith, ConvertsTheWorkedExampleByteForByte) {
  TempDir dir;
  ASSERT_EQ(kNote.size(), 31u);
  WriteFile(dir / "NOTE.TXT", kNote);
  auto r = Pagesmith(dir, {"NOTE.TXT"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The figure is the growth relative to the source, cut to a whole number: (159 - 31) * 100 / 31
  // = 412.9, shown as 412.
  EXPECT_EQ(r.out, kBanner + "Converting NOTE.TXT.. DONE. (+412%)\n");
  std::string page = ReadFile(dir / "NOTE.htm");
  // The empty line of the source leaves no trace, while the line end after the last text still
  // writes its <P> before the tail.
  EXPECT_EQ(page, Head("NOTE.TXT") + "Caff&egrave; &amp; t&eacute;\r\n<P>Second line &lt;b&gt;\r\n<P>" + kTail);
  EXPECT_EQ(page.size(), 159u);
  EXPECT_EQ(ReadFile(dir / "NOTE.TXT"), kNote);
}

TEST(Pagesmith, DecidesPerFileWhetherItHoldsUtf8OrDosText) {
  const std::string utf8Head = "<HTML>\r\n<HEAD>\r\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=utf-8\">\r\n";
  // Far more than a block of the source, before what shows its kind.
  std::string filler, fillerBody;
  // 20000 lines of 19 bytes make 380000 bytes of pure ASCII, which alone do not tell UTF-8 from
  // DOS text.
  for (int i = 0; i < 20000; ++i) {
    filler += "plain line & more\r\n";
    fillerBody += "plain line &amp; more\r\n<P>";
  }
  struct Case {
    const char* name;
    std::string text;
    // Also false for plain ASCII such as lf.txt, whose page carries no charset line.
    bool utf8;
    std::string body;
  } cases[] = {
      {"lf.txt", "one\ntwo\n", false, "one\r\n<P>two\r\n<P>"},
      {"crlf.txt", "one\r\ntwo\r\n", false, "one\r\n<P>two\r\n<P>"},
      {"mixed.txt", "one\ntwo\r\n\nthree", false, "one\r\n<P>two\r\n<P>three"},
      {"vowels.txt", "\xc3\xa0\xc3\xa8\xc3\xac\xc3\xb2\xc3\xb9\xc3\xa9\n", true,
       "&agrave;&egrave;&igrave;&ograve;&ugrave;&eacute;\r\n<P>"},
      {"price.txt", "Prezzo 5\xe2\x82\xac, citt\xc3\xa0\r\n", true, "Prezzo 5\xe2\x82\xac, citt&agrave;\r\n<P>"},
      {"cjk.txt", "\xe4\xb8\xad\xe6\x96\x87 e\xcc\x81\n", true, "\xe4\xb8\xad\xe6\x96\x87 e\xcc\x81\r\n<P>"},
      // A lone 0xC3 makes it DOS text: 0x8A is e grave there.
      {"lone.txt", "\xc3 caff\x8a\r\n", false, "\xc3 caff&egrave;\r\n<P>"},
      // The page is begun as the first block says and started over when a
      // later one shows otherwise: a first character of more than one byte,
      // a byte that is not UTF-8, both, or a character cut by the end.
      {"late.txt", filler + "citt\xc3\xa0\r\n", true, fillerBody + "citt&agrave;\r\n<P>"},
      {"invalid.txt", "t\xc3\xa8\r\n" + filler + "caff\x8a\r\n", false, "t\xc3\xa8\r\n<P>" + fillerBody + "caff&egrave;\r\n<P>"},
      {"both.txt", filler + "\xc3\xa0\r\n" + filler + "\x85\r\n", false,
       fillerBody + "\xc3\xa0\r\n<P>" + fillerBody + "&agrave;\r\n<P>"},
      {"cut.txt", "t\xc3\xa8\r\n" + filler + "\xc3", false, "t\xc3\xa8\r\n<P>" + fillerBody + "\xc3"},
  };
  TempDir dir;
  std::vector<std::string> names;
  for (const Case& c : cases) {
    WriteFile(dir / c.name, c.text);
    names.push_back(c.name);
  }
  // One run takes the whole table, so a kind or an open line left over from one file would spoil
  // the next: lone.txt is DOS text right after the UTF-8 cjk.txt.
  auto r = Pagesmith(dir, names);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string out = kBanner;
  for (const Case& c : cases) {
    std::string head = Head(c.name);
    // Swaps the first two lines of the head for the same two with the META line behind them, which
    // puts the charset before the title.
    if (c.utf8) head.replace(0, std::string("<HTML>\r\n<HEAD>\r\n").size(), utf8Head);
    const std::string page = head + c.body + kTail;
    // Cutting at the first dot is enough here, since the names in the table hold just one.
    EXPECT_EQ(ReadFile(dir / (std::string(c.name).substr(0, std::string(c.name).find('.')) + ".htm")), page) << c.name;
    // The report counts only the page as it stands.
    const auto pageSize = static_cast<long long>(page.size()), textSize = static_cast<long long>(c.text.size());
    // Multiplying before dividing keeps the fraction until the cut. For lf.txt the page is 92 + 6
    // + 16 = 114 bytes and the source 8, so 106 * 100 / 8 gives +1325%.
    out += "Converting " + std::string(c.name) + ".. DONE. (+" + std::to_string((pageSize - textSize) * 100 / textSize) + "%)\n";
  }
  EXPECT_EQ(r.out, out);
}

TEST(Pagesmith, ConvertsEveryNameInOrderOnRowsOfTheirOwn) {
  TempDir dir;
  // Both lines are wider than 80 columns and must still come out as one line each.
  const std::string line81(81, 'a'), line200(200, 'b');
  WriteFile(dir / "long.txt", line81 + "\r\n" + line200 + "\r\n");
  std::string blank;
  for (int i = 0; i < 1000; ++i) blank += "\r\n";
  WriteFile(dir / "blank.txt", blank + "x\r\n");        // mostly empty lines: the page is smaller
  WriteFile(dir / "R&D.txt", "\x85\xe0\x81\xe1 done");  // both a graves, no line end at the end
  auto r = Pagesmith(dir, {"long.txt", "blank.txt", "R&D.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The page sizes are 391, 107 and 126 bytes for sources of 285, 2003 and 9. The second gives
  // -189600 / 2003 = -94.6, cut toward zero, and the plus sign stays in front of the minus.
  EXPECT_EQ(r.out, kBanner +
                       "Converting long.txt.. DONE. (+37%)\n"
                       "Converting blank.txt.. DONE. (+-94%)\n"
                       "Converting R&D.txt.. DONE. (+1300%)\n");
  EXPECT_EQ(ReadFile(dir / "long.htm"), Head("long.txt") + line81 + "\r\n<P>" + line200 + "\r\n<P>" + kTail);
  EXPECT_EQ(ReadFile(dir / "blank.htm"), Head("blank.txt") + "x\r\n<P>" + kTail);
  // The ampersand is escaped in the title but stays as it is in the name of the page file.
  EXPECT_EQ(ReadFile(dir / "R&D.htm"), Head("R&amp;D.txt") + "&agrave;&agrave;\x81\xe1 done" + kTail);
}

TEST(Pagesmith, KeepsEveryByteOfASourceReadInManyStretches) {
  // Far more than one buffer, and cut at every progress figure on the way.
  TempDir dir;
  std::string text, body;
  for (int i = 0; i < 6000; ++i) {
    text += "line " + std::to_string(i) + " <tag> & \x85\t\r\n\r\n";
    body += "line " + std::to_string(i) + " &lt;tag&gt; &amp; &agrave;\r\n<P>";
  }
  WriteFile(dir / "big.txt", text);
  auto r = Pagesmith(dir, {"big.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "big.htm"), Head("big.txt") + body + kTail);
}

TEST(Pagesmith, AsksForANameWhenTheCommandLineHasNone) {
  TempDir dir;
  WriteFile(dir / "NOTE.TXT", kNote);
  const std::string prompt = "Enter path & name of the textfile to turn into HTML format:\n";
  auto r = Pagesmith(dir, {}, "NOTE.TXT\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The name read from the input appears again in the output, followed by an empty line, before
  // the usual row.
  EXPECT_EQ(r.out, kBanner + prompt + "NOTE.TXT\n\nConverting NOTE.TXT.. DONE. (+412%)\n");
  EXPECT_EQ(ReadFile(dir / "NOTE.htm").size(), 159u);

  // An empty answer, or no input at all, ends the run with nothing more.
  for (const char* input : {"\n", ""}) {
    // A fresh directory for each answer, so that the listing below shows any file the run creates.
    TempDir empty;
    r = Pagesmith(empty, {}, input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kBanner + prompt + "\n\n");
    EXPECT_EQ(testkit::ListNames(empty.path()).size(), 0u);
  }
}

TEST(Pagesmith, NamesThePageFromTheFileNamesOwnExtension) {
  TempDir dir;
  testkit::MakeDirectory(dir / "web");
  // The dot in this directory's name must not be taken for the start of an extension.
  testkit::MakeDirectory(dir / "WEB.DIR");
  WriteFile(dir / "NOTE.TXT", "up");
  WriteFile(dir / "WEB.DIR/NOTE.TXT", "drive");
  WriteFile(dir / "web/notes.txt", "here");
  WriteFile(dir / "web/README", "bare");
  testkit::RunOptions options;
  // Starting below the top directory makes "..\\NOTE.TXT" climb out of it, while README and
  // ./notes.txt are found inside.
  options.cwd = dir / "web";
  // Maps drive C: to the temporary directory, so that C:\\WEB.DIR is the WEB.DIR made above.
  options.env["DOSDRIVE_C"] = dir.path();
  auto r = Pagesmith(dir, {"..\\NOTE.TXT", "C:\\WEB.DIR\\NOTE.TXT", "./notes.txt", "README"}, "", options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The title shows the path as it was typed, backslashes included, though the page lands beside
  // its source.
  EXPECT_EQ(ReadFile(dir / "NOTE.htm"), Head("..\\NOTE.TXT") + "up" + kTail);
  EXPECT_EQ(ReadFile(dir / "WEB.DIR/NOTE.htm"), Head("C:\\WEB.DIR\\NOTE.TXT") + "drive" + kTail);
  EXPECT_EQ(ReadFile(dir / "web/notes.htm"), Head("./notes.txt") + "here" + kTail);
  EXPECT_EQ(ReadFile(dir / "web/README.htm"), Head("README") + "bare" + kTail);
  // Also catches a page created under a name with a literal backslash in it.
  EXPECT_EQ(testkit::ListNames(dir.path()), (std::vector<std::string>{"NOTE.TXT", "NOTE.htm", "WEB.DIR", "web"}));
}

TEST(Pagesmith, NeverWritesAPageOverItsOwnSource) {
  TESTKIT_LINUX_ONLY("symbolic links");
  TempDir dir;
  WriteFile(dir / "index.htm", "<b>keep</b>\r\n");
  WriteFile(dir / "a.txt", "a & b");
  // The link's target is relative to the link's own directory, so a.htm leads to the a.txt beside
  // it. Comparing names alone would miss this.
  std::filesystem::create_symlink("a.txt", dir / "a.htm");  // the page name is the source by identity
  WriteFile(dir / "next.txt", "next");
  auto r = Pagesmith(dir, {"index.htm", "a.txt", "next.txt"});
  // A refused file is reported on its row but is no failure: the run goes on to next.txt and still
  // ends with 0.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kBanner +
                       "Converting index.htm.. NOT CONVERTED: the page would replace its own source.\n"
                       "Converting a.txt.. NOT CONVERTED: the page would replace its own source.\n"
                       "Converting next.txt.. DONE. (+2500%)\n");
  EXPECT_EQ(ReadFile(dir / "index.htm"), "<b>keep</b>\r\n");
  EXPECT_EQ(ReadFile(dir / "a.txt"), "a & b");
  EXPECT_EQ(ReadFile(dir / "next.htm"), Head("next.txt") + "next" + kTail);
}

TEST(Pagesmith, AnEmptySourceGivesACompletePage) {
  TempDir dir;
  WriteFile(dir / "empty.txt", "");
  auto r = Pagesmith(dir, {"empty.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string page = Head("empty.txt") + kTail;
  EXPECT_EQ(ReadFile(dir / "empty.htm"), page);
  // With a source of 0 bytes there is nothing to divide by, so the row gives the page size
  // instead: 92 + 9 = 101 bytes.
  EXPECT_EQ(r.out, kBanner + "Converting empty.txt.. DONE. (+" + std::to_string(page.size()) + " bytes)\n");
}

TEST(Pagesmith, AMissingSourceEndsTheRunBeforeItsRow) {
  TempDir dir;
  WriteFile(dir / "a.txt", "a");
  WriteFile(dir / "c.txt", "c");
  auto r = Pagesmith(dir, {"a.txt", "missing.txt", "c.txt"});
  // The exit code is the runtime error's number; 2 is the DOS code for a file not found.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, kBanner + "Converting a.txt.. DONE. (+9700%)\n");
  EXPECT_NE(r.err.find("Runtime error 2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("missing.txt"), std::string::npos) << r.err;
  EXPECT_TRUE(FileExists(dir / "a.htm"));
  // The run stops at the missing name, so the file after it is not converted, while the page
  // finished before it stays.
  EXPECT_FALSE(FileExists(dir / "c.htm"));
}

TEST(Pagesmith, APageThatCannotBeCreatedEndsTheRunAfterItsRow) {
  TempDir dir;
  WriteFile(dir / "NOTE.TXT", kNote);
  // A directory already holding the page's name makes creating the file fail.
  testkit::MakeDirectory(dir / "NOTE.htm");
  auto r = Pagesmith(dir, {"NOTE.TXT"});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  // The source was opened and announced before the page failed, so the row is there without a
  // report and is closed by a line end.
  EXPECT_EQ(r.out, kBanner + "Converting NOTE.TXT.. \n");
  EXPECT_NE(r.err.find("Runtime error 5"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir / "NOTE.TXT"), kNote);
}

TEST(Pagesmith, ShowsTheReportOnTheFilesRowInATerminal) {
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " with <tags> & \x85\r\n";
  WriteFile(dir / "big.txt", text);
  WriteFile(dir / "NOTE.TXT", kNote);
  testkit::Terminal term(testkit::Program("pagesmith") + " big.txt NOTE.TXT", 80, 25, dir.path());
  ASSERT_TRUE(term.WaitForExit()) << term.Screen();
  EXPECT_EQ(term.ExitCode(), 0);
  const std::string screen = term.Screen();
  EXPECT_NE(screen.find(kBanner + "Converting big.txt.. DONE. (+"), std::string::npos) << screen;
  EXPECT_NE(screen.find("%)\nConverting NOTE.TXT.. DONE. (+412%)"), std::string::npos) << screen;
  // A progress figure left behind on the screen would still show its closing "done)".
  EXPECT_EQ(screen.find("done)"), std::string::npos) << screen;
}

TEST(Pagesmith, KeepsTheRowWhenItsFigureWrapsOnTheBottomRows) {
  // The announcement of the long name ends at column 76, so every figure and
  // the report run past the right edge into the bottom row and the screen
  // scrolls: the figures must still land on the file's own row.
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  // 62 characters of name, with "Converting " before and ".. " behind, make 76 columns, so just
  // "DONE" fits before the edge at 80.
  const std::string name = std::string(58, 'M') + ".txt";
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line\r\n";
  WriteFile(dir / "a.txt", "a");
  WriteFile(dir / name, text);
  // On six rows the banner takes three, a.txt the fourth and the long name the fifth, with its
  // figures wrapping into the sixth. The second a.txt then replaces its earlier page and gives the
  // same figure.
  testkit::Terminal term(testkit::Program("pagesmith") + " a.txt " + name + " a.txt", 80, 6, dir.path());
  ASSERT_TRUE(term.WaitForExit()) << term.Screen();
  EXPECT_EQ(term.ExitCode(), 0);
  const std::string screen = term.Screen();
  // The long name's page is 92 + 62 + 300 * 9 = 2854 bytes from 1800, which gives 58. The
  // terminal's own wrap shows as a line break after "DONE".
  EXPECT_NE(screen.find("Converting a.txt.. DONE. (+9700%)\nConverting " + name + ".. DONE\n. (+58%)\n"
                        "Converting a.txt.. DONE. (+9700%)"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("done)"), std::string::npos) << screen;
}

}  // namespace
