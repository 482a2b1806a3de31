#include "../console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "../dos_error.h"
#include "../screen.h"
#include "../text.h"
#include "host.h"

namespace dos {

namespace {

struct ConsoleState {
  ConsoleKind kind = ConsoleKind::Stream;
  int fd = 1;
  std::optional<ScreenModel> screen;  // Screen kind only
  std::string stream;                 // Stream kind: pending bytes

  // Input, always from the standard input.
  bool inputTty = false;
  termios saved{};
  bool savedValid = false;
  std::string inBuffer;
  std::size_t inNext = 0;
  bool inEnded = false;
};

ConsoleState g;

void WriteAll(int fd, std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      bytes.clear();
      Fail(host::ErrorFromErrno(err), fd == 2 ? "standard error" : "standard output");
    }
    done += static_cast<std::size_t>(n);
  }
  bytes.clear();
}

std::string& Pending() { return g.screen ? g.screen->output() : g.stream; }

void FlushIfLarge() {
  if (Pending().size() >= 64 * 1024) WriteAll(g.fd, Pending());
}

// Reads more of the standard input; false at its end.
bool FillInput() {
  if (g.inEnded) return false;
  if (g.inNext < g.inBuffer.size()) return true;
  g.inBuffer.resize(4096);
  g.inNext = 0;
  for (;;) {
    host::CheckInterrupted();
    ssize_t n = ::read(0, g.inBuffer.data(), g.inBuffer.size());
    if (n < 0 && errno == EINTR) {
      g.inBuffer.clear();
      host::CheckInterrupted();
      g.inBuffer.resize(4096);
      continue;
    }
    if (n < 0) {
      g.inBuffer.clear();
      Fail(host::ErrorFromErrno(errno), "standard input");
    }
    g.inBuffer.resize(static_cast<std::size_t>(n));
    if (n == 0) {
      // A terminal reports Ctrl-D as an end that later reads can pass.
      if (!g.inputTty) g.inEnded = true;
      return false;
    }
    return true;
  }
}

int NextInputByte() {
  if (!FillInput()) return -1;
  return static_cast<unsigned char>(g.inBuffer[g.inNext++]);
}

bool InputReady(int timeoutMs) {
  if (g.inNext < g.inBuffer.size()) return true;
  pollfd p{0, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

void SetTerminalMode(bool echo, bool canonical) {
  if (!g.savedValid) return;
  termios t = g.saved;
  if (!echo) t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
  if (!canonical) {
    t.c_lflag &= static_cast<tcflag_t>(~ICANON);
    t.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
  }
  ::tcsetattr(0, TCSADRAIN, &t);
}

// Where the terminal's cursor stands, asked of the terminal itself.
bool AskCursor(int& x, int& y) {
  if (!g.savedValid) return false;
  SetTerminalMode(false, false);
  std::string ask = "\x1b[6n";
  WriteAll(g.fd, ask);
  std::string answer;
  bool ok = false;
  while (InputReady(500)) {
    int c = NextInputByte();
    if (c < 0) break;
    answer += static_cast<char>(c);
    if (c == 'R') {
      ok = std::sscanf(answer.c_str() + answer.rfind('\x1b'), "\x1b[%d;%dR", &y, &x) == 2;
      break;
    }
  }
  ::tcsetattr(0, TCSADRAIN, &g.saved);
  return ok;
}

void PrepareForInput() {
  if (g.screen) g.screen->FlushBeforeInput();
  console::Flush();
}

// A line of input, without its end; false when the input had ended.
bool ReadInputLine(std::string& line) {
  line.clear();
  for (;;) {
    int c = NextInputByte();
    if (c < 0) return !line.empty();
    if (c == '\n') return true;
    if (c == '\r') {
      if (!g.inputTty && FillInput() && g.inBuffer[g.inNext] == '\n') ++g.inNext;
      return true;
    }
    line += static_cast<char>(c);
  }
}

std::string ReadTypedLine(bool show) {
  PrepareForInput();
  if (g.inputTty) SetTerminalMode(show, true);
  std::string line;
  bool ended = !ReadInputLine(line);
  if (g.inputTty) ::tcsetattr(0, TCSADRAIN, &g.saved);
  if (g.screen) {
    bool echoed = g.inputTty && g.screen->terminal() && show && !ended;
    g.screen->Typed(show ? line : std::string(), echoed);
  }
  console::Flush();
  return line;
}

}  // namespace

namespace host {

void InitConsole(ConsoleKind kind) {
  g.kind = kind;
  g.inputTty = ::isatty(0) == 1;
  if (g.inputTty && ::tcgetattr(0, &g.saved) == 0) g.savedValid = true;
  if (kind == ConsoleKind::Stream) return;
  if (::isatty(1) == 1) {
    winsize ws{};
    int cols = 80, rows = 25;
    if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      cols = ws.ws_col;
      rows = ws.ws_row;
    }
    int x = 1, y = rows;
    AskCursor(x, y);
    g.screen = ScreenModel::Terminal(cols, rows, x, y);
  } else {
    g.screen = ScreenModel::Transcript();
  }
}

void ShutdownConsole() noexcept {
  try {
    if (g.screen) g.screen->FlushAll();
    console::Flush();
  } catch (...) {
  }
  RestoreTerminal();
}

void FinishConsole() {
  if (g.screen) g.screen->FlushAll();
  console::Flush();
}

void ConsoleToFreshLine() noexcept {
  try {
    if (g.screen) {
      g.screen->FlushAll();
      if (g.screen->terminal() && g.screen->x() != 1) g.screen->LineEnd();
    } else if (!g.stream.empty() && g.stream.back() != '\n') {
      g.stream += '\n';
    }
    console::Flush();
  } catch (...) {
  }
}

void RestoreTerminal() noexcept {
  if (g.savedValid) ::tcsetattr(0, TCSANOW, &g.saved);
}

}  // namespace host

