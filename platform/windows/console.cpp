#include "../console.h"

#include <algorithm>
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

  // Input, always from the standard input: a console's input events, or
  // the bytes of a pipe or file.
  bool inputConsole = false;
  DWORD savedInputMode = 0;
  std::string inBuffer;
  std::size_t inNext = 0;
  bool inEnded = false;

  // The output console's mode as it was at start, while it is changed.
  HANDLE outputConsole = nullptr;
  DWORD savedOutputMode = 0;
};

ConsoleState g;

HANDLE InputHandle() { return ::GetStdHandle(STD_INPUT_HANDLE); }

bool IsConsole(HANDLE h, DWORD* mode = nullptr) {
  DWORD m = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &m)) return false;
  if (mode != nullptr) *mode = m;
  return true;
}

void WriteAll(int fd, std::string& bytes) {
  HANDLE h = host::HandleOf(fd);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!::WriteFile(h, bytes.data() + done, ask, &n, nullptr) || n == 0) {
      DWORD err = n == 0 && ::GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : ::GetLastError();
      bytes.clear();
      int code = host::ErrorFromWindows(err);
      Fail(code == kGeneralFailure ? kWriteFault : code, fd == 2 ? "standard error" : "standard output");
    }
    done += n;
  }
  bytes.clear();
}

std::string& Pending() { return g.screen ? g.screen->output() : g.stream; }

void FlushIfLarge() {
  if (Pending().size() >= 64 * 1024) WriteAll(g.fd, Pending());
}

// A console's screen: its window's size and the cursor in it. Its output
// mode is set to take the control sequences the screen model writes.
std::optional<ScreenModel> ConsoleScreen(HANDLE h) {
  DWORD mode = 0;
  if (!IsConsole(h, &mode)) return std::nullopt;
  if (g.outputConsole == nullptr) {
    g.outputConsole = h;
    g.savedOutputMode = mode;
  }
  ::SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  int cols = 80, rows = 25, x = 1, y = 25;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(h, &info)) {
    cols = info.srWindow.Right - info.srWindow.Left + 1;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    x = info.dwCursorPosition.X - info.srWindow.Left + 1;
    y = info.dwCursorPosition.Y - info.srWindow.Top + 1;
    if (cols <= 0 || rows <= 0) cols = 80, rows = 25;
    x = std::clamp(x, 1, cols);
    y = std::clamp(y, 1, rows);
  }
  return ScreenModel::Terminal(cols, rows, x, y);
}

// Reads more of a redirected standard input; false at its end.
bool FillInput() {
  if (g.inEnded) return false;
  if (g.inNext < g.inBuffer.size()) return true;
  host::CheckInterrupted();
  g.inBuffer.resize(4096);
  g.inNext = 0;
  DWORD n = 0;
  if (!::ReadFile(InputHandle(), g.inBuffer.data(), static_cast<DWORD>(g.inBuffer.size()), &n, nullptr)) {
    DWORD err = ::GetLastError();
    g.inBuffer.clear();
    if (err != ERROR_BROKEN_PIPE && err != ERROR_HANDLE_EOF) Fail(host::ErrorFromWindows(err), "standard input");
    n = 0;
  }
  g.inBuffer.resize(n);
  if (n == 0) {
    g.inEnded = true;
    return false;
  }
  return true;
}

int NextInputByte() {
  if (!FillInput()) return -1;
  return static_cast<unsigned char>(g.inBuffer[g.inNext++]);
}

void PrepareForInput() {
  if (g.screen) g.screen->FlushBeforeInput();
  console::Flush();
}

// Waits for console input, or for Ctrl-C, which ends the run.
void WaitForConsoleInput() {
  HANDLE waits[2] = {InputHandle(), host::InterruptEvent()};
  ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  host::CheckInterrupted();
}

