// The sizes of the files' buffers, shared by the buffering (files.cpp)
// and each host's opening of files.
#pragma once

#include <cstddef>

#include "files.h"

namespace dos {

// An input file is read this much at a time.
constexpr std::size_t kInBuffer = 64 * 1024;

// A new file's pages are made fastest when it is written in large whole
// blocks at block boundaries: a block at a time, or what of the blocks is
// complete when a program asks for room; the buffer holds a block and the
// most room a program may ask for.
constexpr std::size_t kOutBlock = 1024 * 1024;
constexpr std::size_t kOutBuffer = kOutBlock + OutFile::kRoomMost;
static_assert(kOutBuffer - kOutBlock >= OutFile::kRoomMost);
// A file starts with a smaller buffer, which grows to the full one once the
// file outgrows it: a small file (a log, a datafile) never pays for a
// megabyte.
constexpr std::size_t kOutFirstBuffer = 64 * 1024 + OutFile::kRoomMost;

}  // namespace dos
