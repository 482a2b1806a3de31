// The three codings. Each works through blocks of the source; the bytes
// written, their order and the progress lines are those of coding one byte
// at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "console.h"
#include "crypt.h"
#include "dos_error.h"
#include "text.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace cryptor {

namespace {

constexpr std::size_t kBlock = dos::OutFile::kRoomMost;  // a block fits the room the destination gives
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// The first byte count k at which k x 100 div total exceeds lastPercent.
std::int64_t NextShown(int lastPercent, std::int64_t total) {
  if (total <= 0) return kNever;
  std::int64_t wanted = static_cast<std::int64_t>(lastPercent) + 1;
  return (wanted * total + 99) / 100;
}

int Percent(std::int64_t done, std::int64_t total) { return static_cast<int>(done * 100 / total); }

// Offers the percentage of every byte count in [from, to) to the display;
// only those where it grows can show a line, so only they are looked at.
void OfferEachByte(CryptState& st, std::int64_t from, std::int64_t to, const ProgressSink& sink) {
  for (std::int64_t k = std::max(NextShown(st.LastPercent, st.FileLength), from); k < to;
       k = std::max(NextShown(st.LastPercent, st.FileLength), k + 1)) {
    ShowProgress(st, Percent(k, st.FileLength), k, sink);
  }
}

// The block length of a pass over that many bytes: a small source needs no
// full block (nor a key stream for one).
std::size_t BlockFor(std::int64_t bytes) {
  return static_cast<std::size_t>(std::clamp<std::int64_t>(bytes, 1, static_cast<std::int64_t>(kBlock)));
}

// A key stream long enough for a block of that length starting at any phase
// of the password: stream[m] = key(m mod L) for m < L + block.
template <typename KeyOf>
std::vector<unsigned char> KeyStream(int passLength, std::size_t block, KeyOf key) {
  std::vector<unsigned char> stream(static_cast<std::size_t>(passLength) + block);
  for (std::size_t m = 0; m < stream.size(); ++m) stream[m] = key(static_cast<int>(m % static_cast<std::size_t>(passLength)));
  return stream;
}

// Reads exactly size bytes at a position; a source that has become shorter
// than its size said fails as a read past its end.
void ReadExactly(dos::InFile& source, std::int64_t position, char* data, std::size_t size) {
  if (source.ReadAt(position, data, size) != size) throw dos::DosError(dos::kReadFault, source.name());
}

// The processor's own look-ahead stops at the end of each page of memory,
// so the source's bytes are asked for this far ahead of their coding. Only
// the address is made, which may lie past the bytes: it is never read.
constexpr std::ptrdiff_t kFetchAhead = 2048;
void FetchAhead(const char* at, std::ptrdiff_t by) {
  __builtin_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(at) + static_cast<std::uintptr_t>(by)));
}

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }
char Char(unsigned v) { return static_cast<char>(static_cast<unsigned char>(v)); }

// OLD's step: out[j] is in[j] XORed with key[j]; the three never overlap.
void XorWithKey(const char* __restrict in, std::size_t len, char* __restrict out, const unsigned char* __restrict key) {
  std::size_t j = 0;
  for (; j + 64 <= len; j += 64) {
    FetchAhead(in + j, kFetchAhead);
    for (std::size_t i = j; i < j + 64; ++i) out[i] = Char(Byte(in[i]) ^ key[i]);
  }
  for (; j < len; ++j) out[j] = Char(Byte(in[j]) ^ key[j]);
}

template <bool kDecode>
unsigned char CodeByte(unsigned char b, unsigned char key) {
  return kDecode ? RotateLeft(b ^ key) : static_cast<unsigned char>(RotateRight(b) ^ key);
}

