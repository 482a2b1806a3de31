#include "pagesmith.h"

#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "console.h"
#include "files.h"
#include "text.h"
#include "utf8.h"

namespace pagesmith {

namespace console = dos::console;

namespace {

// What a source byte turns into on the page: text (the byte itself or an
// entity, padded to kMostPerByte so that it is copied in one piece), nothing,
// or the end of a line.
enum : unsigned char { kText, kDrop, kLineEnd };

struct alignas(16) ByteAction {
  char text[kMostPerByte];
  // The length of the text on a line that has no text yet, and (second) on
  // one that has.
  unsigned char length[2];
  unsigned char kind;
  // Whether the line has text behind the byte: (had | keep) & stay.
  unsigned char keep;  // 1 for text
  unsigned char stay;  // 0 for a line end
  // For the conversion 64 bytes at a time: the source bytes the text stands
  // for, and (by whether the line end closes a line that has text) how much
  // further the page goes on than the source.
  unsigned char advance;
  signed char shiftBy[2];
};

// Sets the advance of the texts of a table (from up to before to), and
// their shifts from it.
template <std::size_t N>
constexpr void SetShifts(std::array<ByteAction, N>& table, std::size_t from, unsigned char advance, std::size_t to = N) {
  for (std::size_t b = from; b < to; ++b) {
    ByteAction& action = table[b];
    action.advance = advance;
    for (int h = 0; h < 2; ++h) action.shiftBy[h] = static_cast<signed char>(action.length[h] - advance);
  }
}

constexpr void SetEntity(ByteAction& action, std::string_view entity) {
  for (std::size_t i = 0; i < entity.size(); ++i) action.text[i] = entity[i];
  action.length[0] = action.length[1] = static_cast<unsigned char>(entity.size());
  action.keep = 1;
  action.stay = 1;
}

// DOS text: the DOS vowels count as their Windows bytes and every row of
// the entity table applies. UTF-8 text: every byte from 0x80 up is part of
// a character that is copied whole, so only the reserved characters (the
// rows below 0x80) apply; the vowels are found as pairs of bytes.
constexpr std::array<ByteAction, 256> MakeByteActions(bool utf8) {
  std::array<ByteAction, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned char c = static_cast<unsigned char>(b);
    for (std::size_t k = 0; k < DosLetters.size() && !utf8; ++k) {
      if (c == DosLetters[k]) c = WinLetters[k];
    }
    ByteAction& action = table[b];
    action.kind = c == 0x0D || c == 0x0A ? kLineEnd : c < 0x20 ? kDrop : kText;
    action.text[0] = static_cast<char>(c);
    action.length[0] = action.length[1] = action.kind == kText ? 1 : 0;
    action.keep = action.kind == kText ? 1 : 0;
    action.stay = action.kind == kLineEnd ? 0 : 1;
    for (const EntityRow& row : EntityTable) {
      if (c == row.byte && (!utf8 || row.byte < 0x80)) SetEntity(action, row.entity);
    }
  }
  return table;
}

// In UTF-8 the six vowels, U+00E0 and its neighbours (the numbers of their
// Windows bytes), are the lead byte 0xC3 and a second byte that holds the
// low six bits of the number.
constexpr unsigned char kUtf8Lead = 0xC3;

// By the second byte after 0xC3: the vowel's entity, padded as the byte
// actions are; length 0 for every other byte.
constexpr std::array<ByteAction, 256> MakeUtf8Vowels() {
  std::array<ByteAction, 256> table{};
  for (const EntityRow& row : EntityTable) {
    if (row.byte >= 0xC0) SetEntity(table[0x80 | (row.byte & 0x3F)], row.entity);
  }
  return table;
}

constexpr std::array<ByteAction, 256> kUtf8Vowels = MakeUtf8Vowels();

constexpr char kParagraph[kMostPerByte] = "\r\n<P>";  // padded like the table's texts
constexpr std::size_t kParagraphLength = 5;

// The byte actions as the conversion writes them: a line end carries the
// paragraph mark, which it writes only when its line holds text.
constexpr std::array<ByteAction, 256> MakePieces(bool utf8) {
  std::array<ByteAction, 256> table = MakeByteActions(utf8);
  for (ByteAction& action : table) {
    if (action.kind != kLineEnd) continue;
    for (std::size_t i = 0; i < kMostPerByte; ++i) action.text[i] = kParagraph[i];
    action.length[1] = kParagraphLength;  // and nothing on an empty line
  }
  SetShifts(table, 0, 1);
  return table;
}

constexpr std::array<ByteAction, 256> kPieces = MakePieces(false);
constexpr std::array<ByteAction, 256> kUtf8Pieces = MakePieces(true);

// The UTF-8 pieces by the key the 64-byte step gives each place: a byte
// below 0x80 is its own key, and the lead byte 0xC3 with a continuation
// byte behind it has that byte as key (no byte below 0x80 is one), whose
// text stands for both bytes: a vowel's entity, or both bytes as they are.
// (Telling the vowels among them by their key costs the step less than
// looking for them.)
constexpr std::array<ByteAction, 256> MakeUtf8Keys() {
  std::array<ByteAction, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    table[b] = kUtf8Pieces[b];
    if (b < 0x80 || b >= 0xC0) continue;
    ByteAction& both = table[b];
    both = kUtf8Vowels[b];
    if (both.length[0] == 0) {
      both.text[0] = static_cast<char>(kUtf8Lead);
      both.text[1] = static_cast<char>(b);
      both.length[0] = both.length[1] = 2;
      both.kind = kText;
      both.keep = both.stay = 1;
    }
    SetShifts(table, b, 2, b + 1);
  }
  return table;
}

constexpr std::array<ByteAction, 256> kUtf8Keys = MakeUtf8Keys();

// A line end that closes a line that has text has, in the 64-byte step,
// its byte with kClosingBit flipped as key (its own byte stands for one that
// writes nothing). Such a key is a byte that is plain in both kinds of
// text, so no other place has it as its key.
constexpr unsigned char kClosingBit = 0x40;

