#include "../files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "../dos_error.h"
#include "../file_blocks.h"
#include "../text.h"
#include "host.h"

namespace dos {

namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

[[noreturn]] void FailLast(const std::string& name) { Fail(host::LastError(), name); }

// The DOS error for a failed open or lookup of a host path: a missing file
// is 2, a missing directory or drive on the way to it is 3.
int PathError(DWORD err, const std::string& host);

// The name for the wide calls; a long absolute name is given in the form
// that lifts the old limit of 260 characters.
std::wstring HostWide(const std::string& host) {
  std::wstring wide = host::Wide(host);
  if (wide.size() < 240 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  full.resize(size);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring WideFor(const std::string& name) { return HostWide(HostPath(name)); }

DWORD AttributesOf(const std::wstring& wide) { return ::GetFileAttributesW(wide.c_str()); }

bool IsDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The name of the file a name refers to: a plain file on a disk, as opposed
// to a directory or a device (NUL, CON, a pipe). False when it does not exist.
bool IsDevice(const std::wstring& wide) {
  HANDLE h = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool device = ::GetFileType(h) != FILE_TYPE_DISK;
  ::CloseHandle(h);
  return device;
}

// Where the file name proper begins in a host path.
std::size_t BaseStart(const std::string& host) {
  std::size_t at = host.find_last_of("\\/");
  if (at != std::string::npos) return at + 1;
  if (host.size() >= 2 && host[1] == ':') return 2;
  return 0;
}

std::string RandomLetters() {
  static std::mt19937_64 random{std::random_device{}() ^ ::GetTickCount64() ^ ::GetCurrentProcessId()};
  const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string text(6, 'x');
  for (char& c : text) c = letters[random() % 62];
  return text;
}

// Creates a new file under a name no file has yet: the directory of host, a
// ".", the base name cut to its first 200 bytes, a "." and six letters.
HANDLE CreateUnique(const std::string& host, DWORD access, std::string& made) {
  std::size_t base = BaseStart(host);
  std::string stem = host.substr(0, base) + "." + host.substr(base, 200) + ".";
  for (int attempt = 0;; ++attempt) {
    std::string name = stem + RandomLetters();
    HANDLE h = ::CreateFileW(HostWide(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      made = name;
      return h;
    }
    DWORD err = ::GetLastError();
    if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt > 100) {
      ::SetLastError(err);
      return INVALID_HANDLE_VALUE;
    }
  }
}

// A file marked so is removed by the system when its last handle closes,
// also when the run is killed.
bool MarkForDeletion(HANDLE h, bool remove) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

int PathError(DWORD err, const std::string& host) {
  if (err == ERROR_FILE_NOT_FOUND) {
    std::size_t base = BaseStart(host);
    std::string parent = base == 0 ? std::string(".") : host.substr(0, base);
    if (!IsDirectory(AttributesOf(HostWide(parent)))) return kPathNotFound;
  }
  return host::ErrorFromWindows(err);
}

constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

}  // namespace

namespace host {

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) {
    // Not UTF-8: the bytes are taken in the ANSI code page.
    size = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
  }
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(size, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr,
                        nullptr);
  return narrow;
}

int ErrorFromWindows(DWORD err) {
  switch (err) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_CANNOT_MAKE:
    case ERROR_DELETE_PENDING:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return kAccessDenied;
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return kPathNotFound;
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_QUOTA: return kNotEnoughMemory;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return kDiskFull;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return kWriteFault;
    case ERROR_OPERATION_ABORTED: return kInterrupted;
    case ERROR_NOT_SAME_DEVICE: return kNotSameDevice;
    default:
      // Below this the Windows codes are the DOS error numbers.
      if (err <= 88) return static_cast<int>(err);
      return kGeneralFailure;
  }
}

int LastError() { return ErrorFromWindows(::GetLastError()); }

// Sources are read into the buffer here, never shown in memory, so none can
// be cut short under the run.
void CheckSourcesWhole() {}

}  // namespace host

