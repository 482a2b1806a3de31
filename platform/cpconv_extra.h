// A converted text that takes the place of its source is made under a name
// of its own beside the source.
#pragma once

#include <string>

namespace dos {

// Creates a new, empty file that only its owner may read and write, under a
// name no file has yet (a ".", the base name of file cut to its first 200
// bytes, and seven more characters), in the directory of file. file must be
// a plain file (a link is followed; a directory, a device or a pipe gives 5).
// made is set to the new file's name, a host path. Returns 0, or the DOS
// error number.
int TryCreateBeside(const std::string& file, std::string& made);

}  // namespace dos
