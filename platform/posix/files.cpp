#include "../files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <utility>

#include "../dos_error.h"
#include "../file_blocks.h"
#include "host.h"

namespace dos {

namespace {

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

// The bits of a file made from a source with these bits: none of the read
// and write bits the source lacks (its owner may always write it, so that
// the next run can make it again), and never a set-id bit.
mode_t NarrowedTo(mode_t mode, int sourceMode) {
  mode &= 0777;
  if (sourceMode >= 0) mode &= ~(0666 & ~(static_cast<mode_t>(sourceMode) | S_IWUSR));
  return mode;
}

mode_t DefaultMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Runs the steps in a short-lived process of their own, which a kill of the
// program (SIGKILL included) does not stop half-way and which ignores the
// ending signals a terminal sends its whole group (Ctrl-C), and waits for
// them; returns what they return (a DOS
// error number, 0 when all went well). The steps make only system calls.
int RunUncut(const std::function<int()>& steps) {
  sigset_t all, old;
  ::sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
    ::_exit(steps());
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return steps();  // no process to be had: done here
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kGeneralFailure;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kGeneralFailure;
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

namespace {

// A source of this size or more is shown in memory, the host's own copy of
// its pages, so that it is read without being copied into the buffer; its
// pages are held a stretch at a time.
constexpr std::int64_t kMapAtLeast = 1 << 20;
constexpr std::size_t kMapStretch = 2 << 20;

// The files shown (windows on them), for the handler of the fault a window
// gives when its file has been cut short under it (by another program): the
// pages past the file's new end then read as zeros, and the window is
// marked cut, so that the next step of its reader, or else the end of any
// result, fails with a read fault instead of taking the zeros for the
// file's bytes.
struct Window {
  std::atomic<char*> base{nullptr};
  std::atomic<std::size_t> length{0};
  std::atomic<bool> cut{false};
  // Never touched by the handler: the file's name as typed, and whether the
  // run has been told of the cut (it is told once).
  std::string name;
  bool told = false;
};
Window windows[8];
bool cutGone = false;  // a cut window has gone since the last check
std::string cutName;   // its file's name
struct sigaction busBefore {};
std::size_t pageSize = 4096;

void OnBusFault(int sig, siginfo_t* info, void* context) {
  char* at = static_cast<char*>(info->si_addr);
  for (Window& w : windows) {
    char* base = w.base.load();
    std::size_t length = w.length.load();
    if (base == nullptr || at < base || at >= base + length) continue;
    char* page = base + static_cast<std::size_t>(at - base) / pageSize * pageSize;
    if (::mmap(page, static_cast<std::size_t>(base + length - page), PROT_READ,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
      break;
    }
    w.cut.store(true);
    return;
  }
  // Not a window's: the fault goes to what handled it before.
  ::sigaction(sig, &busBefore, nullptr);
  (void)context;
}

// The file's first length bytes shown in memory; null when the host cannot
// show them (the file is then read as usual).
char* MapFile(int fd, std::size_t length, const std::string& name) {
  static const bool handled = [] {
    pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBusFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    ::sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &busBefore) == 0;
  }();
  if (!handled || kMapStretch % pageSize != 0) return nullptr;
  for (Window& w : windows) {
    if (w.base.load() != nullptr) continue;
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return nullptr;
    w.name = name;
    w.told = false;
    w.cut.store(false);
    w.length.store(length);
    w.base.store(static_cast<char*>(map));
    return static_cast<char*>(map);
  }
  return nullptr;
}

Window* WindowAt(const char* base) {
  for (Window& w : windows) {
    if (base != nullptr && w.base.load() == base) return &w;
  }
  return nullptr;
}

void Unmap(char*& base, std::size_t length) noexcept {
  if (base == nullptr) return;
  if (Window* w = WindowAt(base)) {
    if (w->cut.load() && !w->told && !cutGone) {
      cutGone = true;
      try {
        cutName = w->name;
      } catch (...) {
      }
    }
    w->base.store(nullptr);
  }
  ::munmap(base, length);
  base = nullptr;
}

}  // namespace

void host::CheckSourcesWhole() {
  for (Window& w : windows) {
    if (w.base.load() != nullptr && w.cut.load() && !std::exchange(w.told, true)) Fail(kReadFault, w.name);
  }
  // A window gone is told of once.
  if (std::exchange(cutGone, false)) Fail(kReadFault, std::exchange(cutName, {}));
}

InFile& InFile::operator=(InFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    Unmap(map_, mapLength_);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    buffer_ = std::move(other.buffer_);
    view_ = other.view_;
    next_ = other.next_;
    end_ = other.end_;
    bufferStart_ = other.bufferStart_;
    map_ = std::exchange(other.map_, nullptr);
    mapLength_ = other.mapLength_;
    mapHeld_ = other.mapHeld_;
    mayMap_ = other.mayMap_;
  }
  return *this;
}

InFile::~InFile() {
  if (fd_ >= 0) ::close(fd_);
  Unmap(map_, mapLength_);
}

int InFile::TryOpen(const std::string& name, InFile& file, Access access) {
  std::string host = HostPath(name);
  if (host.empty()) return kFileNotFound;
  // Anything but a plain file is refused before it is opened: opening a
  // device can do something of its own, and a pipe would hold the run.
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return kAccessDenied;
  // Without waiting, should a pipe have taken the file's place meanwhile.
  int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
  int fd = ::open(host.c_str(), flags);
  if (fd < 0) return host::ErrorForPath(errno, host);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return kAccessDenied;
  }
  InFile opened;
  opened.fd_ = fd;
  opened.name_ = name;
  opened.buffer_.resize(kInBuffer);
  opened.view_ = opened.buffer_.data();
  opened.mayMap_ = st.st_size >= kMapAtLeast;
  file = std::move(opened);
  return 0;
}

unsigned InFile::PermissionBits() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) FailErrno(errno, name_);
  return static_cast<unsigned>(st.st_mode & 0777);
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
  if (Window* w = WindowAt(map_); w != nullptr && w->cut.load()) {
    w->told = true;
    Unmap(map_, mapLength_);
    Fail(kReadFault, name_);
  }
  if (mayMap_ && map_ == nullptr) {
    mayMap_ = false;  // one try: a file the host cannot show is read
    struct stat st {};
    if (::fstat(fd_, &st) != 0) FailErrno(errno, name_);
    if (st.st_size >= kMapAtLeast && (map_ = MapFile(fd_, static_cast<std::size_t>(st.st_size), name_)) != nullptr) {
      mapLength_ = static_cast<std::size_t>(st.st_size);
      mapHeld_ = 0;
    }
  }
  if (map_ != nullptr && bufferStart_ < static_cast<std::int64_t>(mapLength_)) {
    // The pages of the stretch the reader has left go, so that the run holds
    // no more of the file than a stretch or two however large it is.
    const std::size_t at = static_cast<std::size_t>(bufferStart_);
    if (const std::size_t stretch = at / kMapStretch * kMapStretch; stretch != mapHeld_) {
      (void)::madvise(map_ + mapHeld_, std::min(kMapStretch, mapLength_ - mapHeld_), MADV_DONTNEED);
      mapHeld_ = stretch;
    }
    view_ = map_ + at;
    end_ = std::min(kInBuffer, mapLength_ - at);
    return true;
  }
  view_ = buffer_.data();
  for (;;) {
    ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), bufferStart_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno(errno == EIO ? EIO : errno, name_);
    end_ = static_cast<std::size_t>(n);
    return n > 0;
  }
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
  Unmap(map_, mapLength_);
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) FailErrno(errno, name_);
}

