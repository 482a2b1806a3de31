// Whether bytes are valid UTF-8, judged in vector steps of 16 or 32 bytes,
// each block with the bytes before it. The survey of a text (utf8.h) takes
// these steps over its blocks; code that already holds a text's bytes in
// vectors can judge them with the same steps as it goes, and keep what one
// stretch of the text leaves for the next in a Judged.
// The steps need byte shuffles (SSSE3, and AVX2 for 32 bytes): whoever
// takes them asks the processor first.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DOS_UTF8_STEPS 1
#endif

namespace dos::utf8 {

// What judging a text in order keeps from one stretch of it to the next.
struct Judged {
  unsigned char last[32] = {};  // the last bytes judged, the latest at the end (zeros before the first)
  bool faulty = false;          // a byte judged is not UTF-8 where it stands
  // The last character judged runs past the bytes judged so far (only its
  // next bytes can tell whether it is valid).
  bool Unfinished() const { return last[31] >= 0xC0 || last[30] >= 0xE0 || last[29] >= 0xF0; }
  // Every byte judged is valid UTF-8, and the last character is whole.
  bool Valid() const { return !faulty && !Unfinished(); }
};

#if defined(DOS_UTF8_STEPS)
namespace steps {

// The faults two bytes in a row can show, each a bit; a pair shows one when
// the table of the first byte's high four bits, that of its low four bits
// and that of the second byte's high four bits all have its bit.
inline constexpr unsigned char kTooShort = 1 << 0;    // a lead byte, then no continuation byte
inline constexpr unsigned char kTooLong = 1 << 1;     // ASCII, then a continuation byte
inline constexpr unsigned char kOverlong3 = 1 << 2;   // 0xE0, then 0x80 to 0x9F
inline constexpr unsigned char kTooLarge = 1 << 3;    // past U+10FFFF: 0xF4 then 0x90 up, 0xF5 up
inline constexpr unsigned char kSurrogate = 1 << 4;   // 0xED, then 0xA0 to 0xBF
inline constexpr unsigned char kOverlong2 = 1 << 5;   // 0xC0 or 0xC1, then a continuation byte
inline constexpr unsigned char kTooLarge80 = 1 << 6;  // 0xF5 up, then 0x80 to 0x8F
inline constexpr unsigned char kOverlong4 = 1 << 6;   // 0xF0, then 0x80 to 0x8F
inline constexpr unsigned char kTwoContinuations = 1 << 7;
inline constexpr unsigned char kAny = kTooShort | kTooLong | kTwoContinuations;  // whatever the low bits

alignas(16) inline constexpr unsigned char kFirstHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoContinuations, kTwoContinuations, kTwoContinuations, kTwoContinuations,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge80 | kOverlong4,
};
alignas(16) inline constexpr unsigned char kFirstLow[16] = {
    kAny | kOverlong3 | kOverlong2 | kOverlong4,
    kAny | kOverlong2,
    kAny,
    kAny,
    kAny | kTooLarge,
    kAny | kTooLarge | kTooLarge80,
    kAny | kTooLarge | kTooLarge80,
    kAny | kTooLarge | kTooLarge80,
    kAny | kTooLarge | kTooLarge80,
    kAny | kTooLarge | kTooLarge80,
    kAny | kTooLarge | kTooLarge80,
    kAny | kTooLarge | kTooLarge80,
    kAny | kTooLarge | kTooLarge80,
    kAny | kTooLarge | kTooLarge80 | kSurrogate,
    kAny | kTooLarge | kTooLarge80,
    kAny | kTooLarge | kTooLarge80,
};
alignas(16) inline constexpr unsigned char kSecondHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge80 | kOverlong4,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort,
};

// 0 to 31, one a byte: the places of a vector's bytes.
alignas(32) inline constexpr char kPlaces[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

}  // namespace steps

// Sixteen bytes a step.
class Steps16 {
 public:
  __attribute__((target("ssse3"))) Steps16()
      : firstHigh_(Table(steps::kFirstHigh)), firstLow_(Table(steps::kFirstLow)), secondHigh_(Table(steps::kSecondHigh)) {}

