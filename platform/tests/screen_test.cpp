#include <gtest/gtest.h>

#include "screen.h"

namespace dos {
namespace {

std::string Take(ScreenModel& s) {
  std::string out = s.output();
  s.output().clear();
  return out;
}

void Line(ScreenModel& s, const std::string& text) {
  s.Write(text);
  s.LineEnd();
}

TEST(Transcript, ShowsEachRowAsItFinallyStood) {
  ScreenModel s = ScreenModel::Transcript();
  s.Write("Converting A.. ");
  int x = s.x(), y = s.y();
  s.LineEnd();
  for (const char* p : {"(33% done)", "(66% done)"}) {
    s.GotoXY(x, y);
    s.Write(p);
    s.LineEnd();
  }
  s.GotoXY(x, y);
  s.Write("DONE. (+5%)");
  s.LineEnd();
  EXPECT_EQ(Take(s), "");  // nothing before the row is done with
  s.FlushAll();
  EXPECT_EQ(Take(s), "Converting A.. DONE. (+5%)\n");
}

TEST(Transcript, RowsScrollingOffTheTopAreWrittenInOrder) {
  ScreenModel s = ScreenModel::Transcript();
  for (int i = 1; i <= 27; ++i) {
    s.Write("line " + std::to_string(i));
    s.LineEnd();
  }
  EXPECT_EQ(Take(s), "line 1\nline 2\nline 3\n");
  EXPECT_EQ(s.y(), 25);
}

TEST(Transcript, DeletedLinesNeverAppear) {
  ScreenModel s = ScreenModel::Transcript();
  Line(s, "Examining x...");
  Line(s, "Examining sub-directory x/a/");
  s.GotoXY(1, s.y() - 1);
  s.DeleteLine();
  Line(s, "done");
  s.FlushAll();
  EXPECT_EQ(Take(s), "Examining x...\ndone\n");
}

TEST(Transcript, InputFlushesUpToTheCursorAndTheRowGoesOn) {
  ScreenModel s = ScreenModel::Transcript();
  Line(s, "first");
  s.Write("Name:");
  s.FlushBeforeInput();
  EXPECT_EQ(Take(s), "first\nName:");
  s.Typed("abc", false);
  s.Write("after");
  s.FlushAll();
  EXPECT_EQ(Take(s), "abc\nafter\n");
}

TEST(Transcript, AnOutputRowChangedAfterInputIsShownAgain) {
  ScreenModel s = ScreenModel::Transcript();
  s.Write("Windows long-name detected: A~1");
  int x = s.x(), y = s.y();
  s.LineEnd();
  s.Write("Enter replacement: ");
  s.FlushBeforeInput();
  s.Typed("a.txt", false);
  s.GotoXY(1, s.y() - 1);
  s.DeleteLine();
  s.GotoXY(x, y);
  s.Write(" Renamed into: a.txt");
  s.LineEnd();
  s.FlushAll();
  EXPECT_EQ(Take(s),
            "Windows long-name detected: A~1\nEnter replacement: a.txt\n"
            "Windows long-name detected: A~1 Renamed into: a.txt\n");
}

TEST(Transcript, ClearScreenWritesTheScreenOut) {
  ScreenModel s = ScreenModel::Transcript();
  Line(s, "one");
  s.ClearScreen();
  EXPECT_EQ(Take(s), "one\n");
  Line(s, "two");
  s.FlushAll();
  EXPECT_EQ(Take(s), "two\n");
}

TEST(Transcript, ClearToEndOfLineDropsAnOlderLongerText) {
  ScreenModel s = ScreenModel::Transcript();
  s.Write("100% processed so far (123456/123456).");
  s.GotoXY(1, 1);
  s.Write("Done.");
  s.ClearToEndOfLine();
  s.FlushAll();
  EXPECT_EQ(Take(s), "Done.\n");
}

TEST(TerminalModel, WrapsExplicitlyAtTheRightEdge) {
  ScreenModel s = ScreenModel::Terminal(10, 5, 1, 1);
  s.Write("0123456789AB");
  EXPECT_EQ(Take(s), "0123456789\r\nAB");
  EXPECT_EQ(s.x(), 3);
  EXPECT_EQ(s.y(), 2);
}

// Columns as a terminal gives them: a wide character takes two and goes to
// the next row when one column is left (which is blanked), a combining mark
// takes none, and a byte that is no UTF-8 takes one.
TEST(TerminalModel, CountsTheColumnsACharacterTakes) {
  ScreenModel s = ScreenModel::Terminal(10, 5, 1, 1);
  s.Write("abcdefghi\xe7\x95\x8c");  // U+754C, wide
  EXPECT_EQ(Take(s), "abcdefghi\x1b[K\r\n\xe7\x95\x8c");
  EXPECT_EQ(s.x(), 3);
  EXPECT_EQ(s.y(), 2);
  s.Write("e\xcc\x81\x85x");  // e and a combining acute, a lone byte, x
  EXPECT_EQ(s.x(), 6);
  s.Write("abc\xe7\x95\x8c");  // fills the row to its last column
  EXPECT_EQ(Take(s), "e\xcc\x81\x85xabc\xe7\x95\x8c\r\n");
  EXPECT_EQ(s.x(), 1);
  EXPECT_EQ(s.y(), 3);
}

TEST(TerminalModel, TracksTheCursorThroughMovesAndScrolling) {
  ScreenModel s = ScreenModel::Terminal(80, 3, 1, 3);
  s.Write("abc");
  s.LineEnd();  // scrolls: the cursor stays on the bottom row
  EXPECT_EQ(s.y(), 3);
  s.GotoXY(5, 1);
  EXPECT_EQ(Take(s), "abc\r\n\x1b[2A\x1b[5G");
  s.DeleteLine();
  EXPECT_EQ(Take(s), "\x1b[M\x1b[5G");
}

TEST(TerminalModel, EchoedLineEndingAtTheEdgeTakesOneRow) {
  ScreenModel s = ScreenModel::Terminal(10, 25, 6, 1);
  s.Typed("12345", true);  // fills the row exactly; Enter moves one row down
  EXPECT_EQ(s.y(), 2);
  EXPECT_EQ(s.x(), 1);
  EXPECT_EQ(Take(s), "");
}

}  // namespace
}  // namespace dos
