// The page body and title over any bytes. The first two bytes give the
// lengths of the stretches the source is fed in; the rest is the source, and
// also serves as a file name.
//
// The body fed in stretches must be the page a byte-by-byte reading of the
// rules gives; it must be safe HTML (no control byte but the CR LF before a
// paragraph mark, no bare "<", ">" or double quote, every "&" opening one of
// the table's entities) and lose nothing: with the entities read back and
// the paragraph marks taken out, it is the source's bytes from 0x20 up, the
// DOS vowels as their Windows bytes. A source in UTF-8 read as UTF-8 text
// gives the page a character-by-character reading gives, in UTF-8. Every
// way of the conversion (byte by byte, 16 or 32 bytes at a step) gives the
// same page of any bytes, read as either kind of text; the ways that judge
// UTF-8 text as they go judge any bytes as the library does, and never see a
// fault in a stretch of valid UTF-8. The title read back is the name, and a
// name in UTF-8 stays UTF-8. The page lands beside its source.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pagesmith.h"
#include "text.h"
#include "utf8.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

unsigned char WindowsByte(unsigned char c) {
  for (std::size_t k = 0; k < pagesmith::DosLetters.size(); ++k) {
    if (c == pagesmith::DosLetters[k]) return pagesmith::WinLetters[k];
  }
  return c;
}

// The body as the rules read, one byte at a time.
std::string ReferenceBody(std::string_view source) {
  std::string page;
  bool lineHasText = false;
  for (char byte : source) {
    const unsigned char c = WindowsByte(static_cast<unsigned char>(byte));
    if (c == 0x0D || c == 0x0A) {
      if (lineHasText) page += "\r\n<P>";
      lineHasText = false;
    } else if (c >= 0x20) {
      page += pagesmith::Escaped(std::string(1, static_cast<char>(c)));
      lineHasText = true;
    }
  }
  return page;
}

// The body of a UTF-8 text as the rules read, one character at a time: the
// vowels and the reserved characters become entities, every other
// character from 0x20 up is copied whole.
std::string ReferenceUtf8Body(std::string_view source) {
  std::string page;
  bool lineHasText = false;
  for (std::size_t at = 0; at < source.size();) {
    char32_t point = static_cast<unsigned char>(source[at]);
    std::size_t n = point < 0x80 ? 1 : dos::utf8::Decode(source.data() + at, source.size() - at, point);
    Check(n != 0);
    if (point == 0x0D || point == 0x0A) {
      if (lineHasText) page += "\r\n<P>";
      lineHasText = false;
    } else if (point >= 0x20) {
      std::string entity;
      for (const pagesmith::EntityRow& row : pagesmith::EntityTable) {
        if (row.byte == point) entity = row.entity;
      }
      page += entity.empty() ? std::string(source.substr(at, n)) : entity;
      lineHasText = true;
    }
    at += n;
  }
  return page;
}

// The text with every entity turned back into its byte (or, for a UTF-8
// title, the vowel's UTF-8 form) and, in a body (marks given), every
// paragraph mark counted and taken out; aborts on anything that is not safe
// page text. A title keeps the control bytes a file name may hold.
std::string ReadBack(std::string_view page, bool utf8, std::size_t* marks) {
  std::string text;
  for (std::size_t at = 0; at < page.size();) {
    if (marks != nullptr && page.compare(at, 5, "\r\n<P>") == 0) {
      ++*marks;
      at += 5;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(page[at]);
    Check(c != '<' && c != '>' && c != '"' && (c >= 0x20 || marks == nullptr));
    if (c != '&') {
      text += static_cast<char>(c);
      ++at;
      continue;
    }
    bool known = false;
    for (const pagesmith::EntityRow& row : pagesmith::EntityTable) {
      if (page.compare(at, row.entity.size(), row.entity) != 0) continue;
      if (utf8 && row.byte >= 0x80) {
        text += static_cast<char>(0xC0 | (row.byte >> 6));
        text += static_cast<char>(0x80 | (row.byte & 0x3F));
      } else {
        text += static_cast<char>(row.byte);
      }
      at += row.entity.size();
      known = true;
      break;
    }
    Check(known);
  }
  return text;
}

bool IsUtf8(std::string_view text) { return dos::utf8::IsValid(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t steps[2] = {data[0] + 1u, data[1] + 1u};
  const std::string_view source(reinterpret_cast<const char*>(data) + 2, size - 2);

  // The body, fed in stretches of the two lengths in turn, in each way the
  // conversion has.
  std::vector<char> out;
  const bool valid = IsUtf8(source);
  const auto body = [&](bool utf8, pagesmith::ConvertSteps way) {
    pagesmith::PageState state;
    state.Utf8 = utf8;
    const bool judging = utf8 && pagesmith::JudgesUtf8(way);
    std::string page;
    for (std::size_t at = 0, turn = 0; at < source.size(); turn ^= 1) {
      const std::string_view stretch = source.substr(at, steps[turn]);
      out.assign(pagesmith::kMostPerByte * stretch.size(), '\0');  // just the room it asks for
      page.append(out.data(), pagesmith::ConvertText(stretch, state, out.data(), way));
      at += stretch.size();
      Check(!judging || !valid || !state.Judged.faulty);
    }
    Check(!judging || state.Judged.Valid() == valid);
    char held[1];
    page.append(held, pagesmith::FinishText(state, held));
    return page;
  };
  const pagesmith::ConvertSteps ways[] = {pagesmith::ConvertSteps::Plain, pagesmith::ConvertSteps::Vectors16,
                                          pagesmith::ConvertSteps::Widest};
  const std::string page = body(false, pagesmith::ConvertSteps::Widest);
  Check(page == ReferenceBody(source));
  for (pagesmith::ConvertSteps way : ways) Check(body(false, way) == page);
  // Any bytes read as UTF-8 text give the same page in every way.
  const std::string asUtf8 = body(true, pagesmith::ConvertSteps::Plain);
  for (pagesmith::ConvertSteps way : ways) Check(body(true, way) == asUtf8);

  std::size_t marks = 0, lineEnds = 0;
  std::string kept;
  bool lineHasText = false;
  for (char byte : source) {
    const unsigned char c = static_cast<unsigned char>(byte);
    if (c == 0x0D || c == 0x0A) {
      lineEnds += lineHasText ? 1 : 0;
      lineHasText = false;
    } else if (c >= 0x20) {
      kept += static_cast<char>(WindowsByte(c));
      lineHasText = true;
    }
  }
  Check(ReadBack(page, false, &marks) == kept);
  Check(marks == lineEnds);

  // A UTF-8 text read as UTF-8, fed in the same stretches.
  if (IsUtf8(source)) {
    Check(asUtf8 == ReferenceUtf8Body(source));
    Check(IsUtf8(asUtf8));
  }

  // The same bytes as a file name: the title and the page's name.
  const std::string title = pagesmith::TitleText(source);
  const bool utf8 = IsUtf8(source);
  Check(ReadBack(title, utf8, nullptr) == source);
  Check(!utf8 || IsUtf8(title));

  const std::string pageName = pagesmith::PageName(source);
  const std::size_t directory = dos::FileNamePart(source);
  Check(pageName.size() >= 4 && pageName.compare(pageName.size() - 4, 4, ".htm") == 0);
  Check(pageName.compare(0, directory, source.substr(0, directory)) == 0);
  Check(pageName.find_first_of("\\/", directory) == std::string::npos);
  return 0;
}
