// CASECONV: writes NAME.prt, a copy of NAME.txt in which the six accented
// lower-case vowels of the DOS code page are spelled out as the plain vowel
// and an apostrophe and, when the user asks for it, a to z become capitals.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "program.h"

namespace caseconv {

// The run's state, from the name to the last byte written.
struct CaseconvState {
  std::string BaseName;   // the file name without extension, as typed or given
  bool CapsOnly = false;  // a to z are written as capitals
};

// The one question, asked once the name is known.
inline constexpr std::string_view kQuestion = "CAPS only? (ie: turn \"a\"s into \"A\"s)";

// The source and the result: the name as typed with ".txt" or ".prt" added,
// whatever it already ends in (LETTER.TXT looks for LETTER.TXT.txt).
std::string SourceName(std::string_view baseName);
std::string ResultName(std::string_view baseName);

// The answer a key gives to the question: Y (either case) is true, N false;
// every other key gives none.
std::optional<bool> AnswerFromKey(int key);

// The bytes written for one source byte of DOS text, one or two of them,
// put at out.
std::size_t ConvertByte(unsigned char c, bool capsOnly, char* out);
// The bytes written for a text. In UTF-8 text the six vowels are the
// two-byte characters U+00E0 and its neighbours, spelled out as the DOS
// bytes are; no byte of any other character from 0x80 up changes.
std::string ConvertText(std::string_view text, bool capsOnly, bool utf8 = false);
// The ways a conversion can go, each writing the same bytes: a byte at a
// time, or 16 or 32 bytes at a time where the processor has the
// instructions for it. Every conversion takes the widest there is.
enum class Engine { Bytes, Wide16, Wide32 };
// The engines this processor runs, the plainest first.
std::vector<Engine> Engines();
// ConvertText with the given engine, one that Engines lists.
std::string ConvertTextWith(Engine engine, std::string_view text, bool capsOnly, bool utf8);
// Copies the source from where it stands to its end into the result, with
// the changes, block by block.
void ConvertFile(dos::InFile& source, dos::OutFile& result, bool capsOnly, bool utf8);
// The same as UTF-8 text or DOS text, whichever the whole source holds
// (the answer of SurveyFile), in one pass: the text is taken as UTF-8 until
// it shows otherwise, and should that come after a byte from 0x80 up, the
// result (a file the program made) is started over as DOS text.
void ConvertAnyText(dos::InFile& source, dos::OutFile& result, bool capsOnly);

// The whole run; the exit code.
int Run(const dos::Arguments& args);

}  // namespace caseconv
