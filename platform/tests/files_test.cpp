#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "dos_error.h"
#include "files.h"
#include "testkit.h"
#include "textfile.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace dos {
namespace {

using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

TEST(HostPath, MapsDrivesAndSeparators) {
  TESTKIT_LINUX_ONLY("drives are directories of the host");
  testkit::SetEnvironment("DOSDRIVE_D", "/srv/cd");
  testkit::SetEnvironment("HOME", "/home/u");
  testkit::UnsetEnvironment("DOSDRIVE_C");
  EXPECT_EQ(HostPath("d:\\"), "/srv/cd/");
  EXPECT_EQ(HostPath("D:"), "/srv/cd");
  EXPECT_EQ(HostPath("d:\\stage\\a.txt"), "/srv/cd/stage/a.txt");
  EXPECT_EQ(HostPath("d:stage"), "/srv/cd/stage");
  EXPECT_EQ(HostPath("c:\\dos\\picswap.cfg"), "/home/u/.dosdrives/c/dos/picswap.cfg");
  EXPECT_EQ(HostPath("\\tmp\\x"), "/tmp/x");
  EXPECT_EQ(HostPath("..\\MENU.TXT"), "../MENU.TXT");
  EXPECT_EQ(HostPath("notes.txt"), "notes.txt");
}

int OpenError(const std::string& name, Access access = Access::Read) {
  InFile f;
  return InFile::TryOpen(name, f, access);
}

TEST(Files, OpenFailuresCarryTheDosNumbers) {
  TempDir dir;
  WriteFile(dir / "ro.txt", "x");
  testkit::SetMode(dir / "ro.txt", 0444);
  EXPECT_EQ(OpenError(dir / "missing.txt"), kFileNotFound);
  EXPECT_EQ(OpenError(dir / "nodir/missing.txt"), kPathNotFound);
  EXPECT_EQ(OpenError(dir.path()), kAccessDenied);
  // Only plain files are sources: a pipe would never end (nor would the
  // open return without a writer), a device is no file of the user's.
  // (The named pipe is Linux's; NUL is Windows's null device.)
  if (!testkit::kWindows) testkit::Shell("mkfifo '" + dir / "fifo" + "'");
  for (Access access : {Access::Read, Access::ReadWrite}) {
    if (!testkit::kWindows) {
      EXPECT_EQ(OpenError(dir / "fifo", access), kAccessDenied);
    }
    EXPECT_EQ(OpenError(testkit::kWindows ? "NUL" : "/dev/null", access), kAccessDenied);
  }
  EXPECT_EQ(OpenError(dir / "ro.txt"), 0);
  if (!testkit::IsRoot()) {
    EXPECT_EQ(OpenError(dir / "ro.txt", Access::ReadWrite), kAccessDenied);
  }
  try {
    OutFile::Create(dir / "nodir/new.txt");
    FAIL() << "created a file in a missing directory";
  } catch (const DosError& e) {
    EXPECT_EQ(e.code(), kPathNotFound);
    EXPECT_EQ(e.file(), dir / "nodir/new.txt");
  }
}

TEST(Files, ReadsAndSeeksThroughTheBuffer) {
  TempDir dir;
  std::string data;
  for (int i = 0; i < 200000; ++i) data += static_cast<char>(i * 7);
  WriteFile(dir / "data", data);
  InFile in = InFile::Open(dir / "data");
  EXPECT_EQ(in.Size(), 200000);
  EXPECT_EQ(in.ReadByte(), 0);
  in.Seek(199999);
  EXPECT_EQ(in.ReadByte(), static_cast<unsigned char>(data[199999]));
  EXPECT_EQ(in.ReadByte(), -1);
  EXPECT_TRUE(in.AtEnd());
  in.Seek(70000);
  std::string block(100, '\0');
  EXPECT_EQ(in.Read(block.data(), block.size()), 100u);
  EXPECT_EQ(block, data.substr(70000, 100));
  EXPECT_EQ(in.Position(), 70100);
  in.WriteAt(5, "Z", 1);
  char c = 0;
  in.ReadAt(5, &c, 1);
  EXPECT_EQ(c, 'Z');
}

// A large file is read where the host shows it in memory: every way of
// reading gives its bytes in their places, across the edges of the stretches
// held, with writes at a position seen at once and bytes added meanwhile
// read too.
TEST(Files, ReadsALargeFileAsItStands) {
  TempDir dir;
  const std::size_t size = (5 << 20) + 12345;
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
  WriteFile(dir / "big", data);
  InFile in = InFile::Open(dir / "big");
  std::string got;
  for (std::size_t i = 0; !in.AtEnd(); ++i) {
    if (i % 3 == 0) {
      std::string_view held = in.Peek();
      ASSERT_LE(held.size(), 64u * 1024);
      const std::size_t n = std::min<std::size_t>(held.size(), 1 + i * 977 % 70000);
      got.append(held.substr(0, n));
      in.Skip(n);
    } else if (i % 3 == 1) {
      got += static_cast<char>(in.ReadByte());
    } else {
      std::string part(1 + i * 7919 % 150000, '\0');
      part.resize(in.Read(part.data(), part.size()));
      got += part;
    }
  }
  ASSERT_EQ(got.size(), size);
  EXPECT_TRUE(got == data);
  for (std::int64_t at : {std::int64_t{3 << 20} - 1, std::int64_t{12}, std::int64_t{(2 << 20) + 5},
                          static_cast<std::int64_t>(size) - 1}) {
    in.Seek(at);
    EXPECT_EQ(in.ReadByte(), static_cast<unsigned char>(data[static_cast<std::size_t>(at)])) << at;
  }
  in.Seek(4 << 20);
  EXPECT_EQ(in.ReadByte(), static_cast<unsigned char>(data[4 << 20]));
  in.WriteAt((4 << 20) + 1, "Z", 1);
  EXPECT_EQ(in.ReadByte(), 'Z');
  in.Seek(static_cast<std::int64_t>(size));
  EXPECT_TRUE(in.AtEnd());
  in.WriteAt(static_cast<std::int64_t>(size), "tail", 4);
  in.Seek(static_cast<std::int64_t>(size) - 2);
  std::string end(10, '\0');
  end.resize(in.Read(end.data(), end.size()));
  EXPECT_EQ(end, data.substr(size - 2) + "tail");
}

// Should another program cut a file short while it is read, the rest is
// never taken for its bytes: the run is told once, with a read fault naming
// the file, by its reader's next step or else by the end of a result made
// meanwhile.
TEST(Files, ASourceCutShortUnderTheRunFails) {
  TESTKIT_LINUX_ONLY("sources shown in memory");
  TempDir dir;
  const auto expectReadFault = [&](const std::function<void()>& step, const char* what) {
    try {
      step();
      ADD_FAILURE() << what;
    } catch (const DosError& e) {
      EXPECT_EQ(e.code(), kReadFault) << what;
      EXPECT_EQ(e.file(), dir / "big") << what;
    }
  };
  const auto closesWhole = [&](const std::string& name) {
    OutFile out = OutFile::Create(dir / name);
    out.Write("fine");
    out.Close();
    EXPECT_EQ(ReadFile(dir / name), "fine");
  };
  std::string part(50000, '\0');
  // The reader reads on: its next step past the cut fails, and that is all.
  WriteFile(dir / "big", std::string(3 << 20, 'x'));
  {
    OutFile out = OutFile::Create(dir / "out1");
    InFile in = InFile::Open(dir / "big");
    EXPECT_EQ(in.Peek().substr(0, 3), "xxx");
    std::filesystem::resize_file(dir / "big", 100000);
    expectReadFault([&] { while (in.Read(part.data(), part.size()) != 0) out.Write(part); },
                    "read on past the file's end");
    out.Close();
  }
  closesWhole("next1");
  // The reader stops within the part it holds: the result's end fails, and
  // after that nothing else.
  WriteFile(dir / "big", std::string(3 << 20, 'x'));
  {
    OutFile out = OutFile::Create(dir / "out2");
    InFile in = InFile::Open(dir / "big");
    EXPECT_EQ(in.Peek().substr(0, 3), "xxx");
    std::filesystem::resize_file(dir / "big", 1000);
    out.Write(std::string_view(part.data(), in.Read(part.data(), 30000)));
    expectReadFault([&] { out.Close(); }, "a result made from a cut source was closed as whole");
  }
  closesWhole("next2");
  // The same when the reader has gone before the result ends.
  WriteFile(dir / "big", std::string(3 << 20, 'x'));
  {
    OutFile out = OutFile::Create(dir / "out3");
    {
      InFile in = InFile::Open(dir / "big");
      EXPECT_EQ(in.Peek().substr(0, 3), "xxx");
      std::filesystem::resize_file(dir / "big", 1000);
      out.Write(std::string_view(part.data(), in.Read(part.data(), 30000)));
    }
    expectReadFault([&] { out.Close(); }, "a result made from a gone cut source was closed as whole");
  }
  closesWhole("next3");
}

// Room set aside for a result makes no difference to what is in it, and
// what is not used is given back however the file ends: closed, committed,
// started over or dropped.
TEST(Files, RoomSetAsideIsGivenBackWhenTheFileEnds) {
  TESTKIT_LINUX_ONLY("the disk blocks a file holds");
#ifndef _WIN32
  TempDir dir;
  const std::string text(100000, 't');
  const auto onDisk = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<std::int64_t>(st.st_blocks) * 512;
  };
  struct Ending {
    const char* name;
    std::function<void(const std::string& path)> run;  // writes text to path, setting room aside
  };
  const Ending endings[] = {
      {"closed", [&](const std::string& path) {
         OutFile out = OutFile::Create(path);
         out.SetAside(8 << 20);
         out.Write(text);
         out.Close();
       }},
      {"committed", [&](const std::string& path) {
         WriteFile(path, "old");
         OutFile out = OutFile::CreateReplacement(path);
         out.SetAside(8 << 20);
         out.Write(text);
         out.Commit();
       }},
      {"started over", [&](const std::string& path) {
         OutFile out = OutFile::CreateDerived(path);
         out.SetAside(8 << 20);
         out.Write(std::string(300000, 'x'));
         out.StartOver();
         out.Write(text);
         out.Close();
       }},
      {"dropped", [&](const std::string& path) {
         OutFile out = OutFile::CreateDerived(path);
         out.SetAside(8 << 20);
         out.Write(text);
         out.Flush();
       }},
  };
  for (const Ending& ending : endings) {
    const std::string path = dir / ending.name;
    ending.run(path);
    EXPECT_EQ(ReadFile(path), text) << ending.name;
    EXPECT_LT(onDisk(path), 1 << 20) << ending.name;
  }
  // While the file is written, the room is held.
  OutFile out = OutFile::Create(dir / "open");
  out.SetAside(8 << 20);
  out.Write(text);
  out.Flush();
  EXPECT_GE(onDisk(dir / "open"), 8 << 20);
  out.Close();
#endif
}

