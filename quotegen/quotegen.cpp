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
const bool kHaveSixteen = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
const bool kHaveThirtyTwo = kHaveSixteen && __builtin_cpu_supports("avx2");

// For each pattern of apostrophes among 8 bytes, the byte shuffles that write
// them with every apostrophe doubled (8 to 16 bytes), taking them from the
// low or the high half of 16 bytes, and the number of bytes written.
struct DoublingTable {
  alignas(16) unsigned char low[256][16];
  alignas(16) unsigned char high[256][16];
  unsigned char size[256];
};

constexpr DoublingTable MakeDoublingTable() {
  DoublingTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned i = 0; i < 8; ++i) {
      table.low[mask][at] = static_cast<unsigned char>(i);
      table.high[mask][at++] = static_cast<unsigned char>(i + 8);
      if ((mask >> i) & 1) {
        table.low[mask][at] = static_cast<unsigned char>(i);
        table.high[mask][at++] = static_cast<unsigned char>(i + 8);
      }
    }
    table.size[mask] = static_cast<unsigned char>(at);
    while (at < 16) table.low[mask][at] = table.high[mask][at] = 0x80, ++at;
  }
  return table;
}

constexpr DoublingTable kDoubling = MakeDoublingTable();

// For each byte's low four bits, the one byte among NUL, LF and CR with
// those bits, else 0xFF, which matches no byte that looks it up (a byte with
// its top bit set looks up 0).
alignas(16) constexpr unsigned char kLineMarks[16] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, '\n', 0xFF, 0xFF, '\r', 0xFF, 0xFF};

// The bytes that end a line or the text, or are NUL: those a block stops at.
constexpr std::array<bool, 256> MakeStops() {
  std::array<bool, 256> stops = MakeMarks();
  stops['\''] = false;
  return stops;
}
constexpr std::array<bool, 256> kStops = MakeStops();

// Writes the 16 bytes of v to out with their apostrophes (the bits of quotes)
// doubled; writes up to 32 bytes.
__attribute__((target("ssse3,popcnt"))) inline void PutDoubled(__m128i v, unsigned quotes, char* out) {
  const unsigned low = quotes & 0xFF, high = (quotes >> 8) & 0xFF;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kDoubling.low[low]))));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kDoubling.size[low]),
                   _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kDoubling.high[high]))));
}

// The bits of the bytes of v that are apostrophes, and of those that end a
// line or the text or are NUL.
__attribute__((target("ssse3,popcnt"))) inline unsigned Quotes(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\''))));
}
__attribute__((target("ssse3,popcnt"))) inline unsigned Stops(__m128i v) {
  const __m128i lineMarks = _mm_load_si128(reinterpret_cast<const __m128i*>(kLineMarks));
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_shuffle_epi8(lineMarks, v)), _mm_cmpeq_epi8(v, _mm_set1_epi8(kCtrlZ)))));
}

// Takes the text from p on into the literal at out in blocks of 16 while a
// whole block fits before limit with its apostrophes doubled; at a block
// with a byte that ends a line or the text or is a NUL, takes the bytes
// before it if they fit, and stops. Stops too when fewer than 16 bytes are
// left. Returns where it stopped; out moves behind what it wrote, which
// may be followed by up to 32 bytes of no meaning.
__attribute__((target("ssse3,popcnt"))) const char* TakeBlocks16(const char* p, const char* end, char*& out,
                                                                 const char* limit) {
  char* o = out;
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned quotes = Quotes(v), stops = Stops(v);
    if (stops != 0) {
      const unsigned taken = static_cast<unsigned>(std::countr_zero(stops));
      const unsigned before = quotes & ((1u << taken) - 1);
      const std::ptrdiff_t n = taken + static_cast<unsigned>(std::popcount(before));
      if (n <= limit - o) {
        PutDoubled(v, before, o);
        o += n;
        p += taken;
      }
      break;
    }
    const std::ptrdiff_t n = 16 + std::popcount(quotes);
    if (n > limit - o) break;
    PutDoubled(v, quotes, o);
    o += n;
    p += 16;
  }
  out = o;
  return p;
}

