// A depacker for the tests, on every host: it "extracts" the picture named
// by its last word by copying the library (its first word) to that name in
// the current directory. A library named fail:N leaves a cut file and ends
// with exit code N, one named warn:N a whole file ("whole") and exit code N;
// one named crash leaves a cut file and ends abnormally.
#include <cstdlib>
#include <string>

#include "files.h"
#include "program.h"

int main(int argc, char** argv) {
  return dos::RunProgram(argc, argv, dos::ConsoleKind::Stream, [](const dos::Arguments& args) {
    if (args.size() < 2) return 2;
    const std::string& library = args.front();
    dos::OutFile out = dos::OutFile::Create(args.back());
    if (library.rfind("warn:", 0) == 0) {
      out.Write("whole");
      out.Close();
      return std::atoi(library.c_str() + 5);
    }
    if (library.rfind("fail:", 0) == 0 || library == "crash") {
      out.Write("cut");
      out.Close();
      if (library == "crash") std::abort();
      return std::atoi(library.c_str() + 5);
    }
    dos::InFile in = dos::InFile::Open(library, dos::Access::Read);
    for (std::string_view bytes = in.Peek(); !bytes.empty(); bytes = in.Peek()) {
      out.Write(bytes);
      in.Skip(bytes.size());
    }
    out.Close();
    return 0;
  });
}
