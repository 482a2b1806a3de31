// A small program on the platform for the interruption tests: "replace
// TARGET" writes a replacement of TARGET slowly and never commits it;
// "commits TARGET" replaces TARGET again and again, each time with the
// count so far, until it is stopped; "talk
// TARGET" writes a replacement and many lines on the console before it
// commits it; "key" waits for a key on the console.
#include <chrono>
#include <string>
#include <thread>

#include "console.h"
#include "files.h"
#include "program.h"

int main(int argc, char** argv) {
  return dos::RunProgram(argc, argv, dos::ConsoleKind::Screen, [](const dos::Arguments& args) {
    if (args.size() == 2 && args[0] == "replace") {
      dos::OutFile out = dos::OutFile::CreateReplacement(args[1]);
      const std::string block(64 * 1024, 'x');
      for (int i = 0; i < 10000; ++i) {
        out.Write(block);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return 1;
    }
    if (args.size() == 2 && args[0] == "commits") {
      for (long i = 1;; ++i) {
        dos::OutFile out = dos::OutFile::CreateReplacement(args[1]);
        out.Write(std::to_string(i));
        out.Commit();
      }
    }
    if (args.size() == 2 && args[0] == "talk") {
      dos::OutFile out = dos::OutFile::CreateReplacement(args[1]);
      out.Write("new");
      for (int i = 0; i < 100000; ++i) dos::console::WriteLine("line " + std::to_string(i));
      out.Commit();
      return 0;
    }
    if (args.size() == 1 && args[0] == "key") {
      dos::console::Write("Press a key:");
      dos::console::ReadKey();
      return 1;
    }
    return 2;
  });
}
