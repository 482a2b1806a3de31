// The careful user's worst day for the regenerator generator: a full disk,
// no access and odd names. The source is never changed, and the program
// written stays valid Pascal that writes the file under the name typed.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "regenix.h"
#include "testkit.h"

namespace regenix {
namespace {

using testkit::FileExists;
using testkit::ListNames;
using testkit::MakeDirectory;
using testkit::ReadFile;
using testkit::RunOptions;
using testkit::RunResult;
using testkit::TempDir;
using testkit::WriteFile;
using namespace std::string_literals;

const std::string kData = "Hi 'there'\r\n\0\xff"s;

RunResult Regenix(const std::string& cwd, const std::vector<std::string>& args, RunOptions options = {}) {
  options.cwd = cwd;
  return testkit::Run(testkit::Program("regenix"), args, "", options);
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xff);
  return data;
}

TEST(RegenixFaults, AFullDiskEndsWithTheReportAndLeavesTheSource) {
  testkit::SmallFileSystem disk(1024);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a small tmpfs; disk-full run skipped";
  // 80 KiB; its program, in arrays, is about 270 KB.
  const std::string source = RandomBytes(80 * 1024, 11);
  WriteFile(disk / "data.bin", source);
  const std::string program = GenerateProgram("data.bin", source);
  // No room at all, room for part of the program, and room for all but its
  // last block.
  for (long leave : {0L, 64L * 1024, static_cast<long>(program.size()) - 2000}) {
    std::remove((disk / "data.pas").c_str());
    std::remove((disk / ".filler").c_str());
    disk.FillLeaving(leave);
    RunResult r = Regenix(disk.path(), {"data.bin"});
    EXPECT_EQ(r.exitCode, 39) << leave << r.err;
    EXPECT_EQ(r.err, "Runtime error 39: disk full: data.pas\n") << leave;
    EXPECT_EQ(r.out, "") << leave;
    EXPECT_TRUE(ReadFile(disk / "data.bin") == source) << leave;
    // What was written before the disk filled is kept, and it is the true
    // start of the program.
    std::string written = ReadFile(disk / "data.pas");
    EXPECT_LT(written.size(), program.size()) << leave;
    EXPECT_GE(static_cast<long>(written.size()) + 8192, leave) << "the disk was full before the run";
    EXPECT_TRUE(written == program.substr(0, written.size())) << leave;
  }
}

TEST(RegenixFaults, NoAccessGivesTheReportNamingTheFileAndChangesNothing) {
  TempDir dir;
  MakeDirectory(dir / "folder.bin");
  WriteFile(dir / "file", "12");
  WriteFile(dir / "data.bin", kData);
  MakeDirectory(dir / "data.pas");
  struct Case {
    std::string word;
    std::string err;
  };
  const Case cases[] = {
      {"folder.bin", "Runtime error 5: access denied: folder.bin\n"},          // a directory as the source
      {"data.bin", "Runtime error 5: access denied: data.pas\n"},              // a directory as the result
      {"file/data.bin", "Runtime error 3: path not found: file/data.bin\n"},    // a file as a directory
      {"q:\\data.bin", "Runtime error 3: path not found: q:\\data.bin\n"},      // drive q: is not mapped
      {"missing.bin", "Runtime error 2: file not found: missing.bin\n"},
  };
  RunOptions unmapped;
  unmapped.env = {{"HOME", dir.path()}};
  unmapped.unset = {"DOSDRIVE_Q"};
  for (const Case& c : cases) {
    RunResult r = Regenix(dir.path(), {c.word}, unmapped);
    EXPECT_EQ(r.err, c.err) << c.word;
    EXPECT_EQ(r.exitCode, std::stoi(c.err.substr(14))) << c.word;
    EXPECT_EQ(r.out, "") << c.word;
  }
  EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"data.bin", "data.pas", "file", "folder.bin"}));
  EXPECT_TRUE(ListNames(dir / "data.pas").empty());
  EXPECT_EQ(ReadFile(dir / "data.bin"), kData);
}

TEST(RegenixFaults, ReadOnlyPlacesAndSourcesAreRefused) {
  // The source is opened for reading and writing, so a read-only one is
  // refused like a read-only place. A read-only file system binds root too;
  // read-only modes bind only another user, so those cases run as nobody.
  testkit::SmallFileSystem disk(64);
  if (!disk.mounted()) GTEST_SKIP() << "NOTICE: needs root to mount a read-only file system; run skipped";
  WriteFile(disk / "data.bin", kData);
  ASSERT_TRUE(disk.MakeReadOnly());
  RunResult r = Regenix(disk.path(), {"data.bin"});
  EXPECT_EQ(r.exitCode, 19) << r.err;
  EXPECT_EQ(r.err, "Runtime error 19: disk write-protected: data.bin\n");
  EXPECT_EQ(ListNames(disk.path()), std::vector<std::string>{"data.bin"});

  if (!testkit::HaveCommand("setpriv")) GTEST_SKIP() << "NOTICE: no setpriv to run as another user";
  TempDir dir;
  testkit::SetMode(dir.path(), 0755);
  struct Case {
    const char* sub;
    unsigned dirMode, fileMode;
    const char* err;
  } cases[] = {
      {"ro", 0555, 0666, "Runtime error 5: access denied: data.pas\n"},
      {"rw", 0777, 0444, "Runtime error 5: access denied: data.bin\n"},
  };
  RunOptions nobody;
  nobody.prefix = testkit::AsNobody();
  for (const Case& c : cases) {
    MakeDirectory(dir / c.sub);
    WriteFile(dir / c.sub + "/data.bin", kData);
    testkit::SetMode(dir / c.sub + "/data.bin", c.fileMode);
    testkit::SetMode(dir / c.sub, c.dirMode);
    r = Regenix(dir / c.sub, {"data.bin"}, nobody);
    EXPECT_EQ(r.exitCode, 5) << c.sub << r.err;
    EXPECT_EQ(r.err, c.err) << c.sub;
    EXPECT_EQ(ListNames(dir / c.sub), std::vector<std::string>{"data.bin"}) << c.sub;
    EXPECT_EQ(ReadFile(dir / c.sub + "/data.bin"), kData) << c.sub;
  }
}

