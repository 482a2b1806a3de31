#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reflow.h"

namespace reflow {
namespace {

std::string Rep(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

struct WrapCase {
  const char* what;
  std::string in;
  std::string out;
};

TEST(Rewrap, BreaksAsTheRulesSay) {
  const std::string x78 = Rep('x', 78);
  const WrapCase cases[] = {
      {"78 characters pass unchanged", x78 + "\r\n", x78 + "\r\n\r\n"},
      {"79 characters are broken", Rep('a', 70) + " " + Rep('b', 8),
       Rep('a', 70) + "\r\n" + Rep('b', 8) + "\r\n"},
      {"the last blank at or before column 78 wins", Rep('A', 70) + " quick brown fox jumps",
       Rep('A', 70) + " quick\r\nbrown fox jumps\r\n"},
      {"a full stop stays; a lone blank continuation is kept", Rep('x', 77) + ". Next sentence here",
       Rep('x', 77) + ".\r\n Next sentence here\r\n"},
      {"two blanks behind column 76", Rep('x', 76) + "  yy zz", Rep('x', 76) + " \r\nyy zz\r\n"},
      {"two blanks behind column 77", Rep('x', 77) + "  yy zz", Rep('x', 77) + "\r\n yy zz\r\n"},
      {"one blank goes at the break, those behind it open no line", Rep('x', 70) + "   " + Rep('y', 10),
       Rep('x', 70) + "  \r\n" + Rep('y', 10) + "\r\n"},
      {"a break character in column 79 does not count", Rep('x', 78) + ". more", x78 + "\r\n. more\r\n"},
      {"a word of 200 characters is cut hard after column 78", Rep('w', 200),
       Rep('w', 78) + "\r\n" + Rep('w', 78) + "\r\n" + Rep('w', 44) + "\r\n"},
      {"the only blank in column 1 gives an empty line", " " + Rep('x', 100),
       "\r\n" + Rep('x', 78) + "\r\n" + Rep('x', 22) + "\r\n"},
      {"a continuation is broken again", Rep('a', 60) + " " + Rep('b', 60) + " " + Rep('c', 60),
       Rep('a', 60) + "\r\n" + Rep('b', 60) + "\r\n" + Rep('c', 60) + "\r\n"},
      {"empty lines stay", "a\r\n\r\n\r\nb\r\n", "a\r\n\r\n\r\nb\r\n\r\n"},
      {"a last line without line end gets one", "one\r\ntwo", "one\r\ntwo\r\n"},
      {"an empty source gives one empty line", "", "\r\n"},
      {"a lone CR ends a line", "one\rtwo", "one\r\ntwo\r\n"},
      {"a lone LF ends a line, and LF text keeps LF", "one\ntwo\n", "one\ntwo\n\n"},
      {"lines of LF text are never joined", Rep('a', 50) + "\n" + Rep('a', 50) + "\n",
       Rep('a', 50) + "\n" + Rep('a', 50) + "\n\n"},
      {"LF text is broken as CR LF text is", Rep('A', 70) + " quick brown fox jumps\n",
       Rep('A', 70) + " quick\nbrown fox jumps\n\n"},
      {"both mixed: CR LF throughout", "one\ntwo\r\nthree\rfour\n", "one\r\ntwo\r\nthree\r\nfour\r\n\r\n"},
      {"CR LF is one line end, LF CR two", "a\r\nb\n\rc", "a\r\nb\r\n\r\nc\r\n"},
      {"tabs are dropped", "a\tb", "ab\r\n"},
      {"Ctrl-Z at the end is dropped", "end\r\n\x1a", "end\r\n\r\n"},
      {"bytes behind a Ctrl-Z are kept", std::string("ab\x1a") + "cd", "abcd\r\n"},
      {"other control bytes are dropped", std::string("a\0b\x1b\x0c\x7f\x80\xff", 8), "ab\x7f\x80\xff\r\n"},
  };
  for (const WrapCase& c : cases) EXPECT_EQ(Rewrap(c.in), c.out) << c.what;
}

TEST(Rewrap, BreaksOnlyBehindTheTenBreakCharacters) {
  for (int b = 0x21; b < 0x100; ++b) {
    char c = static_cast<char>(b);
    std::string in = Rep('x', 60) + c + Rep('y', 30);
    std::string expected = IsBreakChar(c) ? Rep('x', 60) + c + "\r\n" + Rep('y', 30) + "\r\n"
                                          : in.substr(0, 78) + "\r\n" + in.substr(78) + "\r\n";
    EXPECT_EQ(Rewrap(in), expected) << "character " << c;
  }
  EXPECT_EQ(BreakChars.size(), 10u);
  for (char c : std::string(" !),.:;?]}")) EXPECT_TRUE(IsBreakChar(c)) << c;
  for (char c : std::string("-([{'\"/")) EXPECT_FALSE(IsBreakChar(c)) << c;
}

// A text of words, blanks, punctuation, long runs and line ends of every
// kind, the same on every run.
std::string SampleText(std::uint32_t seed, std::size_t size) {
  std::mt19937 rng(seed);
  const std::string pieces[] = {"word",
                                " ",
                                "  ",
                                ",",
                                ".",
                                "-",
                                "(x)",
                                "\r\n",
                                "\n",
                                "\t",
                                "\r",
                                std::string(90, 'L'),
                                "http://example.net/a/long/path/that/goes/on/and/on/and/on",
                                std::string("\x1a\x00\x1f\x7f\x80\xa0\xe9\xff", 8)};
  std::string text;
  while (text.size() < size) {
    std::uint32_t r = static_cast<std::uint32_t>(rng() % 40);
    text += r < 14 ? pieces[r] : (r < 30 ? std::string("abcdefg").substr(0, r % 7 + 1) : std::string(" "));
  }
  return text;
}

// The re-wrapping taken step by step, one byte at a time, as a plain model
// for the run-wise code.
std::string ModelRewrap(const std::string& text) {
  const bool lineFeeds = text.find('\n') != std::string::npos && text.find('\r') == std::string::npos;
  const std::string end = lineFeeds ? "\n" : "\r\n";
  std::string result, buffer;
  char before = 0;
  for (char c : text) {
    const bool afterCarriageReturn = before == '\r';
    before = c;
    if (c == '\r' || (c == '\n' && !afterCarriageReturn)) {
      result += buffer + end;
      buffer.clear();
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      buffer += c;
    }
    if (buffer.size() > 78) {
      int pos = 78;
      while (pos > 0 &&
             std::string(" !),.:;?]}").find(buffer[static_cast<std::size_t>(pos - 1)]) == std::string::npos)
        --pos;
      if (pos == 0) {
        pos = 78;
      } else if (buffer[static_cast<std::size_t>(pos - 1)] == ' ') {
        --pos;
      }
      result += buffer.substr(0, static_cast<std::size_t>(pos)) + end;
      buffer.erase(0, static_cast<std::size_t>(pos));
      while (buffer.size() > 1 && buffer[0] == ' ') buffer.erase(0, 1);
    }
  }
  return result + buffer + end;
}

TEST(Rewrap, GivesWhatTheByteWiseStepsGive) {
  for (std::uint32_t seed = 1; seed <= 50; ++seed) {
    std::string in = SampleText(seed, 5000);
    ASSERT_EQ(Rewrap(in), ModelRewrap(in)) << "seed " << seed;
  }
  // Every byte value, at every offset of the eight-byte steps.
  std::string all;
  for (int i = 0; i < 256 * 9; ++i) all += static_cast<char>(i % 256 == 13 ? 'x' : i % 256);
  for (std::size_t shift = 0; shift < 8; ++shift)
    EXPECT_EQ(Rewrap(all.substr(shift)), ModelRewrap(all.substr(shift)));
}

// The bytes that carry content: everything but blanks and line ends.
std::string Content(const std::string& text) {
  std::string kept;
  for (char c : text)
    if (static_cast<unsigned char>(c) > 0x20) kept += c;
  return kept;
}

TEST(Rewrap, KeepsEveryCharacterAndNoLineIsTooLong) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    std::string in = SampleText(seed, 20000);
    std::string out = Rewrap(in);
    EXPECT_EQ(Content(out), Content(in)) << "seed " << seed;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2) {
      ASSERT_LE(end - start, 78u) << "seed " << seed << " line at " << start;
      ASSERT_EQ(out.find('\r', start), end);
    }
    EXPECT_EQ(start, out.size()) << "the result ends with CR LF";
  }
}

