// End to end: the built program scans real trees in a temporary directory.
#include <gtest/gtest.h>

#include "testkit.h"
#include "text.h"

namespace {

using testkit::FileExists;
using testkit::MakeDirectory;
using testkit::ReadFile;
using testkit::RunResult;
using testkit::TempDir;
using testkit::WriteFile;

std::string Lines(std::initializer_list<std::string> lines, const char* end = "\r\n") {
  std::string text;
  for (const std::string& l : lines) text += l + end;
  return text;
}

// Runs BURNPREP in dir/work with drive d: mapped to dir/d.
RunResult Burnprep(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
  MakeDirectory(dir / "work");
  testkit::RunOptions options;
  options.cwd = dir / "work";
  options.env = {{"DOSDRIVE_D", dir / "d"}, {"HOME", dir.path()}};
  return testkit::Run(testkit::Program("burnprep"), args, input, options);
}

TEST(Burnprep, WritesTheLogOfARunWithARenameAndATildeDirectory) {
  TempDir dir;
  MakeDirectory(dir / "d/WINAPP~1");
  WriteFile(dir / "d/WINAPP~1/PROGRA~1.TXT", std::string(1234567, 'x'));
  WriteFile(dir / "d/WINAPP~1/two.dat", std::string(2048, 'y'));
  WriteFile(dir / "d/WINAPP~1/empty", "");

  RunResult r = Burnprep(dir, {}, "prog.txt\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "work/burnprep.log"),
            Lines({"Cannot rename directory d:\\WINAPP~1",
                   "d:\\WINAPP~1\\PROGRA~1.TXT was renamed into d:\\WINAPP~1\\prog.txt", "",
                   "SUMMARY FOR PATH d:\\",
                   "3 files in 2 directories - 1.236.615 bytes (1.207,63 Kb = 1,17 MB)",
                   "604 CD-blocks allocate 1.236.992 bytes (1.208 Kb = 1,17 MB)",
                   "Maximum space available on CD: 680.337.408 bytes (664.392 Kb = 648,82 MB)", "", "",
                   "To rename a directory, you can use the DOS command -> MOVE dirname new-dirname"}));
  EXPECT_TRUE(FileExists(dir / "d/WINAPP~1/prog.txt"));
  EXPECT_FALSE(FileExists(dir / "d/WINAPP~1/PROGRA~1.TXT"));
  // The console: the sub-directory's empty closing line was deleted, the
  // outcome stands on the detection line, the totals follow.
  EXPECT_EQ(r.out, Lines({"Examining \"d:\\\"...", "", "Cannot rename directory d:\\WINAPP~1",
                          "Examining sub-directory d:\\WINAPP~1\\",
                          "Windows long-name detected: PROGRA~1.TXT",
                          "Enter replacement (nothing to skip all): prog.txt",
                          "Windows long-name detected: PROGRA~1.TXT Renamed into: prog.txt",
                          "3 files in 2 directories - 1.236.615 bytes (1.207,63 Kb = 1,17 MB)", "",
                          "604 CD-blocks allocate 1.236.992 bytes (1.208 Kb = 1,17 MB)", "",
                          "Maximum space available on CD: 680.337.408 bytes (664.392 Kb = 648,82 MB)", ""},
                         "\n"));
}

TEST(Burnprep, HelpOnASingleQuestionMarkLeavesTheLogAlone) {
  for (const char* word : {"?", "/?", "-?", "--help"}) {
    TempDir dir;
    MakeDirectory(dir / "work");
    WriteFile(dir / "work/burnprep.log", "old log");
    RunResult r = Burnprep(dir, {word});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Lines({"BURNPREP  - checks directory trees before they go on a CD", "",
                            "Scans the temporary directories (default path is d:\\) which contain",
                            "the data you are about to record on a CD-R (or CD-RW) disk, and detects",
                            "Windows long-names (es:PROGRA~1), allowing you to rename them if you want.",
                            "Finally, you'll be prompted with the used/available bytes statistics.", "",
                            "Usage: BURNPREP <path1> <path2> <path3>.. (or none, for the default path)"},
                           "\n"))
        << word;
    EXPECT_EQ(ReadFile(dir / "work/burnprep.log"), "old log");
  }
}

