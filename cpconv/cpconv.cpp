#include "cpconv.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "console.h"
#include "dos_error.h"
#include "files.h"
#include "text.h"
#include "utf8.h"

namespace cpconv {

namespace {

constexpr std::array<unsigned char, 256> MakeCharTable() {
  // The upper half, row by row. The box-drawing and block characters become
  // "+", "-", "_", "=" or the broken bar 0xA6; the dotless i becomes "i".
  constexpr unsigned char kUpper[128] = {
      // 0x80
      0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
      // 0x90
      0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0xD7, 0x83,
      // 0xA0
      0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAE, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
      // 0xB0
      0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xC1, 0xC2, 0xC0, 0xA9, 0xA6, 0xA6, '+', '+', 0xA2, 0xA5, '+',
      // 0xC0
      '+', '-', '-', '+', '-', '+', 0xE3, 0xC3, '+', '+', '-', '-', 0xA6, '-', '+', 0xA4,
      // 0xD0
      0xF0, 0xD0, 0xCA, 0xCB, 0xC8, 'i', 0xCD, 0xCE, 0xCF, '+', '+', 0xA6, '_', 0xA6, 0xCC, 0xAF,
      // 0xE0
      0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0xFE, 0xDE, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xAF, 0xB4,
      // 0xF0
      0xAD, 0xB1, '=', 0xBE, 0xB6, 0xA7, 0xF7, 0xB8, 0xB0, 0xA8, 0xB7, 0xB9, 0xB3, 0xB2, 0xA6, 0xA0,
  };
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 0x80; ++b) table[b] = static_cast<unsigned char>(b);
  for (int b = 0; b < 0x80; ++b) table[0x80 + b] = kUpper[b];
  // Control bytes the DOS screen shows as symbols become those symbols.
  table[0x0F] = 0xA4;  // sun: currency sign
  table[0x14] = 0xB6;  // pilcrow
  table[0x15] = 0xA7;  // section sign
  return table;
}

constexpr char kCtrlZ = 0x1A;

constexpr std::array<unsigned char, 256> kTable = MakeCharTable();

}  // namespace

const std::array<unsigned char, 256> CharTable = kTable;

std::string BackupName(std::string_view name) { return dos::ReplaceExtension(name, "bak"); }

namespace {

// Whatever a wide step makes from 64 bytes, and what it reads and writes
// beyond that, stays within this many bytes behind its start.
constexpr std::ptrdiff_t kChunkRoom = 256;

// How far ahead the steps that take a byte or a few at a time look for a
// Ctrl-Z at once.
constexpr std::ptrdiff_t kSearchAhead = 4096;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CPCONV_WIDE 1
// Whether the processor counts leading zeros (asked of it directly: not
// every compiler knows the name).
bool HaveLeadingZeroCount() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & bit_LZCNT) != 0;
}
// Its description set up first: this runs among the constructors.
const bool kHaveWide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) && __builtin_cpu_supports("bmi") &&
                       __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") && HaveLeadingZeroCount();

// The upper half of the table in rows of sixteen, each row given as its
// difference (exclusive or) to the row before, twice over for the two
// halves of a 32-byte register: a byte 0x80 + 16 * k + l looks up l in the
// rows 0 to k (the byte less 16 * j, for the rows j behind k, has its top bit
// set, and a byte shuffle makes 0 of those), and the differences add up to
// its entry.
struct UpperRows {
  alignas(32) unsigned char rows[8][32];
};

constexpr UpperRows MakeUpperRows() {
  UpperRows r{};
  for (int k = 0; k < 8; ++k) {
    for (int l = 0; l < 16; ++l) {
      unsigned char d = kTable[static_cast<std::size_t>(0x80 + 16 * k + l)];
      if (k > 0) d = static_cast<unsigned char>(d ^ kTable[static_cast<std::size_t>(0x80 + 16 * (k - 1) + l)]);
      r.rows[k][l] = d;
      r.rows[k][16 + l] = d;
    }
  }
  return r;
}

constexpr UpperRows kUpperRows = MakeUpperRows();

// The wide steps find line ends and spaces among bytes already through the
// table: no byte from 0x80 on may become one of those, or a rare one.
constexpr bool UpperStaysApart() {
  for (std::size_t b = 0x80; b < 0x100; ++b) {
    if (kTable[b] == '\r' || kTable[b] == '\n' || kTable[b] == ' ' || (kTable[b] >= 0x0F && kTable[b] <= 0x1A)) {
      return false;
    }
  }
  return true;
}
static_assert(UpperStaysApart());

// To r, the entries for the bytes of at (each a byte less 0x80) in the rows
// first to last - 1 of the upper half of the table; from the rows 0 to 7,
// r becomes the upper half's entry for each byte of at below 0x80 (and
// something else for the others).
__attribute__((target("avx2"))) inline __m256i AddRows(__m256i r, __m256i at, int first, int last) {
  const auto* const rows = reinterpret_cast<const __m256i*>(kUpperRows.rows);
  const __m256i sixteen = _mm256_set1_epi8(16);
  __m256i index = first == 0 ? at : _mm256_sub_epi8(at, _mm256_set1_epi8(static_cast<char>(16 * first)));
  for (int k = first; k < last; ++k) {
    if (k > first) index = _mm256_sub_epi8(index, sixteen);
    r = _mm256_xor_si256(r, _mm256_shuffle_epi8(_mm256_load_si256(rows + k), index));
  }
  return r;
}

// 32 bytes through the table, but for 0x0F, 0x14 and 0x15, which stay as
// they are (the caller puts those right).
__attribute__((target("avx2"))) inline __m256i Translate(__m256i v) {
  const __m256i at = _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(0x80)));
  const __m256i rows = AddRows(_mm256_setzero_si256(), at, 0, 8);
  // The bytes below 0x80 stay.
  return _mm256_blendv_epi8(v, rows, v);
}

