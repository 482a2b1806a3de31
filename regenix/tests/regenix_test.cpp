/*
 * Checks the generator on three levels, from single functions to a whole round trip. The first
 * tests call OutputName and GenerateProgram directly and pin the derived names and the text line
 * by line, with Lines and Statements cutting a program into the parts compared. The RegenixRun
 * tests start the built command in a fresh directory and compare the file it writes with what
 * GenerateProgram returns, so the layout is spelled out in one place. The RegenixPascal tests go
 * through ExpectRegenerated, which needs Free Pascal and is skipped without it.
 */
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
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// Splits at CR LF pairs; a lone CR or LF stays inside its line. What follows the last pair is kept
// even when empty, so the result has at least one element and a text ending in CR LF gives a final
// empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
}

// The write statements of a program in the plain layout.
std::vector<std::string> Statements(const std::string& program) {
  // Four lines stand before the statements (program, var, begin, assign) and two after them
  // (close, end.), hence the six lines required and the offsets of 4 and 2 below.
  std::vector<std::string> lines = Lines(program);
  EXPECT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[2], "begin");
  EXPECT_EQ(lines[lines.size() - 2], " close(w);");
  return std::vector<std::string>(lines.begin() + 4, lines.end() - 2);
}

testkit::RunOptions In(const std::string& cwd) {
  testkit::RunOptions options;
  options.cwd = cwd;
  return options;
}

// The standard fixes the output of mt19937 for a given seed, so a size and seed name the same
// bytes on each run and a failure can be repeated.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xff);
  return data;
}

// The cut is made at the first dot of the file name, so arc.tar.gz becomes arc.pas. Dots in
// directories do not count, with either slash as separator, and a leading dot starts no extension:
// .profile keeps its whole name.
TEST(OutputName, DropsTheExtensionOfTheFileNameProper) {
  struct Case {
    const char* word;
    const char* expected;
  } cases[] = {
      {"data.bin", "data.pas"},
      {"data", "data.pas"},
      {"arc.tar.gz", "arc.pas"},
      {"./dir.v2/data.bin", "./dir.v2/data.pas"},
      {"./x.bin", "./x.pas"},
      {"C:\\SRC.OLD\\DATA.BIN", "C:\\SRC.OLD\\DATA.pas"},
      {".profile", ".profile.pas"},
  };
  for (const Case& c : cases) EXPECT_EQ(OutputName(c.word), c.expected) << c.word;
}

// An empty source still gets one empty write statement. The last line carries no CR LF, so Lines
// yields "end." as its last element.
TEST(GenerateProgram, EmptySourceGivesTheWholeFrame) {
  EXPECT_EQ(GenerateProgram("empty.bin", ""),
            "program regenerate;\r\n"
            "var w:text;\r\n"
            "begin\r\n"
            " assign (w,'empty.bin'); rewrite(w);\r\n"
            " write (w);\r\n"
            " close(w);\r\n"
            "end.");
}

// In the assign line an apostrophe is doubled inside the literal, whereas apostrophes in the data
// become chr(39). Element 3 is the assign line.
TEST(GenerateProgram, AssignLineDoublesApostrophesOfTheWord) {
  EXPECT_EQ(Lines(GenerateProgram("it's 'x'.bin", "a"))[3], " assign (w,'it''s ''x''.bin'); rewrite(w);");
}

TEST(GenerateProgram, ChainsChrPiecesAndLiterals) {
  struct Case {
    // A std::string, because one case holds a zero byte and has to give its length of 5; a plain C
    // string would end there. That case also marks the limits of literals: space and ~ stay as
    // they are, 127 becomes chr(127).
    std::string data;
    const char* statement;
  } cases[] = {
      {"Hi\r\n", " write (w,'Hi'+chr(13)+chr(10));"},
      {"\r\nab", " write (w,chr(13)+chr(10)+'ab');"},
      {"'", " write (w,chr(39));"},
      {"a'b", " write (w,'a'+chr(39)+'b');"},
      {"''", " write (w,chr(39)+chr(39));"},
      {std::string("\x7f\xff\x00 ~", 5), " write (w,chr(127)+chr(255)+chr(0)+' ~');"},
      {"x\x1f", " write (w,'x'+chr(31));"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Statements(GenerateProgram("s", c.data)), std::vector<std::string>{c.statement});
  }
}

