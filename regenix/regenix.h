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

// Free Pascal cannot compile one block of more than about 16,000 write
// statements ("procedure too complex"). Sources up to kSmallSource bytes
// (at most about 7,300 statements, since a statement holds at least nine
// bytes) get the plain program: the statements in the main block. Larger
// ones get their statements in procedures block1, block2, ... of
// kStatementsPerBlock each, declared in order and called in order by the
// main block, which then closes the file. Both are written in one pass.
constexpr std::int64_t kSmallSource = 64 * 1024;
constexpr std::int64_t kStatementsPerBlock = 4096;

// The generated program from its first line to its last; finished lines are
// appended to the output text.
class ProgramWriter {
 public:
  ProgramWriter(std::string& out, std::string_view word, bool inBlocks);

  void AddByte(unsigned char b) {
    line_.AddByte(b);
    if (inBlocks_ && line_.statements() == blockEnd_) NextBlock();
  }
  // The last statement, the closing of the file and "end." (no line end).
  // drain, when given, is called now and then while the calls of the
  // blocks are listed, so that the caller can write out what was gathered.
  void Finish(const std::function<void()>& drain = {});

 private:
  void NextBlock();

  std::string& out_;
  PendingLine line_;
  bool inBlocks_;
  std::int64_t blocks_ = 0;
  std::int64_t blockEnd_ = 0;  // the statement count at which a block is full
};

// The whole generated program for a source holding data, named word.
std::string GenerateProgram(std::string_view word, std::string_view data);

int Run(const dos::Arguments& args);

}  // namespace regenix
