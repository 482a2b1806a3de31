#include "lineedit.h"

#include <algorithm>

namespace dos {

namespace {

// The key a cursor or editing sequence names by its final byte (CSI or SS3
// and one letter) or by its number (CSI n ~); the arrows up and down, the
// function keys and the rest are no editing key.
EditKey::Kind SequenceKey(char final, int number) {
  switch (final) {
    case 'C': return EditKey::Right;
    case 'D': return EditKey::Left;
    case 'H': return EditKey::Home;
    case 'F': return EditKey::End;
    case '~':
      switch (number) {
        case 1:
        case 7: return EditKey::Home;
        case 4:
        case 8: return EditKey::End;
        case 3: return EditKey::Delete;
        default: return EditKey::Ignored;
      }
    default: return EditKey::Ignored;
  }
}

}  // namespace

EditKey KeyFromTerminalBytes(std::string_view bytes) {
  if (bytes.empty()) return {EditKey::EndOfInput, {}};
  unsigned char first = static_cast<unsigned char>(bytes[0]);
  if (first == 0x1b) {
    if (bytes.size() >= 3 && bytes[1] == '[') {
      // CSI: parameters, then the final byte; only the first number counts
      // (a modifier such as Ctrl in "1;5C" leaves the key what it is).
      int number = 0;
      for (std::size_t i = 2; i + 1 < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        number = std::min(number * 10 + (bytes[i] - '0'), 1000);
      }
      return {SequenceKey(bytes.back(), number), {}};
    }
    if (bytes.size() == 3 && bytes[1] == 'O' && bytes[2] != '~') return {SequenceKey(bytes[2], 0), {}};
    return {EditKey::Ignored, {}};
  }
  switch (first) {
    case '\r':
    case '\n': return {EditKey::Enter, {}};
    case 0x7f:
    case 0x08: return {EditKey::Backspace, {}};
    case 0x15: return {EditKey::Clear, {}};
    case 0x04: return {EditKey::EndOfText, {}};
    default: break;
  }
  if (first < 0x20) return {EditKey::Ignored, {}};
  return {EditKey::Text, std::string(bytes)};
}

LineEditor::LineEditor(ScreenModel* screen, bool show) : screen_(screen), show_(show) {
  if (screen_ != nullptr) {
    startX_ = screen_->x();
    startY_ = screen_->y();
    startScrolled_ = screen_->scrolled();
  }
}

std::string LineEditor::text() const {
  std::string line;
  for (const std::string& c : chars_) line += c;
  return line;
}

// Each character takes one column, as the screen model counts them.
int LineEditor::ColumnsBefore(std::size_t index) const { return static_cast<int>(index); }

LineEditor::Place LineEditor::PlaceOf(int columns) const {
  // The start moves up with every row the screen scrolled meanwhile.
  int top = startY_ - static_cast<int>(screen_->scrolled() - startScrolled_);
  int offset = startX_ - 1 + columns;
  return {offset % screen_->cols() + 1, top + offset / screen_->cols()};
}

void LineEditor::MoveTo(Place p) {
  if (p.y < 1) return;  // scrolled off the top
  if (p.x != screen_->x() || p.y != screen_->y()) screen_->GotoXY(p.x, p.y);
}

// Draws the line from the character `from` on, blanks what a longer line
// left behind it, and puts the cursor back in its place.
void LineEditor::Redraw(std::size_t from, int oldColumns) {
  if (screen_ == nullptr || !show_) return;
  // Characters on rows that have scrolled off the top cannot be drawn again.
  while (from < chars_.size() && PlaceOf(ColumnsBefore(from)).y < 1) ++from;
  Place at = PlaceOf(ColumnsBefore(from));
  if (at.y >= 1) {
    MoveTo(at);
    std::string rest;
    for (std::size_t i = from; i < chars_.size(); ++i) rest += chars_[i];
    screen_->Write(rest);
    int newColumns = ColumnsBefore(chars_.size());
    if (oldColumns > newColumns) {
      // Blanked row by row, never by writing into the last column, which
      // would wrap and scroll.
      int lastRow = PlaceOf(oldColumns).y;
      screen_->ClearToEndOfLine();
      for (int row = screen_->y() + 1; row <= std::min(lastRow, screen_->rows()); ++row) {
        screen_->GotoXY(1, row);
        screen_->ClearToEndOfLine();
      }
    }
  }
  MoveTo(PlaceOf(ColumnsBefore(cursor_)));
}

void LineEditor::Finish() {
  if (screen_ == nullptr) return;
  if (!show_) {
    screen_->LineEnd();
    return;
  }
  int columns = ColumnsBefore(chars_.size());
  MoveTo(PlaceOf(columns));
  // A line that ended in the last column has already moved on to the next row.
  bool wrapped = columns > 0 && (startX_ - 1 + columns) % screen_->cols() == 0;
  if (!wrapped) screen_->LineEnd();
}

bool LineEditor::Apply(const EditKey& key) {
  const int columns = ColumnsBefore(chars_.size());
  switch (key.kind) {
    case EditKey::Text:
      chars_.insert(chars_.begin() + static_cast<std::ptrdiff_t>(cursor_), key.text);
      ++cursor_;
      Redraw(cursor_ - 1, columns);
      break;
    case EditKey::Backspace:
      if (cursor_ == 0) break;
      --cursor_;
      chars_.erase(chars_.begin() + static_cast<std::ptrdiff_t>(cursor_));
      Redraw(cursor_, columns);
      break;
    case EditKey::Delete:
      if (cursor_ == chars_.size()) break;
      chars_.erase(chars_.begin() + static_cast<std::ptrdiff_t>(cursor_));
      Redraw(cursor_, columns);
      break;
    case EditKey::Left:
    case EditKey::Right:
    case EditKey::Home:
    case EditKey::End:
      if (key.kind == EditKey::Left && cursor_ > 0) --cursor_;
      if (key.kind == EditKey::Right && cursor_ < chars_.size()) ++cursor_;
      if (key.kind == EditKey::Home) cursor_ = 0;
      if (key.kind == EditKey::End) cursor_ = chars_.size();
      if (screen_ != nullptr && show_) MoveTo(PlaceOf(ColumnsBefore(cursor_)));
      break;
    case EditKey::Clear:
      chars_.clear();
      cursor_ = 0;
      Redraw(0, columns);
      break;
    case EditKey::Enter:
      Finish();
      return false;
    case EditKey::EndOfText:
      if (!chars_.empty()) break;
      ended_ = true;
      Finish();
      return false;
    case EditKey::EndOfInput:
      ended_ = chars_.empty();
      Finish();
      return false;
    case EditKey::Ignored:
      break;
  }
  return true;
}

}  // namespace dos