// ---------------------------------------------------------------- OutFile

void OutFile::Discard() noexcept {
  if (fd_ >= 0) {
    try {
      Drain(false);
    } catch (...) {
    }
    if (fd_ > 2 && setAside_ > written_) (void)::ftruncate(fd_, written_);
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
  file.buffer_.resize(kOutFirstBuffer);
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

OutFile OutFile::CreateDerived(const std::string& name, const InFile* source) {
  const std::string host = HostPath(name);
  if (host.empty()) Fail(kFileNotFound, name);
  struct stat st {};
  if (::lstat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) Fail(kAccessDenied, name);
  const int sourceMode = source != nullptr ? static_cast<int>(source->PermissionBits()) : -1;
  // Not followed even when a link takes the name meanwhile (then ELOOP), and
  // without waiting for a reader, should a pipe have.
  int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  NarrowedTo(0666, sourceMode));
  if (fd < 0) {
    int err = errno;
    Fail(err == ELOOP || err == ENXIO ? kAccessDenied : err == ENOENT ? kPathNotFound : host::ErrorFromErrno(err), name);
  }
  OutFile file;
  file.fd_ = fd;  // closed with the file should anything below fail
  file.name_ = name;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) Fail(kAccessDenied, name);
  // A file that is empty already is not truncated: on some file systems
  // (ext4) a truncation to nothing has the file's pages all sent to the disk
  // when it is closed, in the program's own time.
  if (::fcntl(fd, F_SETFL, 0) != 0 || (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) FailErrno(errno, name);
  // A file that was there keeps its owner's choices except what its source
  // does not grant (a file of another user's may keep them all).
  if (mode_t narrowed = NarrowedTo(st.st_mode, sourceMode); narrowed != (st.st_mode & 07777)) {
    (void)::fchmod(fd, narrowed);
  }
  file.buffer_.resize(kOutFirstBuffer);
  return file;
}

OutFile OutFile::CreateReplacement(const std::string& target, const InFile* source, bool followLink) {
  std::string host = HostPath(target);
  char resolved[PATH_MAX];
  struct stat st {};
  if (followLink && ::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      ::realpath(host.c_str(), resolved) != nullptr) {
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
  file.buffer_.resize(kOutFirstBuffer);
  file.targetHost_ = host;
  if (source != nullptr) file.sourceMode_ = static_cast<int>(source->PermissionBits());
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
  // A replacement is synced before it takes its place: its pages are sent
  // to the disk as they are written, a stretch at a time, so that the sync
  // at the end waits for little more than the last stretch.
  constexpr std::int64_t kStretch = 8 << 20;
  if (replacement_ && written_ - sentToDisk_ >= kStretch) {
    (void)::sync_file_range(fd_, sentToDisk_, written_ - sentToDisk_, SYNC_FILE_RANGE_WRITE);
    sentToDisk_ = written_;
  }
}

void OutFile::SetAside(std::int64_t size) {
  struct stat st {};
  if (fd_ <= 2 || size <= Position() || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Should the disk have less, what was set aside of it is given back too.
  (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, size);
  setAside_ = size;
}

namespace {

// Gives back the room set aside past what was written.
void GiveBack(int fd, std::int64_t written, std::int64_t& setAside, const std::string& name) {
  if (setAside <= 0) return;
  if (setAside > written && ::ftruncate(fd, written) != 0) FailErrno(errno, name);
  setAside = 0;
}

}  // namespace

void OutFile::StartOver() {
  struct stat st {};
  if (fd_ <= 2 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) Fail(kAccessDenied, name_);
  used_ = 0;
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) FailErrno(errno, name_);
  written_ = 0;
  sentToDisk_ = 0;
  if (const std::int64_t room = std::exchange(setAside_, 0); room > 0) SetAside(room);
}

void OutFile::Close() {
  if (fd_ < 0) return;
  Drain();
  host::CheckSourcesWhole();
  GiveBack(fd_, written_, setAside_, name_);
  int fd = std::exchange(fd_, -1);
  if (fd > 2 && ::close(fd) != 0) FailErrno(errno, name_);
}

void OutFile::CommitSteps(const std::string* backup) {
  if (!replacement_ || fd_ < 0) Fail(kInvalidHandle, name_);
  const std::string& target = targetHost_;
  const std::string backupHost = backup != nullptr ? HostPath(*backup) : std::string();
  if (backup != nullptr && backupHost.empty()) Fail(kFileNotFound, *backup);
  Drain();
  host::CheckSourcesWhole();
  GiveBack(fd_, written_, setAside_, name_);
  struct stat st {};
  const bool targetExists = ::stat(target.c_str(), &st) == 0;
  // A replacement made by root for another user's file stays that user's
  // (set first: a change of owner may clear bits).
  if (targetExists && ::geteuid() == 0 && ::fchown(fd_, st.st_uid, st.st_gid) != 0) FailErrno(errno, name_);
  const mode_t mode = NarrowedTo(targetExists ? st.st_mode : DefaultMode(), sourceMode_);
  if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) FailErrno(errno, name_);

  // The naming steps run uncut. A file without a name gets it straight at
  // its place where that is free (beside a backup), else first a unique
  // hidden name beside its target for the moment of the rename; a step that
  // fails undoes the ones before it. The result tells which name failed.
  constexpr int kBackupFailed = 100;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
  const std::string pattern = tempPattern_;
  const std::string named = tempHost_;
  auto steps = [&]() -> int {
    if (backup != nullptr) {
      // An old backup is replaced in the same step; anything else there is
      // not the program's to take away.
      struct stat old {};
      if (::lstat(backupHost.c_str(), &old) == 0 && !S_ISREG(old.st_mode)) return kBackupFailed + kAccessDenied;
      if (::rename(target.c_str(), backupHost.c_str()) != 0) return kBackupFailed + host::ErrorFromErrno(errno);
      int err = 0;
      if (named.empty()) {
        err = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
      } else {
        err = ::rename(named.c_str(), target.c_str()) == 0 ? 0 : errno;
      }
      if (err != 0) {
        (void)::rename(backupHost.c_str(), target.c_str());
        return host::ErrorFromErrno(err);
      }
      return 0;
    }
    std::string temp = named;
    if (temp.empty()) {
      std::random_device random;
      const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
      for (int attempt = 0; temp.empty(); ++attempt) {
        std::string name = pattern;
        for (std::size_t i = name.size() - 6; i < name.size(); ++i) name[i] = letters[random() % 62];
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          temp = name;
        } else if (errno != EEXIST || attempt > 100) {
          return host::ErrorFromErrno(errno);
        }
      }
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      int err = errno;
      if (named.empty()) (void)::unlink(temp.c_str());
      return host::ErrorFromErrno(err);
    }
    return 0;
  };
  // (A failure leaves the file uncommitted: Discard removes what is left.)
  if (int code = RunUncut(steps); code > kBackupFailed) {
    Fail(code - kBackupFailed, *backup);
  } else if (code != 0) {
    Fail(code, name_);
  }
  tempHost_.clear();  // now the target's name
  replacement_ = false;
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) FailErrno(errno, name_);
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

