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
// bytes go to the sink in blocks.
class TextConverter {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit TextConverter(Sink sink);

  // Converts the next block of the text. False once a Ctrl-Z has ended the
  // text: the rest of that block, and anything fed later, is ignored.
  bool Feed(std::string_view block);
  // Ends the text: a last line without its line end gets one, and all that
  // is pending goes to the sink.
  void Finish();

 private:
  bool LineOpen() const;
  void EndLine();
  void PutSpaces();
  // Passes the block on; unless it is the last, spaces at its end that may
  // still turn out to be trailing ones are held back.
  void Drain(bool last);

  Sink sink_;
  std::string out_;            // converted bytes not yet passed on
  std::size_t used_ = 0;
  std::int64_t spaces_ = 0;    // spaces held back ahead of out_: a run of them may end the line
  bool open_ = false;          // at the last drain: a line had begun and not ended
  bool skipLineFeed_ = false;  // the last block ended in a CR
  bool ended_ = false;         // a Ctrl-Z was met
};

// The converted form of a whole text (for short texts).
std::string ConvertText(std::string_view text);

// Converts one file in place and writes its console line. Returns 0 when it
// was converted or deliberately left alone, else the DOS error number of the
// failure; on a failure the source and an old backup are as they were.
int ConvertFile(const std::string& name);

// Converts each file named on the command line, in order, up to the one a
// Ctrl-C stops. The exit code is 0 when all went well, else the error number
// of the first failure.
int Run(const dos::Arguments& args);

}  // namespace cpconv
