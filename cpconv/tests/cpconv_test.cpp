#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cpconv.h"
#include "testkit.h"

namespace cpconv {
namespace {

using testkit::TempDir;

// The characters code page 1252 lacks, and what is written in their place.
const std::map<int, int> kLookAlikes = {
    {0x0F, 0xA4}, {0x14, 0xB6}, {0x15, 0xA7}, {0xB0, 0xA6}, {0xB1, 0xA6}, {0xB2, 0xA6}, {0xB3, 0xA6},
    {0xB4, 0xA6}, {0xB9, 0xA6}, {0xBA, 0xA6}, {0xBB, '+'},  {0xBC, '+'},  {0xBF, '+'},  {0xC0, '+'},
    {0xC1, '-'},  {0xC2, '-'},  {0xC3, '+'},  {0xC4, '-'},  {0xC5, '+'},  {0xC8, '+'},  {0xC9, '+'},
    {0xCA, '-'},  {0xCB, '-'},  {0xCC, 0xA6}, {0xCD, '-'},  {0xCE, '+'},  {0xD5, 'i'},  {0xD9, '+'},
    {0xDA, '+'},  {0xDB, 0xA6}, {0xDC, '_'},  {0xDF, 0xAF}, {0xF2, '='},  {0xFE, 0xA6},
};

TEST(CharTable, AgreesWithTheHostsCodePagesOutsideTheLookAlikes) {
  ASSERT_EQ(kLookAlikes.size(), 34u);
  for (auto [b, written] : kLookAlikes) {
    EXPECT_EQ(CharTable[static_cast<std::size_t>(b)], written) << "byte " << std::hex << b;
  }
  if (!testkit::HaveCommand("iconv")) GTEST_SKIP() << "iconv is not installed";
  TempDir dir;
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (kLookAlikes.count(b) == 0) all += static_cast<char>(b);
  }
  testkit::WriteFile(dir / "cp850", all);
  int status = -1;
  testkit::Shell("iconv -f CP850 -t CP1252 < '" + (dir / "cp850") + "' > '" + (dir / "cp1252") + "'", &status);
  ASSERT_EQ(status, 0) << "iconv could not convert every byte";
  std::string expected = testkit::ReadFile(dir / "cp1252");
  ASSERT_EQ(expected.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto b = static_cast<unsigned char>(all[i]);
    EXPECT_EQ(CharTable[b], static_cast<unsigned char>(expected[i])) << "byte " << std::hex << int(b);
  }
}

struct TextCase {
  const char* what;
  std::string in;
  std::string out;
};

const TextCase kTextCases[] = {
    {"trailing spaces go", "a b  \r\n", "a b\r\n"},
    {"a line of spaces becomes empty", "    \r\n", "\r\n"},
    {"a trailing tab stays", "a\t \r\n", "a\t\r\n"},
    {"leading and inner spaces stay", "  x  y\r\n", "  x  y\r\n"},
    {"a lone LF stays in the line", "a \nb \r\n", "a \nb\r\n"},
    {"only one LF belongs to the line end", "a\r\n\nb\r\n", "a\r\n\nb\r\n"},
    {"a lone CR ends a line", "a\r\rb\r", "a\r\n\r\nb\r\n"},
    {"the last line gets its line end", "last  ", "last\r\n"},
    {"a last line of a lone LF", "x\n", "x\n\r\n"},
    {"text behind Ctrl-Z is dropped", "ab\r\n\x1A" "cd\r\n", "ab\r\n"},
    {"Ctrl-Z ends a line", "ab  \x1A" "cd", "ab\r\n"},
    {"nothing at all", "", ""},
    {"Ctrl-Z alone", "\x1A", ""},
    {"bytes go through the table", "\x82t\xE9 \xC4\xB3\xDA\x15\x7F\xFF\r\n", "\xE9t\xDA -\xA6+\xA7\x7F\xA0\r\n"},
    {"spaces before a converted byte stay", "\xB0  \xFF", "\xA6  \xA0\r\n"},
};

// Each test runs twice: with the converter taking the wide steps where the
// processor can, and keeping to the steps every processor can take.
class TextConverterTest : public ::testing::TestWithParam<bool> {
 protected:
  bool wide() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(TextConverter, TextConverterTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& path) { return path.param ? "Wide" : "Plain"; });

// Every case, fed whole, split in two at every place, and byte by byte: a
// line end, the spaces held back or a Ctrl-Z never depend on block bounds.
TEST_P(TextConverterTest, LineRulesHoldAcrossBlockBounds) {
  for (const TextCase& c : kTextCases) {
    EXPECT_EQ(ConvertText(c.in, wide()), c.out) << c.what;
    for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
      std::string got;
      TextConverter converter([&got](std::string_view d) { got.append(d); }, wide());
      converter.Feed(std::string_view(c.in).substr(0, cut));
      converter.Feed(std::string_view(c.in).substr(cut));  // ignored once a Ctrl-Z was met
      converter.Finish();
      EXPECT_EQ(got, c.out) << c.what << ", cut at " << cut;
    }
    std::string got;
    TextConverter converter([&got](std::string_view d) { got.append(d); }, wide());
    for (char ch : c.in) converter.Feed(std::string_view(&ch, 1));
    converter.Finish();
    EXPECT_EQ(got, c.out) << c.what << ", byte by byte";
  }
}

