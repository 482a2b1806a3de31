// The streaming converter over any bytes, cut into blocks of any sizes: its
// output is always the text converted line by line in the plain way (up to
// the first Ctrl-Z; a CR and one LF behind it end a line; the spaces at a
// line's end dropped before the table is applied; CR LF after each line).
//
// The first byte of the input picks the block sizes; when its top bit is
// set, the rest is repeated past 64 KiB so that the converter's own output
// blocks fill up and runs of spaces and line ends meet their bounds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cpconv.h"

namespace {

std::string ConvertLineByLine(std::string_view text) {
  text = text.substr(0, text.find('\x1a'));
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t cr = text.find('\r', at);
    std::string_view line = text.substr(at, cr == std::string_view::npos ? std::string_view::npos : cr - at);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    for (char c : line) out += static_cast<char>(cpconv::CharTable[static_cast<unsigned char>(c)]);
    out += "\r\n";
    if (cr == std::string_view::npos) break;
    at = cr + 1;
    if (at < text.size() && text[at] == '\n') ++at;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned pick = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((pick & 0x80) != 0 && !text.empty()) {
    std::string once = text;
    while (text.size() < 70000) text += once;
  }
  const std::string expected = ConvertLineByLine(text);

  // The converter taking the wide steps where the processor can, and
  // keeping to the steps every processor can take.
  for (bool wide : {true, false}) {
    std::string got;
    cpconv::TextConverter converter([&got](std::string_view d) { got.append(d); }, wide);
    // Block sizes 1 to 16, or 1 to 16 times 4093 bytes, turn by turn.
    const std::size_t unit = (pick & 0x40) != 0 ? 4093 : 1;
    std::string_view rest(text);
    bool ended = false;
    for (unsigned turn = 0; !rest.empty(); ++turn) {
      std::size_t n = unit * (1 + ((pick + turn * 7) & 0x0F));
      std::string_view block = rest.substr(0, n);
      rest.remove_prefix(block.size());
      bool more = converter.Feed(block);
      if (ended && more) std::abort();  // once ended, the text stays ended
      ended = !more;
      if (more && block.find('\x1a') != std::string_view::npos) std::abort();
    }
    converter.Finish();
    if (got != expected) std::abort();
  }
  return 0;
}
