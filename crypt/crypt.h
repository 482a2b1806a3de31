// CRYPT codes one file under a password with one of three methods: OLD
// (XOR with the password, byte order kept), NEW (bytes reversed, rotated and
// XORed with key bytes, followed by a 9-byte trailer) and PARTIAL (three
// blocks of a large file XORed where they lie). A file carrying the NEW
// trailer is decoded by the same command.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dos_error.h"
#include "files.h"
#include "program.h"

namespace cryptor {

// The trailer a NEW encoding appends: the mark, then one byte holding the
// index that would code the next byte.
inline constexpr std::string_view kTrailerMark = "CRYPTED!";
inline constexpr std::int64_t kTrailerSize = 9;
// Sources larger than this are offered PARTIAL; smaller ones coded with P
// are coded with NEW instead.
inline constexpr std::int64_t kPartialThreshold = 307200;
// PARTIAL codes three blocks of this many bytes.
inline constexpr std::int64_t kPartialBlock = 10240;
// The password's index is stored in one byte of the trailer.
inline constexpr std::size_t kMaxPassword = 255;

struct CryptState {
  std::string SourceName;
  std::string DestName;      // OLD and NEW write it; "" is the standard output
  std::string Password;      // upper-cased
  int PassLength = 0;
  int PassIndex = 1;         // 1-based position of the character that codes the next byte
  int Direction = +1;        // -1 while decoding a marked source
  char Method = 'N';         // O, N or P
  std::int64_t FileLength = 0;
  std::int64_t ReadPos = 0;  // NEW: one past the next byte to read
  std::int64_t Processed = 0;
  int LastPercent = -1;
  std::string TrailerText;
  bool Failed = false;       // a file operation of OLD or NEW went wrong
  int FailCode = 0;          // the DOS error number of the first failure
  std::string FailFile;      // and the file it concerned
};

// Notes a failure of a file operation; the first one is the one reported.
void RecordFailure(CryptState& st, const dos::DosError& error);
// The line that follows a failure's message: the reason and the file, as
// in "path not found: nodir/a.cry".
std::string FailureReason(const CryptState& st);
// The closing line of a pass that went well.
std::string SuccessLine(const CryptState& st);

// Fills the password fields and resets the counters for a new pass: the
// password is cut to what the trailer can index and upper-cased.
void SetPassword(CryptState& st, std::string_view password);

// True when the last 9 bytes of a source of that length can be a trailer
// whose first 8 bytes are these.
bool IsMarked(std::int64_t fileLength, std::string_view trailerText);
// The first index of a decoding, from the trailer's last byte.
int DecodeStartIndex(unsigned char stored, int passLength);

// Byte helpers of the methods.
unsigned char RotateRight(unsigned char b);
unsigned char RotateLeft(unsigned char b);
// The key byte for password position i; a position beyond the password's
// end (only met when decoding with a password of another length) stands
// for the character code 0.
unsigned char KeyByte(const CryptState& st, int i);
// One step of PassIndex in the run's direction, wrapping within 1..L.
void StepIndex(CryptState& st);

// Progress. A line is shown only when the percentage grows; done is the
// number of bytes coded (PARTIAL: 3 x step).
using ProgressSink = std::function<void(const CryptState& st, int percent, std::int64_t done)>;
std::string ProgressLine(const CryptState& st, int percent, std::int64_t done);
void ShowProgress(CryptState& st, int percent, std::int64_t done, const ProgressSink& sink);
// The console form of the sink: the line replaces the one above the cursor.
void DrawProgress(const CryptState& st, int percent, std::int64_t done);

// NEW's step for a piece of the source: out[t] is in[len - 1 - t] coded
// with key[t] (encoding: rotated right, then XORed; decoding: XORed, then
// rotated left). It can go a byte at a time, or 16 or 32 bytes a step where
// the processor has the instructions for it; every way writes the same
// bytes, and the pass takes the widest there is.
enum class Engine { Bytes, Wide16, Wide32 };
// The ways this processor runs, the plainest first.
std::vector<Engine> Engines();
void CodeReversed(Engine engine, bool decode, const char* in, std::size_t len, char* out, const unsigned char* key);

// The methods. A failing file operation throws dos::DosError.
void CodeOld(CryptState& st, dos::InFile& source, dos::OutFile& dest, const ProgressSink& sink);
void CodeNew(CryptState& st, dos::InFile& source, dos::OutFile& dest, const ProgressSink& sink);
void CodePartial(CryptState& st, dos::InFile& source, const ProgressSink& sink);
// PARTIAL's single-byte step at a byte position (the pass itself codes its
// blocks in a few reads and writes with the same result).
void CodeInPlace(CryptState& st, dos::InFile& source, std::int64_t position);
// PARTIAL's block starts for a source of that length.
struct PartialBlocks {
  std::int64_t a, b, c;
};
PartialBlocks PartialBlockStarts(std::int64_t fileLength);

// The driver.
std::string AskFileName(std::string_view word);
int Run(const dos::Arguments& args);

}  // namespace cryptor