// The constants of LowRows.
struct LowRowsConstants {
  __m256i top;  // 0x80 in every byte
  __m256i row1, row2;  // 16 and 32 in every byte
  __m256i rows[3];  // the rows 0 to 2 of the upper half of the table
};

// 32 bytes through the table as far as 0xAF (those from 0xB0 on come out
// wrong).
__attribute__((target("avx2"))) inline __m256i LowRows(__m256i v, const LowRowsConstants& c) {
  const __m256i at = _mm256_xor_si256(v, c.top);
  __m256i r = _mm256_shuffle_epi8(c.rows[0], at);
  r = _mm256_xor_si256(r, _mm256_shuffle_epi8(c.rows[1], _mm256_sub_epi8(at, c.row1)));
  r = _mm256_xor_si256(r, _mm256_shuffle_epi8(c.rows[2], _mm256_sub_epi8(at, c.row2)));
  // The bytes below 0x80 stay.
  return _mm256_blendv_epi8(v, r, v);
}

// The top bits of the 64 bytes of a and b.
__attribute__((target("avx2"))) inline std::uint64_t Bits(__m256i a, __m256i b) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(b))) << 32;
}

// The bytes of a and b that are c.
__attribute__((target("avx2"))) inline std::uint64_t Marks(__m256i a, __m256i b, __m256i c) {
  return Bits(_mm256_cmpeq_epi8(a, c), _mm256_cmpeq_epi8(b, c));
}

// Moves the 64 bytes at from to to (the two may overlap).
__attribute__((target("avx2"))) inline void Move64(char* to, const char* from) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), a);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), b);
}

// How many spaces end the output before out (down to floor at most).
inline std::ptrdiff_t SpacesEnding(const char* out, const char* floor) {
  std::ptrdiff_t run = 0;
  for (const char* q = out; q > floor && q[-1] == ' '; --q) ++run;
  return run;
}

// The spaces right before the byte at cr among 64 whose spaces are blanks;
// when only spaces come before it in the 64, those at the end of the output
// before out (down to floor at most) count too.
__attribute__((target("bmi,bmi2"))) inline std::ptrdiff_t Dropped(std::uint64_t blanks, int cr, const char* out,
                                                                  const char* floor) {
  const std::uint64_t others = _bzhi_u64(~blanks, static_cast<unsigned>(cr));
  return cr - std::bit_width(others) + (others == 0 ? SpacesEnding(out, floor) : 0);
}

// The bytes the table changes among 64 when they are at most four: each is
// looked up on its own. With fewer, the first of the 64 is looked up again
// for each missing one (its look-up is right as well, and no byte beyond
// the 64 is touched, which a move of them made next would have to wait for).
__attribute__((target("bmi"))) inline void LookUpFour(const unsigned char* in, char* out, std::uint64_t marked) {
  for (int k = 0; k < 4; ++k) {
    const auto at = _tzcnt_u64(marked) & 63;
    out[at] = static_cast<char>(kTable[in[at]]);
    marked = _blsr_u64(marked);
  }
}

// The 64 bytes at in through the table into out, but for 0x0F, 0x14 and
// 0x15, which stay as they are.
__attribute__((target("avx2"))) inline void Translate64(const unsigned char* in, char* out) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      Translate(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in))));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                      Translate(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32))));
}

// The slower way for 64 bytes at in whose line ends (ends, with spaces
// before them, and those without their LF) or rare bytes need more than
// one move: they go through the table into out, the rare bytes are looked
// up, and the line ends mended one by one. blanks marks the spaces among
// them; the spaces right before them are at the end of the output before
// out, down to floor at most. Returns the end of the output, or nullptr
// (with nothing made) when they hold a Ctrl-Z.
__attribute__((target("avx2,bmi,bmi2"), noinline)) char* ConvertOdd(const unsigned char* in, char* out,
                                                                   std::uint64_t ends, std::uint64_t blanks,
                                                                   const char* floor) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
  if (Marks(a, b, _mm256_set1_epi8(kCtrlZ)) != 0) return nullptr;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), Translate(a));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), Translate(b));
  for (std::uint64_t rare = Marks(a, b, _mm256_set1_epi8(0x0F)) | Marks(a, b, _mm256_set1_epi8(0x14)) |
                            Marks(a, b, _mm256_set1_epi8(0x15));
       rare != 0; rare &= rare - 1) {
    const auto at = _tzcnt_u64(rare);
    out[at] = static_cast<char>(kTable[in[at]]);
  }
  const __m256i lineFeeds = _mm256_set1_epi8('\n');
  const std::uint64_t crs = Marks(a, b, _mm256_set1_epi8('\r'));
  const std::uint64_t lone =
      crs & ~Bits(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1)), lineFeeds),
                  _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 33)), lineFeeds));
  std::ptrdiff_t shift = 0;  // how far the bytes behind the last line end done have moved
  for (ends |= lone; ends != 0; ends &= ends - 1) {
    const int cr = static_cast<int>(_tzcnt_u64(ends));
    const std::ptrdiff_t dropped = Dropped(blanks, cr, out, floor);
    char* const at = out + cr + shift;  // where the CR is now
    char* const to = at - dropped;
    if ((lone >> cr & 1) == 0) {
      Move64(to, at);
      shift -= dropped;
    } else {
      Move64(to + 2, at + 1);
      to[0] = '\r';
      to[1] = '\n';
      shift += 1 - dropped;
    }
  }
  return out + 64 + shift;
}

