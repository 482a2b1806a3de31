#include "../files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "../dos_error.h"
#include "host.h"

namespace dos {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// A new file's pages are made fastest when it is written in whole blocks of
// 64 KiB at block boundaries: two of them at a time, or what of them is
// complete when a program asks for room.
constexpr std::size_t kOutBlock = 64 * 1024;
constexpr std::size_t kOutBuffer = 2 * kOutBlock;
static_assert(kOutBuffer - kOutBlock >= OutFile::kRoomMost);

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string ParentOf(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

[[noreturn]] void FailErrno(int err, const std::string& name) {
  Fail(host::ErrorFromErrno(err), name);
}

}  // namespace

namespace host {

int ErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOMEM:
    case E2BIG: return kNotEnoughMemory;
    case EXDEV: return kNotSameDevice;
    case EROFS: return kWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    case EPIPE: return kWriteFault;
    case EIO: return kReadFault;
    case EINVAL: return kInvalidParameter;
    default: return kGeneralFailure;
  }
}

int ErrorForPath(int err, const std::string& hostPath) {
  if (err == ENOENT) {
    struct stat st {};
    std::string parent = ParentOf(hostPath);
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
    return kFileNotFound;
  }
  return ErrorFromErrno(err);
}

}  // namespace host

std::string HostPath(std::string_view name) {
  std::string base;
  if (name.size() >= 2 && name[1] == ':' && IsDriveLetter(name[0])) {
    char upper = static_cast<char>(name[0] & ~0x20);
    std::string var = std::string("DOSDRIVE_") + upper;
    if (const char* mapped = std::getenv(var.c_str()); mapped != nullptr && *mapped != '\0') {
      base = mapped;
    } else {
      const char* home = std::getenv("HOME");
      base = std::string(home != nullptr ? home : "") + "/.dosdrives/" + static_cast<char>(upper | 0x20);
    }
    name.remove_prefix(2);
    while (!base.empty() && base.size() > 1 && base.back() == '/') base.pop_back();
    if (name.empty()) return base;
    if (name.front() != '\\' && name.front() != '/') base += '/';
  }
  std::string path = base;
  path.reserve(base.size() + name.size());
  for (char c : name) path += c == '\\' ? '/' : c;
  return path;
}

// ---------------------------------------------------------------- InFile

InFile::InFile(InFile&& other) noexcept { *this = std::move(other); }

InFile& InFile::operator=(InFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    buffer_ = std::move(other.buffer_);
    next_ = other.next_;
    end_ = other.end_;
    bufferStart_ = other.bufferStart_;
  }
  return *this;
}

InFile::~InFile() {
  if (fd_ >= 0) ::close(fd_);
}

int InFile::TryOpen(const std::string& name, InFile& file, Access access) {
  std::string host = HostPath(name);
  int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  int fd = host.empty() ? -1 : ::open(host.c_str(), flags);
  if (fd < 0) return host.empty() ? kFileNotFound : host::ErrorForPath(errno, host);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  InFile opened;
  opened.fd_ = fd;
  opened.name_ = name;
  opened.buffer_.resize(kBufferSize);
  file = std::move(opened);
  return 0;
}

InFile InFile::Open(const std::string& name, Access access) {
  InFile file;
  if (int code = TryOpen(name, file, access); code != 0) Fail(code, name);
  return file;
}

std::int64_t InFile::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) FailErrno(errno, name_);
  return st.st_size;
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

bool InFile::Fill() {
  if (fd_ < 0) Fail(kInvalidHandle, name_);
  host::CheckInterrupted();
  bufferStart_ += static_cast<std::int64_t>(end_);
  next_ = end_ = 0;
  for (;;) {
    ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), bufferStart_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno(errno == EIO ? EIO : errno, name_);
    end_ = static_cast<std::size_t>(n);
    return n > 0;
  }
}

std::size_t InFile::Read(char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (next_ == end_ && !Fill()) break;
    std::size_t n = std::min(size - done, end_ - next_);
    std::memcpy(data + done, buffer_.data() + next_, n);
    next_ += n;
    done += n;
  }
  return done;
}

