// The conversion of any bytes, as DOS text and as UTF-8 text, with and
// without capitals: every way the processor can convert them writes the
// bytes of the byte-by-byte way. DOS text grows by one byte for each
// accented vowel; UTF-8 text keeps its length.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "caseconv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t vowels = 0;
  for (char c : text) vowels += std::string_view("\x85\x8A\x82\x8D\x95\x97").find(c) != std::string_view::npos;
  for (bool caps : {false, true}) {
    for (bool utf8 : {false, true}) {
      const std::string plain = caseconv::ConvertTextWith(caseconv::Engine::Bytes, text, caps, utf8);
      if (plain.size() != (utf8 ? size : size + vowels)) std::abort();
      for (caseconv::Engine engine : caseconv::Engines()) {
        if (caseconv::ConvertTextWith(engine, text, caps, utf8) != plain) std::abort();
      }
    }
  }
  return 0;
}
