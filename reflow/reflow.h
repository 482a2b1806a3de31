// REFLOW: breaks the over-long lines of a text file at 78 columns. The
// source is first renamed to its backup (extension "bak"); the re-wrapped
// text is written under the source's own name.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "program.h"
#include "utf8.h"

namespace reflow {

// No line of the result holds more than this many characters.
constexpr int kLineWidth = 78;

// The characters behind which a line may be broken.
constexpr std::string_view BreakChars = " !),.:;?]}";

namespace detail {
constexpr std::array<bool, 256> MakeBreakTable() {
  std::array<bool, 256> table{};
  for (char c : BreakChars) table[static_cast<unsigned char>(c)] = true;
  return table;
}
inline constexpr std::array<bool, 256> kBreakTable = MakeBreakTable();
}  // namespace detail

constexpr bool IsBreakChar(char c) { return detail::kBreakTable[static_cast<unsigned char>(c)]; }

// How many of the first size bytes at p are 0x20 or above (unsigned). The
// top bit of a byte from 0x80 up among them (or among those size bytes
// behind them that were looked at) is added to high.
inline std::size_t PrintableRun(const char* p, std::size_t size, unsigned& high) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: with the top bit turned over, the bytes below
  // 0x20 are those below 0xA0 as signed bytes.
  for (; i + 16 <= size; i += 16) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    high |= static_cast<unsigned>(_mm_movemask_epi8(raw));
    const __m128i v = _mm_xor_si128(raw, _mm_set1_epi8(-0x80));
    const auto low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-0x60))));
    if (low != 0) return i + static_cast<std::size_t>(std::countr_zero(low));
  }
  if (i < size && size >= 16) {
    // The last sixteen, of which those before i are known.
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size - 16));
    high |= static_cast<unsigned>(_mm_movemask_epi8(raw));
    const __m128i v = _mm_xor_si128(raw, _mm_set1_epi8(-0x80));
    const auto low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-0x60)))) >> (i - (size - 16));
    return low != 0 ? i + static_cast<std::size_t>(std::countr_zero(low)) : size;
  }
#endif
  // Eight bytes at a time: the test is non-zero exactly when one of them is
  // below 0x20.
  for (; i + 8 <= size; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    high |= (x & 0x8080808080808080ULL) != 0 ? 1u : 0u;
    if (((x - 0x2020202020202020ULL) & ~x & 0x8080808080808080ULL) != 0) break;
  }
  for (; i < size && static_cast<unsigned char>(p[i]) >= 0x20; ++i) high |= static_cast<unsigned char>(p[i]) & 0x80u;
  return i;
}

// The backup's name: the extension of the file name proper is replaced by
// "bak" (..\REPORT.TXT gives ..\REPORT.bak); a name without one gets ".bak".
std::string MakeBackupName(std::string_view sourceName);

// True when the backup name would name the source itself (its extension is
// already bak, in any letter case).
bool BackupIsSource(std::string_view sourceName, std::string_view backupName);

// Where a full line of kLineWidth + 1 characters is broken: the number of its
// characters written as the line (0 to kLineWidth). The break comes behind
// the last break character at or before column kLineWidth; a space there is
// not written. With no break character at all the line is cut hard after
// column kLineWidth.
int FindBreakPos(std::string_view line);
// The same for a full line at line, which can be read for kLineWidth + 2
// bytes: all its places are looked at in a few steps.
inline constexpr std::size_t kLineRoom = 2 * (kLineWidth + 2);
int FindFullLineBreak(const char* line);

