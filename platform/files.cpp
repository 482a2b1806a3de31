// What the files do the same on every host: the buffering of the file
// classes and the failing forms of the calls that return an error. What
// reaches the host (Fill, WriteOut, Close, the opening and naming of files)
// stands in the host's own files.cpp.
#include "files.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "dos_error.h"
#include "file_blocks.h"
#include "host.h"

namespace dos {

// ---------------------------------------------------------------- InFile

InFile InFile::Open(const std::string& name, Access access) {
  InFile file;
  if (int code = TryOpen(name, file, access); code != 0) Fail(code, name);
  return file;
}

InFile::InFile(InFile&& other) noexcept { *this = std::move(other); }

std::size_t InFile::Read(char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (next_ == end_ && !Fill()) break;
    std::size_t n = std::min(size - done, end_ - next_);
    std::memcpy(data + done, view_ + next_, n);
    next_ += n;
    done += n;
  }
  return done;
}

std::string_view InFile::Peek() {
  if (next_ == end_) Fill();
  return std::string_view(view_ + next_, end_ - next_);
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
    sourceMode_ = other.sourceMode_;
    buffer_ = std::move(other.buffer_);
    used_ = std::exchange(other.used_, 0);
    written_ = other.written_;
    sentToDisk_ = other.sentToDisk_;
    setAside_ = other.setAside_;
  }
  return *this;
}

OutFile::~OutFile() { Discard(); }

void OutFile::Drain(bool stopWhenInterrupted) {
  if (stopWhenInterrupted) host::CheckInterrupted();
  std::size_t used = std::exchange(used_, 0);
  WriteOut(buffer_.data(), used);
}

void OutFile::Full() {
  if (buffer_.size() < kOutBuffer) {
    buffer_.resize(kOutBuffer);
    return;
  }
  Drain();
}

void OutFile::MakeRoom() {
  host::CheckInterrupted();
  if (buffer_.size() < kOutBuffer) {
    buffer_.resize(kOutBuffer);  // more than kRoomMost of room now
    return;
  }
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
    if (used_ == buffer_.size()) Full();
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

void OutFile::Commit() { CommitSteps(nullptr); }

void OutFile::CommitKeepingBackup(const std::string& backup) { CommitSteps(&backup); }

// ---------------------------------------------------------------- names

void Rename(const std::string& from, const std::string& to) {
  if (int code = TryRename(from, to); code != 0) Fail(code, from);
}

void Erase(const std::string& name) {
  if (int code = TryErase(name); code != 0) Fail(code, name);
}

}  // namespace dos
