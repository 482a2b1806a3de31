#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
      {"line feeds alone end no line", "one\ntwo\n", "onetwo\r\n"},
      {"a text with LF line ends is one line, cut throughout",
       Rep('a', 50) + "\n" + Rep('a', 50) + "\n" + Rep('a', 50) + "\n",
       Rep('a', 78) + "\r\n" + Rep('a', 72) + "\r\n"},
      {"tabs are dropped", "a\tb", "ab\r\n"},
      {"Ctrl-Z at the end is dropped", "end\r\n\x1a", "end\r\n\r\n"},
      {"bytes behind a Ctrl-Z are kept", std::string("ab\x1a") + "cd", "abcd\r\n"},
      {"other control bytes are dropped", std::string("a\0b\x1b\x0c\x7f\x80\xff", 8), "ab\x7f\x80\xff\r\n"},
  };
  for (const WrapCase& c : cases) EXPECT_EQ(Rewrap(c.in), c.out) << c.what;
}

TEST(Rewrap, BreaksOnlyBehindTheTenBreakCharacters) {
  for (int b = 0x21; b < 0x7f; ++b) {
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
  std::string result, buffer;
  for (char c : text) {
    if (c == '\r') {
      result += buffer + "\r\n";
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
      result += buffer.substr(0, static_cast<std::size_t>(pos)) + "\r\n";
      buffer.erase(0, static_cast<std::size_t>(pos));
      while (buffer.size() > 1 && buffer[0] == ' ') buffer.erase(0, 1);
    }
  }
  return result + buffer + "\r\n";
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
