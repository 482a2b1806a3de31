/*
 * Moves a file onto another name with one rename, so that a file already there is replaced in a
 * single step, and returns 0 or a DOS error number.
 */
#include "../picswap_extra.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "../dos_error.h"
#include "../files.h"
#include "host.h"

namespace dos {

int TryReplaceFile(const std::string& from, const std::string& to) {
  std::string a = HostPath(from), b = HostPath(to);
  if (a.empty() || b.empty()) return kFileNotFound;
  struct stat st {};
  // lstat looks at a link itself, so a link whose target is gone still counts as present.
  if (::lstat(a.c_str(), &st) != 0) return host::ErrorForPath(errno, a);
  if (::lstat(b.c_str(), &st) == 0) {
    // A read-only file keeps its place, as it cannot be erased either.
    if (S_ISDIR(st.st_mode)) return kAccessDenied;
    if ((st.st_mode & S_IWUSR) == 0 && !S_ISLNK(st.st_mode)) return kAccessDenied;
  }
  if (::rename(a.c_str(), b.c_str()) == 0) return 0;
  int err = errno;
  // The source was found above, so a missing name is now put down to the path of the target.
  if (err == ENOENT) return host::ErrorForPath(err, b);
  return host::ErrorFromErrno(err);
}

}  // namespace dos
