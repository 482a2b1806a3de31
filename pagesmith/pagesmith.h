// PAGESMITH turns plain text files into simple HTML pages: the reserved
// characters and six accented vowels become entities, every line that holds
// text becomes a paragraph, and each file's row closes with the size overhead
// of its page.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "program.h"
#include "utf8_steps.h"

namespace pagesmith {

// The vowels a grave, e grave, i grave, o grave, u grave and e acute: the
// k-th byte of one table and the k-th of the other are the same letter, in
// the DOS code pages 437/850 and in the Windows code page 1252.
inline constexpr std::array<unsigned char, 6> DosLetters = {0x85, 0x8A, 0x8D, 0x95, 0x97, 0x82};
inline constexpr std::array<unsigned char, 6> WinLetters = {0xE0, 0xE8, 0xEC, 0xF2, 0xF9, 0xE9};

struct EntityRow {
  unsigned char byte;
  std::string_view entity;
};

// Applied row by row in this order: the ampersand comes first, so that the
// ampersands of the entities written by the later rows stay as they are.
inline constexpr std::array<EntityRow, 10> EntityTable = {{
    {0x26, "&amp;"},
    {0x3C, "&lt;"},
    {0x3E, "&gt;"},
    {0x22, "&quot;"},
    {0xE0, "&agrave;"},
    {0xE8, "&egrave;"},
    {0xEC, "&igrave;"},
    {0xF2, "&ograve;"},
    {0xF9, "&ugrave;"},
    {0xE9, "&eacute;"},
}};

// What one conversion keeps between the blocks of its source; all of it
// starts anew for each source.
struct PageState {
  bool Utf8 = false;            // the source is UTF-8 text, decided before the page is begun
  bool LineHasText = false;     // a kept character since the last line end (or the start)
  bool LeadPending = false;     // UTF-8: a stretch ended behind the first byte of a vowel's two
  std::int64_t LastPercent = 0;  // last figure shown; 0 when the conversion starts
  int ProgressColumn = 0;        // screen column just behind the "Converting" text
  int ProgressRow = 0;           // screen row of the "Converting" text
  // UTF-8 text: whether the bytes converted so far are UTF-8, judged as
  // they are converted, by the ways that judge them (JudgesUtf8).
  dos::utf8::Judged Judged;
};

// The page's name: the extension of the file name proper is replaced by
// ".htm" (a name without one gets ".htm" appended).
std::string PageName(std::string_view name);

// Replaces every occurrence of byte in buffer by the whole entity text.
void EscapeChar(std::string& buffer, unsigned char byte, std::string_view entity);

// The text with EscapeChar applied for each row of EntityTable, in order.
// Nothing is cut, however many entities the text holds.
std::string Escaped(std::string_view text);

// The title as it stands in the page. A name in the DOS or Windows code page
// is escaped byte by byte with EntityTable. A name in well-formed UTF-8 (as
// this host's file names are) keeps every character whole: the reserved
// characters and the six vowels become the same entities, and no byte of
// another character is taken for a Windows vowel.
std::string TitleText(std::string_view name);

// The page up to and including the second body tag, with the title. The
// page of a UTF-8 text says so in a META line right behind <HEAD>.
inline constexpr std::string_view Utf8Meta = "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=utf-8\">";
std::string PageHead(std::string_view title, bool utf8 = false);
inline constexpr std::string_view PageTail = "</BODY>\r\n</HTML>\r\n";

// The most page bytes one source byte turns into (the longest entity).
inline constexpr std::size_t kMostPerByte = 8;

// Writes the page text of a stretch of the source to out, which has room for
// kMostPerByte bytes per source byte, and returns the number written. The
// reserved characters and the six vowels become entities; a CR, a LF or
// both close a line that held text with CR LF "<P>"; other bytes below 0x20
// are dropped. In DOS text the six DOS vowels count as their Windows bytes;
// in UTF-8 text (state.Utf8) the vowels are their UTF-8 forms and every
// other character is copied whole. A source may be fed in stretches of any
// length: the state carries the open line from one to the next.
// steps chooses how many bytes are looked at in one step at most: the
// widest way the processor has, unless asked for less (every way gives the
// same page). Plain is the way of a processor without byte shuffles.
enum class ConvertSteps { Plain, Vectors16, Widest };
std::size_t ConvertText(std::string_view source, PageState& state, char* out, ConvertSteps steps = ConvertSteps::Widest);
// Whether ConvertText, in this way on this processor, judges the bytes of a
// UTF-8 text as it converts them, into state.Judged (the ways of 16 and 32
// bytes do). A source fed in stretches is judged as one text.
bool JudgesUtf8(ConvertSteps steps = ConvertSteps::Widest);
// What is still held back at the end of the source (at most one byte), put
// at out.
std::size_t FinishText(PageState& state, char* out);

// The percentage shown before the byte at position done is read.
std::int64_t Percent(std::int64_t done, std::int64_t size);
// The first position whose percentage passes last; size when none before
// the end does.
std::int64_t NextFigureAt(std::int64_t last, std::int64_t size);
// "(37% done)".
std::string ProgressText(std::int64_t percent);

// (page - source) x 100 div source, truncated toward zero.
std::int64_t Overhead(std::int64_t pageSize, std::int64_t sourceSize);
// The closing report: "DONE. (+412%)", the plus sign written whatever the
// sign ("DONE. (+-4%)"). An empty source has no overhead to divide out; its
// report gives the bytes the page added: "DONE. (+105 bytes)".
std::string DoneText(std::int64_t pageSize, std::int64_t sourceSize);

// Converts the source name into its page, on that source's screen row.
void MakePage(const std::string& name);

// The whole run: banner, then every name on the command line, or one asked for.
int Run(const dos::Arguments& args);

}  // namespace pagesmith
