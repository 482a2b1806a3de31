#include "quotegen.h"

#include <array>
#include <cstring>

#include "console.h"
#include "files.h"
#include "text.h"

namespace quotegen {

namespace {

constexpr char kCtrlZ = 26;

// The bytes that end a line or the text.
constexpr std::array<bool, 256> MakeMarks() {
  std::array<bool, 256> marks{};
  marks['\r'] = marks['\n'] = marks[static_cast<unsigned char>(kCtrlZ)] = true;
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

void Converter::WritePiece(std::string_view keyword) {
  out_ += keyword;
  out_ += " ('";
  out_.append(literal_, length_);
  out_ += "');\r\n";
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

}  // namespace

void Converter::AddToLine(std::string_view text) {
  if (!text.empty()) lineStarted_ = true;
  while (!text.empty()) {
    std::size_t room = kLiteralMax - length_;
    std::string_view form = EscapedForm(text.front());
    if (!form.empty()) {
      // The form stays whole within one literal.
      if (room < form.size()) {
        WritePiece("WRITE");
        continue;
      }
      std::memcpy(literal_ + length_, form.data(), form.size());
      length_ += form.size();
      text.remove_prefix(1);
      continue;
    }
    if (room == 0) {
      // More of the line follows, so the full literal is a leading piece.
      WritePiece("WRITE");
      continue;
    }
    std::size_t n = std::min(room, text.size());
    std::size_t plain = n;
    for (char mark : {'\'', '\0'}) {
      const void* at = std::memchr(text.data(), mark, plain);
      if (at != nullptr) plain = static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
    }
    std::memcpy(literal_ + length_, text.data(), plain);
    length_ += plain;
    text.remove_prefix(plain);
  }
}

void Converter::EndLine() {
  if (lineStarted_) {
    WritePiece("WRITELN");
  } else {
    out_ += "WRITELN;\r\n";
  }
  lineStarted_ = false;
}

bool Converter::Feed(std::string_view text) {
  if (ended_) return false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (afterCr_) {
      afterCr_ = false;
      if (text[i] == '\n') {
        ++i;
        continue;
      }
    }
    std::size_t start = i;
    while (i < n && !kMarks[static_cast<unsigned char>(text[i])]) ++i;
    AddToLine(text.substr(start, i - start));
    if (i == n) break;
    char mark = text[i++];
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
  dos::OutFile output = dos::OutFile::Create(outName);

  // Statements are gathered per block of the source and then written out.
  std::string statements;
  Converter converter(statements);
  for (;;) {
    std::string_view chunk = source.Peek();
    if (chunk.empty()) break;
    bool more = converter.Feed(chunk);
    source.Skip(chunk.size());
    output.Write(statements);
    statements.clear();
    if (!more) break;
  }
  converter.Finish();
  output.Write(statements);
  source.Close();
  output.Close();
  return 0;
}

}  // namespace quotegen
