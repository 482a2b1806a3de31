// Files, named as the user typed them: host paths (notes.txt, /srv/stage) or
// DOS paths (c:\stage\, ..\MENU.TXT). "\" separates directories; a drive
// letter X: is the directory named by DOSDRIVE_X, else ~/.dosdrives/x.
//
// Every operation that fails throws DosError with the DOS error number and
// the name as typed; the Try forms return the number instead (0 on success).
// Reads and writes go through buffers of the file's own; a large file is
// read, where the host can, from the host's own copy of its pages instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dos {

// The host path for a name as typed.
std::string HostPath(std::string_view name);

// The memory of a file's buffer starts at a page boundary: the host copies
// to and from it fastest there. It is not cleared first: each byte is
// written before it is read, and pages never written are never touched.
template <class T>
struct PageAligned {
  using value_type = T;
  static constexpr std::size_t kAlign = 4096;
  PageAligned() = default;
  template <class U>
  constexpr PageAligned(const PageAligned<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{kAlign})); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t{kAlign}); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const PageAligned&, const PageAligned&) { return true; }
};
using FileBuffer = std::vector<char, PageAligned<char>>;

enum class Access {
  Read,       // text files: read access only
  ReadWrite,  // record files: read and write access, so a read-only file fails (5)
};

class InFile {
 public:
  InFile() = default;
  InFile(InFile&& other) noexcept;
  InFile& operator=(InFile&& other) noexcept;
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;
  ~InFile();

  // Only a plain file is opened (a link is followed): a directory, a pipe
  // or a device gives 5 without being opened, so a source that would never
  // end, or that a read would take away, is refused before anything is made.
  static InFile Open(const std::string& name, Access access = Access::ReadWrite);
  static int TryOpen(const std::string& name, InFile& file, Access access = Access::ReadWrite);

  bool is_open() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

  std::int64_t Size() const;
  // The read, write and run bits of the open file (0777 at most), for a
  // file made from it.
  unsigned PermissionBits() const;
  std::int64_t Position() const { return bufferStart_ + static_cast<std::int64_t>(next_); }
  bool AtEnd() { return next_ == end_ && !Fill(); }
  void Seek(std::int64_t position);

  // One byte, or -1 at the end.
  int ReadByte() {
    if (next_ == end_ && !Fill()) return -1;
    return static_cast<unsigned char>(view_[next_++]);
  }
  // Up to size bytes; 0 only at the end.
  std::size_t Read(char* data, std::size_t size);
  // The bytes held in the buffer from the current position on (refilled
  // when empty; empty at the end); Skip consumes n of them.
  std::string_view Peek();
  void Skip(std::size_t n) { next_ += n; }

  // Direct access at a position, past the buffer (the buffer is dropped).
  std::size_t ReadAt(std::int64_t position, char* data, std::size_t size);
  void WriteAt(std::int64_t position, const char* data, std::size_t size);

  void Close();

 private:
  bool Fill();

  int fd_ = -1;
  std::string name_;
  FileBuffer buffer_;
  // The bytes at bufferStart_ on: in buffer_, or where the host shows the
  // file in memory (its first mapLength_ bytes, of which the stretch from
  // mapHeld_ on is held), from which a large source is read without a copy
  // of its own.
  const char* view_ = nullptr;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::int64_t bufferStart_ = 0;
  bool mayMap_ = false;
  char* map_ = nullptr;
  std::size_t mapLength_ = 0;
  std::size_t mapHeld_ = 0;
};

class OutFile {
 public:
  OutFile() = default;
  OutFile(OutFile&& other) noexcept;
  OutFile& operator=(OutFile&& other) noexcept;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  // Flushes what is pending (errors ignored); a replacement not committed is
  // removed and its target left as it was.
  ~OutFile();

  // Creates the file, or empties it when it exists. An empty name is the
  // standard output.
  static OutFile Create(const std::string& name);
  // The same for a name the program derived or fixed itself, never one the
  // user typed (a page beside its text, a fixed log name): a symbolic link
  // found at that name is never followed, and neither it nor anything else
  // that is not a plain file (a directory, a pipe, a device) is written:
  // error 5 naming the name. With a source, the file grants no more than the
  // source does: it gets the source's read and write bits (a new file less
  // the umask; an existing one loses those the source lacks), its owner may
  // always write it, and it has no set-id bit.
  static OutFile CreateDerived(const std::string& name, const InFile* source = nullptr);
  // A file that will replace target: written beside it, with no name of its
  // own where the file system allows that (else a unique hidden one), and
  // put in target's place by Commit. Only a plain file is replaced: a
  // directory, a pipe or a device gives error 5. A link at target is
  // followed and the file it leads to replaced, unless followLink is false:
  // then the link itself is replaced (or becomes the backup). With a source,
  // the new file grants no more than the source does, as a derived file.
  static OutFile CreateReplacement(const std::string& target, const InFile* source = nullptr,
                                   bool followLink = true);

