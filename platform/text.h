// Text helpers shared by every program; none of them touches the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

// a..z to A..Z; every other byte unchanged.
char UpperChar(char c);
std::string UpperText(std::string_view text);

// True when the name is written DOS-style: it has a drive letter ("c:") or a
// "\" in it. Such names get "\" where a separator is appended, others "/".
bool UsesDosStyle(std::string_view name);

// The separator to append to a directory name typed by the user.
char SeparatorFor(std::string_view name);

// True when the name already ends in a directory separator or a drive colon.
bool EndsInSeparator(std::string_view name);

// Where the file name proper starts: behind the last "\", "/" or drive colon.
std::size_t FileNamePart(std::string_view name);

// The name of a file derived from another: the extension of the file name
// proper (from its first "." that is not its first character) is replaced by
// "." + ext; a name without such a dot gets "." + ext appended.
// ..\NOTE.TXT with "htm" gives ..\NOTE.htm; ./notes gives ./notes.htm.
std::string ReplaceExtension(std::string_view name, std::string_view ext);

// Decimal text of a number, no blanks, no leading zeros.
std::string Decimal(std::int64_t n);

}  // namespace dos