// With wide vectors a CR with a LF behind it in the same block is one place
// for both (the LF writes nothing, as no text stands between them), whose
// key is the CR's key with kPairBit flipped too.
constexpr unsigned char kPairBit = 0x20;

// The entries as the 64-byte step reads them, by key: each field in a table
// of its own, so that the key finds it by one scaled index. A text is padded
// with zeros, and no text has a zero byte of its own, so its zeros tell its
// length. backBy is the advance less the length (as wide as an address, to
// be taken as it stands): how much less far the page goes on than the
// source. (A copy of the source bytes from the place + backBy, put where the
// place's text goes, has the bytes behind the place right behind the text.)
struct SpreadTable {
  struct alignas(kMostPerByte) Text {
    char bytes[kMostPerByte];
  };
  Text text[256];
  std::uintptr_t backBy[256];
  unsigned char advance[256];
};

constexpr SpreadTable MakeSpreadTable(const std::array<ByteAction, 256>& pieces) {
  SpreadTable table{};
  // (closing: 1 for the shift of a line end that closes a line with text.)
  const auto set = [&table](std::size_t key, const ByteAction& piece, int closing) {
    for (std::size_t i = 0; i < kMostPerByte; ++i) table.text[key].bytes[i] = i < piece.length[closing] ? piece.text[i] : 0;
    table.backBy[key] = static_cast<std::uintptr_t>(-static_cast<std::intptr_t>(piece.shiftBy[closing]));
    table.advance[key] = piece.advance;
  };
  for (std::size_t k = 0; k < 256; ++k) set(k, pieces[k], 0);
  // Then the closing line ends, over the plain bytes that are their keys.
  for (std::size_t k = 0; k < 256; ++k) {
    if (pieces[k].kind == kLineEnd) set(k ^ kClosingBit, pieces[k], 1);
  }
  // And the CR that stands for the LF behind it too.
  ByteAction both = pieces[0x0D];
  both.advance = 2;
  for (int h = 0; h < 2; ++h) both.shiftBy[h] = static_cast<signed char>(both.length[h] - both.advance);
  set(0x0D ^ kPairBit, both, 0);
  set(0x0D ^ kPairBit ^ kClosingBit, both, 1);
  return table;
}

constexpr SpreadTable kDosSpread = MakeSpreadTable(kPieces);
constexpr SpreadTable kUtf8Spread = MakeSpreadTable(kUtf8Keys);

constexpr bool ZerosTellLengths(const SpreadTable& table) {
  for (std::size_t k = 0; k < 256; ++k) {
    const std::ptrdiff_t length = table.advance[k] - static_cast<std::ptrdiff_t>(table.backBy[k]);
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(kMostPerByte); ++i) {
      if ((table.text[k].bytes[i] == 0) != (i >= length)) return false;
    }
  }
  return true;
}
static_assert(ZerosTellLengths(kDosSpread) && ZerosTellLengths(kUtf8Spread));

// Writes the text of one source byte at out, padded (out has room for
// kMostPerByte bytes), and moves out on by its length; hasText (0 or 1)
// says whether the open line has text. (No choice is made by a jump, and
// the length waits only for whether the line has text, which is known long
// before where the text goes.)
inline void Put(const ByteAction& piece, char*& out, std::size_t& hasText) {
  std::memcpy(out, piece.text, kMostPerByte);
  out += piece.length[hasText];
  hasText = (hasText | piece.keep) & piece.stay;
}

constexpr std::string_view kTitle = "PAGESMITH  - turns text files into HTML pages";
constexpr std::string_view kDescription =
    "Converts textfiles into HTM pages. (Average overhead:6% Maximum overhead:30%)";
constexpr std::string_view kPrompt = "Enter path & name of the textfile to turn into HTML format:";
constexpr std::string_view kHelp[] = {
    kTitle,
    "Usage: pagesmith FILE...   a page beside each file: NOTE.TXT gives NOTE.htm",
    "       pagesmith           asks for one file name",
    "More in the manual page pagesmith(1).",
};
constexpr std::string_view kOwnSource = "NOT CONVERTED: the page would replace its own source.";

// Writes text on the source's row behind its "Converting" text and ends the
// line there. A text that runs past the right edge of the bottom rows
// scrolls the screen; the row moves up with it, so the next figure still
// lands on it.
void ShowOnRow(PageState& state, std::string_view text, bool clearRest) {
  const long scrolled = console::ScrolledRows();
  console::GotoXY(state.ProgressColumn, state.ProgressRow);
  console::Write(text);
  if (clearRest) console::ClearToEndOfLine();
  console::WriteLine();
  state.ProgressRow -= static_cast<int>(console::ScrolledRows() - scrolled);
}

}  // namespace

std::string PageName(std::string_view name) { return dos::ReplaceExtension(name, "htm"); }

void EscapeChar(std::string& buffer, unsigned char byte, std::string_view entity) {
  if (buffer.find(static_cast<char>(byte)) == std::string::npos) return;
  std::string out;
  out.reserve(buffer.size() + entity.size());
  for (char c : buffer) {
    if (static_cast<unsigned char>(c) == byte) {
      out += entity;
    } else {
      out += c;
    }
  }
  buffer.swap(out);
}

std::string Escaped(std::string_view text) {
  std::string buffer(text);
  for (const EntityRow& row : EntityTable) EscapeChar(buffer, row.byte, row.entity);
  return buffer;
}

std::string TitleText(std::string_view name) {
  if (!dos::utf8::IsValid(name)) return Escaped(name);
  std::string title;
  title.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    char32_t point = static_cast<unsigned char>(name[at]);
    const std::size_t n = point < 0x80 ? 1 : dos::utf8::Decode(name.data() + at, name.size() - at, point);
    // The six vowels are U+00E0 and its neighbours, the same numbers as
    // their Windows bytes, so the table serves for both.
    std::string_view entity;
    for (const EntityRow& row : EntityTable) {
      if (row.byte == point) entity = row.entity;
    }
    if (entity.empty()) {
      title.append(name.substr(at, n));
    } else {
      title += entity;
    }
    at += n;
  }
  return title;
}

