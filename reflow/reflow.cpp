#include "reflow.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console.h"
#include "dos_error.h"
#include "files.h"
#include "text.h"

namespace reflow {

std::string MakeBackupName(std::string_view sourceName) { return dos::ReplaceExtension(sourceName, "bak"); }

bool BackupIsSource(std::string_view sourceName, std::string_view backupName) {
  return dos::UpperText(sourceName) == dos::UpperText(backupName);
}

int FindBreakPos(std::string_view line) {
  int BreakPos = std::min(kLineWidth, static_cast<int>(line.size()));
  while (BreakPos > 0 && !IsBreakChar(line[static_cast<std::size_t>(BreakPos - 1)])) --BreakPos;
  if (BreakPos == 0) return kLineWidth;  // nowhere to break: cut after the last column
  if (line[static_cast<std::size_t>(BreakPos - 1)] == ' ') --BreakPos;  // the space is not written
  return BreakPos;
}

// ---------------------------------------------------------------- UTF-8

// ------------------------------------------------ whole blocks of UTF-8 text

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define REFLOW_BLOCK_STEPS 1
#define REFLOW_WIDE __attribute__((target("avx2,bmi,bmi2,popcnt")))

namespace {

// The first byte from p on, before limit, that is no printable ASCII, or
// limit; end is where the bytes fed end (limit at most). Sixteen at a time
// where SSE2 is there (as signed bytes, those from 0x80 up are below 0x20
// too).
inline const char* PrintableUpTo(const char* p, const char* limit, const char* end) {
#if defined(__SSE2__)
  while (p < limit && end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto stop = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)))));
    if (stop != 0) {
      p += std::countr_zero(stop);
      break;
    }
    p += 16;
  }
  if (p > limit) p = limit;
#endif
  while (p < limit && static_cast<unsigned char>(*p) >= 0x20 && static_cast<unsigned char>(*p) < 0x7F) ++p;
  return p;
}

// The processor is asked once, its description set up first.
const bool kHaveBlockSteps = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                                                        __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt"));

// What 64 bytes of UTF-8 text hold, a bit for each byte.
struct BlockMasks {
  // A bit for each column: the first byte of a character of one or two
  // columns, the byte behind it too for two.
  std::uint64_t columns;
  std::uint64_t lead;     // a code point starts: printable ASCII or the first byte of a longer character
  std::uint64_t starts;   // a shown character starts: a code point that does not belong to the one before
  // A control byte (a CR or a LF ends a line, any other is dropped), or
  // bad: a byte of no valid character, of one cut by the end of the bytes
  // fed, or past their end.
  std::uint64_t stops;
  std::uint64_t bad;
  std::uint64_t breakable;  // a break character that is a whole shown character
  std::uint64_t lone;       // a blank that is a whole shown character
  std::uint64_t special;    // a byte of a character that does not stand alone
};

// The break characters by their four low bits, for a byte shuffle: a byte
// below 0x80 is one when it is the entry for its low bits (an entry no
// break character takes holds 0x80, which no such byte is); the one break
// character whose low bits another has taken already is kBreakExtra.
struct BreakBytes {
  std::array<unsigned char, 16> table{};
  unsigned char extra = 0;
};
constexpr BreakBytes MakeBreakBytes() {
  BreakBytes bytes;
  bytes.table.fill(0x80);
  int extras = 0;
  for (char c : BreakChars) {
    const auto b = static_cast<unsigned char>(c);
    if (bytes.table[b & 0x0F] == 0x80) {
      bytes.table[b & 0x0F] = b;
    } else {
      bytes.extra = b;
      ++extras;
    }
  }
  if (extras != 1) throw "one break character shares its low bits with another";
  return bytes;
}
constexpr BreakBytes kBreakBytesAll = MakeBreakBytes();
alignas(16) constexpr std::array<unsigned char, 16> kBreakBytes = kBreakBytesAll.table;
constexpr unsigned char kBreakExtra = kBreakBytesAll.extra;

REFLOW_WIDE inline std::uint64_t Bits(__m256i low, __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// Where the first two bytes at u stand in Utf8LineWrapper::leadPairs_.
inline std::size_t PairIndex(const unsigned char* u) { return static_cast<std::size_t>((u[0] & 0x3F) | (u[1] & 0x3F) << 6); }

REFLOW_WIDE inline std::uint64_t Bit(std::uint64_t mask, std::size_t at) { return (mask >> (at & 63)) & 1; }

}  // namespace

// The lines of a stretch of UTF-8 text broken from the classes of its
// bytes, 64 at a time: which start a code point, which of those take two
// columns or none, which belong to the shown character before (from the
// library's answers, in the order the line buffer would ask them), which
// are blanks, break characters, control bytes. A line's columns are then
// counts of bits, the character that passes the last column a selected bit,
// and its break the last break character before it that is a whole shown
// character. Whatever the classes do not vouch for (a control byte inside a
// line, an invalid or cut character, a line that would start next to a
// character that does not stand alone) ends the stretch where its line
// starts, as in FastLines.
struct BlockLines {
  static constexpr std::size_t kRing = 32;        // blocks kept
  static constexpr std::size_t kMostBlocks = 16;  // a line is followed this far from its start
  static constexpr std::size_t kAhead = 7;        // blocks classified beyond the one asked for, for many lines

  Utf8LineWrapper& w;
  const char* const base;  // block k holds the bytes from base + 64 k
  const char* const end;
  std::array<BlockMasks, kRing> ring;
  std::size_t classified = 0;  // the blocks classified so far
  // What the classing of one block leaves to the next.
  std::uint64_t carryClaimed = 0;  // continuation bytes of its last character
  std::uint64_t carryColumn = 0;   // the second column of a wide last character
  std::uint64_t carrySpecial = 0;
  std::uint64_t carryJoins = 0;    // the byte behind its last character belongs to it
  std::uint64_t carryOthers = 0;   // the character behind it is taken one at a time
  const char* lastEnd = nullptr;   // behind the last character taken one at a time
  char32_t lastPoint = 0;
  bool lastAlone = true;
  bool poisoned = false;           // a bad byte was met: every byte from there on is bad
  dos::utf8::CharacterBreaks breaks;

  const std::size_t ahead;         // blocks classified beyond the one asked for
  bool stopped = false;            // Run stopped after the lines asked for

  BlockLines(Utf8LineWrapper& wrapper, const char* s, const char* e, std::size_t blocksAhead = kAhead)
      : w(wrapper), base(s), end(e), ahead(blocksAhead) {}

  const BlockMasks& At(std::size_t k) const { return ring[k % kRing]; }

  REFLOW_WIDE const BlockMasks& Block(std::size_t k) {
    if (k >= classified) Classify(k + ahead);
    return At(k);
  }

