// Putting one file in the place of another.
#pragma once

#include <string>

namespace dos {

// Moves the file from into the place of the file to in one step, replacing
// to when it exists, so that to is never missing on the way. Returns 0, or
// the DOS error number: 2 when from does not exist (or a name is empty), 5
// when to is read-only or a directory, 17 when the two lie on different
// devices (nothing is moved then).
int TryReplaceFile(const std::string& from, const std::string& to);

}  // namespace dos
