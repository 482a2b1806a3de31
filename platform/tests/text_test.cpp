/*
 * Checks the text helpers on literal names alone, so no case needs a file or directory to exist.
 */
#include <gtest/gtest.h>

#include "text.h"

namespace dos {
namespace {

// The dot in ./dir.v2 is passed over because it belongs to a directory, arc.tar.gz is cut at the
// first dot of its file name, and the leading dot of .profile starts no extension.
TEST(ReplaceExtension, ReplacesFromTheFileNamesOwnDot) {
  struct Case {
    const char* name;
    const char* ext;
    const char* expected;
  } cases[] = {
      {"LETTER.TXT", "htm", "LETTER.htm"},
      {"..\\NOTE.TXT", "htm", "..\\NOTE.htm"},
      {"C:\\WEB.DIR\\NOTE.TXT", "htm", "C:\\WEB.DIR\\NOTE.htm"},
      {"./notes.txt", "htm", "./notes.htm"},
      {"./dir.v2/data.bin", "pas", "./dir.v2/data.pas"},
      {"arc.tar.gz", "pas", "arc.pas"},
      {"README", "bak", "README.bak"},
      {".profile", "bak", ".profile.bak"},
      {"dir/.hidden.txt", "bak", "dir/.hidden.bak"},
      {"c:NOTE.TXT", "bak", "c:NOTE.bak"},
      {"REPORT.BAK", "bak", "REPORT.bak"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceExtension(c.name, c.ext), c.expected) << c.name;
}

TEST(Separators, FollowTheStyleOfTheName) {
  EXPECT_EQ(SeparatorFor("d:"), '\\');
  EXPECT_EQ(SeparatorFor("stage\\cd"), '\\');
  EXPECT_EQ(SeparatorFor("/srv/stage"), '/');
  // With neither a drive letter nor a backslash, the slash is chosen.
  EXPECT_EQ(SeparatorFor("stage"), '/');
  EXPECT_TRUE(EndsInSeparator("c:"));
  EXPECT_TRUE(EndsInSeparator("c:\\"));
  EXPECT_TRUE(EndsInSeparator("/srv/"));
  EXPECT_FALSE(EndsInSeparator("/srv"));
  EXPECT_FALSE(EndsInSeparator(""));
}

TEST(UpperText, ChangesOnlyAsciiLetters) {
  // 0x85 and 0xE0 lie outside ASCII and must stay as they are.
  EXPECT_EQ(UpperText("abz AZ 09 \x85\xe0~"), "ABZ AZ 09 \x85\xe0~");
}

}  // namespace
}  // namespace dos