std::string_view InFile::Peek() {
  if (next_ == end_) Fill();
  return std::string_view(buffer_.data() + next_, end_ - next_);
}

std::size_t InFile::ReadAt(std::int64_t position, char* data, std::size_t size) {
  bufferStart_ = Position();
  next_ = end_ = 0;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, data + done, size - done, position + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno(errno, name_);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void InFile::WriteAt(std::int64_t position, const char* data, std::size_t size) {
  bufferStart_ = Position();
  next_ = end_ = 0;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd_, data + done, size - done, position + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) FailErrno(n < 0 ? errno : ENOSPC, name_);
    done += static_cast<std::size_t>(n);
  }
}

void InFile::Close() {
  if (fd_ < 0) return;
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) FailErrno(errno, name_);
}

// ---------------------------------------------------------------- OutFile

OutFile::OutFile(OutFile&& other) noexcept { *this = std::move(other); }

OutFile& OutFile::operator=(OutFile&& other) noexcept {
  if (this != &other) {
    Discard();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    tempHost_ = std::exchange(other.tempHost_, {});
    tempPattern_ = std::move(other.tempPattern_);
    replacement_ = std::exchange(other.replacement_, false);
    targetHost_ = std::move(other.targetHost_);
    buffer_ = std::move(other.buffer_);
    used_ = std::exchange(other.used_, 0);
    written_ = other.written_;
  }
  return *this;
}

OutFile::~OutFile() { Discard(); }

void OutFile::Discard() noexcept {
  if (fd_ >= 0) {
    try {
      Drain(false);
    } catch (...) {
    }
    if (fd_ > 2) ::close(fd_);
    fd_ = -1;
  }
  if (!tempHost_.empty()) {
    ::unlink(tempHost_.c_str());
    tempHost_.clear();
  }
}

OutFile OutFile::Create(const std::string& name) {
  OutFile file;
  file.name_ = name;
  file.buffer_.resize(kOutBuffer);
  if (name.empty()) {
    file.fd_ = 1;
    return file;
  }
  std::string host = HostPath(name);
  int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    int err = errno;
    Fail(err == ENOENT ? kPathNotFound : host::ErrorFromErrno(err), name);
  }
  file.fd_ = fd;
  return file;
}

OutFile OutFile::CreateReplacement(const std::string& target) {
  std::string host = HostPath(target);
  char resolved[PATH_MAX];
  struct stat st {};
  if (::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(host.c_str(), resolved) != nullptr) {
    host = resolved;
  }
  // Only a plain file is replaced: a new file in place of a directory, a
  // pipe or a device (/dev/null) would take that away.
  if (::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) Fail(kAccessDenied, target);
  std::size_t slash = host.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : host.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? host : host.substr(slash + 1);
  // The base name is cut so that the new file's name stays within the
  // longest a name may be, however long the target's is.
  std::string temp = dir + "." + base.substr(0, 200) + ".XXXXXX";
  // The new file has no name until it is complete, so that a run killed on
  // the way leaves nothing behind; where the file system cannot do that, it
  // gets a unique hidden name at once. (The name is given through
  // /proc/self/fd, so that must be there too.)
  static const bool canName = ::access("/proc/self/fd", X_OK) == 0;
  int fd = canName ? ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1;
  bool unnamed = fd >= 0;
  if (!unnamed && (!canName || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
  }
  if (fd < 0) {
    int err = errno;
    Fail(err == ENOENT ? kPathNotFound : host::ErrorFromErrno(err), target);
  }
  OutFile file;
  file.fd_ = fd;
  file.name_ = target;
  file.replacement_ = true;
  if (unnamed) {
    file.tempPattern_ = temp;
  } else {
    file.tempHost_ = temp;
  }
  file.buffer_.resize(kOutBuffer);
  file.targetHost_ = host;
  return file;
}

void OutFile::WriteOut(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) host::PipeClosed();
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      Fail(err == EIO ? kWriteFault : host::ErrorFromErrno(err), name_);
    }
    done += static_cast<std::size_t>(n);
    written_ += n;
  }
}