  // Classifies the blocks up to last, the state carried between them held
  // in locals meanwhile.
  REFLOW_WIDE void Classify(std::size_t last) {
    std::uint64_t claimedIn = carryClaimed, columnIn = carryColumn, specialIn = carrySpecial, joinsIn = carryJoins,
                  othersIn = carryOthers;
    const __m256i four = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c0 = _mm256_set1_epi8(-0x40);
    const __m256i one = _mm256_set1_epi8(1), c21 = _mm256_set1_epi8(0x21);
    const __m256i blank = _mm256_set1_epi8(' ');
    const __m256i breakBytes = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kBreakBytes.data())));
    const __m256i breakExtra = _mm256_set1_epi8(static_cast<char>(kBreakExtra));
    const __m256i wideBits = _mm256_set1_epi8(static_cast<char>(Utf8LineWrapper::kLeadWide));
    const __m256i otherBits = _mm256_set1_epi8(static_cast<char>(Utf8LineWrapper::kLeadAsked));
    for (; classified <= last; ++classified) {
      const std::size_t k = classified;
      BlockMasks& m = ring[k % kRing];
      const char* const b = base + 64 * k;
      if (poisoned || b >= end) {
        m = BlockMasks{};
        m.stops = m.bad = ~std::uint64_t{0};
        continue;
      }
      const auto avail = static_cast<std::size_t>(end - b);
      alignas(32) char pad[64];
      const char* src = b;
      std::uint64_t inRange = ~std::uint64_t{0};
      if (avail < 64) {
        std::memset(pad, 0, sizeof pad);
        std::memcpy(pad, b, avail);
        src = pad;
        inRange = (std::uint64_t{1} << avail) - 1;
      }
      const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
      const __m256i low0 = _mm256_and_si256(v0, four), low1 = _mm256_and_si256(v1, four);
      const __m256i high0 = _mm256_and_si256(_mm256_srli_epi16(v0, 4), four);
      const __m256i high1 = _mm256_and_si256(_mm256_srli_epi16(v1, 4), four);
      // Bytes from 0x80 up; continuation bytes (below -0x40 as signed
      // bytes); control bytes and DEL (below 0x21 once one is added, as
      // signed bytes, but not from 0x80 up); first bytes of three or more
      // (bit 5 set).
      const std::uint64_t high = Bits(v0, v1);
      const std::uint64_t cont = Bits(_mm256_cmpgt_epi8(c0, v0), _mm256_cmpgt_epi8(c0, v1));
      const std::uint64_t control = Bits(_mm256_cmpgt_epi8(c21, _mm256_add_epi8(v0, one)),
                                         _mm256_cmpgt_epi8(c21, _mm256_add_epi8(v1, one))) & ~high;
      const std::uint64_t bit5 = Bits(_mm256_slli_epi16(v0, 2), _mm256_slli_epi16(v1, 2));
      const std::uint64_t blanks = Bits(_mm256_cmpeq_epi8(v0, blank), _mm256_cmpeq_epi8(v1, blank));
      // The break characters (a byte from 0x80 up shuffles to 0), and the
      // class of each first byte of a longer character, by its four low and
      // its four high bits.
      const std::uint64_t breakChars =
          Bits(_mm256_or_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(breakBytes, v0), v0), _mm256_cmpeq_epi8(v0, breakExtra)),
               _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(breakBytes, v1), v1), _mm256_cmpeq_epi8(v1, breakExtra)));
      const std::uint64_t leads = high & ~cont;
      std::uint64_t wide = 0, others = othersIn;
      if (leads != 0) {
        const __m256i leadLow = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w.leadNibbles_.data())));
        const __m256i leadHigh = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w.leadNibbles_.data() + 16)));
        const __m256i lead0 = _mm256_and_si256(_mm256_shuffle_epi8(leadLow, low0), _mm256_shuffle_epi8(leadHigh, high0));
        const __m256i lead1 = _mm256_and_si256(_mm256_shuffle_epi8(leadLow, low1), _mm256_shuffle_epi8(leadHigh, high1));
        wide = ~Bits(_mm256_cmpeq_epi8(_mm256_and_si256(lead0, wideBits), zero),
                     _mm256_cmpeq_epi8(_mm256_and_si256(lead1, wideBits), zero)) & leads;
        others |= ~Bits(_mm256_cmpeq_epi8(_mm256_and_si256(lead0, otherBits), zero),
                        _mm256_cmpeq_epi8(_mm256_and_si256(lead1, otherBits), zero)) & leads & inRange;
      }
      // Where the first bytes say continuation bytes stand (the fourth of a
      // character of four is added below) must be where they are.
      const std::uint64_t three = bit5 & leads;
      std::uint64_t claimed = (leads << 1) | (three << 2) | claimedIn;
      std::uint64_t claimedOut = (leads >> 63) | (three >> 62);
      std::uint64_t bad = ~inRange;
      const std::uint64_t lead = ~cont & ~control & inRange;
      std::uint64_t special = specialIn, joins = joinsIn, zeros = 0;
      std::uint64_t specialOut = 0, joinsOut = 0, othersOut = 0;
      // The characters whose first byte does not settle their class, one at
      // a time, with the library's answers on where shown characters end.
      // Most often a character of two or three bytes that stands alone,
      // behind one that does too: its bytes after the first are
      // continuation bytes (the masks check that), so its class is that of
      // its first two bytes when they settle it, else it is decoded in
      // place unless it is overlong or a surrogate.
      for (; others != 0; others &= others - 1) {
        const auto i = static_cast<unsigned>(std::countr_zero(others));
        const auto* u = reinterpret_cast<const unsigned char*>(src + i);  // the block, or its copy when it is short
        if (i >= 62 || (b + i == lastEnd && !lastAlone)) break;
        if (const unsigned code = w.leadPairs_[PairIndex(u)]; (code & Utf8LineWrapper::kPairAsk) == 0) {
          wide |= static_cast<std::uint64_t>(code) << i;  // the code is kPairWide or 0
          continue;
        }
        char32_t point = 0;
        unsigned n = 0;
        if (u[0] >= 0xC2 && u[0] < 0xE0) {
          point = static_cast<char32_t>(((u[0] & 0x1F) << 6) | (u[1] & 0x3F));
          n = 2;
        } else if (u[0] >= 0xE1 && u[0] < 0xF0 && u[0] != 0xED) {
          point = static_cast<char32_t>(((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F));
          n = 3;
        }
        const unsigned facts = n != 0 ? w.classes_[point] : 0u;
        if ((facts & Utf8LineWrapper::kAlone) == 0 || (facts & Utf8LineWrapper::kColumns) > 2 ||
            static_cast<std::size_t>(end - (b + i)) < n) {
          break;
        }
        const std::uint64_t bit = std::uint64_t{1} << i;
        const unsigned width = facts & Utf8LineWrapper::kColumns;
        wide = width == 2 ? wide | bit : wide & ~bit;
        if (width == 0) zeros |= bit;
        breaks.Reset();
        lastEnd = b + i + n;
        lastPoint = point;
        lastAlone = true;
      }
      if (others != 0) {
        // The rest, from the first that needs more.
        Work wk{others, wide, zeros, joins, special, claimed, claimedOut, bad, specialOut, joinsOut, othersOut};
        OneAtATime(b, wk);
        wide = wk.wide;
        zeros = wk.zeros;
        joins = wk.joins;
        special = wk.special;
        claimed = wk.claimed;
        claimedOut = wk.claimedOut;
        bad = wk.bad;
        specialOut = wk.specialOut;
        joinsOut = wk.joinsOut;
        othersOut = wk.othersOut;
      }
      bad |= (cont ^ claimed) & inRange;
      m.columns = (lead & ~zeros) | (wide << 1) | columnIn;
      columnIn = wide >> 63;
      m.lead = lead;
      m.starts = lead & ~joins;
      m.stops = control | bad;
      m.bad = bad;
      m.breakable = breakChars & ~joins & ~(joins >> 1);
      m.lone = blanks & ~(joins >> 1);
      m.special = special;
      if ((joins & 1) != 0 && k > 0) {
        // The last byte of the block before is no whole shown character.
        BlockMasks& before = ring[(k - 1) % kRing];
        before.breakable &= ~(std::uint64_t{1} << 63);
        before.lone &= ~(std::uint64_t{1} << 63);
      }
      claimedIn = claimedOut;
      specialIn = specialOut;
      joinsIn = joinsOut;
      othersIn = othersOut;
    }
    carryClaimed = claimedIn;
    carryColumn = columnIn;
    carrySpecial = specialIn;
    carryJoins = joinsIn;
    carryOthers = othersIn;
  }

  // What the characters taken one at a time change in the masks of their
  // block.
  struct Work {
    std::uint64_t others, wide, zeros, joins, special, claimed, claimedOut, bad, specialOut, joinsOut, othersOut;
  };

  // The characters of the block at b whose first byte does not settle
  // their class, one at a time, with the library's answers on where shown
  // characters end.
  REFLOW_WIDE __attribute__((noinline)) void OneAtATime(const char* const b, Work& wk) {
    for (; wk.others != 0; wk.others &= wk.others - 1) {
      const auto i = static_cast<unsigned>(std::countr_zero(wk.others));
      const std::uint64_t bit = std::uint64_t{1} << i;
      const char* const p = b + i;
      if (end - p >= 2 && (p != lastEnd || lastAlone)) {
        // Behind a character that stands alone, of a class its first two
        // bytes settle.
        if (const unsigned code = w.leadPairs_[PairIndex(reinterpret_cast<const unsigned char*>(p))];
            (code & Utf8LineWrapper::kPairAsk) == 0) {
          wk.wide = (code & Utf8LineWrapper::kPairWide) != 0 ? wk.wide | bit : wk.wide & ~bit;
          continue;
        }
      }
      char32_t point = 0;
      const std::size_t n = dos::utf8::Decode(p, static_cast<std::size_t>(end - p), point);
      unsigned facts = 0;
      if (n != 0) {
        if (point < 0x10000) {
          facts = w.classes_[point];
          if (facts == 0) facts = Learn(point);
        } else {
          const Utf8LineWrapper::CharFacts& f = w.Facts(point);
          facts = (f.standsAlone ? Utf8LineWrapper::kAlone : 0u) | (f.width >= 0 && f.width <= 2 ? f.width : 3u);
          if (i + 3 < 64) {
            wk.claimed |= bit << 3;
          } else {
            wk.claimedOut |= std::uint64_t{1} << (i + 3 - 64);
          }
        }
      }
      const unsigned width = facts & Utf8LineWrapper::kColumns;
      if (n == 0 || width > 2) {
        poisoned = true;
        wk.bad |= ~std::uint64_t{0} << i;
        break;
      }
      wk.wide = width == 2 ? wk.wide | bit : wk.wide & ~bit;
      if (width == 0) wk.zeros |= bit;
      const bool alone = (facts & Utf8LineWrapper::kAlone) != 0;
      if (alone && (p != lastEnd || lastAlone)) {
        // Behind a character that stands alone too.
        breaks.Reset();
        lastEnd = p + n;
        lastPoint = point;
        lastAlone = true;
        continue;
      }
      if (!alone) {
        const std::uint64_t all = (std::uint64_t{1} << n) - 1;
        wk.special |= all << i;
        if (i + n > 64) wk.specialOut = all >> (64 - i);
      }
      // Whether a shown character starts here: the library is asked of
      // the code point before and this one unless both stand alone.
      bool hasBefore = true;
      char32_t before = lastPoint;
      bool beforeAlone = lastAlone;
      if (p != lastEnd) {
        const auto c = p == base ? 0u : static_cast<unsigned char>(p[-1]);
        beforeAlone = true;
        if (c >= 0x20 && c < 0x7F) {
          before = c;
          // Two ASCII bytes in a row, or one behind a character that
          // stands alone, left the library's state as new.
          if (p - 1 != lastEnd || lastAlone) breaks.Reset();
        } else if (c >= 0x80) {
          // A character of a class its first byte settles: it stands alone.
          const char* q = p - 1;
          while (q > base && (static_cast<unsigned char>(*q) & 0xC0) == 0x80) --q;
          hasBefore = dos::utf8::Decode(q, static_cast<std::size_t>(p - q), before) == static_cast<std::size_t>(p - q);
          breaks.Reset();
        } else {
          hasBefore = false;  // a line starts here
        }
      }
      if (!hasBefore || (beforeAlone && alone)) {
        breaks.Reset();
      } else if (!w.Between(breaks, before, point)) {
        wk.joins |= bit;
      }
      // A character that does not stand alone may take the code point
      // behind: an ASCII byte here, a longer character in its own turn.
      const char* const q = p + n;
      if (!alone && q < end) {
        const auto c = static_cast<unsigned char>(*q);
        const std::uint64_t behind = i + n < 64 ? std::uint64_t{1} << (i + n) : 0;
        if (c >= 0xC0) {
          if (behind != 0) {
            wk.others |= behind;
          } else {
            wk.othersOut = std::uint64_t{1} << (i + n - 64);
          }
        } else if (c >= 0x20 && c < 0x7F && !w.Between(breaks, point, c)) {
          if (behind != 0) {
            wk.joins |= behind;
          } else {
            wk.joinsOut = std::uint64_t{1} << (i + n - 64);
          }
        }
      }
      lastEnd = q;
      lastPoint = point;
      lastAlone = alone;
    }
  }

  // The class of a code point below U+10000 the first time it is met; the
  // class of its first byte is then settled too when all the code points
  // it can start are of one class that the vector step can tell.
  unsigned Learn(char32_t point) { return Learn(w, point); }
  static unsigned Learn(Utf8LineWrapper& w, char32_t point) {
    const unsigned facts = w.ClassOf(point);
    unsigned char first = 0;
    char32_t from = 0, count = 0;
    if (point >= 0x80 && point < 0x800) {
      first = static_cast<unsigned char>(0xC0 | (point >> 6));
      from = point & ~char32_t{0x3F};
      count = 0x40;
    } else if (point >= 0x1000 && (point < 0xD000 || point >= 0xE000)) {
      first = static_cast<unsigned char>(0xE0 | (point >> 12));
      from = point & ~char32_t{0xFFF};
      count = 0x1000;
    }
    if (first != 0) {
      bool same = true;
      for (char32_t c = from; c < from + count && same; ++c) same = w.ClassOf(c) == facts;
      // Each character is asked of itself unless all stand alone and take
      // one column, or (for those of three bytes) two.
      const unsigned bits = Utf8LineWrapper::LeadBits(first >> 4);
      unsigned code = bits & Utf8LineWrapper::kLeadAsked;
      if (same && facts == (Utf8LineWrapper::kKnown | Utf8LineWrapper::kAlone | 1)) code = 0;
      if (same && facts == (Utf8LineWrapper::kKnown | Utf8LineWrapper::kAlone | 2) && (bits & Utf8LineWrapper::kLeadWide) != 0) {
        code = Utf8LineWrapper::kLeadWide;
      }
      w.leadNibbles_[first & 0x0F] = static_cast<unsigned char>((w.leadNibbles_[first & 0x0F] & ~bits) | code);
    }
    return facts;
  }

  // A finished line: straight into the file's buffer when the wrapper
  // writes there, copied 32 bytes at a time (the last 32 overlapping those
  // before, so that nothing past the line is read), else to the sink.
  REFLOW_WIDE void Put(const char* s, std::size_t n) { Put(w, s, n); }
  REFLOW_WIDE static void Put(Utf8LineWrapper& w, const char* s, std::size_t n) {
    if (w.file_ == nullptr) {
      w.out_(std::string_view(s, n));
      return;
    }
    char* const room = w.file_->Room(n + 2);
    if (n >= 32) {
      std::size_t i = 0;
      for (; i + 32 < n; i += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(room + i), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(room + n - 32), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + n - 32)));
    } else {
      std::memcpy(room, s, n);
    }
    std::size_t made = n;
    if (!w.lineFeedsOnly_) room[made++] = '\r';
    room[made++] = '\n';
    w.file_->Wrote(made);
  }

  // The same for a line of at most kShortLine bytes, of which 128 can be
  // read: four moves of 32 bytes, whatever its length (the room has space
  // behind the line, and what lies past it is written over later).
  static constexpr std::size_t kShortLine = 126;
  REFLOW_WIDE static void PutShort(Utf8LineWrapper& w, const char* s, std::size_t n) {
    if (w.file_ == nullptr || n > kShortLine) {
      Put(w, s, n);
      return;
    }
    char* const room = w.file_->Room(128 + 2);
    for (std::size_t i = 0; i < 128; i += 32) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(room + i), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
    }
    std::size_t made = n;
    if (!w.lineFeedsOnly_) room[made++] = '\r';
    room[made++] = '\n';
    w.file_->Wrote(made);
  }

  // The room in the file's buffer the window puts its lines in, taken for
  // many lines at once: from is where the bytes not yet handed to the file
  // start, at where the next line goes, and there is room for a line of
  // the window (and its end) while at is before limit. When at is limit
  // (as when nothing is taken, or the wrapper writes to its sink) the room
  // must be taken anew before the next line. The bytes that end a line are
  // written as two, of which endBytes are kept.
  struct Room {
    char* from = nullptr;
    char* at = nullptr;
    char* limit = nullptr;
    std::uint16_t ending = 0;
    unsigned endBytes = 0;
  };
  static constexpr std::size_t kRoomLine = 96 + 2;
  template <bool lineFeedsOnly>
  static Room NewRoom() {
    Room r;
    const char ending[2] = {lineFeedsOnly ? '\n' : '\r', '\n'};
    std::memcpy(&r.ending, ending, sizeof r.ending);
    r.endBytes = lineFeedsOnly ? 1 : 2;
    return r;
  }
  // Hands the lines put in the room to the file (before anything else
  // writes there).
  static void GiveRoom(Utf8LineWrapper& w, Room& r) {
    if (r.at != r.from) w.file_->Wrote(static_cast<std::size_t>(r.at - r.from));
    r.from = r.limit = r.at;
  }
  // The room anew, once the lines put from from to at are handed to the
  // file (where it starts; the room itself is passed by value, so that it
  // can stay in registers).
  static __attribute__((noinline)) char* TakeRoom(Utf8LineWrapper& w, char* from, char* at) {
    if (at != from) w.file_->Wrote(static_cast<std::size_t>(at - from));
    return w.file_->Room(dos::OutFile::kRoomMost);
  }

  // The same for a line of less than 96 bytes whose first 96 are v0 to
  // v2: three moves of 32 bytes, in the room r.
  REFLOW_WIDE static inline __attribute__((always_inline)) void PutWindow(Utf8LineWrapper& w, Room& r, const char* s, std::size_t n,
                                                                          __m256i v0, __m256i v1, __m256i v2) {
    if (r.at >= r.limit) [[unlikely]] {
      if (w.file_ == nullptr) {
        Put(w, s, n);
        return;
      }
      r.from = r.at = TakeRoom(w, r.from, r.at);
      r.limit = r.at + (dos::OutFile::kRoomMost - kRoomLine);
    }
    char* const room = r.at;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(room), v0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(room + 32), v1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(room + 64), v2);
    std::memcpy(room + n, &r.ending, sizeof r.ending);
    r.at = room + n + r.endBytes;
  }

  // The bytes from at on are left to the line buffer, and the line that
  // starts at s with them.
  const char* GiveUp(const char* s, std::size_t at) {
    w.noFastBefore_ = at >= static_cast<std::size_t>(end - base) ? end : base + at + 1;
    return s;
  }

  // The lines from s, as many as lines at most (then stopped is set).
  REFLOW_WIDE const char* Run(const char* s, std::size_t lines = SIZE_MAX) {
    const std::uint64_t all = ~std::uint64_t{0};
    for (;;) {
      while (s != end && static_cast<unsigned char>(*s) < 0x20) {
        // Control bytes between lines: a CR, a LF or CR LF ends a line.
        if (*s == '\r' || (*s == '\n' && !w.afterCarriageReturn_)) Put(s, 0);
        w.afterCarriageReturn_ = *s == '\r';
        w.carriageReturn_ |= *s == '\r';
        w.lineFeed_ |= *s == '\n';
        ++s;
      }
      if (s == end) {
        w.noFastBefore_ = s;
        return s;
      }
      const auto o = static_cast<std::size_t>(s - base);
      const std::size_t ko = o >> 6;
      // On to the code point that passes the last column, or to the line
      // end.
      std::size_t k = ko;
      std::uint64_t from = all << (o & 63);
      int columns = 0;
      const BlockMasks* m;
      std::uint64_t range;
      for (;;) {
        m = &Block(k);
        const std::uint64_t stop = m->stops & from;
        range = stop != 0 ? from & ((stop & (0 - stop)) - 1) : from;
        const int c = std::popcount(m->columns & range);
        if (columns + c > kLineWidth) break;
        if (stop != 0) break;
        columns += c;
        if (++k - ko > kMostBlocks) return GiveUp(s, 64 * k);
        from = all;
      }
      const std::uint64_t stop = m->stops & from;
      if (columns + std::popcount(m->columns & range) <= kLineWidth) {
        // The line ends here, or is left to the line buffer.
        const std::size_t at = 64 * k + static_cast<std::size_t>(std::countr_zero(stop));
        const char* const q = base + at;
        if (Bit(m->bad, at) != 0 || (*q != '\r' && *q != '\n')) return GiveUp(s, at);
        Put(s, static_cast<std::size_t>(q - s));
        w.afterCarriageReturn_ = *q == '\r';
        w.carriageReturn_ |= *q == '\r';
        w.lineFeed_ |= *q == '\n';
        s = q + 1;
        if (--lines == 0) break;
        continue;
      }
      // The column that passes the last: the first byte of its character,
      // or the one behind for the second column of a wide character.
      std::size_t pass =
          64 * k + static_cast<std::size_t>(std::countr_zero(_pdep_u64(std::uint64_t{1} << (kLineWidth - columns), m->columns & range)));
      if (Bit(m->lead, pass) == 0) --pass;
      // The shown character that holds it starts at fits and ends at
      // behind, where another starts or the line ends.
      std::size_t fits = pass;
      if (Bit(At(pass >> 6).starts, pass) == 0) {
        fits = o;
        for (std::size_t kk = pass >> 6;; --kk) {
          std::uint64_t starts = At(kk).starts & (kk == pass >> 6 ? all >> (63 - (pass & 63)) : all);
          if (kk == ko) starts &= all << (o & 63);
          if (starts != 0) {
            fits = 64 * kk + (63 ^ static_cast<unsigned>(std::countl_zero(starts)));
            break;
          }
          if (kk == ko) break;
        }
      }
      if (fits == o) return GiveUp(s, pass);  // a character wider than the line
      std::size_t behind = 0;
      {
        std::size_t kk = pass >> 6;
        std::uint64_t after = (pass & 63) == 63 ? 0 : all << ((pass & 63) + 1);
        for (;;) {
          const BlockMasks& b = Block(kk);
          const std::uint64_t next = (b.starts | b.stops) & after;
          if (next != 0) {
            behind = 64 * kk + static_cast<std::size_t>(std::countr_zero(next));
            if (Bit(b.stops, behind) != 0 && (Bit(b.bad, behind) != 0 || (base[behind] != '\r' && base[behind] != '\n'))) {
              return GiveUp(s, behind);
            }
            break;
          }
          if (++kk - ko > kMostBlocks) return GiveUp(s, 64 * kk);
          after = all;
        }
      }
      // The last break character before fits that is a whole shown
      // character; else the line is cut at fits.
      std::size_t written = fits;
      for (std::size_t kk = fits >> 6;; --kk) {
        const BlockMasks& b = At(kk);
        std::uint64_t found = b.breakable & (kk == fits >> 6 ? (std::uint64_t{1} << (fits & 63)) - 1 : all);
        if (kk == ko) found &= all << (o & 63);
        if (found != 0) {
          const unsigned at = 63 ^ static_cast<unsigned>(std::countl_zero(found));
          written = 64 * kk + at + (1 - ((b.lone >> at) & 1));  // a space is not written
          break;
        }
        if (kk == ko) break;
      }
      // Blanks that would open the continuation go, unless the
      // continuation is a single blank.
      std::size_t next = written;
      for (;;) {
        const std::size_t kk = next >> 6;
        const std::uint64_t kept = ~At(kk).lone & (all << (next & 63));
        if (kept != 0) {
          next = 64 * kk + static_cast<std::size_t>(std::countr_zero(kept));
          break;
        }
        next = 64 * (kk + 1);
        if (next >= behind) break;
      }
      next = std::min(next, behind - 1);
      // The continuation must fit the next line whole, and start between
      // two characters that stand alone (so that the line buffer could take
      // it up afresh).
      if (behind - next > kLineWidth / 2 && Columns(next, behind) > kLineWidth) return GiveUp(s, behind);
      if ((Bit(At((next - 1) >> 6).special, next - 1) | Bit(At(next >> 6).special, next)) != 0) return GiveUp(s, behind);
      Put(s, static_cast<std::size_t>(base + written - s));
      w.afterCarriageReturn_ = false;
      s = base + next;
      if (--lines == 0) break;
    }
    stopped = true;
    return s;
  }

  // ---------------------------------------- lines straight from the bytes
  // A line made of characters that stand alone, and of combining marks
  // that each join the character before and end before the next, is
  // broken from its bytes 32 at a time, with nothing kept for the next
  // line: its columns are the counts of its bytes that start a code point,
  // plus one for each wide character, less the marks; the break is the
  // last break character before the character that passes the last column
  // that no mark follows. Anything else (a control byte inside the line,
  // an invalid character, a character of another kind, a line longer than
  // kStraightSteps steps, the end of the bytes fed near) ends the lines
  // taken so where that line starts, as in Run.
  static constexpr std::size_t kStraightSteps = 7;
  static constexpr std::size_t kMostMarks = 8;
  // The bytes that must lie behind a step for it to be taken: a character
  // begun in it and the code point behind a mark can be read.
  static constexpr std::ptrdiff_t kStraightSlack = 64;

  // The marks of the line followed: where each starts and its bytes.
  struct Marks {
    const char* at[kMostMarks];
    unsigned length[kMostMarks];
    std::size_t count = 0;
    // The bytes of the mark that starts at p, or 0.
    unsigned LengthAt(const char* p) const {
      for (std::size_t k = 0; k < count; ++k) {
        if (at[k] == p) return length[k];
      }
      return 0;
    }
    bool StartsAt(const char* p) const { return LengthAt(p) != 0; }
    bool Holds(const char* p) const {
      for (std::size_t k = 0; k < count; ++k) {
        if (p >= at[k] && p < at[k] + length[k]) return true;
      }
      return false;
    }
  };

  // A character of a class its first byte or its first two settle: it
  // stands alone.
  static bool Settled(const Utf8LineWrapper& w, const unsigned char* u) {
    if (u[0] < 0xC0) return false;
    const unsigned code = w.leadNibbles_[u[0] & 0x0F] & w.leadNibbles_[16 + (u[0] >> 4)];
    return (code & Utf8LineWrapper::kLeadAsked) == 0 || (w.leadPairs_[PairIndex(u)] & Utf8LineWrapper::kPairAsk) == 0;
  }

  // What the straight way asks of 32 bytes, a bit for each: continuation
  // bytes, control bytes and DEL, first bytes of longer characters, those
  // of three bytes or more, those of wide characters and those to be asked
  // of themselves, by the classes of first bytes.
  struct StepClasses {
    std::uint64_t cont, control, leads, three, wide, asked;
  };
  // Its constants are read from the wrapper where they stand: kept in
  // registers they would be made again behind every call.
  REFLOW_WIDE static inline __m256i Constant(const Utf8LineWrapper& w, std::size_t k) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.stepConstants_[k].data()));
  }
  REFLOW_WIDE static inline __attribute__((always_inline)) StepClasses Classes(const Utf8LineWrapper& w, __m256i v,
                                                                                __m256i leadLow, __m256i leadHigh) {
    const __m256i zero = _mm256_setzero_si256();
    StepClasses m{};
    const std::uint64_t high = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    m.cont = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(Constant(w, 0), v)));
    m.control = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(Constant(w, 1), _mm256_add_epi8(v, Constant(w, 2))))) &
                ~high;
    m.leads = high & ~m.cont;
    m.three = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(v, 2))) & m.leads;
    const __m256i kind = _mm256_and_si256(_mm256_shuffle_epi8(leadLow, _mm256_and_si256(v, Constant(w, 3))),
                                          _mm256_shuffle_epi8(leadHigh, _mm256_and_si256(_mm256_srli_epi16(v, 4), Constant(w, 3))));
    m.wide = ~static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                 _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(kind, Constant(w, 4)), zero)))) & m.leads;
    m.asked = ~static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                  _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(kind, Constant(w, 5)), zero)))) & m.leads;
    return m;
  }

  REFLOW_WIDE static __m256i LeadNibbles(const Utf8LineWrapper& w, std::size_t from) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w.leadNibbles_.data() + from)));
  }

  // The last break character from s on before fits that no mark (of
  // marks, when there are any) follows, or fits.
  REFLOW_WIDE static inline __attribute__((always_inline)) const char* LastBreak(const Utf8LineWrapper& w, const char* const s,
                                                                                  const char* const fits, const Marks* const marks) {
    const __m256i breakBytes = Constant(w, 6), breakExtra = Constant(w, 7);
    for (const char* at = fits; at > s;) {
      const char* const from = at - s >= 32 ? at - 32 : s;
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
      auto found = static_cast<std::uint32_t>(_mm256_movemask_epi8(
          _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(breakBytes, v), v), _mm256_cmpeq_epi8(v, breakExtra))));
      if (at - from < 32) found &= (std::uint32_t{1} << (at - from)) - 1;
      for (; found != 0; found &= ~(std::uint32_t{1} << (31 - std::countl_zero(found)))) {
        const char* const b = from + (31 - std::countl_zero(found));
        if (marks == nullptr || !marks->StartsAt(b + 1)) return b;
      }
      at = from;
    }
    return fits;
  }

  // The lines taken are counted in lines; most lines at most.
  REFLOW_WIDE static const char* Straight(Utf8LineWrapper& w, const char* s, const char* const end, std::size_t& lines,
                                          std::size_t most = SIZE_MAX) {
    // The classes of first bytes; once more when the library has been asked.
    __m256i leadLow = LeadNibbles(w, 0), leadHigh = LeadNibbles(w, 16);
    for (;;) {
      s = BetweenLines(w, s, end);
      // Step by step (the first 64 bytes, then 32 a step) to the code point
      // that passes the last column, or to the line end. Each step's column bits (less the
      // second column of a wide character that starts at its last byte,
      // which is counted in spill), its wide characters and the columns
      // before it are kept.
      std::uint64_t columnBits[kStraightSteps];
      std::uint64_t wideBits64[kStraightSteps];
      int before[kStraightSteps];
      Marks marks;
      dos::utf8::CharacterBreaks breaks;  // as the library stands behind the last mark
      std::uint64_t carry = 0;            // continuation bytes of a character begun in the step before
      std::uint64_t cont = 0;
      int columns = 0;
      std::size_t c = 0;
      const char* q = s;
      // The last step that may be taken.
      const char* const last = end - s >= static_cast<std::ptrdiff_t>(32 * kStraightSteps) + kStraightSlack
                                   ? s + 32 * kStraightSteps
                                   : end - 64 - kStraightSlack;
      bool lineEnded = false;
      std::size_t stepSize = 64;
      // The first step takes 64 bytes (they never hold the column that
      // passes the last), each after it 32.
      for (;; q += c == 0 ? 64 : 32, ++c) {
        if (q > last) return s;
        const std::size_t size = c == 0 ? 64 : 32;
        // The processor stops fetching ahead at the end of each page: the
        // text 2 KiB on is asked for now (past the bytes fed it does no harm).
        __builtin_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(q) + 2048));
        StepClasses m = Classes(w, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), leadLow, leadHigh);
        if (size == 64) {
          const StepClasses m1 = Classes(w, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32)), leadLow, leadHigh);
          m.cont |= m1.cont << 32;
          m.control |= m1.control << 32;
          m.leads |= m1.leads << 32;
          m.three |= m1.three << 32;
          m.wide |= m1.wide << 32;
          m.asked |= m1.asked << 32;
        }
        cont = m.cont;
        const std::uint64_t control = m.control, leads = m.leads, three = m.three;
        // The bytes before the first control byte, and that one.
        const std::uint64_t span = size == 64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
        const std::uint64_t below = ((control & (0 - control)) - 1) & span;
        const std::uint64_t upTo = below | (control & (0 - control));
        const std::uint64_t claimed = carry | leads << 1 | three << 2;
        std::uint64_t wide = m.wide;
        std::uint64_t asked = m.asked & below;
        std::uint64_t zeros = 0;
        while (asked != 0) {
          // Most often the characters asked of are settled by their first
          // two bytes: they are taken before the loop that asks the library.
          const auto i = static_cast<unsigned>(std::countr_zero(asked));
          const unsigned code = w.leadPairs_[PairIndex(reinterpret_cast<const unsigned char*>(q + i))];
          if ((code & Utf8LineWrapper::kPairAsk) != 0) break;
          asked &= asked - 1;
          wide |= static_cast<std::uint64_t>((code & Utf8LineWrapper::kPairWide) != 0) << i;
        }
        for (; asked != 0; asked &= asked - 1) {
          const auto i = static_cast<unsigned>(std::countr_zero(asked));
          const std::uint64_t bit = std::uint64_t{1} << i;
          const char* const p = q + i;
          const auto* u = reinterpret_cast<const unsigned char*>(p);
          if (const unsigned code = w.leadPairs_[PairIndex(u)]; (code & Utf8LineWrapper::kPairAsk) == 0) {
            if ((code & Utf8LineWrapper::kPairWide) != 0) wide |= bit;
            continue;
          }
          // Those two columns or more past the last bear on this line no
          // more (the column bits behind them are then of no account).
          if (columns + std::popcount(((~cont & ~zeros) | wide << 1) & (bit - 1)) > kLineWidth + 1) break;
          if (p != s && marks.count != kMostMarks &&
              (marks.count == 0 || p - 1 != marks.at[marks.count - 1] + marks.length[marks.count - 1])) {
            // The mark met last, with the same bytes before and behind it
            // (the library standing as new before them): as then.
            std::uint32_t bytes = 0;
            std::memcpy(&bytes, p - 1, sizeof bytes);
            if (bytes == w.markAnswer_.bytes) {
              breaks = w.markAnswer_.breaks;
              marks.at[marks.count] = p;
              marks.length[marks.count] = 2;
              ++marks.count;
              zeros |= bit;
              continue;
            }
          }
          char32_t point = 0;
          const std::size_t n = dos::utf8::Decode(p, static_cast<std::size_t>(end - p), point);
          if (n == 0 || point >= 0x10000) return s;
          unsigned facts = w.classes_[point];
          if (facts == 0) {
            facts = Learn(w, point);
            leadLow = LeadNibbles(w, 0);
            leadHigh = LeadNibbles(w, 16);
          }
          const unsigned width = facts & Utf8LineWrapper::kColumns;
          if (width > 2) return s;
          if ((facts & Utf8LineWrapper::kAlone) != 0) {
            if (width == 2) wide |= bit;
            if (width == 0) zeros |= bit;
            continue;
          }
          // A mark: it must take no column, join the character before
          // (which stands alone) and end before the code point behind.
          if (width != 0 || p == s || marks.count == kMostMarks) return s;
          const char* const lastEnd = marks.count == 0 ? nullptr : marks.at[marks.count - 1] + marks.length[marks.count - 1];
          if (p == lastEnd) return s;  // a mark behind a mark
          const char* start = p - 1;
          while (start > s && (static_cast<unsigned char>(*start) & 0xC0) == 0x80) --start;
          char32_t point0 = static_cast<unsigned char>(*start);
          if (point0 >= 0x80 ? dos::utf8::Decode(start, static_cast<std::size_t>(p - start), point0) != static_cast<std::size_t>(p - start)
                             : point0 < 0x20 || point0 == 0x7F) {
            return s;
          }
          // The library stands as new behind two characters that stand
          // alone; behind the code point that ends a mark it stands as that
          // mark left it. Its answers for the three code points met last
          // with it standing as new are remembered.
          const auto behind = static_cast<unsigned char>(p[n]);
          Utf8LineWrapper::MarkAnswer& known = w.markAnswer_;
          if (start != lastEnd && known.before == point0 && known.mark == point && known.behind == behind) {
            breaks = known.breaks;
          } else {
            if (start != lastEnd) breaks.Reset();
            const bool fresh = start != lastEnd;
            if (w.Between(breaks, point0, point)) return s;
            if (behind >= 0x20 && behind < 0x7F) {
              if (!w.Between(breaks, point, behind)) return s;
            } else if (behind != '\r' && behind != '\n') {
              return s;
            }
            if (fresh) {
              std::uint32_t bytes = 0;
              if (point0 < 0x80 && n == 2) std::memcpy(&bytes, start, sizeof bytes);
              known = {point0, point, behind, breaks, bytes};
            }
          }
          marks.at[marks.count] = p;
          marks.length[marks.count] = static_cast<unsigned>(n);
          ++marks.count;
          zeros |= bit;
        }
        if (((claimed ^ cont) & upTo) != 0) return s;  // not valid UTF-8
        carry = leads >> (size - 1) | three >> (size - 2);
        wide &= below;
        columnBits[c] = (~cont & ~control & ~zeros & below) | wide << 1;
        wideBits64[c] = wide;
        before[c] = columns;
        stepSize = size;
        const int n = std::popcount(columnBits[c]) + static_cast<int>(wide >> 63);
        if (columns + n > kLineWidth) break;
        if (control != 0) {
          // The line ends at the first control byte, when that is a line end.
          const char* const at = q + std::countr_zero(control);
          if (*at != '\r' && *at != '\n') return s;
          Put(w, s, static_cast<std::size_t>(at - s));
          ++lines;
          w.afterCarriageReturn_ = *at == '\r';
          w.carriageReturn_ |= *at == '\r';
          w.lineFeed_ |= *at == '\n';
          s = at + 1;
          lineEnded = true;
          break;
        }
        columns += n;
      }
      if (lineEnded) {
        if (--most == 0) return s;
        continue;
      }
      // The column that passes the last: the first byte of its character,
      // or the one behind for the second column of a wide character (64
      // for that of one that starts at the step's last byte).
      const int need = kLineWidth - columns;
      const unsigned passBit =
          need < std::popcount(columnBits[c])
              ? static_cast<unsigned>(std::countr_zero(_pdep_u64(std::uint64_t{1} << need, columnBits[c])))
              : 64u;
      const char* const fits = q + passBit - (passBit >= stepSize || ((cont >> passBit) & 1) != 0 ? 1 : 0);
      if (fits == s) return s;
      // The shown character there ends behind its marks.
      const auto lead = static_cast<unsigned char>(*fits);
      const char* const fitsEnd = fits + (lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3);
      const char* behind = fitsEnd;
      if (marks.count != 0) {
        for (unsigned n; (n = marks.LengthAt(behind)) != 0;) behind += n;
      }
      if (behind >= q + stepSize) {
        // Past the steps taken: the character's own continuation bytes must
        // be there, and the code point behind must stand alone or end the line.
        for (const char* t = q + stepSize; t < fitsEnd; ++t) {
          if ((static_cast<unsigned char>(*t) & 0xC0) != 0x80) return s;
        }
        const auto b = reinterpret_cast<const unsigned char*>(behind);
        if (!((b[0] >= 0x20 && b[0] < 0x7F) || b[0] == '\r' || b[0] == '\n' || Settled(w, b))) return s;
      } else if ((static_cast<unsigned char>(*behind) < 0x20 || *behind == 0x7F) && *behind != '\r' && *behind != '\n') {
        return s;
      }
      // The last break character before fits that no mark follows; else
      // the line is cut at fits.
      const char* written = marks.count == 0 ? LastBreak(w, s, fits, nullptr) : LastBreak(w, s, fits, &marks);
      if (written != fits) written += *written == ' ' ? 0 : 1;  // a space is not written
      // Blanks that would open the continuation go, unless the
      // continuation is a single blank.
      const char* next = written;
      while (next < behind - 1 && *next == ' ' && (marks.count == 0 || !marks.StartsAt(next + 1))) ++next;
      // The continuation must fit the next line whole, and start between
      // two characters that stand alone.
      if (behind - next > kLineWidth / 2) {
        const auto columnsBefore = [&](const char* x) {
          const auto at = static_cast<std::size_t>(x - s);
          const std::size_t k = at < 64 ? 0 : 1 + (at - 64) / 32, off = at < 64 ? at : (at - 64) % 32;
          return before[k] + std::popcount(columnBits[k] & ((std::uint64_t{1} << off) - 1));
        };
        const auto f = static_cast<std::size_t>(fits - s);
        const std::size_t fk = f < 64 ? 0 : 1 + (f - 64) / 32, foff = f < 64 ? f : (f - 64) % 32;
        const int width = 1 + static_cast<int>((wideBits64[fk] >> foff) & 1);
        if (columnsBefore(fits) - columnsBefore(next) + width > kLineWidth) return s;
      }
      if (marks.count != 0 && (marks.Holds(next - 1) || marks.Holds(next))) return s;
      PutShort(w, s, static_cast<std::size_t>(written - s));
      ++lines;
      w.afterCarriageReturn_ = false;
      s = next;
      if (--most == 0) return s;
    }
  }

  // ------------------------------------------ lines from one window of bytes
  // Most lines of UTF-8 text hold their 79 columns, and the character behind
  // them, within kWindow bytes of their start. Those bytes are classed at
  // once, as a mask of 64 bits for the first 64 and one of 32 for the rest:
  // continuation bytes, control bytes, first bytes of longer characters, of
  // those of three bytes, of wide characters and of those their first byte
  // leaves open. The open ones are settled by their first two bytes, or are
  // the combining mark met last between the same bytes; the first that
  // neither settles ends what the window vouches for. A line's columns are
  // then counts of bits, the character that passes the last column a
  // selected bit (always among the last 32: 64 bytes hold fewer columns),
  // and its break the last break character before it that no mark follows,
  // as in Straight. A line the window does not settle is taken by Straight.
  static constexpr unsigned kWindow = 96;
  // The bytes that must lie behind a line's start for the window to be
  // taken: the window, and the four bytes about a mark in it.
  static constexpr std::ptrdiff_t kWindowRoom = kWindow + 4;

  // The bits of the first 64 bytes of a window, and of the 32 behind, of
  // the bytes before at.
  static inline std::uint64_t Below(unsigned at) { return at >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << at) - 1; }
  static inline std::uint64_t BelowHigh(unsigned at) { return at >= 64 ? (std::uint64_t{1} << (at - 64)) - 1 : 0; }

  // The classes of 32 bytes of a window, a bit for each (continuation
  // bytes also as bytes, all bits set); control bytes (and DEL) and bytes
  // that are no valid UTF-8 are looked for in all the window at once.
  struct WindowClasses {
    std::uint64_t cont, wide, asked;
    __m256i contBytes;
    __m256i control;  // bits set in control bytes and DEL
  };
  REFLOW_WIDE static inline __attribute__((always_inline)) WindowClasses WindowBits(const Utf8LineWrapper& w, __m256i v,
                                                                                      __m256i leadLow, __m256i leadHigh) {
    WindowClasses m{};
    m.contBytes = _mm256_cmpgt_epi8(Constant(w, 0), v);
    m.cont = static_cast<std::uint32_t>(_mm256_movemask_epi8(m.contBytes));
    // The class of a byte that is neither a first byte of a longer
    // character nor a control byte is 0.
    const __m256i kind = _mm256_and_si256(_mm256_shuffle_epi8(leadLow, _mm256_and_si256(v, Constant(w, 3))),
                                          _mm256_shuffle_epi8(leadHigh, _mm256_and_si256(_mm256_srli_epi16(v, 4), Constant(w, 3))));
    // Its bit of wide characters is the top one, those of characters to be
    // asked of themselves the four low ones (and no character is both).
    static_assert(Utf8LineWrapper::kLeadWide == 0x80 && Utf8LineWrapper::kLeadAsked == 0x0F);
    m.wide = static_cast<std::uint32_t>(_mm256_movemask_epi8(kind));
    m.asked = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(Constant(w, 8), kind)));
    m.control = _mm256_and_si256(kind, Constant(w, 12));
    return m;
  }
  // The bytes among the 32 at v (before them the 32 at before, zero before
  // the window) that are continuation bytes where the first bytes before
  // them claim none, or are none where they claim one (all bits set).
  REFLOW_WIDE static inline __attribute__((always_inline)) __m256i WrongBytes(const Utf8LineWrapper& w, __m256i v, __m256i before,
                                                                              __m256i contBytes) {
    const __m256i around = _mm256_permute2x128_si256(before, v, 0x21);
    const __m256i one = _mm256_alignr_epi8(v, around, 15), two = _mm256_alignr_epi8(v, around, 14);
    // Non-zero behind a first byte (0xC0 up), or two behind one of three
    // bytes or more (0xE0 up).
    const __m256i claimed = _mm256_or_si256(_mm256_subs_epu8(one, Constant(w, 10)), _mm256_subs_epu8(two, Constant(w, 11)));
    return _mm256_cmpeq_epi8(_mm256_cmpeq_epi8(claimed, _mm256_setzero_si256()), contBytes);
  }
  // The control bytes and DEL among 32 bytes, as bytes with the top bit
  // set (those from 0x80 up are below 0x21 too once one is added, as
  // signed bytes, but have the top bit set before).
  REFLOW_WIDE static inline __attribute__((always_inline)) __m256i ControlBytes(const Utf8LineWrapper& w, __m256i v) {
    return _mm256_andnot_si256(v, _mm256_cmpgt_epi8(Constant(w, 1), _mm256_add_epi8(v, Constant(w, 2))));
  }

  REFLOW_WIDE static inline __attribute__((always_inline)) std::uint64_t BreakBits(const Utf8LineWrapper& w, __m256i v) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(Constant(w, 6), v), v), _mm256_cmpeq_epi8(v, Constant(w, 7)))));
  }

  // The open characters of asked (bits from base on), in order: those
  // their first two bytes settle, or the library's answer for a character
  // of three bytes (of a valid form, if its bytes prove valid) that
  // stands alone and takes a column or two, set their bit of wide when they
  // take two columns; the mark met last between the same bytes (not the
  // first byte of the window) sets its bit of marks. Returns the place of
  // the first that is none of these, or kWindow.
  REFLOW_WIDE static inline __attribute__((always_inline)) unsigned Settle(const Utf8LineWrapper& w, const char* const s,
                                                                           std::uint64_t asked, unsigned base, std::uint64_t& wide,
                                                                           std::uint64_t& marks) {
    for (; asked != 0; asked &= asked - 1) {
      const auto i = static_cast<unsigned>(std::countr_zero(asked));
      const auto* u = reinterpret_cast<const unsigned char*>(s + base + i);
      std::uint16_t two;
      std::memcpy(&two, u, sizeof two);
      if (const unsigned code = w.leadPairs_[_pext_u32(two, 0x3F3F)]; (code & Utf8LineWrapper::kPairAsk) == 0) {
        wide |= static_cast<std::uint64_t>(code) << i;  // the code is kPairWide or 0
        continue;
      }
      if (u[0] >= 0xE1 && u[0] < 0xF0 && u[0] != 0xED) {
        const unsigned facts = w.classes_[static_cast<std::size_t>((u[0] & 0x0F) << 12 | (u[1] & 0x3F) << 6 | (u[2] & 0x3F))];
        if ((facts & Utf8LineWrapper::kAlone) != 0 && (facts & Utf8LineWrapper::kColumns) - 1 < 2) {
          wide |= static_cast<std::uint64_t>((facts & Utf8LineWrapper::kColumns) >> 1) << i;
          continue;
        }
      }
      std::uint32_t bytes = 0;
      if (base + i == 0) return 0;
      std::memcpy(&bytes, u - 1, sizeof bytes);
      if (bytes != w.markAnswer_.bytes) return base + i;
      marks |= std::uint64_t{1} << i;
    }
    return kWindow;
  }

  // The line at s, of which kWindowRoom bytes can be read: where the next
  // starts once it is written (past the control bytes behind a line end),
  // or nullptr when the window does not settle it (nothing then written).
  REFLOW_WIDE static inline __attribute__((always_inline)) const char* WindowLine(Utf8LineWrapper& w, Room& r, const char* const s,
                                                                                   const char* const end, std::size_t& lines) {
    __builtin_prefetch(s + 2048);
    const __m256i leadLow = LeadNibbles(w, 0), leadHigh = LeadNibbles(w, 16);
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64));
    // The first 64 bytes, and the 32 behind them.
    const WindowClasses m0 = WindowBits(w, v0, leadLow, leadHigh), m1 = WindowBits(w, v1, leadLow, leadHigh),
                        high = WindowBits(w, v2, leadLow, leadHigh);
    const std::uint64_t cont = m0.cont | m1.cont << 32;
    std::uint64_t wide = m0.wide | m1.wide << 32, wideHigh = high.wide;
    // The line ends at the first control byte (stop), when it ends within
    // the window, and the bytes are valid UTF-8 before bad (the characters
    // begun in the last bytes of the window are not looked at). Most
    // windows hold neither control bytes nor wrong ones: one test tells,
    // and the rest is then made for that case.
    std::uint64_t asked = m0.asked | m1.asked << 32, askedHigh = high.asked;
    const __m256i w0 = WrongBytes(w, v0, _mm256_setzero_si256(), m0.contBytes), w1 = WrongBytes(w, v1, v0, m1.contBytes),
                  w2 = WrongBytes(w, v2, v1, high.contBytes);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(m0.control, m1.control), high.control),
                                        _mm256_or_si256(_mm256_or_si256(w0, w1), w2));
    if (_mm256_testz_si256(any, any) != 0) [[likely]] {
      return WindowRest(w, r, s, end, lines, v0, v1, v2, cont, wide, wideHigh, high.cont, asked, askedHigh, kWindow, kWindow);
    }
    const __m256i c0 = ControlBytes(w, v0), c1 = ControlBytes(w, v1), c2 = ControlBytes(w, v2);
    unsigned stop = kWindow, bad = kWindow;
    const std::uint64_t control = static_cast<std::uint32_t>(_mm256_movemask_epi8(c0)) |
                                  static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(c1))) << 32;
    const auto controlHigh = static_cast<std::uint32_t>(_mm256_movemask_epi8(c2));
    if ((control | controlHigh) != 0) {
      stop = control != 0 ? static_cast<unsigned>(std::countr_zero(control)) : 64 + static_cast<unsigned>(std::countr_zero(controlHigh));
      asked &= Below(stop);
      askedHigh &= BelowHigh(stop);
    }
    const std::uint64_t wrong = static_cast<std::uint32_t>(_mm256_movemask_epi8(w0)) |
                                static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(w1))) << 32;
    const auto wrongHigh = static_cast<std::uint32_t>(_mm256_movemask_epi8(w2));
    if ((wrong | wrongHigh) != 0) {
      bad = wrong != 0 ? static_cast<unsigned>(std::countr_zero(wrong)) : 64 + static_cast<unsigned>(std::countr_zero(wrongHigh));
    }
    return WindowRest(w, r, s, end, lines, v0, v1, v2, cont, wide, wideHigh, high.cont, asked, askedHigh, stop, bad);
  }

  // The rest of WindowLine, from the classes of its bytes: the line ends
  // at stop when that is below kWindow, and the bytes are valid UTF-8
  // before bad.
  REFLOW_WIDE static inline __attribute__((always_inline)) const char* WindowRest(
      Utf8LineWrapper& w, Room& r, const char* const s, const char* const end, std::size_t& lines, __m256i v0, __m256i v1, __m256i v2,
      const std::uint64_t cont, std::uint64_t wide, std::uint64_t wideHigh, const std::uint64_t highCont, std::uint64_t asked,
      std::uint64_t askedHigh, const unsigned stop, const unsigned bad) {
    // The characters their first byte leaves open, before the line end.
    std::uint64_t marks = 0, marksHigh = 0;
    unsigned open = Settle(w, s, asked, 0, wide, marks);
    if (open == kWindow) open = Settle(w, s, askedHigh, 64, wideHigh, marksHigh);
    // Lines without marks take a way of their own.
    if ((marks | marksHigh) == 0) return WindowEnd(w, r, s, end, lines, v0, v1, v2, cont, wide, wideHigh, highCont, stop, bad, open, 0, 0);
    // The library stands as new before a mark taken so only when the
    // character before it does not follow another mark.
    if (((marks & marks << 3) | (marksHigh & (marksHigh << 3 | marks >> 61))) != 0) return nullptr;
    return WindowEnd(w, r, s, end, lines, v0, v1, v2, cont, wide, wideHigh, highCont, stop, bad, open, marks, marksHigh);
  }

  // The rest of WindowRest, once the open characters are settled before
  // open and the marks among them are known.
  REFLOW_WIDE static inline __attribute__((always_inline)) const char* WindowEnd(
      Utf8LineWrapper& w, Room& r, const char* const s, const char* const end, std::size_t& lines, __m256i v0, __m256i v1, __m256i v2,
      const std::uint64_t cont, const std::uint64_t wide, const std::uint64_t wideHigh, const std::uint64_t highCont,
      const unsigned stop, const unsigned bad, const unsigned open, const std::uint64_t marks, const std::uint64_t marksHigh) {
    const bool anyMarks = (marks | marksHigh) != 0;
    const unsigned good = std::min(bad, open);
    std::uint64_t columns = (~cont & ~marks) | wide << 1;
    std::uint64_t columnsHigh = ((~highCont & ~marksHigh) | wideHigh << 1 | wide >> 63) & 0xFFFFFFFFu;
    if (stop != kWindow) {
      // Control bytes stand before stop only when none do.
      columns &= Below(stop);
      columnsHigh &= BelowHigh(stop);
    }
    const auto before = static_cast<unsigned>(std::popcount(columns));
    const auto n = before + static_cast<unsigned>(std::popcount(columnsHigh));
    if (n <= static_cast<unsigned>(kLineWidth)) {
      // The line ends at stop, when that is a line end.
      if (stop >= good) return nullptr;
      const char at = s[stop];
      if (at != '\r' && at != '\n') return nullptr;
      PutWindow(w, r, s, stop, v0, v1, v2);
      ++lines;
      w.afterCarriageReturn_ = at == '\r';
      w.carriageReturn_ |= at == '\r';
      w.lineFeed_ |= at == '\n';
      if (w.file_ != nullptr) GiveRoom(w, r);
      return BetweenLines(w, s + stop + 1, end);
    }
    // The column that passes the last: the first byte of its character, or
    // the one behind for the second column of a wide character. From here
    // on places count from the 64th byte.
    const auto pass = static_cast<unsigned>(std::countr_zero(_pdep_u64(std::uint64_t{1} << (kLineWidth - before), columnsHigh)));
    const unsigned fits = pass - static_cast<unsigned>((highCont >> pass) & 1);
    // The shown character there ends behind its continuation bytes and its
    // marks; the code point behind must be settled, or end the line.
    unsigned behind = fits + 1 + static_cast<unsigned>(std::countr_zero(~highCont >> (fits + 1)));
    while (((marksHigh >> behind) & 1) != 0) behind += 2;
    if (64 + behind >= good) {
      if (64 + behind != stop || stop >= bad || open != kWindow || (s[stop] != '\r' && s[stop] != '\n')) return nullptr;
    }
    // The last break character before fits that no mark follows; else
    // the line is cut at fits.
    const std::uint64_t breakable = BreakBits(w, v2) & ~(marksHigh >> 1) & ((std::uint64_t{1} << fits) - 1);
    unsigned next = 64 + fits;  // where the next line starts
    const char* written = s + next;
    if (breakable != 0) {
      // Blanks that would open the continuation go, unless the
      // continuation is a single blank.
      const unsigned at = 63 - static_cast<unsigned>(std::countl_zero(breakable));
      const std::uint64_t lone =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v2, Constant(w, 9)))) & ~(marksHigh >> 1);
      const unsigned from = at + static_cast<unsigned>(((lone >> at) & 1) ^ 1);  // a space is not written
      written = s + 64 + from;
      next = 64 + std::min(from + static_cast<unsigned>(std::countr_zero(~lone >> from)), behind - 1);
    } else if (const std::uint64_t early = (BreakBits(w, v0) | BreakBits(w, v1) << 32) & ~(marks >> 1 | marksHigh << 63);
               early != 0) {
      const unsigned at = 63 - static_cast<unsigned>(std::countl_zero(early));
      written = s + at + (s[at] == ' ' ? 0 : 1);
      next = static_cast<unsigned>(written - s);
      while (next + 1 < 64 + behind && s[next] == ' ' &&
             ((next + 1 < 64 ? marks >> (next + 1) : marksHigh >> (next + 1 - 64)) & 1) == 0) {
        ++next;
      }
    }
    // The continuation must fit the next line whole, and start between two
    // characters that stand alone.
    if (64 + behind - next > kLineWidth / 2) {
      const unsigned ahead = next < 64 ? static_cast<unsigned>(std::popcount(columns >> next)) + n - before
                                       : static_cast<unsigned>(std::popcount(columnsHigh >> (next - 64)));
      const unsigned taken = ahead - static_cast<unsigned>(std::popcount(columnsHigh >> fits));
      if (taken + 1 + ((wideHigh >> fits) & 1) > static_cast<unsigned>(kLineWidth)) return nullptr;
    }
    if (anyMarks) {
      const auto markAt = [&](unsigned at) { return ((at < 64 ? marks >> at : marksHigh >> (at - 64)) & 1) != 0; };
      if (markAt(next) || (next >= 1 && markAt(next - 1)) || (next >= 2 && markAt(next - 2))) return nullptr;
    }
    PutWindow(w, r, s, static_cast<std::size_t>(written - s), v0, v1, v2);
    ++lines;
    w.afterCarriageReturn_ = false;
    return s + next;
  }

  // Control bytes between lines from s on: a CR, a LF or CR LF ends a line.
  // Returns where the next line starts.
  REFLOW_WIDE static inline __attribute__((always_inline)) const char* BetweenLines(Utf8LineWrapper& w, const char* s,
                                                                                     const char* const end) {
    while (s != end && static_cast<unsigned char>(*s) < 0x20) {
      if (*s == '\r' || (*s == '\n' && !w.afterCarriageReturn_)) Put(w, s, 0);
      w.afterCarriageReturn_ = *s == '\r';
      w.carriageReturn_ |= *s == '\r';
      w.lineFeed_ |= *s == '\n';
      ++s;
    }
    return s;
  }

  // The lines from s by the window where it settles them, else by
  // Straight; the lines taken are counted in lines. (Made for each way of
  // ending lines, which the lines put in the room then end with without
  // looking.)
  template <bool lineFeedsOnly>
  REFLOW_WIDE static const char* Windows(Utf8LineWrapper& w, const char* s, const char* const end, std::size_t& counted) {
    std::size_t straight = 1;        // lines given to Straight when the window leaves one
    std::size_t afterStraight = ~std::size_t{0};  // the lines taken when Straight last stopped
    std::size_t lines = counted;
    const auto done = [&counted, &lines](const char* at) {
      counted = lines;
      return at;
    };
    Room r = NewRoom<lineFeedsOnly>();
    // The window is taken while at least kWindowRoom + kStraightSlack bytes
    // lie behind a line's start, that is while it starts at last or before.
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) - (kWindowRoom + kStraightSlack);
    s = BetweenLines(w, s, end);
    for (;;) {
      if (reinterpret_cast<std::uintptr_t>(s) > last) {
        if (w.file_ != nullptr) GiveRoom(w, r);
        return done(Straight(w, s, end, lines));
      }
      // A line the window breaks is followed by the next one straight away.
      if (const char* const next = WindowLine(w, r, s, end, lines); next != nullptr) {
        s = next;
        continue;
      }
      if (w.file_ != nullptr) GiveRoom(w, r);
      // Text the window keeps leaving to Straight (lines of many bytes) is
      // given to it for twice as many lines each time, one line again once
      // the window has taken one.
      const std::size_t taken = lines;
      if (taken != afterStraight) straight = 1;
      s = Straight(w, s, end, lines, straight);
      if (lines == taken) return done(s);
      afterStraight = lines;
      straight = std::min<std::size_t>(2 * straight, 64);
      s = BetweenLines(w, s, end);
    }
  }

  // The columns of the code points in [from, to).
  REFLOW_WIDE int Columns(std::size_t from, std::size_t to) const {
    int columns = 0;
    for (std::size_t k = from >> 6; 64 * k < to; ++k) {
      std::uint64_t range = ~std::uint64_t{0};
      if (k == from >> 6) range &= ~std::uint64_t{0} << (from & 63);
      if (k == to >> 6) range &= (std::uint64_t{1} << (to & 63)) - 1;
      columns += std::popcount(At(k).columns & range);
    }
    return columns;
  }
};
#endif