TEST(Files, BytesMadeInTheBufferKeepTheirPlaceAmongWrites) {
  TempDir dir;
  OutFile out = OutFile::Create(dir / "made");
  std::string expected;
  out.Write("ab");
  char* room = out.Room(5);
  std::memcpy(room, "cdXYZ", 5);
  out.Wrote(2);  // only "cd" is kept
  expected += "abcd";
  // Rooms of many sizes, up to the largest, among plain writes: whatever
  // has to go out first to make room, every byte stays in its place.
  for (std::size_t i = 0; i < 200; ++i) {
    const std::size_t size = i % 7 == 0 ? OutFile::kRoomMost : (i * 7919) % 20000;
    room = out.Room(size);
    for (std::size_t k = 0; k < size; ++k) room[k] = static_cast<char>('a' + (i + k) % 26);
    out.Wrote(size);
    expected.append(room, size);
    out.Write(std::string(i % 5, '0' + static_cast<char>(i % 10)));
    expected.append(i % 5, '0' + static_cast<char>(i % 10));
    out.WriteByte('!');
    expected += '!';
  }
  EXPECT_EQ(out.Position(), static_cast<std::int64_t>(expected.size()));
  out.Close();
  EXPECT_EQ(ReadFile(dir / "made"), expected);
}

TEST(Files, RenameNeverReplaces) {
  TempDir dir;
  WriteFile(dir / "a", "A");
  WriteFile(dir / "b", "B");
  EXPECT_EQ(TryRename(dir / "a", dir / "b"), kAccessDenied);
  EXPECT_EQ(ReadFile(dir / "b"), "B");
  EXPECT_EQ(TryRename(dir / "missing", dir / "c"), kFileNotFound);
  EXPECT_EQ(TryRename(dir / "a", dir / "c"), 0);
  EXPECT_EQ(ReadFile(dir / "c"), "A");
  EXPECT_FALSE(testkit::FileExists(dir / "a"));
}

