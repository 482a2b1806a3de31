// The built program, run in a directory of its own with the clock set from
// outside (faketime, frozen at the given moment, in UTC).
#include <gtest/gtest.h>

#include <cstdlib>

#include "diarist.h"
#include "testkit.h"

namespace diarist {
namespace {

using testkit::ListNames;
using testkit::ReadFile;
using testkit::RunOptions;
using testkit::RunResult;
using testkit::TempDir;
using testkit::WriteFile;

// Monday 3 November 1997, Saturday 1 February 2003.
constexpr const char* kMonday = "1997-11-03 14:05:09";
// The date stands day first and a dot parts the seconds, so 14:05:09 on the clock is 14:05.09 in
// the log. 0x8D is the i with a grave accent in the DOS code page, so the expected text is no
// UTF-8.
constexpr const char* kMondayLine = "Luned\x8D 03/11/1997 14:05.09";
constexpr const char* kSaturday = "2003-02-01 04:03:02";
constexpr const char* kSaturdayLine = "Sabato 01/02/2003 04:03.02";

// A fresh fixture, and with it a fresh directory, is made for each test, so no log passes from one
// test to the next. A skip in SetUp keeps the test's body from running.
class Diarist : public testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::HaveCommand("faketime")) GTEST_SKIP() << "faketime (Debian package faketime) is not installed";
  }

  // Runs the program in dir at that moment, drive c: mapped to dir/c.
  RunResult RunAt(const char* when, const dos::Arguments& args, RunOptions options = {}) {
    if (options.cwd.empty()) options.cwd = dir.path();
    // An emplace leaves a drive mapping the caller has set, while TZ below is overwritten whatever
    // the caller gave, as the expected lines are in UTC.
    options.env.emplace("DOSDRIVE_C", dir / "c");
    options.env["TZ"] = "UTC";
    // The clock library is preloaded ahead of the sanitizer's runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The option goes behind those already in the environment, so they stay in force; with none
    // set the value just begins with the separator. Without it the sanitizer would stop the
    // program at its start.
    options.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    std::vector<std::string> prefix = {"faketime", "-f", when};
    // The command reads faketime, the moment, the caller's prefix, then the program, so a change
    // of user asked for by the caller happens inside faketime.
    prefix.insert(prefix.end(), options.prefix.begin(), options.prefix.end());
    options.prefix = prefix;
    return testkit::Run(testkit::Program("diarist"), args, "", options);
  }

  TempDir dir;
};

TEST_F(Diarist, NewLogThenAStartWithFreeWords) {
  RunResult made = RunAt(kMonday, {"/new:x.log"});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(made.out, "Logfile \"x.log\" initialized.\n");
  // The header's moment ends with a full stop; a start line has none, and its words follow after a
  // blank.
  const std::string header = std::string(HeaderText) + " " + kMondayLine + ".\r\n";
  EXPECT_EQ(ReadFile(dir / "x.log"), header);

  RunResult run = RunAt(kSaturday, {"/log:x.log", "backup", "done"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  // The newest start goes on top, and the header moves down unchanged.
  EXPECT_EQ(ReadFile(dir / "x.log"), std::string(kSaturdayLine) + " backup done\r\n" + header);
  EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"x.log"}) << "no file of the rewriting is left";
}

