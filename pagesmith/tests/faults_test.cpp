// The careful user's worst day: a full disk, no access, odd names.
#include <gtest/gtest.h>

#include <algorithm>

#include "testkit.h"

namespace {

using testkit::FileExists;
using testkit::ListNames;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

const std::string kBanner =
    "PAGESMITH  - turns text files into HTML pages\n"
    "Converts textfiles into HTM pages. (Average overhead:6% Maximum overhead:30%)\n"
    "\n";

const std::string kNote = "Caff\x8a & t\x82\r\n\r\nSecond line <b>\r\n";

std::string Head(const std::string& title) {
  return "<HTML>\r\n<HEAD>\r\n<TITLE>" + title + "</TITLE>\r\n</HEAD>\r\n<BODY>\r\n<BODY BGCOLOR=#FFFFFF>\r\n";
}
const std::string kTail = "</BODY>\r\n</HTML>\r\n";

testkit::RunResult Pagesmith(const std::string& cwd, const std::vector<std::string>& args,
                             const std::string& input = "", testkit::RunOptions options = {}) {
  options.cwd = cwd;
  return testkit::Run(testkit::Program("pagesmith"), args, input, options);
}

// Lines of mixed text, and the body of their page.
std::string Mixed(int lines, std::string* body = nullptr) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "line " + std::to_string(i) + " <tag> & \"q\" caff\x8a\r\n";
    if (body != nullptr) *body += "line " + std::to_string(i) + " &lt;tag&gt; &amp; &quot;q&quot; caff&egrave;\r\n<P>";
  }
  return text;
}

TEST(PagesmithFaults, AFullDiskEndsTheRunWithTheReportAndNeverADone) {
  std::string body;
  const std::string mixed = Mixed(4000, &body);
  struct Case {
    const char* what;
    std::string source, page;
    long leave;  // bytes left free once the sources stand on the disk
  } cases[] = {
      // The page passes the free space while the source is read.
      {"mid-run", mixed, Head("src.txt") + body + kTail, 40 * 1024},
      // The whole page waits in the buffer: only closing it finds the disk full.
      {"at the close", kNote,
       Head("src.txt") + "Caff&egrave; &amp; t&eacute;\r\n<P>Second line &lt;b&gt;\r\n<P>" + kTail, 1024},
  };
  for (const Case& c : cases) {
    testkit::SmallFileSystem disk(512);
    if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a small tmpfs; disk-full runs skipped";
    WriteFile(disk / "src.txt", c.source);
    WriteFile(disk / "later.txt", "later");
    disk.FillLeaving(c.leave);
    auto r = Pagesmith(disk.path(), {"src.txt", "later.txt"});
    EXPECT_EQ(r.exitCode, 39) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, "Runtime error 39: disk full: src.htm\n") << c.what;
    EXPECT_EQ(r.out.find("DONE"), std::string::npos) << c.what << ": " << r.out;
    EXPECT_EQ(r.out.rfind(kBanner + "Converting src.txt.. ", 0), 0u) << c.what << ": " << r.out;
    EXPECT_EQ(ReadFile(disk / "src.txt"), c.source) << c.what;
    EXPECT_EQ(ReadFile(disk / "later.txt"), "later") << c.what;
    EXPECT_FALSE(FileExists(disk / "later.htm")) << c.what << ": a later source is not converted";
    // What was written before the disk filled is kept, and it is the page's
    // true beginning.
    const std::string page = ReadFile(disk / "src.htm");
    EXPECT_LT(page.size(), c.page.size()) << c.what;
    EXPECT_TRUE(c.page.compare(0, page.size(), page) == 0) << c.what << ": " << page.size() << " bytes kept";
  }
}

