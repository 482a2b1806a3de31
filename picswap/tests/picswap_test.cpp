/*
 * Checks the steps of a PICSWAP run one by one, without starting the program: the command line,
 * the date rule, reading the head of the datafile, turning the list and building the depacker's
 * command tail. The steps work together through PicswapState, which each test fills by hand as far
 * as the step needs it and then inspects. Datafiles are real files in a temporary directory and
 * are compared byte for byte, so line ends and empty lines count. Most tests are tables whose rows
 * each start from a fresh state.
 */
#include <gtest/gtest.h>

#include "dos_error.h"
#include "files.h"
#include "picswap.h"
#include "testkit.h"

namespace picswap {
namespace {

using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// ---------------------------------------------------------------- command line

TEST(TakeArguments, PathPictureAndHelp) {
  // For rows with help set, only the return value is compared; their path and picture are not
  // checked.
  struct Case {
    std::vector<std::string> args;
    std::string path, picture;
    bool given, help;
  };
  const std::string def = kDefaultDatafile;
  const Case cases[] = {
      {{}, def, "", false, false},
      {{"/path:d:\\pics\\my.cfg"}, "d:\\pics\\my.cfg", "", false, false},
      {{"/PATH=d:\\pics\\my.cfg"}, "d:\\pics\\my.cfg", "", false, false},
      {{"/Path=c:\\a=b"}, "c:\\a=b", "", false, false},   // text after the first "="
      {{"/path:c:x=y"}, "y", "", false, false},           // "=" is looked for before ":"
      {{"/PATH"}, "/PATH", "", false, false},
      {{"x/pathy"}, "x/pathy", "", false, false},         // "/PATH" anywhere in the word
      {{"Sun.pcx"}, def, "Sun.pcx", true, false},
      {{"a.pcx", "/path=one", "b.pcx", "/path=two"}, "two", "b.pcx", true, false},
      {{"a.pcx", "?", "/path=x"}, def, "?", true, true},  // nothing behind the help is taken
      {{"/?"}, def, "/?", true, true},
      {{"-?"}, def, "-?", true, true},
      {{"--help"}, def, "--help", true, true},
      {{"-h"}, def, "-h", true, true},
      {{"??"}, def, "??", true, false},
  };
  for (const Case& c : cases) {
    PicswapState s;
    bool help = TakeArguments(s, c.args);
    // back() on an empty vector is undefined, and the first row has no arguments.
    std::string where = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(help, c.help) << where;
    if (!help) {
      EXPECT_EQ(s.DatafilePath, c.path) << where;
      EXPECT_EQ(s.PictureName, c.picture) << where;
      EXPECT_EQ(s.PictureGiven, c.given) << where;
    }
  }
}

// ---------------------------------------------------------------- date rule

TEST(DateWordMatches, DayMonthYearWithZeroOrMissingAsToday) {
  // The fields are year, month, day and weekday, with 0 for Sunday; 25 December 1998 was a Friday,
  // hence 5.
  const PicswapDate xmas98{1998, 12, 25, 5};
  const PicswapDate aug3rd{2026, 8, 3, 1};
  const PicswapDate first{2026, 3, 1, 0};
  struct Case {
    const char* word;
    PicswapDate today;
    bool fits;
  };
  // A part that is missing, zero or no number takes today's value and so always fits. "1"
  // therefore fits the first of any month, "0/8" any day in August, and "abc" every day. Years are
  // compared in full: "25/12/98" means the year 98 and does not fit 1998.
  const Case cases[] = {
      {"25/12", xmas98, true},        {"25/12", {2030, 12, 25, 3}, true}, {"25/12", {1998, 12, 24, 4}, false},
      {"25.12.1998", xmas98, true},   {"25.12.1998", {1999, 12, 25, 6}, false},
      {"1", first, true},             {"1", aug3rd, false},
      {"0/8", aug3rd, true},          {"0/8", first, false},
      {"", aug3rd, true},             {"abc", aug3rd, true},              {"x-y-z", xmas98, true},
      {"25/12/98", xmas98, false},    {"25-12-1998", xmas98, true},       {"/12", xmas98, true},
      {"3/8/0", aug3rd, true},        {"3/8/26x", aug3rd, true},          // a year that is not a whole number is 0
      {"03/08", aug3rd, true},        {"25/12/", xmas98, true},
      {"99999999999999999999/12", xmas98, false},                        // no wrap round to a small day
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateWordMatches(c.word, c.today), c.fits)
        << c.word << " on " << c.today.day << "." << c.today.month << "." << c.today.year;
  }
}

// These helpers cut up a single head line. A setting is split at its first "]", a picture line at
// its blanks, and the weekday comes from the first letters of the line.
TEST(HeadLines, ValuesNamesAndKeys) {
  EXPECT_EQ(SettingsValue("[outfile]   c:\\windows\\logo.sys"), "c:\\windows\\logo.sys");
  EXPECT_EQ(SettingsValue("[DEPACKER]/usr/bin/unzip "), "/usr/bin/unzip ");  // blanks only after "]" go
  EXPECT_EQ(SettingsValue("[LIBRARY]"), "");
  EXPECT_EQ(SettingsValue("[LIBRARY] a]b"), "a]b");
  // Without a "]" there is nothing to cut at, and the whole line comes back, key included.
  EXPECT_EQ(SettingsValue("[LIBRARY /srv/pics.zip"), "[LIBRARY /srv/pics.zip");

  // The name is what stands behind the last blank, so a trailing blank leaves it empty; a line
  // without a blank is all name.
  EXPECT_EQ(PictureNameOf("sun sunny.pcx"), "sunny.pcx");
  EXPECT_EQ(PictureNameOf("LOGO.PCX"), "LOGO.PCX");
  EXPECT_EQ(PictureNameOf("25/12 xmas.pcx "), "");
  // The date word ends at the first blank, so "big" belongs neither to the date nor to the name.
  // An indented line or one without a blank has an empty date word, which DateWordMatches accepts
  // on every day.
  EXPECT_EQ(DateWordOf("25/12 big tree.pcx"), "25/12");
  EXPECT_EQ(DateWordOf(" 25/12 tree.pcx"), "");
  EXPECT_EQ(DateWordOf("LOGO.PCX"), "");

  // English and Italian day names are both known, by their first three letters: "DOM" is Sunday
  // and "GIO" Thursday. A picture called MARS.PCX is thus read as "MAR", Tuesday, while "SA" is
  // too short and gives -1.
  EXPECT_EQ(WeekdayOfKey("DOM FESTA.PCX"), 0);
  EXPECT_EQ(WeekdayOfKey("SUNDAY X"), 0);
  EXPECT_EQ(WeekdayOfKey("MARS.PCX"), 2);
  EXPECT_EQ(WeekdayOfKey("SAT"), 6);
  EXPECT_EQ(WeekdayOfKey("GIOVEDI G.PCX"), 4);
  EXPECT_EQ(WeekdayOfKey("SA"), -1);
  EXPECT_EQ(WeekdayOfKey("LOGO.PCX"), -1);
}

// ---------------------------------------------------------------- reading pass

PicswapState ReadHeadOf(const std::string& content, PicswapDate today, bool given = false) {
  // Runs ReadHead on a real file, with a reader that also ends lines at a lone LF. Today is set by
  // hand, so no test depends on the clock.
  TempDir dir;
  WriteFile(dir / "picswap.cfg", content);
  PicswapState s;
  s.Today = today;
  // The state as the command line leaves it when a picture was named.
  if (given) {
    s.PictureGiven = true;
    s.PictureName = "given.pcx";
  }
  dos::InFile in = dos::InFile::Open(dir / "picswap.cfg", dos::Access::Read);
  dos::TextReader reader(in, dos::LineEnds::AlsoLineFeed);
  ReadHead(s, reader);
  return s;
}

// The last number is the weekday that lines such as "sun" are compared with; it has to agree with
// the date when a constant is added or changed.
const PicswapDate kSunday{2026, 12, 20, 0};
const PicswapDate kMonday{2026, 12, 21, 1};
const PicswapDate kTuesday{2026, 12, 22, 2};
const PicswapDate kXmas{2026, 12, 25, 5};

// Keys are recognised in any case while values stay as written. The [OUTFILE] line behind
// "[screens]" already belongs to the list, so list.sys must not replace /srv/Logo.SYS.
TEST(ReadHead, SettingsKeepTheirCaseAndTheLastOneCounts) {
  std::string longLibrary = "/srv/" + std::string(300, 'p') + "/Pics.zip";
  PicswapState s = ReadHeadOf(
      "[outfile]   /srv/Logo.SYS\r\n"
      "[LIBRARY] first.zip\n"                  // a lone LF ends a line too
      "[Library]" + longLibrary + "\r\n"       // replaces the first, kept whole
      "[DEPACKE]/usr/bin/unzip\r\n"            // the key alone, closed
      "[PARAMETERS]\r\n"                       // nothing behind "]": empty
      "; [OUTFILE] comment.sys\r\n"
      "[OTHER] bracketed.pcx\r\n"
      "\r\n"
      "[screens]\r\n"
      "[OUTFILE] list.sys\r\n",
      kMonday);
  EXPECT_EQ(s.OutFile, "/srv/Logo.SYS");
  EXPECT_EQ(s.Library, longLibrary);
  EXPECT_EQ(s.Depacker, "/usr/bin/unzip");
  EXPECT_EQ(s.Parameters, "");
  EXPECT_TRUE(s.ScreensFound);
  // Without a fitting line the head is read up to "[screens]", and the picture is left for the
  // list to supply.
  EXPECT_FALSE(s.PictureChosen);
  EXPECT_EQ(s.PictureName, "");  // no picture line: comments and bracketed lines are none
}

TEST(ReadHead, PictureLinesChooseByWeekdayOrDate) {
  struct Case {
    const char* head;
    PicswapDate today;
    bool chosen;
    const char* picture;
  };
  // PictureName also receives the name of a line that does not fit: "sun sunny.pcx" on a Monday
  // leaves "sunny.pcx" there with PictureChosen false. Only the flag tells whether the name may be
  // used. A weekday found in the key decides alone, so MARS.PCX fits on Tuesday and not on Monday,
  // although its empty date word would fit any day.
  const Case cases[] = {
      {"sun sunny.pcx\r\n", kSunday, true, "sunny.pcx"},
      {"sun sunny.pcx\r\n", kMonday, false, "sunny.pcx"},
      {"dom festa.pcx\r\n", kSunday, true, "festa.pcx"},
      {"Monday Mon.pcx\r\nlun lun.pcx\r\n", kMonday, true, "Mon.pcx"},
      {"MARTEDI mar.pcx\r\nTUE tue.pcx\r\n", kTuesday, true, "mar.pcx"},
      {"MARS.PCX\r\n", kTuesday, true, "MARS.PCX"},
      {"MARS.PCX\r\n", kMonday, false, "MARS.PCX"},
      {"LOGO.PCX\r\n", kMonday, true, "LOGO.PCX"},
      {"25/12 tree.pcx\r\n", kXmas, true, "tree.pcx"},
      {"25/12 tree.pcx\r\n", kMonday, false, "tree.pcx"},
      {" [outfile] c:\\x.sys\r\n", kMonday, true, "c:\\x.sys"},  // indented: a picture line fitting every day
      {"wed w.pcx\r\n1/1 new.pcx\r\n25/12 a.pcx\r\n0/12 b.pcx\r\n", kXmas, true, "a.pcx"},  // first fit wins
      {"[SCREENS] \r\nLOGO.PCX\r\n", kMonday, true, "LOGO.PCX"},  // a blank behind it: not the end of the head
      {"x[SCREENS]\r\n", kMonday, true, "x[SCREENS]"},             // so is anything before it
      {"[SCREENS]\r\nLOGO.PCX\r\n", kMonday, false, ""},  // the list is not the head
  };
  for (const Case& c : cases) {
    PicswapState s = ReadHeadOf(c.head, c.today);
    EXPECT_EQ(s.PictureChosen, c.chosen) << c.head;
    EXPECT_EQ(s.PictureName, c.picture) << c.head;
  }
}

// The order of lines in the datafile matters: a setting below the fitting picture line is not
// read. The same head is read three times to show when that happens.
TEST(ReadHead, StopsBehindTheFittingLineUnlessThePictureIsGiven) {
  const std::string head =
      "[OUTFILE] early.sys\r\n"
      "25/12 tree.pcx\r\n"
      "[OUTFILE] late.sys\r\n"
      "[LIBRARY] late.zip\r\n"
      "[SCREENS]\r\n";
  // On 25 December reading ends at the second line, so the library stays empty and the "[SCREENS]"
  // line is not seen.
  PicswapState fitted = ReadHeadOf(head, kXmas);
  EXPECT_TRUE(fitted.PictureChosen);
  EXPECT_EQ(fitted.PictureName, "tree.pcx");
  EXPECT_EQ(fitted.OutFile, "early.sys");
  EXPECT_EQ(fitted.Library, "");
  EXPECT_FALSE(fitted.ScreensFound);

  // A given picture switches the choice off: the tree line fits but neither ends the reading nor
  // replaces the name, and the later [OUTFILE] wins.
  PicswapState given = ReadHeadOf(head, kXmas, true);
  EXPECT_FALSE(given.PictureChosen);
  EXPECT_EQ(given.PictureName, "given.pcx");
  EXPECT_EQ(given.OutFile, "late.sys");
  EXPECT_EQ(given.Library, "late.zip");
  EXPECT_TRUE(given.ScreensFound);

  PicswapState none = ReadHeadOf(head, kMonday);  // nothing fits: the whole head is read
  EXPECT_FALSE(none.PictureChosen);
  EXPECT_EQ(none.OutFile, "late.sys");
  EXPECT_TRUE(none.ScreensFound);
}

// ---------------------------------------------------------------- rotation

std::string Rotate(const std::string& path) {
  // A new state for every call, so the order of the list can come only from the file. A rotation
  // that returns false is reported here without ending the calling test.
  PicswapState s;
  s.DatafilePath = path;
  EXPECT_TRUE(RotateScreenList(s));
  return s.PictureName;
}

TEST(RotateScreenList, MovesTheFirstNameToTheEndRunAfterRun) {
  TempDir dir;
  const std::string cfg = dir / "picswap.cfg";
  // 402 characters, to show that long head lines are not cut when the file is rewritten.
  std::string longHead = "; " + std::string(400, 'x');
  // Line ends are mixed and empty lines stand between the names; the list that counts is A, b.pcx,
  // C.
  WriteFile(cfg, "[OutFile] /srv/Logo.sys\n" + longHead + "\n[Screens]\nA\n\nb.pcx\r\n\r\nC\n\n");
  EXPECT_EQ(Rotate(cfg), "A");
  // Head lines come back whole and in their case, every line ends in CR LF,
  // and the only empty line left is the one behind "[SCREENS]".
  EXPECT_EQ(ReadFile(cfg), "[OutFile] /srv/Logo.sys\r\n" + longHead + "\r\n[Screens]\r\n\r\nb.pcx\r\nC\r\nA\r\n");
  // After the first run the list is b, C, A, then C, A, b, then A, b, C, and the fourth run brings
  // back b, C, A. The file must then equal the one after the first run, so the empty line behind
  // "[Screens]" is skipped on reading and does not pile up.
  EXPECT_EQ(Rotate(cfg), "b.pcx");
  EXPECT_EQ(Rotate(cfg), "C");
  EXPECT_EQ(Rotate(cfg), "A");
  EXPECT_EQ(ReadFile(cfg), "[OutFile] /srv/Logo.sys\r\n" + longHead + "\r\n[Screens]\r\n\r\nb.pcx\r\nC\r\nA\r\n");
  EXPECT_EQ(testkit::ListNames(dir.path()), std::vector<std::string>{"picswap.cfg"});
}

TEST(RotateScreenList, ShortAndLongLists) {
  // rewritten is what must follow the "[SCREENS]" line: an empty line, the remaining names and
  // last the name that was first.
  struct Case {
    std::string list, picture, rewritten;
  };
  std::string many, manyRotated;
  // A thousand names n1 to n1000; one turn must give n2 to n1000 and then n1, with none lost.
  for (int i = 1; i <= 1000; ++i) many += "n" + std::to_string(i) + "\r\n";
  for (int i = 2; i <= 1000; ++i) manyRotated += "n" + std::to_string(i) + "\r\n";
  manyRotated += "n1\r\n";
  const std::string longName = "a-picture-name-longer-than-twelve.pcx";
  // An empty list still counts as a success with an empty picture name. That name is written back
  // as a line of its own, so two empty lines follow "[SCREENS]".
  const Case cases[] = {
      {"ONE\r\n", "ONE", "\r\nONE\r\n"},
      {"", "", "\r\n\r\n"},
      {"\r\n\n\r\n", "", "\r\n\r\n"},
      {longName + "\r\nB\r\n", longName, "\r\nB\r\n" + longName + "\r\n"},  // kept whole
      {";semi\r\nx\r\n", ";semi", "\r\nx\r\n;semi\r\n"},  // the list has no comments
      {many, "n1", "\r\n" + manyRotated},                 // longer than any fixed table
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "p.cfg", "[SCREENS]\r\n" + c.list);
    std::string first = Rotate(dir / "p.cfg");
    // The cut keeps the list of a thousand names from flooding the failure message.
    EXPECT_EQ(first, c.picture) << c.list.substr(0, 40);
    EXPECT_EQ(ReadFile(dir / "p.cfg"), "[SCREENS]\r\n" + c.rewritten) << c.list.substr(0, 40);
  }
}