TEST(LineWrapper, PiecesGiveTheSameLinesAsTheWhole) {
  std::string in = SampleText(7, 3000);
  std::string whole = Rewrap(in);
  for (std::size_t cut = 0; cut <= in.size(); cut += 7) {
    std::string out;
    auto sink = [&out](std::string_view line) { out.append(line).append("\r\n"); };
    LineWrapper wrapper;
    wrapper.Feed(std::string_view(in).substr(0, cut), sink);
    wrapper.Feed(std::string_view(in).substr(cut), sink);
    wrapper.Finish(sink);
    ASSERT_EQ(out, whole) << "cut at " << cut;
  }
}

// UTF-8 text: n times a character.
std::string Times(const std::string& character, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += character;
  return text;
}

TEST(Rewrap, Utf8TextIsBrokenByTheColumnsATerminalShows) {
  const std::string e = "\xc3\xa9";           // e acute, one column
  const std::string wide = "\xe4\xb8\xad";     // a CJK character, two columns
  const std::string acute = "\xcc\x81";       // a combining acute accent, none
  const std::string euro = "\xe2\x82\xac";
  const WrapCase cases[] = {
      {"a long line with no break character is cut between characters at 78 columns", Times(e, 100),
       Times(e, 78) + "\r\n" + Times(e, 22) + "\r\n"},
      {"a line of wide characters breaks at 39 of them", Times(wide, 50),
       Times(wide, 39) + "\r\n" + Times(wide, 11) + "\r\n"},
      {"a wide character that would end in column 79 opens the next line", Rep('x', 77) + wide + "yy",
       Rep('x', 77) + "\r\n" + wide + "yy\r\n"},
      {"letters with combining accents count one column each", Times("e" + acute, 80),
       Times("e" + acute, 78) + "\r\n" + Times("e" + acute, 2) + "\r\n"},
      {"a combining mark behind column 78 stays with its letter", Rep('a', 78) + acute + "b",
       Rep('a', 78) + acute + "\r\nb\r\n"},
      {"the last blank within 78 columns wins, counted in columns", Times(wide, 35) + " quick brown",
       Times(wide, 35) + " quick\r\nbrown\r\n"},
      {"a blank carrying a combining mark is no break character", Rep('x', 70) + " " + acute + Rep('y', 20),
       Rep('x', 70) + " " + acute + Rep('y', 7) + "\r\n" + Rep('y', 13) + "\r\n"},
      {"punctuation stays at the end of its line", Times(e, 77) + ". " + euro + " ok",
       Times(e, 77) + ".\r\n " + euro + " ok\r\n"},
      {"short lines pass unchanged, LF text keeps LF", "citt\xc3\xa0\n5" + euro + "\n",
       "citt\xc3\xa0\n5" + euro + "\n\n"},
      {"control bytes are still dropped", "a\tb" + e + "\x1a\r\n", "ab" + e + "\r\n\r\n"},
      {"a lone 0xC3 makes it DOS text: columns are bytes", "\xc3" + Rep('x', 100),
       "\xc3" + Rep('x', 77) + "\r\n" + Rep('x', 23) + "\r\n"},
  };
  for (const WrapCase& c : cases) EXPECT_EQ(Rewrap(c.in), c.out) << c.what;
}