#if defined(REFLOW_BLOCK_STEPS)
namespace {
// The bytes the straight way compares and masks with: continuation bytes
// are below the first as signed bytes, control bytes below the second
// once the third is added; the low four bits; the bits of wide characters
// and of those asked of themselves in a class of bytes; the break
// characters by their low bits, in each half; the one among them left out;
// 0x80 by the low four bits of a class when one is set; the blank; the
// last continuation byte, and the last first byte of a character of two
// bytes; the bits of control bytes in a class.
void StepConstants(std::array<std::array<unsigned char, 32>, 13>& constants, unsigned char wideBits, unsigned char askedBits,
                   unsigned char controlBits) {
  const unsigned char repeated[] = {0xC0, 0x21, 0x01, 0x0F, wideBits, askedBits};
  for (std::size_t k = 0; k < std::size(repeated); ++k) constants[k].fill(repeated[k]);
  for (std::size_t i = 0; i < 32; ++i) constants[6][i] = kBreakBytes[i % 16];
  constants[7].fill(kBreakExtra);
  // By the low four bits of a class (the top bit shuffles to 0): 0x80
  // when one of them is set.
  for (std::size_t i = 0; i < 32; ++i) constants[8][i] = i % 16 != 0 ? 0x80 : 0;
  constants[9].fill(' ');
  constants[10].fill(0xBF);
  constants[11].fill(0xDF);
  constants[12].fill(controlBits);
}
}  // namespace
#endif