TEST_F(Diarist, NewEmptiesAnOldLogAndAddsNoWords) {
  WriteFile(dir / "x.log", "old line\r\n");
  RunResult run = RunAt(kSaturday, {"/NEWLOG=x.log", "extra", "/LOG:y.log"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Logfile \"x.log\" initialized.\n");
  EXPECT_EQ(ReadFile(dir / "x.log"), std::string(HeaderText) + " " + kSaturdayLine + ".\r\n");
  // The listing also shows that the /LOG:y.log behind the first argument made no file.
  EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"x.log"});

  // Without a name the default log is made.
  testkit::MakeDirectory(dir / "c");
  testkit::MakeDirectory(dir / "c/dos");
  run = RunAt(kMonday, {"/new"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The report names the log by its DOS path, though the file itself lies under dir/c, where the
  // drive is mapped.
  EXPECT_EQ(run.out, "Logfile \"c:\\dos\\lastacc.ess\" initialized.\n");
  EXPECT_EQ(ReadFile(dir / "c/dos/lastacc.ess"), std::string(HeaderText) + " " + kMondayLine + ".\r\n");
}

TEST_F(Diarist, TheFirstArgumentPicksTheLog) {
  struct Case {
    dos::Arguments args;
    std::string changed;  // the one file that receives the start line
    std::string words;    // added behind the moment
  };
  // Only the first argument can name the log. With "x" first, the /LOG:pc.log behind it neither
  // picks the log nor counts as a word, so the line ends in " x". An unknown option such as /?x is
  // left out of the words too, and "w" stays.
  const Case cases[] = {
      {{}, "c/dos/lastacc.ess", ""},
      {{"note:x"}, "c/dos/lastacc.ess", " note:x"},
      {{"/log=pc.log"}, "pc.log", ""},
      {{"/LOGFILE:pc.log", "nightly"}, "pc.log", " nightly"},
      {{"/LOG=c:x.log"}, "x.log", ""},  // the text after the drive's colon
      {{"x", "/LOG:pc.log"}, "c/dos/lastacc.ess", " x"},
      {{"/?x", "w"}, "c/dos/lastacc.ess", " w"},
  };
  // c/x.log is no case's target: it is here to show a run that takes /LOG=c:x.log for a file on
  // the drive.
  const std::vector<std::string> logs = {"c/dos/lastacc.ess", "pc.log", "x.log", "c/x.log"};
  testkit::MakeDirectory(dir / "c");
  testkit::MakeDirectory(dir / "c/dos");
  for (const Case& c : cases) {
    // All four logs are set back before each case, so a start line from the case before cannot be
    // taken for this one's.
    for (const std::string& log : logs) WriteFile(dir / log, "old\r\n");
    RunResult run = RunAt(kMonday, c.args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    for (const std::string& log : logs) {
      const std::string expected = log == c.changed ? kMondayLine + c.words + "\r\nold\r\n" : "old\r\n";
      EXPECT_EQ(ReadFile(dir / log), expected) << log << " after " << testing::PrintToString(c.args);
    }
  }
}

TEST_F(Diarist, HelpTouchesNoLog) {
  testkit::MakeDirectory(dir / "c");
  testkit::MakeDirectory(dir / "c/dos");
  WriteFile(dir / "c/dos/lastacc.ess", "old\r\n");
  const std::string help = std::string(TitleLine) + "\n\nUsage: DIARIST </LOG:logfile name> </NEW:logfile name>\n";
  // The help word comes first and wins over the /NEW behind it; the listing below would show an
  // x.log.
  for (const char* word : {"/?", "-h", "--help"}) {
    RunResult run = RunAt(kMonday, {word, "/NEW:x.log"});
    EXPECT_EQ(run.exitCode, 0) << word;
    EXPECT_EQ(run.out, help) << word;
    EXPECT_EQ(ReadFile(dir / "c/dos/lastacc.ess"), "old\r\n") << word;
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"c"}) << word;
  }
}

// Both ends count: Lines(1, 3) gives three lines, and a from above to gives an empty text.
std::string Lines(int from, int to, const char* end = "\r\n") {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + end;
  return text;
}

TEST_F(Diarist, KeepsTheNewest21LinesEachOf80AtMost) {
  // The cut falls where x turns to y, so a single y in the log shows a line kept too long.
  const std::string long100 = std::string(80, 'x') + std::string(20, 'y');
  struct Case {
    const char* what;
    std::string before;
    std::string after;  // behind the start line
  };
  // The start line takes one of the 21 places, which leaves 20 for old lines: of 30 the first 20
  // stay and the ten at the bottom, the oldest, go. Whatever ended a line before, it ends in CR LF
  // afterwards, and empty lines count as lines.
  const Case cases[] = {
      {"empty", "", ""},
      {"30 lines", Lines(1, 30), Lines(1, 20)},
      {"20 lines", Lines(1, 20), Lines(1, 20)},
      {"long line", "a\r\n" + long100 + "\r\nb\r\n", "a\r\n" + std::string(80, 'x') + "\r\nb\r\n"},
      {"lone LF", Lines(1, 25, "\n"), Lines(1, 20)},
      {"CR alone", "a\rb\r", "a\r\nb\r\n"},
      {"no last line end", "a\r\nb", "a\r\nb\r\n"},
      {"empty lines", "\r\n\n\r\na\r\n", "\r\n\r\n\r\na\r\n"},
      {"Ctrl-Z ends the text", "a\r\n\x1A" "b\r\n", "a\r\n"},
      {"bytes kept", "\x8D\x01\xFF\r\n", "\x8D\x01\xFF\r\n"},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "x.log", c.before);
    RunResult run = RunAt(kMonday, {"/LOG:x.log"});
    EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
    EXPECT_EQ(ReadFile(dir / "x.log"), kMondayLine + std::string("\r\n") + c.after) << c.what;
  }
}