  bool is_open() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }
  bool is_standard_output() const { return fd_ == 1; }

  void WriteByte(char c) {
    if (used_ == buffer_.size()) Full();
    buffer_[used_++] = c;
  }
  void Write(std::string_view data);
  // Bytes made straight in the file's buffer, saving a copy: Room gives
  // space for at least size bytes behind those pending (writing some of them
  // out first when it has less), Wrote keeps the first n made there. size is
  // at most kRoomMost.
  static constexpr std::size_t kRoomMost = 64 * 1024;
  char* Room(std::size_t size) {
    if (buffer_.size() - used_ < size) MakeRoom();
    return buffer_.data() + used_;
  }
  void Wrote(std::size_t n) { used_ += n; }
  // The text and CR LF.
  void WriteLine(std::string_view text);
  std::int64_t Position() const { return written_ + static_cast<std::int64_t>(used_); }

  // The result is expected to grow to about size bytes: where the file
  // system allows, the room for them on the disk is set aside at once,
  // past the file's end (its size still grows only as it is written), which
  // makes the writing faster; room not used is given back when the file is
  // closed or committed. A file that cannot is written as usual.
  void SetAside(std::int64_t size);
  void Flush();
  // Drops all that was written so far, pending bytes and the file's
  // contents, so that the result can be written again from the start: for a
  // file the program makes itself (a replacement, a derived or created
  // file), never the standard output, a pipe or a device (5, and nothing is
  // dropped).
  void StartOver();
  void Close();
  // Replacement only: flushes, syncs and closes the new file and puts it in
  // its target's place in one step, keeping the target's permission bits
  // and, when the program runs as root, its owner and group. These last
  // steps cannot be cut half-way, not even by a kill of the program: the
  // old target stands or the new one does, and no other file is left beside
  // it.
  void Commit();
  // The same, keeping the old target as backup: it moves to that name in
  // one step, replacing an old backup there (anything but a plain file there
  // gives 5 naming it, and nothing changes), then the new file takes the
  // target's name; should that fail, the target gets its name back. The
  // steps run uncut as Commit's do, and leave no other file.
  void CommitKeepingBackup(const std::string& backup);

 private:
  // Writes the buffer out; when asked, first ends the run if it has been
  // interrupted.
  void Drain(bool stopWhenInterrupted = true);
  // The buffer is full: it grows to its full size the first time, after
  // that it is written out.
  void Full();
  // Writes out the pending bytes that fill the file up to its last whole
  // block, leaving more than kRoomMost bytes of room.
  void MakeRoom();
  void WriteOut(const char* data, std::size_t size);
  void Discard() noexcept;
  void CommitSteps(const std::string* backup);

  int fd_ = -1;
  std::string name_;
  bool replacement_ = false;
  std::string tempHost_;     // the name of a replacement's own file, while it has one
  std::string tempPattern_;  // the name it gets when it is committed (XXXXXX made unique)
  std::string targetHost_;  // the file a replacement takes the place of
  int sourceMode_ = -1;     // the bits of the file it is made from, when there is one
  FileBuffer buffer_;
  std::size_t used_ = 0;
  std::int64_t written_ = 0;
  std::int64_t sentToDisk_ = 0;  // a replacement's bytes handed to the disk so far
  std::int64_t setAside_ = 0;    // the room set aside on the disk for it
};

// Rename within a drive; never replaces an existing file (5).
void Rename(const std::string& from, const std::string& to);
int TryRename(const std::string& from, const std::string& to);
void Erase(const std::string& name);
int TryErase(const std::string& name);

// Moves the file from into the place of the file to in one step, replacing
// to when it exists, so that to is never missing on the way. Returns 0, or
// the DOS error number: 2 when from does not exist (or a name is empty), 5
// when to is read-only, a directory or anything else that is not a plain
// file or a link (a pipe, a device), 17 when the two lie on different
// devices (nothing is moved then).
int TryReplaceFile(const std::string& from, const std::string& to);

bool Exists(const std::string& name);
// A symbolic link stands at name (it is not followed, and may lead nowhere).
bool IsLink(const std::string& name);
// 0 when name is a plain file (a link is followed); 2 or 3 when it is
// missing; 5 when it is a directory, a pipe or a device.
int TryCheckPlainFile(const std::string& name);
// The file named by to gets the read, write and run bits of the file named
// by from (a link is followed): a private file stays private, a script
// stays runnable. Never a set-id bit, since the new file may belong to
// another user. When the program runs as root, to also gets from's owner
// and group, so that a file made in place of another user's stays that
// user's. Returns 0, or the DOS error number.
int TryCopyPermissions(const std::string& from, const std::string& to);
// Both names exist and are the same file (one may be a link to the other).
bool SameFile(const std::string& a, const std::string& b);

// Directory search.
enum Attribute : unsigned {
  kReadOnly = 0x01,
  kHidden = 0x02,
  kSystem = 0x04,
  kVolumeLabel = 0x08,
  kDirectory = 0x10,
  kArchive = 0x20,
};

struct DirEntry {
  std::string name;
  unsigned attributes = 0;
  std::int64_t size = 0;
};

// The entries of a directory in the order the host lists them, "." and ".."
// first. A name beginning with "." is hidden, and so is an entry with the
// hidden attribute where the file system keeps DOS attributes. A symbolic
// link is not followed: it is a file. Returns 0, or the DOS error number
// (3 when the directory does not exist).
int ListDirectory(const std::string& directory, std::vector<DirEntry>& entries);

}  // namespace dos
