#include "caseconv.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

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
const bool kHaveByteShuffle = __builtin_cpu_supports("ssse3");

// For each pattern of vowels among 8 bytes, the byte shuffle that writes the
// 8 bytes with a free place behind each vowel, and the apostrophes that go
// in those places.
struct SpellingTable {
  alignas(16) unsigned char shuffle[256][16];
  alignas(16) unsigned char apostrophes[256][16];
};

constexpr SpellingTable MakeSpellingTable() {
  SpellingTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned i = 0; i < 8; ++i) {
      table.shuffle[mask][at++] = static_cast<unsigned char>(i);
      if ((mask >> i) & 1) {
        table.shuffle[mask][at] = 0x80;  // a zero byte, the apostrophe's place
        table.apostrophes[mask][at++] = kApostrophe;
      }
    }
    while (at < 16) table.shuffle[mask][at++] = 0x80;
  }
  return table;
}

constexpr SpellingTable kSpelling = MakeSpellingTable();

// The plain vowels of two rows of sixteen bytes, the one of the byte first
// and the one behind it, by their low four bits (0 for every other byte of
// those rows): for the DOS vowels the rows 0x80 and 0x90, for the second
// bytes of the UTF-8 vowels the rows 0xA0 and 0xB0.
struct VowelRows {
  alignas(16) char rows[2][16];
};

template <std::size_t N>
constexpr VowelRows MakeVowelRows(const AccentedVowel (&vowels)[N], unsigned char first, bool capsOnly) {
  VowelRows rows{};
  for (const AccentedVowel& v : vowels) {
    rows.rows[(v.byte - first) >> 4][v.byte & 0x0F] = capsOnly ? Capital(v.plain) : v.plain;
  }
  return rows;
}

constexpr VowelRows kRowsKeepCase = MakeVowelRows(kAccentedVowels, 0x80, false);
constexpr VowelRows kRowsCapitals = MakeVowelRows(kAccentedVowels, 0x80, true);

// The first 8 bytes with an apostrophe behind each vowel (the bits of mask).
__attribute__((target("ssse3"))) inline __m128i Spell(__m128i bytes, unsigned mask) {
  return _mm_or_si128(_mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(kSpelling.shuffle[mask]))),
                      _mm_load_si128(reinterpret_cast<const __m128i*>(kSpelling.apostrophes[mask])));
}

// Sixteen bytes at a time: a to z made capitals on request, the vowels
// replaced by their plain letters, and then the bytes written with an
// apostrophe behind each vowel. Returns the end; done is the number of
// bytes taken (a multiple of 16).
__attribute__((target("ssse3,popcnt"))) char* ConvertBlockWide(bool capsOnly, const char* in, std::size_t n, char* out,
                                                             std::size_t& done) {
  const VowelRows& rows = capsOnly ? kRowsCapitals : kRowsKeepCase;
  const __m128i row8 = _mm_load_si128(reinterpret_cast<const __m128i*>(rows.rows[0]));
  const __m128i row9 = _mm_load_si128(reinterpret_cast<const __m128i*>(rows.rows[1]));
  const __m128i a = _mm_set1_epi8('a' - 1), z = _mm_set1_epi8('z' + 1), toCapital = _mm_set1_epi8(0x20);
  const __m128i lowBits = _mm_set1_epi8(0x0F), highBits = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i at8 = _mm_set1_epi8(static_cast<char>(0x80)), at9 = _mm_set1_epi8(static_cast<char>(0x90));
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (capsOnly) {
      // Bytes from 0x80 up are negative as signed bytes, so never a to z.
      const __m128i small = _mm_and_si128(_mm_cmpgt_epi8(v, a), _mm_cmplt_epi8(v, z));
      v = _mm_sub_epi8(v, _mm_and_si128(small, toCapital));
    }
    if (_mm_movemask_epi8(v) == 0) {  // no byte from 0x80 up, so no vowel
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
      out += 16;
      continue;
    }
    const __m128i low = _mm_and_si128(v, lowBits), high = _mm_and_si128(v, highBits);
    const __m128i plain = _mm_or_si128(_mm_and_si128(_mm_shuffle_epi8(row8, low), _mm_cmpeq_epi8(high, at8)),
                                       _mm_and_si128(_mm_shuffle_epi8(row9, low), _mm_cmpeq_epi8(high, at9)));
    const __m128i vowel = _mm_xor_si128(_mm_cmpeq_epi8(plain, _mm_setzero_si128()), _mm_set1_epi8(-1));
    v = _mm_or_si128(_mm_andnot_si128(vowel, v), plain);
    const auto vowels = static_cast<unsigned>(_mm_movemask_epi8(vowel));
    const unsigned first = vowels & 0xFF, second = vowels >> 8;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Spell(v, first));
    out += 8 + std::popcount(first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Spell(_mm_srli_si128(v, 8), second));
    out += 8 + std::popcount(second);
  }
  done = i;
  return out;
}
#else
constexpr bool kHaveByteShuffle = false;
#endif

// Converts n bytes into out, which has room for 2 * n; returns the end.
char* ConvertBlock(const ByteTable& table, const char* in, std::size_t n, char* out) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kHaveByteShuffle && n >= 16) {
    std::size_t done = 0;
    out = ConvertBlockWide(&table == &kCapitals, in, n, out, done);
    in += done;
    n -= done;
  }
#endif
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
constexpr VowelRows kUtf8RowsKeepCase = MakeVowelRows(kUtf8Vowels, 0xA0, false);
constexpr VowelRows kUtf8RowsCapitals = MakeVowelRows(kUtf8Vowels, 0xA0, true);