// NEW's step, from the last byte of a piece of the source to its first:
// out[t] is in[len - 1 - t] coded with key[t]. Each way returns how many
// bytes of out it made, a multiple of its width; the plain way ends the
// piece.
template <bool kDecode>
void CodeReversedBytes(const char* in, std::size_t len, char* out, const unsigned char* key, std::size_t t) {
  for (; t < len; ++t) out[t] = Char(CodeByte<kDecode>(Byte(in[len - 1 - t]), key[t]));
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Their description set up first: this runs among the constructors.
const bool kHave16 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
const bool kHave32 = kHave16 && __builtin_cpu_supports("avx2");

template <bool kDecode>
__attribute__((target("ssse3"))) std::size_t CodeReversed16(const char* in, std::size_t len, char* out,
                                                            const unsigned char* key, std::size_t t) {
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i low7 = _mm_set1_epi8(0x7F), high7 = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i bit0 = _mm_set1_epi8(0x01), bit7 = _mm_set1_epi8(static_cast<char>(0x80));
  for (; t + 16 <= len; t += 16) {
    FetchAhead(in + len - 16 - t, -kFetchAhead);
    __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + len - 16 - t)), reverse);
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + t));
    if (kDecode) {
      v = _mm_xor_si128(v, k);
      v = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 1), high7), _mm_and_si128(_mm_srli_epi16(v, 7), bit0));
    } else {
      v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 1), low7), _mm_and_si128(_mm_slli_epi16(v, 7), bit7));
      v = _mm_xor_si128(v, k);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t), v);
  }
  return t;
}

template <bool kDecode>
__attribute__((target("avx2"))) std::size_t CodeReversed32(const char* in, std::size_t len, char* out,
                                                           const unsigned char* key, std::size_t t) {
  // A byte shuffle reverses each half; the halves then change places.
  const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
                                           15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i low7 = _mm256_set1_epi8(0x7F), high7 = _mm256_set1_epi8(static_cast<char>(0xFE));
  const __m256i bit0 = _mm256_set1_epi8(0x01), bit7 = _mm256_set1_epi8(static_cast<char>(0x80));
  for (; t + 32 <= len; t += 32) {
    FetchAhead(in + len - 32 - t, -kFetchAhead);
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + len - 32 - t));
    v = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, reverse), 0x4E);
    const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key + t));
    if (kDecode) {
      v = _mm256_xor_si256(v, k);
      v = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(v, 1), high7), _mm256_and_si256(_mm256_srli_epi16(v, 7), bit0));
    } else {
      v = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 1), low7), _mm256_and_si256(_mm256_slli_epi16(v, 7), bit7));
      v = _mm256_xor_si256(v, k);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + t), v);
  }
  return t;
}
#else
constexpr bool kHave16 = false;
constexpr bool kHave32 = false;
template <bool kDecode>
std::size_t CodeReversed16(const char*, std::size_t, char*, const unsigned char*, std::size_t t) { return t; }
template <bool kDecode>
std::size_t CodeReversed32(const char*, std::size_t, char*, const unsigned char*, std::size_t t) { return t; }
#endif

const Engine kWidest = kHave32 ? Engine::Wide32 : kHave16 ? Engine::Wide16 : Engine::Bytes;

template <bool kDecode>
void CodeReversedWith(Engine engine, const char* in, std::size_t len, char* out, const unsigned char* key) {
  std::size_t t = 0;
  if (engine == Engine::Wide32) t = CodeReversed32<kDecode>(in, len, out, key, t);
  if (engine != Engine::Bytes) t = CodeReversed16<kDecode>(in, len, out, key, t);
  CodeReversedBytes<kDecode>(in, len, out, key, t);
}

// The bytes of the source from position on, up to size of them, where the
// source holds them: the host's copy of its pages or the file's buffer. An
// empty view is the source's end.
std::string_view ViewAt(dos::InFile& source, std::int64_t position, std::size_t size) {
  source.Seek(position);
  std::string_view view = source.Peek();
  return view.substr(0, std::min(size, view.size()));
}

}  // namespace

std::vector<Engine> Engines() {
  std::vector<Engine> engines{Engine::Bytes};
  if (kHave16) engines.push_back(Engine::Wide16);
  if (kHave32) engines.push_back(Engine::Wide32);
  return engines;
}

void CodeReversed(Engine engine, bool decode, const char* in, std::size_t len, char* out, const unsigned char* key) {
  if (decode) {
    CodeReversedWith<true>(engine, in, len, out, key);
  } else {
    CodeReversedWith<false>(engine, in, len, out, key);
  }
}

void SetPassword(CryptState& st, std::string_view password) {
  if (password.size() > kMaxPassword) password = password.substr(0, kMaxPassword);
  st.Password = dos::UpperText(password);
  st.PassLength = static_cast<int>(st.Password.size());
  st.PassIndex = 1;
  st.Processed = 0;
  st.LastPercent = -1;
  st.Direction = +1;
}

bool IsMarked(std::int64_t fileLength, std::string_view trailerText) {
  return fileLength >= kTrailerSize && trailerText == kTrailerMark;
}