void OutFile::Drain(bool stopWhenInterrupted) {
  if (stopWhenInterrupted) host::CheckInterrupted();
  std::size_t used = std::exchange(used_, 0);
  WriteOut(buffer_.data(), used);
}

void OutFile::MakeRoom() {
  host::CheckInterrupted();
  // The bytes up to the file's next block boundary and the whole blocks
  // behind it go out; the rest, less than a block, moves to the front.
  const std::size_t begun = static_cast<std::size_t>(written_ % static_cast<std::int64_t>(kOutBlock));
  const std::size_t used = std::exchange(used_, 0);
  const std::size_t out = used + begun < kOutBlock ? used : (used + begun) / kOutBlock * kOutBlock - begun;
  WriteOut(buffer_.data(), out);
  std::memmove(buffer_.data(), buffer_.data() + out, used - out);
  used_ = used - out;
}

void OutFile::Write(std::string_view data) {
  if (used_ + data.size() <= buffer_.size()) {
    std::memcpy(buffer_.data() + used_, data.data(), data.size());
    used_ += data.size();
    return;
  }
  // Large pieces go through the buffer too: the file takes whole blocks of
  // bytes still in the processor's cache faster than pieces of any size.
  while (!data.empty()) {
    if (used_ == buffer_.size()) Drain();
    std::size_t n = std::min(data.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, data.data(), n);
    used_ += n;
    data.remove_prefix(n);
  }
}

void OutFile::WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

void OutFile::Flush() {
  if (fd_ >= 0) Drain();
}

void OutFile::Close() {
  if (fd_ < 0) return;
  Drain();
  int fd = std::exchange(fd_, -1);
  if (fd > 2 && ::close(fd) != 0) FailErrno(errno, name_);
}

void OutFile::Commit() {
  if (!replacement_ || fd_ < 0) Fail(kInvalidHandle, name_);
  const std::string& target = targetHost_;
  Drain();
  struct stat st {};
  mode_t mode = 0;
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 0777;  // never a set-id bit: the new file may belong to another user
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) FailErrno(errno, name_);
  if (tempHost_.empty()) {
    // The complete file gets a unique name beside its target for the moment
    // of the rename (removed by Discard if anything below fails).
    std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    std::random_device random;
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; tempHost_.empty(); ++attempt) {
      std::string name = tempPattern_;
      for (std::size_t i = name.size() - 6; i < name.size(); ++i) name[i] = letters[random() % 62];
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        tempHost_ = name;
      } else if (errno != EEXIST || attempt > 100) {
        FailErrno(errno, name_);
      }
    }
  }
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) FailErrno(errno, name_);
  if (::rename(tempHost_.c_str(), target.c_str()) != 0) FailErrno(errno, name_);
  tempHost_.clear();
  replacement_ = false;
}

// ---------------------------------------------------------------- names

int TryRename(const std::string& from, const std::string& to) {
  std::string a = HostPath(from), b = HostPath(to);
  struct stat st {};
  if (::lstat(a.c_str(), &st) != 0) return host::ErrorForPath(errno, a);
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the exclusive rename: look, then rename.
    if (::lstat(b.c_str(), &st) == 0) return kAccessDenied;
    if (::rename(a.c_str(), b.c_str()) == 0) return 0;
    err = errno;
  }
  if (err == ENOENT) return kPathNotFound;
  return host::ErrorFromErrno(err);
}

void Rename(const std::string& from, const std::string& to) {
  if (int code = TryRename(from, to); code != 0) Fail(code, from);
}

int TryErase(const std::string& name) {
  std::string host = HostPath(name);
  if (host.empty()) return kFileNotFound;
  if (::unlink(host.c_str()) == 0) return 0;
  return host::ErrorForPath(errno, host);
}

void Erase(const std::string& name) {
  if (int code = TryErase(name); code != 0) Fail(code, name);
}