TEST(Burnprep, SeveralPathsGetTheirOwnBlocksAndAnOverallOne) {
  TempDir dir;
  MakeDirectory(dir / "a/sub");
  WriteFile(dir / "a/one", std::string(100, 'x'));
  WriteFile(dir / "a/sub/two", std::string(3000, 'x'));
  MakeDirectory(dir / "b");
  WriteFile(dir / "b/three", std::string(2048, 'x'));

  // With two words a "?" is only a path; it does not exist.
  RunResult r = Burnprep(dir, {dir / "a", "d:\\", "/?"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "work/burnprep.log"),
            Lines({"", "SUMMARY FOR PATH " + dir / "a" + dos::SeparatorFor(dir / "a"),
                   "2 files in 2 directories - 3.100 bytes (3,02 Kb)", "3 CD-blocks allocate 6.144 bytes (6 Kb)",
                   "Maximum space available on CD: 681.568.256 bytes (665.594 Kb = 649,99 MB)", "",
                   "Disk error #3 in d:\\", "", "SUMMARY FOR PATH d:\\", "0 files in 1 directories - 0 bytes (0 Kb)",
                   "0 CD-blocks allocate 0 bytes (0 Kb)",
                   "Maximum space available on CD: 681.574.400 bytes (665.600 Kb = 650 MB)", "",
                   "Disk error #3 in /?/", "", "SUMMARY FOR PATH /?/", "0 files in 1 directories - 0 bytes (0 Kb)",
                   "0 CD-blocks allocate 0 bytes (0 Kb)",
                   "Maximum space available on CD: 681.574.400 bytes (665.600 Kb = 650 MB)", "", "", "OVERALL SUMMARY",
                   "2 files in 4 directories - 3.100 bytes (3,02 Kb)", "3 CD-blocks allocate 6.144 bytes (6 Kb)",
                   "Maximum space available on CD: 681.568.256 bytes (665.594 Kb = 649,99 MB)"}));
  // The console shows the last path's walk, then the overall totals.
  EXPECT_NE(r.out.find("Examining \"/?/\"...\n\nDisk error #3.\n\n2 files in 4 directories"), std::string::npos)
      << r.out;
}

