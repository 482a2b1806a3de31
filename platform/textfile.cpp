/*
 * Builds lines from the blocks that Peek shows, consuming bytes with Skip, and remembers a Ctrl-Z
 * so that later calls find no more text.
 */
#include "textfile.h"

#include <algorithm>

namespace dos {

namespace {
constexpr char kCtrlZ = 0x1A;
}

bool TextReader::AtEnd() {
  if (ended_) return true;
  std::string_view data = file_.Peek();
  if (data.empty()) return true;
  if (data.front() == kCtrlZ) ended_ = true;
  return ended_;
}

bool TextReader::ReadLine(std::string& line, std::size_t maxLength) {
  line.clear();
  if (AtEnd()) return false;
  const bool lf = ends_ == LineEnds::AlsoLineFeed;
  for (;;) {
    std::string_view data = file_.Peek();
    // The file ended without a line end; what was gathered still counts as a line.
    if (data.empty()) return true;
    auto stop = std::find_if(data.begin(), data.end(), [lf](char c) {
      return c == '\r' || c == kCtrlZ || (lf && c == '\n');
    });
    std::size_t n = static_cast<std::size_t>(stop - data.begin());
    // With maxLength 5, 3 characters already kept and n 4, keep is 2, yet all 4 are skipped.
    std::size_t keep = maxLength == 0 ? n : std::min(n, maxLength - std::min(maxLength, line.size()));
    line.append(data.data(), keep);
    file_.Skip(n);
    if (stop == data.end()) continue;
    if (*stop == kCtrlZ) {
      ended_ = true;
      return true;
    }
    file_.Skip(1);
    if (*stop == '\r') {
      // Peeked afresh, as the LF may come in the next block.
      std::string_view rest = file_.Peek();
      if (!rest.empty() && rest.front() == '\n') file_.Skip(1);
    }
    return true;
  }
}

}  // namespace dos