std::string HostPath(std::string_view name) {
  std::string path;
  if (name.size() >= 2 && name[1] == ':' && IsDriveLetter(name[0])) {
    char upper = static_cast<char>(name[0] & ~0x20);
    std::wstring var = L"DOSDRIVE_";
    var += static_cast<wchar_t>(upper);
    wchar_t mapped[32768];
    DWORD n = ::GetEnvironmentVariableW(var.c_str(), mapped, 32768);
    if (n > 0 && n < 32768) {
      // A mapped drive is that directory; the rest of the name lies in it.
      std::string base = host::Narrow(std::wstring_view(mapped, n));
      while (base.size() > 1 && IsSeparator(base.back()) && !(base.size() == 3 && base[1] == ':')) base.pop_back();
      name.remove_prefix(2);
      if (name.empty()) return base;
      path = base;
      if (!IsSeparator(name.front()) && !IsSeparator(path.back())) path += '\\';
    }
  }
  path.reserve(path.size() + name.size());
  for (char c : name) path += c == '/' ? '\\' : c;
  return path;
}

// ---------------------------------------------------------------- InFile

InFile& InFile::operator=(InFile&& other) noexcept {
  if (this != &other) {
    if (fd_ > 2) ::CloseHandle(host::HandleOf(fd_));
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    buffer_ = std::move(other.buffer_);
    view_ = other.view_;
    next_ = other.next_;
    end_ = other.end_;
    bufferStart_ = other.bufferStart_;
  }
  return *this;
}

InFile::~InFile() {
  if (fd_ > 2) ::CloseHandle(host::HandleOf(fd_));
}

int InFile::TryOpen(const std::string& name, InFile& file, Access access) {
  std::string host = HostPath(name);
  if (host.empty()) return kFileNotFound;
  std::wstring wide = HostWide(host);
  // Anything but a plain file is refused before it is opened: opening a
  // device can do something of its own, and a pipe would hold the run.
  DWORD attributes = AttributesOf(wide);
  if (IsDirectory(attributes) || (attributes != INVALID_FILE_ATTRIBUTES && IsDevice(wide))) return kAccessDenied;
  DWORD rights = access == Access::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE h = ::CreateFileW(wide.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    if (IsDirectory(AttributesOf(wide))) return kAccessDenied;
    return PathError(err, host);
  }
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return kAccessDenied;
  }
  InFile opened;
  opened.fd_ = host::FdOf(h);
  opened.name_ = name;
  opened.buffer_.resize(kInBuffer);
  opened.view_ = opened.buffer_.data();
  file = std::move(opened);
  return 0;
}

unsigned InFile::PermissionBits() const {
  // The read-only attribute is the owner's missing write bit.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(host::HandleOf(fd_), &info)) FailLast(name_);
  return (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u;
}

std::int64_t InFile::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(host::HandleOf(fd_), &size)) FailLast(name_);
  return size.QuadPart;
}

void InFile::Seek(std::int64_t position) {
  if (position < 0) Fail(kInvalidParameter, name_);
  if (position >= bufferStart_ && position <= bufferStart_ + static_cast<std::int64_t>(end_)) {
    next_ = static_cast<std::size_t>(position - bufferStart_);
    return;
  }
  bufferStart_ = position;
  next_ = end_ = 0;
}

namespace {

// Reads at a position, as pread does: 0 at the end.
bool ReadAtPosition(HANDLE h, char* data, std::size_t size, std::int64_t position, std::size_t& got) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(position & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  DWORD n = 0;
  DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(h, data, ask, &n, &at)) {
    DWORD err = ::GetLastError();
    if (err != ERROR_HANDLE_EOF && err != ERROR_BROKEN_PIPE) return false;
    n = 0;
  }
  got = n;
  return true;
}

bool WriteAtPosition(HANDLE h, const char* data, std::size_t size, std::int64_t position, std::size_t& put) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(position & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  DWORD n = 0;
  DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::WriteFile(h, data, ask, &n, &at)) return false;
  put = n;
  return true;
}

}  // namespace

bool InFile::Fill() {
  if (fd_ < 0) Fail(kInvalidHandle, name_);
  host::CheckInterrupted();
  bufferStart_ += static_cast<std::int64_t>(end_);
  next_ = end_ = 0;
  std::size_t n = 0;
  if (!ReadAtPosition(host::HandleOf(fd_), buffer_.data(), buffer_.size(), bufferStart_, n)) {
    int code = host::LastError();
    Fail(code == kGeneralFailure ? kReadFault : code, name_);
  }
  end_ = n;
  return n > 0;
}