// The converted text, and in *largest the largest block the sink was given.
std::string ConvertInBlocks(std::string_view in, bool wide, std::size_t* largest) {
  std::string got;
  *largest = 0;
  TextConverter converter(
      [&](std::string_view d) {
        got.append(d);
        *largest = std::max(*largest, d.size());
      },
      wide);
  converter.Feed(in);
  converter.Finish();
  return got;
}

constexpr std::size_t kBlock = 64 * 1024;

TEST_P(TextConverterTest, LongLinesAndLongRunsOfSpacesAreKeptWhole) {
  std::string in = std::string(70000, '\x82') + std::string(150000, ' ') + "y" + std::string(200000, ' ') + "\r\nz";
  std::string out = std::string(70000, '\xE9') + std::string(150000, ' ') + "y\r\nz\r\n";
  std::size_t largest = 0;
  EXPECT_EQ(ConvertInBlocks(in, wide(), &largest), out);
  EXPECT_LE(largest, kBlock) << "the output is not held in bounded blocks";
}

// Lines whose end falls at or next to the end of an output block, and many
// short lines filling several blocks.
TEST_P(TextConverterTest, LineEndsAtTheBoundsOfTheOutputBlocks) {
  std::size_t largest = 0;
  for (std::size_t length = kBlock - 8; length <= kBlock + 2; ++length) {
    for (const char* tail : {"", " ", "   "}) {
      std::string in = std::string(length, 'x') + tail + "\r\n\x82 \r\n";
      EXPECT_EQ(ConvertInBlocks(in, wide(), &largest), std::string(length, 'x') + "\r\n\xE9\r\n")
          << length << " + " << std::strlen(tail);
      EXPECT_LE(largest, kBlock) << length << " + " << std::strlen(tail);
    }
  }
  std::string in, out;
  for (int i = 0; i < 20000; ++i) {
    in += std::string(static_cast<std::size_t>(i % 61), '\xA4') + std::string(static_cast<std::size_t>(i % 4), ' ') + "\r\n";
    out += std::string(static_cast<std::size_t>(i % 61), '\xF1') + "\r\n";
  }
  EXPECT_EQ(ConvertInBlocks(in, wide(), &largest), out);
  EXPECT_LE(largest, kBlock);
}

// Runs of spaces shorter and longer than the chunk of bytes the converter
// takes at a time, starting at every offset into one, before a line end
// (dropped) and before more text (kept).
TEST_P(TextConverterTest, RunsOfSpacesOfAnyLengthBeforeALineEnd) {
  for (std::size_t spaces : {1, 2, 63, 64, 65, 127, 128, 129, 300}) {
    for (std::size_t offset = 0; offset < 64; ++offset) {
      const std::string run(spaces, ' ');
      const std::string in = std::string(offset, 'a') + run + "\r\nb" + run + "c" + run + "\r" + run + "\r\nd\r\n";
      EXPECT_EQ(ConvertText(in, wide()), std::string(offset, 'a') + "\r\nb" + run + "c\r\n\r\nd\r\n")
          << spaces << " spaces at offset " << offset;
    }
  }
}

// Every byte a line may hold, in long lines, at every offset into a chunk of
// bytes the converter takes at a time.
TEST_P(TextConverterTest, LongLinesGoThroughTheTableByteForByte) {
  std::string line, converted;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) {
      if (b == '\r' || b == 0x1A || b == ' ') continue;
      line += static_cast<char>(b);
      converted += static_cast<char>(CharTable[static_cast<std::size_t>(b)]);
    }
  }
  for (std::size_t offset = 0; offset < 64; ++offset) {
    std::string prefix(offset, 'a');
    EXPECT_EQ(ConvertText(prefix + line + "\r\n" + line, wide()), prefix + converted + "\r\n" + converted + "\r\n")
        << "offset " << offset;
  }
}

