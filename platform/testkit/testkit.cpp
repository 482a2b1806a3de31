/*
 * Runs programs and shell lines as child processes, collects what they print and how they end, and
 * wraps the file calls that tests need around that. Run feeds and drains the child's pipes through
 * Pump and then reaps it. Shell is Run on /bin/sh, and the tmpfs mounts and the tmux terminal are
 * driven by Shell lines whose paths go through Quote. RunAndKill works without pipes, so that it
 * can watch the clock instead. Both runners change the whole test process (SIGPIPE ignored, child
 * subreaper set), and that stays in force after they return.
 */
#include "testkit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testkit {

namespace fs = std::filesystem;

std::string Program(const std::string& name) { return std::string(DOS_BIN_DIR) + "/" + name; }

std::string BuiltFile(const std::string& path) { return path; }

TempDir::TempDir() {
  // mkdtemp replaces the six X in place while it creates the directory, so pattern holds the real
  // name afterwards.
  std::string pattern = (fs::temp_directory_path() / "dostest.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // A destructor must not throw, so the file system calls report into ec, and a failure just
  // leaves something behind.
  std::error_code ec;
  // Give back write access first, so that read-only test directories go too.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The walk enters a directory on the next increment, after its mode is widened here.
    // permissions follows links, so links are passed over; otherwise a directory outside the tree
    // could have its mode changed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  // An empty file only sets the failbit of s, which str() does not look at, so the result is an
  // empty string.
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // lstat looks at the name itself, so a link whose target is gone still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

void MakeDirectory(const std::string& path) { fs::create_directories(path); }

void SetMode(const std::string& path, unsigned mode) { ::chmod(path.c_str(), static_cast<mode_t>(mode)); }

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot look at " + path);
  // Cuts the file type off: a regular file's 0100644 becomes 0644.
  return static_cast<unsigned>(st.st_mode & 07777);
}

std::string OwnerOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot look at " + path);
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

void GiveToNobody(const std::string& path) {
  if (::chown(path.c_str(), 65534, 65534) != 0) throw std::runtime_error("cannot give away " + path);
}

void MakeLink(const std::string& target, const std::string& at) {
  if (::symlink(target.c_str(), at.c_str()) != 0) throw std::runtime_error("cannot make the link " + at);
}

void MakePipe(const std::string& path) {
  // The umask is taken off these bits: with 027 the pipe gets 0640.
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("cannot make the pipe " + path);
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<std::string> ListNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(directory)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

void RemoveStartingWith(const std::string& directory, const std::string& prefix) {
  // ListNames has finished reading the directory before the first removal. An empty prefix matches
  // every name; subdirectories stay, since unlink does not take them.
  for (const std::string& name : ListNames(directory)) {
    if (name.rfind(prefix, 0) == 0) RemoveFile(directory + "/" + name);
  }
}

bool NameAllowed(const std::string& /*name*/) { return true; }

std::vector<std::string> AllowedNames(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& name) { return !NameAllowed(name); });
  return names;
}

bool SameDevice(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // stat follows links, so a link is judged by where its target lies.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

std::vector<std::string> VisibleNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const std::string& name : ListNames(directory)) {
    if (name.front() != '.') names.push_back(name);
  }
  return names;
}

void SetEnvironment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void UnsetEnvironment(const std::string& name) { ::unsetenv(name.c_str()); }

bool IsRoot() { return ::geteuid() == 0; }

// Only root can switch like this. Clearing the supplementary groups matters: with root's groups
// kept, a file could still open through its group bits.
std::vector<std::string> AsNobody() { return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}; }

bool HaveCommand(const std::string& name) {
  int status = 0;
  Shell("command -v " + name + " >/dev/null 2>&1", &status);
  return status == 0;
}