// The frame of a statement takes 11 characters before the text and 3 after it, so 78 bytes make a
// line of 92. The 300 bytes split into three times 78 and a rest of 66.
TEST(GenerateProgram, PrintableRunsFill78BytesPerStatement) {
  std::vector<std::string> lines = Statements(GenerateProgram("s", std::string(300, 'A')));
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i], " write (w,'" + std::string(78, 'A') + "');");
    EXPECT_EQ(lines[i].size(), 92u);
  }
  EXPECT_EQ(lines[3], " write (w,'" + std::string(66, 'A') + "');");

  // The 78th byte already flushed its statement: the last one is empty.
  EXPECT_EQ(Statements(GenerateProgram("s", std::string(78, 'B'))),
            (std::vector<std::string>{" write (w,'" + std::string(78, 'B') + "');", " write (w);"}));
}

TEST(GenerateProgram, NoLineIsLongerThan100) {
  std::string data;
  // Runs of 20 equal bytes force breaks between chr() pieces: twenty times chr(255) joined by plus
  // signs would be 179 characters, far over the limit.
  for (int b = 255; b >= 0; --b) data += std::string(20, static_cast<char>(b));
  data += RandomBytes(20000, 7);
  std::size_t longest = 0;
  for (const std::string& line : Lines(GenerateProgram("s", data))) longest = std::max(longest, line.size());
  EXPECT_LE(longest, 100u);
  EXPECT_GT(longest, 92u);  // chr() pieces do pass the 92 of printable runs
}

// Larger sources: their bytes as arrays of short strings, one array to a
// procedure, so the compiled program holds few constants however large the
// source is.
TEST(GenerateProgram, LargeSourcesPutTheirBytesInArraysOfStrings) {
  // Printable runs, every other byte as #n, a quote never inside a literal;
  // a piece ends after 32 bytes, or sooner once its text passes 88
  // characters.
  std::string data = std::string(40, 'a') + "It's\r\n";
  for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
  // Brings the source past kSmallSource. The text so far is 302 bytes, and resize would cut it
  // short if kSmallSource were set below 301.
  data.resize(static_cast<std::size_t>(kSmallSource) + 1, 'z');
  // Each #255 takes four characters, so a piece of them is over 88 by its 23rd byte, short of the
  // 32 it could hold. The bytes of one full block therefore need more pieces than a block has,
  // which is what brings in block2.
  data += std::string(kPieceBytes * kPiecesPerBlock, '\xff') + "end";
  std::vector<std::string> lines = Lines(GenerateProgram("big.bin", data));
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{"program regenerate;", "var w:text;", "procedure block1;",
                                      "const d:array[1..4096] of string[32]=(",
                                      "'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa',",
                                      "'aaaaaaaaIt'#39's'#13#10#0#1#2#3#4#5#6#7#8#9#10#11#12#13#14#15#16#17,"}));
  // This piece carries on at byte 18 and ends at 32 bytes: 14 codes, 7 printable characters, the
  // quote as #39, and 10 more up to the digit 1.
  EXPECT_EQ(lines[6], "#18#19#20#21#22#23#24#25#26#27#28#29#30#31' !\"#$%&'#39'()*+,-./01',");

  // Each block declares as many strings as it holds and writes them all;
  // the main block calls the blocks in order and closes the file.
  std::vector<std::string> calls;
  std::size_t longest = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Measured before the continue below, so that lines outside the block headers count too.
    longest = std::max(longest, lines[i].size());
    if (lines[i].rfind("procedure block", 0) != 0) continue;
    calls.push_back(" " + lines[i].substr(10));
    const std::string& head = lines[i + 1];
    ASSERT_EQ(head.rfind("const d:array[1..", 0), 0u) << head;
    // The bound starts after the 17 characters of "const d:array[1.." and ends before the bracket.
    // It stays text, as it is compared with the loop line as well.
    const std::string count = head.substr(17, head.find(']') - 17);
    // Elements end in a comma and the last one in ");", so the scan stops on the last string of
    // the array. With the first string at i + 2, the count is end - (i + 2) + 1.
    std::size_t end = i + 2;
    while (end < lines.size() && lines[end].size() >= 2 && lines[end].compare(lines[end].size() - 2, 2, ");") != 0) ++end;
    ASSERT_LT(end + 3, lines.size());
    EXPECT_EQ(std::to_string(end - (i + 2) + 1), count) << lines[i];
    EXPECT_EQ(lines[end + 1], "var i:integer;");
    EXPECT_EQ(lines[end + 3], " for i:=1 to " + count + " do write(w,d[i]);");
  }
  EXPECT_LE(longest, 100u);
  EXPECT_EQ(calls, (std::vector<std::string>{" block1;", " block2;"}));
  std::vector<std::string> tail = {"begin", " assign (w,'big.bin'); rewrite(w);"};
  tail.insert(tail.end(), calls.begin(), calls.end());
  tail.insert(tail.end(), {" close(w);", "end."});
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(tail.size()), lines.end()), tail);
  // Four lines finish the last procedure after its array, and then comes the tail; one more step
  // back reaches the last string.
  EXPECT_EQ(lines[lines.size() - tail.size() - 5], "#255#255#255#255#255#255#255#255#255#255#255#255#255#255#255#255#255#255#255#255'end');");
}