std::string PageHead(std::string_view title, bool utf8) {
  std::string head = "<HTML>\r\n<HEAD>\r\n";
  if (utf8) {
    head += Utf8Meta;
    head += "\r\n";
  }
  head += "<TITLE>";
  head += TitleText(title);
  head += "</TITLE>\r\n</HEAD>\r\n<BODY>\r\n<BODY BGCOLOR=#FFFFFF>\r\n";
  return head;
}

namespace {

// Where a conversion stands in its stretch: the next source byte to write,
// the end, the page text's end, whether the open line has text and the end
// of the room for the page text; and, when the stretch's bytes are to be
// judged as UTF-8 (the vector ways of UTF-8 text), the first byte not yet
// judged and the judgement so far.
struct Cursor {
  const char* in;
  const char* end;
  char* out;
  std::size_t hasText;
  const char* roomEnd;
  const char* judgeFrom;
  dos::utf8::Judged* judged;
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PAGESMITH_VECTORS 1

// What the processor has, asked once while the program starts (its
// description set up first, as this may run before anything else does).
bool Have(bool wide) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") &&
         (!wide || (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")));
}
const bool kHaveByteShuffle = Have(false);
const bool kHaveWideVectors = Have(true);

// A set of bytes by their four high and four low bits: a byte is in it when
// the entry of its high bits and that of its low bits share a bit. Each
// distinct row of low bits that some high bits allow has a bit of its own,
// so the set is exact as long as there are at most eight such rows. The
// rows take the bits from the top down, the row of the lowest high bits
// first.
struct NibbleSet {
  alignas(32) unsigned char high[32];  // the sixteen entries twice, for both halves of a 32-byte vector
  alignas(32) unsigned char low[32];
  bool exact;
};

constexpr NibbleSet MakeNibbleSet(const std::array<bool, 256>& member) {
  NibbleSet set{};
  set.exact = true;
  unsigned rows[8] = {};
  unsigned count = 0;
  for (unsigned high = 0; high < 16; ++high) {
    unsigned row = 0;
    for (unsigned low = 0; low < 16; ++low) row |= member[high << 4 | low] ? 1u << low : 0u;
    if (row == 0) continue;
    unsigned k = 0;
    while (k < count && rows[k] != row) ++k;
    if (k == 8) {
      set.exact = false;
      return set;
    }
    if (k == count) rows[count++] = row;
    for (unsigned half : {0u, 16u}) {
      set.high[half + high] = static_cast<unsigned char>(set.high[half + high] | 0x80u >> k);
      for (unsigned low = 0; low < 16; ++low) {
        if (row >> low & 1) set.low[half + low] = static_cast<unsigned char>(set.low[half + low] | 0x80u >> k);
      }
    }
  }
  return set;
}

// The bytes that are not copied as they stand: in DOS text those with an
// entity, a line end or nothing as their text; in UTF-8 text those below
// 0x80 (the lead byte 0xC3 counts only with a continuation byte behind it).
constexpr std::array<bool, 256> NotPlain(const std::array<ByteAction, 256>& pieces, unsigned below) {
  std::array<bool, 256> member{};
  for (unsigned b = 0; b < below; ++b) {
    const ByteAction& piece = pieces[b];
    member[b] = piece.kind != kText || piece.length[0] != 1 || static_cast<unsigned char>(piece.text[0]) != b;
  }
  return member;
}

constexpr NibbleSet kDosSpecial = MakeNibbleSet(NotPlain(kPieces, 256));
constexpr NibbleSet kUtf8Special = MakeNibbleSet(NotPlain(kUtf8Pieces, 0x80));
static_assert(kDosSpecial.exact && kUtf8Special.exact);

// Whether the top bit of a byte's entries in the set says exactly that the
// byte is below 0x20 (so one look-up tells those bytes too).
constexpr bool TopBitIsLow(const NibbleSet& set) {
  for (unsigned b = 0; b < 256; ++b) {
    if (((set.high[b >> 4] & set.low[b & 15] & 0x80) != 0) != (b < 0x20)) return false;
  }
  return true;
}
static_assert(TopBitIsLow(kDosSpecial) && TopBitIsLow(kUtf8Special));

// The keys of closing line ends and of CRs with their LF are plain bytes
// below 0x80 (so no continuation byte either) in both kinds of text, and
// differ from each other.
constexpr bool ClosingKeysArePlain() {
  const std::array<bool, 256> dos = NotPlain(kPieces, 256);
  const std::array<bool, 256> utf8 = NotPlain(kUtf8Pieces, 0x80);
  const auto plain = [&](unsigned key) { return key < 0x80 && !dos[key] && !utf8[key]; };
  for (unsigned b = 0; b < 256; ++b) {
    if (kPieces[b].kind == kLineEnd && !plain(b ^ kClosingBit)) return false;
  }
  // (A pair's key is no closing line end's key when its byte with
  // kClosingBit flipped is no line end.)
  const unsigned pairs[] = {0x0Du ^ kPairBit, 0x0Du ^ kPairBit ^ kClosingBit};
  for (unsigned key : pairs) {
    if (!plain(key) || kPieces[key ^ kClosingBit].kind == kLineEnd) return false;
  }
  return true;
}
static_assert(ClosingKeysArePlain());

// By the low four bits of a byte below 0x80: the byte itself for the CR
// and the LF, a byte from 0x80 up (which matches no such byte) otherwise.
constexpr NibbleSet MakeLineEnds() {
  NibbleSet set{};
  for (unsigned half : {0u, 16u}) {
    for (unsigned low = 0; low < 16; ++low) set.low[half + low] = low == 0x0D || low == 0x0A ? static_cast<unsigned char>(low) : 0x80;
  }
  return set;
}
constexpr NibbleSet kLineEnds = MakeLineEnds();

// Sixteen bytes at a time.
struct Vectors16 {
  static constexpr std::ptrdiff_t kCopy = 16;

  __attribute__((target("ssse3"))) static __m128i InSet(__m128i v, const NibbleSet& set) {
    const __m128i four = _mm_set1_epi8(0x0F);
    const __m128i low = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(set.low)), _mm_and_si128(v, four));
    const __m128i high =
        _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(set.high)), _mm_and_si128(_mm_srli_epi16(v, 4), four));
    return _mm_and_si128(low, high);  // not zero where v is in the set
  }

  // What is looked at in the 64 bytes from p: the bytes, those among them in
  // the special set of their kind of text and, for UTF-8 text, the lead
  // bytes 0xC3 with a continuation byte behind them (pair).
  struct Look {
    const char* p;
    __m128i v[4], own[4], pair[4];
  };

  // The places among the 64 bytes from p of the bytes that are not plain
  // (for UTF-8 text the byte behind each is looked at too), as bits.
  template <bool Utf8>
  __attribute__((target("ssse3"))) static std::uint64_t Special(const char* p, Look& look) {
    look.p = p;
    std::uint64_t special = 0;
    for (int k = 3; k >= 0; --k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i own = InSet(v, Utf8 ? kUtf8Special : kDosSpecial);
      __m128i hits = own;
      if constexpr (Utf8) {
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
        const __m128i lead = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kUtf8Lead)));
        // (A continuation byte is from 0x80 to 0xBF: below -64 as signed.)
        look.pair[k] = _mm_and_si128(lead, _mm_cmpgt_epi8(_mm_set1_epi8(-64), second));
        hits = _mm_or_si128(own, look.pair[k]);
      }
      look.v[k] = v;
      look.own[k] = own;
      // (A byte of hits from 1 up gets its top bit by a saturating add.)
      special = special << 16 | static_cast<unsigned>(_mm_movemask_epi8(_mm_adds_epu8(hits, _mm_set1_epi8(0x7F))));
    }
    return special;
  }

  // The places among the 64 bytes of those below 0x20 (low) and of the CRs
  // and LFs (ends), as bits.
  __attribute__((target("ssse3"))) static void Rest(const Look& look, std::uint64_t& low, std::uint64_t& ends) {
    low = ends = 0;
    for (int k = 3; k >= 0; --k) {
      const __m128i v = look.v[k];
      low = low << 16 | static_cast<unsigned>(_mm_movemask_epi8(look.own[k]));  // the top bit tells (TopBitIsLow)
      const __m128i endsAt = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(kLineEnds.low)), v);
      ends = ends << 16 | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(endsAt, v)));
    }
  }

  // The key of each of the 64 places to keys: the byte, or for a lead byte
  // 0xC3 with a continuation byte behind it that byte, with kClosingBit
  // flipped where closes has a bit.
  template <bool Utf8, bool Pairs>
  __attribute__((target("ssse3"))) static std::uint64_t Keys(const Look& look, std::uint64_t closes, char* keys) {
    static_assert(!Pairs);
    // (Each byte takes the byte of closes that holds its bit, and tells by
    // its own bit of that byte.)
    const __m128i spread = _mm_set_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i bit = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    for (int k = 0; k < 4; ++k) {
      __m128i key = look.v[k];
      if constexpr (Utf8) {
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(look.p + 16 * k + 1));
        key = _mm_or_si128(_mm_and_si128(look.pair[k], second), _mm_andnot_si128(look.pair[k], key));
      }
      const __m128i bits =
          _mm_and_si128(_mm_shuffle_epi8(_mm_set1_epi16(static_cast<short>(closes >> 16 * k)), spread), bit);
      key = _mm_xor_si128(key, _mm_and_si128(_mm_cmpeq_epi8(bits, bit), _mm_set1_epi8(kClosingBit)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + 16 * k), key);
    }
    return 0;
  }

  static void Copy(char* out, const char* in) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  }

  // The 64 bytes from the byte behind the first looked at, judged as UTF-8
  // where they stand (each byte looked at is the byte before one judged).
  using Judge = dos::utf8::Judge16;
  __attribute__((target("ssse3"))) static void JudgeLook(Judge& judge, const Look& look) {
    for (int k = 0; k < 4; ++k) {
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(look.p + 16 * k + 1));
      judge.StepInPlace(look.p + 16 * k + 1, look.v[k], second);
    }
  }
};

