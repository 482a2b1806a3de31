// The testkit on Windows: the same services through the Windows API. What
// only Linux has here (a POSIX shell and its tools, mounts, other users,
// signals other than a kill, a terminal multiplexer) is reported missing, and
// the tests that need it skip.
#include "testkit.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

namespace testkit {

namespace fs = std::filesystem;

namespace {

std::wstring Wide(const std::string& text) {
  // The conversion call refuses a length of 0, so empty text is answered here.
  if (text.empty()) return {};
  // The first call only measures and the second fills. With the length given, no terminating zero
  // is counted: the two bytes of "é" give a size of 1.
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  // For CP_UTF8 the last two arguments, default character and its flag, must be null or the call
  // fails.
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr,
                        nullptr);
  return narrow;
}

// A path built from a plain string would be read in the system's code page; going through Wide
// keeps UTF-8 names intact.
fs::path PathOf(const std::string& utf8) { return fs::path(Wide(utf8)); }

// Being noreturn, it can be the whole body of a function that has to return a value.
[[noreturn]] void LinuxOnlyHere(const std::string& what) {
  throw std::runtime_error("not on this host (Linux only): " + what);
}

// One word of a command line, quoted so that the started program's own
// splitting gives it back unchanged.
std::wstring Quoted(const std::wstring& word) {
  // Backslashes alone need no quoting, as they are special only before a quote. An empty word must
  // be quoted, or it would vanish from the line.
  if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
  std::wstring q = L"\"";
  // Backslashes are held back until the next character shows whether they must be doubled.
  std::size_t slashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Before a quote each backslash is doubled and one more escapes the quote: one becomes three,
    // none becomes one. Before anything else they go out as they came.
    if (c == L'"') q.append(slashes * 2 + 1, L'\\');
    else q.append(slashes, L'\\');
    slashes = 0;
    q += c;
  }
  // Backslashes at the end stand before the closing quote, so they are doubled; a single one would
  // escape it.
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}

// The environment block of a started program: this one's with the changes.
std::wstring EnvironmentFor(const RunOptions& options) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    // The block is a row of zero-terminated entries closed by an empty one, which ends the loop.
    for (const wchar_t* p = block; *p != 0; p += std::wcslen(p) + 1) entries.emplace_back(p);
    ::FreeEnvironmentStringsW(block);
  }
  auto keyOf = [](const std::wstring& entry) {
    // The search starts at 1 because Windows keeps entries whose names begin with "=", such as
    // "=C:=C:\dir"; their key is "=C:".
    std::wstring key = entry.substr(0, entry.find(L'=', 1));
    std::transform(key.begin(), key.end(), key.begin(), ::towupper);
    return key;
  };
  // Names are compared in upper case, as Windows ignores case in them: dropping PATH also removes
  // an entry spelled Path.
  auto drop = [&](const std::string& name) {
    std::wstring key = Wide(name);
    std::transform(key.begin(), key.end(), key.begin(), ::towupper);
    std::erase_if(entries, [&](const std::wstring& e) { return keyOf(e) == key; });
  };
  // Removed first, set second: a name in both unset and env ends up set. Dropping before each push
  // keeps a name from appearing twice.
  for (const auto& k : options.unset) drop(k);
  for (const auto& [k, v] : options.env) {
    drop(k);
    entries.push_back(Wide(k) + L"=" + Wide(v));
  }
  // Windows expects the block sorted by name without regard to case.
  std::sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
    return keyOf(a) < keyOf(b);
  });
  std::wstring block;
  for (const auto& e : entries) block += e + L'\0';
  block += L'\0';
  return block;
}

// Whoever receives one owns both handles and must close them. job is null when no job object could
// be made.
struct Started {
  HANDLE process = nullptr;
  HANDLE job = nullptr;  // the program and all it starts, for a kill
};

Started Start(const std::string& program, const std::vector<std::string>& args, const RunOptions& options,
              HANDLE in, HANDLE out, HANDLE err) {
  // Prefix words name Linux tools, so such a run throws before anything is started.
  if (!options.prefix.empty()) LinuxOnlyHere(options.prefix.front());
  // in, out and err must be inheritable and stay the caller's to close, also when this throws.
  std::wstring line = Quoted(Wide(program));
  for (const std::string& a : args) line += L" " + Quoted(Wide(a));
  std::wstring env = EnvironmentFor(options);
  std::wstring cwd = Wide(options.cwd);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION pi{};
  // The program is also given as the application name, so PATH is not searched. line.data() is
  // passed because the call may write into its buffer. The program starts suspended so that it is
  // in the job before it can start others.
  if (!::CreateProcessW(Wide(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, env.data(), cwd.empty() ? nullptr : cwd.c_str(),
                        &startup, &pi)) {
    throw std::runtime_error("cannot start " + program + " (error " + std::to_string(::GetLastError()) + ")");
  }
  // A kill ends what the program started too, as a kill of its process
  // group does on Linux.
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the last handle of the job ends whatever still runs in it, so the CloseHandle on
    // child.job in Run and RunAndKill also clears away leftovers.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    ::AssignProcessToJobObject(job, pi.hProcess);
  }
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  return {pi.hProcess, job};
}

