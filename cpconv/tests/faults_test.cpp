// The careful user's worst day for CPCONV: a full disk, a run killed
// half-way, no access and odd names. Whatever happens, the text stands whole
// under its own name (the original or the whole result), or, for the moment
// between the two renames, the backup holds the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "cpconv.h"
#include "testkit.h"

namespace {

using testkit::FileExists;
using testkit::ListNames;
using testkit::MakeDirectory;
using testkit::ReadFile;
using testkit::RunOptions;
using testkit::RunResult;
using testkit::TempDir;
using testkit::VisibleNames;
using testkit::WriteFile;

RunResult Cpconv(const std::string& cwd, const std::vector<std::string>& args, RunOptions options = {}) {
  options.cwd = cwd;
  return testkit::Run(testkit::Program("cpconv"), args, "", options);
}

// Lines of code page 850 letters, box-drawing bytes and trailing blanks.
std::string SampleText(std::size_t size) {
  std::string text;
  text.reserve(size + 200);
  for (unsigned i = 0; text.size() < size; ++i) {
    text += "line " + std::to_string(i) + " caf\x82 \xDA\xC4\xBF \xB3" + std::string(i % 97, 'x');
    text += std::string(i % 4, ' ') + (i % 5 == 0 ? "\n" : "\r\n");
  }
  return text;
}

TEST(CpconvFaults, AFullDiskFailsTheFileAndKeepsItsSourceAndTheOldBackup) {
  testkit::SmallFileSystem disk(512);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a small tmpfs; disk-full run skipped";
  const std::string big = SampleText(160 * 1024);
  WriteFile(disk / "big.txt", big);
  WriteFile(disk / "big.bak", "the backup of an earlier run\r\n");
  WriteFile(disk / "small.txt", "s \x82 \r\n");
  disk.FillLeaving(24 * 1024);
  RunResult r = Cpconv(disk.path(), {"big.txt", "small.txt"});
  EXPECT_EQ(r.exitCode, 39) << r.err;
  EXPECT_EQ(r.out, "Converting big.txt..failed: disk full (error 39).\nConverting small.txt..OK.\n");
  EXPECT_EQ(ReadFile(disk / "big.txt"), big);
  EXPECT_EQ(ReadFile(disk / "big.bak"), "the backup of an earlier run\r\n") << "a failed run cost the old backup";
  EXPECT_EQ(ReadFile(disk / "small.txt"), "s \xE9\r\n");
  EXPECT_EQ(ReadFile(disk / "small.bak"), "s \x82 \r\n");
  EXPECT_EQ(ListNames(disk.path()), (std::vector<std::string>{".filler", "big.bak", "big.txt", "small.bak", "small.txt"}));
}

// Standard output on a full disk: the announcement of the first file cannot
// be written, so the run ends with the report before that file is touched.
TEST(CpconvFaults, AConsoleOnAFullDiskEndsTheRunBeforeAnyFileIsTouched) {
  TESTKIT_LINUX_ONLY("/dev/full");
  TempDir dir;
  WriteFile(dir / "a.txt", "a \x82 \r\n");
  WriteFile(dir / "b.txt", "b \r\n");
  RunOptions full;
  full.prefix = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
  RunResult r = Cpconv(dir.path(), {"a.txt", "b.txt"}, full);
  EXPECT_EQ(r.exitCode, 39);
  EXPECT_EQ(r.err, "Runtime error 39: disk full: standard output\n");
  EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(ReadFile(dir / "a.txt"), "a \x82 \r\n");
}

// SIGKILL at points spread over a whole run (as Ctrl-C or a lost session
// would end it). A half-written result under the source's name would be
// taken for the text, and a second run would make it the backup and lose the
// original.
TEST(CpconvFaults, AKilledRunLeavesTheOriginalOrTheWholeResult) {
  TempDir dir;
  const std::string original = SampleText(6 * 1024 * 1024);
  const std::string converted = cpconv::ConvertText(original);
  const std::string oldBackup = "the backup of an earlier run\r\n";
  auto reset = [&] {
    if (!FileExists(dir / "big.txt") || ReadFile(dir / "big.txt") != original) WriteFile(dir / "big.txt", original);
    WriteFile(dir / "big.bak", oldBackup);
  };
  RunOptions options;
  options.cwd = dir.path();
  const int trials = 40;
  int killedWhileConverting = 0;
  std::chrono::microseconds took{0};
  // A round spreads its kills over the shortest of three whole runs,
  // measured anew: on a busy machine a round can miss the converting part,
  // and another one is made.
  for (int round = 0; round < 4 && killedWhileConverting == 0; ++round) {
    took = std::chrono::microseconds::max();
    for (int i = 0; i < 3; ++i) {
      reset();
      auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(Cpconv(dir.path(), {"big.txt"}).exitCode, 0);
      took = std::min(took, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    }
    ASSERT_EQ(ReadFile(dir / "big.txt"), converted);

    for (int t = 0; t < trials; ++t) {
      reset();
      auto delay = took * t / (trials - 8);  // the last trials let the run end
      RunResult r = testkit::RunAndKill(testkit::Program("cpconv"), {"big.txt"}, delay, options);
      const bool haveSource = FileExists(dir / "big.txt");
      const bool haveBackup = FileExists(dir / "big.bak");
      const std::string text = haveSource ? ReadFile(dir / "big.txt") : std::string();
      const std::string backup = haveBackup ? ReadFile(dir / "big.bak") : std::string();
      SCOPED_TRACE("trial " + std::to_string(t) + ", killed after " + std::to_string(delay.count()) + " us");
      // (Compared as booleans: a failure should not print megabytes.)
      if (!haveSource) {
        EXPECT_TRUE(backup == original) << "neither name holds the original";
      } else if (text == converted) {
        EXPECT_TRUE(backup == original) << "the result stands, but the backup is not the original";
      } else {
        ASSERT_EQ(text.size(), original.size()) << "the text under its own name is half-written";
        ASSERT_TRUE(text == original) << "the text under its own name is neither the original nor the result";
        EXPECT_TRUE(!haveBackup || backup == oldBackup) << "the backup is neither the old one nor gone";
      }
      if (r.exitCode == -1 && haveSource && text == original) ++killedWhileConverting;
      // The converted text has no name until it is whole, so a kill leaves
      // no work file behind, hidden or not. (Windows cannot hold off a kill
      // in the instant between the last steps: what is left then is the
      // whole result under its hidden name.)
      if (testkit::kWindows) {
        for (const std::string& name : ListNames(dir.path())) {
          if (name.rfind(".big.txt.", 0) != 0) continue;
          EXPECT_TRUE(ReadFile(dir / name) == converted) << "a partial work file was left";
          testkit::RemoveFile(dir / name);
        }
      }
      ASSERT_EQ(ListNames(dir.path()), VisibleNames(dir.path())) << "a work file was left";
    }
  }
  EXPECT_GT(killedWhileConverting, 0) << "no run was killed while it worked (one run took " << took.count() << " us)";
  // No other file was left (the last trial may still have been killed on a
  // busy machine, so the backup may be gone).
  for (const std::string& name : VisibleNames(dir.path())) {
    EXPECT_TRUE(name == "big.bak" || name == "big.txt") << name << " was left";
  }
}

// Ctrl-C or another ending signal: the file being converted stays as it
// was, its work file is removed, and the files after it are not tried.
TEST(CpconvFaults, AnEndingSignalStopsTheRunAtTheFileInHand) {
  TESTKIT_LINUX_ONLY("ending signals");
  TempDir dir;
  const std::string big = SampleText(24 * 1024 * 1024);
  const std::string small = "s \x82 \r\n";
  int stoppedInTheFirst = 0;
  for (const char* delay : {"0.003", "0.01", "0.03", "0.1"}) {
    WriteFile(dir / "a.txt", big);
    WriteFile(dir / "b.txt", small);
    testkit::Shell("rm -f '" + (dir / "a.bak") + "' '" + (dir / "b.bak") + "'");
    RunOptions options;
    options.prefix = {"sh", "-c", std::string("\"$0\" \"$@\" & p=$!; sleep ") + delay + "; kill -TERM $p; wait $p"};
    RunResult r = Cpconv(dir.path(), {"a.txt", "b.txt"}, options);
    SCOPED_TRACE(std::string("signal after ") + delay + " s: " + r.out);
    if (r.out == "Converting a.txt..failed: interrupted (error 255).\n") {
      ++stoppedInTheFirst;
      EXPECT_EQ(r.exitCode, 128 + 15) << "the run ends as the signal ends it";
      EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
      EXPECT_TRUE(ReadFile(dir / "a.txt") == big);
      EXPECT_EQ(ReadFile(dir / "b.txt"), small);
    } else {
      // The signal came later: whatever was done is whole, nothing is left
      // half-made, and nothing follows an interrupted file.
      const std::string interrupted = "failed: interrupted (error 255).\n";
      std::size_t stop = r.out.find(interrupted);
      EXPECT_TRUE(stop == std::string::npos || stop + interrupted.size() == r.out.size())
          << "a file after the interrupted one was tried";
      EXPECT_EQ(ListNames(dir.path()), VisibleNames(dir.path())) << "a work file was left";
    }
  }
  EXPECT_GT(stoppedInTheFirst, 0) << "no signal came while the first file was converted";
}

TEST(CpconvFaults, NoAccessIsReportedAndChangesNothing) {
  TESTKIT_LINUX_ONLY("named pipes made by mkfifo");
  TempDir dir;
  MakeDirectory(dir / "adir");
  WriteFile(dir / "file", "12");
  WriteFile(dir / "menu.txt", "m \x82 \r\n");
  MakeDirectory(dir / "menu.bak");
  WriteFile(dir / "menu.bak/keep", "k");
  ASSERT_EQ(testkit::Shell("mkfifo '" + (dir / "pipe.txt") + "' && echo made"), "made\n");
  RunOptions options;
  options.env = {{"HOME", dir.path()}};
  options.unset = {"DOSDRIVE_Q"};
  options.prefix = {"timeout", "10"};  // a pipe must not hold the run
  RunResult r = Cpconv(dir.path(), {"adir", "file/x.txt", "file\\x.txt", "q:\\menu.txt", "menu.txt", "pipe.txt"}, options);
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_EQ(r.out,
            "Converting adir..failed: access denied (error 5).\n"
            "Converting file/x.txt..failed: path not found (error 3).\n"
            "Converting file\\x.txt..failed: path not found (error 3).\n"
            "Converting q:\\menu.txt..failed: path not found (error 3).\n"
            "Converting menu.txt..failed: access denied: menu.bak (error 5).\n"
            "Converting pipe.txt..failed: access denied (error 5).\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"adir", "file", "menu.bak", "menu.txt", "pipe.txt"}));
  EXPECT_EQ(ReadFile(dir / "menu.txt"), "m \x82 \r\n");
  EXPECT_EQ(ListNames(dir / "menu.bak"), std::vector<std::string>{"keep"});
  EXPECT_EQ(ReadFile(dir / "file"), "12");
}

TEST(CpconvFaults, AnUnreadableSourceChangesNothing) {
  TESTKIT_LINUX_ONLY("a file without read permission");
  TempDir dir;
  WriteFile(dir / "secret.txt", "s \r\n");
  testkit::SetMode(dir / "secret.txt", 0);
  RunOptions options;
  if (testkit::IsRoot()) {
    if (!testkit::HaveCommand("setpriv")) GTEST_SKIP() << "running as root without setpriv";
    options.prefix = testkit::AsNobody();
    testkit::SetMode(dir.path(), 0777);
  }
  RunResult r = Cpconv(dir.path(), {"secret.txt"}, options);
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_EQ(r.out, "Converting secret.txt..failed: access denied (error 5).\n");
  EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"secret.txt"});
}

TEST(CpconvFaults, AReadOnlyDiskChangesNothing) {
  testkit::SmallFileSystem disk(64);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a read-only tmpfs; write-protected run skipped";
  WriteFile(disk / "menu.txt", "m \r\n");
  ASSERT_TRUE(disk.MakeReadOnly());
  RunResult r = Cpconv(disk.path(), {"menu.txt"});
  EXPECT_EQ(r.exitCode, 19) << r.err;
  EXPECT_EQ(r.out, "Converting menu.txt..failed: disk write-protected (error 19).\n");
  EXPECT_EQ(ListNames(disk.path()), std::vector<std::string>{"menu.txt"});
  EXPECT_EQ(ReadFile(disk / "menu.txt"), "m \r\n");
}

TEST(CpconvFaults, OddNamesGoThroughUnharmed) {
  TempDir dir;
  MakeDirectory(dir / "odd dir.d");
  struct Case {
    std::string name, backup;
  };
  const Case cases[] = {
      {"it's; $(touch PWNED) \xc3\xa8.txt", "it's; $(touch PWNED) \xc3\xa8.bak"},
      {"-x.txt", "-x.bak"},
      {"--help", "--help.bak"},
      {"-h", "-h.bak"},
      {"a b.c d", "a b.bak"},
      {"odd dir.d/r\xc3\xa9 sum\xc3\xa9", "odd dir.d/r\xc3\xa9 sum\xc3\xa9.bak"},
      {".profile", ".profile.bak"},
      {std::string(251, 'n') + ".txt", std::string(251, 'n') + ".bak"},  // as long as a name may be
  };
  std::vector<std::string> args;
  std::string out;
  for (const Case& c : cases) {
    WriteFile(dir / c.name, "text \x82  \r\n");
    args.push_back(c.name);
    out += "Converting " + c.name + "..OK.\n";
  }
  // A link under an odd name: the link moves to the backup name and still
  // names the untouched file; the result is a file of its own.
  // (Symbolic links are Linux's here.)
  WriteFile(dir / "target.txt", "t \x82 \r\n");
  if (!testkit::kWindows) {
    ASSERT_EQ(testkit::Shell("ln -s target.txt '" + (dir / "$(x) link.txt") + "' && echo made"), "made\n");
    args.push_back("$(x) link.txt");
    out += "Converting $(x) link.txt..OK.\n";
  }
  RunResult r = Cpconv(dir.path(), args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, out);
  for (const Case& c : cases) {
    EXPECT_EQ(ReadFile(dir / c.name), "text \xE9\r\n") << c.name;
    EXPECT_EQ(ReadFile(dir / c.backup), "text \x82  \r\n") << c.name;
  }
  EXPECT_EQ(ReadFile(dir / "target.txt"), "t \x82 \r\n");
  if (!testkit::kWindows) {
    EXPECT_EQ(ReadFile(dir / "$(x) link.txt"), "t \xE9\r\n");
    EXPECT_EQ(testkit::Shell("readlink '" + (dir / "$(x) link.bak") + "'"), "target.txt\n");
  }
  EXPECT_FALSE(FileExists(dir / "PWNED"));
  EXPECT_EQ(ListNames(dir / "odd dir.d"), (std::vector<std::string>{"r\xc3\xa9 sum\xc3\xa9", "r\xc3\xa9 sum\xc3\xa9.bak"}));
  std::vector<std::string> names = {"odd dir.d", "target.txt"};
  if (!testkit::kWindows) names.insert(names.end(), {"$(x) link.txt", "$(x) link.bak"});
  for (const Case& c : cases) {
    if (c.name.find('/') != std::string::npos) continue;
    names.push_back(c.name);
    names.push_back(c.backup);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(ListNames(dir.path()), names) << "a work file was left, or a name went astray";
}

// The backup's name is one CPCONV derives: a link planted there is refused,
// neither removed nor written through, and the file stays as it was.
TEST(CpconvFaults, ALinkAtTheBackupNameIsRefused) {
  TESTKIT_LINUX_ONLY("symbolic links");
  TempDir dir;
  MakeDirectory(dir / "outside");
  MakeDirectory(dir / "work");
  WriteFile(dir / "outside/victim.txt", "victim");
  testkit::MakeLink("../outside/victim.txt", dir / "work/n.bak");
  WriteFile(dir / "work/n.txt", "text \x82\r\n");
  RunResult r = Cpconv(dir / "work", {"n.txt"});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.out, "Converting n.txt..failed: access denied: n.bak (error 5).\n");
  EXPECT_EQ(ReadFile(dir / "outside/victim.txt"), "victim");
  EXPECT_EQ(ReadFile(dir / "work/n.txt"), "text \x82\r\n");
  EXPECT_TRUE(testkit::IsLink(dir / "work/n.bak"));
  EXPECT_EQ(ListNames(dir / "work"), (std::vector<std::string>{"n.bak", "n.txt"}));
}

// Root converting another user's file: the result stays that user's, with
// its mode, and can still be read by its owner.
TEST(CpconvFaults, RunByRootTheResultKeepsItsOwner) {
  if (!testkit::IsRoot()) GTEST_SKIP() << "NOTICE: needs root to own files of another user; owner run skipped";
  TempDir dir;
  WriteFile(dir / "n.txt", "text \x82\r\n");
  testkit::SetMode(dir / "n.txt", 0600);
  testkit::GiveToNobody(dir / "n.txt");
  RunResult r = Cpconv(dir.path(), {"n.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / "n.txt"), "text \xe9\r\n");
  EXPECT_EQ(testkit::OwnerOf(dir / "n.txt"), "65534:65534");
  EXPECT_EQ(testkit::ModeOf(dir / "n.txt"), 0600u);
}

}  // namespace