Utf8LineWrapper::Utf8LineWrapper(Sink out, bool fastLines, bool wholeBlocks, bool straightLines, bool windowLines)
    : out_(std::move(out)),
      bytesStore_(2 * kMaxLineBytes + 16),  // room to read sixteen bytes at a time past the line
      infoStore_(2 * kMaxLineBytes + 16),
      bytes_(bytesStore_.data()),
      info_(infoStore_.data()),
      fastLines_(fastLines),
      straightLines_(straightLines),
      windowLines_(windowLines) {
#if defined(REFLOW_BLOCK_STEPS)
  wholeBlocks_ = wholeBlocks && kHaveBlockSteps;
  // Until the library has been asked, every character is asked of itself.
  for (std::size_t i = 0; i < 16; ++i) leadNibbles_[i] = kLeadAsked | (i == 0x0F ? kLeadControl : LeadBits(0));
  for (unsigned high = 0; high < 16; ++high) leadNibbles_[16 + high] = LeadBits(high);
  leadPairs_.fill(kPairAsk);
  StepConstants(stepConstants_, kLeadWide, kLeadAsked, kLeadControl);
#else
  wholeBlocks_ = false;
  (void)wholeBlocks;
#endif
  if (!fastLines_) return;
  classes_.assign(0x10000, 0);
  // The fast lines take printable ASCII in runs, as characters that stand
  // alone and take a column each.
  for (char32_t c = 0x20; c < 0x7F; ++c) {
    if (ClassOf(c) != (kKnown | kAlone | 1)) fastLines_ = false;
  }
}

