#include "quotegen.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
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
// What the processor has, asked once while the program starts.
bool HaveFeatures(bool avx2) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt") &&
         (!avx2 || __builtin_cpu_supports("avx2"));
}
const bool kHaveSixteen = HaveFeatures(false);
const bool kHaveThirtyTwo = HaveFeatures(true);

// For each pattern of apostrophes among 8 bytes, the byte shuffles that write
// them with every apostrophe doubled (8 to 16 bytes), taking them from the
// low or the high half of 16 bytes, and the number of bytes written.
struct DoublingTable {
  struct Shuffles {
    alignas(32) unsigned char low[16];
    unsigned char high[16];
  };
  Shuffles shuffles[256];
  unsigned char size[256];
};

constexpr DoublingTable MakeDoublingTable() {
  DoublingTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    DoublingTable::Shuffles& shuffles = table.shuffles[mask];
    unsigned at = 0;
    for (unsigned i = 0; i < 8; ++i) {
      shuffles.low[at] = static_cast<unsigned char>(i);
      shuffles.high[at++] = static_cast<unsigned char>(i + 8);
      if ((mask >> i) & 1) {
        shuffles.low[at] = static_cast<unsigned char>(i);
        shuffles.high[at++] = static_cast<unsigned char>(i + 8);
      }
    }
    table.size[mask] = static_cast<unsigned char>(at);
    while (at < 16) shuffles.low[at] = shuffles.high[at] = 0x80, ++at;
  }
  return table;
}

constexpr DoublingTable kDoubling = MakeDoublingTable();

// For each byte's low four bits, the one byte among NUL, LF and CR with
// those bits, else 0xFF, which matches no byte that looks it up (a byte with
// its top bit set looks up 0); twice, for each half of 32 bytes.
alignas(32) constexpr unsigned char kLineMarks[32] = {
    0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, '\n', 0xFF, 0xFF, '\r', 0xFF, 0xFF,
    0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, '\n', 0xFF, 0xFF, '\r', 0xFF, 0xFF};

// The bytes that end a line or the text, or are NUL: those a block stops at.
constexpr std::array<bool, 256> MakeStops() {
  std::array<bool, 256> stops = MakeMarks();
  stops['\''] = false;
  return stops;
}
constexpr std::array<bool, 256> kStops = MakeStops();

// Writes the 16 bytes of v to out with their apostrophes (the bits of quotes)
// doubled; returns the end of what they became, behind which up to 16 bytes
// of no meaning may follow.
__attribute__((target("ssse3,popcnt"))) inline char* PutDoubled(__m128i v, unsigned quotes, char* out) {
  const unsigned low = quotes & 0xFF, high = (quotes >> 8) & 0xFF;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kDoubling.shuffles[low].low))));
  out += kDoubling.size[low];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kDoubling.shuffles[high].high))));
  return out + kDoubling.size[high];
}

// The blocks of text the statements are made from, 16 or 32 bytes. Scan
// gives the bits of a block's bytes that end a line or the text or are NUL
// (its stops) and sets those of its apostrophes; Put writes the block to out
// with the apostrophes of quotes doubled and returns the end of it, behind
// which up to 16 bytes of no meaning may follow.
struct Block16 {
  static constexpr unsigned kSize = 16;
  __attribute__((target("ssse3,popcnt"))) static unsigned Scan(const char* p, unsigned& quotes) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lineMarks = _mm_load_si128(reinterpret_cast<const __m128i*>(kLineMarks));
    quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\''))));
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_shuffle_epi8(lineMarks, v)), _mm_cmpeq_epi8(v, _mm_set1_epi8(kCtrlZ)))));
  }
  __attribute__((target("ssse3,popcnt"))) static char* Put(const char* p, unsigned quotes, char* out) {
    return PutDoubled(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), quotes, out);
  }
};

struct Block32 {
  static constexpr unsigned kSize = 32;
  __attribute__((target("avx2,popcnt"))) static unsigned Scan(const char* p, unsigned& quotes) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i lineMarks = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLineMarks));
    quotes = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\''))));
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(
        _mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(lineMarks, v)), _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kCtrlZ)))));
  }
  __attribute__((target("avx2,popcnt"))) static char* Put(const char* p, unsigned quotes, char* out) {
    out = PutDoubled(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), quotes & 0xFFFF, out);
    return PutDoubled(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), quotes >> 16, out);
  }
};
#else
constexpr bool kHaveSixteen = false;
constexpr bool kHaveThirtyTwo = false;
#endif

}  // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {

