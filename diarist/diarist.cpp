#include "diarist.h"

#include <algorithm>

#include "console.h"
#include "dos_error.h"
#include "files.h"
#include "text.h"
#include "textfile.h"
#include "utf8.h"

namespace diarist {

namespace {

constexpr std::string_view kUsage = "Usage: DIARIST </LOG:logfile name> </NEW:logfile name>";

void ShowHelp() {
  dos::console::WriteLine(TitleLine);
  dos::console::WriteLine();
  dos::console::WriteLine(kUsage);
}

bool IsHelp(std::string_view first) { return first == "/?" || first == "-h" || first == "--help"; }

// A byte that would end a line or the whole text when the log is read again.
bool BreaksLogLine(char c) { return c == '\r' || c == '\n' || c == '\x1A'; }

// Makes the log anew, holding the header line alone. A log that exists is
// replaced only once the new one is complete; a read-only one is refused.
void NewLog(const std::string& name, const dos::DateTime& now) {
  if (name.empty()) dos::Fail(dos::kFileNotFound, name);
  dos::InFile probe;
  if (dos::InFile::TryOpen(name, probe, dos::Access::ReadWrite) == dos::kAccessDenied) {
    dos::Fail(dos::kAccessDenied, name);
  }
  probe.Close();
  dos::OutFile log = dos::OutFile::CreateReplacement(name);
  log.WriteLine(HeaderLine(now));
  log.Commit();
  dos::console::WriteLine("Logfile \"" + name + "\" initialized.");
}

// Reads the old lines behind the start line, up to the table's end, each
// cut to the line length. The log is opened for writing too, so that a log
// that may not be written is refused before anything is done.
void ReadLog(DiaristState& state) {
  dos::InFile log = dos::InFile::Open(state.LogName, dos::Access::ReadWrite);
  dos::TextReader reader(log, dos::LineEnds::AlsoLineFeed);
  while (state.LineCount < MaxLogLines && !reader.AtEnd()) {
    reader.ReadLine(state.LogLines[static_cast<std::size_t>(state.LineCount)], MaxLineLength);
    ++state.LineCount;
  }
  log.Close();
}

// Writes the table as the new log: beside the old one first, and put in its
// place in one step only when complete, so a failure leaves the old log.
void WriteLog(const DiaristState& state) {
  dos::OutFile log = dos::OutFile::CreateReplacement(state.LogName);
  for (int i = 0; i < state.LineCount; ++i) log.WriteLine(state.LogLines[static_cast<std::size_t>(i)]);
  log.Commit();
}

}  // namespace

std::string TwoDigits(int n) {
  std::string text = std::to_string(n);
  return text.size() == 1 ? "0" + text : text;
}

std::string StartLine(const dos::DateTime& now) {
  std::string line(DayNames[static_cast<std::size_t>(now.weekday) % DayNames.size()]);
  line += ' ' + TwoDigits(now.day) + '/' + TwoDigits(now.month) + '/' + TwoDigits(now.year);
  line += ' ' + TwoDigits(now.hour) + ':' + TwoDigits(now.minute) + '.' + TwoDigits(now.second);
  if (line.size() > MaxLineLength) line.resize(MaxLineLength);
  return line;
}

std::string HeaderLine(const dos::DateTime& now) {
  std::string line = std::string(HeaderText) + ' ' + StartLine(now) + '.';
  if (line.size() > MaxLineLength) line.resize(MaxLineLength);
  return line;
}

void ReadOption(DiaristState& state, std::string_view first) {
  state.OptionWord = dos::UpperText(first.substr(0, 4));
  std::size_t at = first.find(':');
  if (at == std::string_view::npos) at = first.find('=');
  state.OptionValue = at == std::string_view::npos ? std::string(DefaultLogName) : std::string(first.substr(at + 1));
}

bool IsFreeWord(std::string_view argument) {
  return !argument.empty() && (argument.front() != '/' || argument.size() == 1);
}

std::string AddFreeWords(std::string line, const dos::Arguments& arguments) {
  for (const std::string& word : arguments) {
    if (line.size() >= MaxLineLength) break;
    if (!IsFreeWord(word)) continue;
    line += ' ';
    const std::size_t room = MaxLineLength - std::min(MaxLineLength, line.size());
    // A word in UTF-8 is cut where a shown character ends, never inside one
    // or before its combining marks; any other word byte by byte.
    const std::size_t kept = dos::utf8::IsValid(word) ? dos::utf8::CutWithin(word, room) : std::min(room, word.size());
    line.append(word, 0, kept);
    if (kept < word.size()) break;  // the line is full
  }
  if (line.size() > MaxLineLength) line.resize(MaxLineLength);
  std::replace_if(line.begin(), line.end(), BreaksLogLine, ' ');
  return line;
}

int Run(const dos::Arguments& arguments) {
  DiaristState state;
  const dos::DateTime now = dos::Now();
  state.LogLines[0] = StartLine(now);
  if (!arguments.empty()) {
    const std::string& first = arguments.front();
    if (IsHelp(first)) {
      ShowHelp();
      return 0;
    }
    ReadOption(state, first);
    if (state.OptionWord == "/NEW") {
      NewLog(state.OptionValue, now);
      return 0;
    }
    if (state.OptionWord == "/LOG") state.LogName = state.OptionValue;
    state.LogLines[0] = AddFreeWords(state.LogLines[0], arguments);
  }
  ReadLog(state);
  WriteLog(state);
  return 0;
}

}  // namespace diarist
