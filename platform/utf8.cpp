#include "utf8.h"

#include <bit>
#include <cstring>

#include <utf8proc.h>

namespace dos {

namespace utf8 {

std::size_t SequenceLength(unsigned char lead) {
  return static_cast<std::size_t>(utf8proc_utf8class[lead]);
}

std::size_t Decode(const char* p, std::size_t n, char32_t& point) {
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
    // ASCII goes eight bytes at a time, up to the first byte from 0x80 up.
    while (end - p >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p, 8);
      x &= 0x8080808080808080ULL;
      if (x != 0) {
        // The first byte in memory is the lowest on a little-endian host.
        p += (std::endian::native == std::endian::little ? std::countr_zero(x) : std::countl_zero(x)) / 8;
        break;
      }
      p += 8;
    }
    while (p != end && *p < 0x80) ++p;
    if (p == end) break;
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
    multiByte_ = true;
    p += n;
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