// Thirty-two bytes at a time.
struct Vectors32 {
  static constexpr std::ptrdiff_t kCopy = 32;

  __attribute__((target("avx2"))) static __m256i InSet(__m256i v, const NibbleSet& set) {
    const __m256i four = _mm256_set1_epi8(0x0F);
    const __m256i low =
        _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(set.low)), _mm256_and_si256(v, four));
    const __m256i high = _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(set.high)),
                                             _mm256_and_si256(_mm256_srli_epi16(v, 4), four));
    return _mm256_and_si256(low, high);
  }

  struct Look {
    const char* p;
    __m256i v[2], own[2], pair[2];
  };

  template <bool Utf8>
  __attribute__((target("avx2"))) static std::uint64_t Special(const char* p, Look& look) {
    look.p = p;
    std::uint64_t special = 0;
    for (int k = 1; k >= 0; --k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
      const __m256i own = InSet(v, Utf8 ? kUtf8Special : kDosSpecial);
      __m256i hits = own;
      if constexpr (Utf8) {
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k + 1));
        const __m256i lead = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(kUtf8Lead)));
        look.pair[k] = _mm256_and_si256(lead, _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), second));
        hits = _mm256_or_si256(own, look.pair[k]);
      }
      look.v[k] = v;
      look.own[k] = own;
      special = special << 32 |
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_adds_epu8(hits, _mm256_set1_epi8(0x7F))));
    }
    return special;
  }

  __attribute__((target("avx2"))) static void Rest(const Look& look, std::uint64_t& low, std::uint64_t& ends) {
    low = ends = 0;
    for (int k = 1; k >= 0; --k) {
      const __m256i v = look.v[k];
      low = low << 32 | static_cast<std::uint32_t>(_mm256_movemask_epi8(look.own[k]));
      const __m256i endsAt = _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(kLineEnds.low)), v);
      ends = ends << 32 | static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(endsAt, v)));
    }
  }

  // (Pairs: the CRs with a LF behind them in the block take the key of
  // both, and their places are returned, as bits.)
  template <bool Utf8, bool Pairs>
  __attribute__((target("avx2"))) static std::uint64_t Keys(const Look& look, std::uint64_t closes, char* keys) {
    std::uint64_t pairs = 0;
    const __m256i spread = _mm256_set_epi8(3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2,  //
                                           1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    for (int k = 0; k < 2; ++k) {
      __m256i key = look.v[k];
      if constexpr (Utf8) {
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(look.p + 32 * k + 1));
        key = _mm256_blendv_epi8(key, second, look.pair[k]);
      }
      const __m256i bits =
          _mm256_and_si256(_mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(closes >> 32 * k)), spread), bit);
      key = _mm256_xor_si256(key, _mm256_and_si256(_mm256_cmpeq_epi8(bits, bit), _mm256_set1_epi8(kClosingBit)));
      if constexpr (Pairs) {
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(look.p + 32 * k + 1));
        __m256i crs = _mm256_and_si256(_mm256_cmpeq_epi8(look.v[k], _mm256_set1_epi8(0x0D)),
                                       _mm256_cmpeq_epi8(next, _mm256_set1_epi8(0x0A)));
        if (k == 1) crs = _mm256_and_si256(crs, _mm256_set_epi64x(0x00FFFFFFFFFFFFFF, -1, -1, -1));  // (not the last)
        key = _mm256_xor_si256(key, _mm256_and_si256(crs, _mm256_set1_epi8(kPairBit)));
        pairs |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(crs))} << 32 * k;
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(keys + 32 * k), key);
    }
    return pairs;
  }

  __attribute__((target("avx2"))) static void Copy(char* out, const char* in) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
  }

  // Stores at out the 32 bytes from in with a text (padded with zeros to
  // kMostPerByte, none of its own) over the first of them.
  __attribute__((target("avx2"))) static void CopyUnder(char* out, const char* in, const char* text) {
    // (The text's bytes are loaded as the low half of a vector with zeros
    // above, written out, as a compiler may add a needless step.)
    __m256i over;
    asm("vmovq %1, %x0" : "=x"(over) : "m"(*reinterpret_cast<const char(*)[kMostPerByte]>(text)));
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_blendv_epi8(over, bytes, _mm256_cmpeq_epi8(over, _mm256_setzero_si256())));
  }

  using Judge = dos::utf8::Judge32;
  __attribute__((target("avx2"))) static void JudgeLook(Judge& judge, const Look& look) {
    // ASCII from the first byte looked at to the last judged holds no
    // fault. (Where the bytes before the first would show one behind it, in
    // the first two judged, they show one at the first byte too, which was
    // judged with the block before.)
    const __m256i ascii = _mm256_or_si256(_mm256_or_si256(look.v[0], look.v[1]),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(look.p + 33)));
    if (_mm256_movemask_epi8(ascii) == 0) return;
    for (int k = 0; k < 2; ++k) {
      const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(look.p + 32 * k + 1));
      judge.StepInPlace(look.p + 32 * k + 1, look.v[k], second);
    }
  }
};

