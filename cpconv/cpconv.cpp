#include "cpconv.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console.h"
#include "dos_error.h"
#include "files.h"
#include "text.h"
#include "utf8.h"

namespace cpconv {

namespace {

constexpr std::array<unsigned char, 256> MakeCharTable() {
  // The upper half, row by row. The box-drawing and block characters become
  // "+", "-", "_", "=" or the broken bar 0xA6; the dotless i becomes "i".
  constexpr unsigned char kUpper[128] = {
      // 0x80
      0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
      // 0x90
      0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0xD7, 0x83,
      // 0xA0
      0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAE, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
      // 0xB0
      0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xC1, 0xC2, 0xC0, 0xA9, 0xA6, 0xA6, '+', '+', 0xA2, 0xA5, '+',
      // 0xC0
      '+', '-', '-', '+', '-', '+', 0xE3, 0xC3, '+', '+', '-', '-', 0xA6, '-', '+', 0xA4,
      // 0xD0
      0xF0, 0xD0, 0xCA, 0xCB, 0xC8, 'i', 0xCD, 0xCE, 0xCF, '+', '+', 0xA6, '_', 0xA6, 0xCC, 0xAF,
      // 0xE0
      0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0xFE, 0xDE, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xAF, 0xB4,
      // 0xF0
      0xAD, 0xB1, '=', 0xBE, 0xB6, 0xA7, 0xF7, 0xB8, 0xB0, 0xA8, 0xB7, 0xB9, 0xB3, 0xB2, 0xA6, 0xA0,
  };
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 0x80; ++b) table[b] = static_cast<unsigned char>(b);
  for (int b = 0; b < 0x80; ++b) table[0x80 + b] = kUpper[b];
  // Control bytes the DOS screen shows as symbols become those symbols.
  table[0x0F] = 0xA4;  // sun: currency sign
  table[0x14] = 0xB6;  // pilcrow
  table[0x15] = 0xA7;  // section sign
  return table;
}

constexpr std::size_t kBlock = 64 * 1024;
constexpr char kCtrlZ = 0x1A;

constexpr std::array<unsigned char, 256> kTable = MakeCharTable();

}  // namespace

const std::array<unsigned char, 256> CharTable = kTable;

std::string BackupName(std::string_view name) { return dos::ReplaceExtension(name, "bak"); }

namespace {

#if defined(__SSE2__)
// Copies the 64 bytes at in to out as they stand, then looks up those the
// table changes (below 0x16 or above 0x7F) up to the first CR. Returns the
// place of that CR, or 64 when there is none; blanks is the number of
// spaces right before that CR, or -1 when they reach back to in.
inline int CopyChunk(const unsigned char* in, char* out, int& blanks) {
  const __m128i below = _mm_set1_epi8(0x16);  // as signed bytes, 0x80 to 0xFF are below it too
  const __m128i carriageReturns = _mm_set1_epi8('\r'), spaces = _mm_set1_epi8(' ');
  std::uint64_t marked = 0;
  std::uint64_t crs = 0;
  std::uint64_t others = 0;  // the bytes that are not spaces
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
    marked |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, below))))
              << (16 * k);
    crs |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, carriageReturns))))
           << (16 * k);
    others |= static_cast<std::uint64_t>(static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(v, spaces)) & 0xFFFF))
              << (16 * k);
  }
  const int cr = crs != 0 ? std::countr_zero(crs) : 64;
  if (cr < 64) {
    const std::uint64_t before = others & ((std::uint64_t{1} << cr) - 1);
    blanks = before != 0 ? cr - 1 - (63 - std::countl_zero(before)) : -1;
  }
  if (cr < 64) marked &= (std::uint64_t{1} << cr) - 1;
  // The table gives every byte its right form, so a look-up at a byte that
  // needs none does no harm: the first three are made whether there are
  // so many or not (with none left, byte 0 is looked up again), which
  // spares the processor a guess at how many there are.
  for (int k = 0; k < 3; ++k) {
    const int at = std::countr_zero(marked) & 63;
    out[at] = static_cast<char>(kTable[in[at]]);
    marked &= marked - 1;
  }
  for (; marked != 0; marked &= marked - 1) {
    const int at = std::countr_zero(marked);
    out[at] = static_cast<char>(kTable[in[at]]);
  }
  return cr;
}
#endif

}  // namespace

