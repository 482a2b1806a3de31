#include "caseconv.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "console.h"
#include "text.h"
#include "utf8.h"

namespace caseconv {

namespace {

constexpr char kApostrophe = '\'';

// What each byte becomes: the byte written in its place, and whether an
// apostrophe follows it (the accented vowels only).
struct ByteTable {
  std::array<char, 256> first{};
  std::array<unsigned char, 256> apostrophe{};
};

struct AccentedVowel {
  unsigned char byte;
  char plain;
};

// The accented lower-case vowels of code pages 437 and 850.
constexpr AccentedVowel kAccentedVowels[] = {
    {0x85, 'a'},  // a grave
    {0x8A, 'e'},  // e grave
    {0x82, 'e'},  // e acute
    {0x8D, 'i'},  // i grave
    {0x95, 'o'},  // o grave
    {0x97, 'u'},  // u grave
};

constexpr char Capital(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

constexpr ByteTable MakeTable(bool capsOnly) {
  ByteTable table;
  for (std::size_t c = 0; c < 256; ++c) {
    char byte = static_cast<char>(static_cast<unsigned char>(c));
    table.first[c] = capsOnly ? Capital(byte) : byte;
  }
  for (const AccentedVowel& v : kAccentedVowels) {
    table.first[v.byte] = capsOnly ? Capital(v.plain) : v.plain;
    table.apostrophe[v.byte] = 1;
  }
  return table;
}

constexpr ByteTable kKeepCase = MakeTable(false);
constexpr ByteTable kCapitals = MakeTable(true);

const ByteTable& TableFor(bool capsOnly) { return capsOnly ? kCapitals : kKeepCase; }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CASECONV_WIDE 1

// For each pattern of vowels among 8 bytes, the byte shuffle that writes
// them with an apostrophe behind each vowel, taken from 16 bytes: the 8
// and then 8 apostrophes.
struct SpellingTable {
  alignas(16) unsigned char shuffle[256][16];
};

constexpr SpellingTable MakeSpellingTable() {
  SpellingTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned i = 0; i < 8; ++i) {
      table.shuffle[mask][at++] = static_cast<unsigned char>(i);
      if ((mask >> i) & 1) table.shuffle[mask][at++] = 8;  // an apostrophe
    }
    while (at < 16) table.shuffle[mask][at++] = 8;
  }
  return table;
}

constexpr SpellingTable kSpelling = MakeSpellingTable();

// The vowels looked up by four bits of their byte that tell all six apart
// (slot): for each slot the vowel's byte, and the bits that turn the byte
// replaced (the vowel's own, or given) into its plain vowel (x or). A slot
// no vowel takes holds a byte of another slot, which no byte looked up
// there can equal.
struct VowelSlots {
  alignas(16) unsigned char byte[16];
  alignas(16) unsigned char change[2][16];  // keeping the case, and capitals
};

// The slot of a byte: the low four bits of half its value rounded up, which
// one vector step makes of every byte (for 0xFF it makes 0x80, which looks
// up nothing). The DOS vowels 0x82, 0x85, 0x8A, 0x8D, 0x95 and 0x97 take
// slots 1, 3, 5, 7, 11 and 12.
constexpr unsigned Slot(unsigned byte) { return ((byte + 1) >> 1) & 0x0F; }

template <std::size_t N>
constexpr VowelSlots MakeVowelSlots(const AccentedVowel (&vowels)[N], unsigned char replaced = 0) {
  VowelSlots slots{};
  bool taken[16] = {};
  for (const AccentedVowel& v : vowels) {
    const unsigned s = Slot(v.byte);
    slots.byte[s] = v.byte;
    const unsigned char from = replaced != 0 ? replaced : v.byte;
    slots.change[0][s] = static_cast<unsigned char>(from ^ static_cast<unsigned char>(v.plain));
    slots.change[1][s] = static_cast<unsigned char>(from ^ static_cast<unsigned char>(Capital(v.plain)));
    taken[s] = true;
  }
  for (unsigned s = 0; s < 16; ++s) {
    if (taken[s]) continue;
    unsigned other = 0;
    while (Slot(other) == s) ++other;
    slots.byte[s] = static_cast<unsigned char>(other);
  }
  return slots;
}

constexpr VowelSlots kDosSlots = MakeVowelSlots(kAccentedVowels);

// 16 or 32 bytes at a time, a to z made capitals on request: vowel marks
// the vowels, and the vowels are replaced by their plain letters.
__attribute__((target("ssse3"))) inline __m128i DosLetters16(__m128i v, bool capsOnly, __m128i& vowel) {
  const __m128i slots = _mm_load_si128(reinterpret_cast<const __m128i*>(kDosSlots.byte));
  const __m128i change = _mm_load_si128(reinterpret_cast<const __m128i*>(kDosSlots.change[capsOnly]));
  const __m128i slot = _mm_avg_epu8(v, _mm_setzero_si128());
  vowel = _mm_cmpeq_epi8(v, _mm_shuffle_epi8(slots, slot));
  if (capsOnly) {
    // a to z move to -128 to -103 as signed bytes, every other byte above.
    const __m128i small = _mm_cmpgt_epi8(_mm_set1_epi8(-128 + 26), _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - 'a'))));
    v = _mm_xor_si128(v, _mm_and_si128(small, _mm_set1_epi8(0x20)));
  }
  return _mm_xor_si128(v, _mm_and_si128(vowel, _mm_shuffle_epi8(change, slot)));
}