// The re-wrapping of one DOS text, a byte a column. Bytes go in as they are
// read; each finished line goes out, without its line end, to
// out(std::string_view). A CR, a LF or CR LF ends a line; every other byte
// below 0x20 is dropped. Memory is the one line buffer, however long the
// lines of the text are.
class LineWrapper {
 public:
  template <class Out>
  void Feed(std::string_view bytes, Out&& out) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
      // A full line that starts a stretch and lies whole among the bytes is
      // broken where it lies, without a copy: the rest of it is where the
      // next one starts.
      if (length_ == 0 && end - p >= kLineWidth + 2 && PrintableRun(p, kLineWidth + 1, high_) == kLineWidth + 1) {
        afterCarriageReturn_ = false;
        const int BreakPos = FindFullLineBreak(p);
        out(std::string_view(p, static_cast<std::size_t>(BreakPos)));
        int from = BreakPos;
        while (kLineWidth + 1 - from > 1 && p[from] == ' ') ++from;
        p += from;
        continue;
      }
      // Kept bytes go in as a run, as far as the first control byte or a
      // full buffer.
      std::size_t room =
          std::min(static_cast<std::size_t>(kLineWidth + 1 - length_), static_cast<std::size_t>(end - p));
      std::size_t n = PrintableRun(p, room, high_);
      std::memcpy(LineBuffer_ + length_, p, n);
      length_ += static_cast<int>(n);
      p += n;
      if (n > 0) afterCarriageReturn_ = false;
      if (length_ > kLineWidth) {
        Break(out);
      } else if (n < room) {
        // A CR, a LF or CR LF ends a line; every other control byte is dropped.
        carriageReturn_ |= *p == '\r';
        lineFeed_ |= *p == '\n';
        if (*p == '\r' || (*p == '\n' && !afterCarriageReturn_)) {
          out(LineBuffer());
          length_ = 0;
        }
        afterCarriageReturn_ = *p == '\r';
        ++p;
      }
    }
  }

  // The last line, written even when it is empty.
  template <class Out>
  void Finish(Out&& out) {
    out(LineBuffer());
    length_ = 0;
  }

  // Kept characters of the current line not yet written.
  std::string_view LineBuffer() const { return {LineBuffer_, static_cast<std::size_t>(length_)}; }

  // What the bytes fed so far held: a byte from 0x80 up, a CR, a LF.
  bool MetHigh() const { return high_ != 0; }
  bool MetCarriageReturn() const { return carriageReturn_; }
  bool MetLineFeed() const { return lineFeed_; }

 private:
  template <class Out>
  void Break(Out& out) {
    int BreakPos = FindFullLineBreak(LineBuffer_);
    out(std::string_view(LineBuffer_, static_cast<std::size_t>(BreakPos)));
    int from = BreakPos;
    // Blanks that would open the continuation go, unless the continuation
    // is a single blank.
    while (length_ - from > 1 && LineBuffer_[from] == ' ') ++from;
    length_ -= from;
    // A move of a fixed length is a few wide moves; the bytes behind the
    // line are of no account.
    std::memmove(LineBuffer_, LineBuffer_ + from, kLineWidth + 2);
  }

  char LineBuffer_[kLineRoom] = {};
  int length_ = 0;
  bool afterCarriageReturn_ = false;  // the last byte was a CR: a LF behind it ends no other line
  unsigned high_ = 0;
  bool carriageReturn_ = false;
  bool lineFeed_ = false;
};

// The re-wrapping of one UTF-8 text. Columns count as a terminal shows the
// characters (an East Asian wide character takes two, a combining mark
// none), and a line is only ever broken where a shown character ends: never
// inside a character or between a character and its combining marks.
// Otherwise the rules are those of LineWrapper: the last blank or break
// character that ends at or before column kLineWidth, else a hard break
// behind the last character that fits; control bytes are dropped.
class Utf8LineWrapper {
 public:
  using Sink = std::function<void(std::string_view)>;
  // With fastLines, lines made of characters that stand alone (and of few
  // others) are broken straight from the bytes fed; without, every
  // character goes through the line buffer. With wholeBlocks too, and a
  // processor that has AVX2, BMI1, BMI2 and POPCNT, the bytes fed are
  // classified 64 at a time and the lines broken from those classes; else
  // 16 bytes are looked at a step. With straightLines too, lines made of
  // characters that stand alone and of combining marks behind such are
  // broken from their bytes, 32 at a time, without those classes. With
  // windowLines too, most such lines are broken from the classes of the
  // bytes of one window from their start, taken at once. All give the same
  // lines.
  explicit Utf8LineWrapper(Sink out, bool fastLines = true, bool wholeBlocks = true, bool straightLines = true,
                           bool windowLines = true);
  Utf8LineWrapper(const Utf8LineWrapper&) = delete;
  Utf8LineWrapper& operator=(const Utf8LineWrapper&) = delete;

