#include "program.h"

namespace dos {

bool AsksForHelp(const Arguments& args) { return args.size() == 1 && (args[0] == "--help" || args[0] == "-h"); }

bool AsksForVersion(const Arguments& args) { return args.size() == 1 && args[0] == "--version"; }

std::string VersionLine(std::string_view startedAs) {
  std::string_view name = startedAs.substr(startedAs.find_last_of("/\\") + 1);
  if (name.size() > 4 && name.substr(name.size() - 4) == ".exe") name.remove_suffix(4);
  // The suite's version comes from the build, which takes it from the project.
  return std::string(name) + " (DOS console suite) " + DOS_SUITE_VERSION;
}

}  // namespace dos