__attribute__((target("avx2"))) inline __m256i DosLetters32(__m256i v, bool capsOnly, __m256i& vowel) {
  const __m256i slots = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kDosSlots.byte)));
  const __m256i change =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kDosSlots.change[capsOnly])));
  const __m256i slot = _mm256_avg_epu8(v, _mm256_setzero_si256());
  vowel = _mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(slots, slot));
  if (capsOnly) {
    const __m256i small =
        _mm256_cmpgt_epi8(_mm256_set1_epi8(-128 + 26), _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(0x80 - 'a'))));
    v = _mm256_xor_si256(v, _mm256_and_si256(small, _mm256_set1_epi8(0x20)));
  }
  return _mm256_xor_si256(v, _mm256_and_si256(vowel, _mm256_shuffle_epi8(change, slot)));
}

// Writes 8 bytes, the first 8 of the 16 given, with an apostrophe behind
// each vowel (the bits of mask) taken from the 8 behind them; returns the
// end.
__attribute__((target("ssse3,popcnt"))) inline char* Spell(__m128i bytes, std::uint64_t mask, char* out) {
  const __m128i spelled = _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(kSpelling.shuffle[mask])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), spelled);
  return out + 8 + _mm_popcnt_u64(mask);
}

// 16 bytes at a time; returns the end, and in done the number of bytes
// taken (a multiple of 16). Each store writes 16 bytes and keeps from 8 of
// them, never past twice the bytes taken.
template <bool capsOnly>
__attribute__((target("ssse3,popcnt"))) char* ConvertBlock16(const char* in, std::size_t n, char* out, std::size_t& done) {
  const __m128i apostrophes = _mm_set1_epi8(kApostrophe);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i vowel;
    const __m128i v = DosLetters16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), capsOnly, vowel);
    const auto vowels = static_cast<std::uint64_t>(_mm_movemask_epi8(vowel));
    out = Spell(_mm_unpacklo_epi64(v, apostrophes), vowels & 0xFF, out);
    out = Spell(_mm_unpackhi_epi64(v, apostrophes), vowels >> 8, out);
  }
  done = i;
  return out;
}

// Writes 8 bytes, the first 8 of the 16 given, with an apostrophe behind
// each vowel taken from the 8 behind them; at is the place of the vowels'
// shuffle in the table (16 times their bits).
__attribute__((target("ssse3"))) inline void SpellAt(__m128i bytes, std::uint64_t at, char* out) {
  const auto* shuffles = reinterpret_cast<const unsigned char*>(kSpelling.shuffle);
  const __m128i spelled = _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffles + at)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), spelled);
}