// The slower way for 64 bytes at t already through the table whose line
// ends (ends, with spaces before them) are more than one, or whose first
// one has spaces before it that reach back before the 64 (down to floor at
// most): they go into out, and the line ends are mended one by one, each
// with what follows it moved from t. blanks marks the spaces among them.
// Returns the end of the output.
__attribute__((target("avx2,bmi,bmi2"), noinline)) char* MendEnds(const char* t, char* out, std::uint64_t ends,
                                                                 std::uint64_t blanks, const char* floor) {
  Move64(out, t);
  std::ptrdiff_t shift = 0;  // how far the bytes behind the last line end done have moved
  for (; ends != 0; ends &= ends - 1) {
    const int cr = static_cast<int>(_tzcnt_u64(ends));
    shift -= Dropped(blanks, cr, out, floor);
    Move64(out + cr + shift, t + cr);
  }
  return out + 64 + shift;
}

// How many steps of 64 bytes the wide way takes through the table before it
// mends their line ends, and how many such stretches in a row take the way
// that serves any bytes once a byte from 0xB0 on was met.
constexpr int kStretchSteps = 64;
constexpr int kAnyRowsStretches = 2;

// How far ahead of the steps that mend a stretch its source is fetched:
// the first half of the next stretch would else wait for the memory.
constexpr std::ptrdiff_t kFetchAhead = 64 * kStretchSteps;

// The constants of MendStretch.
struct MendConstants {
  __m256i carriageReturns, lineFeeds, spaces;
  // Bytes 0x0F to 0x1A become the lowest signed ones (0x80 to 0x8B).
  __m256i toRare, pastRare;
};

// The second half of ConvertWide's slower way: the steps of a stretch of
// size bytes from p on, whose bytes made holds, into out. With kCheckRare,
// the stretch holds a byte from 0x0F to 0x1A. Returns how much of the
// stretch was taken: less than all at a Ctrl-Z.
template <bool kCheckRare>
__attribute__((target("avx2,bmi,bmi2,lzcnt"))) inline std::ptrdiff_t MendStretch(const char* made, std::ptrdiff_t size,
                                                                                 const MendConstants& c,
                                                                                 const unsigned char* p, char*& out,
                                                                                 const char* floor) {
  // The source is fetched this far ahead of the bytes made from it.
  const std::ptrdiff_t ahead = (reinterpret_cast<const char*>(p) - made) + kFetchAhead;
  char* o = out;
  const char* const end = made + size;
  for (const char* t = made; t != end; t += 64) {
    _mm_prefetch(t + ahead, _MM_HINT_T0);
    const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(t + 32));
    const __m256i crA = _mm256_cmpeq_epi8(a, c.carriageReturns), crB = _mm256_cmpeq_epi8(b, c.carriageReturns);
    const std::uint64_t blanks = Marks(a, b, c.spaces);
    // The line ends with spaces before them (the byte before the stretch
    // stands for the last one made before it).
    const std::uint64_t ends = Bits(
        _mm256_and_si256(crA, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t - 1)), c.spaces)),
        _mm256_and_si256(crB,
                         _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 31)), c.spaces)));
    // A CR without its LF (the byte behind the 64 is still in the text)
    // and, where the stretch holds some, the rare bytes.
    __m256i odd = _mm256_or_si256(
        _mm256_andnot_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 1)), c.lineFeeds), crA),
        _mm256_andnot_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 33)), c.lineFeeds), crB));
    if (kCheckRare) {
      odd = _mm256_or_si256(odd, _mm256_or_si256(_mm256_cmpgt_epi8(c.pastRare, _mm256_add_epi8(a, c.toRare)),
                                                 _mm256_cmpgt_epi8(c.pastRare, _mm256_add_epi8(b, c.toRare))));
    }
    const auto cr = static_cast<std::ptrdiff_t>(_tzcnt_u64(ends));  // 64 for none
    // The bytes before the CR that are not spaces (with none, the place 63
    // stands for one, so that nothing is dropped): the CR and what follows
    // it go right behind the last of them. (They go there whether there is
    // a line end or not, with none from 64 on to where they are: a choice
    // here would be a guess for the processor, and a wrong one half of the
    // time. What they make past the 64 is made again by the next step.)
    // None before it: its spaces reach back before the 64.
    const std::uint64_t before = _bzhi_u64(~blanks | std::uint64_t{1} << 63, static_cast<unsigned>(cr));
    if (__builtin_expect(_mm256_testz_si256(odd, odd) && _blsr_u64(ends) == 0 && before != 0, 1)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), b);
      // (Where the CR goes, less 64.)
      char* const to = o - static_cast<std::ptrdiff_t>(_lzcnt_u64(before));
      Move64(to + 64, t + cr);
      o = to - cr + 128;
    } else if (_mm256_testz_si256(odd, odd)) {
      o = MendEnds(t, o, ends, blanks, floor);
    } else {
      char* const converted = ConvertOdd(p + (t - made), o, ends, blanks, floor);
      if (converted == nullptr) {  // a Ctrl-Z: the caller finds it
        out = o;
        return t - made;
      }
      o = converted;
    }
  }
  out = o;
  return size;
}

// How many stretches in a row take the slower way once one that the quick
// way could not take was met: at first, and at most (each time the quick
// way fails again right after them, twice as many as the last time).
constexpr int kSlowStretches = 8;
constexpr int kSlowStretchesMost = 128;

// The constants of QuickStretch.
struct QuickConstants {
  __m256i carriageReturns, lineFeeds, spaces, fifteen;
  LowRowsConstants lowRows;
};

// The 64 bytes at from through the table as far as 0xAF into to.
__attribute__((target("avx2"))) inline void LowRows64(char* to, const unsigned char* from, const LowRowsConstants& c) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                      LowRows(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)), c));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32),
                      LowRows(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32)), c));
}

