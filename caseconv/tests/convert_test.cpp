#include <gtest/gtest.h>

#include "caseconv.h"
#include "console.h"
#include "files.h"
#include "testkit.h"
#include "utf8.h"

namespace caseconv {
namespace {

using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;
using namespace std::string_literals;

// The six accented vowels, accented capitals and other high bytes, line
// ends, a tab, Ctrl-Z and the neighbours of a..z.
const std::string kFixture =
    "\x85\x8A\x82\x8D\x95\x97|\x90\x81\x8E\x99\xFF\x80|\r\n\n\t\x1A\x00|@AZ[`az{|Perch\x8A citt\x85!\r\n"s;
const std::string kFixtureKeepCase =
    "a'e'e'i'o'u'|\x90\x81\x8E\x99\xFF\x80|\r\n\n\t\x1A\x00|@AZ[`az{|Perche' citta'!\r\n"s;
const std::string kFixtureCapitals =
    "A'E'E'I'O'U'|\x90\x81\x8E\x99\xFF\x80|\r\n\n\t\x1A\x00|@AZ[`AZ{|PERCHE' CITTA'!\r\n"s;

TEST(ConvertText, SpellsOutTheVowelsAndLeavesEveryOtherByte) {
  ASSERT_EQ(kFixture.find('\0'), 19u);  // the NUL byte is part of the fixture
  EXPECT_EQ(ConvertText(kFixture, false), kFixtureKeepCase);
  EXPECT_EQ(ConvertText(kFixture, true), kFixtureCapitals);
  EXPECT_EQ(ConvertText("", true), "");
}

TEST(ConvertText, InUtf8TextSpellsOutTheUtf8VowelsAndKeepsEveryOtherCharacterWhole) {
  struct Case {
    const char* what;
    std::string in, keepCase, capitals;
  } cases[] = {
      {"the six vowels", "\xc3\xa0\xc3\xa8\xc3\xa9\xc3\xac\xc3\xb2\xc3\xb9", "a'e'e'i'o'u'", "A'E'E'I'O'U'"},
      {"words", "perch\xc3\xa9 citt\xc3\xa0!\r\n", "perche' citta'!\r\n", "PERCHE' CITTA'!\r\n"},
      // The second bytes of these are DOS vowels (0x85, 0x8A, 0x82).
      {"A ring, E circumflex, e acute in its capital", "\xc3\x85 \xc3\x8a \xc3\x89 \xc3\x80", "\xc3\x85 \xc3\x8a \xc3\x89 \xc3\x80",
       "\xc3\x85 \xc3\x8a \xc3\x89 \xc3\x80"},
      {"the euro sign", "5\xe2\x82\xac\n", "5\xe2\x82\xac\n", "5\xe2\x82\xac\n"},
      {"CJK", "\xe4\xb8\xad\xe6\x96\x87 ok", "\xe4\xb8\xad\xe6\x96\x87 ok", "\xe4\xb8\xad\xe6\x96\x87 OK"},
      {"a combining accent stays behind its letter", "e\xcc\x80", "e\xcc\x80", "E\xcc\x80"},
      {"a lead byte at the very end stays", "ab\xc3", "ab\xc3", "AB\xc3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertText(c.in, false, true), c.keepCase) << c.what;
    EXPECT_EQ(ConvertText(c.in, true, true), c.capitals) << c.what;
  }
  // The same bytes as DOS text: 0x85 and 0x8A are vowels there.
  EXPECT_EQ(ConvertText("\xc3\x85\xc3\x8a", false), "\xc3" "a'\xc3" "e'");
}

TEST(ConvertByte, ChangesOnlyTheVowelsAndOnRequestAToZ) {
  const std::string vowels = "\x85\x8A\x82\x8D\x95\x97";
  for (int c = 0; c < 256; ++c) {
    auto byte = static_cast<unsigned char>(c);
    bool vowel = vowels.find(static_cast<char>(byte)) != std::string::npos;
    bool small = c >= 'a' && c <= 'z';
    for (bool caps : {false, true}) {
      char out[2] = {};
      std::size_t n = ConvertByte(byte, caps, out);
      if (vowel) {
        ASSERT_EQ(n, 2u) << c;
        EXPECT_EQ(out[1], '\'') << c;
        EXPECT_EQ(caps, out[0] >= 'A' && out[0] <= 'Z') << c;
      } else {
        ASSERT_EQ(n, 1u) << c;
        char expected = caps && small ? static_cast<char>(c - 0x20) : static_cast<char>(byte);
        EXPECT_EQ(out[0], expected) << c << " caps " << caps;
      }
    }
  }
}

TEST(ConvertText, LongDosTextsFollowTheByteRuleWhereverTheVowelsFall) {
  // Runs of every byte value, vowels packed close or far apart, so that the
  // text goes through in blocks with vowels at every place of a block, in
  // each of the ways the processor can convert it.
  std::string text;
  unsigned seed = 7;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned pick = (seed >> 16) % 8;
    text += pick < 3 ? "\x85\x8A\x82\x8D\x95\x97"[(seed >> 8) % 6] : static_cast<char>(seed >> 20);
  }
  const auto byByte = [](std::string_view bytes, bool caps) {
    std::string model;
    for (char c : bytes) {
      char out[2];
      model.append(out, ConvertByte(static_cast<unsigned char>(c), caps, out));
    }
    return model;
  };
  for (bool caps : {false, true}) {
    for (Engine engine : Engines()) {
      for (std::size_t from : {0u, 1u, 7u, 15u, 31u}) {
        const std::string_view part = std::string_view(text).substr(from);
        EXPECT_EQ(ConvertTextWith(engine, part, caps, false), byByte(part, caps))
            << caps << " engine " << static_cast<int>(engine) << " from " << from;
      }
    }
    TempDir dir;
    WriteFile(dir / "in", text);
    dos::InFile in = dos::InFile::Open(dir / "in");
    dos::OutFile out = dos::OutFile::Create(dir / "out");
    ConvertFile(in, out, caps, false);
    out.Close();
    EXPECT_EQ(ReadFile(dir / "out"), byByte(text, caps)) << caps;
  }
}

TEST(ConvertText, LongUtf8TextsSpellOutEveryVowelWhereverItFalls) {
  // Vowels, other characters with the lead byte 0xC3, lone lead bytes and
  // ASCII, so that vowels fall at every place of the blocks taken at a time,
  // in each of the ways the processor can convert them.
  const char* const pieces[] = {"a", "word ", "\xc3\xa0", "\xc3\xb9", "\xc3\x85", "\xc3", "\xe2\x82\xac", "Z", "\xc3\xa9\xc3\xa8"};
  unsigned seed = 3;
  std::string text;
  while (text.size() < 5000) {
    seed = seed * 1103515245u + 12345u;
    text += pieces[(seed >> 16) % 9];
  }
  const auto model = [](std::string_view in, bool caps) {
    const std::string seconds = "\xa0\xa8\xa9\xac\xb2\xb9", plain = "aeeiou";
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const std::size_t k = i + 1 < in.size() && in[i] == '\xc3' ? seconds.find(in[i + 1]) : std::string::npos;
      if (k != std::string::npos) {
        out += caps ? static_cast<char>(plain[k] - 0x20) : plain[k];
        out += '\'';
        ++i;
      } else {
        out += caps && in[i] >= 'a' && in[i] <= 'z' ? static_cast<char>(in[i] - 0x20) : in[i];
      }
    }
    return out;
  };
  for (bool caps : {false, true}) {
    for (Engine engine : Engines()) {
      for (std::size_t from : {0u, 1u, 2u, 15u, 31u}) {
        const std::string_view part = std::string_view(text).substr(from);
        EXPECT_EQ(ConvertTextWith(engine, part, caps, true), model(part, caps))
            << caps << " engine " << static_cast<int>(engine) << " from " << from;
      }
    }
  }
}

TEST(Names, AddTheExtensionToTheNameAsTyped) {
  struct Case {
    const char* base;
    const char* source;
    const char* result;
  } cases[] = {
      {"letter", "letter.txt", "letter.prt"},
      {"LETTER.TXT", "LETTER.TXT.txt", "LETTER.TXT.prt"},
      {"..\\docs\\NOTE", "..\\docs\\NOTE.txt", "..\\docs\\NOTE.prt"},
      {"d:\\a.b\\x", "d:\\a.b\\x.txt", "d:\\a.b\\x.prt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourceName(c.base), c.source);
    EXPECT_EQ(ResultName(c.base), c.result);
  }
}

TEST(AnswerFromKey, OnlyYAndNAnswer) {
  EXPECT_EQ(AnswerFromKey('Y'), true);
  EXPECT_EQ(AnswerFromKey('y'), true);
  EXPECT_EQ(AnswerFromKey('N'), false);
  EXPECT_EQ(AnswerFromKey('n'), false);
  for (int key : std::initializer_list<int>{13, 10, 27, ' ', 'x', 'J', 0, 0x59 + 0x80, 0x79 + 0x80, 0xFF, dos::console::kOtherKey,
                  dos::console::kOtherKey + 'Y', -1}) {
    EXPECT_EQ(AnswerFromKey(key), std::nullopt) << key;
  }
}

TEST(ConvertFile, KeepsUtf8VowelsWholeAcrossBlocksOfTheFile) {
  // Two-byte vowels of a UTF-8 text straddle every 32 KiB edge (an odd
  // offset), and a euro sign around them.
  std::string text = "x";
  while (text.size() < 300000) text += "\xc3\xa0\xe2\x82\xac" "ab\xc3\xb9 ";
  TempDir dir;
  WriteFile(dir / "in", text);
  for (bool caps : {false, true}) {
    {
      dos::InFile in = dos::InFile::Open(dir / "in");
      dos::OutFile out = dos::OutFile::Create(dir / "out");
      ConvertFile(in, out, caps, true);
      out.Close();
    }
    std::string got = ReadFile(dir / "out");
    EXPECT_EQ(got, ConvertText(text, caps, true)) << caps;
    EXPECT_EQ(got.find("\xc3"), std::string::npos) << caps;
  }
}

TEST(ConvertFile, KeepsVowelsWholeAcrossBlocksOfTheFile) {
  // Vowels and letters straddle every 32 KiB and 64 KiB edge of the buffers.
  std::string text;
  for (std::size_t i = 0; text.size() < 300000; ++i) {
    text += static_cast<char>("ab\x85 \x97Z\r\n\x82"[i % 9]);
  }
  TempDir dir;
  WriteFile(dir / "in", text);
  for (bool caps : {false, true}) {
    {
      dos::InFile in = dos::InFile::Open(dir / "in");
      dos::OutFile out = dos::OutFile::Create(dir / "out");
      ConvertFile(in, out, caps, false);
      out.Close();
    }
    std::string got = ReadFile(dir / "out");
    ASSERT_EQ(got.size(), text.size() + 3 * text.size() / 9) << caps;
    EXPECT_EQ(got, ConvertText(text, caps)) << caps;
  }
}

TEST(ConvertAnyText, WritesWhatTheSurveyOfTheWholeTextAsksFor) {
  // UTF-8 for longer than a block of the file and then a byte that makes it
  // DOS text: the result is started over, and comes out as if the kind had
  // been known from the start.
  std::string utf8Text;
  while (utf8Text.size() < 200000) utf8Text += "perch\xc3\xa9 citt\xc3\xa0 5\xe2\x82\xac\r\n";
  const std::string ascii(200000, 'a');
  struct Case {
    const char* what;
    std::string text;
    bool utf8;
  } cases[] = {
      {"UTF-8 throughout", utf8Text, true},
      {"UTF-8, then a DOS vowel at the end", utf8Text + "\x85", false},
      {"UTF-8 cut inside the euro sign, whose 0x82 is a DOS vowel", utf8Text + "5\xe2\x82", false},
      {"UTF-8 up to a lead byte at the end of the first block that nothing continues",
       utf8Text.substr(0, 65535) + "\xc3\xc3\x85" + utf8Text, false},
      {"ASCII, then DOS vowels", ascii + "citt\x85 \x82", false},
      {"ASCII, then UTF-8", ascii + "citt\xc3\xa0", true},
      {"ASCII alone", ascii, false},
      {"DOS text from the start", "citt\x85\r\n" + utf8Text, false},
      {"nothing", "", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    ASSERT_EQ(dos::SurveyText(c.text).utf8, c.utf8) << c.what;
    WriteFile(dir / "in", c.text);
    for (bool caps : {false, true}) {
      {
        dos::InFile in = dos::InFile::Open(dir / "in");
        dos::OutFile out = dos::OutFile::Create(dir / "out");
        ConvertAnyText(in, out, caps);
        out.Close();
      }
      // Compared whole, not shown: the texts are long.
      const std::string got = ReadFile(dir / "out"), expected = ConvertText(c.text, caps, c.utf8);
      EXPECT_EQ(got.size(), expected.size()) << c.what << " caps " << caps;
      EXPECT_TRUE(got == expected) << c.what << " caps " << caps;
    }
  }
}

}  // namespace
}  // namespace caseconv