// The same 32 bytes at a time. Where each quarter goes is counted from the
// start of the 32 for each of them, so that no store waits for the one
// before it.
template <bool capsOnly>
__attribute__((target("avx2,popcnt"))) char* ConvertBlock32(const char* in, std::size_t n, char* out, std::size_t& done) {
  const __m256i apostrophes = _mm256_set1_epi8(kApostrophe);
  done = n / 32 * 32;
  for (const char* const end = in + done; in != end; in += 32) {
    // The processor's own look-ahead stops at the end of each page: the
    // source is asked for 2 KiB ahead (an address, never read).
    __builtin_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(in) + 2048));
    __m256i vowel;
    const __m256i v = DosLetters32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), capsOnly, vowel);
    const auto vowels = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(vowel)));
    // The 8 bytes of each quarter, apostrophes behind them: 0 and 2, 1 and 3.
    const __m256i even = _mm256_unpacklo_epi64(v, apostrophes), odd = _mm256_unpackhi_epi64(v, apostrophes);
    SpellAt(_mm256_castsi256_si128(even), (vowels << 4) & 0xFF0, out);
    SpellAt(_mm256_castsi256_si128(odd), (vowels >> 4) & 0xFF0, out + 8 + _mm_popcnt_u64(vowels & 0xFF));
    SpellAt(_mm256_extracti128_si256(even, 1), (vowels >> 12) & 0xFF0, out + 16 + _mm_popcnt_u64(vowels & 0xFFFF));
    SpellAt(_mm256_extracti128_si256(odd, 1), (vowels >> 20) & 0xFF0, out + 24 + _mm_popcnt_u64(vowels & 0xFFFFFF));
    out += 32 + _mm_popcnt_u64(vowels);
  }
  return out;
}
#endif

// The engine each conversion uses: the widest this processor runs.
Engine BestEngine() {
#if defined(CASECONV_WIDE)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return Engine::Wide32;
  if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt")) return Engine::Wide16;
#endif
  return Engine::Bytes;
}
const Engine kBestEngine = BestEngine();

// Converts n bytes into out, which has room for 2 * n; returns the end.
char* ConvertBlock(Engine engine, bool capsOnly, const char* in, std::size_t n, char* out) {
#if defined(CASECONV_WIDE)
  std::size_t done = 0;
  if (engine == Engine::Wide32) {
    out = capsOnly ? ConvertBlock32<true>(in, n, out, done) : ConvertBlock32<false>(in, n, out, done);
  } else if (engine == Engine::Wide16) {
    out = capsOnly ? ConvertBlock16<true>(in, n, out, done) : ConvertBlock16<false>(in, n, out, done);
  }
  in += done;
  n -= done;
#else
  (void)engine;
#endif
  const ByteTable& table = TableFor(capsOnly);
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    // The apostrophe is always put behind and only kept for a vowel, so the
    // loop has no branch on the data.
    out[0] = table.first[c];
    out[1] = kApostrophe;
    out += 1 + table.apostrophe[c];
  }
  return out;
}

// In UTF-8 the six vowels are 0xC3 followed by one of these bytes.
constexpr unsigned char kUtf8Lead = 0xC3;
constexpr AccentedVowel kUtf8Vowels[] = {
    {0xA0, 'a'},  // a grave
    {0xA8, 'e'},  // e grave
    {0xA9, 'e'},  // e acute
    {0xAC, 'i'},  // i grave
    {0xB2, 'o'},  // o grave
    {0xB9, 'u'},  // u grave
};

// Where the second byte of a UTF-8 vowel gives its plain vowel (0 for
// every other byte).
constexpr std::array<char, 256> MakeUtf8Vowels(bool capsOnly) {
  std::array<char, 256> table{};
  for (const AccentedVowel& v : kUtf8Vowels) table[v.byte] = capsOnly ? Capital(v.plain) : v.plain;
  return table;
}
constexpr std::array<char, 256> kUtf8KeepCase = MakeUtf8Vowels(false);
constexpr std::array<char, 256> kUtf8Capitals = MakeUtf8Vowels(true);

#if defined(CASECONV_WIDE)
// The vowels' second bytes 0xA0, 0xA8, 0xA9, 0xAC, 0xB2 and 0xB9 take slots
// 0, 4, 5, 6, 9 and 13; the byte replaced by the plain vowel is the lead
// byte.
constexpr VowelSlots kUtf8Slots = MakeVowelSlots(kUtf8Vowels, kUtf8Lead);

