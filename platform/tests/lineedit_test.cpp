#include <gtest/gtest.h>

#include "lineedit.h"

namespace dos {
namespace {

TEST(KeyFromTerminalBytes, NamesTheEditingKeysAndIgnoresTheRest) {
  struct Case {
    const char* bytes;
    EditKey::Kind kind;
  } cases[] = {
      {"\x1b[D", EditKey::Left},     {"\x1bOD", EditKey::Left},    {"\x1b[1;5D", EditKey::Left},
      {"\x1b[C", EditKey::Right},    {"\x1b[H", EditKey::Home},    {"\x1bOH", EditKey::Home},
      {"\x1b[1~", EditKey::Home},    {"\x1b[7~", EditKey::Home},   {"\x1b[F", EditKey::End},
      {"\x1b[4~", EditKey::End},     {"\x1b[8~", EditKey::End},    {"\x1b[3~", EditKey::Delete},
      {"\x7f", EditKey::Backspace},  {"\x08", EditKey::Backspace}, {"\x15", EditKey::Clear},
      {"\r", EditKey::Enter},        {"\n", EditKey::Enter},       {"\x04", EditKey::EndOfText},
      {"\x1b[A", EditKey::Ignored},  {"\x1b[B", EditKey::Ignored}, {"\x1bOP", EditKey::Ignored},
      {"\x1b[15~", EditKey::Ignored}, {"\x1b[2~", EditKey::Ignored}, {"\x1b", EditKey::Ignored},
      {"\x1bx", EditKey::Ignored},   {"\t", EditKey::Ignored},     {"\x1b[", EditKey::Ignored},
      {"", EditKey::EndOfInput},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyFromTerminalBytes(c.bytes).kind, c.kind) << testing::PrintToString(std::string(c.bytes));
  }
  EditKey e = KeyFromTerminalBytes("\xc3\xa8");
  EXPECT_EQ(e.kind, EditKey::Text);
  EXPECT_EQ(e.text, "\xc3\xa8");
}

// Types the keys, given as terminal bytes, and returns the line.
std::string Edit(const std::vector<std::string>& keys, bool* ended = nullptr) {
  LineEditor editor(nullptr, true);
  for (const std::string& k : keys) {
    if (!editor.Apply(KeyFromTerminalBytes(k))) break;
  }
  if (ended != nullptr) *ended = editor.ended();
  return editor.text();
}

const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kHome = "\x1b[H", kEnd = "\x1b[F", kDel = "\x1b[3~",
                  kBack = "\x7f";

TEST(LineEditor, KeysEditTheLineAtTheCursor) {
  struct Case {
    std::vector<std::string> keys;
    std::string line;
  } cases[] = {
      {{"l", "e", "t", "\x1b[A", "\x1bOP", "\x1b[B", "t", "e", "r", "\r"}, "letter"},
      {{"a", "c", kLeft, "b", "\r"}, "abc"},
      {{"b", "c", kHome, "a", kEnd, "d", "\r"}, "abcd"},
      {{"a", "b", "c", kHome, kRight, kDel, "\r"}, "ac"},
      {{"a", "b", kLeft, kBack, "\r"}, "b"},
      {{kBack, kDel, kLeft, "x", kRight, kRight, "y", "\r"}, "xy"},  // nothing to remove or pass
      {{"a", "b", kEnd, kDel, "\r"}, "ab"},
      {{"o", "l", "d", "\x15", "n", "e", "w", "\r"}, "new"},
      {{"c", "i", "t", "t", "\xc3\xa0", kBack, "a", "\r"}, "citta"},  // a character of two bytes is one
      {{"\xc3\xa8", "\xe2\x82\xac", kLeft, kLeft, kDel, "\r"}, "\xe2\x82\xac"},
      {{"a", "\t", "\x1b", "b", "\x04", "\r", "ignored after Enter"}, "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(Edit(c.keys), c.line) << testing::PrintToString(c.keys);
}

TEST(LineEditor, TheEndOfInputEndsTheLine) {
  bool ended = false;
  EXPECT_EQ(Edit({"\x04"}, &ended), "");
  EXPECT_TRUE(ended);
  EXPECT_EQ(Edit({"a", ""}, &ended), "a");  // what was typed is the answer
  EXPECT_FALSE(ended);
}

// The terminal model drawn into: what it sends, and where its cursor ends.
TEST(LineEditor, DrawsOnTheScreenAndEndsOnTheNextRow) {
  ScreenModel s = ScreenModel::Terminal(10, 5, 6, 1);
  LineEditor editor(&s, true);
  for (const char* k : {"a", "b", "c", "d", "e", "f"}) editor.Apply(KeyFromTerminalBytes(k));
  EXPECT_EQ(s.output(), "abcde\r\nf");  // wrapped at the edge as the screen wraps
  EXPECT_EQ(s.y(), 2);
  s.output().clear();
  editor.Apply(KeyFromTerminalBytes(kHome));
  EXPECT_EQ(s.output(), "\x1b[1A\x1b[6G");
  EXPECT_EQ(s.x(), 6);
  s.output().clear();
  editor.Apply(KeyFromTerminalBytes(kDel));  // the rest moves up one column
  EXPECT_EQ(s.output(), "bcdef\r\n\x1b[K\x1b[1A\x1b[6G");
  EXPECT_FALSE(editor.Apply(KeyFromTerminalBytes("\r")));
  EXPECT_EQ(editor.text(), "bcdef");
  EXPECT_EQ(s.x(), 1);  // the answer filled its row: Enter takes no extra row
  EXPECT_EQ(s.y(), 2);
}

// A wide character that does not fit in the last column starts the next
// row; an edit before it moves it back, and the cursor follows.
TEST(LineEditor, WideCharactersWrapAsTheScreenWrapsThem) {
  const std::string wide = "\xe7\x95\x8c";
  ScreenModel s = ScreenModel::Terminal(10, 5, 6, 1);
  LineEditor editor(&s, true);
  for (const std::string& k : {std::string("a"), std::string("b"), std::string("c"), std::string("d"), wide}) {
    editor.Apply(KeyFromTerminalBytes(k));
  }
  EXPECT_EQ(s.x(), 3);  // behind the wide character, on the second row
  EXPECT_EQ(s.y(), 2);
  editor.Apply(KeyFromTerminalBytes(kHome));
  s.output().clear();
  editor.Apply(KeyFromTerminalBytes(kDel));
  // Now it fits in the first row, which it fills; the old second row is blanked.
  EXPECT_EQ(s.output(), "bcd" + wide + "\r\n\x1b[K\x1b[1A\x1b[6G");
  EXPECT_EQ(s.x(), 6);
  EXPECT_FALSE(editor.Apply(KeyFromTerminalBytes("\r")));
  EXPECT_EQ(editor.text(), "bcd" + wide);
  EXPECT_EQ(s.y(), 2);
  EXPECT_EQ(s.x(), 1);
}

TEST(LineEditor, APasswordIsEditedAndNeverShown) {
  ScreenModel s = ScreenModel::Terminal(80, 25, 20, 3);
  LineEditor editor(&s, false);
  for (const std::string& k : {std::string("p"), std::string("w"), std::string("x"), kBack, std::string("d")}) {
    editor.Apply(KeyFromTerminalBytes(k));
  }
  EXPECT_EQ(s.output(), "");
  EXPECT_FALSE(editor.Apply(KeyFromTerminalBytes("\r")));
  EXPECT_EQ(editor.text(), "pwd");
  EXPECT_EQ(s.output(), "\r\n");
  EXPECT_EQ(s.y(), 4);
}

}  // namespace
}  // namespace dos