int DecodeStartIndex(unsigned char stored, int passLength) {
  int index = static_cast<int>(stored) - 1;
  return index < 1 ? passLength : index;
}

unsigned char RotateRight(unsigned char b) { return static_cast<unsigned char>((b >> 1) | ((b & 1) << 7)); }
unsigned char RotateLeft(unsigned char b) { return static_cast<unsigned char>(((b << 1) & 0xFF) | (b >> 7)); }

unsigned char KeyByte(const CryptState& st, int i) {
  unsigned c = i >= 1 && i <= st.PassLength ? Byte(st.Password[static_cast<std::size_t>(i - 1)]) : 0u;
  unsigned key = st.PassLength < 32 ? c - static_cast<unsigned>(i) : c - 1u;
  return static_cast<unsigned char>(key & 0xFF);
}

void StepIndex(CryptState& st) {
  st.PassIndex += st.Direction;
  if (st.PassIndex < 1) st.PassIndex = st.PassLength;
  if (st.PassIndex > st.PassLength) st.PassIndex = 1;
}

std::string ProgressLine(const CryptState& st, int percent, std::int64_t done) {
  std::string line = dos::Decimal(percent) + "% processed so far (" + dos::Decimal(done) + "/";
  if (st.Method == 'P') {
    line += dos::Decimal(3 * kPartialBlock) + " out of " + dos::Decimal(st.FileLength) + ").";
  } else {
    line += dos::Decimal(st.FileLength) + ").";
  }
  return line;
}

void ShowProgress(CryptState& st, int percent, std::int64_t done, const ProgressSink& sink) {
  if (percent <= st.LastPercent) return;
  st.LastPercent = percent;
  if (sink) sink(st, percent, done);
}

void DrawProgress(const CryptState& st, int percent, std::int64_t done) {
  dos::console::GotoXY(1, dos::console::WhereY() - 1);
  dos::console::WriteLine(ProgressLine(st, percent, done));
}

void CodeOld(CryptState& st, dos::InFile& source, dos::OutFile& dest, const ProgressSink& sink) {
  const int L = st.PassLength;
  // Full blocks whatever the size said: OLD reads on to the end of a source
  // that has grown, or whose size the host reports as 0 (files under /proc).
  const std::size_t span = kBlock;
  std::vector<unsigned char> key =
      KeyStream(L, span, [&](int m) { return Byte(st.Password[static_cast<std::size_t>(m)]); });
  source.Seek(0);  // from the start of the source to its end
  for (;;) {
    // Each block is coded from where the source holds it straight into the
    // destination's buffer.
    const std::string_view view = source.Peek();
    const std::size_t got = std::min(view.size(), span);
    if (got == 0) break;
    char* const block = dest.Room(got);
    const std::size_t phase = static_cast<std::size_t>(st.PassIndex - 1);
    XorWithKey(view.data(), got, block, key.data() + phase);
    source.Skip(got);
    // Progress is looked at once per turn of the password: after coding a
    // byte with its last character, with the count of the bytes before it.
    const std::int64_t first = st.Processed, end = first + static_cast<std::int64_t>(got);
    for (std::int64_t k = std::max(NextShown(st.LastPercent, st.FileLength), first); k < end;
         k = std::max(NextShown(st.LastPercent, st.FileLength), k + 1)) {
      std::int64_t used = (static_cast<std::int64_t>(phase) + (k - first)) % L;  // index of byte k, minus 1
      k += L - 1 - used;
      if (k >= end) break;
      ShowProgress(st, Percent(k, st.FileLength), k, sink);
    }
    dest.Wrote(got);
    st.Processed = end;
    st.PassIndex = static_cast<int>((phase + got) % static_cast<std::size_t>(L)) + 1;
  }
}