unsigned char Utf8LineWrapper::ClassOf(char32_t point) {
  unsigned char& known = classes_[point];
  if (known == 0) {
    // The library is asked of the 64 code points around at once.
    const char32_t first = point & ~char32_t{63};
    for (char32_t c = first; c < first + 64; ++c) {
      const int width = dos::utf8::Width(c);
      classes_[c] = static_cast<unsigned char>(kKnown | (dos::utf8::StandsAlone(c) ? kAlone : 0) |
                                               (width >= 0 && width <= kColumns ? width : kColumns));
    }
    // What the first two bytes of their forms tell: the code point itself
    // below U+0800, else these 64 together.
    const auto pair = [](unsigned char facts) {
      if (facts == (kKnown | kAlone | 1)) return kPairAlone;
      if (facts == (kKnown | kAlone | 2)) return static_cast<unsigned char>(kPairAlone | kPairWide);
      return kPairAsk;
    };
    if (first >= 0x80 && first < 0x800) {
      for (char32_t c = first; c < first + 64; ++c) leadPairs_[PairOf(c)] = pair(classes_[c]);
    } else if (first >= 0x800 && (first < 0xD800 || first >= 0xE000)) {
      const unsigned char facts = classes_[first];
      bool same = true;
      for (char32_t c = first + 1; c < first + 64; ++c) same = same && classes_[c] == facts;
      leadPairs_[PairOf(first)] = same ? pair(facts) : kPairAsk;
    }
  }
  return known;
}

