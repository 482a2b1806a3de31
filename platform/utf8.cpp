#include "utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include <utf8proc.h>

#include "utf8_steps.h"

namespace dos {

namespace utf8 {

std::size_t SequenceLength(unsigned char lead) {
  return static_cast<std::size_t>(utf8proc_utf8class[lead]);
}

std::size_t DecodeOther(const char* p, std::size_t n, char32_t& point) {
  utf8proc_int32_t decoded = 0;
  const utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(p),
                                                   static_cast<utf8proc_ssize_t>(n), &decoded);
  if (length <= 0) return 0;
  point = static_cast<char32_t>(decoded);
  return static_cast<std::size_t>(length);
}

bool IsValid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    char32_t point;
    const std::size_t n = Decode(text.data() + at, text.size() - at, point);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

int Width(char32_t point) { return utf8proc_charwidth(static_cast<utf8proc_int32_t>(point)); }

bool StandsAlone(char32_t point) {
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(point))->boundclass == UTF8PROC_BOUNDCLASS_OTHER;
}

bool CharacterBreaks::Between(char32_t before, char32_t after) {
  return utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(before),
                                          static_cast<utf8proc_int32_t>(after), &state_);
}

std::size_t CutWithin(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  CharacterBreaks breaks;
  std::size_t cut = 0;
  char32_t before = 0;
  for (std::size_t at = 0; at <= max;) {
    char32_t point = 0xFFFD;  // a byte that is no valid character stands alone
    std::size_t n = Decode(text.data() + at, text.size() - at, point);
    if (n == 0) n = 1;
    if (at > 0 && breaks.Between(before, point)) cut = at;
    before = point;
    at += n;
  }
  return cut;
}

}  // namespace utf8

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The processor is asked once, its description set up first (these run
// among the constructors, maybe before the one that sets it up).
const bool kHaveByteShuffle = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
const bool kHaveWideVectors = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// Judges the bytes from p, the start of a character, sixteen at a time,
// each block with the one before it, so that the step never waits for a
// judgement. Returns where it stopped: at the start of the character that
// the last block leaves unfinished, or where fewer than sixteen bytes are
// left; invalid when a fault was found. seen gets the bytes from 0x80 up.
__attribute__((target("ssse3"))) const unsigned char* JudgeBlocks(const unsigned char* p, const unsigned char* end,
                                                                 bool& invalid, unsigned& seen) {
  const utf8::Steps16 steps;
  __m128i before = _mm_setzero_si128();
  __m128i unfinished = _mm_setzero_si128();
  const auto none = [](__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; };
  unsigned high = 0;  // the bytes from 0x80 up in the last block
  while (end - p >= 16) {
    if (high == 0 && end - p >= 64 && none(unfinished)) {
      // Behind ASCII, ASCII goes 64 bytes at a time.
      const auto load = [p](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)); };
      if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(load(0), load(1)), _mm_or_si128(load(2), load(3)))) == 0) {
        p += 64;
        before = _mm_setzero_si128();
        continue;
      }
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    high = static_cast<unsigned>(_mm_movemask_epi8(v));
    seen |= high;
    // ASCII blocks too: a character that the block before left unfinished
    // is cut short by them.
    if (!none(steps.Faults(v, before))) {
      invalid = true;
      return p;
    }
    unfinished = utf8::Steps16::Unfinished(v);
    before = v;
    p += 16;
  }
  if (!none(unfinished)) {
    alignas(16) unsigned char last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), before);
    p -= last[15] >= 0xC0 ? 1 : last[14] >= 0xE0 ? 2 : 3;
  }
  return p;
}
// The same judgement thirty-two bytes at a time. The faults found are
// gathered and looked at once a block, with no step waiting on them.
__attribute__((target("avx2"))) const unsigned char* JudgeWideBlocks(const unsigned char* p, const unsigned char* end,
                                                                    bool& invalid, unsigned& seen) {
  const utf8::Steps32 steps;
  __m256i before = _mm256_setzero_si256();
  __m256i unfinished = _mm256_setzero_si256();
  __m256i high = _mm256_setzero_si256();  // every byte met, for those from 0x80 up
  while (end - p >= 32) {
    // The text is asked for ahead of the judging, past the end of each page,
    // where the processor stops looking ahead itself (the address is only
    // handed to it, never read).
    __builtin_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + 2048));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if (_mm256_movemask_epi8(v) == 0) {
      // ASCII cuts short a character the block before left unfinished.
      if (!_mm256_testz_si256(unfinished, unfinished)) {
        invalid = true;
        return p;
      }
      before = v;
      p += 32;
      continue;
    }
    high = _mm256_or_si256(high, v);
    const __m256i faults = steps.Faults(v, before);
    if (!_mm256_testz_si256(faults, faults)) {
      invalid = true;
      return p;
    }
    unfinished = utf8::Steps32::Unfinished(v);
    before = v;
    p += 32;
  }
  seen |= static_cast<unsigned>(_mm256_movemask_epi8(high));
  if (!_mm256_testz_si256(unfinished, unfinished)) {
    alignas(32) unsigned char last[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(last), before);
    p -= last[31] >= 0xC0 ? 1 : last[30] >= 0xE0 ? 2 : 3;
  }
  return p;
}
#else
constexpr bool kHaveByteShuffle = false;
#endif

}  // namespace