namespace {

// Reads both pipes to their end while feeding the input.
void Pump(int inFd, const std::string& input, int outFd, int errFd, std::string& out, std::string& err) {
  // Pump takes over inFd, outFd and errFd and closes each at its end; -1 marks one as closed. The
  // caller must not close them again.
  std::size_t fed = 0;
  // With nothing to feed, closing at once lets the program see the end of its input instead of
  // waiting for some.
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  char buf[65536];
  while (outFd >= 0 || errFd >= 0) {
    std::vector<pollfd> fds;
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const pollfd& p : fds) {
      // A hang-up is reported in revents without being asked for; the read below then returns 0
      // and closes that pipe.
      if (p.revents == 0) continue;
      if (p.fd == inFd) {
        ssize_t n = ::write(inFd, input.data() + fed, std::min<std::size_t>(input.size() - fed, 65536));
        if (n > 0) fed += static_cast<std::size_t>(n);
        // Closing after the last byte gives the program its end of input. A failed write means
        // that it stopped reading, and the rest is dropped.
        if (n <= 0 || fed == input.size()) {
          ::close(inFd);
          inFd = -1;
        }
      } else {
        ssize_t n = ::read(p.fd, buf, sizeof buf);
        std::string& target = p.fd == outFd ? out : err;
        if (n > 0) {
          target.append(buf, static_cast<std::size_t>(n));
        } else {
          ::close(p.fd);
          (p.fd == outFd ? outFd : errFd) = -1;
        }
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
}

}  // namespace

RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& input,
              const RunOptions& options) {
  int in[2], out[2], err[2];
  // Close-on-exec drops the child's spare copies of these ends, while the dup2 copies on 0, 1 and
  // 2 stay open. Otherwise the program would hold the write end of its own input and never see it
  // end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> words = options.prefix;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Codes 126 (directory not entered) and 127 (program not started) reach the caller as ordinary
    // exit codes.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    // Set first, removed second: a name in both env and unset ends up removed.
    for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
    for (const auto& k : options.unset) ::unsetenv(k.c_str());
    std::vector<char*> argv;
    // argv points into words, so words must not change between here and the exec.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  RunResult result;
  // SIGPIPE is ignored by now, so a program that closes its input early makes a write fail instead
  // of ending the tests. Draining comes before waitpid, because a child stopped at a full pipe
  // would not end.
  Pump(in[1], input, out[0], err[0], result.out, result.err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

namespace {

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

}  // namespace

RunResult RunAndKill(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::microseconds delay, const RunOptions& options, int signal) {
  // Processes the program leaves running past its end (a last step that a
  // kill must not cut) come back to this process and are waited for too:
  // the program gets a process group of its own to find them by.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Child and parent both call setpgid, so the group exists whichever of them runs first.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDWR);
    // Opened before the chdir, so a relative inputFile is taken from the caller's directory, not
    // from options.cwd. If it cannot be opened, the input is /dev/null.
    int input = options.inputFile.empty() ? devnull : ::open(options.inputFile.c_str(), O_RDONLY);
    ::dup2(input < 0 ? devnull : input, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<std::string> words = options.prefix;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  auto until = std::chrono::steady_clock::now() + delay;
  int status = 0;
  RunResult result;
  for (;;) {
    // The end is checked before the clock, so a program that has already finished is reported with
    // its own result even when the delay is over.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, signal);
      ::waitpid(pid, &status, 0);
      // The signal went to the program alone. Group members it left behind become children of this
      // process, and the loop reaps them until waitpid finds none.
      while (::waitpid(-pid, nullptr, 0) > 0 || errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

SmallFileSystem::SmallFileSystem(int kib) {
  // Without root this stays an ordinary temporary directory and mounted_ stays false.
  if (!IsRoot()) return;
  int status = 0;
  Shell("mount -t tmpfs -o size=" + std::to_string(kib) + "k tmpfs " + Quote(dir_.path()) + " 2>/dev/null", &status);
  mounted_ = status == 0;
}

SmallFileSystem::~SmallFileSystem() {
  // The body runs before dir_ is destroyed, so the file system is unmounted before TempDir removes
  // the mount point.
  if (mounted_) Shell("umount " + Quote(dir_.path()));
}

bool SmallFileSystem::MakeReadOnly() {
  int status = 0;
  Shell("mount -o remount,ro " + Quote(dir_.path()), &status);
  return status == 0;
}

void SmallFileSystem::FillLeaving(long leave) {
  // Writes the free bytes less leave: with 1048576 free and leave 4096, the filler gets 1044480.
  // Its leading dot keeps it out of VisibleNames.
  Shell("f=" + Quote(dir_ / ".filler") + "; head -c $(( $(df -B1 --output=avail " + Quote(dir_.path()) +
        " | tail -1) - " + std::to_string(leave) + " )) /dev/zero > \"$f\" 2>/dev/null; true");
}

std::string Shell(const std::string& command, int* status) {
  RunResult r = Run("/bin/sh", {"-c", command});
  if (status != nullptr) *status = r.exitCode;
  return r.out;
}

Terminal::Terminal(const std::string& command, int cols, int rows, const std::string& cwd) {
  // The server's socket lies in a directory of the terminal's own: tmux
  // leaves its socket file behind when its server is killed.
  tmux_ = "tmux -u -S " + Quote(home_ / "socket") + " -f /dev/null";
  doneFile_ = home_ / "done";
  // The exit code goes to a file that WaitForExit looks for. The sleep keeps the pane open, so
  // Screen can still read the last output after the command has ended.
  std::string inner = command + "; echo $? > " + Quote(doneFile_) + "; sleep 600";
  // inner already holds a quoted path and is quoted again as a whole, since two shells read it:
  // the one Shell starts and the one in the pane.
  std::string start = tmux_ + " new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
                      (cwd.empty() ? "" : " -c " + Quote(cwd)) + " " + Quote("TERM=xterm " + inner);
  int status = 0;
  Shell(start + " && " + tmux_ + " set-option -g status off >/dev/null", &status);
  if (status != 0) throw std::runtime_error("tmux did not start");
}

// Killing the server ends the pane and its sleep too; home_ goes afterwards, with the socket in
// it.
Terminal::~Terminal() { Shell(tmux_ + " kill-server >/dev/null 2>&1"); }

void Terminal::Keys(const std::vector<std::string>& keys) {
  std::string line = tmux_ + " send-keys";
  for (const std::string& k : keys) line += " " + Quote(k);
  Shell(line);
}

void Terminal::Type(const std::string& text) { Shell(tmux_ + " send-keys -l " + Quote(text)); }

std::string Terminal::Screen() {
  std::string text = Shell(tmux_ + " capture-pane -p");
  std::istringstream in(text);
  std::string line, result;
  std::vector<std::string> rows;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    rows.push_back(line);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  // Blank rows at the end are gone, but those above text stay, so a line's index is still its row
  // in the pane.
  for (std::size_t i = 0; i < rows.size(); ++i) result += (i ? "\n" : "") + rows[i];
  return result;
}

bool Terminal::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  // The time is checked first, so a zero timeout returns false without looking at the screen.
  while (std::chrono::steady_clock::now() < until) {
    if (Screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool Terminal::WaitForExit(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (FileExists(doneFile_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int Terminal::ExitCode() {
  if (!FileExists(doneFile_)) return -1;
  return std::atoi(ReadFile(doneFile_).c_str());
}

}  // namespace testkit