int TryReplaceFile(const std::string& from, const std::string& to) {
  std::string a = HostPath(from), b = HostPath(to);
  if (a.empty() || b.empty()) return kFileNotFound;
  struct stat st {};
  if (::lstat(a.c_str(), &st) != 0) return host::ErrorForPath(errno, a);
  if (::lstat(b.c_str(), &st) == 0) {
    // A read-only file keeps its place, as it cannot be erased either.
    if (S_ISDIR(st.st_mode)) return kAccessDenied;
    if ((st.st_mode & S_IWUSR) == 0 && !S_ISLNK(st.st_mode)) return kAccessDenied;
  }
  if (::rename(a.c_str(), b.c_str()) == 0) return 0;
  int err = errno;
  if (err == ENOENT) return host::ErrorForPath(err, b);
  return host::ErrorFromErrno(err);
}

int TryCreateBeside(const std::string& file, std::string& made) {
  const std::string host = HostPath(file);
  if (host.empty()) return kFileNotFound;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return host::ErrorForPath(errno, host);
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  std::size_t slash = host.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : host.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? host : host.substr(slash + 1);
  // Cut to fit when the base name is already about as long as a name may be.
  std::string name = dir + "." + base.substr(0, 200) + ".XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    int err = errno;
    return err == ENOENT ? kPathNotFound : host::ErrorFromErrno(err);
  }
  ::close(fd);
  made = name;
  return 0;
}

bool Exists(const std::string& name) {
  struct stat st {};
  std::string host = HostPath(name);
  return !host.empty() && ::lstat(host.c_str(), &st) == 0;
}

int TryCopyPermissions(const std::string& from, const std::string& to) {
  const std::string a = HostPath(from), b = HostPath(to);
  if (a.empty() || b.empty()) return kFileNotFound;
  struct stat st {};
  if (::stat(a.c_str(), &st) != 0) return host::ErrorForPath(errno, a);
  if (::chmod(b.c_str(), st.st_mode & 0777) != 0) return host::ErrorForPath(errno, b);
  return 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  std::string ha = HostPath(a), hb = HostPath(b);
  if (ha.empty() || hb.empty()) return false;
  if (::stat(ha.c_str(), &sa) != 0 || ::stat(hb.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ---------------------------------------------------------------- directories

int ListDirectory(const std::string& directory, std::vector<DirEntry>& entries) {
  entries.clear();
  host::CheckInterrupted();
  const std::string host = HostPath(directory);
  DIR* dir = ::opendir(host.empty() ? "." : host.c_str());
  if (dir == nullptr) {
    int err = errno;
    return err == ENOENT || err == ENOTDIR ? kPathNotFound : host::ErrorFromErrno(err);
  }
  int dfd = ::dirfd(dir);
  struct statfs fs {};
  bool fat = ::fstatfs(dfd, &fs) == 0 && fs.f_type == MSDOS_SUPER_MAGIC;
  entries.push_back({".", kDirectory, 0});
  entries.push_back({"..", kDirectory, 0});
  int result = 0;
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) result = host::ErrorFromErrno(errno);
      break;
    }
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    DirEntry entry;
    entry.name = std::move(name);
    if (S_ISDIR(st.st_mode)) {
      entry.attributes |= kDirectory;
    } else {
      entry.size = st.st_size;
      entry.attributes |= kArchive;
    }
    if (entry.name[0] == '.') entry.attributes |= kHidden;
    if ((st.st_mode & S_IWUSR) == 0 && !S_ISLNK(st.st_mode)) entry.attributes |= kReadOnly;
    if (fat && !S_ISLNK(st.st_mode)) {
      int fd = ::openat(dfd, d->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      std::uint32_t attr = 0;
      if (fd >= 0) {
        if (::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attr) == 0) {
          if (attr & ATTR_HIDDEN) entry.attributes |= kHidden;
          if (attr & ATTR_SYS) entry.attributes |= kSystem;
        }
        ::close(fd);
      }
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return result;
}

}  // namespace dos
