#include "quotegen.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "console.h"
#include "files.h"
#include "text.h"

namespace quotegen {

namespace {

constexpr char kCtrlZ = 26;

// The bytes that end a line or the text, or cannot stand in a literal as
// they are.
constexpr std::array<bool, 256> MakeMarks() {
  std::array<bool, 256> marks{};
  marks['\r'] = marks['\n'] = marks[static_cast<unsigned char>(kCtrlZ)] = true;
  marks['\''] = marks[0] = true;
  return marks;
}
constexpr std::array<bool, 256> kMarks = MakeMarks();

void WriteUsage() {
  dos::console::WriteLine("QUOTEGEN  - turns a text file into Pascal WRITELN statements");
  dos::console::WriteLine("Converts an ASCII text into its equivalent Pascal sourcecode (WRITELN).");
  dos::console::WriteLine();
  dos::console::WriteLine("Syntax: QUOTEGEN txt-file");
}

bool AsksForHelp(const std::string& word) { return word == "--help" || word == "-h" || word == "/?"; }

}  // namespace

std::string OutputName(std::string_view word) { return dos::ReplaceExtension(word, "pas"); }

char* Converter::Room(std::size_t size) {
  if (file_ != nullptr) return file_->Room(size);
  textSize_ = text_->size();
  text_->resize(textSize_ + size);
  return text_->data() + textSize_;
}

void Converter::Wrote(std::size_t n) {
  if (file_ != nullptr) {
    file_->Wrote(n);
  } else {
    text_->resize(textSize_ + n);
  }
}

void Converter::WritePiece(std::string_view keyword) {
  constexpr std::string_view kOpen = " ('", kClose = "');\r\n";
  char* const start = Room(keyword.size() + kOpen.size() + kLiteralMax + kClose.size());
  char* out = start;
  const auto put = [&out](const char* data, std::size_t n) {
    std::memcpy(out, data, n);
    out += n;
  };
  put(keyword.data(), keyword.size());
  put(kOpen.data(), kOpen.size());
  put(literal_, length_);
  put(kClose.data(), kClose.size());
  Wrote(static_cast<std::size_t>(out - start));
  length_ = 0;
}

namespace {

// The form of a byte that cannot stand in a literal as it is, or empty. An
// apostrophe is doubled; a NUL, which the compiler reads as a blank inside a
// literal, is the character code #0 between two literals ('a'#0'b').
std::string_view EscapedForm(char c) {
  if (c == '\'') return "''";
  if (c == '\0') return "'#0'";
  return {};
}

// The number of bytes from p on, at most n, before the first that ends a
// line or the text or cannot stand in a literal as it is (CR, LF, Ctrl-Z,
// the apostrophe, NUL).
std::size_t PlainRun(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), eof = _mm_set1_epi8(kCtrlZ);
  const __m128i quote = _mm_set1_epi8('\''), nul = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, eof), _mm_cmpeq_epi8(v, quote)),
                                                  _mm_cmpeq_epi8(v, nul)));
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  while (i < n && !kMarks[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
const bool kHaveByteShuffle = __builtin_cpu_supports("ssse3");

// For each pattern of apostrophes among 8 bytes, the byte shuffle that
// writes the 8 bytes with every apostrophe doubled (8 to 16 bytes).
struct DoublingTable {
  alignas(16) unsigned char shuffle[256][16];
};

constexpr DoublingTable MakeDoublingTable() {
  DoublingTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned i = 0; i < 8; ++i) {
      table.shuffle[mask][at++] = static_cast<unsigned char>(i);
      if ((mask >> i) & 1) table.shuffle[mask][at++] = static_cast<unsigned char>(i);
    }
    while (at < 16) table.shuffle[mask][at++] = 0x80;
  }
  return table;
}

constexpr DoublingTable kDoubling = MakeDoublingTable();