// The place of the lowest bit of bits, which is not 0. (Written out, as a
// compiler may put a needless step before the instruction; a processor
// without it takes it for an older one that gives the same place.)
inline std::size_t LowestPlace(std::uint64_t bits) {
  std::uint64_t place;
  asm("tzcnt %1, %0" : "=r"(place) : "r"(bits));
  return place;
}

// Whether one of the stretches of Bits bits of bits (8 or 16) has no bit set.
template <int Bits>
constexpr bool HasEmptyStretch(std::uint64_t bits) {
  constexpr std::uint64_t ones = ~std::uint64_t{0} / ((std::uint64_t{1} << Bits) - 1);  // the lowest bit of each
  // (The lowest empty stretch always shows; what shows above it does not
  // matter.)
  return ((bits - ones) & ~bits & ones << (Bits - 1)) != 0;
}

// Writes the stretch 64 bytes at a time while more than 64 + V::kCopy are
// left: the places of the bytes that are not plain are found at once; the
// plain run before each is copied in whole vectors (the last may reach past
// it: the next text written overwrites what it wrote too much), then the
// text of its key is put. In UTF-8 text such a byte is a lead byte 0xC3
// with a continuation byte behind it, whose text (a vowel's entity, or the
// two bytes) stands for both, or a byte below 0x80.
// Which line ends close a line that has text is also found for the whole
// block at once: a line end writes its paragraph mark when the nearest byte
// before it that is not dropped is text (or, with none since the stretch
// began, when the line had text then), and its key says so. So no byte
// waits on the one before to know its length.
// In UTF-8 text the blocks are also judged as UTF-8 as they are looked at,
// and the bytes of the stretch before and behind them on their own.
// (Last: the stretch is a copy of its last bytes with plain bytes behind its
// end to read, all of it written, and none judged.)
template <bool Utf8, class V, bool Last>
inline void SpreadBlocks(Cursor& at) {
  const SpreadTable& table = Utf8 ? kUtf8Spread : kDosSpread;
  const char* block = at.in;
  const char* const end = at.end;
  constexpr bool kJudges = Utf8 && !Last;
  [[maybe_unused]] auto judge = [&] {
    if constexpr (kJudges) {
      typename V::Judge made(*at.judged);
      made.Bytes(at.judgeFrom, static_cast<std::size_t>(at.in - at.judgeFrom));
      return made;
    } else {
      return 0;
    }
  }();
  // The page text of the source byte at p goes to p + shift (in the
  // addresses' arithmetic: the page is not in the source's buffer).
  std::uintptr_t shift = reinterpret_cast<std::uintptr_t>(at.out) - reinterpret_cast<std::uintptr_t>(at.in);
  const auto to = [&shift](const char* p) { return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(p) + shift); };
  const auto more = [end](const char* from) { return Last ? from < end : end - from > 64 + V::kCopy; };
  std::uint64_t hadText = at.hasText;  // the line has text at the block's start
  // Each block is looked at one block ahead of being written: where its
  // places are and their keys (which depend on no text written before), so
  // that the processor has them at hand as soon as the block before is
  // written, however wrongly it guessed the number of its places.
  alignas(32) char keys[2][64];
  char* keysNow = keys[0];
  char* keysAhead = keys[1];
  // (In UTF-8 text the first block and the byte behind it are judged on
  // their own, each later block's bytes from the second on where they
  // stand.)
  const auto look = [&](const char* from, auto first) {
    typename V::Look seen;
    std::uint64_t special = V::template Special<Utf8>(from, seen);
    if constexpr (kJudges) {
      if constexpr (first) {
        judge.Bytes(from, 65);
      } else {
        V::JudgeLook(judge, seen);
      }
    }
    // The last place of the source in the block.
    const std::ptrdiff_t top = Last && end - from < 64 ? end - from - 1 : 63;
    if (special == 0) {
      // Text throughout: nothing to put, and the line has text behind it.
      hadText = 1;
      return special;
    }
    std::uint64_t low, ends;
    V::Rest(seen, low, ends);
    const std::uint64_t text = ~low;
    const std::uint64_t drops = low & ~ends;
    // Places whose byte before is text, then carried on through the runs
    // of dropped bytes: places whose nearest kept byte before is text.
    const std::uint64_t seed = text << 1 | hadText;
    const std::uint64_t behindText = seed | (((seed & drops) + drops) ^ drops);
    hadText = (text | (drops & behindText)) >> top & 1;
    // (The blocks that put their places' texts by one store each take a CR
    // and its LF as one place.)
    constexpr bool kPairs = V::kCopy == 32 && !first;
    // (A LF in a pair is no place of its own.)
    special &= ~(V::template Keys<Utf8, kPairs>(seen, ends & behindText, keysAhead) << 1);
    return special;
  };
  std::uint64_t coming = more(block) ? look(block, std::true_type{}) : 0;
  // In the loop the first source byte not yet written is taken by its
  // place in the block (below 0 when it lies in a block before), and the
  // page by where the block's first byte would go: so each place's text and
  // each copy go to an address of two terms.
  std::ptrdiff_t nextAt = 0;
  std::uintptr_t blockTo = reinterpret_cast<std::uintptr_t>(to(block));
  const auto out = [&blockTo](std::ptrdiff_t place) {
    return reinterpret_cast<char*>(blockTo + static_cast<std::uintptr_t>(place));
  };
  // (The first block of the stretch has no bytes before it to read.)
  bool first = true;
  std::uint64_t lastSpecial = 0;  // the places of the last block written
  while (more(block)) {
    std::uint64_t special = coming;
    lastSpecial = special;
    std::swap(keysNow, keysAhead);
    coming = more(block + 64) ? look(block + 64, std::false_type{}) : 0;
    if (special != 0) {
      const char* const key = keysNow;
      // Each place's text, behind the plain run before it. When every
      // stretch of kCopy / 2 bytes of the block has a place to write, and
      // the first run began at most kCopy / 2 bytes before the block, no
      // run is longer than one copy.
      const auto put = [&](auto longRuns) {
        do {
          const std::ptrdiff_t place = static_cast<std::ptrdiff_t>(LowestPlace(special));
          V::Copy(out(nextAt), block + nextAt);
          if constexpr (longRuns) {
            for (std::ptrdiff_t from = nextAt + V::kCopy; from < place; from += V::kCopy) V::Copy(out(from), block + from);
          }
          // A lead byte 0xC3 has the entry of its second byte, and a line
          // end that closes a line with text its own: the key tells, with
          // no choice made here.
          const std::size_t k = static_cast<unsigned char>(key[place]);
          std::memcpy(out(place), table.text[k].bytes, kMostPerByte);
          nextAt = place + (Utf8 ? table.advance[k] : 1);
          blockTo -= table.backBy[k];
          special &= special - 1;
        } while (special != 0);
      };
      const auto putByRuns = [&] {
        if (nextAt >= -V::kCopy / 2 && !HasEmptyStretch<V::kCopy / 2>(special)) {
          put(std::false_type{});
        } else {
          put(std::true_type{});
        }
      };
      if constexpr (V::kCopy == 32) {
        // With wide vectors, each place's text and the run behind it go in
        // one store: the 32 source bytes from as many before the run as the
        // text is long, the text over them. The next place's text goes
        // behind it, unless the run is longer than the store: then the rest
        // is copied first. (The store may have written a block's bytes ahead
        // of their turn, or places' bytes as they stand: the places' texts
        // written later overwrite them.)
        const auto putUnder = [&] {
          do {
            const std::ptrdiff_t place = static_cast<std::ptrdiff_t>(LowestPlace(special));
            if (place > nextAt) [[unlikely]] {
              do {
                V::Copy(out(nextAt), block + nextAt);
                nextAt += V::kCopy;
              } while (nextAt < place);
            }
            const std::size_t k = static_cast<unsigned char>(key[place]);
            const std::ptrdiff_t from = place + static_cast<std::ptrdiff_t>(table.backBy[k]);
            V::CopyUnder(out(place), block + from, table.text[k].bytes);
            blockTo -= table.backBy[k];
            nextAt = from + V::kCopy;
            special &= special - 1;
          } while (special != 0);
        };
        if (!first) {
          putUnder();
        } else {
          putByRuns();
        }
      } else {
        putByRuns();
      }
    }
    first = false;
    block += 64;
    blockTo += 64;
    nextAt -= 64;
  }
  if constexpr (kJudges) {
    // The rest of the stretch, behind the byte behind the last block.
    const char* judged = at.in;
    if (block != at.in) {
      judged = block + 1;
      judge.Reached(judged);
    }
    judge.Bytes(judged, static_cast<std::size_t>(end - judged));
    judge.Into(*at.judged);
  }
  const char* next = block + nextAt;  // the first source byte not yet written
  shift = blockTo - reinterpret_cast<std::uintptr_t>(block);
  // The rest of the run up to the last block's end.
  const char* const stop = Last ? end : block;
  // (Bytes the last store wrote behind the last block count as not written,
  // but for the second byte of the lead byte 0xC3 at its end, which the
  // last place's text stood for too.)
  if (next > stop) {
    next = !Last && Utf8 && (lastSpecial >> 63) != 0 && static_cast<unsigned char>(keysNow[63]) >= 0x80 ? stop + 1 : stop;
  }
  for (const char* from = next; from < stop; from += V::kCopy) V::Copy(to(from), from);
  if (stop > next) next = stop;
  at.in = next;
  at.out = to(next);
  at.hasText = hadText;
}