TEST(Utf8LineWrapper, AsciiGivesWhatTheDosRulesGiveAndPiecesWhatTheWhole) {
  // Text that is ASCII throughout has one column a byte, so both wrappers
  // must agree; and UTF-8 fed in pieces cut anywhere, inside a character
  // too, must give what the whole gives.
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    std::string in = SampleText(seed, 4000);
    for (char& c : in) {
      if (static_cast<unsigned char>(c) >= 0x7F) c = 'h';
    }
    std::string dos, utf8;
    LineWrapper wrapper;
    wrapper.Feed(in, [&dos](std::string_view line) { dos.append(line).append("\r\n"); });
    wrapper.Finish([&dos](std::string_view line) { dos.append(line).append("\r\n"); });
    Utf8LineWrapper u([&utf8](std::string_view line) { utf8.append(line).append("\r\n"); });
    u.Feed(in);
    u.Finish();
    ASSERT_EQ(utf8, dos) << "seed " << seed;
  }
  const std::string text = Times("ab \xc3\xa9\xe4\xb8\xad, e\xcc\x81\xf0\x9f\x98\x80x\r\n", 30) + Times("\xe2\x82\xac", 90);
  const std::string whole = Rewrap(text);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    std::string out;
    Utf8LineWrapper u([&out](std::string_view line) { out.append(line).append("\r\n"); });
    u.Feed(std::string_view(text).substr(0, cut));
    u.Feed(std::string_view(text).substr(cut));
    u.Finish();
    ASSERT_EQ(out, whole) << "cut at " << cut;
  }
}