TEST_F(Diarist, AMissingLogIsAnErrorAndNothingIsMade) {
  struct Case {
    dos::Arguments args;
    int code;
  };
  // The code is 2 when the file or its name is missing and 3 when the directory is. "/NEW:" with
  // nothing behind the colon is such a missing name, unlike a bare "/new", which takes the default
  // log.
  const Case cases[] = {
      {{"/LOG:x.log"}, 2},
      {{}, 3},  // drive c: holds no dos directory
      {{"/LOG:nodir/x.log", "w"}, 3},
      {{"/LOG:"}, 2},
      {{"/NEW:"}, 2},
      {{"/NEW:nodir/x.log"}, 3},
  };
  for (const Case& c : cases) {
    RunResult run = RunAt(kMonday, c.args);
    const std::string code = std::to_string(c.code);
    EXPECT_EQ(run.exitCode, c.code) << testing::PrintToString(c.args);
    EXPECT_EQ(run.err.rfind("Runtime error " + code, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
    // The directory starts empty and must stay so, which also rules out a half-made log.
    EXPECT_TRUE(ListNames(dir.path()).empty()) << testing::PrintToString(c.args);
  }
}

TEST_F(Diarist, ALogThatCannotBeWrittenStaysAsItWas) {
  // Permissions bind root only through another user.
  std::vector<std::string> as;
  if (testkit::IsRoot()) {
    if (!testkit::HaveCommand("setpriv")) GTEST_SKIP() << "running as root without setpriv";
    as = testkit::AsNobody();
    testkit::SetMode(dir.path(), 0755);
    RunOptions probeOptions;
    probeOptions.prefix = as;
    // The help run touches no log, so a failure here tells only that this user cannot start the
    // program.
    RunResult probe = RunAt(kMonday, {"/?"}, probeOptions);
    if (probe.exitCode != 0) GTEST_SKIP() << "the program cannot be run as user nobody: " << probe.err;
  }
  RunOptions options;
  options.prefix = as;
  testkit::MakeDirectory(dir / "closed");
  testkit::MakeDirectory(dir / "open");
  WriteFile(dir / "closed/x.log", "old\r\n");
  WriteFile(dir / "open/ro.log", "old\r\n");
  testkit::SetMode(dir / "closed/x.log", 0666);
  // The modes are set after the files are written, since without root no file could be made in a
  // directory of mode 0555. The two logs are opposites: closed/x.log may be written but nothing
  // can be made beside it, while open/ro.log could be replaced through its directory though it is
  // read-only itself. Both must be refused.
  testkit::SetMode(dir / "closed", 0555);
  testkit::SetMode(dir / "open", 0777);
  testkit::SetMode(dir / "open/ro.log", 0444);
  struct Case {
    dos::Arguments args;
    std::string log;
  };
  const Case cases[] = {
      {{"/LOG:closed/x.log", "w"}, "closed/x.log"},
      {{"/NEW:closed/x.log"}, "closed/x.log"},
      {{"/LOG:open/ro.log"}, "open/ro.log"},
      {{"/NEW:open/ro.log"}, "open/ro.log"},
  };
  // The files are not set back between cases, so a change made by one case would show in the next
  // one on that log as well.
  for (const Case& c : cases) {
    RunResult run = RunAt(kMonday, c.args, options);
    EXPECT_EQ(run.exitCode, 5) << testing::PrintToString(c.args) << run.err;
    EXPECT_EQ(run.err.rfind("Runtime error 5", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(dir / c.log), "old\r\n") << c.log;
  }
  EXPECT_EQ(ListNames(dir / "closed"), std::vector<std::string>{"x.log"});
  EXPECT_EQ(ListNames(dir / "open"), std::vector<std::string>{"ro.log"});
}

}  // namespace
}  // namespace diarist