constexpr std::size_t kHead = 10;  // "WRITELN ('"
// What a block of 32 bytes becomes at most (all of them apostrophes), and
// the most a block writes from where it begins.
constexpr std::size_t kBlockMost = 64;
// What one statement may take of the room: its head, a full literal, and
// what a block may write from the literal's last byte on.
constexpr std::size_t kStatementRoom = kHead + kLiteralMax + kBlockMost;

// The statement being made in the output's room.
struct Making {
  char* s;        // where it starts
  char* lit;      // where its literal starts; null while none is begun
  char* o;        // where the literal made so far ends
  char* limit;    // where a full literal would end
  char* roomy;    // while the literal ends here or before, any block fits
  char* roomEnd;  // where the room ends
};

// Begins a statement at m.s with its head; false when the room is too short
// for one.
inline bool BeginStatement(Making& m) {
  if (static_cast<std::size_t>(m.roomEnd - m.s) < kStatementRoom) {
    m.lit = nullptr;
    return false;
  }
  std::memcpy(m.s, "WRITELN ('\0\0\0\0\0\0", 16);
  m.lit = m.s + kHead;
  m.o = m.lit;
  m.limit = m.lit + kLiteralMax;
  m.roomy = m.limit - kBlockMost;
  return true;
}

// Ends the literal at `at`, the statement's head written before it.
inline void CloseStatement(Making& m, char* at) {
  std::memcpy(at, "');\r\n\0\0\0", 8);
  m.s = at + 5;
}

// The literal so far is a leading piece of its line: it becomes a WRITE
// statement, moved two bytes forward under the shorter head.
inline void EndPiece(Making& m) {
  const std::size_t length = static_cast<std::size_t>(m.o - m.lit);
  std::memmove(m.s + 8, m.lit, length);
  std::memcpy(m.s, "WRITE ('", 8);
  CloseStatement(m, m.s + 8 + length);
}

// The bits below bit n, n up to 32.
inline unsigned LowBits(unsigned n) { return static_cast<unsigned>((std::uint64_t{1} << n) - 1); }

// The number of bytes of a block before the first `most` that fit in `free`
// bytes of a literal with their apostrophes (the bits of quotes) doubled.
inline unsigned Fitting(unsigned quotes, unsigned most, std::size_t free) {
  unsigned fit = static_cast<unsigned>(std::min<std::size_t>(free, most));
  while (fit + static_cast<unsigned>(std::popcount(quotes & LowBits(fit))) > free) --fit;
  return fit;
}

// Puts the first `taken` bytes of the block at p (those before its first
// stop) into the literal with their apostrophes (the bits of quotes)
// doubled, and moves p past them. False when the literal is full before
// the stop: then only the bytes that fit are put, and p stands behind them.
template <class Block>
__attribute__((always_inline)) inline bool PutBeforeStop(const char*& p, unsigned quotes, unsigned taken, Making& m) {
  const unsigned before = quotes & LowBits(taken);
  const std::size_t length = taken + static_cast<unsigned>(std::popcount(before));
  const std::size_t free = static_cast<std::size_t>(m.limit - m.o);
  if (length <= free) {
    Block::Put(p, before, m.o);
    m.o += length;
    p += taken;
    return true;
  }
  const unsigned fit = Fitting(quotes, taken, free);
  const unsigned fitQuotes = quotes & LowBits(fit);
  Block::Put(p, fitQuotes, m.o);
  m.o += fit + static_cast<unsigned>(std::popcount(fitQuotes));
  p += fit;
  return false;
}

// Ends the line's last statement; an empty line is WRITELN alone.
inline void EndLineStatement(Making& m) {
  if (m.o == m.lit) {
    std::memcpy(m.s, "WRITELN;\r\n", 10);
    m.s += 10;
  } else {
    CloseStatement(m, m.o);
  }
}

