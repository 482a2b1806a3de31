// What only the Windows build has: drive letters that are the system's,
// names whose case does not count, the DOS attributes kept by the file
// system, and the read-only attribute refusing every write.
#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "dos_error.h"
#include "files.h"
#include "system.h"
#include "testkit.h"

namespace dos {
namespace {

using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

TEST(WindowsPaths, DrivesAreTheSystemsUnlessMapped) {
  // Cleared first, so that a mapping inherited from the caller's environment cannot redirect the
  // c: names below.
  testkit::UnsetEnvironment("DOSDRIVE_C");
  // The value ends in a backslash on purpose: the results must still have a single separator, and
  // d: alone must come back without a trailing one.
  testkit::SetEnvironment("DOSDRIVE_D", "e:\\stage\\");
  EXPECT_EQ(HostPath("c:\\dos\\picswap.cfg"), "c:\\dos\\picswap.cfg");
  EXPECT_EQ(HostPath("c:/dos/picswap.cfg"), "c:\\dos\\picswap.cfg");
  EXPECT_EQ(HostPath("d:\\cd\\a.txt"), "e:\\stage\\cd\\a.txt");
  EXPECT_EQ(HostPath("d:cd"), "e:\\stage\\cd");
  EXPECT_EQ(HostPath("d:"), "e:\\stage");
  EXPECT_EQ(HostPath("..\\MENU.TXT"), "..\\MENU.TXT");
  // The environment belongs to the whole process, so the mapping is removed before other tests
  // run.
  testkit::UnsetEnvironment("DOSDRIVE_D");
}

TEST(WindowsFiles, NamesDifferingInCaseAreOneFile) {
  TempDir dir;
  WriteFile(dir / "note.htm", "x");
  EXPECT_TRUE(SameFile(dir / "note.htm", dir / "NOTE.HTM"));
  EXPECT_TRUE(SameFile(dir / "note.htm", dir.path() + "\\Note.Htm"));
  WriteFile(dir / "other.htm", "y");
  EXPECT_FALSE(SameFile(dir / "note.htm", dir / "other.htm"));
  // A rename never replaces: not even a name that differs in case only.
  EXPECT_EQ(TryRename(dir / "other.htm", dir / "NOTE.HTM"), kAccessDenied);
  // The contents show that the refused rename left its target alone.
  EXPECT_EQ(ReadFile(dir / "note.htm"), "x");
}

TEST(WindowsFiles, TheReadOnlyAttributeRefusesEveryWrite) {
  TempDir dir;
  WriteFile(dir / "ro.txt", "keep");
  // Set only after the contents are written, since the attribute would refuse that write too.
  testkit::SetAttributes(dir / "ro.txt", kReadOnly);
  InFile in;
  EXPECT_EQ(InFile::TryOpen(dir / "ro.txt", in, Access::ReadWrite), kAccessDenied);
  EXPECT_EQ(InFile::TryOpen(dir / "ro.txt", in, Access::Read), 0);
  // Closed before the replace and the erase below, so that their refusal comes from the attribute
  // and not from a handle still open on the file.
  in.Close();
  // The unary plus turns each lambda into a plain function pointer; without it the two would have
  // different types and the braced list could not be deduced.
  for (auto write : {+[](const std::string& n) { OutFile::Create(n); },
                     +[](const std::string& n) { OutFile::CreateReplacement(n); }}) {
    try {
      write(dir / "ro.txt");
      // Records the failure without leaving the loop, so the other way of writing is still tried.
      ADD_FAILURE() << "wrote a read-only file";
    } catch (const DosError& e) {
      EXPECT_EQ(e.code(), kAccessDenied);
    }
  }
  WriteFile(dir / "new", "new");
  EXPECT_EQ(TryReplaceFile(dir / "new", dir / "ro.txt"), kAccessDenied);
  EXPECT_EQ(TryErase(dir / "ro.txt"), kAccessDenied);
  EXPECT_EQ(ReadFile(dir / "ro.txt"), "keep");
  // Besides the kept contents, the listing shows that no refused write left an extra file behind
  // and that the failed replacement did not use up its source.
  EXPECT_EQ(testkit::ListNames(dir.path()), (std::vector<std::string>{"new", "ro.txt"}));
}

TEST(WindowsFiles, AReplacementKeepsItsTargetsAttributes) {
  TempDir dir;
  WriteFile(dir / "log", "old");
  testkit::SetAttributes(dir / "log", kHidden);
  OutFile out = OutFile::CreateReplacement(dir / "log");
  out.Write("new");
  out.Commit();
  EXPECT_EQ(ReadFile(dir / "log"), "new");
  std::vector<DirEntry> entries;
  ASSERT_EQ(ListDirectory(dir.path(), entries), 0);
  // An ASSERT rather than an EXPECT, because entries[2] below must exist before it is read.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].name, "log");
  // Only the hidden bit is tested, as the file system may set others, such as the archive bit.
  EXPECT_NE(entries[2].attributes & kHidden, 0u);
}

TEST(WindowsDirectories, AttributesAreTheFileSystemsAndADotHidesNothing) {
  TempDir dir;
  testkit::MakeDirectory(dir / ".config");
  testkit::MakeDirectory(dir / "secret");
  testkit::SetAttributes(dir / "secret", kHidden);
  WriteFile(dir / "sys.dat", "12345");
  testkit::SetAttributes(dir / "sys.dat", kSystem);
  WriteFile(dir / "ro.dat", "");
  testkit::SetAttributes(dir / "ro.dat", kReadOnly);
  WriteFile(dir / "Long Name.Text", "");
  std::vector<DirEntry> entries;
  ASSERT_EQ(ListDirectory(dir.path(), entries), 0);
  std::map<std::string, DirEntry> byName;
  for (const DirEntry& e : entries) byName[e.name] = e;
  // Two more than the five names made above.
  ASSERT_EQ(byName.size(), 7u);
  // The mask drops bits this test does not set, such as the archive bit Windows gives new files,
  // so that the comparisons below can be exact.
  const unsigned kinds = kDirectory | kHidden | kSystem | kReadOnly;
  EXPECT_EQ(byName[".config"].attributes & kinds, unsigned{kDirectory});
  EXPECT_EQ(byName["secret"].attributes & kinds, unsigned{kDirectory | kHidden});
  EXPECT_EQ(byName["sys.dat"].attributes & kinds, unsigned{kSystem});
  EXPECT_EQ(byName["ro.dat"].attributes & kinds, unsigned{kReadOnly});
  EXPECT_EQ(byName["sys.dat"].size, 5);
  EXPECT_EQ(byName["Long Name.Text"].attributes & kinds, 0u);
}

TEST(WindowsPrograms, TheProgramFileIsStartedAsNamedWithNoSearch) {
  // A program of the system, named without its folder, is not looked for
  // along PATH.
  EXPECT_EQ(StartProgram("cmd.exe", "/c exit 0"), kFileNotFound);
  // Starts at a value other than the expected one, so a zero afterwards must have been stored by
  // the call.
  int code = -1;
  EXPECT_EQ(StartProgram(testkit::Program("diarist"), "/?", &code), 0);
  EXPECT_EQ(code, 0);
}

TEST(WindowsPrograms, APageNamedInCapitalsForItsSourceIsRefused) {
  TempDir dir;
  WriteFile(dir / "NOTE.HTM", "<b>keep</b>\r\n");
  testkit::RunOptions options;
  options.cwd = dir.path();
  // The page for NOTE.HTM would be called NOTE.htm, which is the same file here because case does
  // not count.
  testkit::RunResult r = testkit::Run(testkit::Program("pagesmith"), {"NOTE.HTM"}, "", options);
  // A refused page is reported in the output, while the exit code stays 0.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Converting NOTE.HTM.. NOT CONVERTED: the page would replace its own source."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(dir / "NOTE.HTM"), "<b>keep</b>\r\n");
}

// The date of the start line comes from the Windows clock.
TEST(WindowsPrograms, TheStartLineCarriesTodaysDate) {
  auto today = [] {
    std::time_t now = std::time(nullptr);
    // Two-digit day and month, a four-digit year and two slashes make ten characters, which fit
    // with their terminator.
    char text[16];
    std::strftime(text, sizeof text, "%d/%m/%Y", std::localtime(&now));
    return std::string(text);
  };
  TempDir dir;
  testkit::RunOptions options;
  options.cwd = dir.path();
  // The date is taken on both sides of the runs, so that a midnight falling between them does not
  // fail the test: either date is accepted.
  const std::string before = today();
  ASSERT_EQ(testkit::Run(testkit::Program("diarist"), {"/NEW:x.log"}, "", options).exitCode, 0);
  testkit::RunResult r = testkit::Run(testkit::Program("diarist"), {"/LOG:x.log", "here"}, "", options);
  const std::string after = today();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string log = ReadFile(dir / "x.log");
  // The first line without its CR LF; were there none, find would give npos and the whole log
  // would be taken.
  const std::string first = log.substr(0, log.find("\r\n"));
  EXPECT_TRUE(first.find(" " + before + " ") != std::string::npos || first.find(" " + after + " ") != std::string::npos)
      << first << " (today " << before << ")";
  // The five characters are the blank and the word given on the command line, which must close the
  // start line.
  EXPECT_EQ(first.substr(first.size() - 5), " here");
}

}  // namespace
}  // namespace dos