// The program written for a source under an odd name, compiled and run in
// a fresh directory, writes the source again under that very name.
TEST(RegenixFaults, OddNamesGoThroughUnharmedAndTheProgramNamesThem) {
  struct Form {
    std::string word;
    const char* line;
  } forms[] = {
      {"new\nline.bin", " assign (w,'new'+chr(10)+'line.bin'); rewrite(w);\r\n"},
      {"\r\n'", " assign (w,chr(13)+chr(10)+''''); rewrite(w);\r\n"},
      {"a\x1b", " assign (w,'a'+chr(27)); rewrite(w);\r\n"},
  };
  for (const Form& f : forms) EXPECT_EQ(AssignLine(f.word), f.line);

  const std::string dir200(200, 'd');
  // (Only the names this host takes.)
  const std::vector<std::string> names = testkit::AllowedNames({
      "-x it's; $(touch PWNED) \xc3\xa8`id`.bin",
      "''.bin",
      "new\nline\tand\x1b" "escape.bin",
      "\r.bin",
      dir200 + "/" + std::string(50, 'f') + ".bin",  // 255 characters, the most the program can name
  });
  const bool haveFpc = testkit::HaveCommand("fpc");
  for (const std::string& name : names) {
    TempDir dir;
    MakeDirectory(dir / dir200);
    WriteFile(dir / name, kData);
    RunResult r = Regenix(dir.path(), {name});
    EXPECT_EQ(r.exitCode, 0) << name << r.err;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(ReadFile(dir / name), kData) << name;
    const std::string pas = OutputName(name);
    ASSERT_TRUE(FileExists(dir / pas)) << name;
    EXPECT_EQ(ReadFile(dir / pas), GenerateProgram(name, kData)) << name;
    if (!haveFpc) continue;
    WriteFile(dir / "regen.pas", ReadFile(dir / pas));
    RunOptions in;
    in.cwd = dir.path();
    RunResult compiled = testkit::Run("fpc", {"-v0", "-oregen", "-FU.", "regen.pas"}, "", in);
    ASSERT_EQ(compiled.exitCode, 0) << name << compiled.out << compiled.err;
    MakeDirectory(dir / "again");
    MakeDirectory(dir / ("again/" + dir200));
    in.cwd = dir / "again";
    RunResult regenerated = testkit::Run(dir / "regen", {}, "", in);
    ASSERT_EQ(regenerated.exitCode, 0) << name;
    EXPECT_EQ(ListNames(dir / "again").size(), name.size() == 255 ? 1u : 2u) << name;
    ASSERT_TRUE(FileExists(dir / ("again/" + name))) << name;
    EXPECT_EQ(ReadFile(dir / ("again/" + name)), kData) << name;
    EXPECT_FALSE(FileExists(dir / "PWNED"));
    EXPECT_FALSE(FileExists(dir / "again/PWNED"));
  }
  if (!haveFpc) GTEST_SKIP() << "NOTICE: Free Pascal (fpc) is not installed; compile runs skipped";
}

// The compiled program keeps at most 255 characters of the name it assigns,
// so for a longer name it would write some other file: none is written.
TEST(RegenixFaults, ANameTooLongForTheProgramIsRefused) {
  TempDir dir;
  const std::string name = std::string(200, 'd') + "/" + std::string(51, 'f') + ".bin";
  ASSERT_EQ(name.size(), 256u);
  MakeDirectory(dir / std::string(200, 'd'));
  WriteFile(dir / name, kData);
  RunResult r = Regenix(dir.path(), {name});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "The name is longer than 255 characters, more than the program written could name; nothing written.\n");
  EXPECT_EQ(ListNames(dir / std::string(200, 'd')), std::vector<std::string>{std::string(51, 'f') + ".bin"});
  EXPECT_EQ(ReadFile(dir / name), kData);
}

// The program's name is one REGENIX derives: a link planted there is
// refused, never followed; the program of a private file is as private; a
// source that is no plain file is refused and nothing is made.
TEST(RegenixFaults, NoProgramLeaksThroughALinkOrAWiderMode) {
  TESTKIT_LINUX_ONLY("symbolic links and permission bits");
  TempDir dir;
  MakeDirectory(dir / "outside");
  MakeDirectory(dir / "work");
  WriteFile(dir / "outside/victim.txt", "victim");
  testkit::MakeLink("../outside/victim.txt", dir / "work/n.pas");
  WriteFile(dir / "work/n.bin", kData);
  RunResult r = Regenix(dir / "work", {"n.bin"});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.err, "Runtime error 5: access denied: n.pas\n");
  EXPECT_EQ(ReadFile(dir / "outside/victim.txt"), "victim");

  WriteFile(dir / "work/key.bin", kData);
  testkit::SetMode(dir / "work/key.bin", 0600);
  r = Regenix(dir / "work", {"key.bin"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(testkit::ModeOf(dir / "work/key.pas"), 0600u);

  testkit::MakePipe(dir / "work/p.bin");
  r = Regenix(dir / "work", {"p.bin"});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.err, "Runtime error 5: access denied: p.bin\n");
  EXPECT_FALSE(testkit::FileExists(dir / "work/p.pas"));
}

}  // namespace
}  // namespace regenix
