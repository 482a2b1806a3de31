// REGENIX: writes the source of a Pascal program that, compiled and run,
// writes a given file again byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "program.h"

namespace regenix {

// The name of the generated source: the word with the extension of its file
// name proper dropped and ".pas" appended (data.bin -> data.pas).
std::string OutputName(std::string_view word);

// The assign line of the generated program, CR LF included: the word as a
// literal with its apostrophes doubled and its control bytes as chr().
std::string AssignLine(std::string_view word);

// The compiled program keeps at most this many characters of the name it
// assigns; a longer word would have it write some other file.
constexpr std::size_t kLongestName = 255;

// Builds the write statements of the generated program. PendingLine holds
// the argument list of the statement being built; it always starts as
// "w,'" and ends in an open literal. Finished lines (a blank, the
// statement, CR LF) are appended to the output text.
class PendingLine {
 public:
  explicit PendingLine(std::string& out) : out_(out) { Reset(); }

  // Adds the form of one source byte; the line is flushed once it passes
  // kFlushAfter characters.
  void AddByte(unsigned char b);
  // Writes the statement being built as one line and starts a new one.
  void FlushLine();

  // Statements written so far.
  std::int64_t statements() const { return statements_; }

  static constexpr std::size_t kFlushAfter = 80;

 private:
  void Reset() {
    text_[0] = 'w';
    text_[1] = ',';
    text_[2] = '\'';
    length_ = 3;
  }

  std::string& out_;
  // At most kFlushAfter characters before a piece of at most 12 is added.
  char text_[kFlushAfter + 16];
  std::size_t length_ = 0;
  std::int64_t statements_ = 0;
};

// Sources up to kSmallSource bytes get the plain program: the write
// statements in the main block. Free Pascal keeps every literal of the
// program as a constant of its own, and its internal assembler stops at
// about 65,000 of them ("Internal error 2012101204"); a random megabyte
// needs some 84,000. Larger sources therefore get their bytes as typed
// constants: arrays of short strings of at most kPieceBytes bytes, each a
// line such as 'Hi'#13#10'there', kPiecesPerBlock to an array, each array
// in a procedure block1, block2, ... that writes its strings in order. The
// main block assigns the file, calls the blocks in order and closes it.
// Printable bytes stand in literals as in the statements, every other byte
// as #n; no line passes 100 characters. Both forms are written in one pass.
constexpr std::int64_t kSmallSource = 64 * 1024;
constexpr std::size_t kPieceBytes = 32;
constexpr std::size_t kPiecesPerBlock = 4096;

// One string of a block: the Pascal text of up to kPieceBytes bytes.
class PieceText {
 public:
  // False when the byte does not fit any more (the piece is full).
  bool Add(unsigned char b);
  bool empty() const { return bytes_ == 0; }
  // The finished text (an empty piece is ''), and a fresh start.
  std::string Take();

  static constexpr std::size_t kLongestText = 88;

 private:
  // At most kLongestText characters before a byte of at most five is
  // added, and the closing apostrophe.
  char text_[kLongestText + 8];
  std::size_t length_ = 0;
  std::size_t bytes_ = 0;
  bool open_ = false;  // a literal is open
};

// The generated program from its first line to its last; finished lines are
// appended to the output text.
class ProgramWriter {
 public:
  ProgramWriter(std::string& out, std::string_view word, bool inBlocks);

  void AddByte(unsigned char b) {
    if (!inBlocks_) {
      line_.AddByte(b);
    } else if (!piece_.Add(b)) {
      EndPiece();
      piece_.Add(b);
    }
  }
  // The last statement (or block), the closing of the file and "end." (no
  // line end). drain, when given, is called now and then while the calls
  // of the blocks are listed, so that the caller can write out what was
  // gathered.
  void Finish(const std::function<void()>& drain = {});

 private:
  void EndPiece();
  void EndBlock();

  std::string& out_;
  std::string word_;
  PendingLine line_;
  bool inBlocks_;
  PieceText piece_;
  std::string block_;  // the strings of the block being built, joined
  std::size_t pieces_ = 0;
  std::int64_t blocks_ = 0;
};

// The whole generated program for a source holding data, named word.
std::string GenerateProgram(std::string_view word, std::string_view data);

int Run(const dos::Arguments& args);

}  // namespace regenix
