// The coding methods on files of their own: byte helpers, the NEW layout
// worked by hand, and the block-wise passes against a plain byte-at-a-time
// model of the same rules (bytes and progress lines).

#include <gtest/gtest.h>

#include <vector>

#include "crypt.h"
#include "dos_error.h"
#include "files.h"
#include "testkit.h"

namespace cryptor {
namespace {

using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

struct Shown {
  int percent;
  std::int64_t done;
  bool operator==(const Shown&) const = default;
};

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string Pattern(std::size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

CryptState StateFor(const std::string& password, char method) {
  CryptState st;
  SetPassword(st, password);
  st.Method = method;
  return st;
}

// Runs a method on a source file as the driver sets it up; returns the
// destination's bytes (PARTIAL: the source's) and the progress lines shown.
struct Outcome {
  std::string bytes;
  std::vector<Shown> shown;
  int passIndexAfter = 0;
};

Outcome RunMethod(const std::string& source, const std::string& password, char method) {
  TempDir dir;
  WriteFile(dir / "src", source);
  CryptState st = StateFor(password, method);
  Outcome out;
  auto sink = [&](const CryptState&, int percent, std::int64_t done) { out.shown.push_back({percent, done}); };
  dos::InFile in = dos::InFile::Open(dir / "src");
  st.FileLength = in.Size();
  st.ReadPos = st.FileLength;
  if (method == 'P') {
    CodePartial(st, in, sink);
    in.Close();
    out.bytes = ReadFile(dir / "src");
  } else {
    dos::OutFile dest = dos::OutFile::Create(dir / "dst");
    if (IsMarked(st.FileLength, source.substr(source.size() >= 9 ? source.size() - 9 : 0, 8))) {
      st.Direction = -1;
      st.PassIndex = DecodeStartIndex(static_cast<unsigned char>(source.back()), st.PassLength);
      st.ReadPos = st.FileLength - 9;
    }
    if (method == 'O') {
      CodeOld(st, in, dest, sink);
    } else {
      CodeNew(st, in, dest, sink);
    }
    dest.Close();
    out.bytes = ReadFile(dir / "dst");
  }
  out.passIndexAfter = st.PassIndex;
  return out;
}

// ------------------------------------------------------------------
// A plain model, one byte at a time, straight from the rules of the
// methods: index stepping, key bytes, offers and the "only when larger"
// display rule.

struct Model {
  std::string P;  // upper-cased
  int L = 0;
  int index = 1;
  int direction = 1;
  int last = -1;
  std::vector<Shown> shown;

  explicit Model(const std::string& password) {
    for (char c : password.substr(0, 255)) P += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    L = static_cast<int>(P.size());
  }
  unsigned char Key(int i) const {
    int c = i <= L ? static_cast<unsigned char>(P[static_cast<std::size_t>(i - 1)]) : 0;
    return static_cast<unsigned char>((L < 32 ? c - i : c - 1) & 255);
  }
  void Step() {
    index += direction;
    if (index < 1) index = L;
    if (index > L) index = 1;
  }
  void Offer(int percent, std::int64_t done) {
    if (percent > last) {
      last = percent;
      shown.push_back({percent, done});
    }
  }
  static unsigned char Ror(unsigned char b) { return static_cast<unsigned char>((b >> 1) + 128 * (b & 1)); }
  static unsigned char Rol(unsigned char b) { return static_cast<unsigned char>(((b << 1) & 255) + (b & 128) / 128); }
};

Outcome ModelOld(const std::string& src, const std::string& password) {
  Model m(password);
  Outcome out;
  std::int64_t n = static_cast<std::int64_t>(src.size()), processed = 0;
  for (char c : src) {
    unsigned char b = static_cast<unsigned char>(c) ^ static_cast<unsigned char>(m.P[static_cast<std::size_t>(m.index - 1)]);
    if (++m.index > m.L) {
      m.index = 1;
      m.Offer(static_cast<int>(processed * 100 / n), processed);
    }
    out.bytes += static_cast<char>(b);
    ++processed;
  }
  out.shown = m.shown;
  out.passIndexAfter = m.index;
  return out;
}

Outcome ModelNew(const std::string& src, const std::string& password) {
  Model m(password);
  Outcome out;
  std::int64_t n = static_cast<std::int64_t>(src.size()), processed = 0, readPos = n;
  bool decoding = n >= 9 && src.compare(src.size() - 9, 8, "CRYPTED!") == 0;
  if (decoding) {
    m.direction = -1;
    m.index = static_cast<unsigned char>(src.back()) - 1;
    if (m.index < 1) m.index = m.L;
    readPos = n - 9;
  }
  while (readPos > 0) {
    unsigned char b = static_cast<unsigned char>(src[static_cast<std::size_t>(--readPos)]);
    b = decoding ? Model::Rol(b ^ m.Key(m.index)) : Model::Ror(b) ^ m.Key(m.index);
    m.Step();
    m.Offer(static_cast<int>(processed * 100 / n), processed);
    out.bytes += static_cast<char>(b);
    ++processed;
  }
  if (!decoding) out.bytes += "CRYPTED!" + std::string(1, static_cast<char>(m.index));
  out.shown = m.shown;
  out.passIndexAfter = m.index;
  return out;
}

Outcome ModelPartial(std::string src, const std::string& password) {
  Model m(password);
  Outcome out;
  std::int64_t n = static_cast<std::int64_t>(src.size());
  std::int64_t starts[3] = {1, (n - 10240) / 2, n - 10240};
  for (int i = 1; i <= 10240; ++i) {
    for (std::int64_t a : starts) {
      auto& c = src[static_cast<std::size_t>(a + i - 1)];
      c = static_cast<char>(static_cast<unsigned char>(c) ^ m.Key(m.index));
    }
    m.Step();
    m.Offer(static_cast<int>(static_cast<double>(i) / 10240.0 * 100.0), 3 * i);
  }
  out.bytes = src;
  out.shown = m.shown;
  out.passIndexAfter = m.index;
  return out;
}

// ------------------------------------------------------------------

TEST(ByteHelpers, RotationsMoveTheEndBitsAndUndoEachOther) {
  EXPECT_EQ(RotateRight(0x01), 0x80);
  EXPECT_EQ(RotateRight(0x63), 0xB1);
  EXPECT_EQ(RotateRight(0xFE), 0x7F);
  EXPECT_EQ(RotateLeft(0x80), 0x01);
  EXPECT_EQ(RotateLeft(0x63), 0xC6);
  for (int b = 0; b < 256; ++b) {
    ASSERT_EQ(RotateLeft(RotateRight(static_cast<unsigned char>(b))), b);
  }
}

TEST(ByteHelpers, KeyBytesDependOnThePasswordLength) {
  CryptState short31 = StateFor(std::string(30, 'a') + "z", 'N');  // 31 characters, upper-cased
  EXPECT_EQ(KeyByte(short31, 1), 'A' - 1);
  EXPECT_EQ(KeyByte(short31, 2), 'A' - 2);
  EXPECT_EQ(KeyByte(short31, 31), 'Z' - 31);
  CryptState long32 = StateFor(std::string(31, 'a') + "z", 'N');
  EXPECT_EQ(KeyByte(long32, 1), 'A' - 1);
  EXPECT_EQ(KeyByte(long32, 2), 'A' - 1);
  EXPECT_EQ(KeyByte(long32, 32), 'Z' - 1);
  // Wraps modulo 256; a position past the end stands for the code 0.
  CryptState low = StateFor("\x01", 'N');
  EXPECT_EQ(KeyByte(low, 1), 0);
  EXPECT_EQ(KeyByte(low, 3), 256 - 3);
  EXPECT_EQ(KeyByte(long32, 40), 255);
}

TEST(ByteHelpers, PasswordIsUpperCasedAndCutAtTheTrailersReach) {
  CryptState st = StateFor("MixEd 9\xe4", 'N');
  EXPECT_EQ(st.Password, "MIXED 9\xe4");
  EXPECT_EQ(st.PassLength, 8);
  CryptState longOne = StateFor(std::string(300, 'k'), 'N');
  EXPECT_EQ(longOne.PassLength, 255);
  EXPECT_EQ(longOne.Password, std::string(255, 'K'));
}

TEST(ByteHelpers, IndexSteppingAndTheDecodingStart) {
  CryptState st = StateFor("ABC", 'N');
  st.PassIndex = 3;
  StepIndex(st);
  EXPECT_EQ(st.PassIndex, 1);
  st.Direction = -1;
  StepIndex(st);
  EXPECT_EQ(st.PassIndex, 3);
  st.PassIndex = 9;  // beyond the password: one step back is still beyond it
  StepIndex(st);
  EXPECT_EQ(st.PassIndex, 1);

  struct Case {
    int stored, length, start;
  } cases[] = {{2, 3, 1}, {3, 3, 2}, {1, 3, 3}, {0, 3, 3}, {4, 3, 3}, {200, 3, 199}};
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeStartIndex(static_cast<unsigned char>(c.stored), c.length), c.start) << c.stored;
  }
  EXPECT_TRUE(IsMarked(9, "CRYPTED!"));
  EXPECT_FALSE(IsMarked(9, "crypted!"));
  EXPECT_FALSE(IsMarked(8, "CRYPTED!"));
}

TEST(ByteHelpers, ProgressLines) {
  CryptState st = StateFor("x", 'N');
  st.FileLength = 3;
  EXPECT_EQ(ProgressLine(st, 0, 0), "0% processed so far (0/3).");
  st.Method = 'P';
  st.FileLength = 307200;
  EXPECT_EQ(ProgressLine(st, 100, 30720), "100% processed so far (30720/30720 out of 307200).");

  std::vector<int> shown;
  auto sink = [&](const CryptState&, int percent, std::int64_t) { shown.push_back(percent); };
  st.LastPercent = -1;
  for (int p : {0, 0, 3, 2, 3, 7}) ShowProgress(st, p, 0, sink);
  EXPECT_EQ(shown, (std::vector<int>{0, 3, 7}));
}

TEST(NewLayout, WorkedExample) {
  // "abc" under "az" (upper-cased AZ, key bytes 0x40 and 0x58): reversed,
  // rotated right, XORed, then the mark and (3 mod 2) + 1.
  Outcome coded = RunMethod("abc", "az", 'N');
  EXPECT_EQ(coded.bytes, Bytes({0xF1, 0x69, 0xF0}) + "CRYPTED!" + Bytes({2}));
  EXPECT_EQ(coded.shown, (std::vector<Shown>{{0, 0}, {33, 1}, {66, 2}}));
  EXPECT_EQ(RunMethod(coded.bytes, "AZ", 'N').bytes, "abc");
  // OLD keeps the order; progress is looked at once per turn of the password.
  Outcome old = RunMethod("abc", "az", 'O');
  EXPECT_EQ(old.bytes, Bytes({0x20, 0x38, 0x22}));
  EXPECT_EQ(old.shown, (std::vector<Shown>{{33, 1}}));
  EXPECT_TRUE(RunMethod("abc", "longer", 'O').shown.empty());
}

TEST(NewLayout, TrailerByteIsTheNextIndex) {
  for (std::size_t n : {0, 1, 2, 3, 4, 6, 7}) {
    Outcome coded = RunMethod(Pattern(n), "key", 'N');
    ASSERT_EQ(coded.bytes.size(), n + 9);
    EXPECT_EQ(coded.bytes.substr(n, 8), "CRYPTED!");
    EXPECT_EQ(static_cast<unsigned char>(coded.bytes.back()), n % 3 + 1) << n;
  }
  // The empty source: only the trailer; decoding it gives nothing.
  EXPECT_EQ(RunMethod("", "key", 'N').bytes, "CRYPTED!" + Bytes({1}));
  EXPECT_EQ(RunMethod("CRYPTED!" + Bytes({1}), "key", 'N').bytes, "");
}

TEST(Methods, BlockPassesMatchTheByteModel) {
  const std::string k255 = Pattern(255, 3);
  struct Case {
    std::size_t size;
    std::string password;
  } cases[] = {
      {1, "q"},           {5, "longer than the source"},
      {31, "abc"},        {32, "abc"},  // NEW codes a block from both ends, 16 bytes a side
      {33, "abc"},        {65, "abc"},
      {999, "abc"},       {131071, "Secret"},
      {131072, "x"},      {131073, std::string(31, 'b')},
      {262145, std::string(32, 'c')}, {300000, k255},
      {255 * 600, k255},  // a multiple of L: the trailer stores 1, decoding starts at L
      // Large enough to be read where the host keeps it, a window at a
      // time, and through the file's buffer near its end.
      {(5 << 20) + 12345, "Seven77"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", password length " + std::to_string(c.password.size()));
    const std::string src = Pattern(c.size);
    Outcome old = RunMethod(src, c.password, 'O');
    Outcome oldModel = ModelOld(src, c.password);
    EXPECT_TRUE(old.bytes == oldModel.bytes);
    EXPECT_EQ(old.shown, oldModel.shown);
    EXPECT_EQ(old.passIndexAfter, oldModel.passIndexAfter);

    Outcome coded = RunMethod(src, c.password, 'N');
    Outcome codedModel = ModelNew(src, c.password);
    EXPECT_TRUE(coded.bytes == codedModel.bytes);
    EXPECT_EQ(coded.shown, codedModel.shown);

    Outcome decoded = RunMethod(coded.bytes, c.password, 'N');
    Outcome decodedModel = ModelNew(coded.bytes, c.password);
    EXPECT_TRUE(decoded.bytes == src);
    EXPECT_EQ(decoded.shown, decodedModel.shown);
    EXPECT_EQ(decoded.passIndexAfter, decodedModel.passIndexAfter);
  }
}

TEST(Methods, EveryEngineCodesAPieceBackwardsAsTheModel) {
  // Lengths about each width's step, and sources and results at odd
  // addresses.
  const std::string source = Pattern(1100, 11);
  const std::string key = Pattern(1100, 5);
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  for (Engine engine : Engines()) {
    for (bool decode : {false, true}) {
      for (std::size_t len : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 95, 96, 97, 1000}) {
        SCOPED_TRACE("engine " + std::to_string(static_cast<int>(engine)) + (decode ? ", decoding" : ", encoding") +
                     ", length " + std::to_string(len));
        const char* in = source.data() + 3;
        std::string expected(len + 2, '#'), got(len + 2, '#');
        for (std::size_t t = 0; t < len; ++t) {
          const unsigned char b = static_cast<unsigned char>(in[len - 1 - t]);
          expected[t + 1] = static_cast<char>(decode ? Model::Rol(b ^ keyBytes[t + 1]) : Model::Ror(b) ^ keyBytes[t + 1]);
        }
        CodeReversed(engine, decode, in, len, got.data() + 1, keyBytes + 1);
        EXPECT_EQ(got, expected);  // and nothing written beside the piece
      }
    }
  }
}

