// Lines of a text file: a CR, and one LF right behind it, end a line; a lone
// LF stays in the line unless the reader is told that it ends one too; a
// Ctrl-Z ends the text.
#pragma once

#include <string>

#include "files.h"

namespace dos {

enum class LineEnds {
  CarriageReturn,  // CR or CR LF end a line; a lone LF is text
  AlsoLineFeed,    // a lone LF ends a line too
};

class TextReader {
 public:
  explicit TextReader(InFile& file, LineEnds ends = LineEnds::CarriageReturn)
      : file_(file), ends_(ends) {}

  // True when no line is left: the end of the file or a Ctrl-Z.
  bool AtEnd();
  // The next line, without its line end; at most maxLength characters are
  // kept (0: all of them) and the rest of a longer line is skipped. False
  // when no line was left.
  bool ReadLine(std::string& line, std::size_t maxLength = 0);

 private:
  InFile& file_;
  LineEnds ends_;
  bool ended_ = false;  // a Ctrl-Z was met
};

}  // namespace dos