void CodeNew(CryptState& st, dos::InFile& source, dos::OutFile& dest, const ProgressSink& sink) {
  const int L = st.PassLength;
  const bool decoding = st.Direction < 0;

  if (decoding && st.ReadPos > 0 && st.PassIndex > L) {
    // A trailer index from a password of another length: the first byte is
    // coded with a position past the password's end, then the index comes
    // back into range.
    char c = 0;
    ReadExactly(source, st.ReadPos - 1, &c, 1);
    unsigned char b = RotateLeft(Byte(c) ^ KeyByte(st, st.PassIndex));
    StepIndex(st);
    ShowProgress(st, Percent(st.Processed, st.FileLength), st.Processed, sink);
    dest.WriteByte(Char(b));
    --st.ReadPos;
    ++st.Processed;
  }

  // Encoding walks the password forwards, decoding backwards from the
  // position that coded the last data byte.
  const std::size_t span = BlockFor(st.ReadPos);
  std::vector<unsigned char> key = decoding ? KeyStream(L, span, [&](int m) { return KeyByte(st, L - m); })
                                            : KeyStream(L, span, [&](int m) { return KeyByte(st, m + 1); });
  while (st.ReadPos > 0) {
    // Blocks end at multiples of their length in the source, so that each
    // lies within one stretch the source shows at a time.
    const std::int64_t below = (st.ReadPos - 1) / static_cast<std::int64_t>(span) * static_cast<std::int64_t>(span);
    const std::int64_t low = std::max(below, st.ReadPos - static_cast<std::int64_t>(span));
    const std::size_t len = static_cast<std::size_t>(st.ReadPos - low);
    // Coded from where the source holds it straight into the destination's
    // buffer, a piece at a time should the source show less.
    char* const block = dest.Room(len);
    const std::size_t phase = static_cast<std::size_t>(decoding ? L - st.PassIndex : st.PassIndex - 1);
    for (std::size_t done = 0; done < len;) {
      const std::string_view piece = ViewAt(source, low + static_cast<std::int64_t>(done), len - done);
      if (piece.empty()) throw dos::DosError(dos::kReadFault, source.name());
      const std::size_t t = len - done - piece.size();  // where the piece's last byte goes
      CodeReversed(kWidest, decoding, piece.data(), piece.size(), block + t, key.data() + phase + t);
      done += piece.size();
    }
    OfferEachByte(st, st.Processed, st.Processed + static_cast<std::int64_t>(len), sink);
    dest.Wrote(len);
    st.Processed += static_cast<std::int64_t>(len);
    st.ReadPos = low;
    const int turned = static_cast<int>((phase + len) % static_cast<std::size_t>(L));
    st.PassIndex = decoding ? L - turned : turned + 1;
  }

  if (!decoding) {
    dest.Write(kTrailerMark);
    dest.WriteByte(Char(static_cast<unsigned>(st.PassIndex)));
  }
}

PartialBlocks PartialBlockStarts(std::int64_t fileLength) {
  return {1, (fileLength - kPartialBlock) / 2, fileLength - kPartialBlock};
}

void CodeInPlace(CryptState& st, dos::InFile& source, std::int64_t position) {
  char c = 0;
  ReadExactly(source, position, &c, 1);
  c = Char(Byte(c) ^ KeyByte(st, st.PassIndex));
  source.WriteAt(position, &c, 1);
}

void CodePartial(CryptState& st, dos::InFile& source, const ProgressSink& sink) {
  const PartialBlocks at = PartialBlockStarts(st.FileLength);
  auto offer = [&](std::int64_t step) {
    int percent = static_cast<int>(static_cast<double>(step) / static_cast<double>(kPartialBlock) * 100.0);
    ShowProgress(st, percent, 3 * step, sink);
  };
  if (at.b < at.a + kPartialBlock || at.c < at.b + kPartialBlock) {
    // Blocks that overlap (a source shorter than PARTIAL is used for) are
    // coded byte by byte, in the order of the steps.
    for (std::int64_t i = 1; i <= kPartialBlock; ++i) {
      for (std::int64_t start : {at.a, at.b, at.c}) CodeInPlace(st, source, start + i - 1);
      StepIndex(st);
      offer(i);
    }
    return;
  }
  // Apart, the three blocks are read, coded with one key byte per step for
  // all three, and written back: three reads and three writes.
  const std::int64_t starts[3] = {at.a, at.b, at.c};
  std::vector<char> blocks[3];
  for (int n = 0; n < 3; ++n) {
    blocks[n].resize(kPartialBlock);
    ReadExactly(source, starts[n], blocks[n].data(), kPartialBlock);
  }
  for (std::size_t t = 0; t < static_cast<std::size_t>(kPartialBlock); ++t) {
    unsigned char key = KeyByte(st, st.PassIndex);
    for (auto& block : blocks) block[t] = Char(Byte(block[t]) ^ key);
    StepIndex(st);
  }
  for (int n = 0; n < 3; ++n) source.WriteAt(starts[n], blocks[n].data(), kPartialBlock);
  for (std::int64_t i = 1; i <= kPartialBlock; ++i) offer(i);
}

}  // namespace cryptor
