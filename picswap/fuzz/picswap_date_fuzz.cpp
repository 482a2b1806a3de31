// The date rule over any words. The first five bytes pick today and how a
// word for today is spelled; the rest is a word of any bytes.
//
// Properties: a word without digits fits every day; a "0" put in front of a
// word changes nothing (a leading zero leaves every number as it was); the
// weekday never matters; today's day, month and full year, written with any
// separators and leading zeros, fit today and no other day; and a day
// number too large for any date never fits, however many digits it has.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "picswap.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A separator taken from a byte: any byte that is not a digit.
char Separator(std::uint8_t b) { return IsDigit(static_cast<char>(b)) ? '/' : static_cast<char>(b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const picswap::PicswapDate today{1990 + data[3] % 50, 1 + data[2] % 12, 1 + data[1] % 28, data[0] % 7};
  const std::string word(reinterpret_cast<const char*>(data + 5), size - 5);

  const bool fits = picswap::DateWordMatches(word, today);
  if (word.find_first_of("0123456789") == std::string::npos) Check(fits);
  Check(picswap::DateWordMatches("0" + word, today) == fits);
  picswap::PicswapDate otherWeekday = today;
  otherWeekday.weekday = (today.weekday + 1 + data[4] % 6) % 7;
  Check(picswap::DateWordMatches(word, otherWeekday) == fits);

  // Today written out, with separators and leading zeros from the input.
  const std::string zeros(data[4] % 4, '0');
  const char first = Separator(size > 5 ? data[5] : '/');
  const char second = Separator(size > 6 ? data[6] : '.');
  const std::string spelled = zeros + std::to_string(today.day) + first + zeros + std::to_string(today.month) +
                              second + zeros + std::to_string(today.year);
  Check(picswap::DateWordMatches(spelled, today));
  picswap::PicswapDate otherDay = today;
  otherDay.day = today.day % 28 + 1;
  Check(!picswap::DateWordMatches(spelled, otherDay));
  otherDay = today;
  otherDay.year = today.year + 1;
  Check(!picswap::DateWordMatches(spelled, otherDay));

  // A day of many digits, whatever they are, is no day of a month once it
  // is not a number from 1 to 31 (it must not wrap round to one).
  std::string day;
  for (std::size_t i = 5; i < size && day.size() < 40; ++i) day += static_cast<char>('0' + data[i] % 10);
  std::size_t start = day.find_first_not_of('0');
  if (start != std::string::npos && day.size() - start > 2) {
    Check(!picswap::DateWordMatches(day + first + std::to_string(today.month), today));
  }
  return 0;
}