TEST(Utf8LineWrapper, LinesTakenStraightFromTheBytesAreThoseOfTheLineBuffer) {
  // Words of characters of every kind that bears on where a shown
  // character ends (combining and spacing marks, joiners, emoji, regional
  // indicators, Hangul parts, a prefix, controls, invalid and cut bytes),
  // among plain words long and short, so that breaks fall next to each.
  const std::string words[] = {
      "the", "a", "column", "seventy-eight", "done.", "why?", "[list]", "x,", "citt\xc3\xa0", "5\xe2\x82\xac",
      "\xe4\xb8\xad\xe6\x96\x87", "e\xcc\x81t\xc3\xa9", "\xcc\x81", ".\xcc\x81", " \xcc\x81", "\xe0\xa4\x95\xe0\xa4\xbf",
      "\xe2\x80\x8d", "\xf0\x9f\x98\x80\xe2\x80\x8d\xf0\x9f\x98\x80", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xa9",
      "\xe1\x84\x80\xe1\x85\xa1", "\xea\xb0\x80", "\xd8\x80" "1", "\x7f", "\xc2\x85", "\t", "\r\n", "\n", "\r",
      "\xe2\x80\x8b", "\xef\xbb\xbf", Rep('x', 90), Rep(' ', 3), "\xe2\x82", "\xff", "\xed\xa0\x80",
      "\xf4\x8f\xbf\xbf", "\xe3\x80\x80", "\xd8\x80.", "\xd8\x80 x", "a.\xcc\x81" "b", "a \xcc\x81" "b",
      // Characters whose first byte alone tells their class once the
      // library has been asked (two columns, one), next to marks, cut,
      // overlong or past the last code point.
      "\xe6\x96\x87\xe5\xad\x97", "\xc3\xa9\xcc\x81", "\xcc\x81\xc3\xa9", "\xe5\xad\x97\xcc\x81" "x",
      "\xc0\xaf", "\xe0\x80\xaf", "\xf8\x88\x80\x80\x80", "\xc3", "\xe5\xad", "\xf4\x90\x80\x80", "\xe4\xb8\xad.",
      "\xc3\xa0\xc3\xa8\xc3\xbc", "e\xcc\x81" "e\xcc\x81t", "xe\xcc\x81t\r", "e\xcc\x82t"};
  // Besides random texts: the character that passes the last column with
  // a long run of marks, or a break character that takes a mark, at each
  // place of a block of 64 bytes.
  std::vector<std::string> texts;
  for (int lead = 0; lead < 64; ++lead) {
    texts.push_back(Rep('x', lead) + " " + Rep('y', 76) + "a" + Times("\xcc\x81", 1200) + " b c");
    texts.push_back(Rep('x', lead) + " " + Rep('y', 70) + " zz.\xcc\x81" + Rep('w', 20) + "\t" + Rep('v', 90));
    // Lines taken straight from the bytes: marks behind letters, blanks and
    // break characters, wide and three-byte characters, each at every place
    // of a step of 64 bytes and next to the character that passes the last
    // column.
    texts.push_back(Times(Rep('x', lead) + " e\xcc\x81t\xc3\xa9 ,\xcc\x81 \xcc\x81" + Rep('y', 70 - lead % 7) +
                              "\xe4\xb8\xad\xc3\xa9" + Rep('z', 9) + "e\xcc\x81\xe2\x82\xac." + Rep('w', lead % 5),
                          6));
    texts.push_back(Times(Rep('a', 77 - lead % 3) + "e\xcc\x81 " + Rep('b', lead) + "\xe5\xad\x97\xcc\x81 \xe6\x96\x87" + " c", 5));
    // The same mark between the same bytes, once behind a letter that
    // follows another mark, at the line's start, before a line end and
    // more times in a line than the marks kept.
    texts.push_back(Times(Rep('x', lead) + " e\xcc\x81t e\xcc\x81" "e\xcc\x81t " + Rep('y', 60 - lead % 9) +
                              " e\xcc\x81t e\xcc\x81\r\n\xcc\x81t e\xcc\x81t\r\n" + Times("e\xcc\x81t ", 12 + lead % 9) + "\r\n",
                          8));
    // Lines dense with characters of three bytes whose first byte leaves
    // their class open, among them now and then one of the same first byte
    // and another class (narrow among wide ones, a mark), or one of two
    // bytes much like them, each at every place of the window and next to
    // the last column.
    std::string rows;
    for (int line = 0; line < 160; ++line) {
      const char* const odd[] = {"\xe4\xb7\x80", "\xe2\x83\x90", "\xc2\x82", "\xc4\xb8", "\xe2\x82\xac"};
      const std::string c = line % 4 == 3 ? odd[line / 4 % 5] : "\xe2\x82\xac";
      rows += Rep('x', lead) + " \xe4\xb8\xad \xe2\x82\xac" + c + "y" + Rep('z', 66 - lead % 13 + line % 3) + " \xe4\xb8\xad" + c +
              "\xe2\x82\xac\r\n";
    }
    texts.push_back(rows);
    // Cut hard inside a run of wide characters, at either of their columns.
    texts.push_back(Rep('x', lead % 4) + Times("\xe5\xad\x97", 60 + lead) + "\r\n" + Rep('y', lead) + Times("\xe6\x96\x87", 200));
  }
  // Lines taken from one window of bytes from their start: marks, wide and
  // three-byte characters, a mark behind a break character or three bytes
  // behind another mark, and 4-byte characters at every place of the window,
  // as the character that passes the last column, behind it, and where a
  // line is cut hard. Each behind plain lines, so that the window is tried
  // again after a line it left to the other ways, and the characters behind
  // a line that has them all, so that the library has been asked of them.
  const std::string inWindow[] = {"e\xcc\x81",          "\xe4\xb8\xad", "\xe2\x82\xac", "\xc3\xa9",         ".\xcc\x81",
                                  " \xcc\x81",          "e\xcc\x81t\xcc\x81", "\xe5\xad\x97\xe6\x96\x87", "\xf0\x9f\x98\x80",
                                  "\xe5\xad\x97\xcc\x81", "e\xcc\x81t", "\xe3\x80\x81", "\xe3\x80\xaa", "\xe2\x80\x8b",
                                  "\xea\xb0\x80", "a\xea\xa0\xa3", "\xea\xb0\x80\xe1\x86\xa8"};
  const std::string plainLines = Times("the a of and ", 110) + "\r\n";
  for (int at = 0; at < 100; ++at) {
    std::string text;
    for (const std::string& x : inWindow) text += x + " ";
    text += "\r\n";
    for (const std::string& x : inWindow) {
      // Each behind a short line with the same bytes about x, so that a
      // mark in it is the one met last.
      const std::string taught = x + "y\r\n" + plainLines;
      text += taught + Rep('x', at) + x + Rep('y', 150) + "\r\n";
      text += taught + Rep('x', at % 37) + " " + Rep('y', at) + x + "y z " + Times(x + "y ", 20) + "\r\n";
      text += taught + Rep('a', at) + Times(x + "y", 40) + "\n" + Times(x, 60) + "\r\n";
      // A continuation that would not fit the next line: a line that
      // starts with a blank, its break, before x as the character that
      // passes the last column.
      text += taught + " " + Rep('y', 76 + at % 3) + x + "y z\r\n";
      // A line that fits, ended within the window behind marks the window
      // does not settle.
      text += plainLines + Rep('x', at % 50) + x + Times("e\xcc\x82o\xcc\x83", 12) + "\r\n" + Rep('x', at % 50) + x +
              Times("o\xcc\x84", 24) + "\n";
    }
    // A first byte whose continuation bytes are missing, forms that are no
    // character.
    for (const char* cut : {"\xc3", "\xe5\xad", "\xe2\x82", "\xe0\x80\xaf", "\xed\xa0\x80"}) {
      text += plainLines + Rep('x', at) + cut + Rep('y', 100) + "\r\n";
    }
    // Lines of about 78 columns that would take 79 and end with their last
    // character were a joiner or a mark the window does not settle counted
    // as columns.
    for (const char* open : {"\xe2\x80\x8d", "a\xcc\x81\xcc\x81", "\xe0\xa4\x95\xe0\xa4\xbf"}) {
      for (int fill = 76; fill <= 78; ++fill) text += plainLines + Rep('x', at % 76) + open + Rep('y', fill - at % 76) + "\r\n";
    }
    texts.push_back(text);
  }
  const std::size_t made = texts.size();
  std::mt19937 random(19);
  for (int round = 0; round < 300; ++round) texts.push_back({});
  for (std::size_t round = 0; round < texts.size(); ++round) {
    std::string& text = texts[round];
    const auto plainShare = static_cast<unsigned>(round % 20);  // from dense awkward text to almost plain
    while (text.size() < 3000 && round >= made) {
      const std::size_t pick = random() % 20 < plainShare ? random() % 8 : random() % std::size(words);
      text += words[pick];
      if (random() % 3 != 0) text += ' ';
    }
    const auto wrap = [](std::string_view in, bool fastLines, bool wholeBlocks, std::size_t piece, bool straight = true,
                         bool window = true) {
      std::string out;
      Utf8LineWrapper u([&out](std::string_view line) { out.append(line).append("\r\n"); }, fastLines, wholeBlocks,
                        straight, window);
      for (std::size_t at = 0; at < in.size(); at += piece) {
        // Each piece from a copy of its own size, so that the sanitizer
        // sees any byte read past the bytes fed.
        const std::string_view part = in.substr(at, piece);
        const std::unique_ptr<char[]> copy(new char[part.size()]);
        std::memcpy(copy.get(), part.data(), part.size());
        u.Feed(std::string_view(copy.get(), part.size()));
      }
      u.Finish();
      return out;
    };
    // The plain way, 16 bytes a step, whole blocks of 64 (where the
    // processor has them), with and without the lines taken straight from
    // the bytes.
    const std::string plain = wrap(text, false, false, text.size());
    for (const bool wholeBlocks : {false, true}) {
      ASSERT_EQ(wrap(text, true, wholeBlocks, text.size()), plain) << "round " << round << " blocks " << wholeBlocks;
      ASSERT_EQ(wrap(text, true, wholeBlocks, 1 + random() % 200), plain) << "round " << round << " blocks " << wholeBlocks;
    }
    ASSERT_EQ(wrap(text, true, true, text.size(), true, false), plain) << "round " << round << " straight alone";
    ASSERT_EQ(wrap(text, true, true, 1 + random() % 400, true, false), plain) << "round " << round << " straight alone";
    ASSERT_EQ(wrap(text, true, true, text.size(), false), plain) << "round " << round << " blocks alone";
    ASSERT_EQ(wrap(text, true, true, 300 + random() % 2000, false), plain) << "round " << round << " blocks alone";
  }
}

