/*
 * Reads the local clock into a DateTime, and runs another program to its end with the console's
 * pending output sent first.
 */
#include "../system.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "../console.h"
#include "../dos_error.h"
#include "../files.h"
#include "host.h"

extern char** environ;

namespace dos {

DateTime Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  DateTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.weekday = local.tm_wday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  return t;
}

// Returns 0 once the program has started and ended, whatever its exit code; *exitCode stays -1 if
// it did not start or was ended by a signal.
int StartProgram(const std::string& program, const std::string& tail, int* exitCode) {
  if (exitCode != nullptr) *exitCode = -1;
  std::vector<std::string> words{program};
  std::size_t at = 0;
  // Only spaces separate words and quotes mean nothing: " a  b" gives "a" and "b".
  while (at < tail.size()) {
    std::size_t start = tail.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    std::size_t stop = tail.find(' ', start);
    if (stop == std::string::npos) stop = tail.size();
    words.push_back(tail.substr(start, stop - start));
    at = stop;
  }
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change from here until the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::string host = HostPath(program);
  console::Flush();
  pid_t pid = 0;
  int err = host.empty() ? ENOENT : ::posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv.data(), environ);
  if (err != 0) {
    if (err == ENOENT || err == ENOTDIR) return kFileNotFound;
    if (err == ENOEXEC) return 11;  // invalid format
    return host::ErrorFromErrno(err);
  }
  int status = 0;
  // A signal can break the wait; waiting again reaps the child before CheckInterrupted may throw.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  host::CheckInterrupted();
  if (exitCode != nullptr && WIFEXITED(status)) *exitCode = WEXITSTATUS(status);
  return 0;
}

}  // namespace dos
