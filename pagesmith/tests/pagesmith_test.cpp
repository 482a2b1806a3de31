#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "pagesmith.h"
#include "utf8.h"

namespace pagesmith {
namespace {

// Appends the page text of a stretch of the source to page.
void ConvertInto(std::string_view source, PageState& state, std::string& page,
                 ConvertSteps steps = ConvertSteps::Widest) {
  std::vector<char> out(kMostPerByte * source.size());  // just the room it asks for
  page.append(out.data(), ConvertText(source, state, out.data(), steps));
}

std::string Convert(std::string_view source, bool utf8 = false, ConvertSteps steps = ConvertSteps::Widest) {
  PageState state;
  state.Utf8 = utf8;
  std::string page;
  ConvertInto(source, state, page, steps);
  char held[1];
  page.append(held, FinishText(state, held));
  return page;
}

TEST(ConvertText, TurnsLinesIntoParagraphs) {
  struct Case {
    const char* what;
    std::string source;
    std::string page;
  } cases[] = {
      {"lines end at CR, CR LF", "one\r\ntwo\rthree\r", "one\r\n<P>two\r\n<P>three\r\n<P>"},
      {"empty lines write nothing", "\r\n\r\n\rA\r\n\r\n", "A\r\n<P>"},
      {"control bytes alone make no line", "\t\x01\x1a\x0c\r\nB\r", "B\r\n<P>"},
      {"last line without CR", "a\r\nlast", "a\r\n<P>last"},
      {"a lone LF ends a line too", "one\ntwo\nthree\n", "one\r\n<P>two\r\n<P>three\r\n<P>"},
      {"both mixed", "one\ntwo\r\nthree\rfour\n\n\r\n", "one\r\n<P>two\r\n<P>three\r\n<P>four\r\n<P>"},
      {"tabs are dropped", "word\tword\r", "wordword\r\n<P>"},
      {"Ctrl-Z is a byte like any", "a\x1a" "b\rc", "ab\r\n<P>c"},
      {"reserved characters", "a&b<c>d\"e", "a&amp;b&lt;c&gt;d&quot;e"},
      {"entities are not escaped twice", "&amp;", "&amp;amp;"},
      {"DOS vowels", "\x85\x8a\x8d\x95\x97\x82", "&agrave;&egrave;&igrave;&ograve;&ugrave;&eacute;"},
      {"Windows vowels", "\xe0\xe8\xec\xf2\xf9\xe9", "&agrave;&egrave;&igrave;&ograve;&ugrave;&eacute;"},
      {"other high bytes and DEL stay", "\x81\xe1\x7f\xff\x80", "\x81\xe1\x7f\xff\x80"},
      {"NUL is dropped, not the end", std::string("x\0y\r", 4), "xy\r\n<P>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.source), c.page) << c.what;
}

TEST(ConvertText, InUtf8TextTheUtf8VowelsBecomeEntitiesAndEveryOtherCharacterStaysWhole) {
  struct Case {
    const char* what;
    std::string source;
    std::string page;
  } cases[] = {
      {"the six vowels", "\xc3\xa0\xc3\xa8\xc3\xac\xc3\xb2\xc3\xb9\xc3\xa9",
       "&agrave;&egrave;&igrave;&ograve;&ugrave;&eacute;"},
      {"the euro sign and a vowel", "Prezzo 5\xe2\x82\xac, citt\xc3\xa0\r\n", "Prezzo 5\xe2\x82\xac, citt&agrave;\r\n<P>"},
      // Their second bytes are DOS vowels (0x85, 0x8A), their lead bytes
      // Windows vowels (0xE9 and 0xE0).
      {"\u00c5, \u00ca and CJK stay whole", "\xc3\x85\xc3\x8a\xe9\x99\x84\xe0\xa4\xb9", "\xc3\x85\xc3\x8a\xe9\x99\x84\xe0\xa4\xb9"},
      {"a combining accent stays with its letter", "e\xcc\x80 & \"x\"\n", "e\xcc\x80 &amp; &quot;x&quot;\r\n<P>"},
      {"line ends as in DOS text", "a\nb\r\n\r\nc\r", "a\r\n<P>b\r\n<P>c\r\n<P>"},
      {"a lead byte at the very end stays", "x\xc3", "x\xc3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.source, true), c.page) << c.what;
}

TEST(ConvertText, LongAndDenseLinesAreWrittenWhole) {
  // A line of any length stays one output line; no entity is cut off however
  // many of them a stretch of 81 characters holds.
  for (std::size_t length : {80u, 81u, 82u, 200u, 100000u}) {
    std::string line(length, 'x');
    EXPECT_EQ(Convert(line + "\r\n"), line + "\r\n<P>") << length;
  }
  std::string dense(300, '\x85');
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "&agrave;";
  EXPECT_EQ(Convert(dense + "\r"), expected + "\r\n<P>");
}

TEST(ConvertText, GivesTheSamePageWhereverTheSourceIsCut) {
  // The source arrives in stretches of any length; the open line (whether it
  // held text) carries over from one to the next.
  const struct {
    std::string source;
    bool utf8;
  } sources[] = {{"ab\r\r\t\r\n&\x85x\r\t\rlast\n", false},
                 {"\xc3\xa0\r\xc3\x85\n\xe2\x82\xac<\xc3\xa9\xc3", true}};
  for (const auto& [source, utf8] : sources) {
    const std::string whole = Convert(source, utf8);
    for (std::size_t cut1 = 0; cut1 <= source.size(); ++cut1) {
      for (std::size_t cut2 = cut1; cut2 <= source.size(); ++cut2) {
        PageState state;
        state.Utf8 = utf8;
        std::string page;
        ConvertInto(std::string_view(source).substr(0, cut1), state, page);
        ConvertInto(std::string_view(source).substr(cut1, cut2 - cut1), state, page);
        ConvertInto(std::string_view(source).substr(cut2), state, page);
        char held[1];
        page.append(held, FinishText(state, held));
        ASSERT_EQ(page, whole) << "cut at " << cut1 << " and " << cut2;
      }
    }
  }
}

TEST(ConvertText, LongStretchesGiveThePageOfOneByteAtATime) {
  // Long texts of plain runs (some longer than the widest step), reserved
  // characters, vowels, other high bytes, control bytes and line ends, at
  // every place of the blocks the conversion takes, in each of its ways;
  // one byte at a time, every byte goes the plain way.
  // (A run a little longer than one step, cut by the edge of a block,
  // must not pass for one that a single copy covers.)
  const std::string run(70, 'r'), shorterRun(40, 's');
  const char* const dosPieces[] = {"plain words ", "x", "&", "<b>", "\"", "\x85", "\xe9", "\x81", "\t",
                                   "\r\n", "\n", "\r", "\x00", run.c_str(), shorterRun.c_str()};
  // (The lead byte of the vowels before the first and last continuation
  // bytes and the bytes just outside them, which are not its second byte.)
  const char* const utf8Pieces[] = {"plain words ", "\xc3\x80\xc3\xbf\xc3\xc0\xc3\x7f", "&", "<b>", "\"",
                                    "\xc3\xa0", "\xc3\x85", "\xe2\x82\xac", "\xc3", "\t", "\r\n", "\n",
                                    "\xc3\xa9\xc3\xb9", run.c_str(), shorterRun.c_str()};
  for (bool utf8 : {false, true}) {
    unsigned seed = 5;
    std::string source;
    while (source.size() < 20000) {
      seed = seed * 1103515245u + 12345u;
      source += (utf8 ? utf8Pieces : dosPieces)[(seed >> 16) % std::size(dosPieces)];
    }
    for (std::size_t from : {0u, 1u, 9u}) {
      const std::string_view part = std::string_view(source).substr(from);
      PageState fresh;
      fresh.Utf8 = utf8;
      std::string expected;
      for (char c : part) ConvertInto(std::string_view(&c, 1), fresh, expected);
      char held[1];
      expected.append(held, FinishText(fresh, held));
      for (ConvertSteps steps : {ConvertSteps::Plain, ConvertSteps::Vectors16, ConvertSteps::Widest}) {
        EXPECT_EQ(Convert(part, utf8, steps), expected) << utf8 << " from " << from << " steps " << static_cast<int>(steps);
        // Fed in stretches, whose ends fall anywhere (between a vowel's
        // two bytes too), and whose last bytes are too few for a block.
        for (std::size_t length : {150u, 1000u, 4099u}) {
          PageState state;
          state.Utf8 = utf8;
          std::string page;
          for (std::size_t at = 0; at < part.size(); at += length) ConvertInto(part.substr(at, length), state, page, steps);
          page.append(held, FinishText(state, held));
          EXPECT_EQ(page, expected) << utf8 << " from " << from << " steps " << static_cast<int>(steps) << " by " << length;
        }
      }
    }
  }
}

TEST(ConvertText, PlacesAtEveryDistanceGiveThePagesOfThePlainWay) {
  // Plain bytes with one byte or character of each kind that is not copied
  // as it stands at every place of the blocks and the stretch's end, then
  // with a second one behind it at every distance up to a little more than
  // the widest store, in both kinds of text and each way. Each source is a
  // heap copy of its own, so that a read before or behind it shows.
  using namespace std::string_view_literals;
  const std::string_view dosPlaces[] = {"&"sv, "\""sv, "<"sv, "\xe9"sv, "\x85"sv, "\t"sv, "\r\n"sv, "\n"sv, "\x00"sv};
  const std::string_view utf8Places[] = {"&"sv, "\""sv, "\xc3\xa0"sv, "\xc3\xbc"sv, "\t"sv, "\r\n"sv, "\xc3"sv, "\x00"sv};
  constexpr std::size_t kLength = 230;  // four blocks, the last too few for one
  for (bool utf8 : {false, true}) {
    for (std::string_view place : utf8 ? std::span<const std::string_view>(utf8Places) : std::span<const std::string_view>(dosPlaces)) {
      for (std::size_t at = 0; at + place.size() <= kLength; ++at) {
        for (std::size_t behind = 0; behind <= 40; behind = at < 64 ? 41 : behind + 1) {
          std::string text(kLength, 'a');
          text.replace(at, place.size(), place);
          if (behind != 0 && at + place.size() + behind < kLength) text[at + place.size() + behind - 1] = '&';
          const std::unique_ptr<char[]> copy(new char[kLength]);
          std::memcpy(copy.get(), text.data(), kLength);
          const std::string_view source(copy.get(), kLength);
          const std::string expected = Convert(source, utf8, ConvertSteps::Plain);
          for (ConvertSteps steps : {ConvertSteps::Vectors16, ConvertSteps::Widest}) {
            ASSERT_EQ(Convert(source, utf8, steps), expected)
                << utf8 << " at " << at << " behind " << behind << " steps " << static_cast<int>(steps);
          }
        }
      }
    }
  }
}

TEST(ConvertText, JudgesUtf8TextAsTheSurveyDoes) {
  // The ways that judge a UTF-8 text as they convert it tell, at its end,
  // what the survey of the whole text tells; no stretch of a valid text
  // shows a fault. The texts: UTF-8 text and plain ASCII, whole, and with a
  // byte or form that is not UTF-8, or a character cut by the end, at
  // places at and around the edges of the blocks and the stretches.
  EXPECT_FALSE(JudgesUtf8(ConvertSteps::Plain));
  std::string utf8Text;
  unsigned seed = 7;
  const char* const pieces[] = {"plain words ", "\xc3\xa0", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "<b>", "\r\n", "\xc3\xbf "};
  while (utf8Text.size() < 20000) {
    seed = seed * 1103515245u + 12345u;
    utf8Text += pieces[(seed >> 16) % std::size(pieces)];
  }
  const std::string ascii(20000, 'a');
  std::vector<std::string> texts = {utf8Text, ascii};
  const char* const faults[] = {"\xff", "\x85", "\xc3" "A", "\xe2\x82 ", "\xed\xa0\x80", "\xc0\x80", "\xf4\x90\x80\x80"};
  for (const std::string* base : std::initializer_list<const std::string*>{&utf8Text, &ascii}) {
    for (std::size_t at : {0u, 1u, 2u, 62u, 63u, 64u, 65u, 66u, 95u, 96u, 97u, 127u, 128u, 129u, 150u, 4099u, 8191u, 8192u,
                           19997u, 19999u}) {
      for (const char* fault : faults) {
        std::string text = *base;
        text.replace(at, std::min(std::strlen(fault), text.size() - at), fault);
        texts.push_back(text);
      }
    }
    texts.push_back(*base + "\xe2\x82");
    texts.push_back(*base + "\xc3");
  }
  for (const std::string& text : texts) {
    const bool valid = dos::utf8::IsValid(text);
    dos::TextSurvey survey;
    survey.Feed(text);
    const bool multiByte = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    ASSERT_EQ(survey.Result().utf8, valid && multiByte);
    for (ConvertSteps steps : {ConvertSteps::Vectors16, ConvertSteps::Widest}) {
      if (!JudgesUtf8(steps)) continue;
      for (std::size_t length : {150u, 1000u, 4099u, 8192u, 20004u}) {
        PageState state;
        state.Utf8 = true;
        std::string page;
        for (std::size_t at = 0; at < text.size(); at += length) {
          // (Each stretch a copy of its own, so that a read past either end
          // shows under the sanitizer.)
          const std::vector<char> stretch(text.begin() + static_cast<std::ptrdiff_t>(at),
                                          text.begin() + static_cast<std::ptrdiff_t>(std::min(at + length, text.size())));
          ConvertInto(std::string_view(stretch.data(), stretch.size()), state, page, steps);
          if (valid) {
            ASSERT_FALSE(state.Judged.faulty) << "a valid text, steps " << static_cast<int>(steps) << " by " << length;
          }
        }
        ASSERT_EQ(state.Judged.Valid(), valid) << "steps " << static_cast<int>(steps) << " by " << length;
      }
    }
  }
}

TEST(Escaped, AppliesTheEntityTableToTheTitle) {
  EXPECT_EQ(Escaped("R&D <\"x\">.TXT"), "R&amp;D &lt;&quot;x&quot;&gt;.TXT");
  // The title keeps DOS vowels as they are; Windows vowels become entities.
  EXPECT_EQ(Escaped("\x85\xe0"), "\x85&agrave;");
  std::string many(400, '&');
  EXPECT_EQ(Escaped(many).size(), 400u * 5);
}

TEST(Escaped, AgreesWithTheBodyForEveryByteButTheDosVowels) {
  // The body escapes through a byte table, the title row by row; both must
  // give the same text.
  for (int b = 0x20; b < 0x100; ++b) {
    std::string one(1, static_cast<char>(b));
    bool dosVowel = false;
    for (unsigned char d : DosLetters) dosVowel |= d == b;
    if (!dosVowel) {
      EXPECT_EQ(Convert(one), Escaped(one)) << "byte " << b;
    }
  }
}

TEST(TitleText, KeepsUtf8NamesWholeAndEscapesDosNamesByteByByte) {
  struct Case {
    const char* what;
    std::string name, title;
  } cases[] = {
      {"plain", "R&D <\"x\">.TXT", "R&amp;D &lt;&quot;x&quot;&gt;.TXT"},
      {"Windows vowels", "caff\xe8 t\xe9", "caff&egrave; t&eacute;"},
      {"DOS vowels stay", "caff\x8a", "caff\x8a"},
      {"UTF-8 vowels", "caff\xc3\xa8 \xc3\xa0 t\xc3\xa9", "caff&egrave; &agrave; t&eacute;"},
      {"UTF-8 capitals and others stay", "\xc3\x88\xc3\xa1\xc7\xa0", "\xc3\x88\xc3\xa1\xc7\xa0"},
      {"a lead byte is no vowel", "\xe9\x99\x84 \xe0\xa4\xb9 \xf0\x9f\x98\x80 & x", "\xe9\x99\x84 \xe0\xa4\xb9 \xf0\x9f\x98\x80 &amp; x"},
      {"not UTF-8 as a whole: byte by byte", "\xc3\xa8\xe9", "\xc3\xa8&eacute;"},
      {"a cut character is not UTF-8", "x\xe9\x99", "x&eacute;\x99"},
      {"an overlong form is not UTF-8", "\xe0\x80\xa0", "&agrave;\x80\xa0"},
      {"a surrogate is not UTF-8", "\xed\xa0\x80\xe8", "\xed\xa0\x80&egrave;"},
      {"past U+10FFFF is not UTF-8", "\xf4\x90\x80\x80\xe8", "\xf4\x90\x80\x80&egrave;"},
  };
  for (const Case& c : cases) EXPECT_EQ(TitleText(c.name), c.title) << c.what;
}

TEST(Progress, FiguresAreThoseAByteByByteCountWouldShow) {
  for (std::int64_t size : {1, 2, 3, 7, 99, 100, 101, 150, 1000, 12345, 65537}) {
    std::vector<std::int64_t> expected;  // before each byte: figure when it rises
    std::int64_t last = 0;
    for (std::int64_t done = 0; done < size; ++done) {
      std::int64_t percent = done * 100 / size;
      if (percent > last) {
        expected.push_back(done);
        last = percent;
      }
    }
    std::vector<std::int64_t> shown;
    for (std::int64_t at = NextFigureAt(0, size); at < size; at = NextFigureAt(Percent(at, size), size)) {
      shown.push_back(at);
    }
    EXPECT_EQ(shown, expected) << "size " << size;
  }
  EXPECT_EQ(ProgressText(33), "(33% done)");
  // Sizes past the 32-bit range give the same figures.
  const std::int64_t big = std::int64_t{5} << 32;
  EXPECT_EQ(Percent(big / 2, big), 50);
  EXPECT_EQ(Percent(NextFigureAt(49, big), big), 50);
  EXPECT_EQ(Percent(NextFigureAt(49, big) - 1, big), 49);
}

TEST(DoneText, ShowsTheOverheadWithAPlusWhateverItsSign) {
  struct Case {
    std::int64_t page, source;
    const char* text;
  } cases[] = {
      {159, 31, "DONE. (+412%)"},
      {96, 100, "DONE. (+-4%)"},
      {99, 100, "DONE. (+-1%)"},
      {995, 1000, "DONE. (+0%)"},  // -0.5% truncated toward zero
      {100, 100, "DONE. (+0%)"},
      {40100, 100, "DONE. (+40000%)"},  // no wrap at 16 bits
      {std::int64_t{3} << 33, std::int64_t{1} << 33, "DONE. (+200%)"},
      {105, 0, "DONE. (+105 bytes)"},  // an empty source
  };
  for (const Case& c : cases) EXPECT_EQ(DoneText(c.page, c.source), c.text) << c.page << "/" << c.source;
}

}  // namespace
}  // namespace pagesmith