// A file moved into another's place takes only a plain file's: a pipe or
// a device in the way (say /dev/null, named by a user's settings) stays.
TEST(Files, AFileMovedIntoPlaceReplacesOnlyAPlainFile) {
  TESTKIT_LINUX_ONLY("named pipes and device nodes");
  TempDir dir;
  WriteFile(dir / "new", "N");
  WriteFile(dir / "old", "O");
  testkit::Shell("mkfifo '" + dir / "fifo" + "'");
  std::vector<std::string> nodes = {"fifo"};
  if (testkit::IsRoot() && testkit::Shell("mknod '" + (dir / "null") + "' c 1 3 && echo made") == "made\n") {
    nodes.push_back("null");
  }
  for (const std::string& node : nodes) {
    EXPECT_EQ(TryReplaceFile(dir / "new", dir / node), kAccessDenied) << node;
    EXPECT_EQ(testkit::Shell("cd '" + dir.path() + "' && test -p fifo && { test -c null || ! test -e null; } && echo kept"),
              "kept\n")
        << node;
    EXPECT_EQ(ReadFile(dir / "new"), "N") << node;
  }
  EXPECT_EQ(TryReplaceFile(dir / "new", dir / "old"), 0);
  EXPECT_EQ(ReadFile(dir / "old"), "N");
  EXPECT_FALSE(testkit::FileExists(dir / "new"));
}