// Writes the 16 bytes of v to out with their apostrophes (the bits of
// quotes) doubled; writes up to 32 bytes.
__attribute__((target("ssse3"))) inline void PutDoubled(__m128i v, unsigned quotes, char* out) {
  const __m128i low = _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kDoubling.shuffle[quotes & 0xFF])));
  const __m128i high = _mm_shuffle_epi8(_mm_srli_si128(v, 8),
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(kDoubling.shuffle[quotes >> 8])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 + std::popcount(quotes & 0xFF)), high);
}
#else
constexpr bool kHaveByteShuffle = false;
#endif

}  // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("ssse3,popcnt"))) static const char* AddBlocksWide(const char* p, const char* end, char* literal,
                                                                        std::size_t& length, bool& started) {
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), eof = _mm_set1_epi8(kCtrlZ);
  const __m128i quote = _mm_set1_epi8('\''), nul = _mm_setzero_si128();
  // A block of 16 becomes at most 32 bytes of the literal.
  while (end - p >= 16 && length + 32 <= kLiteralMax) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, eof), _mm_cmpeq_epi8(v, nul)))));
    if (marks == 0) {
      PutDoubled(v, quotes, literal + length);
      length += 16 + static_cast<unsigned>(std::popcount(quotes));
      started = true;
      p += 16;
      continue;
    }
    // The bytes before the first mark are taken; what is written behind
    // them is overwritten later.
    const unsigned taken = static_cast<unsigned>(std::countr_zero(marks));
    const unsigned takenQuotes = quotes & ((1u << taken) - 1);
    PutDoubled(v, takenQuotes, literal + length);
    length += taken + static_cast<unsigned>(std::popcount(takenQuotes));
    started |= taken != 0;
    return p + taken;
  }
  return p;
}
#endif

const char* Converter::AddBlocks(const char* p, const char* end) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kHaveByteShuffle) return AddBlocksWide(p, end, literal_, length_, lineStarted_);
#endif
  (void)end;
  return p;
}

void Converter::AddToLine(std::string_view text) {
  if (!text.empty()) lineStarted_ = true;
  while (!text.empty()) {
    std::size_t room = kLiteralMax - length_;
    if (room == 0) {
      // More of the line follows, so the full literal is a leading piece.
      WritePiece("WRITE");
      continue;
    }
    std::size_t n = std::min(room, text.size());
    std::memcpy(literal_ + length_, text.data(), n);
    length_ += n;
    text.remove_prefix(n);
  }
}

void Converter::AddEscaped(char c) {
  lineStarted_ = true;
  std::string_view form = EscapedForm(c);
  // The form stays whole within one literal.
  if (kLiteralMax - length_ < form.size()) WritePiece("WRITE");
  std::memcpy(literal_ + length_, form.data(), form.size());
  length_ += form.size();
}

void Converter::EndLine() {
  if (lineStarted_) {
    WritePiece("WRITELN");
  } else {
    constexpr std::string_view kEmpty = "WRITELN;\r\n";
    std::memcpy(Room(kEmpty.size()), kEmpty.data(), kEmpty.size());
    Wrote(kEmpty.size());
  }
  lineStarted_ = false;
}

bool Converter::Feed(std::string_view text) {
  if (ended_) return false;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    if (afterCr_) {
      afterCr_ = false;
      if (*p == '\n') {
        ++p;
        continue;
      }
    }
    p = AddBlocks(p, end);
    if (p == end) break;
    // Near the end of a literal or of the piece of text, and at a mark, the
    // bytes go one run at a time.
    const std::size_t most = std::min<std::size_t>(static_cast<std::size_t>(end - p), 16);
    const std::size_t n = PlainRun(p, most);
    AddToLine(std::string_view(p, n));
    p += n;
    if (n == most) continue;
    const char mark = *p++;
    if (mark == '\'' || mark == '\0') {
      AddEscaped(mark);
      continue;
    }
    if (mark == kCtrlZ) {
      ended_ = true;
      return false;
    }
    EndLine();
    afterCr_ = mark == '\r';
  }
  return true;
}

void Converter::Finish() {
  if (lineStarted_) EndLine();
}

std::string ConvertText(std::string_view text) {
  std::string out;
  Converter converter(out);
  converter.Feed(text);
  converter.Finish();
  return out;
}

int Run(const dos::Arguments& args) {
  if (args.size() != 1 || AsksForHelp(args[0])) {
    WriteUsage();
    return 0;
  }
  const std::string& word = args[0];
  dos::InFile source = dos::InFile::Open(word, dos::Access::Read);
  const std::string outName = OutputName(word);
  if (dos::SameFile(word, outName)) {
    dos::console::WriteLine("The output " + outName + " would be the source itself; nothing written.");
    return 0;
  }
  dos::OutFile output = dos::OutFile::CreateDerived(outName, &source);

  // The statements are made straight in the output's buffer.
  Converter converter(output);
  for (;;) {
    std::string_view chunk = source.Peek();
    if (chunk.empty()) break;
    bool more = converter.Feed(chunk);
    source.Skip(chunk.size());
    if (!more) break;
  }
  converter.Finish();
  source.Close();
  output.Close();
  return 0;
}

}  // namespace quotegen
