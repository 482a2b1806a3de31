// DOS error numbers and the runtime error report.
//
// Every failure of a host service is turned into the DOS error number a user
// of these programs knows; a failure a program does not handle itself ends
// the run with "Runtime error N ..." on standard error and exit code N.
#pragma once

#include <stdexcept>
#include <string>

namespace dos {

enum ErrorCode : int {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNotEnoughMemory = 8,
  kNotSameDevice = 17,
  kNoMoreFiles = 18,
  kWriteProtected = 19,
  kWriteFault = 29,
  kReadFault = 30,
  kGeneralFailure = 31,
  kEndOfInput = 38,
  kDiskFull = 39,
  kInvalidParameter = 87,
  kInterrupted = 255,  // not DOS's own: the run was stopped by a signal (Ctrl-C)
};

// A failed operation: the DOS error number and the file concerned, named as
// the user gave it.
class DosError : public std::runtime_error {
 public:
  DosError(int code, std::string file);
  int code() const { return code_; }
  const std::string& file() const { return file_; }

 private:
  int code_;
  std::string file_;
};

// A plain description of a DOS error number ("file not found").
std::string DescribeError(int code);

// The line of the runtime error report, without its line end:
// "Runtime error 2: file not found: notes.txt".
std::string RuntimeErrorLine(int code, const std::string& file);

// Ends the run with the runtime error report (unwinds to RunProgram).
[[noreturn]] void Fail(int code, const std::string& file);

}  // namespace dos
