// What the end-to-end tests need of the host: temporary directories, files,
// running a built program, and a real terminal (tmux) to look at.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testkit {

// True when the tests run on Windows (under Wine on the build machine).
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// Skips a test that needs what only Linux gives the tests (a POSIX shell and
// its tools, modes of directories, other users, signals, symbolic links,
// /dev/full); what names it.
#define TESTKIT_LINUX_ONLY(what) \
  if (testkit::kWindows) GTEST_SKIP() << "Linux only: " << (what)

// The built program of that name.
std::string Program(const std::string& name);
// A file the build made (named by its path on the build machine), as the
// programs under test name it.
std::string BuiltFile(const std::string& path);

// A fresh directory, removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // The path of a name inside it.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
void MakeDirectory(const std::string& path);
// chmod, with octal bits.
void SetMode(const std::string& path, unsigned mode);
// The permission bits (set-id bits included) of a file, a link not followed.
unsigned ModeOf(const std::string& path);
// Its owner and group, as "uid:gid".
std::string OwnerOf(const std::string& path);
// Makes a file belong to the user and group nobody (65534); needs root.
void GiveToNobody(const std::string& path);
// A symbolic link at `at` holding `target`; a named pipe.
void MakeLink(const std::string& target, const std::string& at);
void MakePipe(const std::string& path);
bool IsLink(const std::string& path);
#ifdef _WIN32
// Gives a file or directory the DOS attribute bits (read-only 1, hidden 2,
// system 4, archive 0x20).
void SetAttributes(const std::string& path, unsigned attributes);
#endif
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListNames(const std::string& directory);
// Removes a file if it is there, and the files in a directory whose names
// begin with prefix.
void RemoveFile(const std::string& path);
void RemoveStartingWith(const std::string& directory, const std::string& prefix);
// True when the host's file systems take the path name (Windows refuses < >
// : " | ? * and control characters in names); AllowedNames keeps those.
bool NameAllowed(const std::string& name);
std::vector<std::string> AllowedNames(std::vector<std::string> names);
// True when both paths exist and lie on the same device (file system).
bool SameDevice(const std::string& a, const std::string& b);
// The same without hidden names (those beginning with "."), such as the
// half-made file a killed run leaves.
std::vector<std::string> VisibleNames(const std::string& directory);
// Sets or removes a variable of this process's environment.
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);
// True when running as root (permission tests then skip).
bool IsRoot();
// A command found on PATH.
bool HaveCommand(const std::string& name);
// Words to put before a program (RunOptions::prefix) so that it runs as the
// user nobody: for permission tests when the tests themselves run as root.
std::vector<std::string> AsNobody();

struct RunOptions {
  std::string cwd;                            // empty: the current directory
  std::map<std::string, std::string> env;     // set on top of the environment
  std::vector<std::string> unset;             // removed from the environment
  std::vector<std::string> prefix;            // words before the program (faketime ...)
  std::string inputFile;                      // RunAndKill: the standard input comes from this file
};

struct RunResult {
  int exitCode = -1;  // -1 when killed by a signal
  int signal = 0;     // the signal that ended it, if one did
  std::string out;
  std::string err;
};

// Runs a program with the words, feeding input to its standard input.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::string& input = "", const RunOptions& options = {});

// Runs a program as Run does, with no input and its output dropped, but
// sends it the signal (SIGKILL unless told) after the delay when it has not
// ended by then, and waits for its end and for any process it left running.
RunResult RunAndKill(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::microseconds delay, const RunOptions& options = {}, int signal = 9);

// A small tmpfs on a fresh directory, for runs that fill the disk; only root
// can mount one (mounted() tells).
class SmallFileSystem {
 public:
  explicit SmallFileSystem(int kib);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  // Fills the file system with a file of its own until at most about
  // `leave` bytes are free.
  void FillLeaving(long leave);
  // Mounts it again read-only; false when that failed.
  bool MakeReadOnly();

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// The output of a shell command line (for test set-up only).
std::string Shell(const std::string& command, int* status = nullptr);

// A program running in a real terminal of its own.
class Terminal {
 public:
  // Starts the command line (run by the shell) in a tmux pane of that size.
  Terminal(const std::string& command, int cols = 80, int rows = 25, const std::string& cwd = "");
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // tmux key names or literal text (Send), as send-keys takes them.
  void Keys(const std::vector<std::string>& keys);
  void Type(const std::string& text);
  // The pane's text, rows joined by "\n", trailing blanks cut.
  std::string Screen();
  // Waits until the pane shows the text; false on time-out.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the command has ended; false on time-out.
  bool WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The command's exit code once it has ended, else -1.
  int ExitCode();

 private:
  TempDir home_;      // the server's socket and the exit code file
  std::string tmux_;  // "tmux -S <socket>"
  std::string doneFile_;
};

}  // namespace testkit
