/*
 * Checks the conversion at two levels: in-process calls to OutputName, ConvertText and Converter,
 * and runs of the built quotegen program in a temporary directory. Short inputs are compared with
 * statements written out by hand. For longer ones, Printed undoes the quoting and splitting, so a
 * test can ask whether the text survives without working out where the splits fall. The last test
 * hands that question to Free Pascal, where it is installed, and compares what the compiled
 * program prints.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quotegen.h"
#include "testkit.h"

namespace quotegen {
namespace {

using testkit::ListNames;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// The tests pass bare names such as notes.txt, so the working directory set here decides where the
// source is found and where the derived .pas appears.
testkit::RunOptions In(const std::string& cwd) {
  testkit::RunOptions options;
  options.cwd = cwd;
  return options;
}

// Cuts at CR LF and leaves a lone CR or LF inside its line, where a comparison will show it.
// Anything after the last CR LF fails the check and is missing from the result; an empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t end;
  while ((end = text.find("\r\n", start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "the output does not end in CR LF";
  return lines;
}

// Reads statements back the way a Pascal compiler would: each one must be
// WRITE ('...'); or WRITELN ('...'); or WRITELN; with a well-formed literal
// of at most 255 characters on a line of at most 255. Returns the text they
// print, a line end being "\n".
std::string Printed(const std::string& statements) {
  std::string printed;
  for (const std::string& line : Lines(statements)) {
    EXPECT_LE(line.size(), 255u) << line;
    if (line == "WRITELN;") {
      printed += '\n';
      continue;
    }
    bool newline = line.rfind("WRITELN ('", 0) == 0;
    // The literal starts after "WRITELN ('", 10 characters, or after "WRITE ('", 8.
    std::size_t open = newline ? 10 : 8;
    if (!newline && line.rfind("WRITE ('", 0) != 0) {
      ADD_FAILURE() << "not a statement: " << line;
      continue;
    }
    // The length test has to come first: "WRITE (');" both opens and closes correctly, yet at 10
    // characters it is one short of 8 + 3, and the unsigned subtraction below would wrap around.
    if (line.size() < open + 3 || line.compare(line.size() - 3, 3, "');") != 0) {
      ADD_FAILURE() << "statement not closed: " << line;
      continue;
    }
    std::string literal = line.substr(open, line.size() - open - 3);
    for (std::size_t i = 0; i < literal.size(); ++i) {
      // A doubled apostrophe prints as one, so the first is skipped and the second appended. The
      // '#0' form for a NUL counts as a lone apostrophe here, so texts checked through Printed
      // must hold no NUL.
      if (literal[i] == '\'') {
        if (i + 1 >= literal.size() || literal[i + 1] != '\'') {
          ADD_FAILURE() << "a lone apostrophe ends the literal early: " << line;
          break;
        }
        ++i;
      }
      printed += literal[i];
    }
    if (newline) printed += '\n';
  }
  return printed;
}

// The name is cut at its first dot, not its last, so arc.tar.gz becomes arc.pas. Dots in
// directories don't count, whether the separator is a slash or a backslash.
TEST(OutputName, DropsTheExtensionOfTheFileNameProper) {
  struct Case {
    const char* word;
    const char* expected;
  } cases[] = {
      {"notes.txt", "notes.pas"},
      {"notes", "notes.pas"},
      {"arc.tar.gz", "arc.pas"},
      {"./dir.v2/notes.txt", "./dir.v2/notes.pas"},
      {"..\\DOC\\READ.ME", "..\\DOC\\READ.pas"},
  };
  for (const Case& c : cases) EXPECT_EQ(OutputName(c.word), c.expected) << c.word;
}

TEST(ConvertText, OneStatementPerLine) {
  struct Case {
    std::string text;
    std::string statements;
  } cases[] = {
      {"", ""},
      {"\r\n", "WRITELN;\r\n"},
      {"   \r\n", "WRITELN ('   ');\r\n"},
      {"It's\r\n", "WRITELN ('It''s');\r\n"},
      {"''", "WRITELN ('''''');\r\n"},
      {"last line", "WRITELN ('last line');\r\n"},
      {std::string("\tx\x01\x7f\xe9\xff", 6), std::string("WRITELN ('\tx\x01\x7f\xe9\xff');\r\n", 21)},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertText(c.text), c.statements) << c.text;
}

// In "a\r\r\nb" the first CR ends "a", the second ends an empty line, and the LF belongs to that
// second CR. Ctrl-Z still lets an unfinished "ab" out as a statement, but right after a line end
// it adds no empty one.
TEST(ConvertText, LineEnds) {
  struct Case {
    std::string text;
    std::vector<std::string> statements;
  } cases[] = {
      {"a\r\nb\nc\rd", {"WRITELN ('a');", "WRITELN ('b');", "WRITELN ('c');", "WRITELN ('d');"}},
      {"a\n\nb\n", {"WRITELN ('a');", "WRITELN;", "WRITELN ('b');"}},
      {"a\r\r\nb", {"WRITELN ('a');", "WRITELN;", "WRITELN ('b');"}},
      {"a\n\r\n", {"WRITELN ('a');", "WRITELN;"}},
      {"\n", {"WRITELN;"}},
      {"ab\x1a" "cd\r\n", {"WRITELN ('ab');"}},
      {"ab\r\n\x1a" "cd", {"WRITELN ('ab');"}},
      {"\x1a", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(ConvertText(c.text)), c.statements) << c.text;
}

// The limit counts characters as written: 600 z split into 242 + 242 + 116. After 241 x an
// apostrophe would need places 242 and 243, so the pair moves to the next literal; after 240 it
// just fits.
TEST(ConvertText, LongLinesAreSplitIntoWriteStatements) {
  const std::string x242(242, 'x');
  struct Case {
    std::string line;
    std::vector<std::string> statements;
  } cases[] = {
      {x242, {"WRITELN ('" + x242 + "');"}},
      {x242 + "y", {"WRITE ('" + x242 + "');", "WRITELN ('y');"}},
      {std::string(600, 'z'),
       {"WRITE ('" + std::string(242, 'z') + "');", "WRITE ('" + std::string(242, 'z') + "');",
        "WRITELN ('" + std::string(116, 'z') + "');"}},
      // The pair of an apostrophe never straddles two literals.
      {std::string(241, 'x') + "'y", {"WRITE ('" + std::string(241, 'x') + "');", "WRITELN ('''y');"}},
      {std::string(240, 'x') + "'y", {"WRITE ('" + std::string(240, 'x') + "''');", "WRITELN ('y');"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lines(ConvertText(c.line + "\r\n")), c.statements) << c.line.size();
  }
}

// The leads bring the apostrophes up to and past the end of a literal. With 230 x, 12 places are
// left and six pairs fill them exactly; with 231, five pairs fit and one place stays empty.
TEST(ConvertText, PrintsEveryLineExactlyWhereverTheApostrophesFall) {
  for (std::size_t lead = 230; lead < 250; ++lead) {
    for (const std::string& tail : std::vector<std::string>{"'", "''", "'''a", std::string(300, '\'')}) {
      std::string line = std::string(lead, 'x') + tail + std::string(lead % 7, 'y');
      EXPECT_EQ(Printed(ConvertText(line + "\r\n")), line + "\n") << lead << " " << tail.size();
    }
  }
}

// The statements made 32 or 16 bytes at a time and those made byte by byte
// are the same, whatever pieces the text comes in.
TEST(ConvertText, PiecesOfAnySizeGiveTheSameStatements) {
  using Lanes = Converter::Lanes;
  std::string text = "one\r\ntwo\r\r\n" + std::string(500, 'q') + "'\n\n" + std::string(243, '\'') +
                     "\rend\r\n\x1aignored";
  std::string whole = ConvertText(text);
  // Size 1 separates every CR from its LF, the sizes around 16 and 32 leave blocks incomplete, and
  // 100000 gives the text in one piece. Feed is still called after Ctrl-Z, and those calls must
  // add nothing. The lanes are an upper limit, so a processor without the wider instructions
  // repeats a narrower run.
  for (Lanes lanes : {Lanes::kThirtyTwo, Lanes::kSixteen, Lanes::kOne}) {
    for (std::size_t size : {1u, 2u, 3u, 15u, 16u, 17u, 31u, 32u, 33u, 241u, 242u, 100000u}) {
      std::string out;
      Converter converter(out, lanes);
      for (std::size_t at = 0; at < text.size(); at += size) converter.Feed(text.substr(at, size));
      converter.Finish();
      EXPECT_EQ(out, whole) << size << " " << static_cast<int>(lanes);
    }
  }
  // The comparisons above show only that the runs agree; this one ties them to the right text.
  EXPECT_EQ(Printed(whole), "one\ntwo\n\n" + std::string(500, 'q') + "'\n\n" + std::string(243, '\'') + "\nend\n");

  // Lines of every length around a literal's end, thick with the bytes that
  // are written otherwise or end a line.
  std::mt19937 random(19);
  // The explicit length keeps the NUL and what follows it. Ctrl-Z is left out because it would end
  // the text early.
  const std::string alphabet("ab''''\0\r\n\r\n", 11);
  std::string mixed;
  while (mixed.size() < 200000) {
    mixed += std::string(random() % 600, 'x');
    for (int i = static_cast<int>(random() % 40); i > 0; --i) mixed += alphabet[random() % alphabet.size()];
  }
  std::string plain;
  // Byte by byte is the reference for the wider runs. Printed can't judge this text, as it
  // contains NULs.
  Converter bytewise(plain, Lanes::kOne);
  bytewise.Feed(mixed);
  bytewise.Finish();
  EXPECT_EQ(ConvertText(mixed), plain);
  std::string sixteen;
  Converter blocks(sixteen, Lanes::kSixteen);
  blocks.Feed(mixed);
  blocks.Finish();
  EXPECT_EQ(sixteen, plain);
}

const std::string kUsage =
    "QUOTEGEN  - turns a text file into Pascal WRITELN statements\n"
    "Converts an ASCII text into its equivalent Pascal sourcecode (WRITELN).\n"
    "\n"
    "Syntax: QUOTEGEN txt-file\n";

// Usage goes to standard output with exit code 0, and the listing shows that no .pas was made,
// even where a.txt was among the words.
TEST(QuotegenRun, UsageForAnythingButOneWord) {
  const std::vector<std::string> cases[] = {{}, {"a.txt", "b.txt"}, {"--help"}, {"-h"}, {"/?"}};
  for (const std::vector<std::string>& args : cases) {
    TempDir dir;
    WriteFile(dir / "a.txt", "x");
    testkit::RunResult r = testkit::Run(testkit::Program("quotegen"), args, "", In(dir.path()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"a.txt"});
  }
}

TEST(QuotegenRun, WritesTheStatementsUnderTheDerivedName) {
  TempDir dir;
  const std::string text = "It's\r\n\r\n" + std::string(1000, 'L') + "\nend";
  WriteFile(dir / "notes.txt", text);
  // The old file must be longer than the new statements, which come to 1115 bytes; a file
  // overwritten without being cut would keep its old tail.
  WriteFile(dir / "notes.pas", std::string(5000, 'o'));  // an older output is replaced
  testkit::RunResult r = testkit::Run(testkit::Program("quotegen"), {"notes.txt"}, "", In(dir.path()));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir / "notes.pas"), ConvertText(text));

  WriteFile(dir / "empty.txt", "");
  EXPECT_EQ(testkit::Run(testkit::Program("quotegen"), {"empty.txt"}, "", In(dir.path())).exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "empty.pas"), "");
}

// The empty directory shows that a source which can't be opened leaves no .pas behind.
TEST(QuotegenRun, MissingSourceIsARuntimeErrorAndLeavesNoOutput) {
  TempDir dir;
  testkit::RunResult r = testkit::Run(testkit::Program("quotegen"), {"missing.txt"}, "", In(dir.path()));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err.rfind("Runtime error 2", 0), 0u) << r.err;
  EXPECT_TRUE(ListNames(dir.path()).empty());
}

// For lines.pas the derived name is the source's own, and creating the output would destroy the
// text before it was read. The program reports this on standard output and still exits with 0.
TEST(QuotegenRun, NeverEmptiesItsSource) {
  TempDir dir;
  WriteFile(dir / "lines.pas", "WRITELN ('keep');\r\n");
  testkit::RunResult r = testkit::Run(testkit::Program("quotegen"), {"lines.pas"}, "", In(dir.path()));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("would be the source itself"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(dir / "lines.pas"), "WRITELN ('keep');\r\n");
}

// The statements, put into a program compiled with Free Pascal, print the
// lines of the source exactly.
TEST(QuotegenPascal, CompiledStatementsPrintTheText) {
  if (!testkit::HaveCommand("fpc")) GTEST_SKIP() << "Free Pascal (fpc) is not installed";
  std::mt19937 random(5);
  // text and expected must be extended together: whichever line end the source uses, the printed
  // line ends in LF. The last line gains one too, since its statement is also a WRITELN.
  std::string text = "It's\r\n''\r\n\r\n   \r\n\ttab\x01\x7f\xe9\xff\n" + std::string(241, 'x') + "'y\r\n";
  std::string expected = "It's\n''\n\n   \n\ttab\x01\x7f\xe9\xff\n" + std::string(241, 'x') + "'y\n";
  const std::string alphabet = "ab ''\t~";
  for (int i = 0; i < 200; ++i) {
    std::string line(random() % 1500, ' ');
    for (char& c : line) c = alphabet[random() % alphabet.size()];
    text += line + (i % 2 ? "\n" : "\r\n");
    expected += line + "\n";
  }
  text += "no line end";
  expected += "no line end\n";

  TempDir dir;
  WriteFile(dir / "text.txt", text);
  testkit::RunResult r = testkit::Run(testkit::Program("quotegen"), {"text.txt"}, "", In(dir.path()));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The generated statements are only a program's body, so they need a header, begin and end
  // before they compile.
  WriteFile(dir / "show.pas", "program show;\r\nbegin\r\n" + ReadFile(dir / "text.pas") + "end.\r\n");
  testkit::RunResult compiled = testkit::Run("fpc", {"-v0", "-oshow", "-FU.", "show.pas"}, "", In(dir.path()));
  ASSERT_EQ(compiled.exitCode, 0) << compiled.out << compiled.err;
  testkit::RunResult shown = testkit::Run(dir / "show", {}, "", In(dir.path()));
  ASSERT_EQ(shown.exitCode, 0);
  EXPECT_TRUE(shown.out == expected) << "the program printed something else";
}

}  // namespace
}  // namespace quotegen
