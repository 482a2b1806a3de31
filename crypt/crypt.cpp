// The driver: banner, parameters, the trailer test, the method dialogue and
// the closing report.

#include "crypt.h"

#include "console.h"
#include "dos_error.h"
#include "text.h"

namespace cryptor {

namespace con = dos::console;

namespace {

constexpr std::string_view kTitle = "CRYPT  - codes and decodes a file under a password";
constexpr std::string_view kSyntax = "Syntax: CRYPT (source INTO destination) (USING password)";
constexpr std::string_view kHelp[] = {
    kTitle,
    "Usage: crypt                                  asks for everything",
    "       crypt SOURCE INTO DEST                 asks for the password",
    "       crypt SOURCE INTO DEST USING PASSWORD  asks nothing",
    "More in the manual page crypt(1).",
};

// The method dialogue: keys are read until one is N, O or P.
char AskMethod(std::int64_t fileLength) {
  con::Write("Use OLD algorythm (faster) or the NEW one");
  if (fileLength > kPartialThreshold) con::Write(" or perform a PARTIAL coding");
  con::Write("? ");
  char method = 0;
  while (method == 0) {
    int key = con::ReadKey();
    if (key < 0 || key > 0xFF) continue;
    char upper = dos::UpperChar(static_cast<char>(key));
    if (upper == 'N' || upper == 'O' || upper == 'P') method = upper;
  }
  con::WriteLine(std::string(1, method));
  if (method == 'P' && fileLength < kPartialThreshold) {
    con::WriteLine();
    con::WriteLine("It's a short file: I promise I'll be just as quick with the NEW algorythm.");
    method = 'N';
  }
  return method;
}

// Takes the size and looks for the trailer; a failure is recorded for the
// closing line and the source then counts as unmarked.
void ExamineSource(CryptState& st, dos::InFile& source) {
  unsigned char stored = 0;
  try {
    st.FileLength = source.Size();
    if (st.FileLength >= kTrailerSize) {
      char tail[kTrailerSize];
      if (source.ReadAt(st.FileLength - kTrailerSize, tail, sizeof tail) != sizeof tail) {
        throw dos::DosError(dos::kReadFault, st.SourceName);
      }
      st.TrailerText.assign(tail, kTrailerMark.size());
      stored = static_cast<unsigned char>(tail[kTrailerSize - 1]);
    }
  } catch (const dos::DosError& e) {
    RecordFailure(st, e);
    st.TrailerText.clear();
  }
  st.ReadPos = st.FileLength;
  if (IsMarked(st.FileLength, st.TrailerText)) {
    st.Direction = -1;
    st.PassIndex = DecodeStartIndex(stored, st.PassLength);
    st.ReadPos = st.FileLength - kTrailerSize;
    st.Method = 'N';
  } else {
    st.Method = AskMethod(st.FileLength);
  }
}

// OLD and NEW: every failure is recorded and the files are still closed.
// A named destination is written as a new file beside it that takes its
// name only when the whole pass has succeeded, so a failed or interrupted
// pass leaves an existing destination (the source itself included) as it
// was and no partial file; what is not a plain file (a device, a pipe) is
// written straight.
void CodeIntoDestination(CryptState& st, dos::InFile& source) {
  const bool replaces = !st.DestName.empty() && dos::TryCheckPlainFile(st.DestName) != dos::kAccessDenied;
  dos::OutFile dest;
  bool created = false;
  try {
    dest = replaces ? dos::OutFile::CreateReplacement(st.DestName, &source) : dos::OutFile::Create(st.DestName);
    created = true;
    dest.SetAside(source.Size() + 64);  // the coded bytes and NEW's trailer
    if (st.Method == 'O') {
      CodeOld(st, source, dest, DrawProgress);
    } else {
      CodeNew(st, source, dest, DrawProgress);
    }
  } catch (const dos::DosError& e) {
    RecordFailure(st, e);
  }
  try {
    source.Close();
  } catch (const dos::DosError& e) {
    RecordFailure(st, e);
  }
  if (created) {
    try {
      if (!replaces) {
        dest.Close();
      } else if (!st.Failed) {
        dest.Commit();
      }
    } catch (const dos::DosError& e) {
      RecordFailure(st, e);
    }
  }
  if (st.Failed && st.FailFile.empty() && st.DestName.empty() && st.FailCode != dos::kInterrupted) {
    st.FailFile = "standard output";
  }
  // The closing line takes the row of the last progress line.
  con::GotoXY(1, con::WhereY() - 1);
  con::ClearToEndOfLine();
  if (st.Failed) {
    con::WriteLine("Seems like something has gone wrong..");
    con::WriteLine(FailureReason(st));
  } else {
    con::WriteLine(SuccessLine(st));
  }
}

}  // namespace

void RecordFailure(CryptState& st, const dos::DosError& error) {
  if (!st.Failed) {
    st.FailCode = error.code();
    st.FailFile = error.file();
  }
  st.Failed = true;
}

std::string FailureReason(const CryptState& st) {
  std::string line = dos::DescribeError(st.FailCode);
  if (!st.FailFile.empty()) line += ": " + st.FailFile;
  return line;
}

std::string SuccessLine(const CryptState& st) {
  const std::string into = st.DestName.empty() ? std::string("the standard output") : st.DestName;
  return "File " + st.SourceName + " was successfully crypted into " + into + ".";
}

std::string AskFileName(std::string_view word) {
  con::Write("Enter filename to " + std::string(word) + ":");
  return con::ReadLine();
}

int Run(const dos::Arguments& args) {
  CryptState st;
  std::string password;
  bool passwordGiven = false;
  if (dos::AsksForHelp(args)) {
    for (std::string_view line : kHelp) con::WriteLine(line);
    return 0;
  }

  // Asked for everything, the run may send its coded bytes to the standard
  // output; where that is not a terminal the screen is drawn on the standard
  // error from the start, so that none of it mixes into those bytes.
  if (args.empty() && !con::StandardOutputIsTerminal()) con::UseStandardError();
  con::WriteLine(kTitle);

  if (args.empty()) {
    con::WriteLine();
    st.SourceName = AskFileName("load");
    if (st.SourceName.empty()) return 0;
    st.DestName = AskFileName("save");
    if (st.DestName.empty()) con::UseStandardError();
  } else if ((args.size() == 3 && dos::UpperText(args[1]) == "INTO") ||
             (args.size() == 5 && dos::UpperText(args[3]) == "USING")) {
    st.SourceName = args[0];
    st.DestName = args[2];
    if (args.size() == 5) {
      password = args[4];
      passwordGiven = true;
    }
  } else {
    con::WriteLine(kSyntax);
    return 0;
  }

  if (!passwordGiven) {
    con::Write("Enter password to encode (spaces WILL count here):");
    password = con::ReadPassword();
  }
  if (password.empty()) {
    con::WriteLine("No password given: nothing was coded.");
    return 0;
  }
  SetPassword(st, password);

  dos::InFile source;
  if (int code = dos::InFile::TryOpen(st.SourceName, source, dos::Access::ReadWrite); code != 0) {
    // The reason follows (missing, no access, not a plain file), and the
    // run's exit code is its number, so a script can tell.
    con::WriteLine("File not found.");
    RecordFailure(st, dos::DosError(code, st.SourceName));
    con::WriteLine(FailureReason(st));
    return code;
  }
  ExamineSource(st, source);
  con::WriteLine();
  con::WriteLine();

  if (st.Method == 'P') {
    // Any failure of the pass itself ends the run with the error report.
    CodePartial(st, source, DrawProgress);
    bool closed = true;
    try {
      source.Close();
    } catch (const dos::DosError&) {
      closed = false;
    }
    if (closed) {
      con::WriteLine("File " + st.SourceName + " was successfully partially crypted.");
    } else {
      con::WriteLine("Er.. I hope for your sake you made a backup of " + st.SourceName + "!");
    }
    return 0;
  }
  CodeIntoDestination(st, source);
  return st.FailCode;
}

}  // namespace cryptor