TEST(Files, ReplacementTakesItsTargetsPlaceOnlyWhenCommitted) {
  TempDir dir;
  WriteFile(dir / "log", "old");
  testkit::SetMode(dir / "log", 0640);
  {
    OutFile out = OutFile::CreateReplacement(dir / "log");
    out.Write(std::string(100000, 'h'));
    // While it is written the new file has no name (on file systems that
    // allow it, as /tmp's do here), so a killed run leaves nothing behind.
    // Windows names it at once and removes it with its last handle.
    if (!testkit::kWindows) {
      EXPECT_EQ(testkit::ListNames(dir.path()), std::vector<std::string>{"log"});
    }
  }  // not committed
  EXPECT_EQ(ReadFile(dir / "log"), "old");
  EXPECT_EQ(testkit::ListNames(dir.path()), std::vector<std::string>{"log"});
  OutFile out = OutFile::CreateReplacement(dir / "log");
  out.WriteLine("new");
  out.Commit();
  EXPECT_EQ(ReadFile(dir / "log"), "new\r\n");
  EXPECT_EQ(testkit::ListNames(dir.path()), std::vector<std::string>{"log"});
  TESTKIT_LINUX_ONLY("permission bits");
  EXPECT_EQ(testkit::Shell("stat -c %a " + dir / "log"), "640\n");
}

TEST(Files, StartingOverDropsAllThatWasWritten) {
  TempDir dir;
  WriteFile(dir / "log", "old");
  // More than the buffer holds, so that some of it is in the file already.
  OutFile out = OutFile::CreateReplacement(dir / "log");
  out.Write(std::string(300000, 'a'));
  out.StartOver();
  EXPECT_EQ(out.Position(), 0);
  out.Write("new");
  out.Commit();
  EXPECT_EQ(ReadFile(dir / "log"), "new");
  OutFile page = OutFile::CreateDerived(dir / "page");
  page.Write(std::string(200000, 'b'));
  page.StartOver();
  page.Write(std::string(70000, 'c'));
  page.Close();
  EXPECT_EQ(ReadFile(dir / "page"), std::string(70000, 'c'));
  // The standard output is not the program's to take back.
  OutFile standard = OutFile::Create("");
  try {
    standard.StartOver();
    ADD_FAILURE() << "the standard output started over";
  } catch (const DosError& e) {
    EXPECT_EQ(e.code(), kAccessDenied);
  }
}

// The owner and group, as "uid:gid", and the permission bits, in octal.
std::string OwnerOf(const std::string& path) { return testkit::Shell("stat -c %u:%g '" + path + "'"); }
std::string ModeOf(const std::string& path) { return testkit::Shell("stat -c %a '" + path + "'"); }

