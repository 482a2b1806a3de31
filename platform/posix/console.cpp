#include "../console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "../dos_error.h"
#include "../lineedit.h"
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

  // Where a question asked on a transcript is shown while the keyboard
  // answers it: the standard error when it is a terminal, else the
  // controlling terminal.
  bool viewTried = false;
  int viewFd = -1;
  std::optional<ScreenModel> view;
  std::vector<std::string> viewRows;  // the question it shows
  int viewRow = 0;                    // the transcript's row of that question
  long viewScrolled = 0;
};

ConsoleState g;

void WriteAll(int fd, std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      bytes.clear();
      host::PipeClosed();
    }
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

int PeekInputByte() {
  if (!FillInput()) return -1;
  return static_cast<unsigned char>(g.inBuffer[g.inNext]);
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

// Where the cursor of the terminal on fd stands, asked of the terminal itself
// (which answers on the standard input).
bool AskCursor(int fd, int& x, int& y) {
  if (!g.savedValid) return false;
  SetTerminalMode(false, false);
  std::string ask = "\x1b[6n";
  WriteAll(fd, ask);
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

// The size and cursor of the terminal on fd, as a screen model.
ScreenModel TerminalScreen(int fd) {
  winsize ws{};
  int cols = 80, rows = 25;
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  }
  int x = 1, y = rows;
  AskCursor(fd, x, y);
  return ScreenModel::Terminal(cols, rows, x, y);
}

void PrepareForInput() {
  if (g.screen) g.screen->FlushBeforeInput();
  console::Flush();
}

// The bytes of one key press at the terminal: one character (all the bytes
// of a UTF-8 character), a control byte, or a whole escape sequence (CSI ...
// final byte, SS3 and one byte, or ESC and one byte). Empty at the end of
// input.
std::string ReadKeyBytes() {
  std::string key;
  int c = NextInputByte();
  if (c < 0) return key;
  key += static_cast<char>(c);
  if (c == 0x1b && InputReady(50)) {
    int next = NextInputByte();
    if (next < 0) return key;
    key += static_cast<char>(next);
    if (next == '[') {
      for (int b = NextInputByte(); b >= 0; b = NextInputByte()) {
        key += static_cast<char>(b);
        if (b >= 0x40 && b <= 0x7e) break;
      }
    } else if (next == 'O') {
      int b = NextInputByte();
      if (b >= 0) key += static_cast<char>(b);
    }
  } else if (c >= 0xC0) {
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    while (more-- > 0 && InputReady(50)) {
      int b = PeekInputByte();
      if (b < 0 || (b & 0xC0) != 0x80) break;
      key += static_cast<char>(NextInputByte());
    }
  }
  return key;
}

// The view never ends the run: a terminal that cannot be written to just
// shows nothing.
void DrawView() {
  if (!g.view) return;
  std::string& bytes = g.view->output();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(g.viewFd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.clear();
}

void ViewToFreshLine() {
  if (!g.view || g.view->x() == 1) return;
  g.view->LineEnd();
  DrawView();
}

// Shows the question waiting on the transcript on the terminal (see
// ConsoleState) and returns that view, or null when there is no terminal to
// show it on. A question still in view (a key was ignored) is not drawn again.
ScreenModel* ShowQuestion() {
  if (!g.screen) return nullptr;
  if (!g.viewTried) {
    g.viewTried = true;
    if (::isatty(2) == 1) {
      g.viewFd = 2;
    } else {
      g.viewFd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    }
  }
  if (g.viewFd < 0) return nullptr;
  std::vector<std::string> rows = g.screen->QuestionRows();
  if (g.view && rows == g.viewRows && g.viewRow == g.screen->y() && g.viewScrolled == g.screen->scrolled()) {
    return &*g.view;
  }
  // The row above that is the last question, answered, is in view already.
  bool aboveShown = g.view && g.viewRow + g.viewScrolled == g.screen->y() - 1 + g.screen->scrolled();
  g.viewRows = rows;
  g.viewRow = g.screen->y();
  g.viewScrolled = g.screen->scrolled();
  if (aboveShown && rows.size() > 1) rows.erase(rows.begin());
  g.view = TerminalScreen(g.viewFd);
  if (g.view->x() != 1) g.view->LineEnd();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) g.view->LineEnd();
    g.view->Write(rows[i]);
  }
  DrawView();
  return &*g.view;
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
  if (!g.inputTty) {
    std::string line;
    ReadInputLine(line);
    if (g.screen) g.screen->Typed(show ? line : std::string(), false);
    console::Flush();
    return line;
  }
  // At the keyboard the line is edited key by key: on the screen when that
  // is the terminal, else on the terminal's view of the question, while the
  // transcript gets the answer as it would from any other input.
  const bool onScreen = g.screen && g.screen->terminal();
  ScreenModel* drawn = onScreen ? &*g.screen : ShowQuestion();
  LineEditor editor(drawn, show);
  SetTerminalMode(false, false);
  for (;;) {
    bool more = editor.Apply(KeyFromTerminalBytes(ReadKeyBytes()));
    if (onScreen) {
      console::Flush();
    } else {
      DrawView();
    }
    if (!more) break;
  }
  ::tcsetattr(0, TCSADRAIN, &g.saved);
  std::string line = editor.text();
  if (g.screen && !onScreen) g.screen->Typed(show ? line : std::string(), false);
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
    g.screen = TerminalScreen(1);
  } else {
    g.screen = ScreenModel::Transcript();
  }
}

void QuestionToFreshLine() noexcept { ViewToFreshLine(); }

ScreenModel* ActiveScreen() { return g.screen ? &*g.screen : nullptr; }

std::string& ConsoleStream() { return g.stream; }

void FlushConsoleIfLarge() { FlushIfLarge(); }

void RestoreTerminal() noexcept {
  if (g.savedValid) ::tcsetattr(0, TCSANOW, &g.saved);
}

}  // namespace host

namespace console {

std::string ReadLine() { return ReadTypedLine(true); }
std::string ReadPassword() { return ReadTypedLine(false); }

int ReadKey() {
  PrepareForInput();
  if (!g.inputTty) {
    int c = NextInputByte();
    if (c < 0) Fail(kEndOfInput, "standard input");
    return c;
  }
  if (g.screen && !g.screen->terminal()) ShowQuestion();
  SetTerminalMode(false, false);
  std::string bytes = ReadKeyBytes();
  ::tcsetattr(0, TCSADRAIN, &g.saved);
  if (bytes.empty()) Fail(kEndOfInput, "standard input");
  unsigned char first = static_cast<unsigned char>(bytes[0]);
  return bytes.size() == 1 && first < 0xC0 ? first : kOtherKey;
}

void UseStandardError() {
  if (g.screen) g.screen->FlushBeforeInput();
  Flush();
  g.fd = 2;
  if (g.screen && !g.screen->terminal() && ::isatty(2) == 1) {
    // A transcript would be drawn on a terminal, which echoes what is typed
    // itself: the screen goes on there as on a terminal.
    g.screen = TerminalScreen(2);
  }
}

void Flush() {
  std::string& pending = Pending();
  if (!pending.empty()) WriteAll(g.fd, pending);
}

bool StandardOutputIsTerminal() { return ::isatty(1) == 1; }

}  // namespace console

}  // namespace dos