// Compared whole with the standard output, so a change of wording in the program has to be made
// here too. The command-line tests expect the same first line.
const std::string kUsage =
    "REGENIX  - writes a Pascal program that regenerates a file\n"
    "Converts an binary file into its equivalent Pascal generator.\n"
    "\n"
    "Syntax: REGENIX source-file\n";

TEST(RegenixRun, UsageForAnythingButOneWord) {
  const std::vector<std::string> cases[] = {{}, {"a.bin", "b.bin"}, {"--help"}, {"-h"}, {"/?"}};
  for (const std::vector<std::string>& args : cases) {
    TempDir dir;
    // With a.bin present, a run that took its first word as a source would leave an a.pas in the
    // listing.
    WriteFile(dir / "a.bin", "x");
    testkit::RunResult r = testkit::Run(testkit::Program("regenix"), args, "", In(dir.path()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"a.bin"});
  }
}

TEST(RegenixRun, WritesTheProgramUnderTheDerivedName) {
  TempDir dir;
  testkit::MakeDirectory(dir / "dir.v2");
  const std::string data = RandomBytes(5000, 1);
  WriteFile(dir / "dir.v2/data.bin", data);
  // The old output is far longer than the new program, so writing over it without cutting it off
  // would leave a tail of o's.
  WriteFile(dir / "dir.v2/data.pas", std::string(100000, 'o'));  // an older output is replaced
  testkit::RunResult r = testkit::Run(testkit::Program("regenix"), {"dir.v2/data.bin"}, "", In(dir.path()));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir / "dir.v2/data.pas"), GenerateProgram("dir.v2/data.bin", data));
}

TEST(RegenixRun, TakesDosPaths) {
  TempDir dir;
  testkit::MakeDirectory(dir / "src");
  WriteFile(dir / "src/DATA.BIN", "Hi");
  testkit::RunOptions options;
  // Maps drive c: to the directory. No working directory is set, so the source is found through
  // the mapping alone, while the program still names the path as typed.
  options.env["DOSDRIVE_C"] = dir.path();
  testkit::RunResult r =
      testkit::Run(testkit::Program("regenix"), {"c:\\src\\DATA.BIN"}, "", options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "src/DATA.pas"), GenerateProgram("c:\\src\\DATA.BIN", "Hi"));
}