  // Not zero where a byte of v, the sixteen bytes behind those of before,
  // is not UTF-8 where it stands, as far as the bytes up to it tell (a
  // character v leaves unfinished is judged with the bytes behind it).
  __attribute__((target("ssse3"))) __m128i Faults(__m128i v, __m128i before) const {
    return Faults(_mm_alignr_epi8(v, before, 13), _mm_alignr_epi8(v, before, 14), _mm_alignr_epi8(v, before, 15), v);
  }

  // The same, with the bytes three, two and one places before each of v
  // given as they stand.
  __attribute__((target("ssse3"))) __m128i Faults(__m128i back3, __m128i back2, __m128i back1, __m128i v) const {
    const __m128i four = _mm_set1_epi8(0x0F);
    const __m128i pairs = _mm_and_si128(
        _mm_and_si128(_mm_shuffle_epi8(firstHigh_, _mm_and_si128(_mm_srli_epi16(back1, 4), four)),
                      _mm_shuffle_epi8(firstLow_, _mm_and_si128(back1, four))),
        _mm_shuffle_epi8(secondHigh_, _mm_and_si128(_mm_srli_epi16(v, 4), four)));
    // Two and three bytes behind a lead byte of three or four bytes a
    // continuation byte must stand: there two continuations are right.
    const __m128i third = _mm_subs_epu8(back2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m128i fourth = _mm_subs_epu8(back3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m128i asked = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
    return _mm_xor_si128(pairs, asked);
  }

  // Not zero when v ends inside a character.
  __attribute__((target("ssse3"))) static __m128i Unfinished(__m128i v) {
    // The bytes that begin a character that runs past the end.
    const __m128i lastStarts = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF),
                                             static_cast<char>(0xDF), static_cast<char>(0xBF));
    return _mm_subs_epu8(v, lastStarts);
  }

 private:
  __attribute__((target("ssse3"))) static __m128i Table(const unsigned char* t) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
  }
  __m128i firstHigh_, firstLow_, secondHigh_;
};

// Thirty-two bytes a step.
class Steps32 {
 public:
  __attribute__((target("avx2"))) Steps32()
      : firstHigh_(Table(steps::kFirstHigh)), firstLow_(Table(steps::kFirstLow)), secondHigh_(Table(steps::kSecondHigh)) {}

  // As Steps16::Faults, for 32 bytes.
  __attribute__((target("avx2"))) __m256i Faults(__m256i v, __m256i before) const {
    // The bytes one, two and three places back, across the halves.
    const __m256i back = _mm256_permute2x128_si256(before, v, 0x21);
    return Faults(_mm256_alignr_epi8(v, back, 13), _mm256_alignr_epi8(v, back, 14), _mm256_alignr_epi8(v, back, 15), v);
  }

  // The same, with the bytes three, two and one places before each of v
  // given as they stand.
  __attribute__((target("avx2"))) __m256i Faults(__m256i back3, __m256i back2, __m256i back1, __m256i v) const {
    const __m256i four = _mm256_set1_epi8(0x0F);
    const __m256i pairs = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(firstHigh_, _mm256_and_si256(_mm256_srli_epi16(back1, 4), four)),
                         _mm256_shuffle_epi8(firstLow_, _mm256_and_si256(back1, four))),
        _mm256_shuffle_epi8(secondHigh_, _mm256_and_si256(_mm256_srli_epi16(v, 4), four)));
    const __m256i third = _mm256_subs_epu8(back2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(back3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i asked = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(pairs, asked);
  }

  // Not zero when v ends inside a character.
  __attribute__((target("avx2"))) static __m256i Unfinished(__m256i v) {
    const __m256i lastStarts = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF),
                                                static_cast<char>(0xDF), static_cast<char>(0xBF));
    return _mm256_subs_epu8(v, lastStarts);
  }

 private:
  __attribute__((target("avx2"))) static __m256i Table(const unsigned char* t) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
  }
  __m256i firstHigh_, firstLow_, secondHigh_;
};

