#include "../cpconv_extra.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "../dos_error.h"
#include "../files.h"
#include "host.h"

namespace dos {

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

}  // namespace dos
