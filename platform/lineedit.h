// Editing a line typed at the keyboard: the line and its cursor, what each
// key does to them, and their drawing through the screen model, so that an
// answer longer than the row wraps as the screen wraps and the tracked cursor
// stays right. A host reads the keys and hands them over one by one; all the
// editing is here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "screen.h"

namespace dos {

struct EditKey {
  enum Kind {
    Text,        // a printable character (one or more bytes of UTF-8) in text
    Enter,       // ends the line
    Backspace,   // removes the character before the cursor
    Delete,      // removes the character under the cursor
    Left,
    Right,
    Home,
    End,
    Clear,       // empties the line (Ctrl-U)
    EndOfText,   // Ctrl-D: the end of input on an empty line, else nothing
    EndOfInput,  // the input has ended
    Ignored,     // every other key: arrows up and down, function keys, ...
  };
  Kind kind = Ignored;
  std::string text;
};

// The key for the bytes a terminal sends for one key press: a character, a
// control byte, or an escape sequence (CSI or SS3). No bytes: the end of input.
EditKey KeyFromTerminalBytes(std::string_view bytes);

class LineEditor {
 public:
  // Edits at the screen's cursor. Without a screen, or with show false (a
  // password), the line is edited the same way and nothing is drawn.
  LineEditor(ScreenModel* screen, bool show);

  // Applies one key; false once the line is finished (Enter, or the end of
  // input), the screen's cursor then standing at the start of the next row.
  bool Apply(const EditKey& key);

  std::string text() const;
  // The input ended before anything was typed.
  bool ended() const { return ended_; }

 private:
  // Where a character of the line stands: its column, and its row counted
  // from the row the line starts on.
  struct Place {
    int x, row;
  };
  // The place of each character, and behind them the place after the line.
  std::vector<Place> Places() const;
  Place PlaceOf(std::size_t index) const;
  int Top() const;
  void MoveTo(Place p);
  void Redraw(std::size_t from, Place oldEnd);
  void Finish();

  ScreenModel* screen_;
  bool show_;
  std::vector<std::string> chars_;  // one character each
  std::size_t cursor_ = 0;          // index into chars_
  int startX_ = 1;
  int startY_ = 1;
  long startScrolled_ = 0;
  bool ended_ = false;
};

}  // namespace dos