TEST(Burnprep, SkipsHiddenDirectoriesAndFlagsTildeDirectories) {
  TESTKIT_LINUX_ONLY("symbolic links, and names beginning with \".\" hidden");
  TempDir dir;
  MakeDirectory(dir / "d/.cache/WORK~1");
  WriteFile(dir / "d/.cache/big", std::string(5000, 'x'));
  MakeDirectory(dir / "d/~WORK");
  WriteFile(dir / "d/~WORK/.profile", "12");
  WriteFile(dir / "d/~TEMP.TMP", "1");
  testkit::Shell("ln -s ~WORK " + dir / "d/link");

  RunResult r = Burnprep(dir, {"d:"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string log = ReadFile(dir / "work/burnprep.log");
  EXPECT_NE(log.find("Skipped hidden directory d:.cache\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Cannot rename directory d:~WORK\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("WORK~1"), std::string::npos) << log;
  // ~WORK's hidden file, ~TEMP.TMP (no alias) and the link count as files.
  EXPECT_NE(log.find("SUMMARY FOR PATH d:\r\n3 files in 2 directories - "), std::string::npos) << log;
  EXPECT_NE(log.find("MOVE dirname new-dirname"), std::string::npos);
  EXPECT_EQ(r.out.find("Windows long-name"), std::string::npos);
}

TEST(Burnprep, AnEmptyAnswerSkipsEveryLaterAlias) {
  TempDir dir;
  MakeDirectory(dir / "d/x");
  WriteFile(dir / "d/FIRST~1.TXT", "a");
  WriteFile(dir / "d/x/LATER~1.TXT", "b");
  // The first detected alias gets the dialogue; a too long name is asked
  // for again before the empty answer is taken.
  RunResult r = Burnprep(dir, {}, "123456789.TXT\n\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string log = ReadFile(dir / "work/burnprep.log");
  EXPECT_EQ(log.find("was left unchanged."), log.rfind("was left unchanged.")) << log;
  EXPECT_NE(log.find(" was left unchanged.\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("renamed"), std::string::npos);
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = r.out.find(text); at != std::string::npos; at = r.out.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Enter replacement"), 2u) << r.out;
  EXPECT_EQ(count(" Left unchanged.\n"), 2u) << r.out;  // both aliases, one of them without a dialogue
  EXPECT_TRUE(FileExists(dir / "d/FIRST~1.TXT"));
  EXPECT_TRUE(FileExists(dir / "d/x/LATER~1.TXT"));
}

TEST(Burnprep, ARefusedRenameEndsTheRunAndKeepsTheLog) {
  TempDir dir;
  MakeDirectory(dir / "d/WIN~1");
  WriteFile(dir / "d/WIN~1/ALIAS~1.TXT", "a");
  WriteFile(dir / "d/WIN~1/taken.txt", "b");
  RunResult r = Burnprep(dir, {}, "taken.txt\n");
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(r.err.find("Runtime error 5"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("d:\\WIN~1\\ALIAS~1.TXT"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir / "d/WIN~1/taken.txt"), "b");
  EXPECT_TRUE(FileExists(dir / "d/WIN~1/ALIAS~1.TXT"));
  // The line logged before the walk entered the directory is kept.
  EXPECT_EQ(ReadFile(dir / "work/burnprep.log"), "Cannot rename directory d:\\WIN~1\r\n");
}

TEST(Burnprep, TreesDeeperThanAnyStackAreWalked) {
  TempDir dir;
  std::string path = dir / "deep";
  std::string rel;
  for (int i = 0; i < 300; ++i) rel += "d/";
  MakeDirectory(path + "/" + rel);
  WriteFile(path + "/" + rel + "f", "x");
  RunResult r = Burnprep(dir, {path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(ReadFile(dir / "work/burnprep.log").find("1 files in 301 directories - 1 bytes"), std::string::npos);
}

TEST(Burnprep, ATerminalShowsTheOutcomeOnTheDetectionLine) {
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  MakeDirectory(dir / "d/sub/quiet");
  WriteFile(dir / "d/sub/PROGRA~1.TXT", "x");
  MakeDirectory(dir / "work");
  testkit::Terminal term("clear; DOSDRIVE_D=" + dir / "d" + " " + testkit::Program("burnprep"), 80, 25, dir / "work");
  ASSERT_TRUE(term.WaitFor("Enter replacement (nothing to skip all):")) << term.Screen();
  term.Type("prog.txt");
  term.Keys({"Enter"});
  ASSERT_TRUE(term.WaitForExit()) << term.Screen();
  EXPECT_EQ(term.ExitCode(), 0);
  std::string screen = term.Screen();
  // quiet/ wrote nothing, so its announcement was deleted; sub/ reported,
  // so its announcement stays above its report.
  EXPECT_EQ(screen.find("quiet"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Examining sub-directory d:\\sub\\\nWindows long-name detected: PROGRA~1.TXT Renamed into: prog.txt\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("Enter replacement"), std::string::npos) << screen;
  EXPECT_NE(screen.find("1 files in 3 directories - 1 bytes (0 Kb)"), std::string::npos) << screen;
  EXPECT_TRUE(FileExists(dir / "d/sub/prog.txt"));
}

// A long report piped into a reader that stops early (head -1) ends the run
// quietly, as by SIGPIPE, never with a write fault.
TEST(Burnprep, AClosedPipeEndsTheRunQuietly) {
  TESTKIT_LINUX_ONLY("a pipe its reader closes, made by bash");
  TempDir dir;
  for (int i = 0; i < 3000; ++i) MakeDirectory(dir / "work/t/dir~" + std::to_string(i));
  RunResult r = testkit::Run("bash", {"-c", "cd \"$0\" && \"$1\" t 2>err | head -1; echo ${PIPESTATUS[0]}; cat err",
                                      dir / "work", testkit::Program("burnprep")});
  EXPECT_EQ(r.out, "Examining \"t/\"...\n141\n");
}

// With the output redirected, the question still shows on the terminal, with
// what it is about and the answer as it is typed; the file gets the same
// transcript as from any other input.
TEST(Burnprep, WithTheOutputInAFileTheQuestionShowsOnTheTerminal) {
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir, piped;
  for (const TempDir* d : {&dir, &piped}) {
    MakeDirectory(*d / "work/t/sub");
    WriteFile(*d / "work/t/PROGRA~1.TXT", "x");
  }
  testkit::Terminal term(testkit::Program("burnprep") + " t > report.txt", 60, 20, dir / "work");
  ASSERT_TRUE(term.WaitFor("Enter replacement (nothing to skip all):")) << term.Screen();
  term.Type("prog.tx");
  ASSERT_TRUE(term.WaitFor("all): prog.tx"));
  EXPECT_EQ(term.Screen(), "Windows long-name detected: PROGRA~1.TXT\nEnter replacement (nothing to skip all): prog.tx");
  term.Type("t");
  term.Keys({"Enter"});
  ASSERT_TRUE(term.WaitForExit()) << term.Screen();
  EXPECT_EQ(term.ExitCode(), 0);
  EXPECT_TRUE(FileExists(dir / "work/t/prog.txt"));
  RunResult r = Burnprep(piped, {"t"}, "prog.txt\n");
  EXPECT_EQ(ReadFile(dir / "work/report.txt"), r.out);
  EXPECT_NE(r.out.find("Renamed into: prog.txt"), std::string::npos) << r.out;
}

// Host paths are long, so the lines of the walk wrap on a narrow terminal: a
// line deleted from the screen goes with all the rows it took.
TEST(Burnprep, ATerminalDeletesWrappedLinesWhole) {
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  std::string stage = dir / "a-staging-directory-with-a-long-name";
  MakeDirectory(stage + "/WIN~1/inner");
  WriteFile(stage + "/WIN~1/inner/f", "x");
  MakeDirectory(dir / "work");
  testkit::Terminal term("clear; " + testkit::Program("burnprep") + " " + stage, 40, 25, dir / "work");
  ASSERT_TRUE(term.WaitForExit()) << term.Screen();
  EXPECT_EQ(term.ExitCode(), 0);
  std::string screen = term.Screen();
  // Both announcements went; the report line of the start level stays whole
  // and the totals follow it at once.
  EXPECT_EQ(screen.find("sub-directory"), std::string::npos) << screen;
  auto squeeze = [](std::string text) {
    std::erase(text, '\n');
    std::erase(text, ' ');
    return text;
  };
  EXPECT_NE(squeeze(screen).find(squeeze("Cannot rename directory " + stage + "/WIN~1" + "1 files in 3 directories")),
            std::string::npos)
      << screen;
}

}  // namespace