namespace console {

void Write(std::string_view text) {
  if (g.screen) {
    g.screen->Write(text);
  } else {
    g.stream.append(text);
  }
  FlushIfLarge();
}

void WriteLine(std::string_view text) {
  if (g.screen) {
    g.screen->Write(text);
    g.screen->LineEnd();
    if (g.screen->terminal()) Flush();
    FlushIfLarge();
  } else {
    g.stream.append(text);
    g.stream += '\n';
    Flush();
  }
}

void Write(std::int64_t number) { Write(Decimal(number)); }

int WhereX() { return g.screen ? g.screen->x() : 1; }
int WhereY() { return g.screen ? g.screen->y() : 1; }

long ScrolledRows() { return g.screen ? g.screen->scrolled() : 0; }

void GotoXY(int x, int y) {
  if (!g.screen) return;
  g.screen->GotoXY(x, y);
  if (g.screen->terminal()) Flush();
}

void ClearScreen() {
  if (g.screen) g.screen->ClearScreen();
  Flush();
}

void DeleteLine() {
  if (g.screen) g.screen->DeleteLine();
}

void ClearToEndOfLine() {
  if (g.screen) g.screen->ClearToEndOfLine();
}

std::string ReadLine() { return ReadTypedLine(true); }
std::string ReadPassword() { return ReadTypedLine(false); }

int ReadKey() {
  PrepareForInput();
  if (!g.inputTty) {
    int c = NextInputByte();
    if (c < 0) Fail(kEndOfInput, "standard input");
    return c;
  }
  SetTerminalMode(false, false);
  int key = NextInputByte();
  if (key == 0x1b && InputReady(50)) {
    // An escape sequence is one key: CSI ... final byte, SS3 and one byte,
    // or ESC and one byte.
    int next = NextInputByte();
    if (next == '[') {
      for (int c = NextInputByte(); c >= 0 && !(c >= 0x40 && c <= 0x7e); c = NextInputByte()) {
      }
    } else if (next == 'O') {
      NextInputByte();
    }
    key = kOtherKey;
  } else if (key >= 0xC0) {
    // The rest of a character of several bytes.
    int more = key >= 0xF0 ? 3 : key >= 0xE0 ? 2 : 1;
    while (more-- > 0 && InputReady(50)) NextInputByte();
    key = kOtherKey;
  }
  ::tcsetattr(0, TCSADRAIN, &g.saved);
  if (key < 0) Fail(kEndOfInput, "standard input");
  return key;
}

void UseStandardError() {
  if (g.screen) g.screen->FlushBeforeInput();
  Flush();
  g.fd = 2;
  if (g.screen && !g.screen->terminal() && ::isatty(2) == 1) {
    // A transcript would be drawn on a terminal, which echoes what is typed
    // itself: the screen goes on there as on a terminal.
    winsize ws{};
    int cols = 80, rows = 25;
    if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      cols = ws.ws_col;
      rows = ws.ws_row;
    }
    int x = 1, y = rows;
    AskCursor(x, y);
    g.screen = ScreenModel::Terminal(cols, rows, x, y);
  }
}

void Flush() {
  std::string& pending = Pending();
  if (!pending.empty()) WriteAll(g.fd, pending);
}

bool StandardOutputIsTerminal() { return ::isatty(1) == 1; }

}  // namespace console

}  // namespace dos
