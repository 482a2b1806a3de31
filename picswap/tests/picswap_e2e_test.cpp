// PICSWAP run as a program: a real zip library made here, Debian's unzip as
// the depacker, and the date driven from outside with faketime.
#include <gtest/gtest.h>


#include "picswap.h"
#include "testkit.h"

namespace picswap {
namespace {

using testkit::FileExists;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// An absolute path, because the depacker is started by exactly the name in the datafile; a bare
// "unzip" ends in "Picture a.pcx not found." further down.
const std::string kUnzip = "/usr/bin/unzip";
// A run that swaps the picture without trouble prints exactly this and nothing more, so comparing
// the whole output also proves that no message followed.
const std::string kBannerLine = std::string(kBanner) + "\n";

// Monday fits neither picture line of Datafile(), so the run falls back to the [SCREENS] list.
// Sunday fits "sun", and 25 December 2026, a Friday, fits only "25/12".
const char* const kMonday = "2026-12-21 12:00:00";
const char* const kSunday = "2026-12-20 12:00:00";
const char* const kChristmas = "2026-12-25 12:00:00";

// The [OutFile] line ends in a lone LF while the others end in CR LF. A rewritten datafile has CR
// LF there too, so a byte comparison shows whether the program wrote the file at all.
std::string Datafile(const std::string& depacker, const std::string& list = "a.pcx\r\nb.pcx\r\nc.pcx\r\n") {
  return "; pictures of the week\r\n"
         "[OutFile] out.pcx\n"
         "[Library] Pics.zip\r\n"
         "[Depacker] " + depacker + "\r\n"
         "[Parameters] -o -qq\r\n"
         "sun sunny.pcx\r\n"
         "25/12 Tree.pcx\r\n"
         "[SCREENS]\r\n" + list;
}

// A working directory with the library Pics.zip (a, b, c, sunny and Tree),
// an old out.pcx and the datafile picswap.cfg.
class PicswapRun : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT in here keeps the test body from running, so the tests may rely on
  // the library, out.pcx and picswap.cfg being in place.
  void SetUp() override {
    if (!FileExists(kUnzip) || !testkit::HaveCommand("zip")) GTEST_SKIP() << "needs zip and /usr/bin/unzip";
    if (!testkit::HaveCommand("faketime")) GTEST_SKIP() << "needs faketime";
    testkit::MakeDirectory(dir / "src");
    for (const char* name : {"a.pcx", "b.pcx", "c.pcx", "sunny.pcx", "Tree.pcx"}) {
      WriteFile(dir / ("src/" + std::string(name)), std::string("picture ") + name);
    }
    int status = 0;
    // Zipping from inside src stores bare names such as "a.pcx". With "src/a.pcx" in the archive,
    // asking unzip for "a.pcx" would match nothing.
    testkit::Shell("cd '" + dir.path() + "/src' && zip -q -X ../Pics.zip *.pcx", &status);
    ASSERT_EQ(status, 0);
    // The old content is what tells an output left alone from one that was replaced.
    WriteFile(dir / "out.pcx", "old picture");
    WriteFile(dir / "picswap.cfg", Datafile(kUnzip));
  }

  // Runs the program in the test directory with "faketime <date>" put in front of it, so both the
  // weekday and the day of the month come from the caller. env is taken by value because one more
  // variable is added to it.
  testkit::RunResult Picswap(const char* date, const std::vector<std::string>& args,
                             std::map<std::string, std::string> env = {}) {
    // The sanitizer runtime does not mind being preloaded after faketime.
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    testkit::RunOptions options{dir.path(), env, {}, {"faketime", date}, {}};
    return testkit::Run(testkit::Program("picswap"), args, "", options);
  }

