// What the POSIX implementation of the platform shares between its files.
#pragma once

#include <string>

#include "../host_services.h"

namespace dos::host {

// The DOS error number for an errno value.
int ErrorFromErrno(int err);
// The same for a failed open or lookup of a host path: a missing file is 2,
// a missing directory on the way to it is 3.
int ErrorForPath(int err, const std::string& hostPath);

}  // namespace dos::host