// The blank behind "[SCREENS]" keeps the line from being the marker. The lone LFs in the content
// would turn into CR LF if the file were rewritten, so equal bytes mean it was not touched.
TEST(RotateScreenList, WithoutScreensLineNothingChanges) {
  TempDir dir;
  const std::string content = "[OUTFILE] x\nWED w.pcx\n[SCREENS] \nA\n";
  WriteFile(dir / "p.cfg", content);
  PicswapState s;
  s.DatafilePath = dir / "p.cfg";
  EXPECT_FALSE(RotateScreenList(s));
  EXPECT_EQ(ReadFile(dir / "p.cfg"), content);
  EXPECT_EQ(testkit::ListNames(dir.path()), std::vector<std::string>{"p.cfg"});
}

// Failures come as exceptions, whereas a datafile without a list only returns false. Either way
// the old datafile must survive whole.
TEST(RotateScreenList, FailuresLeaveTheDatafileAsItWas) {
  TempDir dir;
  PicswapState missing;
  missing.DatafilePath = dir / "none.cfg";
  // Caught by hand rather than with EXPECT_THROW, so that the error code can be checked as well.
  try {
    RotateScreenList(missing);
    FAIL() << "rotated a missing datafile";
  } catch (const dos::DosError& e) {
    EXPECT_EQ(e.code(), dos::kFileNotFound);
  }
  // Mode bits do not hold root back, so the expected errors would not occur. The missing file has
  // been checked by this point, and the skip leaves out only the rest.
  if (testkit::IsRoot()) GTEST_SKIP() << "root may write anywhere";
  const std::string content = "[SCREENS]\r\nA\r\nB\r\n";
  WriteFile(dir / "ro.cfg", content);
  testkit::SetMode(dir / "ro.cfg", 0444);
  PicswapState readOnly;
  readOnly.DatafilePath = dir / "ro.cfg";
  EXPECT_THROW(RotateScreenList(readOnly), dos::DosError);
  EXPECT_EQ(ReadFile(dir / "ro.cfg"), content);
  TESTKIT_LINUX_ONLY("directories without write permission");
  testkit::MakeDirectory(dir / "locked");
  WriteFile(dir / "locked/p.cfg", content);
  // The datafile has to be written before its directory is locked. The locked directory refuses
  // new entries, and the rotation must fail there before it has changed the datafile.
  testkit::SetMode(dir / "locked", 0555);
  PicswapState locked;
  locked.DatafilePath = dir / "locked/p.cfg";
  EXPECT_THROW(RotateScreenList(locked), dos::DosError);
  EXPECT_EQ(ReadFile(dir / "ro.cfg"), content);
  EXPECT_EQ(ReadFile(dir / "locked/p.cfg"), content);
  EXPECT_EQ(testkit::ListNames(dir / "locked"), std::vector<std::string>{"p.cfg"});
}