// A line typed at the console, edited by the console itself; the end of
// input (Ctrl-Z Enter) reads as an empty line.
bool ReadConsoleLine(std::string& line, bool show) {
  HANDLE in = InputHandle();
  DWORD mode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | (show ? ENABLE_ECHO_INPUT : 0);
  ::SetConsoleMode(in, mode | (g.savedInputMode & ENABLE_EXTENDED_FLAGS) |
                           (g.savedInputMode & (ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE)));
  std::wstring typed;
  bool ended = false;
  for (;;) {
    WaitForConsoleInput();
    wchar_t chunk[512];
    DWORD n = 0;
    if (!::ReadConsoleW(in, chunk, 512, &n, nullptr)) {
      // Ctrl-C ends the read; its handler runs on a thread of its own.
      ::WaitForSingleObject(host::InterruptEvent(), 200);
      host::CheckInterrupted();
      ended = true;
      break;
    }
    if (n == 0) {
      ended = true;
      break;
    }
    typed.append(chunk, n);
    if (!typed.empty() && typed.back() == L'\n') break;
  }
  ::SetConsoleMode(in, g.savedInputMode);
  while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r')) typed.pop_back();
  if (!typed.empty() && typed.front() == 0x1A) ended = true;  // Ctrl-Z
  if (ended && typed.empty()) return false;
  line = host::Narrow(typed);
  return true;
}

// A line of redirected input, without its end; false when the input had
// ended.
bool ReadInputLine(std::string& line) {
  line.clear();
  for (;;) {
    int c = NextInputByte();
    if (c < 0) return !line.empty();
    if (c == '\n') return true;
    if (c == '\r') {
      if (FillInput() && g.inBuffer[g.inNext] == '\n') ++g.inNext;
      return true;
    }
    line += static_cast<char>(c);
  }
}

std::string ReadTypedLine(bool show) {
  PrepareForInput();
  std::string line;
  bool ended = g.inputConsole ? !ReadConsoleLine(line, show) : !ReadInputLine(line);
  if (g.screen) {
    // The console echoes what is typed and the Enter that ends it.
    bool echoed = g.inputConsole && g.screen->terminal() && show && !ended;
    g.screen->Typed(show ? line : std::string(), echoed);
  }
  console::Flush();
  return line;
}

// One key from the console's input events: a character as its byte, Enter
// as 13, Escape as 27, any other key (arrows, function keys, characters
// beyond ASCII) as kOtherKey. Keys that only change others (Shift, Ctrl,
// Alt, the locks) are no key.
int ReadConsoleKey() {
  HANDLE in = InputHandle();
  ::SetConsoleMode(in, ENABLE_PROCESSED_INPUT | (g.savedInputMode & ENABLE_EXTENDED_FLAGS));
  int key = -1;
  while (key < 0) {
    WaitForConsoleInput();
    INPUT_RECORD record{};
    DWORD n = 0;
    if (!::ReadConsoleInputW(in, &record, 1, &n)) {
      ::SetConsoleMode(in, g.savedInputMode);
      Fail(host::LastError(), "standard input");
    }
    if (n == 0 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
    switch (k.wVirtualKeyCode) {
      case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
      case VK_LWIN: case VK_RWIN: continue;
      default: break;
    }
    wchar_t c = k.uChar.UnicodeChar;
    if (c >= 0xDC00 && c <= 0xDFFF) continue;  // the second half of a character already read
    if (c == 0 || c >= 0x80) {
      key = console::kOtherKey;
    } else {
      key = c;
    }
  }
  ::SetConsoleMode(in, g.savedInputMode);
  return key;
}

}  // namespace

namespace host {

void InitConsole(ConsoleKind kind) {
  g.kind = kind;
  g.inputConsole = IsConsole(InputHandle(), &g.savedInputMode);
  if (kind == ConsoleKind::Stream) return;
  g.screen = ConsoleScreen(::GetStdHandle(STD_OUTPUT_HANDLE));
  if (!g.screen) g.screen = ScreenModel::Transcript();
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
  if (g.inputConsole) ::SetConsoleMode(InputHandle(), g.savedInputMode);
  if (g.outputConsole != nullptr) ::SetConsoleMode(g.outputConsole, g.savedOutputMode);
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
  if (g.inputConsole) return ReadConsoleKey();
  int c = NextInputByte();
  if (c < 0) Fail(kEndOfInput, "standard input");
  return c;
}

void UseStandardError() {
  if (g.screen) g.screen->FlushBeforeInput();
  Flush();
  g.fd = 2;
  if (g.screen && !g.screen->terminal()) {
    // A transcript would be drawn on a console, which echoes what is typed
    // itself: the screen goes on there as on a console.
    if (auto screen = ConsoleScreen(::GetStdHandle(STD_ERROR_HANDLE))) g.screen = std::move(screen);
  }
}

void Flush() {
  std::string& pending = Pending();
  if (!pending.empty()) WriteAll(g.fd, pending);
}

bool StandardOutputIsTerminal() { return IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE)); }

}  // namespace console

}  // namespace dos
