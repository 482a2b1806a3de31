#include "../console.h"

#include <algorithm>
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

  // Where a question asked on a transcript is shown while the keyboard
  // answers it.
  bool viewTried = false;
  HANDLE viewHandle = nullptr;
  std::optional<ScreenModel> view;
  std::vector<std::string> viewRows;  // the question it shows
  int viewRow = 0;                    // the transcript's row of that question
  long viewScrolled = 0;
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
      if (err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE) host::PipeClosed();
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

// The next key pressed at the console. Keys that only change others (Shift,
// Ctrl, Alt, the locks) are no key; a character beyond the first 65536 comes
// as one key, its two halves joined. False when the console cannot be read.
bool NextConsoleKey(KEY_EVENT_RECORD& key, std::wstring& text) {
  HANDLE in = InputHandle();
  text.clear();
  for (;;) {
    WaitForConsoleInput();
    INPUT_RECORD record{};
    DWORD n = 0;
    if (!::ReadConsoleInputW(in, &record, 1, &n)) return false;
    if (n == 0 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
    switch (k.wVirtualKeyCode) {
      case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
      case VK_LWIN: case VK_RWIN: continue;
      default: break;
    }
    wchar_t c = k.uChar.UnicodeChar;
    if (c >= 0xDC00 && c <= 0xDFFF) {
      if (text.empty()) continue;  // the second half of a character already gone
      text += c;
      return true;
    }
    key = k;
    if (c >= 0xD800 && c <= 0xDBFF) {
      text += c;  // its second half follows
      continue;
    }
    if (c != 0) text += c;
    return true;
  }
}

// What a console key does to a line being edited.
EditKey EditKeyOf(const KEY_EVENT_RECORD& key, const std::wstring& text) {
  switch (key.wVirtualKeyCode) {
    case VK_RETURN: return {EditKey::Enter, {}};
    case VK_BACK: return {EditKey::Backspace, {}};
    case VK_DELETE: return {EditKey::Delete, {}};
    case VK_LEFT: return {EditKey::Left, {}};
    case VK_RIGHT: return {EditKey::Right, {}};
    case VK_HOME: return {EditKey::Home, {}};
    case VK_END: return {EditKey::End, {}};
    default: break;
  }
  if (text.empty()) return {EditKey::Ignored, {}};
  switch (text[0]) {
    case 0x15: return {EditKey::Clear, {}};
    case 0x04:  // Ctrl-D, as on a terminal
    case 0x1A: return {EditKey::EndOfText, {}};  // Ctrl-Z, the console's end of input
    default: break;
  }
  if (text[0] < 0x20 || text[0] == 0x7f) return {EditKey::Ignored, {}};
  return {EditKey::Text, host::Narrow(text)};
}

// The view never ends the run: a console that cannot be written to just
// shows nothing.
void DrawView() {
  if (!g.view) return;
  std::string& bytes = g.view->output();
  DWORD n = 0;
  if (!bytes.empty()) (void)::WriteFile(g.viewHandle, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  bytes.clear();
}

void ViewToFreshLine() {
  if (!g.view || g.view->x() == 1) return;
  g.view->LineEnd();
  DrawView();
}

// Shows the question waiting on the transcript on the console (the standard
// error when it is the console, else the console itself) and returns that
// view, or null when there is no console to show it on. A question still in
// view (a key was ignored) is not drawn again.
ScreenModel* ShowQuestion() {
  if (!g.screen) return nullptr;
  if (!g.viewTried) {
    g.viewTried = true;
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (IsConsole(err)) {
      g.viewHandle = err;
    } else {
      HANDLE con = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
      if (con != INVALID_HANDLE_VALUE) g.viewHandle = con;
    }
  }
  if (g.viewHandle == nullptr) return nullptr;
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
  g.view = ConsoleScreen(g.viewHandle);
  if (!g.view) return nullptr;
  if (g.view->x() != 1) g.view->LineEnd();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) g.view->LineEnd();
    g.view->Write(rows[i]);
  }
  DrawView();
  return &*g.view;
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

void SetInputMode() {
  // Ctrl-C stays a signal; the keys come one by one, unechoed.
  ::SetConsoleMode(InputHandle(), ENABLE_PROCESSED_INPUT | (g.savedInputMode & ENABLE_EXTENDED_FLAGS));
}

std::string ReadTypedLine(bool show) {
  PrepareForInput();
  if (!g.inputConsole) {
    std::string line;
    ReadInputLine(line);
    if (g.screen) g.screen->Typed(show ? line : std::string(), false);
    console::Flush();
    return line;
  }
  // At the keyboard the line is edited key by key: on the screen when that
  // is the console, else on the console's view of the question, while the
  // transcript gets the answer as it would from any other input.
  const bool onScreen = g.screen && g.screen->terminal();
  ScreenModel* drawn = onScreen ? &*g.screen : ShowQuestion();
  LineEditor editor(drawn, show);
  SetInputMode();
  for (;;) {
    KEY_EVENT_RECORD key{};
    std::wstring text;
    EditKey edit = NextConsoleKey(key, text) ? EditKeyOf(key, text) : EditKey{EditKey::EndOfInput, {}};
    bool more = editor.Apply(edit);
    if (onScreen) {
      console::Flush();
    } else {
      DrawView();
    }
    if (!more) break;
  }
  ::SetConsoleMode(InputHandle(), g.savedInputMode);
  std::string line = editor.text();
  if (g.screen && !onScreen) g.screen->Typed(show ? line : std::string(), false);
  console::Flush();
  return line;
}

// One key: a character of ASCII as its byte, Enter as 13, Escape as 27, any
// other key (arrows, function keys, characters beyond ASCII) as kOtherKey.
int ReadConsoleKey() {
  if (g.screen && !g.screen->terminal()) ShowQuestion();
  SetInputMode();
  KEY_EVENT_RECORD key{};
  std::wstring text;
  bool got = NextConsoleKey(key, text);
  ::SetConsoleMode(InputHandle(), g.savedInputMode);
  if (!got) Fail(kEndOfInput, "standard input");
  if (key.wVirtualKeyCode == VK_RETURN) return 13;
  if (text.size() == 1 && text[0] < 0x80) return text[0];
  return console::kOtherKey;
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

void QuestionToFreshLine() noexcept { ViewToFreshLine(); }

ScreenModel* ActiveScreen() { return g.screen ? &*g.screen : nullptr; }

std::string& ConsoleStream() { return g.stream; }

void FlushConsoleIfLarge() { FlushIfLarge(); }

void RestoreTerminal() noexcept {
  if (g.inputConsole) ::SetConsoleMode(InputHandle(), g.savedInputMode);
  if (g.outputConsole != nullptr) ::SetConsoleMode(g.outputConsole, g.savedOutputMode);
}

}  // namespace host

namespace console {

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