__attribute__((target("avx2,popcnt"))) inline void PutDoubled32(__m256i v, unsigned quotes, char* out) {
  PutDoubled(_mm256_castsi256_si128(v), quotes & 0xFFFF, out);
  PutDoubled(_mm256_extracti128_si256(v, 1), quotes >> 16, out + 16 + std::popcount(quotes & 0xFFFF));
}

// The same in blocks of 32, writing up to 64 bytes behind.
__attribute__((target("avx2,popcnt"))) const char* TakeBlocks32(const char* p, const char* end, char*& out,
                                                                    const char* limit) {
  const __m256i lineMarks = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kLineMarks)));
  const __m256i eof = _mm256_set1_epi8(kCtrlZ), quote = _mm256_set1_epi8('\'');
  char* o = out;
  while (end - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const unsigned quotes = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, quote)));
    const unsigned stops = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(lineMarks, v)), _mm256_cmpeq_epi8(v, eof))));
    if (stops != 0) {
      const unsigned taken = static_cast<unsigned>(std::countr_zero(stops));
      const unsigned before = quotes & ((1u << taken) - 1);
      const std::ptrdiff_t n = taken + static_cast<unsigned>(std::popcount(before));
      if (n <= limit - o) {
        PutDoubled32(v, before, o);
        o += n;
        p += taken;
      }
      break;
    }
    const std::ptrdiff_t n = 32 + std::popcount(quotes);
    if (n > limit - o) break;
    PutDoubled32(v, quotes, o);
    o += n;
    p += 32;
  }
  out = o;
  return p;
}
#else
constexpr bool kHaveSixteen = false;
constexpr bool kHaveThirtyTwo = false;
#endif

}  // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {

constexpr std::size_t kHead = 10;  // "WRITELN ('"
// What one statement may take of the room: its head, a full literal, and
// the 64 bytes a block may write from the literal's last byte on.
constexpr std::size_t kStatementRoom = kHead + kLiteralMax + 64;

}  // namespace

