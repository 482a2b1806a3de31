// What the Windows implementation of the platform shares between its files.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "../host_services.h"

namespace dos::host {

// Names are UTF-8 inside the programs and UTF-16 for the host.
std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);

// The DOS error number for a Windows error code (the first of which are the
// DOS numbers themselves).
int ErrorFromWindows(DWORD err);
// The error of the last failed call.
int LastError();

// Files keep their Windows handle in the int the file classes hold; 0, 1 and
// 2 stand for the standard input, output and error.
inline HANDLE HandleOf(int fd) {
  switch (fd) {
    case 0: return ::GetStdHandle(STD_INPUT_HANDLE);
    case 1: return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case 2: return ::GetStdHandle(STD_ERROR_HANDLE);
    default: return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(fd));
  }
}
// Kernel handles fit in 32 bits, and are multiples of 4 (never 0 to 2).
inline int FdOf(HANDLE handle) { return static_cast<int>(reinterpret_cast<INT_PTR>(handle)); }

// Signalled when Ctrl-C or Ctrl-Break has come, for waits that must end then.
HANDLE InterruptEvent();

}  // namespace dos::host