// Sixteen bytes at a time, each block with a look at the byte behind it: a
// to z made capitals on request, a lead byte 0xC3 whose next byte is a
// vowel's replaced by the plain vowel and that next byte by the apostrophe.
// Returns the number of bytes done; afterLead tells whether the last of
// them was a vowel's lead byte.
__attribute__((target("ssse3"))) std::size_t ConvertUtf8Wide(bool capsOnly, const char* in, std::size_t n, char* out,
                                                           bool& afterLead) {
  const VowelRows& rows = capsOnly ? kUtf8RowsCapitals : kUtf8RowsKeepCase;
  const __m128i rowA = _mm_load_si128(reinterpret_cast<const __m128i*>(rows.rows[0]));
  const __m128i rowB = _mm_load_si128(reinterpret_cast<const __m128i*>(rows.rows[1]));
  const __m128i a = _mm_set1_epi8('a' - 1), z = _mm_set1_epi8('z' + 1), toCapital = _mm_set1_epi8(0x20);
  const __m128i lowBits = _mm_set1_epi8(0x0F), highBits = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i atA = _mm_set1_epi8(static_cast<char>(0xA0)), atB = _mm_set1_epi8(static_cast<char>(0xB0));
  const __m128i lead = _mm_set1_epi8(static_cast<char>(kUtf8Lead)), apostrophes = _mm_set1_epi8(kApostrophe);
  __m128i leads = _mm_setzero_si128();  // the vowels' lead bytes of the last block
  std::size_t i = 0;
  for (; i + 17 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 1));
    if (capsOnly) {
      // Bytes from 0x80 up are negative as signed bytes, so never a to z.
      const __m128i small = _mm_and_si128(_mm_cmpgt_epi8(v, a), _mm_cmplt_epi8(v, z));
      v = _mm_sub_epi8(v, _mm_and_si128(small, toCapital));
    }
    const __m128i low = _mm_and_si128(next, lowBits), high = _mm_and_si128(next, highBits);
    const __m128i plain = _mm_or_si128(_mm_and_si128(_mm_shuffle_epi8(rowA, low), _mm_cmpeq_epi8(high, atA)),
                                       _mm_and_si128(_mm_shuffle_epi8(rowB, low), _mm_cmpeq_epi8(high, atB)));
    const __m128i vowelLead = _mm_andnot_si128(_mm_cmpeq_epi8(plain, _mm_setzero_si128()), _mm_cmpeq_epi8(v, lead));
    // The byte behind a vowel's lead byte, here or at the end of the last block.
    const __m128i second = _mm_alignr_epi8(vowelLead, leads, 15);
    v = _mm_or_si128(_mm_andnot_si128(_mm_or_si128(vowelLead, second), v),
                     _mm_or_si128(_mm_and_si128(vowelLead, plain), _mm_and_si128(second, apostrophes)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    leads = vowelLead;
  }
  afterLead = (_mm_movemask_epi8(leads) & 0x8000) != 0;
  return i;
}
#endif

// Converts UTF-8 text: n bytes into out, which has room for n + 1; returns
// the end. a to z become capitals on request; every byte from 0x80 up is
// copied, except that a vowel's two bytes become the plain vowel and the
// apostrophe, two bytes as well. A lead byte 0xC3 at the end of the bytes
// is held back in leadPending until the next ones show what follows it.
char* ConvertUtf8Block(bool capsOnly, const char* in, std::size_t n, char* out, bool& leadPending) {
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
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kHaveByteShuffle) i = ConvertUtf8Wide(capsOnly, in, n, out, afterLead);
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
  return static_cast<std::size_t>(ConvertBlock(TableFor(capsOnly), c0, 1, out) - out);
}

std::string ConvertText(std::string_view text, bool capsOnly, bool utf8) {
  std::string out(2 * text.size() + 1, '\0');
  char* end;
  if (utf8) {
    bool leadPending = false;
    end = ConvertUtf8Block(capsOnly, text.data(), text.size(), out.data(), leadPending);
    if (leadPending) *end++ = static_cast<char>(kUtf8Lead);
  } else {
    end = ConvertBlock(TableFor(capsOnly), text.data(), text.size(), out.data());
  }
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

void ConvertFile(dos::InFile& source, dos::OutFile& result, bool capsOnly, bool utf8) {
  const ByteTable& table = TableFor(capsOnly);
  // The converted bytes are made straight in the result's buffer.
  constexpr std::size_t kBlock = dos::OutFile::kRoomMost / 2;
  bool leadPending = false;
  for (std::string_view in = source.Peek(); !in.empty(); in = source.Peek()) {
    while (!in.empty()) {
      std::size_t n = std::min(in.size(), kBlock);
      char* const out = result.Room(2 * n);
      char* end = utf8 ? ConvertUtf8Block(capsOnly, in.data(), n, out, leadPending)
                       : ConvertBlock(table, in.data(), n, out);
      result.Wrote(static_cast<std::size_t>(end - out));
      source.Skip(n);
      in.remove_prefix(n);
    }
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
  // UTF-8 text or DOS text, decided before anything is written.
  const bool utf8 = dos::SurveyFile(source).utf8;
  dos::OutFile result = dos::OutFile::CreateDerived(resultName, &source);
  ConvertFile(source, result, state.CapsOnly, utf8);
  source.Close();
  result.Close();
  return 0;
}

}  // namespace caseconv
