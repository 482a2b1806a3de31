/*
 * Checks the functions that build the log's text, with no clock and no log file involved. Fixed
 * moments made by At go through StartLine and HeaderLine, single arguments through ReadOption into
 * a DiaristState, and word lists through AddFreeWords onto a ready start line. Results are
 * compared byte for byte, so the accented i counts as the one byte 0x8D.
 */
#include <gtest/gtest.h>

#include "diarist.h"

namespace diarist {
namespace {

TEST(TwoDigits, PadsOneDigitOnly) {
  // Longer numbers must come back whole: StartLine passes the year through TwoDigits too.
  const std::pair<int, std::string> cases[] = {
      {0, "00"}, {5, "05"}, {9, "09"}, {10, "10"}, {59, "59"}, {999, "999"}, {1997, "1997"}, {12345, "12345"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(TwoDigits(n), text) << n;
}

// Takes the date as year, month, day, while the lines print day/month/year. The weekday is not
// derived from the date.
dos::DateTime At(int weekday, int year, int month, int day, int hour, int minute, int second) {
  dos::DateTime t;
  t.weekday = weekday;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

TEST(StartLine, WeekdayDateAndTimeInTheirFields) {
  EXPECT_EQ(StartLine(At(1, 1997, 11, 3, 14, 5, 9)), "Luned\x8D 03/11/1997 14:05.09");
  EXPECT_EQ(StartLine(At(6, 2003, 2, 1, 0, 0, 0)), "Sabato 01/02/2003 00:00.00");
  EXPECT_EQ(StartLine(At(3, 2026, 12, 31, 23, 59, 59)), "Mercoled\x8D 31/12/2026 23:59.59");
}

TEST(StartLine, EachWeekdayHasItsName) {
  // Spelled out again instead of read from DayNames, so that a changed table entry fails here.
  const char* names[] = {"Domenica", "Luned\x8D", "Marted\x8D", "Mercoled\x8D",
                         "Gioved\x8D", "Venerd\x8D", "Sabato"};
  for (int day = 0; day < 7; ++day) {
    EXPECT_EQ(StartLine(At(day, 2000, 1, 2, 3, 4, 5)), std::string(names[day]) + " 02/01/2000 03:04.05") << day;
  }
}

TEST(HeaderLine, IsTheHeaderTextTheMomentAndAFullStop) {
  EXPECT_EQ(HeaderLine(At(1, 1997, 11, 3, 14, 5, 9)), std::string(HeaderText) + " Luned\x8D 03/11/1997 14:05.09.");
}

TEST(ReadOption, WordIsFourCharactersUpperCasedAndValueFollowsColonBeforeEquals) {
  struct Case {
    const char* argument;
    const char* word;
    std::string value;
  };
  // With no separator the value is the default log, but "/NEW:" gives an empty one, which NewLog
  // refuses. In "/LOGFILE=a=b" the first "=" splits and the second stays in the value.
  const Case cases[] = {
      {"/LOG:d:\\logs\\pc.log", "/LOG", "d:\\logs\\pc.log"},
      {"/log=pc.log", "/LOG", "pc.log"},
      {"/LOG=d:\\logs\\pc.log", "/LOG", "\\logs\\pc.log"},  // the first ":" wins
      {"/NewLog:x", "/NEW", "x"},
      {"/LOGFILE=a=b", "/LOG", "a=b"},
      {"/NEW", "/NEW", std::string(DefaultLogName)},
      {"/NEW:", "/NEW", ""},
      {"/?", "/?", std::string(DefaultLogName)},
      {"note:x", "NOTE", "x"},
      {"/ne", "/NE", std::string(DefaultLogName)},
  };
  for (const Case& c : cases) {
    DiaristState state;
    ReadOption(state, c.argument);
    EXPECT_EQ(state.OptionWord, c.word) << c.argument;
    EXPECT_EQ(state.OptionValue, c.value) << c.argument;
    EXPECT_EQ(state.LogName, DefaultLogName) << "reading the option alone moves no log";
  }
}

TEST(AddFreeWords, AddsWordsThatAreNotOptionsInTheirOrderAndCase) {
  struct Case {
    dos::Arguments arguments;
    std::string added;
  };
  // The first argument is filtered like the others, so "note:x" is added although ReadOption also
  // splits it. An empty word adds no blank.
  const Case cases[] = {
      {{"backup", "done"}, " backup done"},
      {{"/LOG:d:\\logs\\pc.log", "nightly"}, " nightly"},
      {{"note:x"}, " note:x"},
      {{"Start", "/NEW:x", "/LOG:y", "End"}, " Start End"},
      {{"/", "a/b", "/x"}, " / a/b"},
      {{"", "a"}, " a"},
      {{"/LOG:x"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddFreeWords("Sabato 01/02/2003 00:00.00", c.arguments), "Sabato 01/02/2003 00:00.00" + c.added)
        << testing::PrintToString(c.arguments);
  }
}

TEST(AddFreeWords, CutsTheLineAt80AndKeepsItOneLine) {
  const std::string start = "Sabato 01/02/2003 00:00.00";  // 26 characters
  // 26 + 1 + 50 + 1 = 78 bytes are used before the last word, which leaves room for "bc".
  std::string line = AddFreeWords(start, {std::string(50, 'a'), "bcdefghij"});
  EXPECT_EQ(line, start + " " + std::string(50, 'a') + " bc");
  EXPECT_EQ(line.size(), MaxLineLength);
  // A line end or an end-of-text mark in a word would split or end the log
  // when it is read again.
  EXPECT_EQ(AddFreeWords(start, {"a\r\nb", "c\x1A" "d"}), start + " a  b c d");
}

TEST(AddFreeWords, TheCutNeverSplitsAUtf8Character) {
  const std::string start = "Sabato 01/02/2003 00:00.00";  // 26 characters
  const std::string a50(50, 'a');                          // then 50: the cut falls at 79 bytes of words
  struct Case {
    const char* what;
    std::string word, kept;
  } cases[] = {
      {"e acute across the cut", "b\xc3\xa9", "b"},
      {"the euro sign across the cut", "\xe2\x82\xac", ""},
      {"a CJK character across the cut", "x\xe4\xb8\xad", "x"},
      {"a letter whose combining accent would be cut off", "xe\xcc\x81", "x"},
      {"a two-byte character that fits", "\xc3\xa9z", "\xc3\xa9"},
      {"a DOS word is cut byte by byte", "b\x82\x85", "b\x82"},
      {"a lone 0xC3 is no UTF-8: byte by byte", "\xc3\xc3\xc3", "\xc3\xc3"},
  };
  for (const Case& c : cases) {
    // Room for 2 bytes is left for c.word; "more" must not appear, since adding stops at the first
    // word cut, even when nothing of it was kept.
    const std::string line = AddFreeWords(start, {a50, c.word, "more"});
    EXPECT_EQ(line, start + " " + a50 + " " + c.kept) << c.what;
    EXPECT_LE(line.size(), MaxLineLength) << c.what;
  }
}

}  // namespace
}  // namespace diarist
