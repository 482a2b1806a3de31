// What every program answers to the words other command-line tools take:
// --help and -h print its help, --version its version line; both ask
// nothing and create nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "testkit.h"

namespace {

using testkit::RunResult;
using testkit::TempDir;

struct Help {
  // Serves as the key into the built list, the name to run and the first word of the version line.
  std::string program;
  std::string firstLine;  // of the help
};

// The first lines are compared exactly, including the two spaces before the hyphen. A row whose
// program is not built is passed over, so the table may name more than a build holds; a new
// program needs a row here to be tested.
const Help kHelps[] = {
    {"burnprep", "BURNPREP  - checks directory trees before they go on a CD"},
    {"crypt", "CRYPT  - codes and decodes a file under a password"},
    {"pagesmith", "PAGESMITH  - turns text files into HTML pages"},
    {"picswap", "PICSWAP  - puts a new picture in place of a file on each run"},
    {"reflow", "REFLOW  - breaks the over-long lines of a text file at 78 columns"},
    {"caseconv", "CASECONV  - copies a text file with its accented vowels spelled out"},
    {"regenix", "REGENIX  - writes a Pascal program that regenerates a file"},
    {"diarist", "DIARIST  - records each start at the top of a log"},
    {"cpconv", "CPCONV  - converts text files from code page 850 to 1252 in place"},
    {"quotegen", "QUOTEGEN  - turns a text file into Pascal WRITELN statements"},
};

std::vector<std::string> BuiltPrograms() {
  std::vector<std::string> names;
  // The macro holds names parted by commas. Spaces are not trimmed, so a name written after one
  // would match no row and its program would be passed over.
  std::istringstream in(DOS_BUILT_PROGRAMS);
  for (std::string name; std::getline(in, name, ',');) names.push_back(name);
  return names;
}

TEST(CommandLine, HelpAndVersionAskNothingAndCreateNothing) {
  std::vector<std::string> built = BuiltPrograms();
  for (const Help& h : kHelps) {
    if (std::find(built.begin(), built.end(), h.program) == built.end()) continue;
    SCOPED_TRACE(h.program);
    TempDir dir;
    testkit::RunOptions options;
    options.cwd = dir.path();
    // HOME points into the watched directory, so a file a program put in its home would show in
    // the listing below.
    options.env = {{"HOME", dir.path()}};
    // Input a question would take: a name, then answers.
    const std::string input = "x\ny\nn\n";
    RunResult help = testkit::Run(testkit::Program(h.program), {"--help"}, input, options);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    // Without a line feed find gives npos, and the whole output is compared.
    EXPECT_EQ(help.out.substr(0, help.out.find('\n')), h.firstLine);
    EXPECT_TRUE(help.out.find("Usage: ") != std::string::npos || help.out.find("Syntax: ") != std::string::npos)
        << help.out;
    RunResult shortForm = testkit::Run(testkit::Program(h.program), {"-h"}, input, options);
    EXPECT_EQ(shortForm.exitCode, 0);
    EXPECT_EQ(shortForm.out, help.out);
    RunResult version = testkit::Run(testkit::Program(h.program), {"--version"}, input, options);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.err, "");
    // Adjacent literals are joined at compile time, so DOS_SUITE_VERSION must itself be a string
    // literal.
    EXPECT_EQ(version.out, h.program + " (DOS console suite) " DOS_SUITE_VERSION "\n");
    // Listed once after the three runs, which share the directory, so a file left by one of them
    // fails here.
    EXPECT_EQ(testkit::ListNames(dir.path()), std::vector<std::string>{});
  }
}

// A file that bears the name of an option is reached by its path.
TEST(CommandLine, AFileNamedLikeTheHelpIsReachedAsDotSlash) {
  TempDir dir;
  testkit::WriteFile(dir / "--help", "text\r\n");
  testkit::RunOptions options;
  options.cwd = dir.path();
  // The word begins with a dot and not a hyphen, so it is taken as a path. The name has no
  // extension to replace, and .htm is added to it.
  RunResult r = testkit::Run(testkit::Program("pagesmith"), {"./--help"}, "", options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(testkit::FileExists(dir / "--help.htm"));
  // Works on the same source, which the run before has left in place. The message repeats the path
  // as typed, and the .bak file appears beside the source.
  r = testkit::Run(testkit::Program("cpconv"), {"./--help"}, "", options);
  EXPECT_EQ(r.out, "Converting ./--help..OK.\n");
  EXPECT_TRUE(testkit::FileExists(dir / "--help.bak"));
}

}  // namespace