std::size_t InFile::ReadAt(std::int64_t position, char* data, std::size_t size) {
  bufferStart_ = Position();
  next_ = end_ = 0;
  std::size_t done = 0;
  while (done < size) {
    std::size_t n = 0;
    if (!ReadAtPosition(host::HandleOf(fd_), data + done, size - done, position + static_cast<std::int64_t>(done),
                        n)) {
      FailLast(name_);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

void InFile::WriteAt(std::int64_t position, const char* data, std::size_t size) {
  bufferStart_ = Position();
  next_ = end_ = 0;
  std::size_t done = 0;
  while (done < size) {
    std::size_t n = 0;
    if (!WriteAtPosition(host::HandleOf(fd_), data + done, size - done, position + static_cast<std::int64_t>(done),
                         n)) {
      FailLast(name_);
    }
    if (n == 0) Fail(kDiskFull, name_);
    done += n;
  }
}

void InFile::Close() {
  if (fd_ < 0) return;
  int fd = std::exchange(fd_, -1);
  if (fd > 2 && !::CloseHandle(host::HandleOf(fd))) FailLast(name_);
}

// ---------------------------------------------------------------- OutFile

void OutFile::Discard() noexcept {
  if (fd_ >= 0) {
    try {
      Drain(false);
    } catch (...) {
    }
    // A replacement not committed is still marked for deletion: closing it
    // removes it.
    if (fd_ > 2) ::CloseHandle(host::HandleOf(fd_));
    fd_ = -1;
  }
  if (!tempHost_.empty() && !replacement_) {
    ::DeleteFileW(HostWide(tempHost_).c_str());
  }
  tempHost_.clear();
}

OutFile OutFile::Create(const std::string& name) {
  OutFile file;
  file.name_ = name;
  file.buffer_.resize(kOutFirstBuffer);
  if (name.empty()) {
    file.fd_ = 1;
    return file;
  }
  std::wstring wide = WideFor(name);
  // Opened, then emptied: a hidden or system file is written as any other.
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    if (IsDirectory(AttributesOf(wide))) Fail(kAccessDenied, name);
    Fail(PathError(err, HostPath(name)), name);
  }
  if (::GetFileType(h) == FILE_TYPE_DISK && !::SetEndOfFile(h)) {
    int code = host::LastError();
    ::CloseHandle(h);
    Fail(code, name);
  }
  file.fd_ = host::FdOf(h);
  return file;
}

OutFile OutFile::CreateReplacement(const std::string& target, const InFile* source, bool followLink) {
  std::string host = HostPath(target);
  std::wstring wide = HostWide(host);
  DWORD attributes = AttributesOf(wide);
  if (followLink && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // The file a link leads to is replaced, beside itself.
    HANDLE h = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      wchar_t final[32768];
      DWORD n = ::GetFinalPathNameByHandleW(h, final, 32768, FILE_NAME_NORMALIZED);
      ::CloseHandle(h);
      if (n > 0 && n < 32768) {
        host = host::Narrow(std::wstring_view(final, n));
        wide = HostWide(host);
        attributes = AttributesOf(wide);
      }
    }
  }
  // Only a plain file is replaced: a new file in place of a directory or a
  // device (NUL) would take that away; a read-only file refuses writing.
  if (IsDirectory(attributes) || (attributes != INVALID_FILE_ATTRIBUTES && IsDevice(wide))) {
    Fail(kAccessDenied, target);
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    Fail(kAccessDenied, target);
  }
  std::string temp;
  HANDLE h = CreateUnique(host, GENERIC_WRITE | DELETE, temp);
  if (h == INVALID_HANDLE_VALUE) Fail(PathError(::GetLastError(), host), target);
  // Until it is committed the new file goes with its last handle, so that a
  // run killed on the way leaves nothing behind.
  if (!MarkForDeletion(h, true)) {
    int code = host::LastError();
    ::CloseHandle(h);
    ::DeleteFileW(HostWide(temp).c_str());
    Fail(code, target);
  }
  OutFile file;
  file.fd_ = host::FdOf(h);
  file.name_ = target;
  file.replacement_ = true;
  file.tempHost_ = temp;
  file.buffer_.resize(kOutFirstBuffer);
  file.targetHost_ = host;
  if (source != nullptr) file.sourceMode_ = static_cast<int>(source->PermissionBits());
  return file;
}

OutFile OutFile::CreateDerived(const std::string& name, const InFile* source) {
  const std::string host = HostPath(name);
  if (host.empty()) Fail(kFileNotFound, name);
  const std::wstring wide = HostWide(host);
  // A link at the name is not followed, and nothing but a plain file is
  // written.
  DWORD attributes = AttributesOf(wide);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 || IsDevice(wide))) {
    Fail(kAccessDenied, name);
  }
  // Its owner may always write the file, so a source's read-only attribute
  // is not handed on.
  (void)source;
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    if (IsDirectory(AttributesOf(wide))) Fail(kAccessDenied, name);
    Fail(PathError(err, host), name);
  }
  OutFile file;
  file.fd_ = host::FdOf(h);  // closed with the file should anything below fail
  file.name_ = name;
  if (::GetFileType(h) != FILE_TYPE_DISK) Fail(kAccessDenied, name);
  if (!::SetEndOfFile(h)) FailLast(name);
  file.buffer_.resize(kOutFirstBuffer);
  return file;
}

