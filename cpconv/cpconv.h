// CPCONV: converts text files written under the DOS code page 850 to the
// Windows code page 1252 in place. The converted text, trailing blanks
// removed from every line and each line ended with CR LF, takes the source's
// own name; the source moves to its backup name.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "files.h"
#include "program.h"

namespace cpconv {

// Entry b is the byte written in place of the code page 850 byte b: the code
// page 1252 byte of the same character, or a plain look-alike for the
// box-drawing and block characters that code page 1252 lacks.
extern const std::array<unsigned char, 256> CharTable;

// The backup of a file: the extension of the file name proper (from its
// first "." that is not its first character) replaced by "bak", or ".bak"
// appended when it has none. MENU.TXT gives MENU.bak, ..\MENU.TXT gives
// ..\MENU.bak, C:\OLD.DIR\MENU.TXT gives C:\OLD.DIR\MENU.bak.
std::string BackupName(std::string_view name);

// Converts a text as it streams past, block by block, so that a line of any
// length is converted whole in bounded memory. A CR, and one LF right behind
// it, end a line; a lone LF stays in the line; a Ctrl-Z ends the text.
// Spaces (0x20) at the end of a line are dropped, every other byte goes
// through CharTable, and each line is written with CR LF. The converted
// bytes go to the sink in blocks, or are made straight in a file's buffer.
class TextConverter {
 public:
  using Sink = std::function<void(std::string_view)>;
  // With wide false, the converter keeps to the steps every processor it
  // runs on can take, even where this one could take wider ones (the same
  // bytes come out either way).
  explicit TextConverter(Sink sink, bool wide = true);
  explicit TextConverter(dos::OutFile& file, bool wide = true);

  // Converts the next block of the text. False once a Ctrl-Z has ended the
  // text: the rest of that block, and anything fed later, is ignored.
  bool Feed(std::string_view block);
  // Ends the text: a last line without its line end gets one, and all that
  // is pending goes to the sink or the file.
  void Finish();

 private:
  // Room for the output of the next step: *room bytes at the place returned
  // (at least 2), which the step may use up exactly.
  char* Room(std::size_t* room);
  // The step made the bytes from start to end.
  void Made(const char* start, const char* end);
  // One step: converts from *p on until *stop or until the room is used up.
  // *stop is the end of the block until a Ctrl-Z is met, then that Ctrl-Z.
  void Step(const unsigned char** p, const unsigned char** stop, const unsigned char* end);
  bool LineOpen() const;
  void EndLine();

  Sink sink_;
  dos::OutFile* file_ = nullptr;
  bool wide_;
  std::string out_;            // sink only: converted bytes not yet passed on
  std::size_t used_ = 0;
  std::int64_t spaces_ = 0;    // spaces held back behind all that was made: a run of them may end the line
  char tail_[2] = {'\r', '\n'};  // the last two bytes made (as if after a line end at first)
  bool lineFeedOwed_ = false;  // the last step's room ended right behind a CR
  bool skipLineFeed_ = false;  // the last block ended in a CR
  bool ended_ = false;         // a Ctrl-Z was met
  const unsigned char* clear_ = nullptr;  // the block holds no Ctrl-Z before it
  // The wide steps' choice between their quick way and their slower one,
  // kept from block to block: the stretches of text still to take the
  // slower way, and how many will when the quick way fails next (0: the
  // fewest).
  int slowStretches_ = 0;
  int slowNext_ = 0;
};

// The converted form of a whole text (for short texts).
std::string ConvertText(std::string_view text, bool wide = true);

// Converts one file in place and writes its console line. Returns 0 when it
// was converted or deliberately left alone, else the DOS error number of the
// failure; on a failure the source and an old backup are as they were.
int ConvertFile(const std::string& name);

// Converts each file named on the command line, in order, up to the one a
// Ctrl-C stops. The exit code is 0 when all went well, else the error number
// of the first failure.
int Run(const dos::Arguments& args);

}  // namespace cpconv