  TempDir dir;
};

// Four runs on the same Monday walk through a three-name list: a, b, c and then a again. The
// rewritten datafile is the only thing that carries the position from one run to the next.
TEST_F(PicswapRun, ListGoesRoundWithTheRealDepacker) {
  // The default datafile c:\dos\picswap.cfg, found through the drive mapping.
  testkit::MakeDirectory(dir / "dos");
  // Only the datafile lives in dos. The relative names inside it still count from the working
  // directory, which is why out.pcx is looked for in dir and not in dir/dos.
  WriteFile(dir / "dos/picswap.cfg", ReadFile(dir / "picswap.cfg"));
  // With this mapping c:\dos\picswap.cfg becomes dos/picswap.cfg under the test directory.
  const std::map<std::string, std::string> driveC{{"DOSDRIVE_C", dir.path()}};

  testkit::RunResult first = Picswap(kMonday, {}, driveC);
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, kBannerLine);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(ReadFile(dir / "out.pcx"), "picture a.pcx");
  EXPECT_FALSE(FileExists(dir / "a.pcx"));  // moved into place, not copied
  // The first name has gone to the end, an empty line stands behind "[SCREENS]", and the lone LF
  // after out.pcx has become CR LF. Head lines keep their order and their case.
  EXPECT_EQ(ReadFile(dir / "dos/picswap.cfg"),
            "; pictures of the week\r\n[OutFile] out.pcx\r\n[Library] Pics.zip\r\n[Depacker] /usr/bin/unzip\r\n"
            "[Parameters] -o -qq\r\nsun sunny.pcx\r\n25/12 Tree.pcx\r\n[SCREENS]\r\n\r\nb.pcx\r\nc.pcx\r\na.pcx\r\n");

  // Each spelling of the switch must reach the same file, or the list would not move on: after b,
  // c, a comes c, a, b and then a, b, c.
  for (const auto& [arg, picture] : {std::pair{"/PATH=c:\\dos\\picswap.cfg", "b.pcx"},
                                     std::pair{"/path:c:\\dos\\picswap.cfg", "c.pcx"},
                                     std::pair{"/Path=c:\\dos\\picswap.cfg", "a.pcx"}}) {
    testkit::RunResult next = Picswap(kMonday, {arg}, driveC);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(ReadFile(dir / "out.pcx"), std::string("picture ") + picture) << arg;
  }
  // The rotation may not leave a work file beside the datafile.
  EXPECT_EQ(testkit::ListNames(dir / "dos"), std::vector<std::string>{"picswap.cfg"});
}

// Only a picture taken from the [SCREENS] list turns the list. One chosen by a date line or named
// on the command line must leave every byte of the datafile as it was.
TEST_F(PicswapRun, TodaysLineOrTheCommandLineLeavesTheDatafileAlone) {
  struct Case {
    const char* date;
    std::vector<std::string> args;
    std::string picture;
  };
  // No two neighbouring rows expect the same picture, so an out.pcx left over from the row before
  // cannot pass for a fresh one.
  const Case cases[] = {
      {kSunday, {"/path=picswap.cfg"}, "sunny.pcx"},
      {kChristmas, {"/path=picswap.cfg"}, "Tree.pcx"},  // the name keeps its case
      {kMonday, {"/path=picswap.cfg", "c.pcx"}, "c.pcx"},
      {kSunday, {"b.pcx", "/path=picswap.cfg"}, "b.pcx"},  // given wins over today's line
  };
  const std::string datafile = ReadFile(dir / "picswap.cfg");
  for (const Case& c : cases) {
    testkit::RunResult r = Picswap(c.date, c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kBannerLine) << c.date;
    EXPECT_EQ(ReadFile(dir / "out.pcx"), "picture " + c.picture) << c.date;
    EXPECT_EQ(ReadFile(dir / "picswap.cfg"), datafile) << c.date;
  }
}

