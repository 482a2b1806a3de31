// What the console does the same on every host: text and the cursor go to
// the screen model, or to the stream that stands for the console when the
// program writes to a pipe or a file. Each host's console.cpp keeps the
// terminal or console itself, its input and the writing out.
#include "console.h"

#include <string>

#include "host.h"
#include "screen.h"
#include "text.h"

namespace dos::console {

void Write(std::string_view text) {
  if (ScreenModel* screen = host::ActiveScreen()) {
    screen->Write(text);
  } else {
    host::ConsoleStream().append(text);
  }
  host::FlushConsoleIfLarge();
}

void WriteLine(std::string_view text) {
  if (ScreenModel* screen = host::ActiveScreen()) {
    screen->Write(text);
    screen->LineEnd();
    if (screen->terminal()) Flush();
    host::FlushConsoleIfLarge();
  } else {
    std::string& stream = host::ConsoleStream();
    stream.append(text);
    stream += '\n';
    Flush();
  }
}

void Write(std::int64_t number) { Write(Decimal(number)); }

int WhereX() {
  ScreenModel* screen = host::ActiveScreen();
  return screen ? screen->x() : 1;
}
int WhereY() {
  ScreenModel* screen = host::ActiveScreen();
  return screen ? screen->y() : 1;
}

long ScrolledRows() {
  ScreenModel* screen = host::ActiveScreen();
  return screen ? screen->scrolled() : 0;
}

void GotoXY(int x, int y) {
  ScreenModel* screen = host::ActiveScreen();
  if (!screen) return;
  screen->GotoXY(x, y);
  if (screen->terminal()) Flush();
}

void ClearScreen() {
  if (ScreenModel* screen = host::ActiveScreen()) screen->ClearScreen();
  Flush();
}

void DeleteLine() {
  if (ScreenModel* screen = host::ActiveScreen()) screen->DeleteLine();
}

void ClearToEndOfLine() {
  if (ScreenModel* screen = host::ActiveScreen()) screen->ClearToEndOfLine();
}

}  // namespace dos::console

namespace dos::host {

void ShutdownConsole() noexcept {
  try {
    if (ScreenModel* screen = ActiveScreen()) screen->FlushAll();
    console::Flush();
  } catch (...) {
  }
  QuestionToFreshLine();
  RestoreTerminal();
}

void FinishConsole() {
  if (ScreenModel* screen = ActiveScreen()) screen->FlushAll();
  console::Flush();
}

void ConsoleToFreshLine() noexcept {
  try {
    if (ScreenModel* screen = ActiveScreen()) {
      screen->FlushAll();
      if (screen->terminal() && screen->x() != 1) screen->LineEnd();
    } else if (std::string& stream = ConsoleStream(); !stream.empty() && stream.back() != '\n') {
      stream += '\n';
    }
    console::Flush();
  } catch (...) {
  }
  QuestionToFreshLine();
}

}  // namespace dos::host