// A text judged in order, sixteen bytes a step, carrying on from a Judged;
// the faults are gathered and looked at only when the judgement is put back.
class Judge16 {
 public:
  __attribute__((target("ssse3"))) explicit Judge16(const Judged& from)
      : before_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from.last + 16))), faults_(_mm_setzero_si128()) {}

  // The sixteen bytes of v, which follow those judged.
  __attribute__((target("ssse3"))) void Step(__m128i v) {
    faults_ = _mm_or_si128(faults_, steps_.Faults(v, before_));
    before_ = v;
  }

  // The sixteen bytes at p, which follow those judged, read where they
  // stand with the three bytes before them; back1 and v are the bytes from
  // p - 1 and from p, as already loaded. After such steps, Reached tells
  // where they ended.
  __attribute__((target("ssse3"))) void StepInPlace(const char* p, __m128i back1, __m128i v) {
    const __m128i back3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 3));
    const __m128i back2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2));
    faults_ = _mm_or_si128(faults_, steps_.Faults(back3, back2, back1, v));
  }
  __attribute__((target("ssse3"))) void Reached(const char* end) {
    before_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
  }

  // The n bytes from p, which follow those judged.
  __attribute__((target("ssse3"))) void Bytes(const char* p, std::size_t n) {
    for (; n >= 16; p += 16, n -= 16) Step(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (n == 0) return;
    // The last few as a step whose faults count only at their places;
    // the bytes before the next step are then the last sixteen of both.
    unsigned char both[32] = {};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(both), before_);
    std::memcpy(both + 16, p, n);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(both + 16));
    const __m128i theirs =
        _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(n)), _mm_load_si128(reinterpret_cast<const __m128i*>(steps::kPlaces)));
    faults_ = _mm_or_si128(faults_, _mm_and_si128(steps_.Faults(v, before_), theirs));
    before_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(both + n));
  }

  // Puts the judgement back, for the bytes that follow.
  __attribute__((target("ssse3"))) void Into(Judged& to) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to.last + 16), before_);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(faults_, _mm_setzero_si128())) != 0xFFFF) to.faulty = true;
  }

 private:
  Steps16 steps_;
  __m128i before_, faults_;
};

// The same, thirty-two bytes a step.
class Judge32 {
 public:
  __attribute__((target("avx2"))) explicit Judge32(const Judged& from)
      : before_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from.last))), faults_(_mm256_setzero_si256()) {}

  __attribute__((target("avx2"))) void Step(__m256i v) {
    faults_ = _mm256_or_si256(faults_, steps_.Faults(v, before_));
    before_ = v;
  }

  __attribute__((target("avx2"))) void StepInPlace(const char* p, __m256i back1, __m256i v) {
    const __m256i back3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 3));
    const __m256i back2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 2));
    faults_ = _mm256_or_si256(faults_, steps_.Faults(back3, back2, back1, v));
  }
  __attribute__((target("avx2"))) void Reached(const char* end) {
    before_ = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(end - 32));
  }

  __attribute__((target("avx2"))) void Bytes(const char* p, std::size_t n) {
    for (; n >= 32; p += 32, n -= 32) Step(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    if (n == 0) return;
    unsigned char both[64] = {};
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(both), before_);
    std::memcpy(both + 32, p, n);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(both + 32));
    const __m256i theirs = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(n)),
                                             _mm256_load_si256(reinterpret_cast<const __m256i*>(steps::kPlaces)));
    faults_ = _mm256_or_si256(faults_, _mm256_and_si256(steps_.Faults(v, before_), theirs));
    before_ = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(both + n));
  }

  __attribute__((target("avx2"))) void Into(Judged& to) const {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to.last), before_);
    if (!_mm256_testz_si256(faults_, faults_)) to.faulty = true;
  }

 private:
  Steps32 steps_;
  __m256i before_, faults_;
};
#endif

}  // namespace dos::utf8
