// Ctrl-C and other ending signals: the run unwinds as on a failure, so that a
// replacement in progress is removed and the terminal is handed back, and
// then ends by the signal.
#include <gtest/gtest.h>
#include <signal.h>

#include "testkit.h"

namespace {

const std::string kProbe = std::string(PROBE_PATH);

TEST(Interrupt, ARunStoppedWhileReplacingAFileLeavesTheFileAsItWas) {
  for (int sig : {SIGINT, SIGTERM}) {
    testkit::TempDir dir;
    testkit::WriteFile(dir / "log", "old");
    testkit::RunResult r =
        testkit::RunAndKill(kProbe, {"replace", dir / "log"}, std::chrono::milliseconds(300), {}, sig);
    EXPECT_EQ(r.signal, sig) << "exit code " << r.exitCode;
    EXPECT_EQ(testkit::ReadFile(dir / "log"), "old");
    EXPECT_EQ(testkit::ListNames(dir.path()), std::vector<std::string>{"log"}) << "the new file was left behind";
  }
}

// A reader that stops early (head) closes the pipe: the run unwinds, says
// nothing, and ends as by SIGPIPE (status 141 in the shell).
TEST(Interrupt, AClosedPipeEndsTheRunQuietlyAndUnwinds) {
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