// ---------------------------------------------------------------- converter
//
// Every byte of a line goes through the table into the output block at
// once; the spaces among them are cut off again when the line ends. When a
// full block is passed on, the spaces at its end may still turn out to be
// trailing ones: they are held back as a count until the line shows what
// follows them.

TextConverter::TextConverter(Sink sink) : sink_(std::move(sink)), out_(kBlock, '\0') {}

bool TextConverter::LineOpen() const {
  if (used_ == 0) return open_ || spaces_ > 0;
  // A CR never stays inside a line, so CR LF at the end is a line end.
  return !(used_ >= 2 && out_[used_ - 2] == '\r' && out_[used_ - 1] == '\n');
}

void TextConverter::EndLine() {
  if (used_ + 2 > out_.size()) Drain(false);
  while (used_ > 0 && out_[used_ - 1] == ' ') --used_;
  if (used_ == 0) spaces_ = 0;  // the spaces held back ended the line too
  out_[used_++] = '\r';
  out_[used_++] = '\n';
}

void TextConverter::PutSpaces() {
  static constexpr std::string_view kSpaces =
      "                                                                "
      "                                                                ";
  while (spaces_ > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(spaces_, static_cast<std::int64_t>(kSpaces.size())));
    sink_(kSpaces.substr(0, n));
    spaces_ -= static_cast<std::int64_t>(n);
  }
}

void TextConverter::Drain(bool last) {
  open_ = LineOpen();
  std::size_t trailing = 0;
  if (!last) {
    while (trailing < used_ && out_[used_ - 1 - trailing] == ' ') ++trailing;
  }
  if (used_ > trailing) {
    PutSpaces();
    sink_(std::string_view(out_.data(), used_ - trailing));
  }
  spaces_ += static_cast<std::int64_t>(trailing);
  used_ = 0;
}

bool TextConverter::Feed(std::string_view block) {
  if (ended_) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(block.data());
  const auto* const end = p + block.size();
  if (skipLineFeed_ && p != end) {
    if (*p == '\n') ++p;
    skipLineFeed_ = false;
  }
  const auto* stop = static_cast<const unsigned char*>(std::memchr(p, kCtrlZ, static_cast<std::size_t>(end - p)));
  const bool ends = stop != nullptr;
  if (!ends) stop = end;

  // The hot loop keeps the fill of the block in a local; a chunk of 64 bytes
  // and a line end always fit behind it.
  char* const out = out_.data();
  const std::size_t limit = out_.size() - 66;
  std::size_t used = used_;
  while (p != stop) {
    if (used > limit) {
      used_ = used;
      Drain(false);
      used = used_;
    }
    int blanks = -1;  // the spaces before a CR, when known
#if defined(__SSE2__)
    if (stop - p >= 64) {
      const int cr = CopyChunk(p, out + used, blanks);
      used += static_cast<std::size_t>(cr);
      p += cr;
      if (cr == 64) continue;
    } else
#endif
        if (*p != '\r') {
      out[used++] = static_cast<char>(kTable[*p++]);
      continue;
    }
    // A CR: the line ends, without the spaces at its end.
    ++p;
    if (blanks >= 0) {
      used -= static_cast<std::size_t>(blanks);
    } else {
      while (used > 0 && out[used - 1] == ' ') --used;
    }
    if (used == 0) spaces_ = 0;
    out[used++] = '\r';
    out[used++] = '\n';
    if (p == end) {
      skipLineFeed_ = true;
    } else if (*p == '\n') {
      ++p;
    }
  }
  used_ = used;
  if (ends) {
    if (LineOpen()) EndLine();
    ended_ = true;
    return false;
  }
  return true;
}

void TextConverter::Finish() {
  if (LineOpen()) EndLine();
  Drain(true);
  open_ = false;
}