TEST(PagesmithFaults, NoAccessIsReportedAndChangesNothing) {
  TempDir dir;
  WriteFile(dir / "NOTE.TXT", kNote);
  testkit::MakeDirectory(dir / "folder.txt");
  WriteFile(dir / "plain", "plain");
  struct Case {
    const char* what;
    std::string name;
    int code;
    std::string report;
  } cases[] = {
      {"a directory where a source is expected", "folder.txt", 5, "Runtime error 5: access denied: folder.txt\n"},
      {"a file where a directory is expected", "plain/NOTE.TXT", 3,
       "Runtime error 3: path not found: plain/NOTE.TXT\n"},
      {"a drive that is not mapped", "q:\\NOTE.TXT", 3, "Runtime error 3: path not found: q:\\NOTE.TXT\n"},
  };
  testkit::RunOptions unmapped;
  unmapped.env = {{"HOME", dir.path()}};
  unmapped.unset = {"DOSDRIVE_Q"};
  const auto before = ListNames(dir.path());
  for (const Case& c : cases) {
    // The later name is never reached: the run ends at its first failure.
    auto r = Pagesmith(dir.path(), {c.name, "NOTE.TXT"}, "", unmapped);
    EXPECT_EQ(r.err, c.report) << c.what;
    EXPECT_EQ(r.exitCode, c.code) << c.what;
    EXPECT_EQ(r.out, kBanner) << c.what << ": no row for a source that did not open";
    EXPECT_EQ(ListNames(dir.path()), before) << c.what;
    EXPECT_EQ(ListNames(dir / "folder.txt").size(), 0u) << c.what;
  }
  EXPECT_EQ(ReadFile(dir / "NOTE.TXT"), kNote);
  EXPECT_EQ(ReadFile(dir / "plain"), "plain");

  if (!testkit::IsRoot()) {
    // A read-only source: the open asks for writing too, so it is refused
    // before its row. A read-only directory: the page cannot be created.
    testkit::SetMode(dir / "NOTE.TXT", 0444);
    auto r = Pagesmith(dir.path(), {"NOTE.TXT"});
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(r.err, "Runtime error 5: access denied: NOTE.TXT\n");
    EXPECT_EQ(r.out, kBanner);
    testkit::SetMode(dir / "NOTE.TXT", 0644);
    TESTKIT_LINUX_ONLY("directories without write permission");
    testkit::MakeDirectory(dir / "locked");
    WriteFile(dir / "locked/a.txt", "a");
    testkit::SetMode(dir / "locked", 0555);
    r = Pagesmith(dir / "locked", {"a.txt"});
    testkit::SetMode(dir / "locked", 0755);
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(r.err, "Runtime error 5: access denied: a.htm\n");
    EXPECT_EQ(r.out, kBanner + "Converting a.txt.. \n");
    EXPECT_EQ(ListNames(dir / "locked"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"NOTE.TXT", "folder.txt", "locked", "plain"}));
  }
}

TEST(PagesmithFaults, AReadOnlyFileSystemIsReportedAndChangesNothing) {
  testkit::SmallFileSystem disk(256);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a small tmpfs; read-only run skipped";
  WriteFile(disk / "NOTE.TXT", kNote);
  ASSERT_TRUE(disk.MakeReadOnly());
  // The source is opened for reading and writing, as record files are, so a
  // write-protected medium refuses it before its row.
  auto r = Pagesmith(disk.path(), {"NOTE.TXT"});
  EXPECT_EQ(r.exitCode, 19) << r.err;
  EXPECT_EQ(r.err, "Runtime error 19: disk write-protected: NOTE.TXT\n");
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(ListNames(disk.path()), std::vector<std::string>{"NOTE.TXT"});
  EXPECT_EQ(ReadFile(disk / "NOTE.TXT"), kNote);
}

