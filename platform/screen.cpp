/*
 * Keeps a cursor position in step with everything written, and collects the resulting bytes in
 * out_. On a terminal each operation appends its text or escape sequence at once, and no row
 * contents are kept. In a transcript the operations edit the rows of screen_, and a row's text
 * reaches out_ only when it scrolls off, the screen is cleared or flushed, or input is about to be
 * read. Such input leaves a line without its end, which openRow_ and streamOpen_ track so that
 * later text can continue it.
 */
#include "screen.h"

#include <algorithm>

#include "utf8.h"

namespace dos {

// The text must not be empty, as its first byte is read unchecked.
std::size_t ShownCharacter(std::string_view text, int& columns) {
  columns = 1;
  if (static_cast<unsigned char>(text[0]) < 0x80) return 1;
  char32_t point = 0;
  std::size_t n = utf8::Decode(text.data(), text.size(), point);
  if (n == 0) return 1;
  columns = utf8::Width(point);
  return n;
}

namespace {

// Columns a text takes on a terminal.
int Columns(std::string_view text) {
  int n = 0;
  for (std::size_t at = 0; at < text.size();) {
    int columns = 0;
    at += ShownCharacter(text.substr(at), columns);
    n += columns;
  }
  return n;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// At least two columns are needed: in a single one a wide character would never fit, and the loop
// in Put would not end.
ScreenModel ScreenModel::Terminal(int cols, int rows, int x, int y) {
  ScreenModel s;
  s.terminal_ = true;
  s.cols_ = std::max(cols, 2);
  s.rows_ = std::max(rows, 2);
  s.x_ = std::clamp(x, 1, s.cols_);
  s.y_ = std::clamp(y, 1, s.rows_);
  return s;
}

ScreenModel ScreenModel::Transcript() {
  ScreenModel s;
  s.screen_.resize(static_cast<std::size_t>(s.rows_));
  return s;
}

void ScreenModel::Write(std::string_view text) {
  while (!text.empty()) {
    std::size_t stop = text.find_first_of("\r\n");
    Put(text.substr(0, stop));
    if (stop == std::string_view::npos) return;
    if (text[stop] == '\r') {
      CarriageReturn();
    } else {
      if (terminal_) out_ += "\x1b" "D";  // down one row, column kept
      LineFeed();
    }
    text.remove_prefix(stop + 1);
  }
}

// In a transcript a column is one byte and text overwrites what is there: "XY" at column 2 of
// "hello" leaves "hXYlo". A cursor beyond the row's end first pads it with spaces.
void ScreenModel::Put(std::string_view text) {
  if (text.empty()) return;
  if (!terminal_) {
    std::string& row = screen_[static_cast<std::size_t>(y_ - 1)].text;
    std::size_t at = static_cast<std::size_t>(x_ - 1);
    if (row.size() < at) row.resize(at, ' ');
    row.replace(at, std::min(text.size(), row.size() - at), text);
    x_ += static_cast<int>(text.size());
    return;
  }
  // On a terminal the text wraps at the right edge. The wrap is made
  // explicit, so that the terminal's deferred wrap never leaves its cursor
  // elsewhere than the model's; a wide character that does not fit in the
  // last column goes to the next row, and the column left is blanked.
  while (!text.empty()) {
    const int room = cols_ - x_ + 1;
    std::size_t take = 0;
    int cols = 0;
    bool full = false;
    while (take < text.size()) {
      int columns = 0;
      std::size_t n = ShownCharacter(text.substr(take), columns);
      // With 80 columns and the cursor at 80, room is 1: a wide character sets full with nothing
      // taken, the last column is erased, and the next pass places it at column 1 of the next row.
      // A character of no width still fits when room is used up, so it stays with the one before
      // it.
      if (cols + columns > room) {
        full = true;
        break;
      }
      cols += columns;
      take += n;
    }
    out_.append(text.substr(0, take));
    x_ += cols;
    text.remove_prefix(take);
    if (full && x_ <= cols_) out_ += "\x1b[K";
    if (full || x_ > cols_) {
      out_ += "\r\n";
      x_ = 1;
      LineFeed();
    }
  }
}

void ScreenModel::CarriageReturn() {
  if (terminal_) out_ += '\r';
  x_ = 1;
}

// On the last row the cursor stays and the contents move up instead; the terminal does that
// itself, the transcript through Scroll.
void ScreenModel::LineFeed() {
  if (y_ < rows_) {
    ++y_;
    return;
  }
  ++scrolled_;
  if (!terminal_) Scroll();
}

void ScreenModel::LineEnd() {
  if (terminal_) out_ += "\r\n";
  x_ = 1;
  LineFeed();
}

// Row 1 must be written before it is erased. A line open further down is still open afterwards
// only if row 1 needed no output, and its number then moves up with its row.
void ScreenModel::Scroll() {
  FinalizeRow(1);
  if (openRow_ > 1) --openRow_;
  screen_.erase(screen_.begin());
  screen_.emplace_back();
}

// Rows are reached by relative moves, so y_ must match the terminal's cursor: from row 10 to row 7
// sends "\x1b[3A". A transcript puts no upper limit on x.
void ScreenModel::GotoXY(int x, int y) {
  y = std::clamp(y, 1, rows_);
  x = std::max(x, 1);
  if (terminal_) {
    x = std::min(x, cols_);
    if (y < y_) out_ += "\x1b[" + std::to_string(y_ - y) + "A";
    if (y > y_) out_ += "\x1b[" + std::to_string(y - y_) + "B";
    out_ += "\x1b[" + std::to_string(x) + "G";
  }
  x_ = x;
  y_ = y;
}

void ScreenModel::ClearScreen() {
  if (terminal_) {
    out_ += "\x1b[H\x1b[2J";
  } else {
    // The rows have to be written out before assign discards them.
    FlushAll();
    screen_.assign(static_cast<std::size_t>(rows_), Row{});
  }
  x_ = 1;
  y_ = 1;
}

void ScreenModel::DeleteLine() {
  if (terminal_) {
    out_ += "\x1b[M\x1b[" + std::to_string(x_) + "G";
    return;
  }
  // streamOpen_ is left set, so the next CloseOpenLine still ends that line.
  if (openRow_ == y_) openRow_ = 0;  // the unfinished line stays open in the output
  if (openRow_ > y_) --openRow_;
  screen_.erase(screen_.begin() + (y_ - 1));
  screen_.emplace_back();
}

void ScreenModel::ClearToEndOfLine() {
  if (terminal_) {
    out_ += "\x1b[K";
    return;
  }
  std::string& row = screen_[static_cast<std::size_t>(y_ - 1)].text;
  if (row.size() > static_cast<std::size_t>(x_ - 1)) row.resize(static_cast<std::size_t>(x_ - 1));
}

void ScreenModel::Typed(std::string_view text, bool echoed) {
  if (!terminal_) {
    // What is typed is final at once: it ends the transcript's open line.
    Put(text);
    Row& row = screen_[static_cast<std::size_t>(y_ - 1)];
    // After the prompt "Name? " was sent, typing "Bob" adds only "Bob" and the line end. Recording
    // the full text as emitted keeps FinalizeRow from writing the row again.
    if (openRow_ == y_ && StartsWith(row.text, row.emittedText)) {
      out_.append(row.text, row.emittedText.size());
      row.emittedText = row.text;
      CloseOpenLine();
    }
    LineEnd();
    return;
  }
  if (!echoed) {
    Put(text);
    LineEnd();
    return;
  }
  // The terminal echoed the text and the Enter; it wraps lazily, so a line
  // that ends exactly at the right edge takes no extra row.
  int total = x_ - 1 + Columns(text);
  // With 80 columns, a total of 0 or 80 moves down one row and 81 moves down two.
  int down = (total > 0 && total % cols_ == 0) ? total / cols_ : total / cols_ + 1;
  x_ = 1;
  // From row 24 of 25, moving down 3 scrolls 2 rows and leaves the cursor on row 25.
  if (y_ + down > rows_) scrolled_ += y_ + down - rows_;
  y_ = std::min(y_ + down, rows_);
}

void ScreenModel::CloseOpenLine() {
  if (streamOpen_) out_ += '\n';
  streamOpen_ = false;
  openRow_ = 0;
}

// A row already written and unchanged adds no text; an open one that only grew gets its new tail;
// any other is written as a whole line of its own. So "10%" sent before input and since changed to
// "20%" appears as a second line.
void ScreenModel::FinalizeRow(int index) {
  Row& row = screen_[static_cast<std::size_t>(index - 1)];
  if (row.emitted) {
    if (row.text == row.emittedText) {
      if (openRow_ == index) CloseOpenLine();
      return;
    }
    if (openRow_ == index && StartsWith(row.text, row.emittedText)) {
      out_.append(row.text, row.emittedText.size());
      out_ += '\n';
      streamOpen_ = false;
      openRow_ = 0;
      row.emittedText = row.text;
      return;
    }
  }
  CloseOpenLine();
  out_ += row.text;
  out_ += '\n';
  row.emitted = true;
  row.emittedText = row.text;
}

// Rows above the cursor count even when blank. From the cursor's row down, a row counts if it
// holds text or was blanked after being written; 0 means nothing is left to write.
int ScreenModel::LastUsedRow() const {
  int last = y_ - 1;
  for (int r = rows_; r > last; --r) {
    const Row& row = screen_[static_cast<std::size_t>(r - 1)];
    if (!row.text.empty() || (row.emitted && row.text != row.emittedText)) return r;
  }
  return last;
}

void ScreenModel::FlushBeforeInput() {
  if (terminal_) return;
  // Writing a row above closes the open line and clears openRow_, so the cursor's row is then sent
  // again in full below. If nothing changed since the last call, nothing is added.
  for (int r = 1; r < y_; ++r) FinalizeRow(r);
  Row& row = screen_[static_cast<std::size_t>(y_ - 1)];
  if (openRow_ == y_ && row.emitted && StartsWith(row.text, row.emittedText)) {
    out_.append(row.text, row.emittedText.size());
  } else {
    CloseOpenLine();
    out_ += row.text;
  }
  row.emitted = true;
  row.emittedText = row.text;
  openRow_ = y_;
  streamOpen_ = true;
}

void ScreenModel::FlushAll() {
  if (terminal_) return;
  int last = LastUsedRow();
  for (int r = 1; r <= last; ++r) FinalizeRow(r);
  CloseOpenLine();
}

std::vector<std::string> ScreenModel::QuestionRows() const {
  std::vector<std::string> rows;
  if (terminal_) return rows;
  if (y_ > 1) {
    const std::string& above = screen_[static_cast<std::size_t>(y_ - 2)].text;
    if (!above.empty()) rows.push_back(above);
  }
  const std::string& row = screen_[static_cast<std::size_t>(y_ - 1)].text;
  // The cursor may stand beyond the end of the row's text, hence the smaller of the two lengths.
  rows.push_back(row.substr(0, std::min(row.size(), static_cast<std::size_t>(x_ - 1))));
  return rows;
}

}  // namespace dos