std::string ConvertText(std::string_view text) {
  std::string result;
  TextConverter converter([&result](std::string_view data) { result.append(data); });
  converter.Feed(text);
  converter.Finish();
  return result;
}

// ---------------------------------------------------------------- files

namespace {

// Ends the file's console line with the reason it was not converted.
int Failed(int code, const std::string& file, const std::string& name, const std::string& keptAs = {}) {
  std::string line = "failed: " + dos::DescribeError(code);
  if (!file.empty() && file != name) line += ": " + file;
  line += " (error " + dos::Decimal(code) + ").";
  if (!keptAs.empty()) line += " The original is kept as " + keptAs + ".";
  dos::console::WriteLine(line);
  return code;
}

}  // namespace

int ConvertFile(const std::string& name) {
  namespace console = dos::console;
  console::Write("Converting ");
  console::Write(name);
  console::Write("..");
  // Out before any file is touched: a console that cannot take it ends the
  // run here, with nothing changed.
  console::Flush();

  const std::string backup = BackupName(name);
  // Replacing the old backup would then destroy the source itself.
  if (dos::UpperText(backup) == dos::UpperText(name) || dos::SameFile(name, backup)) {
    // Only a file that is there is left alone; a missing one fails as any
    // missing source does (opened only then: a pipe would hold the run).
    if (!dos::Exists(name)) {
      dos::InFile missing;
      int code = dos::InFile::TryOpen(name, missing, dos::Access::Read);
      return Failed(code != 0 ? code : dos::kFileNotFound, name, name);
    }
    console::WriteLine("left alone: its backup name is its own name.");
    return 0;
  }

  // A link at the backup name is not ours to remove or to write through.
  if (dos::IsLink(backup)) return Failed(dos::kAccessDenied, backup, name);
  // A missing source, or one that is no plain file (a directory, a device,
  // a pipe), is found here, before anything is made or read.
  dos::InFile source;
  if (int code = dos::InFile::TryOpen(name, source, dos::Access::Read); code != 0) {
    return Failed(code, name, name);
  }
  // The converted text is made beside the source, with no name until it is
  // whole and with the source's permissions (and owner). Until then the
  // source keeps its name and the old backup stays: a failure, or a run
  // killed half-way, leaves both as they were and nothing else.
  try {
    // A file that is UTF-8 text holds no code page 850 text: converting it
    // would corrupt every character beyond ASCII. It stays as it is, with
    // no backup made.
    if (dos::SurveyFile(source).utf8) {
      source.Close();
      console::WriteLine("left alone: already UTF-8 text.");
      return 0;
    }
    // (A link under the file's name moves to the backup name as it is.)
    dos::OutFile result = dos::OutFile::CreateReplacement(name, &source, false);
    TextConverter converter([&result](std::string_view data) { result.Write(data); });
    for (;;) {
      std::string_view block = source.Peek();
      if (block.empty()) break;
      source.Skip(block.size());
      if (!converter.Feed(block)) break;
    }
    converter.Finish();
    source.Close();
    // The source becomes the backup (an old one is replaced) and the result
    // takes its name.
    result.CommitKeepingBackup(backup);
  } catch (const dos::DosError& e) {
    return Failed(e.code(), e.file(), name);
  }
  console::WriteLine("OK.");
  return 0;
}

namespace {

constexpr std::string_view kHelp[] = {
    "CPCONV  - converts text files from code page 850 to 1252 in place",
    "Usage: cpconv FILE...  converts each file in place, MENU.TXT kept as MENU.bak",
    "More in the manual page cpconv(1).",
};

}  // namespace

int Run(const dos::Arguments& args) {
  int exitCode = 0;
  if (dos::AsksForHelp(args)) {
    for (std::string_view line : kHelp) dos::console::WriteLine(line);
    return 0;
  }
  for (const std::string& name : args) {
    int code = ConvertFile(name);
    if (exitCode == 0) exitCode = code;
    if (code == dos::kInterrupted) break;  // Ctrl-C: the files after it stay as they are
  }
  return exitCode;
}

}  // namespace cpconv
