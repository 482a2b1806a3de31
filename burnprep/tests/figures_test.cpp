/*
 * Checks the number texts, the CD block arithmetic and the file name rules by calling the
 * functions directly, without a console, a log or a directory tree. The figures are compared as
 * whole strings, so separators, cut decimals and signs all count. The block cases chain
 * AllocatedBytes and AvailableBytes into FormatSize, as SummaryLines does.
 */
#include <gtest/gtest.h>

#include "burnprep.h"

namespace burnprep {
namespace {

TEST(FormatCount, GroupsThreeDigitsWithDots) {
  struct Case {
    std::int64_t n;
    const char* text;
  } cases[] = {
      {0, "0"},          {7, "7"},           {999, "999"},           {1000, "1.000"},
      {123456, "123.456"}, {1234567, "1.234.567"}, {-123, "-123"}, {-123456, "-123.456"},
      {2147483647, "2.147.483.647"}, {5000000000000, "5.000.000.000.000"},
  };
  // A dot goes in where the digits still to come are a multiple of three: 1234567 gets one with 6
  // left and one with 3 left. The sign is added afterwards, so -123 does not become "-.123".
  for (const Case& c : cases) EXPECT_EQ(FormatCount(c.n), c.text) << c.n;
}

TEST(FormatSize, CutsDecimalsAndShowsMegabytesFromOneOn) {
  struct Case {
    std::int64_t n;
    const char* text;
  } cases[] = {
      {0, "0 bytes (0 Kb)"},
      {1, "1 bytes (0 Kb)"},
      {100, "100 bytes (0,09 Kb)"},
      {512, "512 bytes (0,5 Kb)"},
      {1023, "1.023 bytes (0,99 Kb)"},
      {1024, "1.024 bytes (1 Kb)"},
      {1025, "1.025 bytes (1 Kb)"},
      {1075, "1.075 bytes (1,04 Kb)"},
      {1536, "1.536 bytes (1,5 Kb)"},
      {1000000, "1.000.000 bytes (976,56 Kb)"},
      {1048575, "1.048.575 bytes (1.023,99 Kb)"},
      {1048576, "1.048.576 bytes (1.024 Kb = 1 MB)"},
      {1234567, "1.234.567 bytes (1.205,63 Kb = 1,17 MB)"},
      {5000000, "5.000.000 bytes (4.882,81 Kb = 4,76 MB)"},
      {681574400, "681.574.400 bytes (665.600 Kb = 650 MB)"},
      {-2048, "-2.048 bytes (-2 Kb)"},
      {-204800, "-204.800 bytes (-200 Kb)"},
      {-100, "-100 bytes (-0,09 Kb)"},
      {5368709120, "5.368.709.120 bytes (5.242.880 Kb = 5.120 MB)"},
  };
  // Decimals are cut: 1075 leaves 51 over 1024, and 51 * 100 / 1024 gives 4, hence 1,04 where
  // rounding would give 1,05. For 1025 both decimals are zero and vanish with the comma.
  for (const Case& c : cases) EXPECT_EQ(FormatSize(c.n), c.text) << c.n;
}

TEST(Summary, BlocksAgainstTheDisc) {
  struct Case {
    std::int64_t blocks;
    const char* allocated;
    const char* available;
  } cases[] = {
      {0, "0 bytes (0 Kb)", "681.574.400 bytes (665.600 Kb = 650 MB)"},
      {604, "1.236.992 bytes (1.208 Kb = 1,17 MB)", "680.337.408 bytes (664.392 Kb = 648,82 MB)"},
      {332800, "681.574.400 bytes (665.600 Kb = 650 MB)", "0 bytes (0 Kb)"},
      {332801, "681.576.448 bytes (665.602 Kb = 650 MB)", "-2.048 bytes (-2 Kb)"},
  };
  // One block past the capacity makes the available figure negative, while the allocated one still
  // reads 650 MB because 2048 extra bytes are under a hundredth of a megabyte.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSize(AllocatedBytes(c.blocks)), c.allocated);
    EXPECT_EQ(FormatSize(AvailableBytes(c.blocks)), c.available);
  }
  EXPECT_EQ(FileBlocks(0), 0);
  EXPECT_EQ(FileBlocks(2048), 1);
  EXPECT_EQ(FileBlocks(2049), 2);
  ScanTally one{1, 1, 0, 0};
  EXPECT_EQ(SummaryLines(one)[0], "1 files in 1 directories - 0 bytes (0 Kb)");
}

TEST(Names, AliasesAndReplacements) {
  EXPECT_TRUE(IsLongNameAlias("PROGRA~1.TXT"));
  EXPECT_TRUE(IsLongNameAlias("PROGRA~1"));
  EXPECT_TRUE(IsLongNameAlias("A~B~C.TXT"));
  EXPECT_FALSE(IsLongNameAlias("~TEMP.TMP"));
  EXPECT_FALSE(IsLongNameAlias("plain.txt"));
  EXPECT_TRUE(ReplacementAccepted(""));
  EXPECT_TRUE(ReplacementAccepted("12345678.TXT"));
  // The first "." is at index 9 here, and 9 + 1 exceeds 9; with eight characters before it the sum
  // is exactly 9. A name without a dot has no length limit.
  EXPECT_FALSE(ReplacementAccepted("123456789.TXT"));
  EXPECT_TRUE(ReplacementAccepted("VERYLONGNAME"));
  EXPECT_TRUE(ReplacementAccepted(".x"));
}

}  // namespace
}  // namespace burnprep