// Makes the statements straight in the output's room: each one's head is
// written before its literal, the literal is made behind it a block at a
// time, and a literal found to be a leading piece moves two bytes forward
// under the shorter head "WRITE ('".
__attribute__((target("ssse3,popcnt"))) bool Converter::FeedWide(const char* p, const char* end) {
  const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>("WRITELN ('\0\0\0\0\0"));
  const bool thirtyTwo = lanes_ == Lanes::kThirtyTwo;
  const std::size_t roomSize =
      std::min<std::size_t>(dos::OutFile::kRoomMost, 2 * kStatementRoom + 8 * static_cast<std::size_t>(end - p));
  char* room = Room(roomSize);
  char* roomEnd = room + roomSize;
  char* s = room;  // the statement being made
  char* lit = nullptr;
  char* o = nullptr;
  char* limit = nullptr;
  const auto open = [&] {
    if (static_cast<std::size_t>(roomEnd - s) < kStatementRoom) {
      Wrote(static_cast<std::size_t>(s - room));
      room = Room(roomSize);
      roomEnd = room + roomSize;
      s = room;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s), head);
    lit = s + kHead;
    o = lit;
    limit = lit + kLiteralMax;
  };
  const auto close = [&](char* at) {
    std::memcpy(at, "');\r\n\0\0\0", 8);
    s = at + 5;
  };
  // The literal so far is a leading piece: it becomes a WRITE statement.
  const auto writePiece = [&] {
    const std::size_t length = static_cast<std::size_t>(o - lit);
    std::memmove(s + 8, lit, length);
    std::memcpy(s, "WRITE ('", 8);
    close(s + 8 + length);
    open();
  };
  // Takes the mark just passed; false when it ends the text.
  const auto atMark = [&](char mark) {
    if (mark == '\0') {
      if (limit - o < 4) writePiece();
      std::memcpy(o, "'#0'", 4);
      o += 4;
      return true;
    }
    if (mark == kCtrlZ) {
      ended_ = true;
      return false;
    }
    // The line ends.
    if (o == lit) {
      std::memcpy(s, "WRITELN;\r\n", 10);
      s += 10;
    } else {
      close(o);
    }
    open();
    if (mark == '\r') {
      if (p == end) {
        afterCr_ = true;  // a LF in the next piece still belongs to it
      } else if (*p == '\n') {
        ++p;
      }
    }
    return true;
  };

  open();
  std::memcpy(o, literal_, length_);
  o += length_;
  if (afterCr_ && p != end) {
    afterCr_ = false;
    if (*p == '\n') ++p;
  }
  // The last bytes of the text, fewer than 16, are taken from a copy of
  // them with CRs behind, which stop the blocks there.
  char last[32];
  bool inLast = false;
  for (;;) {
    if (!inLast) {
      p = thirtyTwo ? TakeBlocks32(p, end, o, limit) : TakeBlocks16(p, end, o, limit);
      if (p != end && kStops[static_cast<unsigned char>(*p)]) {
        const char mark = *p++;
        if (!atMark(mark)) break;
        continue;
      }
      if (end - p < 16) {
        const std::size_t n = static_cast<std::size_t>(end - p);
        std::memcpy(last, p, n);
        std::memset(last + n, '\r', sizeof last - n);
        p = last;
        end = last + n;
        inLast = true;
      }
    }
    if (p == end) break;
    // A block that does not fit whole, or one of the last bytes.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned quotes = Quotes(v), stops = Stops(v);
    // The bytes before the first stop, all 16 when there is none.
    const unsigned taken = stops == 0 ? 16 : static_cast<unsigned>(std::countr_zero(stops));
    const unsigned before = quotes & static_cast<unsigned>((1ull << taken) - 1);
    const std::size_t length = taken + static_cast<unsigned>(std::popcount(before));
    const std::size_t free = static_cast<std::size_t>(limit - o);
    if (length > free) {
      // The literal is full before the stop: the most bytes that fit are
      // taken, the rest of the line goes to the next piece.
      unsigned fit = static_cast<unsigned>(std::min<std::size_t>(free, taken));
      while (fit + static_cast<unsigned>(std::popcount(quotes & ((1u << fit) - 1))) > free) --fit;
      const unsigned fitQuotes = quotes & ((1u << fit) - 1);
      PutDoubled(v, fitQuotes, o);
      o += fit + static_cast<unsigned>(std::popcount(fitQuotes));
      p += fit;
      writePiece();
      continue;
    }
    PutDoubled(v, before, o);
    o += length;
    p += taken;
    if (taken == 16 || p == end) continue;
    const char mark = *p++;
    if (!atMark(mark)) break;
  }
  length_ = static_cast<std::size_t>(o - lit);
  std::memcpy(literal_, lit, length_);
  lineStarted_ = length_ != 0;
  Wrote(static_cast<std::size_t>(s - room));
  return !ended_;
}
#endif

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

Converter::Lanes Converter::MostLanes(Lanes most) {
  if (most == Lanes::kThirtyTwo && !kHaveThirtyTwo) most = Lanes::kSixteen;
  if (most == Lanes::kSixteen && !kHaveSixteen) most = Lanes::kOne;
  return most;
}

bool Converter::Feed(std::string_view text) {
  if (ended_) return false;
  const char* p = text.data();
  const char* const end = p + text.size();
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (lanes_ != Lanes::kOne) return FeedWide(p, end);
#endif
  while (p != end) {
    if (afterCr_) {
      afterCr_ = false;
      if (*p == '\n') {
        ++p;
        continue;
      }
    }
    // The bytes go one run at a time.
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