TEST(Utf8LineWrapper, ALineOfEndlessCombiningMarksStaysInBoundedMemory) {
  // Columns alone would never break such a line; it is written as it
  // stands once it fills the line's bytes, and nothing is lost.
  const std::string marks = "a" + Times("\xcc\x81", 100000);
  std::vector<std::string> lines;
  Utf8LineWrapper u([&lines](std::string_view line) { lines.emplace_back(line); });
  u.Feed(marks);
  u.Finish();
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), Utf8LineWrapper::kMaxLineBytes);
    joined += line;
  }
  EXPECT_EQ(joined, marks);
  EXPECT_GT(lines.size(), 1u);
}

TEST(BackupName, ReplacesTheExtensionOfTheFileNameProper) {
  const std::pair<const char*, const char*> cases[] = {
      {"REPORT.TXT", "REPORT.bak"},
      {"..\\REPORT.TXT", "..\\REPORT.bak"},
      {"C:\\OLD.DIR\\REPORT.TXT", "C:\\OLD.DIR\\REPORT.bak"},
      {"./report.txt", "./report.bak"},
      {"../old.dir/notes", "../old.dir/notes.bak"},
      {"a.tar.gz", "a.bak"},
      {".profile", ".profile.bak"},
      {"notes", "notes.bak"},
      {"c:notes.txt", "c:notes.bak"},
  };
  for (const auto& [source, backup] : cases) EXPECT_EQ(MakeBackupName(source), backup) << source;
}

