#include <gtest/gtest.h>

#include <cstring>

#include "dos_error.h"
#include "files.h"
#include "testkit.h"
#include "textfile.h"

namespace dos {
namespace {

using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

TEST(HostPath, MapsDrivesAndSeparators) {
  ::setenv("DOSDRIVE_D", "/srv/cd", 1);
  ::setenv("HOME", "/home/u", 1);
  ::unsetenv("DOSDRIVE_C");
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

TEST(Files, ReplacementTakesItsTargetsPlaceOnlyWhenCommitted) {
  TempDir dir;
  WriteFile(dir / "log", "old");
  testkit::SetMode(dir / "log", 0640);
  {
    OutFile out = OutFile::CreateReplacement(dir / "log");
    out.Write(std::string(100000, 'h'));
    // While it is written the new file has no name (on file systems that
    // allow it, as /tmp's do here), so a killed run leaves nothing behind.
    EXPECT_EQ(testkit::ListNames(dir.path()), std::vector<std::string>{"log"});
  }  // not committed
  EXPECT_EQ(ReadFile(dir / "log"), "old");
  EXPECT_EQ(testkit::ListNames(dir.path()), std::vector<std::string>{"log"});
  OutFile out = OutFile::CreateReplacement(dir / "log");
  out.WriteLine("new");
  out.Commit();
  EXPECT_EQ(ReadFile(dir / "log"), "new\r\n");
  EXPECT_EQ(testkit::ListNames(dir.path()), std::vector<std::string>{"log"});
  EXPECT_EQ(testkit::Shell("stat -c %a " + dir / "log"), "640\n");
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
