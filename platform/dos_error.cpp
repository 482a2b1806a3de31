/*
 * Builds the runtime error line from a DOS error number and a file name, and throws both as an
 * exception whose what() is that line.
 */
#include "dos_error.h"

namespace dos {

// The base class is initialized before the members, so the line is built from file before file is
// moved away.
DosError::DosError(int code, std::string file)
    : std::runtime_error(RuntimeErrorLine(code, file)), code_(code), file_(std::move(file)) {}

std::string DescribeError(int code) {
  switch (code) {
    case kFileNotFound: return "file not found";
    case kPathNotFound: return "path not found";
    case kTooManyOpenFiles: return "too many open files";
    case kAccessDenied: return "access denied";
    case kInvalidHandle: return "invalid handle";
    case kNotEnoughMemory: return "not enough memory";
    case kNotSameDevice: return "not same device";
    case kNoMoreFiles: return "no more files";
    case kWriteProtected: return "disk write-protected";
    case kWriteFault: return "write fault";
    case kReadFault: return "read fault";
    case kGeneralFailure: return "general failure";
    case kEndOfInput: return "end of input";
    case kDiskFull: return "disk full";
    case kInvalidParameter: return "invalid parameter";
    case kInterrupted: return "interrupted";
    // A number outside ErrorCode still gets words: 1 gives "I/O error".
    default: return "I/O error";
  }
}

// An empty name drops the last colon too: 38 gives "Runtime error 38: end of input".
std::string RuntimeErrorLine(int code, const std::string& file) {
  std::string line = "Runtime error " + std::to_string(code) + ": " + DescribeError(code);
  if (!file.empty()) line += ": " + file;
  return line;
}

void Fail(int code, const std::string& file) { throw DosError(code, file); }

}  // namespace dos