int TryErase(const std::string& name) {
  std::string host = HostPath(name);
  if (host.empty()) return kFileNotFound;
  if (::unlink(host.c_str()) == 0) return 0;
  return host::ErrorForPath(errno, host);
}

int TryReplaceFile(const std::string& from, const std::string& to) {
  std::string a = HostPath(from), b = HostPath(to);
  if (a.empty() || b.empty()) return kFileNotFound;
  struct stat st {};
  if (::lstat(a.c_str(), &st) != 0) return host::ErrorForPath(errno, a);
  if (::lstat(b.c_str(), &st) == 0) {
    // Only a plain file (or a link) gives up its place: a file moved over a
    // pipe or a device (/dev/null) would take that away. A read-only file
    // keeps its place, as it cannot be erased either.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return kAccessDenied;
    if ((st.st_mode & S_IWUSR) == 0 && !S_ISLNK(st.st_mode)) return kAccessDenied;
  }
  if (::rename(a.c_str(), b.c_str()) == 0) return 0;
  int err = errno;
  if (err == ENOENT) return host::ErrorForPath(err, b);
  return host::ErrorFromErrno(err);
}

bool Exists(const std::string& name) {
  struct stat st {};
  std::string host = HostPath(name);
  return !host.empty() && ::lstat(host.c_str(), &st) == 0;
}

bool IsLink(const std::string& name) {
  struct stat st {};
  std::string host = HostPath(name);
  return !host.empty() && ::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int TryCheckPlainFile(const std::string& name) {
  std::string host = HostPath(name);
  if (host.empty()) return kFileNotFound;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return host::ErrorForPath(errno, host);
  return S_ISREG(st.st_mode) ? 0 : kAccessDenied;
}

int TryCopyPermissions(const std::string& from, const std::string& to) {
  const std::string a = HostPath(from), b = HostPath(to);
  if (a.empty() || b.empty()) return kFileNotFound;
  struct stat st {};
  if (::stat(a.c_str(), &st) != 0) return host::ErrorForPath(errno, a);
  // The owner first: a change of owner may clear bits set before it.
  if (::geteuid() == 0 && ::chown(b.c_str(), st.st_uid, st.st_gid) != 0) return host::ErrorForPath(errno, b);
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
