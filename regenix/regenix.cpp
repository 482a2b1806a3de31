#include "regenix.h"

#include <array>
#include <cstring>

#include "console.h"
#include "files.h"
#include "text.h"

namespace regenix {

namespace {

// The form of a byte that cannot stand in a literal: the literal is closed,
// chr(b) joined on and a new literal opened, e.g. '+chr(255)+' .
struct Piece {
  char text[12];
  std::size_t length;
};

constexpr bool IsPlain(unsigned char b) { return b >= 32 && b <= 126 && b != '\''; }

constexpr std::array<Piece, 256> MakePieces() {
  std::array<Piece, 256> pieces{};
  for (unsigned b = 0; b < 256; ++b) {
    Piece& p = pieces[b];
    std::size_t n = 0;
    for (char c : {'\'', '+', 'c', 'h', 'r', '('}) p.text[n++] = c;
    if (b >= 100) p.text[n++] = static_cast<char>('0' + b / 100);
    if (b >= 10) p.text[n++] = static_cast<char>('0' + b / 10 % 10);
    p.text[n++] = static_cast<char>('0' + b % 10);
    for (char c : {')', '+', '\''}) p.text[n++] = c;
    p.length = n;
  }
  return pieces;
}

constexpr std::array<Piece, 256> kPieces = MakePieces();

void WriteUsage() {
  dos::console::WriteLine("REGENIX  - writes a Pascal program that regenerates a file");
  dos::console::WriteLine("Converts an binary file into its equivalent Pascal generator.");
  dos::console::WriteLine();
  dos::console::WriteLine("Syntax: REGENIX source-file");
}

bool AsksForHelp(const std::string& word) { return word == "--help" || word == "-h" || word == "/?"; }

}  // namespace

std::string OutputName(std::string_view word) { return dos::ReplaceExtension(word, "pas"); }

std::string AssignLine(std::string_view word) {
  // A line end cannot stand inside a literal, so the control bytes of the
  // name are joined on as chr() pieces, as in the write statements:
  // 'new'+chr(10)+'line.bin'.
  std::string name;
  bool open = false;
  for (char c : word) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32) {
      if (open) name += '\'';
      if (!name.empty()) name += '+';
      name += "chr(" + dos::Decimal(b) + ")";
      open = false;
      continue;
    }
    if (!open) {
      if (!name.empty()) name += '+';
      name += '\'';
      open = true;
    }
    name += c;
    if (c == '\'') name += c;
  }
  if (open) name += '\'';
  if (name.empty()) name = "''";
  return " assign (w," + name + "); rewrite(w);\r\n";
}

void PendingLine::AddByte(unsigned char b) {
  if (IsPlain(b)) {
    text_[length_++] = static_cast<char>(b);
  } else {
    const Piece& piece = kPieces[b];
    const char* from = piece.text;
    std::size_t n = piece.length;
    // A literal opened and still empty: drop it, so that the chr() pieces
    // chain as chr(13)+chr(10).
    if (text_[length_ - 1] == '\'') {
      length_ -= 2;
      ++from;
      --n;
    }
    std::memcpy(text_ + length_, from, n);
    length_ += n;
  }
  if (length_ > kFlushAfter) FlushLine();
}

void PendingLine::FlushLine() {
  // An empty literal at the end goes with the "+" (or, at the very start,
  // the ",") before it; an open one is closed.
  if (text_[length_ - 1] == '\'') {
    length_ -= 2;
  } else {
    text_[length_++] = '\'';
  }
  out_ += " write (";
  if (length_ > 1 && text_[1] == '+') {
    // The statement began with a chr() piece: the file variable is still
    // followed by a comma.
    out_ += "w,";
    out_.append(text_ + 2, length_ - 2);
  } else {
    out_.append(text_, length_);
  }
  out_ += ");\r\n";
  ++statements_;
  Reset();
}

namespace {

// The form of a byte in a typed constant: #n.
constexpr std::array<Piece, 256> MakeHashForms() {
  std::array<Piece, 256> forms{};
  for (unsigned b = 0; b < 256; ++b) {
    Piece& p = forms[b];
    std::size_t n = 0;
    p.text[n++] = '#';
    if (b >= 100) p.text[n++] = static_cast<char>('0' + b / 100);
    if (b >= 10) p.text[n++] = static_cast<char>('0' + b / 10 % 10);
    p.text[n++] = static_cast<char>('0' + b % 10);
    p.length = n;
  }
  return forms;
}

constexpr std::array<Piece, 256> kHashForms = MakeHashForms();

}  // namespace

