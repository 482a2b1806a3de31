#include "pagesmith.h"

#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console.h"
#include "files.h"
#include "text.h"
#include "utf8.h"

namespace pagesmith {

namespace console = dos::console;

namespace {

// What a source byte turns into on the page: text (the byte itself or an
// entity, padded to kMostPerByte so that it is copied in one piece), nothing,
// or the end of a line.
enum : unsigned char { kText, kDrop, kLineEnd };

struct ByteAction {
  char text[kMostPerByte];
  unsigned char length;
  unsigned char kind;
};

constexpr void SetEntity(ByteAction& action, std::string_view entity) {
  for (std::size_t i = 0; i < entity.size(); ++i) action.text[i] = entity[i];
  action.length = static_cast<unsigned char>(entity.size());
}

// DOS text: the DOS vowels count as their Windows bytes and every row of
// the entity table applies. UTF-8 text: every byte from 0x80 up is part of
// a character that is copied whole, so only the reserved characters (the
// rows below 0x80) apply; the vowels are found as pairs of bytes.
constexpr std::array<ByteAction, 256> MakeByteActions(bool utf8) {
  std::array<ByteAction, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned char c = static_cast<unsigned char>(b);
    for (std::size_t k = 0; k < DosLetters.size() && !utf8; ++k) {
      if (c == DosLetters[k]) c = WinLetters[k];
    }
    ByteAction& action = table[b];
    action.kind = c == 0x0D || c == 0x0A ? kLineEnd : c < 0x20 ? kDrop : kText;
    action.text[0] = static_cast<char>(c);
    action.length = action.kind == kText ? 1 : 0;
    for (const EntityRow& row : EntityTable) {
      if (c == row.byte && (!utf8 || row.byte < 0x80)) SetEntity(action, row.entity);
    }
  }
  return table;
}

constexpr std::array<ByteAction, 256> kActions = MakeByteActions(false);
constexpr std::array<ByteAction, 256> kUtf8Actions = MakeByteActions(true);

// In UTF-8 the six vowels, U+00E0 and its neighbours (the numbers of their
// Windows bytes), are the lead byte 0xC3 and a second byte that holds the
// low six bits of the number.
constexpr unsigned char kUtf8Lead = 0xC3;

// By the second byte after 0xC3: the vowel's entity, padded as the byte
// actions are; length 0 for every other byte.
constexpr std::array<ByteAction, 256> MakeUtf8Vowels() {
  std::array<ByteAction, 256> table{};
  for (const EntityRow& row : EntityTable) {
    if (row.byte >= 0xC0) SetEntity(table[0x80 | (row.byte & 0x3F)], row.entity);
  }
  return table;
}

constexpr std::array<ByteAction, 256> kUtf8Vowels = MakeUtf8Vowels();


constexpr char kParagraph[kMostPerByte] = "\r\n<P>";  // padded like the table's texts
constexpr std::size_t kParagraphLength = 5;

// The number of bytes from p on, within 16, before the first one that is
// not copied as it stands: a byte below 0x20, one of & < > ", and in DOS
// text every byte from 0x80 up, in UTF-8 text the lead byte 0xC3 of the
// vowels. Stores the 16 bytes at out, which has room for them. 16 when all
// of them are copied.
inline unsigned PlainRun(const char* p, char* out, bool utf8) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  // As signed bytes, those from 0x80 up are below 0x20 too.
  __m128i special = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  if (utf8) {
    special = _mm_or_si128(_mm_andnot_si128(_mm_cmplt_epi8(v, _mm_setzero_si128()), special),
                           _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC3))));
  }
  special = _mm_or_si128(special, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                                              _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"')))));
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
  return mask != 0 ? static_cast<unsigned>(std::countr_zero(mask)) : 16u;
#else
  (void)p, (void)out, (void)utf8;
  return 0;
#endif
}

// Whether the 16 bytes from p hold a CR or a LF.
inline bool HoldsLineEnd(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))) != 0;
#else
  (void)p;
  return true;
#endif
}

constexpr std::string_view kTitle = "PAGESMITH  - turns text files into HTML pages";
constexpr std::string_view kDescription =
    "Converts textfiles into HTM pages. (Average overhead:6% Maximum overhead:30%)";