// 16 or 32 bytes at a time, each block with a look at the byte behind it: a
// to z made capitals on request, a lead byte 0xC3 whose next byte is a
// vowel's replaced by the plain vowel and that next byte by the apostrophe.
// Returns the number of bytes done; afterLead tells whether the last of
// them was a vowel's lead byte.
__attribute__((target("ssse3"))) std::size_t ConvertUtf8Block16(bool capsOnly, const char* in, std::size_t n, char* out,
                                                              bool& afterLead) {
  const __m128i slots = _mm_load_si128(reinterpret_cast<const __m128i*>(kUtf8Slots.byte));
  const __m128i change = _mm_load_si128(reinterpret_cast<const __m128i*>(kUtf8Slots.change[capsOnly]));
  const __m128i lead = _mm_set1_epi8(static_cast<char>(kUtf8Lead)), apostrophes = _mm_set1_epi8(kApostrophe);
  __m128i leads = _mm_setzero_si128();  // the vowels' lead bytes of the last block
  std::size_t i = 0;
  for (; i + 17 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 1));
    const __m128i slot = _mm_avg_epu8(next, _mm_setzero_si128());
    const __m128i vowelLead = _mm_and_si128(_mm_cmpeq_epi8(v, lead), _mm_cmpeq_epi8(next, _mm_shuffle_epi8(slots, slot)));
    if (capsOnly) {
      // a to z move to -128 to -103 as signed bytes, every other byte above.
      const __m128i small = _mm_cmpgt_epi8(_mm_set1_epi8(-128 + 26), _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - 'a'))));
      v = _mm_xor_si128(v, _mm_and_si128(small, _mm_set1_epi8(0x20)));
    }
    v = _mm_xor_si128(v, _mm_and_si128(vowelLead, _mm_shuffle_epi8(change, slot)));
    // The byte behind a vowel's lead byte, here or at the end of the last block.
    const __m128i second = _mm_alignr_epi8(vowelLead, leads, 15);
    v = _mm_or_si128(_mm_andnot_si128(second, v), _mm_and_si128(second, apostrophes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    leads = vowelLead;
  }
  afterLead = (_mm_movemask_epi8(leads) & 0x8000) != 0;
  return i;
}

__attribute__((target("avx2"))) std::size_t ConvertUtf8Block32(bool capsOnly, const char* in, std::size_t n, char* out,
                                                             bool& afterLead) {
  const __m256i slots = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kUtf8Slots.byte)));
  const __m256i change =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kUtf8Slots.change[capsOnly])));
  const __m256i lead = _mm256_set1_epi8(static_cast<char>(kUtf8Lead)), apostrophes = _mm256_set1_epi8(kApostrophe);
  __m256i leads = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 33 <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 1));
    const __m256i slot = _mm256_avg_epu8(next, _mm256_setzero_si256());
    const __m256i vowelLead =
        _mm256_and_si256(_mm256_cmpeq_epi8(v, lead), _mm256_cmpeq_epi8(next, _mm256_shuffle_epi8(slots, slot)));
    if (capsOnly) {
      const __m256i small =
          _mm256_cmpgt_epi8(_mm256_set1_epi8(-128 + 26), _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(0x80 - 'a'))));
      v = _mm256_xor_si256(v, _mm256_and_si256(small, _mm256_set1_epi8(0x20)));
    }
    v = _mm256_xor_si256(v, _mm256_and_si256(vowelLead, _mm256_shuffle_epi8(change, slot)));
    // Each byte moved one place on, the last lead of the last block first.
    const __m256i second = _mm256_alignr_epi8(vowelLead, _mm256_permute2x128_si256(vowelLead, leads, 0x03), 15);
    v = _mm256_blendv_epi8(v, apostrophes, second);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    leads = vowelLead;
  }
  afterLead = _mm256_movemask_epi8(leads) < 0;
  return i;
}
#endif