// Many short lines of words, spaces, tabs, bytes the table changes and
// lone LFs, ended by CR LF or a lone CR: line ends, and the spaces before
// them, fall at every place of the chunks the converter takes.
TEST_P(TextConverterTest, ShortLinesFollowTheLineRulesWhereverTheyFall) {
  const char* const pieces[] = {"w", "word", " ", "   ", "\t", "\x82", "\xB3\xC4", "\n", "x y"};
  unsigned seed = 11;
  const auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  std::string in, expected;
  bool afterLoneCr = false;
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    for (unsigned n = next(8); n > 0; --n) line += pieces[next(9)];
    if (afterLoneCr && !line.empty() && line[0] == '\n') line.insert(0, "w");  // else it would be the CR's LF
    const bool loneCr = next(4) == 0;
    in += line + (loneCr ? "\r" : "\r\n");
    afterLoneCr = loneCr;
    line.erase(line.find_last_not_of(' ') + 1);
    for (char& c : line) c = static_cast<char>(CharTable[static_cast<unsigned char>(c)]);
    expected += line + "\r\n";
  }
  EXPECT_EQ(ConvertText(in, wide()), expected);
}

// Lines whose bytes the table changes come none, a few or many to each 64
// bytes, with spaces before their line ends: bytes from the whole upper half
// of the table, and bytes up to 0xAF with one beyond now and then (the
// converter takes another way for a stretch after those).
TEST_P(TextConverterTest, AnyShareOfConvertedBytesAmongTheOthers) {
  for (bool lowRows : {false, true}) {
    for (std::size_t every : {1, 2, 7, 13, 16, 17, 33, 64, 1000}) {
      std::string in, expected;
      std::size_t made = 0;
      for (int i = 0; i < 400; ++i) {
        std::string line;
        for (std::size_t k = 0; k < static_cast<std::size_t>(20 + i % 90); ++k) {
          if ((k + static_cast<std::size_t>(i)) % every != 0) {
            line += static_cast<char>('a' + k % 26);
          } else if (!lowRows) {
            line += static_cast<char>(0x80 + (k * 37 + static_cast<std::size_t>(i)) % 128);
          } else {
            line += static_cast<char>(++made % 3000 == 0 ? 0xB0 + made % 80 : 0x80 + made % 48);
          }
        }
        in += line + std::string(static_cast<std::size_t>(i % 3), ' ') + "\r\n";
        for (char c : line) expected += static_cast<char>(CharTable[static_cast<unsigned char>(c)]);
        expected += "\r\n";
      }
      EXPECT_EQ(ConvertText(in, wide()), expected) << "one byte in " << every << (lowRows ? ", up to 0xAF" : "");
    }
  }
}

// The text converted a line at a time, the plain way (for texts without a
// Ctrl-Z): the spaces at each line's end dropped, every other byte through
// the table, each line ended with CR LF.
std::string ConvertLineByLine(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t cr = std::min(text.find('\r', at), text.size());
    std::string_view line = text.substr(at, cr - at);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    for (char c : line) out += static_cast<char>(CharTable[static_cast<unsigned char>(c)]);
    out += "\r\n";
    at = cr + 1;
    if (at < text.size() && text[at] == '\n') ++at;
  }
  return out;
}