constexpr std::string_view kPrompt = "Enter path & name of the textfile to turn into HTML format:";
constexpr std::string_view kHelp[] = {
    kTitle,
    "Usage: pagesmith FILE...   a page beside each file: NOTE.TXT gives NOTE.htm",
    "       pagesmith           asks for one file name",
    "More in the manual page pagesmith(1).",
};
constexpr std::string_view kOwnSource = "NOT CONVERTED: the page would replace its own source.";

// Writes text on the source's row behind its "Converting" text and ends the
// line there. A text that runs past the right edge of the bottom rows
// scrolls the screen; the row moves up with it, so the next figure still
// lands on it.
void ShowOnRow(PageState& state, std::string_view text, bool clearRest) {
  const long scrolled = console::ScrolledRows();
  console::GotoXY(state.ProgressColumn, state.ProgressRow);
  console::Write(text);
  if (clearRest) console::ClearToEndOfLine();
  console::WriteLine();
  state.ProgressRow -= static_cast<int>(console::ScrolledRows() - scrolled);
}

}  // namespace

std::string PageName(std::string_view name) { return dos::ReplaceExtension(name, "htm"); }

void EscapeChar(std::string& buffer, unsigned char byte, std::string_view entity) {
  if (buffer.find(static_cast<char>(byte)) == std::string::npos) return;
  std::string out;
  out.reserve(buffer.size() + entity.size());
  for (char c : buffer) {
    if (static_cast<unsigned char>(c) == byte) {
      out += entity;
    } else {
      out += c;
    }
  }
  buffer.swap(out);
}

std::string Escaped(std::string_view text) {
  std::string buffer(text);
  for (const EntityRow& row : EntityTable) EscapeChar(buffer, row.byte, row.entity);
  return buffer;
}

std::string TitleText(std::string_view name) {
  if (!dos::utf8::IsValid(name)) return Escaped(name);
  std::string title;
  title.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    char32_t point = static_cast<unsigned char>(name[at]);
    const std::size_t n = point < 0x80 ? 1 : dos::utf8::Decode(name.data() + at, name.size() - at, point);
    // The six vowels are U+00E0 and its neighbours, the same numbers as
    // their Windows bytes, so the table serves for both.
    std::string_view entity;
    for (const EntityRow& row : EntityTable) {
      if (row.byte == point) entity = row.entity;
    }
    if (entity.empty()) {
      title.append(name.substr(at, n));
    } else {
      title += entity;
    }
    at += n;
  }
  return title;
}

std::string PageHead(std::string_view title, bool utf8) {
  std::string head = "<HTML>\r\n<HEAD>\r\n";
  if (utf8) {
    head += Utf8Meta;
    head += "\r\n";
  }
  head += "<TITLE>";
  head += TitleText(title);
  head += "</TITLE>\r\n</HEAD>\r\n<BODY>\r\n<BODY BGCOLOR=#FFFFFF>\r\n";
  return head;
}