// How many spaces come right before the text at q, up to most (all of
// which are in the text): 64 at a time.
__attribute__((target("avx2,lzcnt"), noinline)) std::ptrdiff_t SpacesBefore(const unsigned char* q,
                                                                             std::ptrdiff_t most) {
  std::ptrdiff_t run = 0;
  for (; most - run >= 64; run += 64) {
    const __m256i spaces = _mm256_set1_epi8(' ');
    const std::uint64_t blanks =
        Marks(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - run - 64)),
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - run - 32)), spaces);
    if (blanks != ~std::uint64_t{0}) return run + static_cast<std::ptrdiff_t>(_lzcnt_u64(~blanks));
  }
  while (run < most && q[-run - 1] == ' ') ++run;
  return run;
}

// For each of 64 bytes, how many of the 64 there are from it on, in two
// halves of 32.
alignas(32) constexpr char kPlacesLeftBytes[64] = {
    64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43,
    42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21,
    20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1};
const __m256i* const kPlacesLeft = reinterpret_cast<const __m256i*>(kPlacesLeftBytes);

// The line ends QuickStretch finds among 64 bytes, one step before it
// makes them (so that its moves need not wait for the search).
struct QuickEnds {
  std::uint64_t ends;  // the line ends with spaces before them
  // The bytes that are not spaces, with the place 63 standing for one (so
  // that nothing is dropped where there is no line end).
  std::uint64_t kept;
  // The first of them goes right behind the last byte before it that is
  // not a space: how many of the 64 lie behind that place (0 for none; 64
  // when its spaces reach back before the 64, and so do those at the end of
  // the output), and how many spaces among them are dropped.
  std::ptrdiff_t behind, dropped;
};

// The line ends among the 64 bytes at q, given whether a space ends the
// output before them (then whether a space ends them). Takes the 64 into
// the checks of QuickStretch: the most of the bytes, and of 0xFF for each
// CR without its LF, shows one from 0xB0 on or such a CR; the least of each
// byte less 0x0F one from 0x0F to 0x1A.
__attribute__((target("avx2,bmi,bmi2,lzcnt"))) inline QuickEnds QuickLook(const unsigned char* q,
                                                                          std::uint64_t& spaceBefore, __m256i& most,
                                                                          __m256i& least, const QuickConstants& c) {
  _mm_prefetch(reinterpret_cast<const char*>(q) + kFetchAhead, _MM_HINT_T0);
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
  most = _mm256_max_epu8(_mm256_max_epu8(most, a), b);
  least = _mm256_min_epu8(_mm256_min_epu8(least, _mm256_sub_epi8(a, c.fifteen)), _mm256_sub_epi8(b, c.fifteen));
  const __m256i crA = _mm256_cmpeq_epi8(a, c.carriageReturns), crB = _mm256_cmpeq_epi8(b, c.carriageReturns);
  // (The byte behind the 64 is still in the text.)
  most = _mm256_max_epu8(
      most, _mm256_or_si256(
                _mm256_andnot_si256(
                    _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1)), c.lineFeeds), crA),
                _mm256_andnot_si256(
                    _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 33)), c.lineFeeds),
                    crB)));
  const std::uint64_t blanks = Marks(a, b, c.spaces);
  QuickEnds e;
  e.ends = Bits(crA, crB) & (blanks << 1 | spaceBefore);
  spaceBefore = blanks >> 63;
  const auto cr = static_cast<std::ptrdiff_t>(_tzcnt_u64(e.ends));  // 64 for none
  e.kept = ~blanks | std::uint64_t{1} << 63;
  e.behind = static_cast<std::ptrdiff_t>(_lzcnt_u64(_bzhi_u64(e.kept, static_cast<unsigned>(cr))));
  e.dropped = cr + e.behind - 64;
  return e;
}

// Makes the 64 bytes at q, whose line ends are e, at o (down to floor at
// most, and lowest then the least place made where spaces were; the output
// from floor on is the text from begin on, through the table, but for the
// line ends), and moves o behind them. Each 32 of the output are taken
// from the text as they stand up to the first line end's place, and from
// behind its spaces on (the two read at once, one picked for each byte),
// then go through the table (what they make past the 64 is made again by
// the next step). Each further line end with spaces before it takes the 64
// bytes from its CR on behind the last byte before it that is not a space
// (the CR before it is one).
__attribute__((target("avx2,bmi,bmi2,lzcnt"))) inline void QuickMake(const unsigned char* q, const QuickEnds& e,
                                                                     char*& o, const char* floor,
                                                                     const unsigned char* begin, char*& lowest,
                                                                     const QuickConstants& c) {
  if (__builtin_expect(e.behind == 64, 0)) {
    // The spaces at the end of the output (from floor on) are the text's
    // own spaces before the 64, one for one (from begin on).
    o -= SpacesBefore(q, std::min(o - floor, q - begin));
    lowest = std::min(lowest, o);
  }
  // (A byte at place k of the 64 lies before that place when 64 - k is
  // more than behind.)
  const __m256i behind = _mm256_set1_epi8(static_cast<char>(e.behind));
  const unsigned char* const from = q + e.dropped;
  const __m256i first = _mm256_blendv_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)),
                                           _mm256_cmpgt_epi8(_mm256_load_si256(kPlacesLeft), behind));
  const __m256i second = _mm256_blendv_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32)),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32)),
                                            _mm256_cmpgt_epi8(_mm256_load_si256(kPlacesLeft + 1), behind));
  std::ptrdiff_t shift = -e.dropped;  // how far the bytes from the first line end on move back
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), LowRows(first, c.lowRows));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), LowRows(second, c.lowRows));
  if (std::uint64_t rest = _blsr_u64(e.ends); __builtin_expect(rest != 0, 0)) {
    do {
      const auto cr = static_cast<std::ptrdiff_t>(_tzcnt_u64(rest));
      shift += std::bit_width(_bzhi_u64(e.kept, static_cast<unsigned>(cr))) - cr;
      LowRows64(o + cr + shift, q + cr, c.lowRows);
      rest = _blsr_u64(rest);
    } while (__builtin_expect(rest != 0, 0));
  }
  o += 64 + shift;
}

