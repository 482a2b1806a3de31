// QUOTEGEN: turns a text file into Pascal WRITELN statements that print it,
// one statement per line of the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "files.h"
#include "program.h"

namespace quotegen {

// The name of the generated source: the word with the extension of its file
// name proper dropped and ".pas" appended (notes.txt -> notes.pas).
std::string OutputName(std::string_view word);

// A statement line stays within 255 characters: "WRITELN ('" and "');"
// take 13 of them, so a literal holds at most kLiteralMax characters, a
// doubled apostrophe counting two and a NUL, written as '#0', four.
constexpr std::size_t kLiteralMax = 242;

// Turns text into statements, appended to the output text with CR LF each.
// The text comes in pieces of any size; CR, CR LF and a lone LF end a line,
// Ctrl-Z ends the text. Memory stays bounded however long a line is: a line
// whose literal would pass kLiteralMax characters is written as WRITE
// statements for its leading pieces and a WRITELN for the last one, never
// splitting a doubled apostrophe or a '#0'.
class Converter {
 public:
  // The statements are appended to a text, or made straight in a file's
  // buffer. With vectors false the processor's vector instructions are left
  // unused: the same statements, made one byte at a time.
  explicit Converter(std::string& out, bool vectors = true) : text_(&out), wide_(vectors && HaveWide()) {}
  explicit Converter(dos::OutFile& out) : file_(&out), wide_(HaveWide()) {}

  // Takes the next piece of the text; false once Ctrl-Z has ended it (the
  // rest is ignored).
  bool Feed(std::string_view text);
  // The end of the source: a last line without a line end is converted
  // like any other.
  void Finish();

 private:
  void AddToLine(std::string_view text);
  void AddEscaped(char c);
  // Whether the processor can take the text 16 bytes at a time (FeedWide).
  static bool HaveWide();
  bool FeedWide(const char* p, const char* end);
  void EndLine();
  void WritePiece(std::string_view keyword);
  // Room behind the statements written so far, and how much of it was used.
  char* Room(std::size_t size);
  void Wrote(std::size_t n);

  std::string* text_ = nullptr;
  dos::OutFile* file_ = nullptr;
  std::size_t textSize_ = 0;  // text_ only: its size before the room
  bool wide_ = false;
  char literal_[kLiteralMax];
  std::size_t length_ = 0;
  bool lineStarted_ = false;  // characters of the current line were seen
  bool afterCr_ = false;      // a LF right now still belongs to a CR
  bool ended_ = false;        // Ctrl-Z was met
};

// The statements for a whole text.
std::string ConvertText(std::string_view text);

int Run(const dos::Arguments& args);

}  // namespace quotegen
