// The datafile over any bytes. The first four bytes pick today (and whether
// a picture was named on the command line); the rest is the datafile.
//
// The reading pass must take only what the head says: a picture named on
// the command line is kept and no line chooses one, and a pass that chose
// today's picture stopped before the list. Each rotation must make the
// list's next name the picture and write the head back as it was read, one
// empty line and the names turned round by one, so that after as many runs
// as there are names the list is back in its first order.

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "picswap.h"
#include "text.h"
#include "textfile.h"

namespace {

// At most this many rotations per input; a shorter list goes full circle.
constexpr std::size_t kMaxTurns = 6;

const std::string& WorkPath() {
  static const std::string path = [] {
    std::string dir = dos::Exists("/dev/shm") ? "/dev/shm" : "/tmp";
    return dir + "/picswap_head_fuzz." + std::to_string(std::random_device{}()) + ".cfg";
  }();
  // Registered once the path stands, so it runs before the path is destroyed.
  static const bool removedAtExit = std::atexit([] { (void)dos::TryErase(WorkPath()); }) == 0;
  (void)removedAtExit;
  return path;
}

std::vector<std::string> LinesOf(const std::string& path) {
  dos::InFile in = dos::InFile::Open(path, dos::Access::Read);
  dos::TextReader reader(in, dos::LineEnds::AlsoLineFeed);
  std::vector<std::string> lines;
  std::string line;
  while (reader.ReadLine(line)) lines.push_back(line);
  return lines;
}

std::string Expected(const std::vector<std::string>& head, const std::vector<std::string>& names, std::size_t turns) {
  std::string text;
  for (const std::string& line : head) text += line + "\r\n";
  text += "\r\n";
  if (names.empty()) return text + "\r\n";
  for (std::size_t i = 0; i < names.size(); ++i) text += names[(i + turns) % names.size()] + "\r\n";
  return text;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  picswap::PicswapDate today{1990 + data[3] % 50, 1 + data[2] % 12, 1 + data[1] % 31, data[0] % 7};
  const bool given = (data[0] & 0x80) != 0;
  const std::string content(reinterpret_cast<const char*>(data + 4), size - 4);
  const std::string& path = WorkPath();
  {
    dos::OutFile out = dos::OutFile::Create(path);
    out.Write(content);
    out.Close();
  }

  // The reading pass.
  picswap::PicswapState state;
  state.DatafilePath = path;
  state.Today = today;
  if (given) {
    state.PictureName = "given.pcx";
    state.PictureGiven = true;
  }
  {
    dos::InFile in = dos::InFile::Open(path, dos::Access::Read);
    dos::TextReader reader(in, dos::LineEnds::AlsoLineFeed);
    picswap::ReadHead(state, reader);
  }
  if (given) Check(!state.PictureChosen && state.PictureName == "given.pcx");
  if (state.PictureChosen) Check(!state.ScreensFound);
  // Every value is a piece of one line of the datafile.
  for (const std::string* value : {&state.OutFile, &state.Library, &state.Depacker, &state.Parameters}) {
    Check(value->find_first_of("\r\n\x1a") == std::string::npos);
    Check(content.find(*value) != std::string::npos);
  }
  if (!given) Check(content.find(state.PictureName) != std::string::npos);

  // The rotations, checked against the lines as the reader gives them.
  std::vector<std::string> head, names;
  bool inList = false;
  for (const std::string& line : LinesOf(path)) {
    if (inList) {
      if (!line.empty()) names.push_back(line);
    } else {
      head.push_back(line);
      inList = dos::UpperText(line) == picswap::kScreensLine;
    }
  }
  picswap::PicswapState rotation;
  rotation.DatafilePath = path;
  if (!inList) {
    Check(!picswap::RotateScreenList(rotation));
    Check(LinesOf(path) == head);
    return 0;
  }
  std::size_t turns = names.size() <= kMaxTurns ? names.size() : kMaxTurns;
  if (turns == 0) turns = 2;
  auto contents = [&path] {
    dos::InFile in = dos::InFile::Open(path, dos::Access::Read);
    std::string text(static_cast<std::size_t>(in.Size()), '\0');
    text.resize(in.Read(text.data(), text.size()));
    return text;
  };
  for (std::size_t turn = 0; turn < turns; ++turn) {
    const std::string before = contents();
    Check(picswap::RotateScreenList(rotation));
    Check(rotation.PictureName == (names.empty() ? std::string() : names[turn % names.size()]));
    // A name that stands for a file here ("." or the datafile itself) is in
    // the picture's way: the datafile then stays as it was.
    if (picswap::PictureInTheWay(rotation, rotation.PictureName)) {
      Check(contents() == before);
      break;
    }
    Check(contents() == Expected(head, names, turn + 1));
  }
  return 0;
}
