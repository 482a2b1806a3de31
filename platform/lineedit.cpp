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

// The row the line starts on; it moves up with every row the screen has
// scrolled since.
int LineEditor::Top() const { return startY_ - static_cast<int>(screen_->scrolled() - startScrolled_); }

// The places follow the screen's own wrapping: a character goes to the next row
// when it does not fit in the rest of its row (a wide one in the last
// column), and a row filled to its last column moves the cursor on.
std::vector<LineEditor::Place> LineEditor::Places() const {
  const int cols = screen_->cols();
  std::vector<Place> places;
  places.reserve(chars_.size() + 1);
  Place p{startX_, 0};
  for (const std::string& c : chars_) {
    int columns = 0;
    ShownCharacter(c, columns);
    if (p.x + columns - 1 > cols) p = {1, p.row + 1};
    places.push_back(p);
    p.x += columns;
    if (p.x > cols) p = {1, p.row + 1};
  }
  places.push_back(p);  // behind the last character
  return places;
}

LineEditor::Place LineEditor::PlaceOf(std::size_t index) const { return Places()[index]; }

void LineEditor::MoveTo(Place p) {
  int y = Top() + p.row;
  if (y < 1) return;  // scrolled off the top
  if (p.x != screen_->x() || y != screen_->y()) screen_->GotoXY(p.x, y);
}

// Draws the line from the character `from` on, blanks what a longer line
// left behind it (it ended at oldEnd), and puts the cursor back in place.
void LineEditor::Redraw(std::size_t from, Place oldEnd) {
  if (screen_ == nullptr || !show_) return;
  const std::vector<Place> places = Places();
  // Characters on rows that have scrolled off the top cannot be drawn again.
  while (from < chars_.size() && Top() + places[from].row < 1) ++from;
  if (Top() + places[from].row >= 1) {
    MoveTo(places[from]);
    std::string rest;
    for (std::size_t i = from; i < chars_.size(); ++i) rest += chars_[i];
    screen_->Write(rest);
    const Place end = places.back();
    if (oldEnd.row > end.row || (oldEnd.row == end.row && oldEnd.x > end.x)) {
      // Blanked row by row, never by writing into the last column, which
      // would wrap and scroll.
      screen_->ClearToEndOfLine();
      for (int row = screen_->y() + 1; row <= std::min(Top() + oldEnd.row, screen_->rows()); ++row) {
        screen_->GotoXY(1, row);
        screen_->ClearToEndOfLine();
      }
    }
  }
  MoveTo(places[cursor_]);
}

void LineEditor::Finish() {
  if (screen_ == nullptr) return;
  if (!show_) {
    screen_->LineEnd();
    return;
  }
  Place end = PlaceOf(chars_.size());
  MoveTo(end);
  // A line that filled its last row has already moved on to the next one.
  if (chars_.empty() || end.x != 1) screen_->LineEnd();
}

bool LineEditor::Apply(const EditKey& key) {
  const bool drawn = screen_ != nullptr && show_;
  const Place end = drawn ? PlaceOf(chars_.size()) : Place{1, 0};
  switch (key.kind) {
    case EditKey::Text:
      chars_.insert(chars_.begin() + static_cast<std::ptrdiff_t>(cursor_), key.text);
      ++cursor_;
      Redraw(cursor_ - 1, end);
      break;
    case EditKey::Backspace:
      if (cursor_ == 0) break;
      --cursor_;
      chars_.erase(chars_.begin() + static_cast<std::ptrdiff_t>(cursor_));
      Redraw(cursor_, end);
      break;
    case EditKey::Delete:
      if (cursor_ == chars_.size()) break;
      chars_.erase(chars_.begin() + static_cast<std::ptrdiff_t>(cursor_));
      Redraw(cursor_, end);
      break;
    case EditKey::Left:
    case EditKey::Right:
    case EditKey::Home:
    case EditKey::End:
      if (key.kind == EditKey::Left && cursor_ > 0) --cursor_;
      if (key.kind == EditKey::Right && cursor_ < chars_.size()) ++cursor_;
      if (key.kind == EditKey::Home) cursor_ = 0;
      if (key.kind == EditKey::End) cursor_ = chars_.size();
      if (drawn) MoveTo(PlaceOf(cursor_));
      break;
    case EditKey::Clear:
      chars_.clear();
      cursor_ = 0;
      Redraw(0, end);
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