// The quick way of ConvertWide for a stretch of size bytes from p on, in
// one pass: each 64 bytes go through the table into the output at once,
// without the spaces before their line ends (where those reach back before
// the 64, so do those at the end of the output, down to floor at most: the
// output from floor on is the text from begin on, through the table, but
// for the line ends).
// Returns false when the stretch holds a byte from 0xB0 on, one from 0x0F
// to 0x1A (the rare ones, and Ctrl-Z) or a CR without its LF: then out is
// as it was, but what was made from out on may have been overwritten, and
// so may the spaces from lowest on before it.
__attribute__((target("avx2,bmi,bmi2,lzcnt"))) inline bool QuickStretch(const unsigned char* p, std::ptrdiff_t size,
                                                                        char*& out, const char* floor,
                                                                        const unsigned char* begin, char*& lowest,
                                                                        const QuickConstants& c) {
  __m256i most = _mm256_setzero_si256(), least = _mm256_set1_epi8(-1);
  char* o = out;
  std::uint64_t spaceBefore = o > floor && o[-1] == ' ' ? 1 : 0;  // whether a space ends the output
  const unsigned char* const last = p + size - 64;
  // Two steps a turn (so that the line ends of each stay where they were
  // found until they are used), after one on its own for an even number.
  QuickEnds e = QuickLook(p, spaceBefore, most, least, c);
  const unsigned char* q = p;
  if ((size & 64) == 0) {
    const QuickEnds f = QuickLook(q + 64, spaceBefore, most, least, c);
    QuickMake(q, e, o, floor, begin, lowest, c);
    e = f;
    q += 64;
  }
  for (; q != last; q += 128) {
    const QuickEnds f = QuickLook(q + 64, spaceBefore, most, least, c);
    QuickMake(q, e, o, floor, begin, lowest, c);
    e = QuickLook(q + 128, spaceBefore, most, least, c);
    QuickMake(q + 64, f, o, floor, begin, lowest, c);
  }
  QuickMake(last, e, o, floor, begin, lowest, c);
  const __m256i beyond = _mm256_subs_epu8(most, _mm256_set1_epi8(static_cast<char>(0xAF)));
  const __m256i rare = _mm256_cmpeq_epi8(_mm256_min_epu8(least, _mm256_set1_epi8(11)), least);
  if (!_mm256_testz_si256(_mm256_or_si256(beyond, rare), _mm256_set1_epi8(-1))) return false;
  out = o;
  return true;
}