TEST(PagesmithFaults, OddNamesGoThroughUnharmed) {
  struct Case {
    std::string source, page, title;
  } cases[] = {
      {"my notes.txt", "my notes.htm", "my notes.txt"},
      {"it's.txt", "it's.htm", "it's.txt"},
      {"a;b.txt", "a;b.htm", "a;b.txt"},
      {"$(touch PWNED).txt", "$(touch PWNED).htm", "$(touch PWNED).txt"},
      {"`touch PWNED` & <x>.txt", "`touch PWNED` & <x>.htm", "`touch PWNED` &amp; &lt;x&gt;.txt"},
      {"-x.txt", "-x.htm", "-x.txt"},
      {"--help", "--help.htm", "--help"},
      {"-h", "-h.htm", "-h"},
      // UTF-8 names: every character stays whole in the title, and the
      // accented vowels become the same entities as in a DOS or Windows name.
      {"caff\xc3\xa8 \xc3\xa0 la t\xc3\xa9.txt", "caff\xc3\xa8 \xc3\xa0 la t\xc3\xa9.htm",
       "caff&egrave; &agrave; la t&eacute;.txt"},
      {"\xe9\x99\x84\xe5\xbd\x95 \xe0\xa4\xb9\xe0\xa4\xbf.txt", "\xe9\x99\x84\xe5\xbd\x95 \xe0\xa4\xb9\xe0\xa4\xbf.htm",
       "\xe9\x99\x84\xe5\xbd\x95 \xe0\xa4\xb9\xe0\xa4\xbf.txt"},
  };
  TempDir dir;
  std::vector<std::string> args, expected;
  for (const Case& c : cases) {
    if (!testkit::NameAllowed(c.source)) continue;  // a name this host refuses
    WriteFile(dir / c.source, "a & b\r\n");
    args.push_back(c.source);
    expected.push_back(c.source);
    expected.push_back(c.page);
  }
  auto r = Pagesmith(dir.path(), args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const Case& c : cases) {
    if (!testkit::NameAllowed(c.source)) continue;  // a name this host refuses
    EXPECT_NE(r.out.find("\nConverting " + c.source + ".. DONE. (+"), std::string::npos) << c.source << "\n" << r.out;
    EXPECT_EQ(ReadFile(dir / c.page), Head(c.title) + "a &amp; b\r\n<P>" + kTail) << c.source;
    EXPECT_EQ(ReadFile(dir / c.source), "a & b\r\n") << c.source;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListNames(dir.path()), expected) << "no file but the sources and their pages";

  // The same names typed at the prompt, blanks at either end included.
  for (const std::string& name : {std::string(" it's; $(touch PWNED) -x.txt "), std::string("-x.txt")}) {
    TempDir typed;
    WriteFile(typed / name, "x");
    r = Pagesmith(typed.path(), {}, name + "\n");
    EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
    const std::string page = name.substr(0, name.find('.')) + ".htm";
    EXPECT_EQ(ReadFile(typed / page), Head(name) + "x" + kTail) << name;
    EXPECT_EQ(ListNames(typed.path()).size(), 2u) << name;
  }
}

// The page's name is one the program derives: a link planted there is
// refused, never followed. A private text gives an equally private page,
// and a source that is no plain file is refused before its row.
TEST(PagesmithFaults, NoPageLeaksThroughALinkOrAWiderMode) {
  TESTKIT_LINUX_ONLY("symbolic links and permission bits");
  TempDir dir;
  testkit::MakeDirectory(dir / "outside");
  testkit::MakeDirectory(dir / "work");
  WriteFile(dir / "outside/victim.txt", "victim");
  testkit::MakeLink("../outside/victim.txt", dir / "work/n.htm");
  WriteFile(dir / "work/n.txt", kNote);
  testkit::RunResult r = Pagesmith(dir / "work", {"n.txt"});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.err, "Runtime error 5: access denied: n.htm\n");
  EXPECT_EQ(ReadFile(dir / "outside/victim.txt"), "victim");
  EXPECT_TRUE(testkit::IsLink(dir / "work/n.htm"));

  WriteFile(dir / "work/letter.txt", kNote);
  testkit::SetMode(dir / "work/letter.txt", 0600);
  testkit::MakePipe(dir / "work/pipe.txt");
  r = Pagesmith(dir / "work", {"letter.txt", "pipe.txt"});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.err, "Runtime error 5: access denied: pipe.txt\n");
  EXPECT_EQ(r.out.find("Converting pipe.txt"), std::string::npos) << r.out;
  EXPECT_EQ(testkit::ModeOf(dir / "work/letter.htm"), 0600u);
  EXPECT_FALSE(FileExists(dir / "work/pipe.htm"));
}

}  // namespace
