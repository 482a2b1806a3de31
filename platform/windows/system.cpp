#include "../system.h"

#include "../console.h"
#include "../dos_error.h"
#include "../files.h"
#include "host.h"

namespace dos {

DateTime Now() {
  SYSTEMTIME local{};
  ::GetLocalTime(&local);
  DateTime t;
  t.year = local.wYear;
  t.month = local.wMonth;
  t.day = local.wDay;
  t.weekday = local.wDayOfWeek;
  t.hour = local.wHour;
  t.minute = local.wMinute;
  t.second = local.wSecond;
  return t;
}

int StartProgram(const std::string& program, const std::string& tail, int* exitCode) {
  if (exitCode != nullptr) *exitCode = -1;
  std::string host = HostPath(program);
  if (host.empty()) return kFileNotFound;
  // The program file exactly as named, and the tail as the rest of its
  // command line; the program splits it into words itself.
  std::wstring application = host::Wide(host);
  std::wstring line = L"\"" + application + L"\"";
  if (!tail.empty()) line += (tail.front() == ' ' ? L"" : L" ") + host::Wide(tail);
  console::Flush();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
    DWORD err = ::GetLastError();
    switch (err) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
      case ERROR_DIRECTORY: return kFileNotFound;
      case ERROR_BAD_EXE_FORMAT:
      case ERROR_EXE_MACHINE_TYPE_MISMATCH: return 11;  // invalid format
      default: {
        int code = host::ErrorFromWindows(err);
        return code == kGeneralFailure ? kNotEnoughMemory : code;
      }
    }
  }
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  bool got = ::GetExitCodeProcess(process.hProcess, &code) != 0;
  ::CloseHandle(process.hProcess);
  host::CheckInterrupted();
  // An end by Ctrl-C or a crash carries a status code, not an exit code.
  if (exitCode != nullptr && got && code < 0xC0000000u) *exitCode = static_cast<int>(code);
  return 0;
}

}  // namespace dos