// Short lines, most with spaces before their line ends, so that one, two,
// three or more such ends fall among the same 64 bytes at every place, or
// with runs of spaces that reach across 64 bytes; with bytes from the
// table's first rows only, now and then one from 0xB0 on, a rare byte (one
// the table changes below 0x80), or a CR without its LF, in long texts
// where the converter takes stretches of them at a time.
TEST_P(TextConverterTest, SeveralLineEndsAmongTheSame64Bytes) {
  struct Mix {
    const char* what;
    std::string letters;
    char now;             // written in place of every every-th byte (0: none)
    std::size_t every;
    unsigned spaces = 5;  // fewer spaces than this before each line end
  };
  const Mix mixes[] = {
      {"plain letters", "abcxyz", 0, 0},
      {"small accented letters", "ab\x82\x85\xA0\xA4\x81", 0, 0},
      {"a box-drawing byte now and then", "ab\x82\x85", '\xC4', 3001},
      {"box-drawing bytes often", "ab\xB3\xC4\xDA\x82", 0, 0},
      {"a rare byte now and then", "ab\x82", '\x15', 2999},
      {"a CR without its LF now and then", "ab\x82", '\r', 4999},
      {"long runs of spaces", "ab\x82", 0, 0, 150},
      // Runs of spaces that reach back over several 64 bytes, and now and
      // then a byte that makes the converter take a stretch again another
      // way (the spaces before it included).
      {"long runs of spaces and a box-drawing byte now and then", "ab\x82", '\xC4', 12007, 400},
      {"long runs of spaces and a rare byte now and then", "ab\x82", '\x14', 9001, 400},
      {"long runs of spaces and a CR without its LF now and then", "ab\x82", '\r', 9001, 400},
  };
  unsigned seed = 5;
  const auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (const Mix& mix : mixes) {
    std::string in;
    while (in.size() < 150000) {
      for (unsigned n = next(24); n > 0; --n) in += mix.letters[next(static_cast<unsigned>(mix.letters.size()))];
      in += std::string(next(mix.spaces), ' ') + "\r\n";
    }
    if (mix.now != 0) {
      for (std::size_t at = mix.every; at < in.size(); at += mix.every) in[at] = mix.now;
    }
    EXPECT_EQ(ConvertText(in, wide()), ConvertLineByLine(in)) << mix.what;
  }
  // Lines of 64 bytes with their CR at the end of 64 and the LF at the start
  // of the next, and now and then a CR there without its LF: it may end a
  // stretch the converter takes.
  std::string in;
  for (int i = 0; i < 5000; ++i) in += (i % 7 == 3 ? "y" : "\n") + std::string(62, 'a') + "\r";
  EXPECT_EQ(ConvertText(in, wide()), ConvertLineByLine(in)) << "CRs at the end of 64 bytes";
  // The same with spaces before those CRs, as many as the line's number
  // less a multiple of 70: some reach back over the 64 bytes before.
  in.clear();
  for (int i = 0; i < 5000; ++i) {
    const auto blanks = static_cast<std::size_t>(i % 70);
    in += (i % 7 == 3 ? "y" : "\n") + std::string(62 - std::min<std::size_t>(blanks, 62), '\x82') +
          std::string(blanks, ' ') + "\r";
  }
  EXPECT_EQ(ConvertText(in, wide()), ConvertLineByLine(in)) << "spaces before CRs at the end of 64 bytes";
}

// A Ctrl-Z anywhere in a long text ends it there, as if the text stopped
// there (the converter searches for it only as far as it has to, and the
// wide steps stop short of the 64 bytes holding it), whatever the blocks.
TEST_P(TextConverterTest, ACtrlZAnywhereInALongTextEndsItThere) {
  std::string text;
  for (int i = 0; text.size() < 20000; ++i) {
    text += std::string(static_cast<std::size_t>(i % 50), "wo\x82rd x"[i % 7]) +
            std::string(static_cast<std::size_t>(i % 4), ' ') + "\r\n";
  }
  std::vector<std::size_t> places;
  for (std::size_t at = 0; at < 300; ++at) places.push_back(at);
  for (std::size_t edge : {4096, 8192, 12288, 16384}) {
    for (std::size_t at = edge - 70; at < edge + 70; ++at) places.push_back(at);
  }
  for (std::size_t at : places) {
    const std::string cut = text.substr(0, at);
    const std::string expected = ConvertText(cut, wide());
    std::string in = cut + '\x1A' + text.substr(at);
    EXPECT_EQ(ConvertText(in, wide()), expected) << "Ctrl-Z at " << at;
    std::string got;
    TextConverter converter([&got](std::string_view d) { got.append(d); }, wide());
    for (std::size_t from = 0; from < in.size(); from += 1500) {
      if (!converter.Feed(std::string_view(in).substr(from, 1500))) break;
    }
    converter.Finish();
    EXPECT_EQ(got, expected) << "Ctrl-Z at " << at << ", in blocks of 1500";
  }
}

TEST(BackupName, ReplacesTheExtensionOfTheFileNameProper) {
  const std::pair<const char*, const char*> cases[] = {
      {"MENU.TXT", "MENU.bak"},
      {"..\\MENU.TXT", "..\\MENU.bak"},
      {"C:\\OLD.DIR\\MENU.TXT", "C:\\OLD.DIR\\MENU.bak"},
      {"old.dir/menu.txt", "old.dir/menu.bak"},
      {"c:menu.txt", "c:menu.bak"},
      {"notes.tar.gz", "notes.bak"},
      {"README", "README.bak"},
      {"old.dir/README", "old.dir/README.bak"},
      {".profile", ".profile.bak"},
      {"MENU.BAK", "MENU.bak"},
  };
  for (auto [name, backup] : cases) EXPECT_EQ(BackupName(name), backup) << name;
}

}  // namespace
}  // namespace cpconv