// Converts UTF-8 text: n bytes into out, which has room for n + 1; returns
// the end. a to z become capitals on request; every byte from 0x80 up is
// copied, except that a vowel's two bytes become the plain vowel and the
// apostrophe, two bytes as well. A lead byte 0xC3 at the end of the bytes
// is held back in leadPending until the next ones show what follows it.
char* ConvertUtf8Block(Engine engine, bool capsOnly, const char* in, std::size_t n, char* out, bool& leadPending) {
  const std::array<char, 256>& vowels = capsOnly ? kUtf8Capitals : kUtf8KeepCase;
  if (n == 0) return out;
  if (leadPending) {
    leadPending = false;
    const char v = vowels[static_cast<unsigned char>(in[0])];
    if (v != 0) {
      *out++ = v;
      *out++ = kApostrophe;
      ++in;
      --n;
    } else {
      *out++ = static_cast<char>(kUtf8Lead);
    }
  }
  std::size_t i = 0;
  bool afterLead = false;  // the byte before in[i] was a vowel's lead byte
#if defined(CASECONV_WIDE)
  if (engine == Engine::Wide32) i = ConvertUtf8Block32(capsOnly, in, n, out, afterLead);
  if (engine == Engine::Wide16) i = ConvertUtf8Block16(capsOnly, in, n, out, afterLead);
#else
  (void)engine;
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (afterLead) {
      out[i] = kApostrophe;
      afterLead = false;
      continue;
    }
    if (c == kUtf8Lead) {
      if (i + 1 == n) {
        leadPending = true;  // not written yet
        break;
      }
      if (const char v = vowels[static_cast<unsigned char>(in[i + 1])]; v != 0) {
        out[i] = v;
        afterLead = true;
        continue;
      }
    }
    out[i] = static_cast<char>(capsOnly && static_cast<unsigned>(c - 'a') < 26u ? c - 0x20 : c);
  }
  return out + (leadPending ? n - 1 : n);
}

// Waits for Y or N; every other key is ignored and nothing is shown.
bool AskCapsOnly() {
  for (;;) {
    if (std::optional<bool> answer = AnswerFromKey(dos::console::ReadKey())) return *answer;
  }
}

}  // namespace

std::string SourceName(std::string_view baseName) { return std::string(baseName) + ".txt"; }
std::string ResultName(std::string_view baseName) { return std::string(baseName) + ".prt"; }

std::optional<bool> AnswerFromKey(int key) {
  if (key < 0 || key > 0xFF) return std::nullopt;
  char upper = dos::UpperChar(static_cast<char>(key));
  if (upper == 'Y') return true;
  if (upper == 'N') return false;
  return std::nullopt;
}

std::size_t ConvertByte(unsigned char c, bool capsOnly, char* out) {
  const char* c0 = reinterpret_cast<const char*>(&c);
  return static_cast<std::size_t>(ConvertBlock(Engine::Bytes, capsOnly, c0, 1, out) - out);
}

std::vector<Engine> Engines() {
  std::vector<Engine> engines{Engine::Bytes};
  if (kBestEngine != Engine::Bytes) engines.push_back(Engine::Wide16);
  if (kBestEngine == Engine::Wide32) engines.push_back(Engine::Wide32);
  return engines;
}

std::string ConvertText(std::string_view text, bool capsOnly, bool utf8) {
  return ConvertTextWith(kBestEngine, text, capsOnly, utf8);
}