// A file made at a name the program chose itself is never written through
// a link planted there, nor into a pipe or a directory, and grants no more
// than the source it is made from.
TEST(Files, ADerivedFileRefusesLinksAndGrantsNoMoreThanItsSource) {
  TESTKIT_LINUX_ONLY("symbolic links, named pipes and permission bits");
  TempDir dir;
  testkit::MakeDirectory(dir / "outside");
  WriteFile(dir / "outside/victim", "victim");
  testkit::Shell("cd '" + dir.path() + "' && ln -s outside/victim link && ln -s outside/none dangling && mkfifo fifo && mkdir sub");
  for (const char* name : {"link", "dangling", "fifo", "sub"}) {
    try {
      OutFile::CreateDerived(dir / name);
      ADD_FAILURE() << name << " was opened for writing";
    } catch (const DosError& e) {
      EXPECT_EQ(e.code(), kAccessDenied) << name;
      EXPECT_EQ(e.file(), dir / name) << name;
    }
  }
  EXPECT_EQ(ReadFile(dir / "outside/victim"), "victim");
  EXPECT_FALSE(testkit::FileExists(dir / "outside/none"));

  // (The figures hold under the usual umasks, 022 and 002.)
  struct Case {
    unsigned source;
    const char* existing;  // the mode of a file already there, or null
    const char* made;
  };
  const Case cases[] = {
      {0600, nullptr, "600\n"},   // a private text gives a private page
      {0640, nullptr, "640\n"},
      {0444, nullptr, "644\n"},   // its owner may write it again
      {04755, nullptr, "644\n"},  // no run or set-id bit
      {0600, "644", "600\n"},     // an existing page loses what the source lacks
      {0644, "700", "700\n"},     // and keeps what its owner chose within that
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + (c.existing != nullptr ? std::string(" over ") + c.existing : ""));
    WriteFile(dir / "source", "text");
    testkit::SetMode(dir / "source", c.source);
    testkit::Shell("rm -f '" + dir / "page" + "'");
    if (c.existing != nullptr) {
      WriteFile(dir / "page", "an old page that is longer");
      testkit::SetMode(dir / "page", static_cast<unsigned>(std::stoul(c.existing, nullptr, 8)));
    }
    InFile source = InFile::Open(dir / "source", Access::Read);
    OutFile page = OutFile::CreateDerived(dir / "page", &source);
    page.Write("new");
    page.Close();
    EXPECT_EQ(ReadFile(dir / "page"), "new");
    EXPECT_EQ(ModeOf(dir / "page"), c.made);
  }
}

// Root making a file in place of another user's keeps it that user's.
TEST(Files, AReplacementMadeByRootKeepsTheOwnerAndGroup) {
  if (!testkit::IsRoot()) GTEST_SKIP() << "NOTICE: needs root to own files of another user; owner runs skipped";
  TempDir dir;
  WriteFile(dir / "log", "old");
  WriteFile(dir / "text", "old text");
  WriteFile(dir / "copy", "x");
  testkit::Shell("cd '" + dir.path() + "' && chown 65534:65534 log text && chmod 640 log text");
  OutFile out = OutFile::CreateReplacement(dir / "log");
  out.Write("new");
  out.Commit();
  EXPECT_EQ(ReadFile(dir / "log"), "new");
  EXPECT_EQ(OwnerOf(dir / "log"), "65534:65534\n");
  EXPECT_EQ(ModeOf(dir / "log"), "640\n");
  OutFile kept = OutFile::CreateReplacement(dir / "text");
  kept.Write("new text");
  kept.CommitKeepingBackup(dir / "text.bak");
  EXPECT_EQ(OwnerOf(dir / "text"), "65534:65534\n");
  EXPECT_EQ(ReadFile(dir / "text.bak"), "old text");
  ASSERT_EQ(TryCopyPermissions(dir / "text.bak", dir / "copy"), 0);
  EXPECT_EQ(OwnerOf(dir / "copy"), "65534:65534\n");
  EXPECT_EQ(ModeOf(dir / "copy"), "640\n");
}