// Converts 64 bytes at a time from *in on while more than 128 are left
// before stop and out is at most last, in stretches of up to kStretchSteps
// steps. A stretch first takes the quick way (QuickStretch), in one pass.
// Where that fails, the stretch and some after it take the slower way, in
// two passes (how many: slow and slowNext, kept from call to call). There
// the stretch first goes through the table into a buffer of its own, with
// the 64 bytes behind it as they stand (the byte behind each 64 shows
// whether a CR at their end has its LF). Then each 64 of it goes into the
// output at once, and for a line end with spaces before it, the CR and
// what follows it go over those spaces, moved from that buffer (the stores
// into it are long done). Two or more line ends with spaces before them, or
// one whose spaces reach back before the 64 (down to floor at most), are
// mended from the buffer one by one; a line end without its LF or a byte
// from 0x0F to 0x1A take the slowest way; a
// Ctrl-Z ends the steps before the 64 that hold it. Returns the end of the
// output.
__attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt"))) char* ConvertWide(const unsigned char** in,
                                                                        const unsigned char* stop, char* out,
                                                                        const char* last, const char* floor,
                                                                        int& slow, int& slowNext) {
  __m256i carriageReturns = _mm256_set1_epi8('\r'), lineFeeds = _mm256_set1_epi8('\n');
  __m256i spaces = _mm256_set1_epi8(' ');
  // Bytes 0x0F to 0x1A become the lowest signed ones (0x80 to 0x8B).
  __m256i toRare = _mm256_set1_epi8(static_cast<char>(0x80 - 0x0F));
  __m256i pastRare = _mm256_set1_epi8(static_cast<char>(0x8C));
  LowRowsConstants lowRows{_mm256_set1_epi8(static_cast<char>(0x80)), _mm256_set1_epi8(16), _mm256_set1_epi8(32), {}};
  for (int k = 0; k < 3; ++k) lowRows.rows[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kUpperRows.rows[k]));
  // Made opaque, the constants are kept (in registers, or read from where
  // they were put aside) instead of being made again in each step.
  __asm__("" : "+x"(carriageReturns), "+x"(lineFeeds), "+x"(spaces), "+x"(toRare), "+x"(pastRare));
  __asm__("" : "+x"(lowRows.top), "+x"(lowRows.row1), "+x"(lowRows.row2));
  __asm__("" : "+x"(lowRows.rows[0]), "+x"(lowRows.rows[1]), "+x"(lowRows.rows[2]));
  // The bytes of a stretch through the table (but for 0x0F, 0x14 and 0x15,
  // which stay as they are), then the 64 bytes behind it as they stand.
  alignas(32) char buffer[32 + 64 * kStretchSteps + 64];
  char* const made = buffer + 32;
  int anyRows = 0;  // the stretches still to take the way that serves any bytes
  const unsigned char* p = *in;
  const QuickConstants quickConstants{carriageReturns, lineFeeds, spaces, _mm256_set1_epi8(0x0F), lowRows};
  while (stop - p > 128 && out <= last) {
    // (A step makes at most 128 bytes: each of its 64 may be a CR that
    // gains an LF.)
    const int steps = static_cast<int>(
        std::min({std::ptrdiff_t{kStretchSteps}, (stop - p - 65) / 64, (last - out) / 128 + 1}));
    if (slow == 0) {
      char* lowest = out;
      if (QuickStretch(p, 64 * steps, out, floor, *in, lowest, quickConstants)) {
        p += 64 * steps;
        slowNext = 0;
        continue;
      }
      // The spaces it may have overwritten are put back, and the stretch,
      // and some after it, take the slower way (where the quick way keeps
      // failing, it is tried ever more seldom: the text has what it cannot
      // take all over).
      std::memset(lowest, ' ', static_cast<std::size_t>(out - lowest));
      slow = std::max(slowNext, kSlowStretches);
      slowNext = std::min(2 * slow, kSlowStretchesMost);
    }
    --slow;
    // Through the table. The least of each byte less 0x0F shows a byte from
    // 0x0F to 0x1A (the rare ones: those the table changes below 0x80, and
    // Ctrl-Z), the most of the bytes one from 0xB0 on.
    __m256i least = _mm256_set1_epi8(-1), most = _mm256_setzero_si256();
    const __m256i fifteen = _mm256_set1_epi8(0x0F), pastLowRows = _mm256_set1_epi8(static_cast<char>(0xAF));
    const std::ptrdiff_t size = 64 * steps;
    if (anyRows == 0) {
      for (std::ptrdiff_t at = 0; at < size; at += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 32));
        _mm256_store_si256(reinterpret_cast<__m256i*>(made + at), LowRows(a, lowRows));
        _mm256_store_si256(reinterpret_cast<__m256i*>(made + at + 32), LowRows(b, lowRows));
        most = _mm256_max_epu8(_mm256_max_epu8(most, a), b);
        least = _mm256_min_epu8(_mm256_min_epu8(least, _mm256_sub_epi8(a, fifteen)), _mm256_sub_epi8(b, fifteen));
        // (Each kept in its one register.)
        __asm__("" : "+x"(most), "+x"(least));
      }
      // Most text has its bytes from 0x80 on below 0xB0 (the small accented
      // letters): then the table's rows up to 0xAF are all it needs. Where a
      // byte from 0xB0 on is met, the 64 that hold one go through the whole
      // table again; where many do, the stretches that follow take another
      // way, which serves any bytes (a choice made anew for each 64 would be
      // a guess for the processor, and often a wrong one, in text that has
      // them often).
      if (const __m256i beyond = _mm256_subs_epu8(most, pastLowRows); !_mm256_testz_si256(beyond, beyond)) {
        int many = 0;
        for (std::ptrdiff_t at = 0; at < size; at += 64) {
          const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
          const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 32));
          if (const __m256i these = _mm256_subs_epu8(_mm256_max_epu8(a, b), pastLowRows);
              !_mm256_testz_si256(these, these)) {
            Translate64(p + at, made + at);
            ++many;
          }
        }
        if (many > kStretchSteps / 8) anyRows = kAnyRowsStretches;
      }
    } else {
      // When at most four of the 64 are bytes the table changes, the 64
      // go as they stand and those are looked up one by one, else all go
      // through the whole table.
      --anyRows;
      for (std::ptrdiff_t at = 0; at < size; at += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 32));
        const std::uint64_t upper = Bits(a, b);
        if (std::popcount(upper) <= 4) {
          _mm256_store_si256(reinterpret_cast<__m256i*>(made + at), a);
          _mm256_store_si256(reinterpret_cast<__m256i*>(made + at + 32), b);
          LookUpFour(p + at, made + at, upper);
        } else {
          Translate64(p + at, made + at);
        }
        least = _mm256_min_epu8(_mm256_min_epu8(least, _mm256_sub_epi8(a, fifteen)), _mm256_sub_epi8(b, fifteen));
      }
    }
    Move64(made + size, reinterpret_cast<const char*>(p + size));
    const bool rare = !_mm256_testz_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(least, _mm256_set1_epi8(11)), least),
                                          _mm256_set1_epi8(-1));
    // Whether a space ends the output so far, in its last line.
    made[-1] = out > floor && out[-1] == ' ' ? ' ' : '\0';
    const MendConstants mendConstants{carriageReturns, lineFeeds, spaces, toRare, pastRare};
    const std::ptrdiff_t taken = rare ? MendStretch<true>(made, size, mendConstants, p, out, floor)
                                      : MendStretch<false>(made, size, mendConstants, p, out, floor);
    p += taken;
    if (taken < size) break;
  }
  *in = p;
  return out;
}
#endif

#if defined(__SSE2__)
// (Where the processor lacks the means of the wide steps, lines go through
// 64 bytes at a time this way.)
// Copies the 64 bytes at in to out as they stand, then looks up those the
// table changes (below 0x16 or above 0x7F) up to the first CR. Returns the
// place of that CR, or 64 when there is none; blanks is the number of
// spaces right before that CR, or -1 when they reach back to in.
inline int CopyChunk(const unsigned char* in, char* out, int& blanks) {
  const __m128i below = _mm_set1_epi8(0x16);  // as signed bytes, 0x80 to 0xFF are below it too
  const __m128i carriageReturns = _mm_set1_epi8('\r'), spaces = _mm_set1_epi8(' ');
  std::uint64_t marked = 0;
  std::uint64_t crs = 0;
  std::uint64_t others = 0;  // the bytes that are not spaces
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
    marked |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, below))))
              << (16 * k);
    crs |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, carriageReturns))))
           << (16 * k);
    others |= static_cast<std::uint64_t>(static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(v, spaces)) & 0xFFFF))
              << (16 * k);
  }
  const int cr = crs != 0 ? std::countr_zero(crs) : 64;
  if (cr < 64) {
    const std::uint64_t before = others & ((std::uint64_t{1} << cr) - 1);
    blanks = before != 0 ? cr - 1 - (63 - std::countl_zero(before)) : -1;
  }
  if (cr < 64) marked &= (std::uint64_t{1} << cr) - 1;
  // The table gives every byte its right form, so a look-up at a byte that
  // needs none does no harm: the first three are made whether there are
  // so many or not (with none left, byte 0 is looked up again), which
  // spares the processor a guess at how many there are.
  for (int k = 0; k < 3; ++k) {
    const int at = std::countr_zero(marked) & 63;
    out[at] = static_cast<char>(kTable[in[at]]);
    marked &= marked - 1;
  }
  for (; marked != 0; marked &= marked - 1) {
    const int at = std::countr_zero(marked);
    out[at] = static_cast<char>(kTable[in[at]]);
  }
  return cr;
}
#endif