// Writes the stretch by blocks of 64 bytes; the last bytes too few for one
// go the same way from a copy, with room behind it to read, when the page
// has room behind its end for what the copies write too much. (UTF-8 text:
// a lead byte at the very end is left to the caller.)
template <bool Utf8, class V>
inline void Spread(Cursor& at) {
  SpreadBlocks<Utf8, V, false>(at);
  constexpr std::ptrdiff_t kMost = 64 + V::kCopy;  // what the blocks leave at most
  std::ptrdiff_t rest = at.end - at.in;
  if (Utf8 && rest > 0 && static_cast<unsigned char>(at.end[-1]) == kUtf8Lead) --rest;
  if (rest <= 0 || rest > kMost || at.roomEnd - at.out < static_cast<std::ptrdiff_t>(kMostPerByte) * rest + V::kCopy) return;
  // (The blocks read up to 65 bytes from where a block starts, the copies
  // one copy from before the end.)
  alignas(32) char copy[128 + V::kCopy];
  std::memset(copy, 'x', sizeof copy);
  std::memcpy(copy, at.in, static_cast<std::size_t>(rest));
  Cursor last{copy, copy + rest, at.out, at.hasText, at.roomEnd, nullptr, nullptr};
  SpreadBlocks<Utf8, V, true>(last);
  at.in += rest;
  at.out = last.out;
  at.hasText = last.hasText;
}