void Utf8LineWrapper::ClearLine() {
  length_ = openStart_ = 0;
  completedColumns_ = openColumns_ = 0;
  open_ = false;
  bytes_ = bytesStore_.data();
  info_ = infoStore_.data();
  breaks_.Reset();
  lineStartClean_ = true;
}

const char* Utf8LineWrapper::FastLines(const char* s, const char* const end) {
  // Each line is looked at as the line buffer would take it, character by
  // character (the same questions of the library in the same order), but
  // runs of printable ASCII are taken whole and no byte is copied. A line
  // starts with no character open; where it breaks, the break character,
  // the blanks behind it and the start of the next line all lie among
  // characters that stand alone, so that the next line can start afresh.
  // Anything else (a control byte inside a line, an invalid or cut
  // character, a break next to a character that does not stand alone, a
  // line too long in bytes) ends the fast lines where that line starts.
#if defined(REFLOW_BLOCK_STEPS)
  if (wholeBlocks_) {
    // Lines straight from the bytes where they can be, else from the
    // classes of whole blocks: one line at first, twice as many each time
    // the straight way takes few in between (from one stretch of bytes fed
    // to the next too), all that are left near the end.
    constexpr std::size_t kFew = 16;
    for (;;) {
      std::size_t lines = SIZE_MAX;
      if (straightLines_) {
        std::size_t straight = 0;
        s = !windowLines_    ? BlockLines::Straight(*this, s, end, straight)
            : lineFeedsOnly_ ? BlockLines::Windows<true>(*this, s, end, straight)
                             : BlockLines::Windows<false>(*this, s, end, straight);
        if (straight >= kFew) blockLines_ = 1;
        if (end - s >= 3 * 64 + BlockLines::kStraightSlack) lines = blockLines_;
      }
      BlockLines blocks(*this, s, end, lines <= 2 ? 2 : BlockLines::kAhead);
      const char* const taken = blocks.Run(s, lines);
      if (!blocks.stopped) return taken;
      s = taken;
      blockLines_ = std::min<std::size_t>(blockLines_, std::size_t{1} << 20) * 2;
    }
  }
#endif
  constexpr std::ptrdiff_t kMostBytes = 4096;
  for (;;) {
    while (s != end && static_cast<unsigned char>(*s) < 0x20) {
      // Control bytes between lines: a CR, a LF or CR LF ends a line.
      if (*s == '\r' || (*s == '\n' && !afterCarriageReturn_)) out_(std::string_view(s, 0));
      afterCarriageReturn_ = *s == '\r';
      carriageReturn_ |= *s == '\r';
      lineFeed_ |= *s == '\n';
      ++s;
    }
    const char* q = s;
    int before = 0;         // the columns of the closed characters
    int columns = 0;        // those of the open one
    const char* openAt = s; // where it starts
    bool open = false;
    char32_t last = 0;
    bool lastAlone = false;
    const char* plainFrom = s;  // every character from here stands alone
    dos::utf8::CharacterBreaks breaks;
    const char* fits = nullptr;  // where the character that passes the last column starts
    const char* lineEnd = nullptr;
#if defined(__SSE2__)
    // Sixteen bytes at a time while every character among them stands
    // alone and is printable ASCII or a character below U+10000 met before:
    // each closes the one before, and their columns are their number plus
    // one for each wide one.
    while (end - q >= 18) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
      const auto low = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)))));
      if ((low & ~high) != 0) break;  // a control byte or DEL
      const auto follow = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-0x40))));  // 0x80 to 0xBF
      unsigned leads = high & ~follow;
      unsigned following = 0;  // where the leads say continuation bytes stand
      int columns16 = 16;      // a column a byte, less the continuation bytes, plus one for a wide character
      const char* next = q + 16;
      for (; leads != 0; leads &= leads - 1) {
        // A character of two or three bytes, decoded here: the continuation
        // bytes among the sixteen are checked by their places at once.
        const int i = std::countr_zero(leads);
        const auto* b = reinterpret_cast<const unsigned char*>(q + i);
        char32_t point = 0;
        int n = 2;
        if (b[0] < 0xE0) {
          point = static_cast<char32_t>(((b[0] & 0x1F) << 6) | (b[1] & 0x3F));
          if (point < 0x80) break;
        } else if (b[0] < 0xF0) {
          n = 3;
          point = static_cast<char32_t>(((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F));
          if (point < 0x800 || (point >= 0xD800 && point < 0xE000)) break;
        } else {
          break;
        }
        if (i + n > 16 && ((b[1] & 0xC0) != 0x80 || (n == 3 && (b[2] & 0xC0) != 0x80))) break;
        const unsigned char facts = ClassOf(point);
        if ((facts & kAlone) == 0 || (facts & kColumns) > 2) break;
        columns16 += (facts & kColumns) - n;
        following |= ((1u << (n - 1)) - 1) << (i + 1);
        if (i + n > 16) {
          columns16 += i + n - 16;  // continuation bytes behind the sixteen
          next = q + i + n;
        }
      }
      if (leads != 0 || (following & 0xFFFF) != follow) break;
      const int chunk = columns16;
      if (before + chunk <= kLineWidth) {
        before += chunk;
        q = next;
        continue;
      }
      // The character that passes the last column is among these; the one
      // behind it closes it when it stands alone.
      const char* at = q;
      std::size_t n = 1;
      if (high == 0) {
        at = q + (kLineWidth - before);  // ASCII: a column a byte
        before = kLineWidth;
      } else {
        for (;;) {
          int width = 1;
          n = 1;
          if (static_cast<unsigned char>(*at) >= 0x80) {
            char32_t point = 0;
            n = dos::utf8::Decode(at, static_cast<std::size_t>(end - at), point);
            width = ClassOf(point) & kColumns;
          }
          if (before + width > kLineWidth) break;
          before += width;
          at += static_cast<std::ptrdiff_t>(n);
        }
      }
      const char* behind = at + static_cast<std::ptrdiff_t>(n);
      bool closes = behind < next;
      if (!closes && behind < end) {
        const auto b = static_cast<unsigned char>(*behind);
        char32_t point = b;
        if (b >= 0x20 && b < 0x7F) {
          closes = true;
        } else if (b >= 0x80 && dos::utf8::Decode(behind, static_cast<std::size_t>(end - behind), point) != 0) {
          closes = point < 0x10000 ? (ClassOf(point) & kAlone) != 0 : Facts(point).standsAlone;
        }
      }
      if (closes) {
        fits = at;
        lineEnd = behind;
        q = behind;
      } else {
        q = at;  // from the character that passes on, one at a time
      }
      break;
    }
    if (fits == nullptr && q != s) {
      // On one character at a time from q: the one before it is open.
      const char* held = q - 1;
      while ((static_cast<unsigned char>(*held) & 0xC0) == 0x80) --held;
      char32_t point = static_cast<unsigned char>(*held);
      columns = 1;
      if (point >= 0x80) {
        dos::utf8::Decode(held, static_cast<std::size_t>(q - held), point);
        columns = ClassOf(point) & kColumns;
      }
      before -= columns;
      openAt = held;
      open = true;
      last = point;
      lastAlone = true;
    }
#endif
    while (fits == nullptr) {
      if (q == end || q - s > kMostBytes) {
        noFastBefore_ = q;
        return s;
      }
      const auto c = static_cast<unsigned char>(*q);
      if (c >= 0x20 && c < 0x7F && open && lastAlone) {
        // A run of printable ASCII: the open character closes at its first
        // byte, and each byte of it but the last at the byte behind.
        if (before + columns > kLineWidth) {
          fits = openAt;
          lineEnd = q;
          break;
        }
        before += columns;
        const int cross = kLineWidth - before;  // the byte of the run that closes past the last column
        // (The bytes past enough are of no account.)
        const char* const enough = end - q > cross + 2 ? q + cross + 2 : end;
        const char* const r = PrintableUpTo(q + 1, enough, end);
        const int run = static_cast<int>(r - q);
        if (cross <= run - 2) {
          fits = q + cross;
          lineEnd = fits + 1;
          before += cross;
          break;
        }
        before += run - 1;
        openAt = r - 1;
        columns = 1;
        last = static_cast<unsigned char>(r[-1]);
        breaks.Reset();
        q = r;
        continue;
      }
      if (c < 0x20) {
        // A line end closes the line; a control byte that is dropped is
        // left to the line buffer.
        if (q == s || (c != '\r' && c != '\n') || before + columns > kLineWidth) {
          noFastBefore_ = q + 1;
          return s;
        }
        out_(std::string_view(s, static_cast<std::size_t>(q - s)));
        afterCarriageReturn_ = c == '\r';
        carriageReturn_ |= c == '\r';
        lineFeed_ |= c == '\n';
        s = q + 1;
        break;
      }
      char32_t point = c;
      std::size_t n = 1;
      if (c >= 0x80 && (n = dos::utf8::Decode(q, static_cast<std::size_t>(end - q), point)) == 0) {
        noFastBefore_ = q + 1;
        return s;
      }
      unsigned char facts;
      if (point < 0x10000) {
        facts = ClassOf(point);
      } else {
        const CharFacts& f = Facts(point);
        facts = static_cast<unsigned char>(kKnown | (f.standsAlone ? kAlone : 0) | f.width);
      }
      const bool alone = (facts & kAlone) != 0;
      bool joins = false;
      if (open) {
        if (lastAlone && alone) {
          breaks.Reset();
        } else {
          joins = !Between(breaks, last, point);
        }
      }
      if (!joins) {
        if (open) {
          if (before + columns > kLineWidth) {
            fits = openAt;
            lineEnd = q;
            break;
          }
          before += columns;
        }
        openAt = q;
        columns = 0;
      }
      if (!alone) plainFrom = q + n;
      columns += facts & kColumns;
      open = true;
      last = point;
      lastAlone = alone;
      q += static_cast<std::ptrdiff_t>(n);
    }
    if (lineEnd == nullptr) continue;  // the line ended at a line end
    // The character at fits passes the last column; those before it fit.
    if (fits == s) {
      noFastBefore_ = q;
      return s;
    }
    const char* written = fits;
    const char* low = plainFrom == s ? s : plainFrom + 1;
    const char* at = fits;
