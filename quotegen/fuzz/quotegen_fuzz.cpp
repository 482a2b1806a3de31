// The statement builder over any bytes, fed in pieces of a size the input
// chooses: the pieces give the same statements as the whole text, and so
// do builders that take fewer bytes at a time; every
// statement is a line of at most 255 characters holding WRITELN; or
// WRITE/WRITELN of one well-formed string constant; and the statements, read
// back as the compiler reads them, print the text before the first Ctrl-Z,
// line by line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quotegen.h"

namespace {

// The value of a string constant made of 'literals' (an apostrophe doubled
// inside) and #0 codes; false when it is not one.
bool ReadConstant(std::string_view text, std::string& value) {
  std::size_t i = 0;
  if (text.empty()) return false;
  while (i < text.size()) {
    if (text[i] == '#') {
      if (text.substr(i, 2) != "#0") return false;
      value += '\0';
      i += 2;
      continue;
    }
    if (text[i] != '\'') return false;
    ++i;
    for (;;) {
      if (i >= text.size()) return false;
      char c = text[i++];
      if (c == '\'') {
        if (i < text.size() && text[i] == '\'') {
          value += '\'';
          ++i;
          continue;
        }
        break;
      }
      // These could not stand inside a literal read by the compiler.
      if (c == '\r' || c == '\n' || c == '\x1a' || c == '\0') return false;
      value += c;
    }
  }
  return true;
}

// What the statements print, a line end being "\n".
std::string Printed(std::string_view statements) {
  std::string printed;
  while (!statements.empty()) {
    std::size_t end = statements.find("\r\n");
    if (end == std::string_view::npos || end > 255) std::abort();
    std::string_view line = statements.substr(0, end);
    statements.remove_prefix(end + 2);
    if (line == "WRITELN;") {
      printed += '\n';
      continue;
    }
    bool newline = line.substr(0, 9) == "WRITELN (";
    if (!newline && line.substr(0, 7) != "WRITE (") std::abort();
    std::size_t open = newline ? 9 : 7;
    if (line.size() < open + 2 || line.substr(line.size() - 2) != ");") std::abort();
    std::string value;
    if (!ReadConstant(line.substr(open, line.size() - open - 2), value)) std::abort();
    if (value.empty()) std::abort();
    printed += value;
    if (newline) printed += '\n';
  }
  return printed;
}

// The text before the first Ctrl-Z with each line end (CR LF, CR or LF) as
// "\n", and a last line without one ended too.
std::string Expected(std::string_view text) {
  text = text.substr(0, text.find('\x1a'));
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      lines += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lines += c;
    }
  }
  if (!lines.empty() && lines.back() != '\n') lines += '\n';
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 251 + 1;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string whole = quotegen::ConvertText(text);
  std::string fed;
  quotegen::Converter converter(fed);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    if (!converter.Feed(text.substr(at, piece))) break;
  }
  converter.Finish();
  if (fed != whole) std::abort();
  // Fewer bytes at a time, fed in the same pieces, give the same bytes.
  for (quotegen::Converter::Lanes lanes : {quotegen::Converter::Lanes::kSixteen, quotegen::Converter::Lanes::kOne}) {
    std::string narrow;
    quotegen::Converter narrower(narrow, lanes);
    for (std::size_t at = 0; at < text.size(); at += piece) {
      if (!narrower.Feed(text.substr(at, piece))) break;
    }
    narrower.Finish();
    if (narrow != whole) std::abort();
  }
  if (Printed(whole) != Expected(text)) std::abort();
  return 0;
}