// The exit code is the number of the runtime error, and the result must not be created before the
// source is known to open.
TEST(RegenixRun, MissingSourceIsARuntimeErrorAndLeavesNoOutput) {
  TempDir dir;
  testkit::RunResult r = testkit::Run(testkit::Program("regenix"), {"missing.bin"}, "", In(dir.path()));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err.rfind("Runtime error 2", 0), 0u) << r.err;
  EXPECT_TRUE(ListNames(dir.path()).empty());
}

TEST(RegenixRun, NeverWritesOverItsSource) {
  TESTKIT_LINUX_ONLY("symbolic links");
  TempDir dir;
  WriteFile(dir / "prog.pas", "program keep;");
  WriteFile(dir / "data.pas", "keep me too");
  ASSERT_EQ(testkit::Shell("ln -s data.pas " + dir / "data.bin"), "");
  for (const char* word : {"prog.pas", "data.bin"}) {
    testkit::RunResult r = testkit::Run(testkit::Program("regenix"), {word}, "", In(dir.path()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("would be the source itself"), std::string::npos) << r.out;
  }
  EXPECT_EQ(ReadFile(dir / "prog.pas"), "program keep;");
  EXPECT_EQ(ReadFile(dir / "data.pas"), "keep me too");
}

// Runs REGENIX on data in a fresh directory, compiles the program it wrote
// with Free Pascal, removes the source and runs the program: it must write
// the source again, byte for byte.
void ExpectRegenerated(const std::string& data, const std::vector<std::string>& fpcOptions = {}) {
  // A skip or a failed ASSERT returns from this function, not from the test that called it, so a
  // caller's loop goes on with its next data. Both macros need a function that returns void.
  if (!testkit::HaveCommand("fpc")) GTEST_SKIP() << "Free Pascal (fpc) is not installed";
  TempDir dir;
  WriteFile(dir / "data.bin", data);
  testkit::RunResult r = testkit::Run(testkit::Program("regenix"), {"data.bin"}, "", In(dir.path()));
  ASSERT_EQ(r.exitCode, 0) << r.err;

  std::vector<std::string> args = fpcOptions;
  // The executable is named regen whatever the source is called, and -FU. keeps the compiler's
  // unit output in the temporary directory.
  for (const char* a : {"-v0", "-oregen", "-FU.", "data.pas"}) args.push_back(a);
  testkit::RunResult compiled = testkit::Run("fpc", args, "", In(dir.path()));
  ASSERT_EQ(compiled.exitCode, 0) << compiled.out << compiled.err;

  // With the source gone, a data.bin found after the run can only come from the compiled program.
  ASSERT_EQ(std::remove((dir / "data.bin").c_str()), 0);
  testkit::RunResult regenerated = testkit::Run(dir / "regen", {}, "", In(dir.path()));
  ASSERT_EQ(regenerated.exitCode, 0) << regenerated.err;
  ASSERT_TRUE(FileExists(dir / "data.bin"));
  std::string again = ReadFile(dir / "data.bin");
  ASSERT_EQ(again.size(), data.size());
  // A plain truth check keeps the bytes, up to a mebibyte of them, out of the failure message.
  EXPECT_TRUE(again == data) << "the regenerated file differs";
}

TEST(RegenixPascal, RegeneratesSmallFiles) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  // The 78 x's fill one statement exactly, so the apostrophes after them start a new one.
  for (const std::string& data : {std::string(), everyByte, std::string(78, 'x') + "''\r\n" + everyByte}) {
    ExpectRegenerated(data);
  }
}

TEST(RegenixPascal, RegeneratesALargerFileInBlocks) {
  ExpectRegenerated(RandomBytes(100 * 1024, 2));
}

// At no more than 32 bytes a string and 4096 strings a block, a mebibyte takes at least eight
// procedures, so their order is put to the test as well.
TEST(RegenixPascal, RegeneratesOneMebibyteOfRandomBytesWithAPlainFpc) {
  // Written as statements, these bytes need some 84,000 literals, more than
  // fpc's own object writer can take ("Internal error 2012101204"); in
  // arrays they compile as fpc is installed.
  ExpectRegenerated(RandomBytes(1 << 20, 3));
}

}  // namespace
}  // namespace regenix