// Eight bytes at p hold no CR.
inline bool NoCarriageReturnIn8(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  w ^= 0x0D0D0D0D0D0D0D0DULL;
  return ((w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL) == 0;
}

}  // namespace

// ---------------------------------------------------------------- converter
//
// The text goes through in steps, each filling the room the output has
// left (a file's buffer up to its next block boundary, or the sink's
// block). Every byte of a line goes through the table into the output at
// once; the spaces among them are cut off again when the line ends. When a
// step ends, the spaces at the end of its output may still turn out to be
// trailing ones: they are held back as a count until the line shows what
// follows them.

TextConverter::TextConverter(Sink sink, bool wide)
    : sink_(std::move(sink)), wide_(wide), out_(dos::OutFile::kRoomMost, '\0') {}

TextConverter::TextConverter(dos::OutFile& file, bool wide) : file_(&file), wide_(wide) {}

char* TextConverter::Room(std::size_t* room) {
  constexpr std::size_t kMost = dos::OutFile::kRoomMost;
  if (file_ != nullptr) {
    // Up to the next multiple of the most room: then the file's buffer
    // goes out in whole blocks, with nothing left to move to its front.
    *room = kMost - static_cast<std::size_t>(file_->Position() % static_cast<std::int64_t>(kMost));
    return file_->Room(*room);
  }
  if (out_.size() - used_ < static_cast<std::size_t>(kChunkRoom)) {
    sink_(std::string_view(out_.data(), used_));
    used_ = 0;
  }
  *room = out_.size() - used_;
  return out_.data() + used_;
}

void TextConverter::Made(const char* start, const char* end) {
  const auto n = static_cast<std::size_t>(end - start);
  if (n >= 2) {
    tail_[0] = end[-2];
    tail_[1] = end[-1];
  } else if (n == 1) {
    tail_[0] = tail_[1];
    tail_[1] = end[-1];
  }
  if (file_ != nullptr) {
    file_->Wrote(n);
  } else {
    used_ += n;
  }
}

bool TextConverter::LineOpen() const { return spaces_ > 0 || !(tail_[0] == '\r' && tail_[1] == '\n'); }

void TextConverter::EndLine() {
  spaces_ = 0;  // the spaces held back end the line
  for (char c : {'\r', '\n'}) {
    std::size_t room = 0;
    char* const at = Room(&room);
    *at = c;
    Made(at, at + 1);
  }
}

void TextConverter::Step(const unsigned char** in, const unsigned char** stopAt, const unsigned char* end) {
  std::size_t room = 0;
  char* const start = Room(&room);
  char* const limit = start + room;
  char* out = start;
  const char* floor = start;  // spaces before it are known not to end their line
  if (lineFeedOwed_) {
    *out++ = '\n';
    lineFeedOwed_ = false;
    floor = out;
  }
  const unsigned char* p = *in;
  const unsigned char* stop = *stopAt;
  if (spaces_ > 0) {
    // The spaces held back: dropped when the line ends behind them, else
    // written (as much of them as there is room for).
    while (p != stop && *p == ' ') ++p;
    spaces_ += p - *in;
    *in = p;
    if (p != stop && *p == kCtrlZ) *stopAt = stop = p;
    if (p == stop) {
      Made(start, out);
      return;
    }
    if (*p == '\r') {
      spaces_ = 0;
    } else {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(spaces_, limit - out));
      std::memset(out, ' ', n);
      out += n;
      spaces_ -= static_cast<std::int64_t>(n);
      floor = out;
    }
  }
#if defined(CPCONV_WIDE)
  const bool wide = wide_ && kHaveWide;
#endif
  while (p != stop) {
#if defined(CPCONV_WIDE)
    if (wide && stop - p > 64 && limit - out >= kChunkRoom) {
      // (It stops short of a Ctrl-Z: what it took holds none.)
      out = ConvertWide(&p, stop, out, limit - kChunkRoom, floor, slowStretches_, slowNext_);
      clear_ = std::max(clear_, p);
    }
#endif
    // The steps below take only bytes known to hold no Ctrl-Z: a stretch
    // of the block ahead is searched for one when less than 64 are known.
    if (clear_ - p < 64 && clear_ != stop) {
      const unsigned char* const from = std::max(clear_, p);
      const auto n = static_cast<std::size_t>(std::min<std::ptrdiff_t>(stop - from, kSearchAhead));
      const auto* const z = static_cast<const unsigned char*>(std::memchr(from, kCtrlZ, n));
      if (z != nullptr) *stopAt = stop = z;
      clear_ = z != nullptr ? z : from + n;
      if (p == stop) break;
    }
    const unsigned char* const known = clear_;  // more than p here
#if defined(__SSE2__)
    if (known - p >= 64 && limit - out >= 66) {
      int blanks = -1;  // the spaces before a CR, when known
      const int cr = CopyChunk(p, out, blanks);
      out += cr;
      p += cr;
      if (cr == 64) continue;
      // A CR: the line ends, without the spaces at its end.
      ++p;
      if (blanks >= 0) {
        out -= blanks;
      } else {
        while (out > floor && out[-1] == ' ') --out;
      }
      *out++ = '\r';
      *out++ = '\n';
      if (p == end) {
        skipLineFeed_ = true;
      } else if (*p == '\n') {
        ++p;
      }
      continue;
    }
#endif
    if (known - p >= 8 && limit - out >= 8 && NoCarriageReturnIn8(p)) {
      for (int k = 0; k < 8; ++k) out[k] = static_cast<char>(kTable[p[k]]);
      out += 8;
      p += 8;
      continue;
    }
    if (out == limit) break;
    if (*p != '\r') {
      *out++ = static_cast<char>(kTable[*p++]);
      continue;
    }
    // A CR: the line ends, without the spaces at its end.
    ++p;
    while (out > floor && out[-1] == ' ') --out;
    *out++ = '\r';
    if (out == limit) {
      lineFeedOwed_ = true;  // the next step begins with it
    } else {
      *out++ = '\n';
    }
    if (p == end) {
      skipLineFeed_ = true;
    } else if (*p == '\n') {
      ++p;
    }
  }
  *in = p;
  // Spaces at the end may still be trailing ones: held back.
  char* kept = out;
  while (kept > floor && kept[-1] == ' ') --kept;
  spaces_ += out - kept;
  Made(start, kept);
}

