// Ctrl-C and other ending signals: the run unwinds as on a failure, so that a
// replacement in progress is removed and the terminal is handed back, and
// then ends by the signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <iostream>

#include "testkit.h"

#ifndef SIGKILL
#define SIGKILL 9  // Windows has no such signal; the testkit's kill stands for it
#endif

namespace {

const std::string kProbe = std::string(PROBE_PATH);

TEST(Interrupt, ARunStoppedWhileReplacingAFileLeavesTheFileAsItWas) {
  // Windows stops a program from outside only by killing it, and the new
  // file goes with it all the same.
  const std::vector<int> signals = testkit::kWindows ? std::vector<int>{9} : std::vector<int>{SIGINT, SIGTERM};
  for (int sig : signals) {
    testkit::TempDir dir;
    testkit::WriteFile(dir / "log", "old");
    testkit::RunResult r =
        testkit::RunAndKill(kProbe, {"replace", dir / "log"}, std::chrono::milliseconds(300), {}, sig);
    EXPECT_EQ(r.signal, sig) << "exit code " << r.exitCode;
    EXPECT_EQ(testkit::ReadFile(dir / "log"), "old");
    EXPECT_EQ(testkit::ListNames(dir.path()), std::vector<std::string>{"log"}) << "the new file was left behind";
  }
}

// SIGKILL cannot be caught, so nothing can clean up after it: a kill at any
// moment of a run that replaces a file again and again leaves the old file
// or the new one, whole, and no other file beside it. (On a tmpfs, where a
// sync costs nothing, the moments of naming and renaming are a large part of
// each replacement, so the kills meet them often.)
TEST(Interrupt, ASigkillAtAnyMomentOfAReplacementLeavesNoOtherFile) {
  TESTKIT_LINUX_ONLY("a kill held off in the last steps of a replacement");
  testkit::SmallFileSystem disk(1024);
  testkit::TempDir fallback;
  const std::string place = disk.mounted() ? disk.path() : fallback.path();
  if (!disk.mounted()) std::cout << "NOTICE: no tmpfs without root; the kills meet the renaming less often\n";
  const std::string log = place + "/log";
  testkit::WriteFile(log, "0");
  long most = 0;
  for (int t = 0; t < 100; ++t) {
    testkit::RunResult r =
        testkit::RunAndKill(kProbe, {"commits", log}, std::chrono::milliseconds(20 + t % 30), {}, SIGKILL);
    EXPECT_EQ(r.signal, SIGKILL) << "exit code " << r.exitCode;
    ASSERT_EQ(testkit::ListNames(place), std::vector<std::string>{"log"}) << "trial " << t << ": a file was left";
    const std::string count = testkit::ReadFile(log);
    ASSERT_FALSE(count.empty()) << "trial " << t << ": the file is cut";
    most = std::max(most, std::stol(count));
  }
  EXPECT_GT(most, 1) << "the probe replaced nothing";
}

// A reader that stops early (head) closes the pipe: the run unwinds, says
// nothing, and ends as by SIGPIPE (status 141 in the shell).
TEST(Interrupt, AClosedPipeEndsTheRunQuietlyAndUnwinds) {
  TESTKIT_LINUX_ONLY("a pipe its reader closes, made by bash");
  testkit::TempDir dir;
  testkit::WriteFile(dir / "log", "old");
  testkit::RunResult r = testkit::Run(
      "bash", {"-c", "\"$0\" talk \"$1\" 2>\"$2\" | head -1 >/dev/null; echo ${PIPESTATUS[0]}", kProbe, dir / "log",
               dir / "err"});
  EXPECT_EQ(r.out, "141\n");
  EXPECT_EQ(testkit::ReadFile(dir / "err"), "");
  EXPECT_EQ(testkit::ReadFile(dir / "log"), "old");
  EXPECT_EQ(testkit::ListNames(dir.path()), (std::vector<std::string>{"err", "log"})) << "the new file was left behind";
}

TEST(Interrupt, CtrlCWhileAKeyIsAwaitedHandsTheTerminalBack) {
  if (!testkit::HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  testkit::TempDir dir;
  // The shell that runs the probe must outlive the Ctrl-C sent to both.
  testkit::Terminal term("trap true INT; " + kProbe + " key; echo $? > code; stty -a > stty", 80, 25, dir.path());
  ASSERT_TRUE(term.WaitFor("Press a key:")) << term.Screen();
  term.Keys({"C-c"});
  ASSERT_TRUE(term.WaitForExit()) << term.Screen();
  EXPECT_EQ(testkit::ReadFile(dir / "code"), std::to_string(128 + SIGINT) + "\n");
  std::string stty = testkit::ReadFile(dir / "stty");
  EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
}

}  // namespace