void OutFile::WriteOut(const char* data, std::size_t size) {
  HANDLE h = host::HandleOf(fd_);
  std::size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    if (!::WriteFile(h, data + done, ask, &n, nullptr)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE) host::PipeClosed();
      int code = host::ErrorFromWindows(err);
      Fail(code == kGeneralFailure ? kWriteFault : code, name_);
    }
    if (n == 0) Fail(kDiskFull, name_);
    done += n;
    written_ += n;
  }
}

// Room is not set aside here: the file grows as it is written.
void OutFile::SetAside(std::int64_t) {}

void OutFile::StartOver() {
  if (fd_ <= 2 || ::GetFileType(host::HandleOf(fd_)) != FILE_TYPE_DISK) Fail(kAccessDenied, name_);
  used_ = 0;
  const LARGE_INTEGER start{};
  if (!::SetFilePointerEx(host::HandleOf(fd_), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(host::HandleOf(fd_))) {
    FailLast(name_);
  }
  written_ = 0;
  sentToDisk_ = 0;
}

void OutFile::Close() {
  if (fd_ < 0) return;
  Drain();
  int fd = std::exchange(fd_, -1);
  if (fd > 2 && !::CloseHandle(host::HandleOf(fd))) FailLast(name_);
}

void OutFile::CommitSteps(const std::string* backup) {
  if (!replacement_ || fd_ < 0) Fail(kInvalidHandle, name_);
  const std::string backupHost = backup != nullptr ? HostPath(*backup) : std::string();
  if (backup != nullptr && backupHost.empty()) Fail(kFileNotFound, *backup);
  Drain();
  HANDLE h = host::HandleOf(fd_);
  if (!::FlushFileBuffers(h)) FailLast(name_);
  const std::wstring target = HostWide(targetHost_);
  const std::wstring temp = HostWide(tempHost_);
  DWORD old = AttributesOf(target);
  // From here the new file is removed by name if a step fails.
  if (!MarkForDeletion(h, false)) FailLast(name_);
  replacement_ = false;
  fd_ = -1;
  if (!::CloseHandle(h)) FailLast(name_);
  if (backup != nullptr) {
    // The target moves to the backup's name in one step, replacing an old
    // backup; anything else there is not the program's to take away. Then
    // the new file takes the target's name, or the target gets it back.
    const std::wstring wideBackup = HostWide(backupHost);
    DWORD there = AttributesOf(wideBackup);
    if (there != INVALID_FILE_ATTRIBUTES &&
        ((there & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 || IsDevice(wideBackup))) {
      Fail(kAccessDenied, *backup);
    }
    if (old != INVALID_FILE_ATTRIBUTES &&
        !::MoveFileExW(target.c_str(), wideBackup.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      Fail(PathError(::GetLastError(), backupHost), *backup);
    }
    if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      int code = PathError(::GetLastError(), targetHost_);
      if (old != INVALID_FILE_ATTRIBUTES) (void)::MoveFileExW(wideBackup.c_str(), target.c_str(), 0);
      Fail(code, name_);
    }
  } else if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // One step, in which the target never goes missing.
    FailLast(name_);
  }
  tempHost_.clear();
  if (old != INVALID_FILE_ATTRIBUTES && (old & kKeptAttributes) != 0) {
    ::SetFileAttributesW(target.c_str(), (old & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE);
  }
}

// ---------------------------------------------------------------- names

int TryRename(const std::string& from, const std::string& to) {
  std::string a = HostPath(from), b = HostPath(to);
  if (a.empty() || b.empty()) return kFileNotFound;
  std::wstring wa = HostWide(a), wb = HostWide(b);
  if (AttributesOf(wa) == INVALID_FILE_ATTRIBUTES) return PathError(::GetLastError(), a);
  // Without the flag to replace, an existing target refuses the move; without
  // the flag to copy, so does another drive (17).
  if (::MoveFileExW(wa.c_str(), wb.c_str(), 0)) return 0;
  return PathError(::GetLastError(), b);
}

int TryErase(const std::string& name) {
  std::string host = HostPath(name);
  if (host.empty()) return kFileNotFound;
  if (::DeleteFileW(HostWide(host).c_str())) return 0;
  return PathError(::GetLastError(), host);
}

int TryReplaceFile(const std::string& from, const std::string& to) {
  std::string a = HostPath(from), b = HostPath(to);
  if (a.empty() || b.empty()) return kFileNotFound;
  std::wstring wa = HostWide(a), wb = HostWide(b);
  if (AttributesOf(wa) == INVALID_FILE_ATTRIBUTES) return PathError(::GetLastError(), a);
  DWORD target = AttributesOf(wb);
  if (target != INVALID_FILE_ATTRIBUTES) {
    // A read-only file keeps its place, as it cannot be erased either.
    if ((target & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return kAccessDenied;
  }
  if (::MoveFileExW(wa.c_str(), wb.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  return PathError(::GetLastError(), b);
}

bool Exists(const std::string& name) {
  std::string host = HostPath(name);
  return !host.empty() && AttributesOf(HostWide(host)) != INVALID_FILE_ATTRIBUTES;
}

bool IsLink(const std::string& name) {
  std::string host = HostPath(name);
  if (host.empty()) return false;
  DWORD attributes = AttributesOf(HostWide(host));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

int TryCheckPlainFile(const std::string& name) {
  std::string host = HostPath(name);
  if (host.empty()) return kFileNotFound;
  std::wstring wide = HostWide(host);
  DWORD attributes = AttributesOf(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathError(::GetLastError(), host);
  return IsDirectory(attributes) || IsDevice(wide) ? kAccessDenied : 0;
}

int TryCopyPermissions(const std::string& from, const std::string& to) {
  const std::string a = HostPath(from), b = HostPath(to);
  if (a.empty() || b.empty()) return kFileNotFound;
  std::wstring wa = HostWide(a), wb = HostWide(b);
  DWORD source = AttributesOf(wa);
  if (source == INVALID_FILE_ATTRIBUTES) return PathError(::GetLastError(), a);
  DWORD target = AttributesOf(wb);
  if (target == INVALID_FILE_ATTRIBUTES) return PathError(::GetLastError(), b);
  DWORD attributes = (target & ~kKeptAttributes) | (source & kKeptAttributes);
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileAttributesW(wb.c_str(), attributes)) return host::LastError();
  return 0;
}

namespace {

// The volume and the file's index on it: the identity of a file, whatever
// the spelling (case, short alias, "/" or "\") of its name.
bool Identity(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
  std::string host = HostPath(name);
  if (host.empty()) return false;
  HANDLE h = ::CreateFileW(HostWide(host).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  return ok;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (!Identity(a, ia) || !Identity(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

// ---------------------------------------------------------------- directories

int ListDirectory(const std::string& directory, std::vector<DirEntry>& entries) {
  entries.clear();
  host::CheckInterrupted();
  std::string host = HostPath(directory);
  if (host.empty()) host = ".";
  if (!IsSeparator(host.back()) && host.back() != ':') host += '\\';
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(HostWide(host + "*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) {
      // A drive's top directory without entries.
      entries.push_back({".", kDirectory, 0});
      entries.push_back({"..", kDirectory, 0});
      return 0;
    }
    int code = host::ErrorFromWindows(err);
    return code == kFileNotFound ? kPathNotFound : code;
  }
  entries.push_back({".", kDirectory, 0});
  entries.push_back({"..", kDirectory, 0});
  int result = 0;
  do {
    std::wstring_view wide = found.cFileName;
    if (wide == L"." || wide == L"..") continue;
    DirEntry entry;
    entry.name = host::Narrow(wide);
    DWORD a = found.dwFileAttributes;
    entry.attributes = a & (kReadOnly | kHidden | kSystem | kDirectory | kArchive);
    // A symbolic link or junction is not followed: it is a file.
    bool link = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    if (link) entry.attributes &= ~static_cast<unsigned>(kDirectory);
    if ((entry.attributes & kDirectory) == 0) {
      entry.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) |
                                             found.nFileSizeLow);
    }
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(search, &found));
  DWORD err = ::GetLastError();
  if (err != ERROR_NO_MORE_FILES) result = host::ErrorFromWindows(err);
  ::FindClose(search);
  return result;
}

}  // namespace dos