namespace {

std::size_t ConvertUtf8Text(std::string_view source, PageState& state, char* out) {
  char* const begin = out;
  bool hasText = state.LineHasText;
  bool lead = false;
  // One source byte: its page text, copied padded (the room of a byte
  // allows it) or, right behind a lead byte held back from the last
  // stretch, exactly.
  const auto put = [&](unsigned char c, bool exact) {
    if (c == kUtf8Lead) {
      lead = true;  // written with the byte behind it
      hasText = true;
      return;
    }
    const ByteAction& action = kUtf8Actions[c];
    if (action.kind == kText) {
      std::memcpy(out, action.text, exact ? action.length : kMostPerByte);
      out += action.length;
      hasText = true;
    } else if (action.kind == kLineEnd) {
      if (hasText) {
        std::memcpy(out, kParagraph, exact ? kParagraphLength : kMostPerByte);
        out += kParagraphLength;
      }
      hasText = false;
    }
  };
  std::size_t i = 0;
  if (state.LeadPending && !source.empty()) {
    const auto c = static_cast<unsigned char>(source[0]);
    const ByteAction& vowel = kUtf8Vowels[c];
    if (vowel.length != 0) {
      std::memcpy(out, vowel.text, vowel.length);
      out += vowel.length;
    } else {
      *out++ = static_cast<char>(kUtf8Lead);
      put(c, true);
    }
    i = 1;
  } else {
    lead = state.LeadPending;
  }
  const auto step = [&](unsigned char c) {
    if (lead) {
      // The byte behind a lead byte: the two bytes had the room of two.
      lead = false;
      const ByteAction& vowel = kUtf8Vowels[c];
      if (vowel.length != 0) {
        std::memcpy(out, vowel.text, kMostPerByte);
        out += vowel.length;
        return;
      }
      *out++ = static_cast<char>(kUtf8Lead);
    }
    put(c, false);
  };
  // Plain runs are copied sixteen bytes at a time as they stand; the byte
  // that ends one (with the byte behind it, for a vowel's lead byte) goes
  // its own way, and the next run starts behind it.
  while (!lead && source.size() - i >= 16) {
    const unsigned n = PlainRun(source.data() + i, out, true);
    out += n;
    i += n;
    if (n == 16) {
      hasText = true;
      continue;
    }
    if (n != 0) hasText = true;
    const auto c = static_cast<unsigned char>(source[i++]);
    if (c == kUtf8Lead && i < source.size()) {
      const ByteAction& vowel = kUtf8Vowels[static_cast<unsigned char>(source[i])];
      hasText = true;
      if (vowel.length != 0) {
        std::memcpy(out, vowel.text, kMostPerByte);
        out += vowel.length;
        ++i;
      } else {
        *out++ = static_cast<char>(kUtf8Lead);  // the byte behind it starts the next run
      }
      continue;
    }
    put(c, false);
  }
  for (; i < source.size(); ++i) step(static_cast<unsigned char>(source[i]));
  state.LineHasText = hasText;
  state.LeadPending = lead;
  return static_cast<std::size_t>(out - begin);
}

}  // namespace

std::size_t FinishText(PageState& state, char* out) {
  if (!state.LeadPending) return 0;
  state.LeadPending = false;
  *out = static_cast<char>(kUtf8Lead);
  return 1;
}

std::size_t ConvertText(std::string_view source, PageState& state, char* out) {
  if (state.Utf8) return ConvertUtf8Text(source, state, out);
  char* const begin = out;
  // The line has text when it had some before this stretch, or when
  // anything was written since its start: a dropped byte writes nothing.
  bool hadText = state.LineHasText;
  char* lineStart = out;
  const char* p = source.data();
  const char* const end = p + source.size();
  // A dropped byte writes nothing (its length is 0); only a line end asks
  // for a choice.
  const auto step = [&](unsigned char c) {
    const ByteAction& action = kActions[c];
    if (action.kind == kLineEnd) {
      if (hadText || out != lineStart) {
        std::memcpy(out, kParagraph, kMostPerByte);
        out += kParagraphLength;
      }
      hadText = false;
      lineStart = out;
      return;
    }
    std::memcpy(out, action.text, kMostPerByte);
    out += action.length;
  };
  // Sixteen bytes at a time: copied as they stand when none of them needs
  // more, else through the table one by one. (DOS text holds a byte that
  // needs more every few bytes, and a loop without choices beats going on
  // right behind each of them.)
  for (; end - p >= 16; p += 16) {
    if (PlainRun(p, out, false) == 16) {
      out += 16;
      continue;
    }
    if (HoldsLineEnd(p)) {
      for (int k = 0; k < 16; ++k) step(static_cast<unsigned char>(p[k]));
      continue;
    }
    // Without a line end every byte is its text, of its length (0 for a
    // dropped byte): no choice to make.
    for (int k = 0; k < 16; ++k) {
      const ByteAction& action = kActions[static_cast<unsigned char>(p[k])];
      std::memcpy(out, action.text, kMostPerByte);
      out += action.length;
    }
  }
  for (; p != end; ++p) step(static_cast<unsigned char>(*p));
  state.LineHasText = hadText || out != lineStart;
  return static_cast<std::size_t>(out - begin);
}

