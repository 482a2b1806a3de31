/*
 * Runs the built cpconv program as a separate process on files in a temporary directory and checks
 * what a user would see: exit code, console lines, file contents and the names left in the
 * directory. The tests write their sources, go through the Cpconv helper and then read the files
 * back, so they cover the renaming and error handling around the converter as well as the
 * converted bytes. Each test has a TempDir of its own and shares no files with the others. Those
 * that need Linux file behaviour or an outside command skip themselves elsewhere.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace {

using testkit::FileExists;
using testkit::ListNames;
using testkit::ReadFile;
using testkit::Run;
using testkit::RunResult;
using testkit::TempDir;
using testkit::WriteFile;

// Relative names in args resolve against dir, because it becomes the working directory unless the
// caller has set another one in options.
RunResult Cpconv(const TempDir& dir, const std::vector<std::string>& args, testkit::RunOptions options = {}) {
  if (options.cwd.empty()) options.cwd = dir.path();
  return Run(testkit::Program("cpconv"), args, "", options);
}

// The blank before the line end in a.txt would be dropped by a conversion, and a backup would show
// up in the listing.
TEST(CpconvRun, WithoutWordsDoesNothing) {
  TempDir dir;
  WriteFile(dir / "a.txt", "x \r\n");
  RunResult r = Cpconv(dir, {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"a.txt"});
}

TEST(CpconvRun, ConvertsEachFileInPlaceAndKeepsTheSourceAsBackup) {
  TempDir dir;
  // Each line meets another rule: 0x82 becomes 0xE9 and its trailing blanks go, box drawing
  // becomes "+-+", a tab shields nothing but itself, a line of blanks ends up empty, and a lone LF
  // stays inside its line. The literal is split behind \x1A because the "af" of "after" would
  // otherwise be read as more hex digits.
  const std::string a = "Caf\x82  \r\n\xDA\xC4\xBF\r\n\xB3 x\t\r\n    \r\nlone\nLF\r\nend\x1A" "after\r\n";
  // The last line has no line end, so the result gains a CR LF. 0xFF becomes 0xA0, which is not
  // the 0x20 that is dropped at a line's end.
  const std::string b = "\x15 1\r\n\x7F\xFF";
  WriteFile(dir / "a.txt", a);
  WriteFile(dir / "b.txt", b);
  RunResult r = Cpconv(dir, {"a.txt", "b.txt"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Converting a.txt..OK.\nConverting b.txt..OK.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir / "a.txt"), "Caf\xE9\r\n+-+\r\n\xA6 x\t\r\n\r\nlone\nLF\r\nend\r\n");
  EXPECT_EQ(ReadFile(dir / "b.txt"), "\xA7 1\r\n\x7F\xA0\r\n");
  // The backup is the source byte for byte, including the text behind the Ctrl-Z that the result
  // lacks.
  EXPECT_EQ(ReadFile(dir / "a.bak"), a);
  EXPECT_EQ(ReadFile(dir / "b.bak"), b);
  EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"a.bak", "a.txt", "b.bak", "b.txt"}));
}

// Two different modes show that the bits come from the source: 0664 has a group write bit that a
// usual umask of 022 would clear on a new file, and 0600 must not be widened.
TEST(CpconvRun, TheResultKeepsThePermissionsOfItsSource) {
  TESTKIT_LINUX_ONLY("permission bits");
  TempDir dir;
  WriteFile(dir / "private.txt", "secret \r\n");
  WriteFile(dir / "shared.txt", "open \r\n");
  testkit::SetMode(dir / "private.txt", 0600);
  testkit::SetMode(dir / "shared.txt", 0664);
  ASSERT_EQ(Cpconv(dir, {"private.txt", "shared.txt"}).exitCode, 0);
  EXPECT_EQ(testkit::Shell("stat -c %a '" + (dir / "private.txt") + "' '" + (dir / "shared.txt") + "'"), "600\n664\n");
  EXPECT_EQ(ReadFile(dir / "private.txt"), "secret\r\n");
}

// Conversion is not idempotent. The first run turns 0x82 into 0xE9; the second reads that 0xE9 as
// a code page 850 byte and writes 0xDA. The backup goes one step back only, so after the second
// run the original 0x82 is gone.
TEST(CpconvRun, ASecondRunConvertsAgainAndReplacesTheBackup) {
  TempDir dir;
  WriteFile(dir / "menu.txt", "\x82\r\n");
  WriteFile(dir / "menu.bak", "an old backup");
  ASSERT_EQ(Cpconv(dir, {"menu.txt"}).exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "menu.bak"), "\x82\r\n");
  RunResult r = Cpconv(dir, {"menu.txt"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Converting menu.txt..OK.\n");
  EXPECT_EQ(ReadFile(dir / "menu.bak"), "\xE9\r\n");
  EXPECT_EQ(ReadFile(dir / "menu.txt"), "\xDA\r\n");
}

TEST(CpconvRun, LongLinesAreConvertedWhole) {
  TempDir dir;
  // The CR of the first line is the last byte of a 64 KiB block, its LF the
  // first of the next.
  std::string first = std::string(65535 - 3, '\x85') + "  ";
  std::string text = first + "\r\n" + std::string(9000, '\xC4') + "\r\n";
  WriteFile(dir / "long.txt", text);
  RunResult r = Cpconv(dir, {"long.txt"});
  EXPECT_EQ(r.exitCode, 0);
  // The 65532 bytes of 0x85 become 0xE0 one for one, and the two blanks behind them vanish
  // although the line is nearly a whole block long.
  EXPECT_EQ(ReadFile(dir / "long.txt"), std::string(65535 - 3, '\xE0') + "\r\n" + std::string(9000, '-') + "\r\n");
  EXPECT_EQ(ReadFile(dir / "long.bak"), text);
  // The converted CR is the last byte of a 64 KiB block of the result, its
  // LF the first of the next.
  WriteFile(dir / "edge.txt", std::string(65535, 'x') + "   \r\n\x85 \r\n");
  EXPECT_EQ(Cpconv(dir, {"edge.txt"}).exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "edge.txt"), std::string(65535, 'x') + "\r\n\xE0\r\n");
}

TEST(CpconvRun, BackupsStayBesideTheirSources) {
  TempDir dir;
  testkit::MakeDirectory(dir / "OLD.DIR");
  testkit::MakeDirectory(dir / "work");
  WriteFile(dir / "OLD.DIR/MENU.TXT", "m\r\n");
  WriteFile(dir / "MENU.TXT", "p\r\n");
  WriteFile(dir / "work/README", "r\r\n");
  testkit::RunOptions options;
  options.cwd = dir / "work";
  // Maps drive C: to the temporary directory, so C:\OLD.DIR\MENU.TXT names the file made above.
  options.env["DOSDRIVE_C"] = dir.path();
  RunResult r = Cpconv(dir, {"C:\\OLD.DIR\\MENU.TXT", "..\\MENU.TXT", "README"}, options);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Converting C:\\OLD.DIR\\MENU.TXT..OK.\nConverting ..\\MENU.TXT..OK.\nConverting README..OK.\n");
  // The expected names stand in byte order, capitals first, hence MENU.TXT before MENU.bak.
  EXPECT_EQ(ListNames(dir / "OLD.DIR"), (std::vector<std::string>{"MENU.TXT", "MENU.bak"}));
  EXPECT_EQ(ListNames(dir / "work"), (std::vector<std::string>{"README", "README.bak"}));
  EXPECT_EQ(ReadFile(dir / "MENU.bak"), "p\r\n");
  // Cutting the whole path at its first "." instead of the file name would turn
  // C:\OLD.DIR\MENU.TXT into C:\OLD.bak.
  EXPECT_FALSE(FileExists(dir / "OLD.bak"));
  EXPECT_FALSE(FileExists(dir / ".bak"));
}

// The backup name of MENU.BAK is MENU.bak, which counts as the same name because case is ignored,
// even where the file system could hold both. Leaving such a file alone is no failure: the exit
// code stays 0 and next.txt is still converted.
TEST(CpconvRun, ASourceThatIsItsOwnBackupIsLeftAlone) {
  TESTKIT_LINUX_ONLY("names that differ only in case");
  TempDir dir;
  WriteFile(dir / "MENU.BAK", "keep \x82 \r\n");
  WriteFile(dir / "menu.bak", "other \r\n");
  WriteFile(dir / "next.txt", "n \r\n");
  RunResult r = Cpconv(dir, {"MENU.BAK", "menu.bak", "next.txt"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "Converting MENU.BAK..left alone: its backup name is its own name.\n"
            "Converting menu.bak..left alone: its backup name is its own name.\n"
            "Converting next.txt..OK.\n");
  EXPECT_EQ(ReadFile(dir / "MENU.BAK"), "keep \x82 \r\n");
  EXPECT_EQ(ReadFile(dir / "menu.bak"), "other \r\n");
  EXPECT_EQ(ReadFile(dir / "next.txt"), "n\r\n");
}

// One invalid sequence anywhere makes the file DOS text: in late.txt 0xDA is not followed by a
// continuation byte, so even the valid pair 0xC3 0xA0 before it is converted, to "+" and 0xE1.
// Plain ASCII is valid UTF-8 too, yet ascii.txt is converted.
TEST(CpconvRun, Utf8TextIsLeftAloneAndEveryOtherTextConverted) {
  struct Case {
    const char* name;
    std::string text;
    const char* line;       // what follows "Converting NAME.."
    std::string converted;  // empty: the file stays as it was, with no backup
  } cases[] = {
      {"vowels.txt", "citt\xc3\xa0 perch\xc3\xa9  \n", "left alone: already UTF-8 text.", ""},
      {"euro.txt", "5\xe2\x82\xac\r\n", "left alone: already UTF-8 text.", ""},
      {"cjk.txt", "\xe4\xb8\xad\xe6\x96\x87 \r\n", "left alone: already UTF-8 text.", ""},
      {"accent.txt", "e\xcc\x81\n", "left alone: already UTF-8 text.", ""},
      // Valid UTF-8 far behind the first block, box drawing in code page 850
      // (0xDA 0xC4 0xBF) behind it: a byte that is no UTF-8 makes it DOS text.
      {"late.txt", std::string(100000, 'a') + "\xc3\xa0\r\n\xda\xc4\xbf\r\n", "OK.",
       std::string(100000, 'a') + "+\xe1\r\n+-+\r\n"},
      {"lone.txt", "citt\xc3 \r\n", "OK.", "citt+\r\n"},
      {"ascii.txt", "plain  \nLF \r\n", "OK.", "plain  \nLF\r\n"},
  };
  TempDir dir;
  std::vector<std::string> names;
  std::string expected;
  for (const Case& c : cases) {
    WriteFile(dir / c.name, c.text);
    names.push_back(c.name);
    expected += std::string("Converting ") + c.name + ".." + c.line + "\n";
  }
  RunResult r = Cpconv(dir, names);
  EXPECT_EQ(r.exitCode, 0) << "a file left alone is no failure";
  EXPECT_EQ(r.out, expected);
  for (const Case& c : cases) {
    // Cutting at the first "." is enough here, since each name in the table has just one.
    const std::string backup = std::string(c.name).substr(0, std::string(c.name).find('.')) + ".bak";
    if (c.converted.empty()) {
      EXPECT_EQ(ReadFile(dir / c.name), c.text) << c.name;
      EXPECT_FALSE(FileExists(dir / backup)) << c.name;
    } else {
      EXPECT_EQ(ReadFile(dir / c.name), c.converted) << c.name;
      EXPECT_EQ(ReadFile(dir / backup), c.text) << c.name;
    }
  }
  // Seven sources and the backups of late.txt, lone.txt and ascii.txt make ten names.
  EXPECT_EQ(testkit::VisibleNames(dir.path()).size(), std::size(cases) + 3) << "the three converted files' backups";
  EXPECT_EQ(ListNames(dir.path()).size(), std::size(cases) + 3) << "no work file is left behind";
}

TEST(CpconvRun, AMissingFileIsReportedAndTheRunGoesOn) {
  TempDir dir;
  WriteFile(dir / "a.txt", "a \r\n");
  WriteFile(dir / "c.txt", "c \r\n");
  WriteFile(dir / "gone.bak", "the backup of a file since removed");
  // A missing name whose backup name is its own is missing all the same.
  RunResult r = Cpconv(dir, {"a.txt", "gone.txt", "nodir/x.txt", "lost.BAK", "nodir/x.bak", "c.txt"});
  // gone.txt fails first with 2, and the later error 3 of nodir/x.txt must not replace it.
  EXPECT_EQ(r.exitCode, 2) << "the first failure's error number";
  EXPECT_EQ(r.out,
            "Converting a.txt..OK.\n"
            "Converting gone.txt..failed: file not found (error 2).\n"
            "Converting nodir/x.txt..failed: path not found (error 3).\n"
            "Converting lost.BAK..failed: file not found (error 2).\n"
            "Converting nodir/x.bak..failed: path not found (error 3).\n"
            "Converting c.txt..OK.\n");
  EXPECT_EQ(ReadFile(dir / "c.txt"), "c\r\n");
  // A missing source must be noticed before the old backup is touched, or the only copy left would
  // be lost.
  EXPECT_EQ(ReadFile(dir / "gone.bak"), "the backup of a file since removed");
  EXPECT_FALSE(FileExists(dir / "gone.txt"));
}

TEST(CpconvRun, AFileInAReadOnlyDirectoryIsLeftAsItWas) {
  TESTKIT_LINUX_ONLY("directories without write permission");
  TempDir dir;
  testkit::RunOptions options;
  testkit::MakeDirectory(dir / "ro");
  WriteFile(dir / "ro/menu.txt", "\x82 \r\n");
  WriteFile(dir / "ok.txt", "ok \r\n");
  // The mode is set only after menu.txt is written, as the directory takes no new names from then
  // on.
  testkit::SetMode(dir / "ro", 0555);
  if (testkit::IsRoot()) {
    // Root may write anywhere: the program runs as nobody instead, with the
    // other files open to it.
    if (!testkit::HaveCommand("setpriv")) GTEST_SKIP() << "running as root without setpriv";
    options.prefix = testkit::AsNobody();
    // Converting ok.txt renames it and creates a file, so nobody needs write permission on the
    // directory as well as on the file.
    testkit::SetMode(dir.path(), 0777);
    testkit::SetMode(dir / "ok.txt", 0666);
  }
  RunResult r = Cpconv(dir, {"ro/menu.txt", "ok.txt"}, options);
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.out, "Converting ro/menu.txt..failed: access denied (error 5).\nConverting ok.txt..OK.\n");
  EXPECT_EQ(ListNames(dir / "ro"), std::vector<std::string>{"menu.txt"});
  EXPECT_EQ(ReadFile(dir / "ro/menu.txt"), "\x82 \r\n");
  EXPECT_EQ(ReadFile(dir / "ok.txt"), "ok\r\n");
}

TEST(CpconvRun, AWriteFailureRestoresTheSource) {
  if (!testkit::HaveCommand("bash")) GTEST_SKIP() << "bash is needed to limit the file size";
  TempDir dir;
  // A file size limit of 8 KiB makes writing the big result fail (as a full
  // disk does) after the source has moved to its backup name.
  std::string big;
  // The lines come to 58890 bytes and their converted form to 50890, far beyond the 8 KiB limit.
  for (int i = 0; i < 4000; ++i) big += "line \x82 " + std::to_string(i) + "  \r\n";
  WriteFile(dir / "big.txt", big);
  WriteFile(dir / "big.bak", "old backup");
  WriteFile(dir / "small.txt", "s \r\n");
  testkit::RunOptions options;
  // Ignoring XFSZ, which exec passes on, makes a write beyond the limit return an error instead of
  // killing the program. bash -c takes the first word behind the script as $0, so exec "$0" "$@"
  // starts the program with its arguments.
  options.prefix = {"bash", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\""};
  RunResult r = Cpconv(dir, {"big.txt", "small.txt"}, options);
  EXPECT_EQ(r.exitCode, 39);
  EXPECT_EQ(r.out, "Converting big.txt..failed: disk full (error 39).\nConverting small.txt..OK.\n");
  EXPECT_EQ(ReadFile(dir / "big.txt"), big);
  EXPECT_EQ(ReadFile(dir / "small.txt"), "s\r\n");
  // The old backup has to survive until the new result is complete; here it is back under its
  // name, not replaced by the source.
  EXPECT_EQ(ReadFile(dir / "big.bak"), "old backup");
  // Neither a partial result nor a file set aside may remain; small.bak is the one new name.
  EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"big.bak", "big.txt", "small.bak", "small.txt"}));
}

}  // namespace
