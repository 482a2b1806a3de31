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
  // How many bytes of the text are taken at a time at most, as far as the
  // processor has the instructions for it; every choice gives the same
  // statements.
  enum class Lanes { kOne, kSixteen, kThirtyTwo };

  // The statements are appended to a text, or made straight in a file's
  // buffer.
  explicit Converter(std::string& out, Lanes most = Lanes::kThirtyTwo) : text_(&out), lanes_(MostLanes(most)) {}
  explicit Converter(dos::OutFile& out) : file_(&out), lanes_(MostLanes(Lanes::kThirtyTwo)) {}

  // Takes the next piece of the text; false once Ctrl-Z has ended it (the
  // rest is ignored).
  bool Feed(std::string_view text);
  // The end of the source: a last line without a line end is converted
  // like any other.
  void Finish();

 private:
  void AddToLine(std::string_view text);
  void AddEscaped(char c);
  static Lanes MostLanes(Lanes most);
  // Feed in blocks of 16 or 32 bytes.
  bool FeedWide(const char* p, const char* end);
  void EndLine();
  void WritePiece(std::string_view keyword);
  // Room behind the statements written so far, and how much of it was used.
  char* Room(std::size_t size);
  void Wrote(std::size_t n);

  std::string* text_ = nullptr;
  dos::OutFile* file_ = nullptr;
  std::size_t textSize_ = 0;  // text_ only: its size before the room
  Lanes lanes_ = Lanes::kOne;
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