// Whatever goes wrong with the depacker, the run still ends with exit code 0, reports by message
// and keeps the old out.pcx.
TEST_F(PicswapRun, NoPictureKeepsTheOldOutput) {
  struct Case {
    std::string depacker, list;
    std::vector<std::string> args;
    std::string message;
  };
  // A depacker that cannot be started gives "not found" with the name of the picture, not of the
  // depacker. One that ran without leaving the wanted picture gives "Problems?".
  const Case cases[] = {
      {"/usr/bin/no-such-depacker", "a.pcx\r\nb.pcx\r\n", {}, "Picture a.pcx not found."},
      {dir / "no-such-dir/unzip", "a.pcx\r\n", {}, "Picture a.pcx not found."},
      {"unzip", "a.pcx\r\n", {}, "Picture a.pcx not found."},  // never looked for along PATH
      {kUnzip, "a.pcx\r\n", {"missing.pcx"}, "Problems?"},        // ran, but extracted nothing
      {kUnzip, "", {}, "Problems?"},                              // empty list: no picture name
  };
  for (const Case& c : cases) {
    // Written anew for each row, since a run that takes its picture from the list has already
    // turned it.
    WriteFile(dir / "picswap.cfg", Datafile(c.depacker, c.list));
    std::vector<std::string> args = c.args;
    args.push_back("/path=picswap.cfg");
    testkit::RunResult r = Picswap(kMonday, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Without this check a short output would make the subtraction below wrap round, and substr
    // would throw instead of reporting a failed test.
    ASSERT_GE(r.out.size(), c.message.size() + 1) << c.depacker;
    // Only the end of the output is compared; the row does not fix what may stand before the
    // message.
    EXPECT_EQ(r.out.substr(r.out.size() - c.message.size() - 1), c.message + "\n") << c.depacker;
    EXPECT_EQ(ReadFile(dir / "out.pcx"), "old picture") << c.depacker;
  }
  // The list moved on although the depacker was missing. (The empty name
  // above had unzip extract everything: a.pcx would be in the way.)
  testkit::Shell("rm -f '" + dir.path() + "'/?.pcx");
  // The default list a, b, c is used here, so one run has to leave b, c, a even though no picture
  // could be extracted.
  WriteFile(dir / "picswap.cfg", Datafile("/usr/bin/no-such-depacker"));
  Picswap(kMonday, {"/path=picswap.cfg"});
  EXPECT_NE(ReadFile(dir / "picswap.cfg").find("[SCREENS]\r\n\r\nb.pcx\r\nc.pcx\r\na.pcx\r\n"), std::string::npos);
}

// A library behind a self-extracting stub: unzip warns "extra bytes at
// beginning", extracts the picture whole and ends with exit code 1.
TEST_F(PicswapRun, ALibraryBehindAStubIsDepackedDespiteTheWarning) {
  // The old archive is read in full before WriteFile starts, so the file can be rebuilt under its
  // own name. unzip finds the directory of a zip file from its end, which is why 4096 bytes in
  // front do not hide it.
  WriteFile(dir / "Pics.zip", std::string(4096, 'S') + ReadFile(dir / "Pics.zip"));
  int status = 0;
  // First makes sure that the installed unzip really ends with 1 here; otherwise the test would
  // prove nothing. Extracting into probe keeps a.pcx out of the working directory.
  testkit::Shell("cd '" + dir.path() + "' && unzip -o -qq Pics.zip a.pcx -d probe", &status);
  ASSERT_EQ(status, 1) << "unzip no longer warns about the stub";
  testkit::RunResult r = Picswap(kMonday, {"/path=picswap.cfg", "b.pcx"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("Problems?"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(dir / "out.pcx"), "picture b.pcx");
}

// On Linux a rename over a read-only file succeeds when the directory is writable, so the mode of
// out.pcx has to be respected on purpose. The picture is extracted before that, and stays behind
// as a.pcx.
TEST_F(PicswapRun, ReadOnlyOutputIsNotReplaced) {
  testkit::SetMode(dir / "out.pcx", 0444);
  testkit::RunResult r = Picswap(kMonday, {"/path=picswap.cfg"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kBannerLine + "Problems?\n");
  EXPECT_EQ(ReadFile(dir / "out.pcx"), "old picture");
  EXPECT_EQ(ReadFile(dir / "a.pcx"), "picture a.pcx");  // stays under its own name
}

// "[SCREENS] " with a blank behind it does not count as the start of the list, and neither "sun"
// nor "wed" fits a Monday. touch serves as the depacker because it would leave a file named
// "started" if it ran.
TEST_F(PicswapRun, NoListAndNoLineForTodayTouchesNothing) {
  const std::string datafile =
      "[OUTFILE] out.pcx\r\n[LIBRARY] started\r\n[DEPACKER] /usr/bin/touch\r\nsun sunny.pcx\r\n[SCREENS] \r\nwed w.pcx\r\n";
  WriteFile(dir / "picswap.cfg", datafile);
  testkit::RunResult r = Picswap(kMonday, {"/path=picswap.cfg"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kBannerLine + "No picture fits today and datafile picswap.cfg has no [SCREENS] list.\n");
  EXPECT_FALSE(FileExists(dir / "started"));  // the depacker was not started
  EXPECT_EQ(ReadFile(dir / "picswap.cfg"), datafile);
  EXPECT_EQ(ReadFile(dir / "out.pcx"), "old picture");
}

TEST_F(PicswapRun, TheTailReachesTheDepackerAsWordsNeverThroughAShell) {
  // touch makes the "picture": an empty file of exactly the name it was given.
  WriteFile(dir / "picswap.cfg",
            "[OUTFILE] out.pcx\r\n[LIBRARY] made  by.touch\r\n[DEPACKER] /usr/bin/touch\r\n[SCREENS]\r\nA\r\n");
  // Free of blanks, so it stays one word. A shell would run the two echo commands and create pwned
  // and pwned2.
  const std::string picture = "$(echo>pwned);`echo>pwned2`.pcx";
  testkit::RunResult r = Picswap(kMonday, {"/path=picswap.cfg", picture});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kBannerLine);
  EXPECT_EQ(ReadFile(dir / "out.pcx"), "");
  // The two blanks in "made  by.touch" separate words just as one does: touch gets "made",
  // "by.touch" and the picture name, and no empty word between them.
  EXPECT_TRUE(FileExists(dir / "made"));
  EXPECT_TRUE(FileExists(dir / "by.touch"));
  EXPECT_FALSE(FileExists(dir / "pwned"));
  EXPECT_FALSE(FileExists(dir / "pwned2"));
  // Gone because it was moved to out.pcx, like any extracted picture.
  EXPECT_FALSE(FileExists(dir / picture));
}

// A rename cannot cross devices, so moving the picture into place needs another way here. The
// result must look the same: new content, no stray file beside it and no a.pcx left behind.
TEST_F(PicswapRun, OutputOnAnotherDeviceIsReplacedAllTheSame) {
  if (!testkit::FileExists("/dev/shm") || testkit::SameDevice(dir.path(), "/dev/shm")) {
    GTEST_SKIP() << "needs /dev/shm on a device of its own";
  }
  int status = 0;
  std::string other = testkit::Shell("mktemp -d /dev/shm/picswap.XXXXXX", &status);
  ASSERT_EQ(status, 0);
  // mktemp ends its output with a line feed, which must not become part of the path.
  other = other.substr(0, other.find('\n'));
  WriteFile(other + "/out.pcx", "old picture");
  std::string cfg = Datafile(kUnzip);
  // The first "out.pcx" in the text is the value of [OutFile], and 7 is its length.
  cfg.replace(cfg.find("out.pcx"), 7, other + "/out.pcx");
  WriteFile(dir / "picswap.cfg", cfg);
  testkit::RunResult r = Picswap(kMonday, {"/path=picswap.cfg"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kBannerLine);
  EXPECT_EQ(ReadFile(other + "/out.pcx"), "picture a.pcx");
  EXPECT_EQ(testkit::ListNames(other), std::vector<std::string>{"out.pcx"});
  EXPECT_FALSE(FileExists(dir / "a.pcx"));
  // This directory lies outside dir, so it is removed by hand. The checks above are EXPECTs, which
  // let the test run on to this line.
  testkit::Shell("rm -rf '" + other + "'");
}

// Stands outside the fixture, as these runs end before a date or a depacker matters; it therefore
// also runs where zip and faketime are missing.
TEST(Picswap, HelpAndDatafileThatCannotBeOpened) {
  TempDir dir;
  const std::string help =
      kBannerLine +
      "\nUsage: PICSWAP <picture-name> </Path=datafile path (with name)>\n"
      "Example: PICSWAP /PATH=c:\\programs\\picswap\\myscreen.txt\n\n"
      "Edit datafile (default is c:\\dos\\picswap.cfg) for more options.\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // "/PATH" without "=" or ":" is itself taken as the file name. The message shows the name as it
  // was typed, backslash included, and "/path=." gives two dots: the name and the full stop.
  const Case cases[] = {
      {{"a.pcx", "?", "/path=x.cfg"}, help},
      {{"/PATH=mine.cfg", "--help"}, help},  // the help shows the default datafile
      {{"/PATH"}, kBannerLine + "Could not open datafile /PATH.\n"},
      {{"/path=nodir\\my.cfg"}, kBannerLine + "Could not open datafile nodir\\my.cfg.\n"},
      {{"/path=."}, kBannerLine + "Could not open datafile ..\n"},
  };
  for (const Case& c : cases) {
    testkit::RunResult r = testkit::Run(testkit::Program("picswap"), c.args, "", {dir.path(), {}, {}, {}, {}});
    EXPECT_EQ(r.exitCode, 0) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
  // Neither the help nor a datafile that cannot be opened may create a file.
  EXPECT_TRUE(testkit::ListNames(dir.path()).empty());
}

}  // namespace
}  // namespace picswap
