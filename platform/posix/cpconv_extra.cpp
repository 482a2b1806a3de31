#include "../cpconv_extra.h"

#include <sys/stat.h>

#include <cerrno>

#include "../dos_error.h"
#include "../files.h"
#include "host.h"

namespace dos {

int TryCopyPermissions(const std::string& from, const std::string& to) {
  std::string a = HostPath(from), b = HostPath(to);
  if (a.empty() || b.empty()) return kFileNotFound;
  struct stat st {};
  if (::stat(a.c_str(), &st) != 0) return host::ErrorForPath(errno, a);
  if (::chmod(b.c_str(), st.st_mode & 07777) != 0) return host::ErrorForPath(errno, b);
  return 0;
}

}  // namespace dos