  void Feed(std::string_view bytes);
  // The last line, written even when it is empty.
  void Finish();
  // The lines taken straight from the bytes in whole blocks are then put
  // straight into file's buffer, each ended with a LF (lineFeedsOnly) or
  // CR LF, instead of going to the sink; the sink, which must write to the
  // same file with the same line end, still takes the others.
  void WriteTo(dos::OutFile& file, bool lineFeedsOnly) {
    file_ = &file;
    lineFeedsOnly_ = lineFeedsOnly;
  }

  // What the bytes fed so far held: a byte that is no valid UTF-8 (a
  // character still cut by the end of the bytes fed is not counted before
  // Finish), a CR, a LF.
  bool MetInvalid() const { return invalid_; }
  bool MetCarriageReturn() const { return carriageReturn_; }
  bool MetLineFeed() const { return lineFeed_; }

  // The most bytes one line holds before it is written as it stands: only a
  // line of some twenty thousand combining marks and more reaches it.
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

 private:
  // n bytes of printable ASCII at p, of which readable may be read.
  void AddAscii(const char* p, std::size_t n, std::size_t readable);
  void AddPoint(char32_t point, const char* bytes, std::size_t n);
  void Append(const char* bytes, std::size_t n, int width, bool startsCharacter);
  void CloseCharacter();
  void Break();
  static constexpr std::size_t kNoBreak = static_cast<std::size_t>(-1);
  // Where the last break character before limit stands, or kNoBreak.
  std::size_t LastBreakChar(std::size_t limit) const;
  void EndLine();
  void FlushPending();

  // The lines from s, a place where a line starts, broken without the line
  // buffer for as long as each is made only of characters the wrapper knows
  // and that start or end no character in any special way. Returns where the
  // first line not so made starts (s when there is none), the line buffer
  // then being empty; noFastBefore_ says how far it was looked at.
  const char* FastLines(const char* s, const char* end);
  // What the library says of a character below U+10000: 0 when not yet
  // asked, else kKnown, kAlone when it stands alone, and its columns.
  static constexpr unsigned char kKnown = 0x80, kAlone = 0x40, kColumns = 0x3F;
  unsigned char ClassOf(char32_t point);
  void ClearLine();

  // What the library says of a code point, remembered for those met last.
  struct CharFacts {
    char32_t point = 0xFFFFFFFF;
    int width = 0;
    bool standsAlone = false;
  };
  const CharFacts& Facts(char32_t point);

  // breaks.Between(before, after), remembered for the questions asked
  // last: its answer and what breaks holds after depend on nothing but the
  // two code points and what breaks held before.
  bool Between(dos::utf8::CharacterBreaks& breaks, char32_t before, char32_t after);
  static_assert(std::is_trivially_copyable_v<dos::utf8::CharacterBreaks> &&
                std::has_unique_object_representations_v<dos::utf8::CharacterBreaks>);
  struct BreakAnswer {
    char32_t before = 0xFFFFFFFF;  // no code point
    char32_t after = 0xFFFFFFFF;
    dos::utf8::CharacterBreaks was, is;
    bool between = false;
  };
  std::array<BreakAnswer, 256> breakAnswers_{};
  // A combining mark met last between two code points (the library
  // standing as new before them) that it joins to the one before and not to
  // the one behind, and how the library stood then.
  struct MarkAnswer {
    char32_t before = 0xFFFFFFFF;  // no code point
    char32_t mark = 0xFFFFFFFF;
    char32_t behind = 0xFFFFFFFF;
    dos::utf8::CharacterBreaks breaks;
    // Their four bytes as they lie, when the one before and the one behind
    // are of one byte each and the mark of two; else 0 (which no such
    // bytes are).
    std::uint32_t bytes = 0;
  };
  MarkAnswer markAnswer_;

  Sink out_;
  dos::OutFile* file_ = nullptr;
  bool lineFeedsOnly_ = false;
  std::array<CharFacts, 256> facts_{};
  bool lastStandsAlone_ = false;      // the code point met last is of no special kind
  // The line's kept bytes, and by byte 0x80 where a shown character starts
  // plus the columns of the code point there. The line starts where the
  // last break left it in stores twice its most bytes; it is moved to their
  // start only when it would run past their end.
  std::vector<char> bytesStore_;
  std::vector<unsigned char> infoStore_;
  char* bytes_ = nullptr;
  unsigned char* info_ = nullptr;
  void MakeRoom(std::size_t n);
  std::size_t length_ = 0;
  std::size_t openStart_ = 0;         // where the last character starts: it may still take combining marks
  int completedColumns_ = 0;          // the columns of the characters before it
  int openColumns_ = 0;               // its own columns
  bool open_ = false;                 // a last character is held
  char32_t last_ = 0;                 // the code point met last in the line
  dos::utf8::CharacterBreaks breaks_;
  unsigned char pending_[4] = {};     // a character cut by the end of the bytes fed
  std::size_t pendingLength_ = 0;
  bool afterCarriageReturn_ = false;
  bool invalid_ = false;
  bool carriageReturn_ = false;
  bool lineFeed_ = false;