__attribute__((target("ssse3"), flatten)) void SpreadDos16(Cursor& at) { Spread<false, Vectors16>(at); }
__attribute__((target("ssse3"), flatten)) void SpreadUtf8_16(Cursor& at) { Spread<true, Vectors16>(at); }
__attribute__((target("avx2,bmi,bmi2"), flatten)) void SpreadDos32(Cursor& at) { Spread<false, Vectors32>(at); }
__attribute__((target("avx2,bmi,bmi2"), flatten)) void SpreadUtf8_32(Cursor& at) { Spread<true, Vectors32>(at); }

#endif

// The fast way over as much of the stretch as it takes, when the processor
// has it and it is asked for; the rest is left to the caller.
void SpreadFast(bool utf8, ConvertSteps steps, Cursor& at) {
#if defined(PAGESMITH_VECTORS)
  if (steps == ConvertSteps::Plain || !kHaveByteShuffle) return;
  if (steps == ConvertSteps::Widest && kHaveWideVectors) {
    utf8 ? SpreadUtf8_32(at) : SpreadDos32(at);
  } else {
    utf8 ? SpreadUtf8_16(at) : SpreadDos16(at);
  }
#else
  (void)utf8, (void)steps, (void)at;
#endif
}

std::size_t ConvertUtf8Text(std::string_view source, PageState& state, char* out, ConvertSteps steps) {
  char* const begin = out;
  const char* p = source.data();
  const char* const end = p + source.size();
  std::size_t hasText = state.LineHasText ? 1 : 0;
  if (state.LeadPending) {
    // The lead byte the last stretch held back had no room of its own, so
    // the byte behind it is written exactly.
    state.LeadPending = false;
    const auto c = static_cast<unsigned char>(*p);
    if (kUtf8Vowels[c].length[0] != 0) {
      std::memcpy(out, kUtf8Vowels[c].text, kUtf8Vowels[c].length[0]);
      out += kUtf8Vowels[c].length[0];
      ++p;
    } else {
      *out++ = static_cast<char>(kUtf8Lead);
      if (c != kUtf8Lead) {
        const ByteAction& piece = kUtf8Pieces[c];
        std::memcpy(out, piece.text, piece.length[1]);  // the lead byte is text
        out += piece.length[1];
        hasText = piece.stay;
        ++p;
      }
    }
  }
  Cursor at{p, end, out, hasText, begin + kMostPerByte * source.size(), source.data(), &state.Judged};
  SpreadFast(true, steps, at);
  p = at.in;
  out = at.out;
  hasText = at.hasText;
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == kUtf8Lead) {
      if (end - p == 1) {
        state.LeadPending = true;  // written with the byte behind it
        break;
      }
      const ByteAction& vowel = kUtf8Vowels[static_cast<unsigned char>(p[1])];
      if (vowel.length[0] != 0) {
        Put(vowel, out, hasText);
        p += 2;
        continue;
      }
    }
    Put(kUtf8Pieces[c], out, hasText);
    ++p;
  }
  state.LineHasText = hasText != 0 || state.LeadPending;
  return static_cast<std::size_t>(out - begin);
}

}  // namespace

std::size_t FinishText(PageState& state, char* out) {
  if (!state.LeadPending) return 0;
  state.LeadPending = false;
  *out = static_cast<char>(kUtf8Lead);
  return 1;
}

std::size_t ConvertText(std::string_view source, PageState& state, char* out, ConvertSteps steps) {
  if (source.empty()) return 0;  // (out may be null then)
  if (state.Utf8) return ConvertUtf8Text(source, state, out, steps);
  char* const begin = out;
  Cursor at{source.data(), source.data() + source.size(), out, state.LineHasText ? 1u : 0u, out + kMostPerByte * source.size(),
            nullptr, nullptr};
  SpreadFast(false, steps, at);
  out = at.out;
  for (const char* p = at.in; p != at.end; ++p) Put(kPieces[static_cast<unsigned char>(*p)], out, at.hasText);
  state.LineHasText = at.hasText != 0;
  return static_cast<std::size_t>(out - begin);
}

// The ways SpreadFast takes judge UTF-8 text.
bool JudgesUtf8(ConvertSteps steps) {
#if defined(PAGESMITH_VECTORS)
  return steps != ConvertSteps::Plain && kHaveByteShuffle;
#else
  (void)steps;
  return false;
#endif
}

std::int64_t Percent(std::int64_t done, std::int64_t size) { return size > 0 ? done * 100 / size : 0; }

