// UTF-8 text: which text a file holds, and its characters, their widths on a
// terminal and where one character (with its combining marks) ends. Every
// program asks these questions here; the answers come from libutf8proc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files.h"

namespace dos {

// What a first pass over a text finds.
struct TextKind {
  // Every byte is valid UTF-8 and at least one character takes more than
  // one byte. Any other text is DOS or Windows text.
  bool utf8 = false;
  bool carriageReturn = false;  // a CR occurs
  bool lineFeed = false;        // a LF occurs
  // Every line end is a lone LF (and there is at least one).
  bool LineFeedsOnly() const { return lineFeed && !carriageReturn; }
};

// How many bytes the survey judges in one step at most: the widest the
// processor has, unless asked for less (the tests check that every width
// gives the same answers). Plain is the way of a processor without byte
// shuffles.
enum class SurveySteps { Plain, Vectors16, Widest };

// The first pass, fed the text in blocks of any size.
class TextSurvey {
 public:
  explicit TextSurvey(bool lineEnds = false, SurveySteps steps = SurveySteps::Widest)
      : lineEnds_(lineEnds), steps_(steps) {}
  void Feed(std::string_view bytes);
  // Nothing more the text holds can change the result: it is not UTF-8 and
  // (when line ends were asked for) a CR has been met.
  bool Settled() const { return invalid_ && (!lineEnds_ || kind_.carriageReturn); }
  // The result for all that was fed.
  TextKind Result() const;

 private:
  bool lineEnds_;
  SurveySteps steps_;
  TextKind kind_;
  bool invalid_ = false;
  bool multiByte_ = false;
  unsigned char pending_[4] = {};  // a character cut by the end of a block
  std::size_t pendingLength_ = 0;
};

// The survey of a whole text, line ends included.
TextKind SurveyText(std::string_view text);
// The survey of a file from where it stands to its end, read in blocks; the
// file is then back where it stood. Line ends are looked for when asked.
TextKind SurveyFile(InFile& file, bool lineEnds = false);

namespace utf8 {

// The number of bytes a character that begins with this byte takes (1 to
// 4), or 0 for a byte that cannot begin one (a continuation byte, 0xF8 and
// up). Whether the character is valid is Decode's question.
std::size_t SequenceLength(unsigned char lead);

// Decodes the character at the start of the n bytes at p into point and
// returns its length, or 0 when they do not begin with a whole, valid
// character.
std::size_t DecodeOther(const char* p, std::size_t n, char32_t& point);
inline std::size_t Decode(const char* p, std::size_t n, char32_t& point) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  // The two- and three-byte forms whose rule has no exception (a lead byte
  // 0xC2 to 0xDF, or 0xE1 to 0xEC or 0xEE to 0xEF, and continuation bytes)
  // are decoded in place; every other form is the library's.
  if (n >= 2 && b[0] >= 0xC2 && b[0] <= 0xDF && (b[1] & 0xC0) == 0x80) {
    point = static_cast<char32_t>(((b[0] & 0x1F) << 6) | (b[1] & 0x3F));
    return 2;
  }
  if (n >= 3 && b[0] >= 0xE1 && b[0] <= 0xEF && b[0] != 0xED && (b[1] & 0xC0) == 0x80 && (b[2] & 0xC0) == 0x80) {
    point = static_cast<char32_t>(((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F));
    return 3;
  }
  return DecodeOther(p, n, point);
}

// True when the text is valid UTF-8 throughout.
bool IsValid(std::string_view text);

// The columns a terminal gives the character: 2 for an East Asian wide
// one, 0 for a combining mark or another that shows nothing, else 1.
int Width(char32_t point);

// True for a character of no special kind where shown characters end: not
// a mark, a joiner, a control, a Hangul syllable part, a regional indicator,
// an emoji or a prefix such as the Arabic number sign. Between two such
// characters a shown character always ends.
bool StandsAlone(char32_t point);

// Where one shown character ends: the boundaries between extended grapheme
// clusters, taken in order through a text (a base and its combining marks
// form one).
class CharacterBreaks {
 public:
  // True when a character ends between before and after, the two code
  // points met last, in order.
  bool Between(char32_t before, char32_t after);
  // A new text starts: what came before bears on nothing after.
  void Reset() { state_ = 0; }

 private:
  std::int32_t state_ = 0;
};

// The longest start of a UTF-8 text, in bytes, that holds at most max bytes
// and ends where a shown character ends (never inside a character or
// between a character and its combining marks).
std::size_t CutWithin(std::string_view text, std::size_t max);

}  // namespace utf8
}  // namespace dos