std::int64_t Percent(std::int64_t done, std::int64_t size) { return size > 0 ? done * 100 / size : 0; }

std::int64_t NextFigureAt(std::int64_t last, std::int64_t size) {
  if (size <= 0) return 0;
  // The smallest p with p x 100 div size > last, computed without forming
  // (last + 1) x size, which could pass the 64-bit range for huge sizes.
  std::int64_t target = last + 1;
  std::int64_t p = size / 100 * target + (size % 100 * target + 99) / 100;
  return p < size ? p : size;
}

std::string ProgressText(std::int64_t percent) {
  std::string text = "(";
  text += dos::Decimal(percent);
  text += "% done)";
  return text;
}

std::int64_t Overhead(std::int64_t pageSize, std::int64_t sourceSize) {
  return (pageSize - sourceSize) * 100 / sourceSize;
}

std::string DoneText(std::int64_t pageSize, std::int64_t sourceSize) {
  std::string text = "DONE. (+";
  if (sourceSize <= 0) {
    text += dos::Decimal(pageSize);
    text += " bytes)";
  } else {
    text += dos::Decimal(Overhead(pageSize, sourceSize));
    text += "%)";
  }
  return text;
}

void MakePage(const std::string& name) {
  // The source is opened for reading and writing, as record files are.
  dos::InFile source = dos::InFile::Open(name);
  PageState state;
  console::Write("Converting ");
  console::Write(name);
  console::Write(".. ");
  state.ProgressColumn = console::WhereX();
  console::WriteLine();
  state.ProgressRow = console::WhereY() - 1;

  const std::string pageName = PageName(name);
  if (dos::SameFile(name, pageName)) {
    ShowOnRow(state, kOwnSource, true);
    return;
  }
  // UTF-8 text or DOS text, decided before the page is begun.
  state.Utf8 = dos::SurveyFile(source).utf8;
  dos::OutFile page = dos::OutFile::CreateDerived(pageName, &source);
  page.Write(PageHead(name, state.Utf8));

  const std::int64_t size = source.Size();
  std::int64_t done = 0;
  std::int64_t nextFigure = NextFigureAt(0, size);
  // The page text is made straight in the page's buffer, a stretch of the
  // source at a time.
  constexpr std::size_t kStretch = dos::OutFile::kRoomMost / kMostPerByte;
  for (;;) {
    // A figure is taken before the byte at its position is read; the
    // source goes in stretches that end where the next figure is due.
    if (done == nextFigure && done < size) {
      state.LastPercent = Percent(done, size);
      ShowOnRow(state, ProgressText(state.LastPercent), false);
      nextFigure = NextFigureAt(state.LastPercent, size);
    }
    std::string_view block = source.Peek();
    if (block.empty()) break;
    if (done < nextFigure && nextFigure - done < static_cast<std::int64_t>(block.size())) {
      block = block.substr(0, static_cast<std::size_t>(nextFigure - done));
    }
    block = block.substr(0, kStretch);
    char* const text = page.Room(kMostPerByte * block.size());
    page.Wrote(ConvertText(block, state, text));
    source.Skip(block.size());
    done += static_cast<std::int64_t>(block.size());
  }
  char held[1];
  page.Write(std::string_view(held, FinishText(state, held)));
  page.Write(PageTail);
  const std::int64_t pageSize = page.Position();
  source.Close();
  // The page is written out before its row says DONE, so a failing write
  // ends the run with its report, never after a DONE.
  page.Close();
  ShowOnRow(state, DoneText(pageSize, done), true);
}

int Run(const dos::Arguments& args) {
  if (dos::AsksForHelp(args)) {
    for (std::string_view line : kHelp) console::WriteLine(line);
    return 0;
  }
  console::WriteLine(kTitle);
  console::WriteLine(kDescription);
  console::WriteLine();
  if (!args.empty()) {
    for (const std::string& name : args) MakePage(name);
    return 0;
  }
  console::WriteLine(kPrompt);
  std::string answer = console::ReadLine();
  console::WriteLine();
  if (!answer.empty()) MakePage(answer);
  return 0;
}

}  // namespace pagesmith