TEST(Methods, DecodingWithAPasswordOfAnotherLength) {
  // Coded under 7 characters, 12 bytes: the trailer stores 6. Decoding under
  // 2 characters starts at position 5, past the password's end.
  const std::string src = Pattern(12);
  Outcome coded = RunMethod(src, "seven77", 'N');
  ASSERT_EQ(static_cast<unsigned char>(coded.bytes.back()), 6);
  Outcome decoded = RunMethod(coded.bytes, "ab", 'N');
  Outcome model = ModelNew(coded.bytes, "ab");
  EXPECT_EQ(decoded.bytes.size(), 12u);
  EXPECT_TRUE(decoded.bytes == model.bytes);
  EXPECT_EQ(decoded.shown, model.shown);
  EXPECT_EQ(decoded.passIndexAfter, model.passIndexAfter);
  EXPECT_NE(decoded.bytes, src);
}

TEST(Methods, PartialCodesThreeBlocksInPlace) {
  EXPECT_EQ(PartialBlockStarts(307200).a, 1);
  EXPECT_EQ(PartialBlockStarts(307200).b, 148480);
  EXPECT_EQ(PartialBlockStarts(307200).c, 296960);

  const std::string zeros(307200, '\0');
  Outcome coded = RunMethod(zeros, "pw", 'P');  // key bytes 'P'-1 and 'W'-2, never 0
  ASSERT_EQ(coded.bytes.size(), zeros.size());
  std::vector<std::pair<std::size_t, std::size_t>> changed;
  for (std::size_t i = 0; i < coded.bytes.size(); ++i) {
    if (coded.bytes[i] == '\0') continue;
    if (!changed.empty() && changed.back().second == i - 1) {
      changed.back().second = i;
    } else {
      changed.push_back({i, i});
    }
  }
  using Range = std::pair<std::size_t, std::size_t>;
  EXPECT_EQ(changed, (std::vector<Range>{{1, 10240}, {148480, 158719}, {296960, 307199}}));
  ASSERT_FALSE(coded.shown.empty());
  EXPECT_EQ(coded.shown.back(), (Shown{100, 30720}));

  for (std::size_t size : {20000, 307200, 307201, 1000003}) {  // 20000: the blocks overlap
    const std::string src = Pattern(size);
    Outcome model = ModelPartial(src, "Partial key");
    Outcome once = RunMethod(src, "Partial key", 'P');
    EXPECT_TRUE(once.bytes == model.bytes) << size;
    EXPECT_EQ(once.shown, model.shown);
    EXPECT_TRUE(RunMethod(once.bytes, "PARTIAL KEY", 'P').bytes == src) << size;
  }
}