#if defined(__SSE2__)
    while (at - low >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 16));
      __m128i hit = _mm_cmpeq_epi8(v, _mm_set1_epi8(BreakChars[0]));
      for (std::size_t k = 1; k < BreakChars.size(); ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(BreakChars[k])));
      const auto found = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (found != 0) {
        at -= std::countl_zero(found) - 16;
        break;
      }
      at -= 16;
    }
    if (at - low < 16)
#endif
      while (at > low && !IsBreakChar(at[-1])) --at;
    if (at > low) {
      written = at[-1] == ' ' ? at - 1 : at;
    } else if (plainFrom != s) {
      noFastBefore_ = q;  // a break character may stand among the others
      return s;
    }
    const char* from = written;
    while (from + 1 < lineEnd && *from == ' ' && from + 1 > plainFrom) ++from;
    if (from <= plainFrom || (from + 1 < lineEnd && *from == ' ')) {
      noFastBefore_ = q;
      return s;
    }
    out_(std::string_view(s, static_cast<std::size_t>(written - s)));
    afterCarriageReturn_ = false;
    s = from;
  }
}

inline void Utf8LineWrapper::MakeRoom(std::size_t n) {
  if (static_cast<std::size_t>(bytes_ - bytesStore_.data()) + length_ + n <= 2 * kMaxLineBytes) return;
  std::memmove(bytesStore_.data(), bytes_, length_);
  std::memmove(infoStore_.data(), info_, length_);
  bytes_ = bytesStore_.data();
  info_ = infoStore_.data();
}

void Utf8LineWrapper::FlushPending() {
  char32_t point = 0xFFFD;
  const char* bytes = reinterpret_cast<const char*>(pending_);
  const std::size_t n = pendingLength_;
  pendingLength_ = 0;
  if (dos::utf8::Decode(bytes, n, point) == n) {
    AddPoint(point, bytes, n);
    return;
  }
  invalid_ = true;
  for (std::size_t i = 0; i < n; ++i) AddPoint(0xFFFD, bytes + i, 1);
}

inline void Utf8LineWrapper::AddAscii(const char* p, std::size_t n, std::size_t readable) {
  if (open_ && !lastStandsAlone_) {
    AddPoint(static_cast<unsigned char>(*p), p, 1);  // it may still belong to the character before
    ++p;
    --n;
    --readable;
  }
  while (n > 0) {
    // Behind an ASCII byte each byte starts a character of one column; the
    // last of them is held, as a combining mark may follow it.
    // At most as many as bring the line to its last column with the one
    // held: closing that one makes the break that is due.
    CloseCharacter();
    std::size_t m = std::min(n, static_cast<std::size_t>(kLineWidth + 1 - completedColumns_));
    if (length_ + m > kMaxLineBytes) {
      AddPoint(static_cast<unsigned char>(*p), p, 1);
      m = 1;
    } else {
      MakeRoom(m);
#if defined(__SSE2__)
      if (m <= 16 && readable >= 16) {
        // A short run goes as sixteen bytes (the stores have room behind
        // the line; what lies past the run is written over later).
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes_ + length_), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(info_ + length_), _mm_set1_epi8(static_cast<char>(0x81)));
      } else
#endif
      {
        std::memcpy(bytes_ + length_, p, m);
        std::memset(info_ + length_, 0x81, m);
      }
      length_ += m;
      completedColumns_ += static_cast<int>(m) - 1;
      openStart_ = length_ - 1;
      openColumns_ = 1;
      open_ = true;
      last_ = static_cast<unsigned char>(p[m - 1]);
      lastStandsAlone_ = true;  // printable ASCII
      breaks_.Reset();
    }
    p += m;
    n -= m;
    readable -= m;
  }
}

inline const Utf8LineWrapper::CharFacts& Utf8LineWrapper::Facts(char32_t point) {
  CharFacts& facts = facts_[(point ^ (point >> 8)) & 0xFF];
  if (facts.point != point) {
    facts.point = point;
    facts.width = dos::utf8::Width(point);
    facts.standsAlone = dos::utf8::StandsAlone(point);
  }
  return facts;
}

inline bool Utf8LineWrapper::Between(dos::utf8::CharacterBreaks& breaks, char32_t before, char32_t after) {
  BreakAnswer& known = breakAnswers_[(before * 7 + after) & 0xFF];
  if (known.before == before && known.after == after && std::memcmp(&known.was, &breaks, sizeof breaks) == 0) {
    breaks = known.is;
    return known.between;
  }
  known.before = before;
  known.after = after;
  known.was = breaks;
  known.between = breaks.Between(before, after);
  known.is = breaks;
  return known.between;
}

inline void Utf8LineWrapper::AddPoint(char32_t point, const char* bytes, std::size_t n) {
  const CharFacts& facts = Facts(point);
  bool joins = false;
  if (open_) {
    if (lastStandsAlone_ && facts.standsAlone) {
      breaks_.Reset();  // two characters of no special kind are always two
    } else {
      joins = !breaks_.Between(last_, point);
    }
  }
  if (!joins) CloseCharacter();
  Append(bytes, n, facts.width, !joins);
  open_ = true;
  last_ = point;
  lastStandsAlone_ = facts.standsAlone;
}

inline void Utf8LineWrapper::Append(const char* bytes, std::size_t n, int width, bool startsCharacter) {
  if (length_ + n > kMaxLineBytes) {
    // A line this long within its columns is written as it stands.
    out_(std::string_view(bytes_, length_));
    length_ = openStart_ = 0;
    completedColumns_ = openColumns_ = 0;
    startsCharacter = true;
    lineStartClean_ = false;
  }
  MakeRoom(n);
  bytes_[length_] = bytes[0];
  info_[length_] = static_cast<unsigned char>((startsCharacter ? 0x80 : 0) | width);
  for (std::size_t i = 1; i < n; ++i) {
    bytes_[length_ + i] = bytes[i];
    info_[length_ + i] = 0;
  }
  length_ += n;
  openColumns_ += width;
}

inline void Utf8LineWrapper::CloseCharacter() {
  if (!open_) return;
  open_ = false;
  completedColumns_ += openColumns_;
  openColumns_ = 0;
  openStart_ = length_;
  while (completedColumns_ > kLineWidth) Break();
}

void Utf8LineWrapper::Feed(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (pendingLength_ > 0) {
    // The character the last bytes cut, completed from these.
    const std::size_t need = dos::utf8::SequenceLength(pending_[0]);
    while (pendingLength_ < need && p != end && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) {
      pending_[pendingLength_++] = static_cast<unsigned char>(*p++);
    }
    if (pendingLength_ < need && p == end) return;
    FlushPending();
  }
  contiguousStart_ = noFastBefore_ = p;
  while (p != end) {
    if (fastLines_ && lineCount_ != failedLine_ && p >= noFastBefore_) {
      // The line as it stands can be taken again from the bytes fed when
      // they hold it all and nothing before it bears on it.
      const char* start = nullptr;
      if (length_ == 0) {
        start = p;
      } else if (lineStartClean_ && static_cast<std::size_t>(p - contiguousStart_) >= length_) {
        start = p - length_;
      }
      if (start != nullptr) {
        const char* next = FastLines(start, end);
        if (next != start) {
          ClearLine();
          p = next;
          continue;
        }
      }
      failedLine_ = lineCount_;
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20) {
      contiguousStart_ = p + 1;
      // A CR, a LF or CR LF ends a line; every other control byte is dropped.
      if (c == '\r' || (c == '\n' && !afterCarriageReturn_)) EndLine();
      afterCarriageReturn_ = c == '\r';
      carriageReturn_ |= c == '\r';
      lineFeed_ |= c == '\n';
      ++p;
      continue;
    }
    afterCarriageReturn_ = false;
    if (c < 0x7F) {
      const char* const q = PrintableUpTo(p + 1, end, end);
      AddAscii(p, static_cast<std::size_t>(q - p), static_cast<std::size_t>(end - p));
      p = q;
      continue;
    }
    char32_t point = 0xFFFD;  // a byte that is no valid character stands alone, a column wide
    if (c >= 0x80) {
      if (const std::size_t whole = dos::utf8::Decode(p, static_cast<std::size_t>(end - p), point); whole != 0) {
        AddPoint(point, p, whole);
        p += whole;
        continue;
      }
    }
    std::size_t n = c < 0x80 ? 1 : dos::utf8::SequenceLength(c);
    if (n > 1 && static_cast<std::size_t>(end - p) < n) {
      pendingLength_ = static_cast<std::size_t>(end - p);
      std::memcpy(pending_, p, pendingLength_);
      return;
    }
    if (c < 0x80) {
      point = c;
    } else if (n == 0 || dos::utf8::Decode(p, n, point) == 0) {
      point = 0xFFFD;
      n = 1;
      invalid_ = true;
    }
    AddPoint(point, p, n);
    p += n;
  }
}

std::size_t Utf8LineWrapper::LastBreakChar(std::size_t limit) const {
  // A break character that is a whole character: it starts one, and the
  // byte behind it starts the next (the byte at limit always does).
  std::size_t i = limit;
#if defined(__SSE2__)
  while (i >= 16) {
    const std::size_t c = i - 16;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_ + c));
    __m128i hit = _mm_cmpeq_epi8(v, _mm_set1_epi8(BreakChars[0]));
    for (std::size_t k = 1; k < BreakChars.size(); ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(BreakChars[k])));
    const auto starts = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(info_ + c))));
    auto next = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(info_ + c + 1))));
    if (c + 16 == limit) next |= 0x8000u;
    const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(hit)) & starts & next;
    if (found != 0) return c + 31 - static_cast<std::size_t>(std::countl_zero(found));
    i = c;
  }
#endif
  while (i > 0) {
    --i;
    if (IsBreakChar(bytes_[i]) && (info_[i] & 0x80) != 0 && (i + 1 == limit || (info_[i + 1] & 0x80) != 0)) return i;
  }
  return kNoBreak;
}

void Utf8LineWrapper::Break() {
  // The characters before openStart_ are complete. The last that fits is
  // found walking back from the end, where the columns are known; the last
  // break character before it, sixteen bytes at a time; else the line is
  // cut behind the last that fits.
  std::size_t at = openStart_, end = openStart_, fits = kNoBreak;
  int columns = completedColumns_, width = 0;
  while (at > 0) {
    end = at;
    width = 0;
    do {
      --at;
      width += info_[at] & 0x7F;
    } while (at > 0 && (info_[at] & 0x80) == 0);
    // The character at [at, end) ends in column `columns`.
    if (columns <= kLineWidth) {
      fits = end;
      break;
    }
    columns -= width;
  }
  int fitsColumns = columns;
  std::size_t breakAt = kNoBreak;
  int breakColumns = 0;
  if (fits == kNoBreak) {  // a first character wider than the line goes alone
    fits = end;
    fitsColumns = width;
  } else if ((breakAt = LastBreakChar(fits)) != kNoBreak) {
    breakColumns = fitsColumns;
    for (std::size_t k = breakAt + 1; k < fits; ++k) breakColumns -= info_[k] & 0x7F;
  }
  std::size_t written = fits;
  int writtenColumns = fitsColumns;
  if (breakAt != kNoBreak) {
    // A punctuation mark stays at the end of its line; a space is not written.
    const bool space = bytes_[breakAt] == ' ';
    written = space ? breakAt : breakAt + 1;
    writtenColumns = space ? breakColumns - 1 : breakColumns;
  }
  out_(std::string_view(bytes_, written));
  // Blanks that would open the continuation go, unless the continuation is
  // a single blank.
  std::size_t from = written;
  const auto loneBlank = [this](std::size_t i) {
    return bytes_[i] == ' ' && (i + 1 >= length_ || (info_[i + 1] & 0x80) != 0);
  };
  while (from + 1 < openStart_ && loneBlank(from)) writtenColumns += info_[from++] & 0x7F;
  // The next line starts afresh when it starts between two characters that
  // stand alone (printable ASCII before).
  ++lineCount_;
  lineStartClean_ = false;
  if (from > 0 && bytes_[from - 1] >= 0x20 && bytes_[from - 1] < 0x7F) {
    char32_t point = static_cast<unsigned char>(bytes_[from]);
    if (point < 0x80) {
      lineStartClean_ = point >= 0x20 && point < 0x7F;
    } else if (dos::utf8::Decode(bytes_ + from, length_ - from, point) != 0) {
      lineStartClean_ = Facts(point).standsAlone;
    }
  }
  length_ -= from;
  openStart_ -= from;
  completedColumns_ -= writtenColumns;
  bytes_ += from;
  info_ += from;
}

void Utf8LineWrapper::EndLine() {
  if (pendingLength_ > 0) FlushPending();
  CloseCharacter();
  out_(std::string_view(bytes_, length_));
  length_ = openStart_ = 0;
  completedColumns_ = openColumns_ = 0;
  bytes_ = bytesStore_.data();
  info_ = infoStore_.data();
  breaks_.Reset();
  ++lineCount_;
  lineStartClean_ = true;
}

void Utf8LineWrapper::Finish() { EndLine(); }

std::string_view LineEndFor(const dos::TextKind& kind) { return kind.LineFeedsOnly() ? "\n" : "\r\n"; }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {

// The processor is asked once, its description set up first (this runs among
// the constructors, maybe before the one that sets it up).
const bool kHaveByteShuffle = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));