TEST(BackupName, ASourceWithTheExtensionBakIsItsOwnBackup) {
  for (const char* name : {"old.bak", "OLD.BAK", "d:\\x\\Old.Bak", "./a.bAk"})
    EXPECT_TRUE(BackupIsSource(name, MakeBackupName(name))) << name;
  for (const char* name : {"old.txt", "bak", ".bak", "old.bak.txt", "old.bakk"})
    EXPECT_FALSE(BackupIsSource(name, MakeBackupName(name))) << name;
}

TEST(Percent, TruncatesIn64Bits) {
  EXPECT_EQ(Percent(1, 3), 33);
  EXPECT_EQ(Percent(2, 3), 66);
  EXPECT_EQ(Percent(3, 3), 100);
  EXPECT_EQ(Percent(0, 0), 0);
  EXPECT_EQ(Percent(std::int64_t{3} << 40, std::int64_t{4} << 40), 75);
}

TEST(Percent, StepsFallExactlyWhereTheFigureGrows) {
  for (std::int64_t total : {1, 3, 99, 100, 101, 250, 12345}) {
    std::int64_t last = 0;
    std::int64_t next = NextPercentStep(last, total);
    int redraws = 0;
    for (std::int64_t done = 1; done <= total; ++done) {
      if (Percent(done, total) > last) {
        ASSERT_EQ(done, next) << "total " << total;
        last = Percent(done, total);
        next = NextPercentStep(last, total);
        ++redraws;
      } else {
        ASSERT_GT(next, done) << "total " << total;
      }
    }
    EXPECT_EQ(last, 100);
    EXPECT_EQ(redraws, std::min<std::int64_t>(total, 100)) << "total " << total;
    EXPECT_EQ(NextPercentStep(100, total), INT64_MAX);
  }
  const std::int64_t huge = std::int64_t{1} << 50;
  EXPECT_EQ(NextPercentStep(49, huge), huge / 2);
  EXPECT_EQ(NextPercentStep(0, 0), INT64_MAX);
}

}  // namespace
}  // namespace reflow