bool TextConverter::Feed(std::string_view block) {
  if (ended_) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(block.data());
  const auto* const end = p + block.size();
  if (skipLineFeed_ && p != end) {
    if (*p == '\n') ++p;
    skipLineFeed_ = false;
  }
  // The text is taken to go on to the block's end until a Ctrl-Z shows.
  const unsigned char* stop = end;
  clear_ = p;
  while (p != stop || lineFeedOwed_) Step(&p, &stop, end);
  if (stop != end) {
    if (LineOpen()) EndLine();
    ended_ = true;
    return false;
  }
  return true;
}

void TextConverter::Finish() {
  if (LineOpen()) EndLine();
  if (file_ == nullptr && used_ > 0) {
    sink_(std::string_view(out_.data(), used_));
    used_ = 0;
  }
}

std::string ConvertText(std::string_view text, bool wide) {
  std::string result;
  TextConverter converter([&result](std::string_view data) { result.append(data); }, wide);
  converter.Feed(text);
  converter.Finish();
  return result;
}

// ---------------------------------------------------------------- files

namespace {

// Ends the file's console line with the reason it was not converted.
int Failed(int code, const std::string& file, const std::string& name, const std::string& keptAs = {}) {
  std::string line = "failed: " + dos::DescribeError(code);
  if (!file.empty() && file != name) line += ": " + file;
  line += " (error " + dos::Decimal(code) + ").";
  if (!keptAs.empty()) line += " The original is kept as " + keptAs + ".";
  dos::console::WriteLine(line);
  return code;
}

}  // namespace

int ConvertFile(const std::string& name) {
  namespace console = dos::console;
  console::Write("Converting ");
  console::Write(name);
  console::Write("..");
  // Out before any file is touched: a console that cannot take it ends the
  // run here, with nothing changed.
  console::Flush();

  const std::string backup = BackupName(name);
  // Replacing the old backup would then destroy the source itself.
  if (dos::UpperText(backup) == dos::UpperText(name) || dos::SameFile(name, backup)) {
    // Only a file that is there is left alone; a missing one fails as any
    // missing source does (opened only then: a pipe would hold the run).
    if (!dos::Exists(name)) {
      dos::InFile missing;
      int code = dos::InFile::TryOpen(name, missing, dos::Access::Read);
      return Failed(code != 0 ? code : dos::kFileNotFound, name, name);
    }
    console::WriteLine("left alone: its backup name is its own name.");
    return 0;
  }

  // A link at the backup name is not ours to remove or to write through.
  if (dos::IsLink(backup)) return Failed(dos::kAccessDenied, backup, name);
  // A missing source, or one that is no plain file (a directory, a device,
  // a pipe), is found here, before anything is made or read.
  dos::InFile source;
  if (int code = dos::InFile::TryOpen(name, source, dos::Access::Read); code != 0) {
    return Failed(code, name, name);
  }
  // The converted text is made beside the source, with no name until it is
  // whole and with the source's permissions (and owner). Until then the
  // source keeps its name and the old backup stays: a failure, or a run
  // killed half-way, leaves both as they were and nothing else.
  try {
    // A file that is UTF-8 text holds no code page 850 text: converting it
    // would corrupt every character beyond ASCII. It stays as it is, with
    // no backup made.
    if (dos::SurveyFile(source).utf8) {
      source.Close();
      console::WriteLine("left alone: already UTF-8 text.");
      return 0;
    }
    // (A link under the file's name moves to the backup name as it is.)
    dos::OutFile result = dos::OutFile::CreateReplacement(name, &source, false);
    result.SetAside(source.Size());
    TextConverter converter(result);
    for (;;) {
      std::string_view block = source.Peek();
      if (block.empty()) break;
      source.Skip(block.size());
      if (!converter.Feed(block)) break;
    }
    converter.Finish();
    source.Close();
    // The source becomes the backup (an old one is replaced) and the result
    // takes its name.
    result.CommitKeepingBackup(backup);
  } catch (const dos::DosError& e) {
    return Failed(e.code(), e.file(), name);
  }
  console::WriteLine("OK.");
  return 0;
}

namespace {

constexpr std::string_view kHelp[] = {
    "CPCONV  - converts text files from code page 850 to 1252 in place",
    "Usage: cpconv FILE...  converts each file in place, MENU.TXT kept as MENU.bak",
    "More in the manual page cpconv(1).",
};

}  // namespace

int Run(const dos::Arguments& args) {
  int exitCode = 0;
  if (dos::AsksForHelp(args)) {
    for (std::string_view line : kHelp) dos::console::WriteLine(line);
    return 0;
  }
  for (const std::string& name : args) {
    int code = ConvertFile(name);
    if (exitCode == 0) exitCode = code;
    if (code == dos::kInterrupted) break;  // Ctrl-C: the files after it stay as they are
  }
  return exitCode;
}

}  // namespace cpconv