  bool fastLines_;
  bool wholeBlocks_;
  bool straightLines_;
  bool windowLines_;
  friend struct BlockLines;
  std::vector<unsigned char> classes_;  // by code point below U+10000
  // What a byte tells of its class, for a byte shuffle: by its four low
  // bits, then by its four high bits which bits of those to take. A first
  // byte of a longer character sets kLeadAsked when the character must be
  // asked of itself, one of three bytes kLeadWide when every character it
  // starts stands alone and takes two columns (neither when one); a
  // control byte or DEL sets kLeadControl.
  static constexpr unsigned char kLeadWide = 0x80, kLeadAsked = 0x0F, kLeadControl = 0x30;
  static constexpr unsigned char LeadBits(unsigned high) {
    return high == 0xC ? 0x01 : high == 0xD ? 0x02 : high == 0xE ? 0x88 : high == 0xF ? 0x04 : high < 2 ? 0x10 : high == 7 ? 0x20 : 0;
  }
  std::array<unsigned char, 32> leadNibbles_{};
  // What the first two bytes of a character of two or three bytes tell of
  // its class, by the six low bits of each: kPairAlone when every character
  // they can start stands alone and takes one column, kPairAlone | kPairWide
  // when two, else kPairAsk (the character must be asked of itself: not yet
  // known, of another kind, or a form that is no character). Filled as the
  // library is asked. The six bits of the first byte are the low ones, as
  // the two bytes read at once hold them.
  static constexpr unsigned char kPairAsk = 2, kPairWide = 1, kPairAlone = 0;
  static constexpr std::size_t PairOf(char32_t point) {
    const std::size_t pair = point < 0x800 ? point : 0x800 | (point >> 6);
    return pair >> 6 | (pair & 0x3F) << 6;
  }
  std::array<unsigned char, 4096> leadPairs_{};
  // The bytes the straight way compares and masks with, 32 of each.
  std::array<std::array<unsigned char, 32>, 13> stepConstants_{};
  // The bytes fed since here are all in the line buffer, in order: the line
  // can be taken again from the bytes fed.
  const char* contiguousStart_ = nullptr;
  // The line starts where the characters before do not bear on it: behind
  // a line end, or behind a break between two characters that stand alone.
  bool lineStartClean_ = true;
  // The fast lines are not tried again before this place, nor before the
  // next break or line end when they failed in this line.
  const char* noFastBefore_ = nullptr;
  unsigned lineCount_ = 0;
  unsigned failedLine_ = ~0u;
  // How many lines the whole blocks take when the straight way has just
  // taken few.
  std::size_t blockLines_ = 1;
};

// How the lines of a result end: as the source's do when all of them are
// lone LFs, else with CR LF.
std::string_view LineEndFor(const dos::TextKind& kind);

// The whole result for a text, with each of its lines ended as LineEndFor
// says; the text is decided to be UTF-8 or DOS text first.
std::string Rewrap(std::string_view text);

// Progress: bytes done of total as a whole percentage, truncated (0 for an
// empty total).
std::int64_t Percent(std::int64_t done, std::int64_t total);

// The first count of bytes done at which the percentage passes last (the
// largest 64-bit number when it never will), so that the bytes can be taken
// in pieces that end where the figure is due to grow.
std::int64_t NextPercentStep(std::int64_t last, std::int64_t total);

// What one run works with.
struct ReflowState {
  std::string SourceName;        // the file to re-wrap; also the name of the result
  std::string BackupName;        // where the source is kept
  std::int64_t LastPercent = 0;  // the last percentage shown
};

// The program: the source's name from the one command-line word, else asked
// for; backup, re-wrap with progress, closing line. Exit code 0.
int Run(const dos::Arguments& args);

}  // namespace reflow