std::string ConvertTextWith(Engine engine, std::string_view text, bool capsOnly, bool utf8) {
  std::string out(2 * text.size() + 1, '\0');
  char* end;
  if (utf8) {
    bool leadPending = false;
    end = ConvertUtf8Block(engine, capsOnly, text.data(), text.size(), out.data(), leadPending);
    if (leadPending) *end++ = static_cast<char>(kUtf8Lead);
  } else {
    end = ConvertBlock(engine, capsOnly, text.data(), text.size(), out.data());
  }
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

namespace {

// Converts the bytes the source holds in its buffer, as UTF-8 text or DOS
// text, and consumes them.
void ConvertHeld(std::string_view in, dos::InFile& source, dos::OutFile& result, bool capsOnly, bool utf8,
                 bool& leadPending) {
  // The converted bytes are made straight in the result's buffer.
  constexpr std::size_t kBlock = dos::OutFile::kRoomMost / 2;
  while (!in.empty()) {
    std::size_t n = std::min(in.size(), kBlock);
    // UTF-8 text comes out as long as it goes in, but for the lead byte
    // held back at the end of the last block: so the result's buffer fills
    // up exactly and goes out in whole blocks.
    char* const out = result.Room(utf8 ? n + (leadPending ? 1 : 0) : 2 * n);
    char* end = utf8 ? ConvertUtf8Block(kBestEngine, capsOnly, in.data(), n, out, leadPending)
                     : ConvertBlock(kBestEngine, capsOnly, in.data(), n, out);
    result.Wrote(static_cast<std::size_t>(end - out));
    source.Skip(n);
    in.remove_prefix(n);
  }
}

// True when a byte from 0x80 up is among the bytes.
bool HasHighByte(std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 32 <= bytes.size(); i += 32) {
    std::uint64_t words[4];
    std::memcpy(words, bytes.data() + i, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080u) != 0) return true;
  }
  return std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

void ConvertFile(dos::InFile& source, dos::OutFile& result, bool capsOnly, bool utf8) {
  bool leadPending = false;
  for (std::string_view in = source.Peek(); !in.empty(); in = source.Peek()) {
    ConvertHeld(in, source, result, capsOnly, utf8, leadPending);
  }
  if (leadPending) result.WriteByte(static_cast<char>(kUtf8Lead));
}

void ConvertAnyText(dos::InFile& source, dos::OutFile& result, bool capsOnly) {
  const std::int64_t start = source.Position();
  dos::TextSurvey survey;
  // UTF-8 text until a byte shows otherwise. Pure ASCII comes out the same
  // either way, so only once a byte from 0x80 up has been converted as
  // UTF-8 does DOS text found later mean starting over.
  bool utf8 = true;
  bool highSeen = false;
  bool leadPending = false;
  for (std::string_view in = source.Peek(); !in.empty(); in = source.Peek()) {
    if (utf8) {
      survey.Feed(in);
      if (survey.Settled()) {
        utf8 = false;  // not UTF-8, whatever follows
        if (highSeen) break;
      } else if (!highSeen) {
        highSeen = HasHighByte(in);
      }
    }
    ConvertHeld(in, source, result, capsOnly, utf8, leadPending);
  }
  // At the end a text of ASCII alone, or one cut inside a character, is
  // DOS text too.
  if (utf8 && !survey.Result().utf8) utf8 = false;
  if (!utf8 && highSeen) {
    source.Seek(start);
    result.StartOver();
    ConvertFile(source, result, capsOnly, false);
    return;
  }
  if (leadPending) result.WriteByte(static_cast<char>(kUtf8Lead));
}

namespace {

constexpr std::string_view kHelp[] = {
    "CASECONV  - copies a text file with its accented vowels spelled out",
    "Usage: caseconv NAME   copies NAME.txt into NAME.prt, capitals if you say so",
    "       caseconv        asks for the name",
    "More in the manual page caseconv(1).",
};

}  // namespace

int Run(const dos::Arguments& args) {
  CaseconvState state;
  if (dos::AsksForHelp(args)) {
    for (std::string_view line : kHelp) dos::console::WriteLine(line);
    return 0;
  }
  if (!args.empty()) {
    state.BaseName = args.front();
  } else {
    dos::console::Write("Filename:");
    state.BaseName = dos::console::ReadLine();
  }
  dos::console::WriteLine(kQuestion);
  state.CapsOnly = AskCapsOnly();

  const std::string sourceName = SourceName(state.BaseName);
  const std::string resultName = ResultName(state.BaseName);
  dos::InFile source = dos::InFile::Open(sourceName);
  // Creating the result empties it first; when it is the source itself (a
  // link, for example) that would destroy the text before it is read.
  if (dos::SameFile(sourceName, resultName)) {
    dos::console::WriteLine(resultName + " is the same file as " + sourceName + ": nothing written");
    return 0;
  }
  dos::OutFile result = dos::OutFile::CreateDerived(resultName, &source);
  result.SetAside(source.Size() + source.Size() / 8);  // DOS text grows by its spelt-out vowels
  ConvertAnyText(source, result, state.CapsOnly);
  source.Close();
  result.Close();
  return 0;
}

}  // namespace caseconv
