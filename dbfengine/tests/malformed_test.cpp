// Malformed tables: every damage gives an EDbfError naming the file; none crashes, hangs or
// allocates beyond the file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "DbfError.h"
#include "DbfFile.h"
#include "TestUtil.h"

using namespace testutil;

namespace {

// A valid table: C(8), N(5,2), D, L, M at the given level, two records.
std::string ValidTable(const TempDir& dir, int level) {
  const std::string path = dir / "ok.dbf";
  TDbfFieldDefs defs(VersionOfLevel(level));
  defs.AddNative("NAME", 'C', 8, 0);
  defs.AddNative("AMT", 'N', 5, 2);
  defs.AddNative("DAY", 'D');
  defs.AddNative("OK", 'L');
  defs.AddNative("NOTE", 'M', 10, 0);
  // Level 25 also gets a _NULLFLAGS field of type '0' and language driver 3, while other levels
  // use 0x57.
  if (level == 25) defs.AddNative("_NULLFLAGS", '0', 1, 0);
  TDbfFile f(path);
  f.Create(TPagedFileMode::pfExclusiveCreate, VersionOfLevel(level), defs, level == 25 ? 3 : 0x57);
  std::vector<char> rec(static_cast<std::size_t>(f.RecordLength()));
  for (int i = 0; i < 2; ++i) {
    f.InitRecord(rec.data());
    f.SetFieldData(0, rec.data(), TVariant::String("row"));
    // Each record gets a memo, so reading the records also reads the memo file.
    f.SetFieldData(4, rec.data(), TVariant::String("memo text"));
    f.AppendRecord(rec.data());
  }
  return path;
}

// Writes v as two little-endian bytes at position at. The damage cases use it on the 16-bit header
// values at offsets 8 and 10.
void Put16(std::string& s, std::size_t at, unsigned v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}

// One case: the name used as the test suffix, the table level to build, and an edit applied to the
// file's bytes before opening.
struct Damage {
  const char* name;
  int level;
  std::function<void(std::string&)> apply;
};

class Malformed : public ::testing::TestWithParam<Damage> {};

// The damaged table must throw an EDbfError carrying its path, either on open or while reading
// every field of every record. A silent false from Open and a clean read both fail the case.
TEST_P(Malformed, OpeningAndReadingGivesAnErrorNamingTheFile) {
  const Damage& d = GetParam();
  TempDir dir;
  const std::string path = ValidTable(dir, d.level);
  std::string bytes = ReadFileBytes(path);
  d.apply(bytes);
  WriteFileBytes(path, bytes);
  TDbfFile file(path);
  try {
    if (!file.Open(TPagedFileMode::pfReadOnly)) FAIL() << "abandoned silently";
    std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
    TVariant v;
    for (std::int64_t n = 1; n <= file.RecordCount(); ++n) {
      ASSERT_TRUE(file.ReadRecord(n, rec.data()));
      for (int i = 0; i < file.FieldCount(); ++i) file.GetFieldData(i, rec.data(), v);
    }
    FAIL() << "read a damaged table without an error";
  } catch (const EDbfError& e) {
    EXPECT_EQ(e.FileName(), path) << e.what();
    EXPECT_FALSE(e.Message().empty());
  }
}

// The header is 32 bytes and each field descriptor is 32 more, with the length at descriptor
// offset 16. So 48 is the first field's length byte.
constexpr std::size_t kLen = 32 + 16;  // length byte of the first short descriptor
INSTANTIATE_TEST_SUITE_P(
    Damages, Malformed,
    ::testing::Values(
        Damage{"TooShort", 4, [](std::string& b) { b.resize(20); }},
        Damage{"HeaderBelowBase", 4, [](std::string& b) { Put16(b, 8, 20); }},
        Damage{"HeaderPastEnd", 4, [](std::string& b) { Put16(b, 8, 60000); }},
        Damage{"RecordSmallerThanFields", 4, [](std::string& b) { Put16(b, 10, 10); }},
        Damage{"FieldLengthGrown", 4, [](std::string& b) { b[kLen] = static_cast<char>(250); }},
        Damage{"FoxCharHighByte", 25, [](std::string& b) { b[kLen + 1] = static_cast<char>(200); }},
        Damage{"EmptyName", 4, [](std::string& b) { std::memset(b.data() + 32, 0, 11); }},
        Damage{"UnknownType", 4, [](std::string& b) { b[32 + 11] = 'Q'; }},
        Damage{"NoFields", 4, [](std::string& b) { b[32] = 0x0D; }},
        Damage{"MemoRefLength", 4, [](std::string& b) { b[32 + 4 * 32 + 16] = 30; }},
        Damage{"NullFlagsTooShort", 25,
               [](std::string& b) {
                 for (int i = 0; i < 5; ++i) b[32 + i * 32 + 18] = 0x02;  // 9 nullable fields need 2 bytes
                 // Offset 16 of the sixth descriptor, _NULLFLAGS, sets that field's length to 0.
                 b[32 + 5 * 32 + 16] = 0;
               }},
        Damage{"DbaseLockTooShort", 4,
               [](std::string& b) { std::memcpy(b.data() + 64, "_DBASELOCK", 10); }},
        Damage{"PerlXBaseVersionFour", 4, [](std::string& b) { b[0] = static_cast<char>(0x84); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the damage cases, a record length of 0 makes Open return false without throwing, and the
// table then reports no records.
TEST(Malformed, EmptyHeaderIsAbandonedWithoutAnError) {
  TempDir dir;
  const std::string path = ValidTable(dir, 4);
  std::string bytes = ReadFileBytes(path);
  Put16(bytes, 10, 0);
  WriteFileBytes(path, bytes);
  TDbfFile file(path);
  EXPECT_FALSE(file.Open(TPagedFileMode::pfReadOnly));
  EXPECT_EQ(file.RecordCount(), 0);
}

TEST(Malformed, MissingFileNamesIt) {
  TempDir dir;
  TDbfFile file(dir / "none.dbf");
  try {
    file.Open(TPagedFileMode::pfReadOnly);
    FAIL();
  } catch (const EDbfError& e) {
    // The message quotes the full path and ends with a period.
    EXPECT_EQ(e.Message(), "Open: file not found: \"" + dir / "none.dbf" + "\".");
  }
}

// The header's record length is only a minimum. Records two bytes wider than their fields, with
// "##" in the extra bytes, must dump the same as before.
TEST(Malformed, RecordSizeLargerThanTheFieldsIsPadding) {
  TempDir dir;
  const std::string path = ValidTable(dir, 3);
  TDbfFile probe(path);
  ASSERT_TRUE(probe.Open(TPagedFileMode::pfReadOnly));
  const std::string before = CanonicalDump(probe);
  const int rs = probe.RecordLength();
  const auto hs = static_cast<std::size_t>(probe.HeaderSize());
  probe.Close();
  // Rewrite the records two bytes wider; the extra bytes belong to no field.
  std::string bytes = ReadFileBytes(path);
  std::string out = bytes.substr(0, hs);
  Put16(out, 10, static_cast<unsigned>(rs + 2));
  // Each old record is copied whole and followed by two filler bytes, and a trailing 0x1A is added
  // after the last one.
  for (int n = 0; n < 2; ++n) out += bytes.substr(hs + static_cast<std::size_t>(n * rs), static_cast<std::size_t>(rs)) + "##";
  WriteFileBytes(path, out + "\x1a");
  TDbfFile file(path);
  ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
  EXPECT_EQ(CanonicalDump(file), before);
}

}  // namespace