// Takes the text from p on into statements a block at a time, ending lines
// on the way (a LF behind a CR belongs to it, also when it comes in the
// next piece of the text: afterCr) and pieces of them where the literal is
// full. Stops at a NUL or Ctrl-Z, when less than a block is left, and when
// the room is too short for the next statement (m.lit null). Returns where
// it stopped.
template <class Block>
__attribute__((always_inline)) inline const char* TakeLines(const char* p, const char* end, Making& made,
                                                            bool& afterCr) {
  if (static_cast<std::size_t>(end - p) < Block::kSize) return p;
  const char* const lastBlock = end - Block::kSize;
  Making m = made;
  while (p <= lastBlock) {
    unsigned quotes;
    const unsigned stops = Block::Scan(p, quotes);
    // The bytes before the first stop, the whole block when there is none.
    const unsigned taken = stops == 0 ? Block::kSize : static_cast<unsigned>(std::countr_zero(stops));
    if (stops == 0 && m.o <= m.roomy) {
      m.o = Block::Put(p, quotes, m.o);
      p += Block::kSize;
      continue;
    }
    if (!PutBeforeStop<Block>(p, quotes, taken, m)) {
      // The literal is full before the stop: the rest of the line goes to
      // the next piece.
      EndPiece(m);
      if (!BeginStatement(m)) break;
      continue;
    }
    if (stops == 0) continue;
    const char mark = *p;
    if (mark != '\r' && mark != '\n') break;
    ++p;
    EndLineStatement(m);
    if (mark == '\r') {
      if (p == end) {
        afterCr = true;
      } else if (*p == '\n') {
        ++p;
      }
    }
    if (!BeginStatement(m)) break;
  }
  made = m;
  return p;
}

__attribute__((target("ssse3,popcnt"))) const char* TakeLines16(const char* p, const char* end, Making& m,
                                                                bool& afterCr) {
  return TakeLines<Block16>(p, end, m, afterCr);
}

__attribute__((target("avx2,popcnt"))) const char* TakeLines32(const char* p, const char* end, Making& m,
                                                               bool& afterCr) {
  return TakeLines<Block32>(p, end, m, afterCr);
}

}  // namespace

// Makes the statements straight in the output's room: each one's head is
// written before its literal, the literal is made behind it a block at a
// time, and a literal found to be a leading piece moves two bytes forward
// under the shorter head "WRITE ('". Lines are ended on the way; a NUL,
// Ctrl-Z, a literal too full for a whole block and the last bytes of the
// text are taken here, 16 bytes at a time.
__attribute__((target("ssse3,popcnt"))) bool Converter::FeedWide(const char* p, const char* end) {
  const bool thirtyTwo = lanes_ == Lanes::kThirtyTwo;
  const std::size_t roomSize =
      std::min<std::size_t>(dos::OutFile::kRoomMost, 2 * kStatementRoom + 8 * static_cast<std::size_t>(end - p));
  char* room = Room(roomSize);
  Making m{room, nullptr, nullptr, nullptr, nullptr, room + roomSize};
  // Begins the next statement, in new room when the room is too short.
  const auto begin = [&] {
    if (BeginStatement(m)) return;
    Wrote(static_cast<std::size_t>(m.s - room));
    room = Room(roomSize);
    m.s = room;
    m.roomEnd = room + roomSize;
    BeginStatement(m);
  };
  const auto writePiece = [&] {
    EndPiece(m);
    begin();
  };
  // Takes the stop just passed; false when it ends the text.
  const auto atStop = [&](char mark) {
    if (mark == '\0') {
      if (m.limit - m.o < 4) writePiece();
      std::memcpy(m.o, "'#0'", 4);
      m.o += 4;
      return true;
    }
    if (mark == kCtrlZ) {
      ended_ = true;
      return false;
    }
    EndLineStatement(m);
    begin();
    if (mark == '\r') {
      if (p == end) {
        afterCr_ = true;
      } else if (*p == '\n') {
        ++p;
      }
    }
    return true;
  };

  begin();
  std::memcpy(m.o, literal_, length_);
  m.o += length_;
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
      p = thirtyTwo ? TakeLines32(p, end, m, afterCr_) : TakeLines16(p, end, m, afterCr_);
      if (m.lit == nullptr) begin();
      if (p != end && kStops[static_cast<unsigned char>(*p)]) {
        const char mark = *p++;
        if (!atStop(mark)) break;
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
    unsigned quotes;
    const unsigned stops = Block16::Scan(p, quotes);
    // The bytes before the first stop, all 16 when there is none.
    const unsigned taken = stops == 0 ? 16 : static_cast<unsigned>(std::countr_zero(stops));
    if (!PutBeforeStop<Block16>(p, quotes, taken, m)) {
      writePiece();
      continue;
    }
    if (taken == 16 || p == end) continue;
    const char mark = *p++;
    if (!atStop(mark)) break;
  }
  length_ = static_cast<std::size_t>(m.o - m.lit);
  std::memcpy(literal_, m.lit, length_);
  lineStarted_ = length_ != 0;
  Wrote(static_cast<std::size_t>(m.s - room));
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
  output.SetAside(source.Size() + source.Size() / 4 + 4096);  // each line becomes a statement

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
