#include "caseconv.h"

#include <algorithm>
#include <array>

#include "console.h"
#include "text.h"

namespace caseconv {

namespace {

constexpr char kApostrophe = '\'';

// What each byte becomes: the byte written in its place, and whether an
// apostrophe follows it (the accented vowels only).
struct ByteTable {
  std::array<char, 256> first{};
  std::array<unsigned char, 256> apostrophe{};
};

struct AccentedVowel {
  unsigned char byte;
  char plain;
};

// The accented lower-case vowels of code pages 437 and 850.
constexpr AccentedVowel kAccentedVowels[] = {
    {0x85, 'a'},  // a grave
    {0x8A, 'e'},  // e grave
    {0x82, 'e'},  // e acute
    {0x8D, 'i'},  // i grave
    {0x95, 'o'},  // o grave
    {0x97, 'u'},  // u grave
};

constexpr char Capital(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

constexpr ByteTable MakeTable(bool capsOnly) {
  ByteTable table;
  for (std::size_t c = 0; c < 256; ++c) {
    char byte = static_cast<char>(static_cast<unsigned char>(c));
    table.first[c] = capsOnly ? Capital(byte) : byte;
  }
  for (const AccentedVowel& v : kAccentedVowels) {
    table.first[v.byte] = capsOnly ? Capital(v.plain) : v.plain;
    table.apostrophe[v.byte] = 1;
  }
  return table;
}

constexpr ByteTable kKeepCase = MakeTable(false);
constexpr ByteTable kCapitals = MakeTable(true);

const ByteTable& TableFor(bool capsOnly) { return capsOnly ? kCapitals : kKeepCase; }

// Converts n bytes into out, which has room for 2 * n; returns the end.
char* ConvertBlock(const ByteTable& table, const char* in, std::size_t n, char* out) {
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    // The apostrophe is always put behind and only kept for a vowel, so the
    // loop has no branch on the data.
    out[0] = table.first[c];
    out[1] = kApostrophe;
    out += 1 + table.apostrophe[c];
  }
  return out;
}

// Waits for Y or N; every other key is ignored and nothing is shown.
bool AskCapsOnly() {
  for (;;) {
    if (std::optional<bool> answer = AnswerFromKey(dos::console::ReadKey())) return *answer;
  }
}

}  // namespace

std::string SourceName(std::string_view baseName) { return std::string(baseName) + ".txt"; }
std::string ResultName(std::string_view baseName) { return std::string(baseName) + ".prt"; }

std::optional<bool> AnswerFromKey(int key) {
  if (key < 0 || key > 0xFF) return std::nullopt;
  char upper = dos::UpperChar(static_cast<char>(key));
  if (upper == 'Y') return true;
  if (upper == 'N') return false;
  return std::nullopt;
}

std::size_t ConvertByte(unsigned char c, bool capsOnly, char* out) {
  const char* c0 = reinterpret_cast<const char*>(&c);
  return static_cast<std::size_t>(ConvertBlock(TableFor(capsOnly), c0, 1, out) - out);
}

std::string ConvertText(std::string_view text, bool capsOnly) {
  std::string out(2 * text.size(), '\0');
  char* end = ConvertBlock(TableFor(capsOnly), text.data(), text.size(), out.data());
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

void ConvertFile(dos::InFile& source, dos::OutFile& result, bool capsOnly) {
  const ByteTable& table = TableFor(capsOnly);
  constexpr std::size_t kBlock = 32 * 1024;
  std::array<char, 2 * kBlock> out;
  for (std::string_view in = source.Peek(); !in.empty(); in = source.Peek()) {
    while (!in.empty()) {
      std::size_t n = std::min(in.size(), kBlock);
      char* end = ConvertBlock(table, in.data(), n, out.data());
      result.Write({out.data(), static_cast<std::size_t>(end - out.data())});
      source.Skip(n);
      in.remove_prefix(n);
    }
  }
}

int Run(const dos::Arguments& args) {
  CaseconvState state;
  if (!args.empty()) {
    state.BaseName = args.front();
  } else {
    dos::console::Write("Filename:");
    state.BaseName = dos::console::ReadLine();
  }
  dos::console::WriteLine(kQuestion);
  state.CapsOnly = AskCapsOnly();

  const std::string sourceName = SourceName(state.BaseName);
  const std::string resultName = ResultName(state.BaseName);
  dos::InFile source = dos::InFile::Open(sourceName);
  // Creating the result empties it first; when it is the source itself (a
  // link, for example) that would destroy the text before it is read.
  if (dos::SameFile(sourceName, resultName)) {
    dos::console::WriteLine(resultName + " is the same file as " + sourceName + ": nothing written");
    return 0;
  }
  dos::OutFile result = dos::OutFile::Create(resultName);
  ConvertFile(source, result, state.CapsOnly);
  source.Close();
  result.Close();
  return 0;
}

}  // namespace caseconv
