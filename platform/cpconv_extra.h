// Giving a new file the permissions of the file it takes the place of.
#pragma once

#include <string>

namespace dos {

// Gives the file to the permission bits of the file from (a link is
// followed). Returns 0, or the DOS error number.
int TryCopyPermissions(const std::string& from, const std::string& to);

}  // namespace dos