void TextSurvey::Feed(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  if (lineEnds_) {
    if (!kind_.carriageReturn && std::memchr(p, '\r', bytes.size()) != nullptr) kind_.carriageReturn = true;
    if (!kind_.lineFeed && std::memchr(p, '\n', bytes.size()) != nullptr) kind_.lineFeed = true;
  }
  if (invalid_) return;
  char32_t point;
  if (pendingLength_ > 0) {
    // The character the last block cut, completed from this one.
    const std::size_t need = utf8::SequenceLength(pending_[0]);
    while (pendingLength_ < need && pendingLength_ < sizeof pending_ && p != end) pending_[pendingLength_++] = *p++;
    if (pendingLength_ < need) return;
    if (utf8::Decode(reinterpret_cast<const char*>(pending_), pendingLength_, point) == 0) {
      invalid_ = true;
      return;
    }
    pendingLength_ = 0;
    multiByte_ = true;
  }
  while (p != end) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (kHaveByteShuffle && steps_ != SurveySteps::Plain) {
      unsigned seen = 0;
      if (kHaveWideVectors && steps_ == SurveySteps::Widest) p = JudgeWideBlocks(p, end, invalid_, seen);
      if (!invalid_) p = JudgeBlocks(p, end, invalid_, seen);
      if (seen != 0) multiByte_ = true;
      if (invalid_) return;
    } else
#endif
    {
#if defined(__SSE2__)
    // Sixteen bytes at a time while they hold only ASCII, two-byte
    // characters (a lead byte 0xC2 to 0xDF and one continuation byte) and
    // three-byte ones whose lead byte is 0xE1 to 0xEC or 0xEE to 0xEF (with
    // two continuation bytes): for these the rule has no exception. Any
    // other byte from 0x80 up (the overlong, surrogate and four-byte forms,
    // and bytes that are invalid) ends this, and the library judges it.
    unsigned seen = 0;
    unsigned carry = 0;    // the continuation bytes a character of the last sixteen asks of these
    std::ptrdiff_t back = 0;  // how far before p that character begins
    unsigned high = 0;        // the bytes from 0x80 up among the last sixteen
    for (;;) {
      if (high == 0 && carry == 0 && end - p >= 64) {
        // Behind ASCII, ASCII goes 64 bytes at a time.
        const auto load = [p](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)); };
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(load(0), load(1)), _mm_or_si128(load(2), load(3)))) == 0) {
          p += 64;
          continue;
        }
      }
      if (end - p < 16) break;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      high = static_cast<unsigned>(_mm_movemask_epi8(v));
      const auto mask = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
      // As signed bytes: 0x80 to 0xBF are -128 to -65, 0xC2 to 0xDF -62 to
      // -33, 0xE0 to 0xEF -32 to -17 (0xE0 is -32, 0xED is -19).
      const unsigned continuation = mask(_mm_cmplt_epi8(v, _mm_set1_epi8(-64)));
      const unsigned lead2 = mask(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32))));
      const unsigned lead3 = mask(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-33)), _mm_cmplt_epi8(v, _mm_set1_epi8(-16)))) &
                             ~mask(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(-32)), _mm_cmpeq_epi8(v, _mm_set1_epi8(-19))));
      // Every continuation byte is one a lead byte before it asks for, and
      // every byte from 0x80 up is a lead or a continuation byte.
      const unsigned asked = ((lead2 << 1) | (lead3 << 1) | (lead3 << 2) | carry) & 0xFFFFu;
      if (continuation != asked || high != (lead2 | lead3 | continuation)) break;
      seen |= high;
      // A character that runs past the sixteen bytes asks its last bytes of
      // the next ones. The step is always sixteen, so that no block waits
      // for the one before it to be judged.
      carry = (((lead2 | lead3) >> 15) & 1u) | ((lead3 >> 14) & 1u) | (((lead3 >> 15) & 1u) << 1);
      back = ((lead2 | lead3) & 0x8000u) != 0 ? 1 : (lead3 & 0x4000u) != 0 ? 2 : 0;
      p += 16;
    }
    // The bytes below go from the start of a character.
    if (carry != 0) p -= back;
    if (seen != 0) multiByte_ = true;
#endif
    }
    // Byte by byte over the next sixteen at least, then back to the blocks.
    const unsigned char* const stop = end - p > 16 ? p + 16 : end;
    while (p < stop) {
      if (*p < 0x80) {
        ++p;
        continue;
      }
      multiByte_ = true;
      if (*p >= 0xC2 && *p <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
        p += 2;  // two bytes, checked in place as above
        continue;
      }
      const std::size_t need = utf8::SequenceLength(*p);
      if (need == 0) {
        invalid_ = true;
        return;
      }
      if (static_cast<std::size_t>(end - p) < need) {
        pendingLength_ = static_cast<std::size_t>(end - p);
        std::memcpy(pending_, p, pendingLength_);
        return;
      }
      const std::size_t n = utf8::Decode(reinterpret_cast<const char*>(p), need, point);
      if (n == 0) {
        invalid_ = true;
        return;
      }
      p += n;
    }
  }
}

TextKind TextSurvey::Result() const {
  TextKind kind = kind_;
  // A character still cut at the end of the text is invalid.
  kind.utf8 = !invalid_ && multiByte_ && pendingLength_ == 0;
  return kind;
}

TextKind SurveyText(std::string_view text) {
  TextSurvey survey(true);
  survey.Feed(text);
  return survey.Result();
}

TextKind SurveyFile(InFile& file, bool lineEnds) {
  const std::int64_t start = file.Position();
  TextSurvey survey(lineEnds);
  for (std::string_view block = file.Peek(); !block.empty() && !survey.Settled(); block = file.Peek()) {
    survey.Feed(block);
    file.Skip(block.size());
  }
  file.Seek(start);
  return survey.Result();
}

}  // namespace dos
