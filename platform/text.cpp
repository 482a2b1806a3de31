/*
 * Works on names purely as text: a drive prefix or a backslash decides the separator style, and
 * the place where the file name starts decides which dot ReplaceExtension may cut at.
 */
#include "text.h"

namespace dos {

// The range is compared by hand, so the result does not depend on the locale.
char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

static bool HasDrive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

bool UsesDosStyle(std::string_view name) {
  return HasDrive(name) || name.find('\\') != std::string_view::npos;
}

char SeparatorFor(std::string_view name) { return UsesDosStyle(name) ? '\\' : '/'; }

bool EndsInSeparator(std::string_view name) {
  if (name.empty()) return false;
  char last = name.back();
  // A colon counts because c:x and c:\x can name different places.
  return last == '\\' || last == '/' || last == ':';
}

std::size_t FileNamePart(std::string_view name) {
  std::size_t start = HasDrive(name) ? 2 : 0;
  std::size_t sep = name.find_last_of("\\/");
  if (sep != std::string_view::npos && sep + 1 > start) start = sep + 1;
  return start;
}

std::string ReplaceExtension(std::string_view name, std::string_view ext) {
  std::size_t start = FileNamePart(name);
  // Searching one past the start keeps a leading dot in the name: .profile with bak gives
  // .profile.bak.
  std::size_t dot = name.find('.', start + 1);
  if (start >= name.size()) dot = std::string_view::npos;
  std::string out(name.substr(0, dot == std::string_view::npos ? name.size() : dot));
  out += '.';
  out += ext;
  return out;
}

std::string Decimal(std::int64_t n) { return std::to_string(n); }

}  // namespace dos
