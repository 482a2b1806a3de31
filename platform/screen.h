// The text screen the programs draw on, kept as a model so that the cursor
// is always known: where the output is a terminal the model turns every
// operation into ANSI sequences; where it is not, the model holds 25 rows of
// unlimited width and writes each row, as it finally stood, once it is done
// with (scrolled off the top, cleared away, or the run ends), so that the
// output is a transcript of what the screen showed, without progress noise.
//
// The model writes into a byte string; the console layer sends that string to
// the host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos {

// The character that opens a non-empty text as a terminal shows it: returns
// its length in bytes and sets the columns it takes (2 for an East Asian
// wide one, 0 for a combining mark). An ASCII byte, and a byte that begins no
// valid UTF-8 character, is a character of one column.
std::size_t ShownCharacter(std::string_view text, int& columns);

class ScreenModel {
 public:
  // A terminal of the given size with the cursor at (x, y).
  static ScreenModel Terminal(int cols, int rows, int x, int y);
  // A transcript: 25 rows of unlimited width, cursor at (1, 1).
  static ScreenModel Transcript();

  bool terminal() const { return terminal_; }
  int x() const { return x_; }
  int y() const { return y_; }
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  // Rows the screen has scrolled up since the start: a row number saved
  // earlier now names the row that many rows lower down.
  long scrolled() const { return scrolled_; }

  // Text at the cursor; CR and LF in it move the cursor as on the console.
  void Write(std::string_view text);
  void LineEnd();
  void GotoXY(int x, int y);
  void ClearScreen();
  void DeleteLine();
  void ClearToEndOfLine();

  // Text the user typed, which a terminal has echoed itself (echoed = true)
  // or which the model shows (false), followed by the Enter that ended it.
  void Typed(std::string_view text, bool echoed);

  // Before input is read: every row up to the cursor's is written out, the
  // cursor's row without a line end.
  void FlushBeforeInput();
  // At exit: every row still on the screen is written out.
  void FlushAll();

  // What a question waiting at the cursor shows (transcript only): the text
  // of the cursor's row before the cursor, behind the row above it when that
  // holds text (the question itself, or what the question is about).
  std::vector<std::string> QuestionRows() const;

  // Bytes produced so far for the host; the caller empties it.
  std::string& output() { return out_; }

 private:
  struct Row {
    std::string text;
    bool emitted = false;      // already written to the transcript
    std::string emittedText;   // what was written for it
  };

  void Put(std::string_view text);
  void CarriageReturn();
  void LineFeed();
  void Scroll();
  void FinalizeRow(int index);
  void CloseOpenLine();
  int LastUsedRow() const;

  bool terminal_ = false;
  int cols_ = 80;
  int rows_ = 25;
  int x_ = 1;
  int y_ = 1;
  std::vector<Row> screen_;  // transcript only
  long scrolled_ = 0;
  int openRow_ = 0;          // row whose text ends the transcript's unfinished line
  bool streamOpen_ = false;  // the transcript's last line has no line end yet
  std::string out_;
};

}  // namespace dos
