// The line breaker over any bytes. The first byte picks the sizes of the
// pieces the text is fed in (the program feeds its blocks in pieces that end
// where the progress figure grows); the rest is the text.
//
// Properties: no line of the result holds more than 78 columns (bytes of
// DOS text, columns as shown of UTF-8 text, whose lines stay valid UTF-8)
// or any byte below 0x20; every kept byte other than a blank comes out, in its
// order; the result does not depend on how the text was cut into pieces; for
// DOS text it is what the plain byte-by-byte rule gives (break behind the last break
// character at or before column 78, drop a blank there and the blanks that
// would open a continuation longer than one character, cut hard after
// column 78 when there is no break character); for UTF-8 text the lines
// taken straight from the bytes (16 or 64 at a time, from one window of bytes
// or 32 at a time, or from the classes of whole blocks) are those the line
// buffer makes; and the progress steps are
// the first counts at which the whole percentage grows.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reflow.h"
#include "utf8.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Breaks(char c) {
  for (char b : {' ', '!', ')', ',', '.', ':', ';', '?', ']', '}'}) {
    if (c == b) return true;
  }
  return false;
}

// The rule one byte at a time, on a plain string.
std::string Plain(std::string_view text, std::string_view end) {
  std::string result, line;
  auto put = [&result, end](std::string_view s) {
    result += s;
    result += end;
  };
  char before = 0;
  for (char c : text) {
    const bool afterCarriageReturn = before == '\r';
    before = c;
    if (c == '\r' || (c == '\n' && !afterCarriageReturn)) {
      put(line);
      line.clear();
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) continue;
    line += c;
    if (line.size() <= 78) continue;
    std::size_t pos = 78;
    while (pos > 0 && !Breaks(line[pos - 1])) --pos;
    if (pos == 0) {
      pos = 78;
    } else if (line[pos - 1] == ' ') {
      --pos;
    }
    put(std::string_view(line).substr(0, pos));
    line.erase(0, pos);
    while (line.size() > 1 && line[0] == ' ') line.erase(0, 1);
  }
  put(line);
  return result;
}

std::string WithoutBlanks(std::string_view text, bool alsoControl) {
  std::string kept;
  for (char c : text) {
    if (c == ' ' || (alsoControl && static_cast<unsigned char>(c) < 0x20)) continue;
    kept += c;
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 97;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const dos::TextKind kind = dos::SurveyText(text);
  const std::string_view lineEnd = reflow::LineEndFor(kind);
  const std::string whole = reflow::Rewrap(text);
  if (!kind.utf8) Check(whole == Plain(text, lineEnd));
  if (kind.utf8) {
    // The lines of a wrapper that takes only the fast ways asked for.
    const auto lines = [&text, lineEnd](bool fastLines, bool wholeBlocks = true, bool straightLines = true,
                                        bool windowLines = true) {
      std::string made;
      reflow::Utf8LineWrapper wrapper(
          [&made, lineEnd](std::string_view line) {
            made += line;
            made += lineEnd;
          },
          fastLines, wholeBlocks, straightLines, windowLines);
      wrapper.Feed(text);
      wrapper.Finish();
      return made;
    };
    // Lines taken straight from the bytes are those of the line buffer.
    const std::string plain = lines(false);
    Check(whole == plain);
    // And those taken 16 bytes a step where whole blocks are the way.
    Check(lines(true, false) == plain);
    // And those taken straight from the bytes 32 at a time, never from
    // one window of bytes.
    Check(lines(true, true, true, false) == plain);
    // And those taken from the classes of whole blocks alone, never
    // straight from the bytes.
    Check(lines(true, true, false) == plain);
  }

  // In pieces of changing sizes.
  std::string pieces;
  auto out = [&pieces, lineEnd](std::string_view line) {
    pieces += line;
    pieces += lineEnd;
  };
  reflow::LineWrapper wrapper;
  reflow::Utf8LineWrapper utf8(out);
  for (std::size_t at = 0, n = piece; at < text.size(); at += n, n = n % 97 + 1) {
    if (kind.utf8) {
      utf8.Feed(text.substr(at, n));
    } else {
      wrapper.Feed(text.substr(at, n), out);
    }
  }
  if (kind.utf8) {
    utf8.Finish();
  } else {
    wrapper.Finish(out);
  }
  Check(pieces == whole);

  // Line by line: the line end ends each, nothing else below 0x20, at most
  // 78 columns (bytes in DOS text, as shown in UTF-8 text, whose lines stay
  // valid UTF-8).
  std::string joined;
  for (std::size_t at = 0; at < whole.size();) {
    std::size_t end = whole.find(lineEnd, at);
    Check(end != std::string::npos);
    std::string_view line(whole.data() + at, end - at);
    for (char c : line) Check(static_cast<unsigned char>(c) >= 0x20);
    if (kind.utf8) {
      Check(dos::utf8::IsValid(line));
      int columns = 0;
      for (std::size_t i = 0; i < line.size();) {
        char32_t point = static_cast<unsigned char>(line[i]);
        const std::size_t n = point < 0x80 ? 1 : dos::utf8::Decode(line.data() + i, line.size() - i, point);
        columns += dos::utf8::Width(point);
        i += n;
      }
      Check(columns <= reflow::kLineWidth || line.size() == reflow::Utf8LineWrapper::kMaxLineBytes);
    } else {
      Check(line.size() <= static_cast<std::size_t>(reflow::kLineWidth));
    }
    joined += line;
    at = end + lineEnd.size();
  }
  Check(WithoutBlanks(joined, false) == WithoutBlanks(text, true));

  // Progress: the step is the first count at which the figure passes last.
  const std::int64_t total = static_cast<std::int64_t>(size) * (1 + data[0]);
  for (std::int64_t last = 0; last < 100; last += 1 + data[0] % 7) {
    std::int64_t step = reflow::NextPercentStep(last, total);
    Check(step >= 1 && step <= total);
    Check(reflow::Percent(step, total) > last && reflow::Percent(step - 1, total) <= last);
  }
  Check(reflow::NextPercentStep(100, total) == INT64_MAX);
  return 0;
}
