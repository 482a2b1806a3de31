// The text-line reader over any bytes: every line comes back without its
// line end, and the lines with their ends put back give the text before the
// first Ctrl-Z again.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "files.h"
#include "textfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    // In the run's own temporary directory, and gone after each input, so
    // that a run stopped at any point leaves nothing behind.
    return (std::filesystem::temp_directory_path() / ("textreader_fuzz." + std::to_string(::getpid()))).string();
  }();
  std::string input(reinterpret_cast<const char*>(data), size);
  {
    dos::OutFile out = dos::OutFile::Create(path);
    out.Write(input);
    out.Close();
  }
  std::string text = input.substr(0, input.find('\x1a'));
  for (dos::LineEnds ends : {dos::LineEnds::CarriageReturn, dos::LineEnds::AlsoLineFeed}) {
    dos::InFile in = dos::InFile::Open(path, dos::Access::Read);
    dos::TextReader reader(in, ends);
    std::string line, rebuilt;
    while (reader.ReadLine(line)) {
      if (line.find_first_of(ends == dos::LineEnds::AlsoLineFeed ? "\r\n\x1a" : "\r\x1a") != std::string::npos) {
        std::abort();
      }
      rebuilt += line;
      std::size_t at = rebuilt.size();
      if (at < text.size()) {
        // Put back the line end the text had here: CR LF, CR, or LF.
        if (text.compare(at, 2, "\r\n") == 0) {
          rebuilt += "\r\n";
        } else {
          rebuilt += text[at];
        }
      }
    }
    if (rebuilt != text) std::abort();
  }
  (void)dos::TryErase(path);
  return 0;
}
