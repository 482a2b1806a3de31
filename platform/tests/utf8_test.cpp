#include <gtest/gtest.h>

#include <string>

#include "testkit.h"
#include "utf8.h"
#include "utf8_steps.h"

namespace dos {
namespace {

struct KindCase {
  const char* what;
  std::string text;
  bool utf8;
  bool lineFeedsOnly;
};

const KindCase kKinds[] = {
    {"LF text", "one\ntwo\n", false, true},
    {"CR LF text", "one\r\ntwo\r\n", false, false},
    {"both mixed", "one\ntwo\r\n", false, false},
    {"a lone CR", "one\rtwo", false, false},
    {"no line end at all", "one", false, false},
    {"ASCII alone is no UTF-8 text", "plain text\n", false, true},
    {"the six vowels", "\xc3\xa0\xc3\xa8\xc3\xac\xc3\xb2\xc3\xb9\xc3\xa9\n", true, true},
    {"the euro sign", "5\xe2\x82\xac\r\n", true, false},
    {"CJK and a four-byte character", "\xe4\xb8\xad\xf0\x9f\x98\x80", true, false},
    {"a combining accent", "e\xcc\x81", true, false},
    {"a lone 0xC3", "citt\xc3 e basta", false, false},
    {"a DOS vowel", "citt\x85", false, false},
    {"a character cut by the end", "abc\xe2\x82", false, false},
    {"an overlong form", "\xc0\x80", false, false},
    {"a surrogate", "\xed\xa0\x80", false, false},
    {"past U+10FFFF", "\xf4\x90\x80\x80", false, false},
    {"valid UTF-8, then a Windows vowel", "\xc3\xa0 then \xe0", false, false},
};

const SurveySteps kEverySteps[] = {SurveySteps::Plain, SurveySteps::Vectors16, SurveySteps::Widest};

#if defined(DOS_UTF8_STEPS)
// A text judged by the vector steps of one width (16 or 32 bytes), fed in
// two stretches: the judgement after the first and after both.
struct TwoJudgements {
  utf8::Judged first, both;
};
template <class Judge>
void JudgeInTwo(std::string_view first, std::string_view second, TwoJudgements& result) {
  Judge judge(result.first);
  judge.Bytes(first.data(), first.size());
  judge.Into(result.first);
  result.both = result.first;
  Judge more(result.both);
  more.Bytes(second.data(), second.size());
  more.Into(result.both);
}
__attribute__((target("ssse3"))) TwoJudgements JudgeInTwo16(std::string_view first, std::string_view second) {
  TwoJudgements result;
  JudgeInTwo<utf8::Judge16>(first, second, result);
  return result;
}
__attribute__((target("avx2"))) TwoJudgements JudgeInTwo32(std::string_view first, std::string_view second) {
  TwoJudgements result;
  JudgeInTwo<utf8::Judge32>(first, second, result);
  return result;
}
#endif

TEST(TextSurvey, TellsUtf8FromDosTextAndLfFromCrLf) {
  for (const KindCase& c : kKinds) {
    TextKind whole = SurveyText(c.text);
    EXPECT_EQ(whole.utf8, c.utf8) << c.what;
    EXPECT_EQ(whole.LineFeedsOnly(), c.lineFeedsOnly) << c.what;
    // Fed one byte at a time, every character is cut by a block's end.
    TextSurvey bytes(true);
    for (char b : c.text) bytes.Feed(std::string_view(&b, 1));
    EXPECT_EQ(bytes.Result().utf8, c.utf8) << c.what << " byte by byte";
    EXPECT_EQ(bytes.Result().LineFeedsOnly(), c.lineFeedsOnly) << c.what << " byte by byte";
  }
}

TEST(TextSurvey, JudgesEveryTwoThreeAndFourByteFormAsTheLibraryDoes) {
  // The survey checks the common forms sixteen or thirty-two bytes at a
  // time; each form is put at every place of such a run, among ASCII and a
  // two-byte character, and judged as utf8::IsValid (the library alone)
  // judges it, in every width of step.
  // A second, longer run has 64 bytes of ASCII before the form, which the
  // survey can pass over in one step.
  // A third run has a two-byte character in every 32 bytes but the form's
  // own, so that the widest steps judge the form's block with the one
  // before it, and pass ASCII over where it stands alone.
  // The vector steps alone, as a conversion judges text, judge each text
  // as the survey does, fed in two stretches cut before the form, inside
  // it or not at all; a stretch of a valid text never shows a fault.
  std::string text(40, 'x'), longer(100, 'y'), wider(72, 'z');
  text[20] = '\xc3';
  text[21] = '\xa9';
  wider[10] = wider[44] = '\xc3';
  wider[11] = wider[45] = '\xa9';
  auto judge = [&](const std::string& form) {
    const bool valid = utf8::IsValid(form);
    const auto place = [&](const std::string& base, std::size_t at) {
      std::string t = base;
      t.replace(at, form.size(), form);
      if (utf8::IsValid(t) != valid) return;  // the form broke the two-byte character
      for (SurveySteps steps : kEverySteps) {
        TextSurvey survey(false, steps);
        survey.Feed(t);
        ASSERT_EQ(survey.Result().utf8, valid)
            << std::hex << static_cast<int>(static_cast<unsigned char>(form[0])) << " "
            << static_cast<int>(static_cast<unsigned char>(form[1])) << " at " << std::dec << at << " in steps of "
            << static_cast<int>(steps);
      }
#if defined(DOS_UTF8_STEPS)
      for (std::size_t cut : {at, at + 1, t.size()}) {
        const std::string_view first = std::string_view(t).substr(0, cut), second = std::string_view(t).substr(cut);
        TwoJudgements judged[2];
        int widths = 0;
        if (__builtin_cpu_supports("ssse3")) judged[widths++] = JudgeInTwo16(first, second);
        if (__builtin_cpu_supports("avx2")) judged[widths++] = JudgeInTwo32(first, second);
        for (int w = 0; w < widths; ++w) {
          ASSERT_EQ(judged[w].both.Valid(), valid)
              << std::hex << static_cast<int>(static_cast<unsigned char>(form[0])) << " "
              << static_cast<int>(static_cast<unsigned char>(form[1])) << " at " << std::dec << at << " cut at " << cut
              << " judge " << w;
          if (valid) {
            ASSERT_FALSE(judged[w].first.faulty) << "at " << at << " cut at " << cut << " judge " << w;
          }
        }
      }
#endif
    };
    for (std::size_t at : {0, 13, 14, 15, 16, 17, 29, 30, 31, 36}) place(text, at);
    for (std::size_t at : {61, 63, 64, 79, 80, 93, 95}) place(longer, at);
    for (std::size_t at : {1, 30, 31, 32, 33, 62, 63, 64, 65}) place(wider, at);
  };
  char32_t point = 0, other = 0;
  for (int a = 0x80; a < 0x100; ++a) {
    for (int b = 0; b < 0x100; ++b) {
      judge(std::string{static_cast<char>(a), static_cast<char>(b)});
      // Decode's own forms decode as the library decodes them.
      for (int c : {0x20, 0x80, 0x9F, 0xA0, 0xBF, 0xC0}) {
        const char form[3] = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        for (std::size_t n : {2u, 3u}) {
          const std::size_t length = utf8::Decode(form, n, point);
          ASSERT_EQ(length, utf8::DecodeOther(form, n, other)) << std::hex << a << " " << b << " " << c;
          if (length != 0) {
            ASSERT_EQ(point, other);
          }
        }
      }
      if (a >= 0xE0 && a <= 0xEF && b >= 0x70 && b < 0xC8) {
        for (int c : {0x20, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC3, 0xE2}) {
          judge(std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        }
      }
      if (a >= 0xF0 && (b == 0x7F || b == 0x80 || b == 0x8F || b == 0x90 || b == 0x9F || b == 0xA0 || b == 0xBF || b == 0xC0)) {
        for (int c : {0x41, 0x80, 0xBF}) {
          for (int d : {0x41, 0x80, 0xBF, 0xC3}) {
            judge(std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
          }
        }
      }
    }
  }
}

TEST(TextSurvey, ReadsAFileThroughAndGoesBackWhereItStood) {
  testkit::TempDir dir;
  // A multi-byte character at the very end of a long file: the survey
  // reads every block, and the file is read from its start afterwards.
  const std::string text = std::string(300000, 'a') + "\n\xe2\x82\xac";
  testkit::WriteFile(dir / "u.txt", text);
  InFile file = InFile::Open(dir / "u.txt", Access::Read);
  TextKind kind = SurveyFile(file, true);
  EXPECT_TRUE(kind.utf8);
  EXPECT_TRUE(kind.LineFeedsOnly());
  EXPECT_EQ(file.Position(), 0);
  std::string again(text.size() + 1, '\0');
  again.resize(file.Read(again.data(), again.size()));
  EXPECT_EQ(again, text);
}

TEST(Utf8, WidthsAndCharacterBoundaries) {
  EXPECT_EQ(utf8::Width(U'a'), 1);
  EXPECT_EQ(utf8::Width(U'\u00e0'), 1);
  EXPECT_EQ(utf8::Width(U'\u4e2d'), 2);  // CJK
  EXPECT_EQ(utf8::Width(U'\u0301'), 0);  // combining acute
  char32_t point = 0;
  EXPECT_EQ(utf8::Decode("\xe2\x82\xac!", 4, point), 3u);
  EXPECT_EQ(point, U'\u20ac');
  EXPECT_EQ(utf8::Decode("\xe2\x82", 2, point), 0u);
  EXPECT_EQ(utf8::Decode("\x85", 1, point), 0u);

  struct Cut {
    std::string text;
    std::size_t max;
    std::size_t cut;
  } cuts[] = {
      {"abcdef", 4, 4},           // ASCII: cut where asked
      {"abc\xc3\xa0", 4, 3},      // inside a two-byte character: before it
      {"ab\xe2\x82\xac", 4, 2},   // inside the euro sign
      {"abce\xcc\x81x", 5, 3},    // e and its combining accent stay together
      {"abce\xcc\x81x", 6, 6},    // behind the accent
      {"ab\xe4\xb8\xad", 5, 5},   // short enough: all of it
  };
  for (const Cut& c : cuts) EXPECT_EQ(utf8::CutWithin(c.text, c.max), c.cut) << c.text << " within " << c.max;
}

}  // namespace
}  // namespace dos