// ---------------------------------------------------------------- depacking

TEST(CommandTail, ParametersLibraryAndPicture) {
  struct Case {
    std::string parameters, library, picture, tail;
  };
  // A blank follows the parameters only if there are any, but the one between library and picture
  // is always there, hence " a.pcx" and "pics.zip ". In the last row 120 letters, a blank and
  // "lib.z" make 126 characters, so the picture name is lost entirely.
  const Case cases[] = {
      {"-o -qq", "/srv/Pics.zip", "Tree.pcx", "-o -qq /srv/Pics.zip Tree.pcx"},
      {"", "pics.zip", "a.pcx", "pics.zip a.pcx"},
      {"", "", "a.pcx", " a.pcx"},
      {"", "pics.zip", "", "pics.zip "},
      {std::string(120, 'p'), "lib.zip", "a.pcx", std::string(120, 'p') + " lib.z"},  // cut at 126
  };
  for (const Case& c : cases) {
    PicswapState s;
    s.Parameters = c.parameters;
    s.Library = c.library;
    s.PictureName = c.picture;
    EXPECT_EQ(CommandTailFor(s), c.tail);
  }
  // "Not found" is the text for a depacker that could not be found, although it names the picture.
  // Code 0 gives "Problems?" because a start without an error may still leave no picture.
  EXPECT_EQ(FailureMessage(dos::kFileNotFound, "tree.pcx"), "Picture tree.pcx not found.");
  EXPECT_EQ(FailureMessage(dos::kNotEnoughMemory, "tree.pcx"), "Out of memory.");
  EXPECT_EQ(FailureMessage(0, "tree.pcx"), "Problems?");
  EXPECT_EQ(FailureMessage(dos::kAccessDenied, "tree.pcx"), "Problems?");
}

}  // namespace
}  // namespace picswap