// The source moves to its backup name and the new file takes its name, in
// steps that leave no third file; what is not a plain file at the backup
// name (a link planted there) is not replaced.
TEST(Files, CommitKeepingBackupReplacesOnlyAnOldBackup) {
  TempDir dir;
  WriteFile(dir / "t.txt", "old");
  WriteFile(dir / "t.bak", "older");
  {
    OutFile out = OutFile::CreateReplacement(dir / "t.txt");
    out.Write("new");
    out.CommitKeepingBackup(dir / "t.bak");
  }
  EXPECT_EQ(ReadFile(dir / "t.txt"), "new");
  EXPECT_EQ(ReadFile(dir / "t.bak"), "old");
  EXPECT_EQ(testkit::ListNames(dir.path()), (std::vector<std::string>{"t.bak", "t.txt"}));
  TESTKIT_LINUX_ONLY("symbolic links");
  testkit::Shell("cd '" + dir.path() + "' && rm t.bak && ln -s t.txt t.bak");
  {
    OutFile out = OutFile::CreateReplacement(dir / "t.txt");
    out.Write("newer");
    try {
      out.CommitKeepingBackup(dir / "t.bak");
      ADD_FAILURE() << "a link at the backup name was replaced";
    } catch (const DosError& e) {
      EXPECT_EQ(e.code(), kAccessDenied);
      EXPECT_EQ(e.file(), dir / "t.bak");
    }
  }
  EXPECT_EQ(ReadFile(dir / "t.txt"), "new");
  EXPECT_TRUE(IsLink(dir / "t.bak"));
  EXPECT_EQ(testkit::ListNames(dir.path()), (std::vector<std::string>{"t.bak", "t.txt"}));
}

TEST(TextReader, FollowsTheLineRules) {
  struct Case {
    std::string content;
    LineEnds ends;
    std::vector<std::string> lines;
  } cases[] = {
      {"", LineEnds::CarriageReturn, {}},
      {"abc", LineEnds::CarriageReturn, {"abc"}},
      {"a\r\nb\r\n", LineEnds::CarriageReturn, {"a", "b"}},
      {"a\r\n\r\n", LineEnds::CarriageReturn, {"a", ""}},
      {"a\rb\r\r\nc", LineEnds::CarriageReturn, {"a", "b", "", "c"}},
      {"a\nb\r\n", LineEnds::CarriageReturn, {"a\nb"}},
      {"a\nb\r\n\nc", LineEnds::AlsoLineFeed, {"a", "b", "", "c"}},
      {"a\r\nb\x1a" "c\r\nd", LineEnds::CarriageReturn, {"a", "b"}},
      {"\x1a" "abc", LineEnds::CarriageReturn, {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteFile(dir / "t", c.content);
    InFile in = InFile::Open(dir / "t", Access::Read);
    TextReader reader(in, c.ends);
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(line)) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << testing::PrintToString(c.content);
  }
}

TEST(TextReader, CutsLongLinesAndSkipsTheirRest) {
  TempDir dir;
  WriteFile(dir / "t", std::string(100000, 'x') + "\r\nshort\r\n");
  InFile in = InFile::Open(dir / "t", Access::Read);
  TextReader reader(in);
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line, 80));
  EXPECT_EQ(line, std::string(80, 'x'));
  ASSERT_TRUE(reader.ReadLine(line, 80));
  EXPECT_EQ(line, "short");
  EXPECT_FALSE(reader.ReadLine(line, 80));
}

TEST(ListDirectory, GivesKindsSizesAndHiddenNames) {
  TESTKIT_LINUX_ONLY("symbolic links, and names beginning with \".\" hidden");
  TempDir dir;
  testkit::MakeDirectory(dir / "sub");
  testkit::MakeDirectory(dir / ".hid");
  WriteFile(dir / "f.txt", "12345");
  testkit::Shell("ln -s sub " + dir / "link");
  std::vector<DirEntry> entries;
  ASSERT_EQ(ListDirectory(dir.path(), entries), 0);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].name, ".");
  EXPECT_EQ(entries[1].name, "..");
  for (const DirEntry& e : entries) {
    if (e.name == "sub") {
      EXPECT_EQ(e.attributes & (kDirectory | kHidden), unsigned{kDirectory});
    }
    if (e.name == ".hid") {
      EXPECT_EQ(e.attributes & (kDirectory | kHidden), unsigned{kDirectory | kHidden});
    }
    if (e.name == "f.txt") {
      EXPECT_EQ(e.size, 5);
    }
    if (e.name == "link") {
      EXPECT_EQ(e.attributes & kDirectory, 0u);
    }
  }
  EXPECT_EQ(ListDirectory(dir / "missing", entries), kPathNotFound);
}

}  // namespace
}  // namespace dos