// Read system calls made by this process so far, or -1 where the host
// does not count them.
long long ReadCalls() {
  std::string io = ReadFile("/proc/self/io");
  std::size_t at = io.find("syscr: ");
  return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

TEST(Methods, OldReadsASourceLongerThanItsSizeInBlocks) {
  // Files under /proc report a size of 0 and a file may grow after its size
  // was taken: OLD reads on to the end, and still in blocks.
  TESTKIT_LINUX_ONLY("read calls counted by /proc");
  if (ReadCalls() < 0) GTEST_SKIP() << "this host does not count read calls";
  TempDir dir;
  const std::string src = Pattern(300000);
  WriteFile(dir / "src", src);
  for (std::int64_t told : {0, 1}) {
    SCOPED_TRACE("size taken as " + std::to_string(told));
    CryptState st = StateFor("pw", 'O');
    dos::InFile in = dos::InFile::Open(dir / "src");
    st.FileLength = told;
    dos::OutFile dest = dos::OutFile::Create(dir / "dst");
    const long long before = ReadCalls();
    CodeOld(st, in, dest, nullptr);
    const long long reads = ReadCalls() - before;
    dest.Close();
    EXPECT_TRUE(ReadFile(dir / "dst") == ModelOld(src, "pw").bytes);
    EXPECT_LT(reads, 100) << "reads for 300000 bytes";
  }
}

TEST(Methods, ASourceShorterThanItsSizeFailsTheNewPass) {
  TempDir dir;
  WriteFile(dir / "src", Pattern(100));
  CryptState st = StateFor("pw", 'N');
  dos::InFile in = dos::InFile::Open(dir / "src");
  st.FileLength = 200;  // as if the file had been cut after its size was taken
  st.ReadPos = 200;
  dos::OutFile dest = dos::OutFile::Create(dir / "dst");
  EXPECT_THROW(CodeNew(st, in, dest, nullptr), dos::DosError);
}

}  // namespace
}  // namespace cryptor