// The break characters by their four low and four high bits: a byte is one
// when the entry for its low bits has the bit of its high bits.
constexpr std::array<unsigned char, 16> MakeLowBits() {
  std::array<unsigned char, 16> table{};
  for (char c : BreakChars) {
    const auto b = static_cast<unsigned char>(c);
    table[b & 0x0F] = static_cast<unsigned char>(table[b & 0x0F] | (1u << (b >> 4)));
  }
  return table;
}
alignas(16) constexpr std::array<unsigned char, 16> kLowBits = MakeLowBits();
alignas(16) constexpr unsigned char kHighBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 0, 0, 0, 0, 0, 0, 0, 0};

// The places of the break characters among 16 bytes, as bits.
__attribute__((target("ssse3"))) inline unsigned BreakBits(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i four = _mm_set1_epi8(0x0F);
  const __m128i low = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(kLowBits.data())), _mm_and_si128(v, four));
  const __m128i high = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(kHighBits)),
                                        _mm_and_si128(_mm_srli_epi16(v, 4), four));
  const __m128i none = _mm_cmpeq_epi8(_mm_and_si128(low, high), _mm_setzero_si128());
  return ~static_cast<unsigned>(_mm_movemask_epi8(none)) & 0xFFFFu;
}

__attribute__((target("ssse3"))) int FindFullLineBreakWide(const char* line) {
  static_assert(kLineWidth > 64 && kLineWidth <= 80 && kLineRoom >= 80);
  const std::uint64_t first = static_cast<std::uint64_t>(BreakBits(line)) | static_cast<std::uint64_t>(BreakBits(line + 16)) << 16 |
                              static_cast<std::uint64_t>(BreakBits(line + 32)) << 32 |
                              static_cast<std::uint64_t>(BreakBits(line + 48)) << 48;
  // Columns 65 to kLineWidth.
  const std::uint64_t rest = BreakBits(line + 64) & ((1u << (kLineWidth - 64)) - 1);
  int last = rest != 0 ? 127 - std::countl_zero(rest) : first != 0 ? 63 - std::countl_zero(first) : -1;
  if (last < 0) return kLineWidth;  // nowhere to break: cut after the last column
  return line[last] == ' ' ? last : last + 1;  // the space is not written
}

}  // namespace
#endif

int FindFullLineBreak(const char* line) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kHaveByteShuffle) return FindFullLineBreakWide(line);
#endif
  return FindBreakPos(std::string_view(line, kLineWidth + 1));
}

std::string Rewrap(std::string_view text) {
  const dos::TextKind kind = dos::SurveyText(text);
  const std::string_view lineEnd = LineEndFor(kind);
  std::string result;
  auto out = [&result, lineEnd](std::string_view line) {
    result += line;
    result += lineEnd;
  };
  if (kind.utf8) {
    Utf8LineWrapper wrapper(out);
    wrapper.Feed(text);
    wrapper.Finish();
  } else {
    LineWrapper wrapper;
    wrapper.Feed(text, out);
    wrapper.Finish(out);
  }
  return result;
}

std::int64_t Percent(std::int64_t done, std::int64_t total) { return total > 0 ? done * 100 / total : 0; }

std::int64_t NextPercentStep(std::int64_t last, std::int64_t total) {
  if (total <= 0 || last >= 100) return INT64_MAX;
  return ((last + 1) * total + 99) / 100;
}

namespace {

// Moves to column 1 of the row above the cursor's.
void ToRowAbove() { dos::console::GotoXY(1, std::max(1, dos::console::WhereY() - 1)); }

// The kind of text the backup holds, learnt as it is read: the survey is
// fed each byte once, in order, until nothing more can change its answer.
class KindOnTheWay {
 public:
  explicit KindOnTheWay(std::int64_t start) : surveyed_(start) {}
  // The bytes at position at are surveyed, as far as not yet done.
  void See(std::string_view bytes, std::int64_t at) {
    const std::int64_t end = at + static_cast<std::int64_t>(bytes.size());
    if (complete_ || end <= surveyed_) return;
    survey_.Feed(bytes.substr(static_cast<std::size_t>(surveyed_ - at)));
    surveyed_ = end;
    complete_ = survey_.Settled();
  }
  // The rest of the file is surveyed; it then stands where it stood.
  void SeeTheRest(dos::InFile& file) {
    const std::int64_t stood = file.Position();
    file.Seek(surveyed_);
    for (std::string_view block = file.Peek(); !block.empty() && !complete_; block = file.Peek()) {
      See(block, file.Position());
      file.Skip(block.size());
    }
    complete_ = true;
    file.Seek(stood);
  }
  // Bytes up to end, behind those surveyed and known to be ASCII (with
  // nothing cut before them), are passed over: of them the survey would
  // learn only whether they hold a CR or a LF.
  void PassAscii(std::int64_t end, bool carriageReturn, bool lineFeed) {
    surveyed_ = std::max(surveyed_, end);
    carriageReturn_ |= carriageReturn;
    lineFeed_ |= lineFeed;
  }
  bool Complete() const { return complete_; }
  dos::TextKind Kind() const {
    dos::TextKind kind = survey_.Result();
    kind.carriageReturn |= carriageReturn_;
    kind.lineFeed |= lineFeed_;
    return kind;
  }
  // The two kinds give the same result.
  static bool Alike(const dos::TextKind& a, const dos::TextKind& b) {
    return a.utf8 == b.utf8 && a.LineFeedsOnly() == b.LineFeedsOnly();
  }

 private:
  dos::TextSurvey survey_{true};
  std::int64_t surveyed_;
  bool complete_ = false;
  bool carriageReturn_ = false;  // met among the bytes passed over
  bool lineFeed_ = false;
};

// Reads the backup through from where it stands, writes the re-wrapped
// lines to the result and redraws the progress figure whenever it grows.
// The text is taken to be of the given kind while what is read so far
// bears it out (bears(piece, at) asks, once the piece has been wrapped, and
// bears({}, size) once more after the last line); when it does not, the
// rest is surveyed, and false is returned unless the whole text is of that
// kind after all.
template <class Wrap, class Finish, class Bears>
bool Rewrite(ReflowState& state, dos::InFile& backup, KindOnTheWay& survey, const dos::TextKind& kind, Wrap&& wrap,
             Finish&& finish, Bears&& bears) {
  const std::int64_t size = backup.Size();
  const auto stillSo = [&](std::string_view piece, std::int64_t at) {
    if (survey.Complete() || bears(piece, at)) return true;
    survey.SeeTheRest(backup);
    return KindOnTheWay::Alike(survey.Kind(), kind);
  };
  std::int64_t next = NextPercentStep(state.LastPercent, size);
  for (std::string_view block = backup.Peek(); !block.empty(); block = backup.Peek()) {
    // Feed the block in pieces that end where the figure is due to grow.
    const std::int64_t at = backup.Position();
    std::size_t n = block.size();
    if (next - at < static_cast<std::int64_t>(n)) n = static_cast<std::size_t>(next - at);
    const std::string_view piece = block.substr(0, n);
    wrap(piece);
    backup.Skip(n);
    if (!stillSo(piece, at)) return false;
    std::int64_t percent = Percent(at + static_cast<std::int64_t>(n), size);
    if (percent > state.LastPercent) {
      ToRowAbove();
      dos::console::WriteLine(dos::Decimal(percent) + "% done");
      state.LastPercent = percent;
      next = NextPercentStep(percent, size);
    }
  }
  finish();
  return stillSo({}, size);
}

// Writes the re-wrapped text to the result, taking the backup to hold text
// of the given kind (UTF-8 or DOS text, and how its lines end); false when
// it proves to hold another.
bool Rewrite(ReflowState& state, dos::InFile& backup, dos::OutFile& result, KindOnTheWay& survey,
             const dos::TextKind& kind, bool ascii) {
  const bool lineFeeds = kind.LineFeedsOnly();
  // Each line is made straight in the result's buffer, with its line end
  // (a line of UTF-8 text may hold more bytes than a room: combining marks
  // take no column).
  auto out = [&result, lineFeeds](std::string_view line) {
    if (line.size() + 2 > dos::OutFile::kRoomMost) {
      result.Write(line);
      result.Write(lineFeeds ? "\n" : "\r\n");
      return;
    }
    char* const room = result.Room(line.size() + 2);
    std::memcpy(room, line.data(), line.size());
    std::size_t n = line.size();
    if (!lineFeeds) room[n++] = '\r';
    room[n++] = '\n';
    result.Wrote(n);
  };
  if (kind.utf8) {
    // The wrapper looks at every byte of UTF-8 text itself: what the
    // survey would find in the bytes behind the first block is what it met.
    Utf8LineWrapper wrapper(out);
    wrapper.WriteTo(result, lineFeeds);
    return Rewrite(
        state, backup, survey, kind, [&wrapper](std::string_view piece) { wrapper.Feed(piece); },
        [&wrapper] { wrapper.Finish(); },
        [&wrapper, &kind](std::string_view, std::int64_t) {
          dos::TextKind met = kind;
          met.utf8 = !wrapper.MetInvalid();
          met.carriageReturn |= wrapper.MetCarriageReturn();
          met.lineFeed |= wrapper.MetLineFeed();
          return KindOnTheWay::Alike(met, kind);
        });
  }
  // While DOS text has been ASCII from its start, the wrapper tells its
  // line ends; from the first piece that holds another byte on, the survey
  // looks at it.
  LineWrapper wrapper;
  return Rewrite(
      state, backup, survey, kind, [&wrapper, &out](std::string_view piece) { wrapper.Feed(piece, out); },
      [&wrapper, &out] { wrapper.Finish(out); },
      [&survey, &kind, &wrapper, ascii](std::string_view piece, std::int64_t at) mutable {
        if (ascii && !wrapper.MetHigh()) {
          survey.PassAscii(at + static_cast<std::int64_t>(piece.size()), wrapper.MetCarriageReturn(),
                           wrapper.MetLineFeed());
        } else {
          ascii = false;
          survey.See(piece, at);
        }
        return KindOnTheWay::Alike(survey.Kind(), kind);
      });
}

// Decides what the backup holds as it goes, from its first block on, and
// writes the re-wrapped text to the result. Should the text prove to be of
// another kind further on (valid UTF-8 up to a byte that is not, a CR
// after lines ended by LF alone), the result is written again from the
// start as that kind; the progress figure then waits until it has more to
// show.
void Rewrite(ReflowState& state, dos::InFile& backup, dos::OutFile& result) {
  const std::int64_t start = backup.Position();
  KindOnTheWay survey(start);
  const std::string_view first = backup.Peek();
  survey.See(first, start);
  const bool ascii = std::all_of(first.begin(), first.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (Rewrite(state, backup, result, survey, survey.Kind(), ascii)) return;
  backup.Seek(start);
  result.StartOver();
  Rewrite(state, backup, result, survey, survey.Kind(), false);
}

}  // namespace

namespace {

constexpr std::string_view kHelp[] = {
    "REFLOW  - breaks the over-long lines of a text file at 78 columns",
    "Usage: reflow FILE   re-wraps the file in place; NOTE.TXT is kept as NOTE.bak",
    "       reflow        asks for the file name",
    "More in the manual page reflow(1).",
};

}  // namespace

int Run(const dos::Arguments& args) {
  ReflowState state;
  if (dos::AsksForHelp(args)) {
    for (std::string_view line : kHelp) dos::console::WriteLine(line);
    return 0;
  }
  if (args.size() == 1) {
    state.SourceName = args[0];
  } else {
    dos::console::WriteLine("Enter source file path & name:");
    state.SourceName = dos::console::ReadLine();
  }
  state.BackupName = MakeBackupName(state.SourceName);
  if (BackupIsSource(state.SourceName, state.BackupName)) {
    dos::console::WriteLine(state.SourceName +
                            " already has the extension bak: it cannot be its own backup.");
    dos::console::WriteLine("Nothing was changed.");
    return 0;
  }

  // A missing source, one that is no plain file (a pipe, a device, a
  // directory) or anything standing at the backup name (an old backup, a
  // link) stops the run here, with nothing changed; the report names what
  // is in the way.
  if (int code = dos::TryCheckPlainFile(state.SourceName); code != 0) dos::Fail(code, state.SourceName);
  if (int code = dos::TryRename(state.SourceName, state.BackupName); code != 0) {
    const bool backupInTheWay = code == dos::kAccessDenied && dos::Exists(state.BackupName);
    dos::Fail(code, backupInTheWay ? state.BackupName : state.SourceName);
  }
  bool created = false;
  try {
    dos::InFile backup = dos::InFile::Open(state.BackupName, dos::Access::ReadWrite);
    dos::OutFile result = dos::OutFile::Create(state.SourceName);
    created = true;
    result.SetAside(backup.Size() + backup.Size() / 16);
    // The result takes the source's place, with the source's permissions.
    if (int code = dos::TryCopyPermissions(state.BackupName, state.SourceName); code != 0) {
      dos::Fail(code, state.SourceName);
    }
    state.LastPercent = 0;
    dos::console::WriteLine("Processing " + state.SourceName + "..");
    dos::console::WriteLine();
    Rewrite(state, backup, result);
    backup.Close();
    result.Close();
  } catch (const dos::DosError&) {
    // The unfinished result goes and the source gets its own name back.
    if (created) (void)dos::TryErase(state.SourceName);
    (void)dos::TryRename(state.BackupName, state.SourceName);
    throw;
  }
  ToRowAbove();
  dos::console::Write("Done. (Source backupped in " + state.BackupName + ".)");
  dos::console::ClearToEndOfLine();
  dos::console::WriteLine();
  return 0;
}

}  // namespace reflow