// A pipe whose one end the started program inherits.
void MakeChildPipe(HANDLE& read, HANDLE& write, bool childReads) {
  // Both ends are made inheritable, then the flag is taken off the end kept here. If the program
  // inherited that one too, it would hold its own input open and never see it end.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!::CreatePipe(&read, &write, &sa, 0)) throw std::runtime_error("pipe failed");
  ::SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
}

// Serves pipes and files: a pipe whose writers are gone makes ReadFile fail, and the end of a file
// gives n = 0. The target is a pointer so that Run can hand this function to a thread.
void ReadAll(HANDLE h, std::string* into) {
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
}

HANDLE NullDevice() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       0, nullptr);
}

}  // namespace

std::string BuiltFile(const std::string& path) {
  // A path of the machine that built the tests reaches them through Wine's
  // drive Z:, which holds that machine's whole tree.
  std::string name = path;
  // For example, /b/x.txt becomes Z:\b\x.txt; a path without the leading slash only has its
  // slashes turned.
  if (!name.empty() && name.front() == '/') name = "Z:" + name;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string Program(const std::string& name) { return BuiltFile(std::string(DOS_BIN_DIR) + "/" + name + ".exe"); }

TempDir::TempDir() {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0) throw std::runtime_error("no temporary directory");
  // The path from Windows ends in a backslash, so a name can be appended directly.
  std::wstring base(temp, n);
  std::random_device random;
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "dostest.";
    // 36 is the 26 letters and 10 digits, which leaves out the string's closing zero.
    for (int i = 0; i < 6; ++i) name += letters[random() % 36];
    std::wstring path = base + Wide(name);
    // Creating fails when the name is taken, so success means that the directory is new and
    // belongs to this object; otherwise another name is tried.
    if (::CreateDirectoryW(path.c_str(), nullptr)) {
      path_ = Narrow(path);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

namespace {

// Removes a tree, read-only files too, however deep (named in the form that
// lifts the old limit of 260 characters).
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      // Following these two would walk the same directory again or climb out of the tree. continue
      // still goes through FindNextFileW in the loop condition.
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      // A link or junction is not entered, so what it points to is left alone. The attributes were
      // reset just before because Windows does not delete read-only files.
      bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                       (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      if (directory) {
        RemoveTree(child);
      } else {
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(path.c_str());
}

}  // namespace

// The prefix switches off the usual path clean-up, forward slashes included, which is why
// RemoveTree joins names with backslashes.
TempDir::~TempDir() { RemoveTree(L"\\\\?\\" + Wide(path_)); }

std::string ReadFile(const std::string& path) {
  // Sharing everything lets a file be read while another process still has it open for writing or
  // deleting it.
  HANDLE h = ::CreateFileW(PathOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot read " + path);
  std::string content;
  ReadAll(h, &content);
  ::CloseHandle(h);
  return content;
}

void WriteFile(const std::string& path, const std::string& content) {
  HANDLE h = ::CreateFileW(PathOf(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
  std::size_t done = 0;
  while (done < content.size()) {
    DWORD n = 0;
    // A single write takes a 32-bit count, so the content goes in pieces of at most 16 MiB: 40 MiB
    // are written as 16, 16 and 8.
    DWORD ask = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 24));
    if (!::WriteFile(h, content.data() + done, ask, &n, nullptr) || n == 0) break;
    done += n;
  }
  ::CloseHandle(h);
  // Checked after the handle is closed, so a short write, such as on a full disk, throws without
  // leaking it.
  if (done != content.size()) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) { return ::GetFileAttributesW(PathOf(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void MakeDirectory(const std::string& path) { fs::create_directories(PathOf(path)); }

void SetMode(const std::string& path, unsigned mode) {
  // The owner's write bit is the read-only attribute; a directory's stays,
  // since Windows does not keep files out of a read-only directory.
  std::wstring wide = PathOf(path).wstring();
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
  // Only 0200 counts: 0644 clears the read-only attribute, 0444 sets it. FILE_ATTRIBUTE_NORMAL
  // below is how Windows writes "no attributes".
  if ((mode & 0200) != 0) {
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  } else {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  ::SetFileAttributesW(wide.c_str(), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes);
}

void SetAttributes(const std::string& path, unsigned attributes) {
  std::wstring wide = PathOf(path).wstring();
  DWORD now = ::GetFileAttributesW(wide.c_str());
  DWORD kept = now == INVALID_FILE_ATTRIBUTES ? 0 : now & FILE_ATTRIBUTE_DIRECTORY;
  // 0x27 is 1 + 2 + 4 + 0x20, the four bits that may be set; others are dropped, so 0x3F gives
  // 0x27. The directory bit is carried over from the present state.
  DWORD set = (attributes & 0x27) | kept;
  if (!::SetFileAttributesW(wide.c_str(), set == 0 ? FILE_ATTRIBUTE_NORMAL : set)) {
    throw std::runtime_error("cannot set the attributes of " + path);
  }
}

unsigned ModeOf(const std::string& path) {
  // The read-only attribute stands for the missing write bits.
  DWORD attributes = ::GetFileAttributesW(PathOf(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw std::runtime_error("no file " + path);
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u;
}

std::string OwnerOf(const std::string& /*path*/) { LinuxOnlyHere("owners as uid:gid"); }
void GiveToNobody(const std::string& /*path*/) { LinuxOnlyHere("the user nobody"); }
void MakeLink(const std::string& /*target*/, const std::string& /*at*/) { LinuxOnlyHere("symbolic links"); }
void MakePipe(const std::string& /*path*/) { LinuxOnlyHere("named pipes"); }

bool IsLink(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(PathOf(path).c_str());
  // The reparse bit covers junctions as well as symbolic links.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::vector<std::string> ListNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(PathOf(directory))) names.push_back(Narrow(e.path().filename().wstring()));
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveFile(const std::string& path) {
  // The attributes are reset first, since a read-only file would refuse deletion. For a missing
  // file both calls fail quietly.
  std::wstring wide = PathOf(path).wstring();
  ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(wide.c_str());
}

void RemoveStartingWith(const std::string& directory, const std::string& prefix) {
  for (const std::string& name : ListNames(directory)) {
    if (name.rfind(prefix, 0) == 0) RemoveFile(directory + "\\" + name);
  }
}

bool NameAllowed(const std::string& name) {
  // Taken as unsigned, the bytes of UTF-8 letters are 0x80 and up; as signed characters they would
  // be negative and count as control characters.
  for (unsigned char c : name) {
    if (c < 0x20 || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

std::vector<std::string> AllowedNames(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& name) { return !NameAllowed(name); });
  return names;
}

bool SameDevice(const std::string& a, const std::string& b) {
  wchar_t va[MAX_PATH + 1], vb[MAX_PATH + 1];
  if (!::GetVolumePathNameW(PathOf(a).c_str(), va, MAX_PATH + 1) ||
      !::GetVolumePathNameW(PathOf(b).c_str(), vb, MAX_PATH + 1)) {
    return false;
  }
  // Compares the roots of the volumes the paths lie on: C:\a and C:\b both give C:\. Case is
  // ignored.
  return ::lstrcmpiW(va, vb) == 0;
}

std::vector<std::string> VisibleNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const std::string& name : ListNames(directory)) {
    if (name.front() != '.') names.push_back(name);
  }
  return names;
}

// EnvironmentFor reads the block anew at each start, so a change here reaches programs started
// later. getenv in this process reads the C runtime's own copy, which stays as it was.
void SetEnvironment(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}
void UnsetEnvironment(const std::string& name) { ::SetEnvironmentVariableW(Wide(name).c_str(), nullptr); }

bool IsRoot() { return false; }

bool HaveCommand(const std::string& name) {
  wchar_t found[MAX_PATH + 1];
  // ".exe" is added only when the name has no extension. Windows looks in its own directories as
  // well as on PATH.
  return ::SearchPathW(nullptr, Wide(name).c_str(), L".exe", MAX_PATH + 1, found, nullptr) != 0;
}

std::vector<std::string> AsNobody() { LinuxOnlyHere("running as another user"); }

RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& input,
              const RunOptions& options) {
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  MakeChildPipe(inRead, inWrite, true);
  MakeChildPipe(outRead, outWrite, false);
  MakeChildPipe(errRead, errWrite, false);
  Started child;
  try {
    child = Start(program, args, options, inRead, outWrite, errWrite);
  } catch (...) {
    // Start leaves the pipe handles to its caller, so all six are closed here before the error
    // goes on.
    for (HANDLE h : {inRead, inWrite, outRead, outWrite, errRead, errWrite}) ::CloseHandle(h);
    throw;
  }
  ::CloseHandle(inRead);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  // The program's ends are closed here by now. With outWrite or errWrite still open in this
  // process, ReadAll would wait forever for the end of the output.
  RunResult result;
  // Feeding and both reads run at the same time, because each call blocks: if one waited for
  // another, a full pipe could stop the program and the tests alike.
  std::thread feeder([&] {
    std::size_t fed = 0;
    while (fed < input.size()) {
      DWORD n = 0;
      DWORD ask = static_cast<DWORD>(std::min<std::size_t>(input.size() - fed, 65536));
      // Fails once the program has closed its input; the rest is dropped. Closing inWrite
      // afterwards is what ends the input.
      if (!::WriteFile(inWrite, input.data() + fed, ask, &n, nullptr) || n == 0) break;
      fed += n;
    }
    ::CloseHandle(inWrite);
  });
  std::thread errors(ReadAll, errRead, &result.err);
  ReadAll(outRead, &result.out);
  // Both threads use locals of this function, result.err and input among them, so they must be
  // joined before it returns.
  errors.join();
  feeder.join();
  ::CloseHandle(outRead);
  ::CloseHandle(errRead);
  ::WaitForSingleObject(child.process, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(child.process, &code);
  ::CloseHandle(child.process);
  if (child.job != nullptr) ::CloseHandle(child.job);
  // The code is unsigned on Windows: 0xFFFFFFFF comes out as -1, with signal still 0.
  result.exitCode = static_cast<int>(code);
  return result;
}

RunResult RunAndKill(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::microseconds delay, const RunOptions& options, int signal) {
  // Only a kill stops a program from outside here (Ctrl-C needs a console
  // shared with it).
  if (signal != 9) LinuxOnlyHere("signal " + std::to_string(signal));
  HANDLE null = NullDevice();
  HANDLE input = null;
  if (!options.inputFile.empty()) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    input = ::CreateFileW(PathOf(options.inputFile).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                          OPEN_EXISTING, 0, nullptr);
    // An input file that cannot be opened is replaced by the null device, as on Linux. input and
    // null are then one handle, hence the checks before input is closed.
    if (input == INVALID_HANDLE_VALUE) input = null;
  }
  Started child;
  try {
    child = Start(program, args, options, input, null, null);
  } catch (...) {
    ::CloseHandle(null);
    if (input != null) ::CloseHandle(input);
    throw;
  }
  ::CloseHandle(null);
  if (input != null) ::CloseHandle(input);
  // Rounds up to whole milliseconds, so the program does not get less than the delay: 1500
  // microseconds become 2 ms, 1 becomes 1. A negative delay counts as 0.
  DWORD waitMs = static_cast<DWORD>(std::max<long long>(0, (delay.count() + 999) / 1000));
  RunResult result;
  if (::WaitForSingleObject(child.process, waitMs) == WAIT_TIMEOUT) {
    // Ending the job takes the processes it started along; without a job only the program itself
    // is ended. The 137 is not read back: the result is set to signal 9 and exit code -1, as a
    // kill is reported on Linux.
    if (child.job == nullptr || !::TerminateJobObject(child.job, 137)) ::TerminateProcess(child.process, 137);
    ::WaitForSingleObject(child.process, INFINITE);
    result.signal = 9;
    result.exitCode = -1;
  } else {
    DWORD code = 0;
    ::GetExitCodeProcess(child.process, &code);
    result.exitCode = static_cast<int>(code);
  }
  ::CloseHandle(child.process);
  if (child.job != nullptr) ::CloseHandle(child.job);
  return result;
}

// Mounts are Linux's: the disk is never mounted here, and the tests that
// need it skip.
SmallFileSystem::SmallFileSystem(int /*kib*/) {}
// mounted_ keeps its false here, so there is nothing to unmount, and TempDir removes the plain
// directory.
SmallFileSystem::~SmallFileSystem() = default;
bool SmallFileSystem::MakeReadOnly() { return false; }
void SmallFileSystem::FillLeaving(long /*leave*/) {}

std::string Shell(const std::string& command, int* /*status*/) { LinuxOnlyHere("shell command: " + command); }

// The constructor throws, so no Terminal comes to exist here; the members below are defined only
// so that tests calling them link.
Terminal::Terminal(const std::string& /*command*/, int /*cols*/, int /*rows*/, const std::string& /*cwd*/) {
  LinuxOnlyHere("a terminal driven by tmux");
}
Terminal::~Terminal() = default;
void Terminal::Keys(const std::vector<std::string>& /*keys*/) {}
void Terminal::Type(const std::string& /*text*/) {}
std::string Terminal::Screen() { return {}; }
bool Terminal::WaitFor(const std::string& /*text*/, std::chrono::milliseconds /*timeout*/) { return false; }
bool Terminal::WaitForExit(std::chrono::milliseconds /*timeout*/) { return false; }
int Terminal::ExitCode() { return -1; }

}  // namespace testkit