std::int64_t NextFigureAt(std::int64_t last, std::int64_t size) {
  if (size <= 0) return 0;
  // The smallest p with p x 100 div size > last, computed without forming
  // (last + 1) x size, which could pass the 64-bit range for huge sizes.
  std::int64_t target = last + 1;
  std::int64_t p = size / 100 * target + (size % 100 * target + 99) / 100;
  return p < size ? p : size;
}

std::string ProgressText(std::int64_t percent) {
  std::string text = "(";
  text += dos::Decimal(percent);
  text += "% done)";
  return text;
}

std::int64_t Overhead(std::int64_t pageSize, std::int64_t sourceSize) {
  return (pageSize - sourceSize) * 100 / sourceSize;
}

std::string DoneText(std::int64_t pageSize, std::int64_t sourceSize) {
  std::string text = "DONE. (+";
  if (sourceSize <= 0) {
    text += dos::Decimal(pageSize);
    text += " bytes)";
  } else {
    text += dos::Decimal(Overhead(pageSize, sourceSize));
    text += "%)";
  }
  return text;
}

void MakePage(const std::string& name) {
  // The source is opened for reading and writing, as record files are.
  dos::InFile source = dos::InFile::Open(name);
  PageState state;
  console::Write("Converting ");
  console::Write(name);
  console::Write(".. ");
  state.ProgressColumn = console::WhereX();
  console::WriteLine();
  state.ProgressRow = console::WhereY() - 1;

  const std::string pageName = PageName(name);
  if (dos::SameFile(name, pageName)) {
    ShowOnRow(state, kOwnSource, true);
    return;
  }
  // UTF-8 text or DOS text: the page is begun as the first block of the
  // source says and made as the source is read; the survey is fed each
  // block before it is converted. Should a later block show the guess wrong
  // (a first character of more than one byte in what was plain ASCII, or a
  // byte that is not UTF-8 after all), the page starts over in the other
  // kind. The answer is final once the survey has seen the whole source or
  // met a byte that is not UTF-8, so the page starts over at most twice,
  // and it is the page a survey of the whole source before it would give.
  // (A UTF-8 page whose conversion judges the bytes itself as it goes asks
  // that judgement instead of the survey, after each stretch: a byte that
  // is not UTF-8 shows once the stretch that holds it (or the byte behind
  // it) is converted, and the page starts over all the same.)
  const std::int64_t start = source.Position();
  const std::int64_t size = source.Size();
  const bool judging = JudgesUtf8();
  dos::TextSurvey survey;
  std::int64_t surveyed = 0;  // the source bytes the survey was fed
  bool settled = false;       // the survey's answer is final
  const auto feed = [&](std::int64_t at, std::string_view block) {
    if (settled || at + static_cast<std::int64_t>(block.size()) <= surveyed) return;
    survey.Feed(block.substr(static_cast<std::size_t>(surveyed - at)));
    surveyed = at + static_cast<std::int64_t>(block.size());
    settled = survey.Settled();
  };
  feed(0, source.Peek());
  state.Utf8 = survey.Result().utf8;
  dos::OutFile page = dos::OutFile::CreateDerived(pageName, &source);
  page.SetAside(size + size / 2);  // a page is about half as long again as its text
  page.Write(PageHead(name, state.Utf8));

  std::int64_t done = 0;
  std::int64_t nextFigure = NextFigureAt(0, size);
  const auto startOver = [&](bool utf8) {
    source.Seek(start);
    page.StartOver();
    state.Utf8 = utf8;
    state.LineHasText = false;
    state.LeadPending = false;
    state.Judged = {};
    page.Write(PageHead(name, utf8));
    done = 0;
    // The figures already shown are not shown again.
    nextFigure = NextFigureAt(state.LastPercent, size);
  };
  // The page text is made straight in the page's buffer, a stretch of the
  // source at a time.
  constexpr std::size_t kStretch = dos::OutFile::kRoomMost / kMostPerByte;
  for (;;) {
    // A figure is taken before the byte at its position is read; the
    // source goes in stretches that end where the next figure is due.
    if (done == nextFigure && done < size) {
      state.LastPercent = Percent(done, size);
      ShowOnRow(state, ProgressText(state.LastPercent), false);
      nextFigure = NextFigureAt(state.LastPercent, size);
    }
    std::string_view block = source.Peek();
    const bool judged = state.Utf8 && judging;
    if (block.empty()) {
      if (!settled) {
        settled = true;  // the whole source was seen
        if (state.Utf8 != (judged ? state.Judged.Valid() : survey.Result().utf8)) {
          startOver(!state.Utf8);
          continue;
        }
      }
      break;
    }
    if (judged) {
      if (state.Judged.faulty) {
        settled = true;
        startOver(false);
        continue;
      }
    } else {
      feed(done, block);
      if (state.Utf8 ? survey.Settled() : !settled && survey.Result().utf8) {
        startOver(!state.Utf8);
        continue;
      }
    }
    if (done < nextFigure && nextFigure - done < static_cast<std::int64_t>(block.size())) {
      block = block.substr(0, static_cast<std::size_t>(nextFigure - done));
    }
    block = block.substr(0, kStretch);
    char* const text = page.Room(kMostPerByte * block.size());
    page.Wrote(ConvertText(block, state, text));
    source.Skip(block.size());
    done += static_cast<std::int64_t>(block.size());
  }
  char held[1];
  page.Write(std::string_view(held, FinishText(state, held)));
  page.Write(PageTail);
  const std::int64_t pageSize = page.Position();
  source.Close();
  // The page is written out before its row says DONE, so a failing write
  // ends the run with its report, never after a DONE.
  page.Close();
  ShowOnRow(state, DoneText(pageSize, done), true);
}

int Run(const dos::Arguments& args) {
  if (dos::AsksForHelp(args)) {
    for (std::string_view line : kHelp) console::WriteLine(line);
    return 0;
  }
  console::WriteLine(kTitle);
  console::WriteLine(kDescription);
  console::WriteLine();
  if (!args.empty()) {
    for (const std::string& name : args) MakePage(name);
    return 0;
  }
  console::WriteLine(kPrompt);
  std::string answer = console::ReadLine();
  console::WriteLine();
  if (!answer.empty()) MakePage(answer);
  return 0;
}

}  // namespace pagesmith
