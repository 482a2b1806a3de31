// NEW and OLD over any bytes and any password, against a byte-at-a-time
// model of each coding: the block coding writes the same bytes and shows the
// same progress lines as the model; a NEW encoding decodes back to its input
// (under the password in any case of letters); OLD twice restores its input;
// and any source that ends with the mark, whatever index its last byte
// stores, decodes to as many bytes as stand before the trailer. NEW's step
// goes the same in every way the processor runs.
//
// Input: byte 0 picks the password length (1 to 40), byte 1 is the index
// stored in a hand-made trailer, then the password, then the text.

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "crypt.h"
#include "files.h"
#include "text.h"

namespace {

using Lines = std::vector<std::pair<int, std::int64_t>>;

// The two work files of a fuzzing process, removed when it ends.
struct WorkFiles {
  std::string src = "/tmp/crypt_fuzz." + std::to_string(std::random_device{}()) + ".src";
  std::string dst = "/tmp/crypt_fuzz." + std::to_string(std::random_device{}()) + ".dst";
  ~WorkFiles() {
    dos::TryErase(src);
    dos::TryErase(dst);
  }
};

const std::string& TempName(const char* what) {
  static WorkFiles files;
  return std::string(what) == "src" ? files.src : files.dst;
}

void Put(const std::string& name, const std::string& bytes) {
  dos::OutFile out = dos::OutFile::Create(name);
  out.Write(bytes);
  out.Close();
}

std::string Get(const std::string& name) {
  dos::InFile in = dos::InFile::Open(name, dos::Access::Read);
  std::string bytes(static_cast<std::size_t>(in.Size()), '\0');
  if (!bytes.empty() && in.ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) std::abort();
  return bytes;
}

// A fresh state for a source, set up as the driver sets it: a marked source
// is decoded from the index its trailer stores, unless encoding is asked for
// (a text of its own may end with the mark).
cryptor::CryptState Prepared(const std::string& password, const std::string& source, char method,
                             bool encode = false) {
  cryptor::CryptState st;
  cryptor::SetPassword(st, password);
  st.Method = method;
  st.FileLength = static_cast<std::int64_t>(source.size());
  st.ReadPos = st.FileLength;
  if (source.size() >= 9) st.TrailerText = source.substr(source.size() - 9, 8);
  if (method == 'N' && !encode && cryptor::IsMarked(st.FileLength, st.TrailerText)) {
    st.Direction = -1;
    st.PassIndex = cryptor::DecodeStartIndex(static_cast<unsigned char>(source.back()), st.PassLength);
    st.ReadPos = st.FileLength - 9;
  }
  return st;
}

// The block coding through real files.
std::string Coded(cryptor::CryptState st, const std::string& source, Lines& lines) {
  Put(TempName("src"), source);
  dos::InFile in = dos::InFile::Open(TempName("src"), dos::Access::Read);
  dos::OutFile out = dos::OutFile::Create(TempName("dst"));
  auto sink = [&](const cryptor::CryptState&, int percent, std::int64_t done) { lines.emplace_back(percent, done); };
  if (st.Method == 'O') {
    cryptor::CodeOld(st, in, out, sink);
  } else {
    cryptor::CodeNew(st, in, out, sink);
  }
  out.Close();
  return Get(TempName("dst"));
}

// The model: one byte at a time, progress offered where the coding offers it.
std::string Model(cryptor::CryptState st, const std::string& source, Lines& lines) {
  auto sink = [&](const cryptor::CryptState&, int percent, std::int64_t done) { lines.emplace_back(percent, done); };
  auto percent = [&] { return static_cast<int>(st.Processed * 100 / st.FileLength); };
  std::string out;
  if (st.Method == 'O') {
    for (char c : source) {
      unsigned char b = static_cast<unsigned char>(c) ^ static_cast<unsigned char>(st.Password[static_cast<std::size_t>(st.PassIndex - 1)]);
      if (++st.PassIndex > st.PassLength) {
        st.PassIndex = 1;
        cryptor::ShowProgress(st, percent(), st.Processed, sink);
      }
      out += static_cast<char>(b);
      ++st.Processed;
    }
    return out;
  }
  const bool decoding = st.Direction < 0;
  while (st.ReadPos > 0) {
    unsigned char b = static_cast<unsigned char>(source[static_cast<std::size_t>(--st.ReadPos)]);
    unsigned char key = cryptor::KeyByte(st, st.PassIndex);
    b = decoding ? cryptor::RotateLeft(b ^ key) : static_cast<unsigned char>(cryptor::RotateRight(b) ^ key);
    cryptor::StepIndex(st);
    cryptor::ShowProgress(st, percent(), st.Processed, sink);
    out += static_cast<char>(b);
    ++st.Processed;
  }
  if (!decoding) {
    out += "CRYPTED!";
    out += static_cast<char>(st.PassIndex);
  }
  return out;
}

// Both codings of the source agree, and the lines grow and stay few.
std::string CheckedCoding(const cryptor::CryptState& st, const std::string& source) {
  Lines shown, modelled;
  std::string coded = Coded(st, source, shown);
  if (coded != Model(st, source, modelled) || shown != modelled) std::abort();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].first > 100 || (i > 0 && shown[i].first <= shown[i - 1].first)) std::abort();
  }
  return coded;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t length = std::min<std::size_t>(1 + static_cast<unsigned char>(input[0]) % 40, size - 2);
  if (length == 0) return 0;
  const char stored = input[1];
  const std::string password = input.substr(2, length);
  const std::string text = input.substr(2 + length);

  // NEW: encoded text, the trailer, and the way back.
  std::string encoded = CheckedCoding(Prepared(password, text, 'N', true), text);
  const int L = static_cast<int>(password.size());
  if (encoded.size() != text.size() + 9 || encoded.compare(text.size(), 8, "CRYPTED!") != 0 ||
      static_cast<unsigned char>(encoded.back()) != static_cast<unsigned char>(text.size() % static_cast<std::size_t>(L) + 1)) {
    std::abort();
  }
  cryptor::CryptState back = Prepared(Lower(password), encoded, 'N');
  if (back.Direction != -1 || CheckedCoding(back, encoded) != text) std::abort();

  // A hand-made trailer, with whatever index it stores.
  std::string marked = text + "CRYPTED!" + stored;
  if (CheckedCoding(Prepared(password, marked, 'N'), marked).size() != text.size()) std::abort();

  // Every way of NEW's step writes the bytes the plain one does.
  const std::vector<cryptor::Engine> engines = cryptor::Engines();
  for (bool decode : {false, true}) {
    std::string plain(text.size(), '\0');
    const auto* key = reinterpret_cast<const unsigned char*>(input.data()) + (input.size() - text.size());
    cryptor::CodeReversed(cryptor::Engine::Bytes, decode, text.data(), text.size(), plain.data(), key);
    for (cryptor::Engine engine : engines) {
      std::string wide(text.size(), '\0');
      cryptor::CodeReversed(engine, decode, text.data(), text.size(), wide.data(), key);
      if (wide != plain) std::abort();
    }
  }

  // OLD undoes itself.
  std::string once = CheckedCoding(Prepared(password, text, 'O'), text);
  if (once.size() != text.size() || CheckedCoding(Prepared(password, once, 'O'), once) != text) std::abort();
  return 0;
}