bool PieceText::Add(unsigned char b) {
  if (bytes_ == kPieceBytes || length_ > kLongestText) return false;
  if (IsPlain(b)) {
    if (!open_) text_[length_++] = '\'';
    open_ = true;
    text_[length_++] = static_cast<char>(b);
  } else {
    if (open_) text_[length_++] = '\'';
    open_ = false;
    const Piece& form = kHashForms[b];
    std::memcpy(text_ + length_, form.text, form.length);
    length_ += form.length;
  }
  ++bytes_;
  return true;
}

std::string PieceText::Take() {
  if (open_) text_[length_++] = '\'';
  std::string text = length_ == 0 ? std::string("''") : std::string(text_, length_);
  length_ = 0;
  bytes_ = 0;
  open_ = false;
  return text;
}

ProgramWriter::ProgramWriter(std::string& out, std::string_view word, bool inBlocks)
    : out_(out), word_(word), line_(out), inBlocks_(inBlocks) {
  out_ += "program regenerate;\r\nvar w:text;\r\n";
  if (!inBlocks_) {
    out_ += "begin\r\n";
    out_ += AssignLine(word);
  }
}

void ProgramWriter::EndPiece() {
  if (pieces_ > 0) block_ += ",\r\n";
  block_ += piece_.Take();
  if (++pieces_ == kPiecesPerBlock) EndBlock();
}

void ProgramWriter::EndBlock() {
  if (pieces_ == 0) return;
  ++blocks_;
  const std::string count = dos::Decimal(static_cast<std::int64_t>(pieces_));
  out_ += "procedure block" + dos::Decimal(blocks_) + ";\r\nconst d:array[1.." + count + "] of string[" +
          dos::Decimal(static_cast<std::int64_t>(kPieceBytes)) + "]=(\r\n";
  out_ += block_;
  out_ += ");\r\nvar i:integer;\r\nbegin\r\n for i:=1 to " + count + " do write(w,d[i]);\r\nend;\r\n";
  block_.clear();
  pieces_ = 0;
}

void ProgramWriter::Finish(const std::function<void()>& drain) {
  if (inBlocks_) {
    if (!piece_.empty()) EndPiece();
    EndBlock();
    out_ += "begin\r\n";
    out_ += AssignLine(word_);
    for (std::int64_t b = 1; b <= blocks_; ++b) {
      out_ += " block" + dos::Decimal(b) + ";\r\n";
      if (drain && b % 4096 == 0) drain();
    }
  } else {
    line_.FlushLine();
  }
  out_ += " close(w);\r\nend.";
}

std::string GenerateProgram(std::string_view word, std::string_view data) {
  std::string out;
  ProgramWriter writer(out, word, static_cast<std::int64_t>(data.size()) > kSmallSource);
  for (char c : data) writer.AddByte(static_cast<unsigned char>(c));
  writer.Finish();
  return out;
}

int Run(const dos::Arguments& args) {
  if (args.size() != 1 || AsksForHelp(args[0])) {
    WriteUsage();
    return 0;
  }
  const std::string& word = args[0];
  dos::InFile source = dos::InFile::Open(word);
  const std::string outName = OutputName(word);
  if (dos::SameFile(word, outName)) {
    dos::console::WriteLine("The output " + outName + " would be the source itself; nothing written.");
    return 0;
  }
  if (word.size() > kLongestName) {
    dos::console::WriteLine(
        "The name is longer than 255 characters, more than the program written could name; nothing written.");
    return 0;
  }
  dos::OutFile output = dos::OutFile::CreateDerived(outName, &source);

  // Lines are gathered per block of the source and then written out, so
  // memory stays bounded whatever the size of the source.
  std::string lines;
  ProgramWriter writer(lines, word, source.Size() > kSmallSource);
  for (;;) {
    std::string_view chunk = source.Peek();
    if (chunk.empty()) break;
    for (char c : chunk) writer.AddByte(static_cast<unsigned char>(c));
    source.Skip(chunk.size());
    output.Write(lines);
    lines.clear();
  }
  writer.Finish([&] {
    output.Write(lines);
    lines.clear();
  });
  output.Write(lines);
  source.Close();
  output.Close();
  return 0;
}

}  // namespace regenix
