// Headers and descriptors: version bytes, sizes, corrections on open, creation limits, and
// level-7 tables built byte by byte from the layout tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <ctime>

#include "DataSet.h"
#include "DbfError.h"
#include "DbfFile.h"
#include "TestUtil.h"
#include "ValueText.h"

using namespace testutil;

namespace {

// Bytes go through unsigned char so that values of 0x80 and above compare as 0..255; a plain char
// would make them negative. `at` throws on an index past the end, so a header shorter than
// expected fails the test instead of reading garbage.
unsigned char Byte(const std::string& bytes, std::size_t i) { return static_cast<unsigned char>(bytes.at(i)); }

// The name stamps carry unless a program sets another: the host name, bytes above ASCII as "?".
std::string HostStampName() {
  // The array is zeroed and gethostname gets one byte less than its size, so the name stays
  // NUL-terminated even when it is cut short.
  char host[256] = {};
  // If gethostname fails, the result is empty rather than a partial name.
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  std::string name(host);
  for (char& c : name)
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  return name;
}

// Whether year-since-1900, month and day bytes name the local date at one of two moments,
// read before and after the write: a write across midnight may take either.
bool IsDateOf(const unsigned char* ymd, std::time_t before, std::time_t after) {
  // The date may be checked at two moments because the header date is taken at some point between
  // `before` and `after`.
  for (const std::time_t t : {before, after}) {
    std::tm tm {};
    localtime_r(&t, &tm);
    // The year byte holds years since 1900, reduced mod 256 to fit a byte: 2024 gives tm_year 124.
    // tm_mon counts from 0, so 1 is added to match the stored month.
    if (ymd[0] == tm.tm_year % 256 && ymd[1] == tm.tm_mon + 1 && ymd[2] == tm.tm_mday) return true;
  }
  return false;
}

// Builds a definition list for a level, adding each (name, letter, size, precision) tuple with the
// same AddNative rules that a table would use.
TDbfFieldDefs Defs(int level, std::initializer_list<std::tuple<const char*, char, int, int>> fields) {
  TDbfFieldDefs defs(VersionOfLevel(level));
  for (const auto& [name, letter, size, prec] : fields) defs.AddNative(name, letter, size, prec);
  return defs;
}

// One creation case: a C(5) field plus a second field of type `letter`, and the first byte and
// header size the file must get.
struct CreateCase {
  const char* name;
  int level;
  char letter;  // besides a C(5) field
  unsigned char version_byte;
  int header_size;
};

class CreateVersion : public ::testing::TestWithParam<CreateCase> {};

// Checks the bytes on disk, not just the in-memory header. The file holds only the header and the
// 0x1A end byte, and reopening it must report the same level.
TEST_P(CreateVersion, WritesVersionByteAndHeaderSize) {
  const CreateCase& c = GetParam();
  TempDir dir;
  TDbfFile file(dir / "t.dbf");
  file.Create(TPagedFileMode::pfExclusiveCreate, VersionOfLevel(c.level),
              Defs(c.level, {{"A", 'C', 5, 0}, {"B", c.letter, 0, 0}}), 0x57);
  file.Close();
  const std::string bytes = ReadFileBytes(dir / "t.dbf");
  EXPECT_EQ(Byte(bytes, 0), c.version_byte);
  // The header size is little-endian in bytes 8 and 9.
  EXPECT_EQ(Byte(bytes, 8) | (Byte(bytes, 9) << 8), c.header_size);
  EXPECT_EQ(bytes.size(), static_cast<std::size_t>(c.header_size) + 1);  // header and EOF byte
  EXPECT_EQ(Byte(bytes, bytes.size() - 1), 0x1A);
  TDbfFile again(dir / "t.dbf");
  ASSERT_TRUE(again.Open(TPagedFileMode::pfReadOnly));
  EXPECT_EQ(again.TableLevel(), c.level);
}

// Header sizes in the table follow from the descriptor sizes. Levels 3 and 4 use 32 + 2×32 + 1 =
// 97, and level 7 uses 68 + 2×48 + 1 = 165. FoxPro uses 32 + 2×32 + 1 + 263 = 360, as the
// single-field case at 272 also spells out.
INSTANTIATE_TEST_SUITE_P(
    Levels, CreateVersion,
    ::testing::Values(CreateCase{"III", 3, 'N', 0x03, 97}, CreateCase{"IIIMemo", 3, 'M', 0x83, 97},
                      CreateCase{"IV", 4, 'D', 0x03, 97}, CreateCase{"IVMemo", 4, 'M', 0x8B, 97},
                      CreateCase{"VII", 7, 'I', 0x04, 165}, CreateCase{"VIIMemo", 7, 'M', 0x8C, 165},
                      CreateCase{"Fox", 25, 'N', 0x02, 360}, CreateCase{"FoxMemo", 25, 'M', 0xF5, 360},
                      CreateCase{"FoxDateTime", 25, 'T', 0x30, 360}),
    [](const auto& info) { return std::string(info.param.name); });

// A dBase III table keeps its language driver ID when asked to (by default byte 29 is 0):
// with memo fields it stays level 3, and its text is in the ID's code page either way.
TEST(CreateVersion, Level3KeepsItsLanguageIdWhenAsked) {
  struct Case {
    char letter;
    bool store;
    int ldid_byte, level, code_page;
  } cases[] = {{'N', false, 0, 3, 0}, {'M', false, 0, 3, 0}, {'N', true, 0x26, 4, 866}, {'M', true, 0x26, 3, 866}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter) + (c.store ? " stored" : ""));
    TempDir dir;
    TDbfFile file(dir / "t.dbf");
    // This must be set before Create, because the language byte is written while the header is
    // built.
    file.StoreLevel3LanguageId = c.store;
    file.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xBaseIII, Defs(3, {{"A", 'C', 5, 0}, {"B", c.letter, 0, 0}}),
                0x26);
    file.Close();
    EXPECT_EQ(Byte(ReadFileBytes(dir / "t.dbf"), 29), c.ldid_byte);
    TDbfFile again(dir / "t.dbf");
    ASSERT_TRUE(again.Open(TPagedFileMode::pfReadOnly));
    EXPECT_EQ(again.TableLevel(), c.level);
    EXPECT_EQ(again.FileCodePage(), c.code_page);
  }
}

TEST(CreateVersion, FoxProWithOneDateTimeField) {
  TempDir dir;
  TDbfFile file(dir / "t.dbf");
  file.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xFoxPro, Defs(25, {{"T", 'T', 0, 0}}), 3);
  // With one descriptor, the header is the 32-byte main part, one 32-byte descriptor, the
  // terminator byte and 263 further bytes.
  EXPECT_EQ(file.HeaderSize(), 32 + 32 + 1 + 263);
  EXPECT_EQ(file.Header()[0], 0x30);
}

// A level-4 table of two records with the first byte and the language byte patched.
std::string PatchedTable(const TempDir& dir, unsigned char version, unsigned char ldid) {
  // The inner scope destroys the file so that its header and records are on disk before the bytes
  // are read and patched.
  const std::string path = dir / "v.dbf";
  {
    TDbfFile file(path);
    file.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xBaseIV, Defs(4, {{"A", 'C', 3, 0}}), 0x57);
    std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
    for (int i = 0; i < 2; ++i) {
      file.InitRecord(rec.data());
      file.AppendRecord(rec.data());
    }
  }
  std::string bytes = ReadFileBytes(path);
  bytes[0] = static_cast<char>(version);
  bytes[29] = static_cast<char>(ldid);
  WriteFileBytes(path, bytes);
  return path;
}

TEST(OpenVersion, DecidesFromTheVersionByte) {
  struct Case {
    unsigned char version, ldid;
    int level;  // 0: refused
  } cases[] = {{0x03, 0x00, 3}, {0x03, 0x57, 4}, {0x83, 0x00, 3}, {0x83, 0x57, 3}, {0x8B, 0x57, 4}, {0xFB, 0x57, 4},
               {0x02, 0x03, 25}, {0xF5, 0x03, 25}, {0x30, 0x03, 25}, {0x31, 0x03, 25},
               {0x32, 0x03, 25}, {0x05, 0x03, 25}, {0x01, 0x57, 0}, {0x00, 0x00, 0}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = PatchedTable(dir, c.version, c.ldid);
    TDbfFile file(path);
    if (c.level == 0) {
      // A refused open must throw EDbfError naming the path. If Open returns instead, ADD_FAILURE
      // records the case and the loop goes on.
      try {
        file.Open(TPagedFileMode::pfReadOnly);
        ADD_FAILURE() << "opened version byte " << int(c.version);
      } catch (const EDbfError& e) {
        EXPECT_EQ(e.Message(), "Invalid DBF file.");
        EXPECT_EQ(e.FileName(), path);
      }
      continue;
    }
    ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly)) << int(c.version);
    EXPECT_EQ(file.TableLevel(), c.level) << int(c.version);
  }
}

// Corrections made at open are made in memory; they reach the file with the next header
// written for a record, never by an open and close alone, in any mode.
TEST(OpenCorrections, MemoBitIsFixedWithTheNextHeaderWritten) {
  for (const TPagedFileMode mode : {TPagedFileMode::pfReadWriteOpen, TPagedFileMode::pfExclusiveOpen}) {
    TempDir dir;
    const std::string path = PatchedTable(dir, 0x83, 0x57);
    const std::string bytes = ReadFileBytes(path);
    // Both a read-only open and a writable open show the corrected byte 0x03 in memory, and
    // neither may touch the file, as the check after the loop shows.
    for (const TPagedFileMode open : {TPagedFileMode::pfReadOnly, mode}) {
      TDbfFile file(path);
      ASSERT_TRUE(file.Open(open));
      EXPECT_EQ(file.Header()[0], 0x03);
    }
    EXPECT_EQ(ReadFileBytes(path), bytes);
    {
      TDbfFile file(path);
      ASSERT_TRUE(file.Open(mode));
      std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
      file.InitRecord(rec.data());
      // Appending a record writes the header, and the in-memory correction reaches the file with
      // it.
      file.AppendRecord(rec.data());
    }
    EXPECT_EQ(Byte(ReadFileBytes(path), 0), 0x03);
  }
}

// The dBase IV memo byte 0x8B of a table without memo fields is kept: 0x03 would make a table
// without a language byte a dBase III table.
TEST(OpenCorrections, DbaseIvMemoByteStays) {
  TempDir dir;
  const std::string path = PatchedTable(dir, 0x8B, 0x57);
  {
    TDbfFile file(path);
    ASSERT_TRUE(file.Open(TPagedFileMode::pfExclusiveOpen));
    EXPECT_EQ(file.Header()[0], 0x8B);
    std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
    file.InitRecord(rec.data());
    file.AppendRecord(rec.data());
  }
  EXPECT_EQ(Byte(ReadFileBytes(path), 0), 0x8B);
}

TEST(OpenCorrections, RecordCountComesFromTheFileLength) {
  // Both a stored count that is too high and one of zero are replaced by the count taken from the
  // file length. The two trailing bytes "xy" do not make a whole record and are not counted.
  for (std::uint32_t stored : {99u, 0u}) {
    TempDir dir;
    const std::string path = PatchedTable(dir, 0x03, 0x57);
    std::string bytes = ReadFileBytes(path);
    // This writes the count in host byte order over header bytes 4 to 7.
    std::memcpy(bytes.data() + 4, &stored, 4);
    bytes += "xy";  // a partial record after the end-of-file byte
    WriteFileBytes(path, bytes);
    {
      TDbfFile file(path);
      ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
      EXPECT_EQ(file.RecordCount(), 2);
    }
    EXPECT_EQ(ReadFileBytes(path), bytes);  // viewing changes nothing
    {
      TDbfFile file(path);
      ASSERT_TRUE(file.Open(TPagedFileMode::pfExclusiveOpen));
      EXPECT_EQ(file.RecordCount(), 2);
    }
    EXPECT_EQ(ReadFileBytes(path), bytes);  // nor does a writable open without an edit
    {
      TDbfFile file(path);
      ASSERT_TRUE(file.Open(TPagedFileMode::pfExclusiveOpen));
      std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
      file.InitRecord(rec.data());
      // The append number follows the corrected count of 2, and the header written with it stores
      // 3 in byte 4.
      EXPECT_EQ(file.AppendRecord(rec.data()), 3);
    }
    EXPECT_EQ(Byte(ReadFileBytes(path), 4), 3);
  }
}

TEST(SizeRules, ApplyToNewDefinitionsOnly) {
  TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
  // Size rules, as the asserts show. A precision too large for an N field is reduced: 3/5 gives 1
  // and 2/1 gives 0. A size above 20 is cut to 20. Float gets 18 with 8 decimals, and Integer
  // becomes N(9) at level 4. Memo sizes are fixed at 10 at level 4 and 4 in FoxPro, whatever size
  // is asked for.
  EXPECT_EQ(defs.AddNative("A", 'N', 3, 5).Precision(), 1);
  EXPECT_EQ(defs.AddNative("B", 'N', 25, 0).Size(), 20);
  EXPECT_EQ(defs.AddNative("C", 'N', 2, 1).Precision(), 0);
  EXPECT_EQ(defs.Add("D", TFieldType::ftFloat).Size(), 18);
  EXPECT_EQ(defs.Add("D2", TFieldType::ftFloat).Precision(), 8);
  EXPECT_EQ(defs.Add("E", TFieldType::ftInteger).NativeFieldType(), 'N');
  EXPECT_EQ(defs.Add("E2", TFieldType::ftInteger).Size(), 9);
  EXPECT_EQ(defs.AddNative("M", 'M', 4, 0).Size(), 10);
  TDbfFieldDefs fox(TXBaseVersion::xFoxPro);
  EXPECT_EQ(fox.AddNative("M", 'M', 7, 0).Size(), 4);
  EXPECT_EQ(fox.AddNative("T", 'T').Size(), 8);
  EXPECT_EQ(fox.Add("Y", TFieldType::ftCurrency).NativeFieldType(), 'Y');
  TDbfFieldDefs seven(TXBaseVersion::xBaseVII);
  EXPECT_EQ(seven.Add("I", TFieldType::ftInteger).NativeFieldType(), 'I');
  EXPECT_EQ(seven.Add("S", TFieldType::ftDateTime).NativeFieldType(), '@');
}

TEST(SizeRules, DefinitionFromARecordSourceField) {
  TDbfFieldDefs defs(TXBaseVersion::xBaseVII);
  TDbfFieldDef& d = defs.AddEmpty();
  // The TFieldDef here carries name, type, size, required and precision, and 4 becomes the
  // CopyFrom index. Copying that definition with 0 resets CopyFrom but keeps the precision.
  d.AssignFrom(TFieldDef{"PRICE", TFieldType::ftFloat, 10, true, 3}, 4);
  EXPECT_EQ(d.FieldName(), "PRICE");
  EXPECT_EQ(d.NativeFieldType(), 'N');
  EXPECT_EQ(d.Size(), 10);
  EXPECT_EQ(d.Precision(), 3);
  EXPECT_TRUE(d.Required());
  EXPECT_EQ(d.CopyFrom(), 4);
  TDbfFieldDef copy;
  copy.AssignFrom(d, 0);
  EXPECT_EQ(copy.CopyFrom(), 0);
  EXPECT_EQ(copy.Precision(), 3);
}

TEST(SizeRules, FoxProLongCharacterFieldUsesTheDecimalsByte) {
  TempDir dir;
  TDbfFile file(dir / "c.dbf");
  file.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xFoxPro, Defs(25, {{"LONG", 'C', 300, 0}}), 3);
  // A size of 300 cannot fit one byte, so it is split across the length and decimals bytes: 44 +
  // 1×256 = 300. Reopening recovers 300, and the record is one byte longer, at 301.
  EXPECT_EQ(file.Header()[32 + 16], 44);
  EXPECT_EQ(file.Header()[32 + 17], 1);
  file.Close();
  TDbfFile again(dir / "c.dbf");
  ASSERT_TRUE(again.Open(TPagedFileMode::pfReadOnly));
  EXPECT_EQ(again.FieldDefs()[0].Size(), 300);
  EXPECT_EQ(again.RecordLength(), 301);
}

TEST(CreateLimits, RefusesWhatTheHeaderCannotStoreOrALevelCannotOpen) {
  // Returns the error message, or "created". On failure, `access` must find no file left at the
  // path.
  auto attempt = [](int level, const TDbfFieldDefs& defs) -> std::string {
    TempDir dir;
    TDbfFile file(dir / "x.dbf");
    try {
      file.Create(TPagedFileMode::pfExclusiveCreate, VersionOfLevel(level), defs, 0x57);
    } catch (const EDbfError& e) {
      EXPECT_EQ(::access((dir / "x.dbf").c_str(), F_OK), -1) << "left a file behind";
      return e.Message();
    }
    return "created";
  };
  auto many = [](int level, int n, int size) {
    TDbfFieldDefs defs(VersionOfLevel(level));
    for (int i = 0; i < n; ++i) defs.AddNative("F" + std::to_string(i), 'C', size, 0);
    return defs;
  };
  EXPECT_EQ(attempt(4, many(4, TDbfFile::MaxFieldCount(TXBaseVersion::xBaseIV), 1)), "created");
  EXPECT_NE(attempt(4, many(4, TDbfFile::MaxFieldCount(TXBaseVersion::xBaseIV) + 1, 1)).find("Too many fields"),
            std::string::npos);
  EXPECT_NE(attempt(7, many(7, TDbfFile::MaxFieldCount(TXBaseVersion::xBaseVII) + 1, 1)).find("Too many fields"),
            std::string::npos);
  // Zero fields are refused with the full range in the message. 300 C(255) fields make 76500 bytes
  // and break the record size limit. In FoxPro one field of 65534 fits, but two do not.
  EXPECT_EQ(attempt(4, many(4, 0, 1)), "Invalid field count: 0 (must be between 1 and 4095).");
  EXPECT_NE(attempt(4, many(4, 300, 255)).find("Record size"), std::string::npos);
  EXPECT_EQ(attempt(25, many(25, 1, 65534)), "created");
  EXPECT_NE(attempt(25, many(25, 2, 65534)).find("Record size"), std::string::npos);

  // At levels 3, 4 and FoxPro, autoincrement is refused both as a type, when added, and as the
  // native '+' letter, at Create. Level 7 accepts '+' (480).
  for (int level : {3, 4, 25}) {
    TDbfFieldDefs defs(VersionOfLevel(level));
    EXPECT_THROW(defs.Add("ID", TFieldType::ftAutoInc), EDbfError);
    EXPECT_EQ(attempt(level, Defs(level, {{"ID", '+', 4, 0}})),
              "Invalid field type ' \"+\"(#2B) ' for field 'ID'.");
  }
  try {
    TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
    defs.Add("PRICE", TFieldType::ftCurrency);
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_EQ(e.Message(), "Cannot create field \"PRICE\", VCL field type 7 not supported by DBF.");
  }
  EXPECT_EQ(attempt(7, Defs(7, {{"ID", '+', 4, 0}})), "created");
  EXPECT_NE(attempt(4, Defs(4, {{"NAME_TOO_LONG", 'C', 4, 0}})).find("Invalid field name"), std::string::npos);
}

// ---- level 7, built from the layout tables ----------------------------------------------

void PutBe(std::string& s, std::size_t at, std::uint64_t v, int n) {
  // Writes the low n bytes of v with the most significant first: v = 0x0102 with n = 2 gives 01
  // 02. PutLe writes the same bytes in reverse order.
  for (int i = 0; i < n; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * (n - 1 - i)));
}
void PutLe(std::string& s, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

struct L7Field {
  const char* name;
  char letter;
  int len;
};
constexpr L7Field kL7Fields[] = {{"NAME", 'C', 10}, {"ID", 'I', 4}, {"AMT", 'O', 8}, {"TS", '@', 8}, {"AI", '+', 4}};
// One byte before the fields, then the field lengths: 1 + 10 + 4 + 8 + 8 + 4 = 35.
constexpr int kL7RecordSize = 1 + 10 + 4 + 8 + 8 + 4;

// Header: 68 bytes with the driver name at 32; 48-byte descriptors; 0x0D; then `props`.
std::string Level7Header(std::uint32_t records, std::uint32_t autoinc_next, const std::string& props = {}) {
  const std::size_t n = std::size(kL7Fields);
  // With no properties and 5 fields: 68 + 5×48 + 1 = 309.
  const std::size_t header_size = 68 + n * 48 + 1 + props.size();
  std::string h(header_size, '\0');
  h[0] = 0x04;
  h[1] = 126;
  h[2] = 1;
  h[3] = 1;
  PutLe(h, 4, records, 4);
  PutLe(h, 8, header_size, 2);
  PutLe(h, 10, kL7RecordSize, 2);
  std::memcpy(h.data() + 32, "DBWINUS0", 8);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t d = 68 + i * 48;
    std::memcpy(h.data() + d, kL7Fields[i].name, std::strlen(kL7Fields[i].name));
    h[d + 32] = kL7Fields[i].letter;
    h[d + 33] = static_cast<char>(kL7Fields[i].len);
    // The next autoincrement value sits little-endian at descriptor offset 42.
    if (kL7Fields[i].letter == '+') PutLe(h, d + 42, autoinc_next, 4);
  }
  h[68 + n * 48] = 0x0D;
  std::memcpy(h.data() + 68 + n * 48 + 1, props.data(), props.size());
  return h;
}

std::string Level7Record() {
  std::string r(kL7RecordSize, ' ');
  std::memcpy(r.data() + 1, "Widget", 6);
  // The integer is stored big-endian with the top bit set, and the dump reads it back as 42. The
  // AI field's 0x80000001 likewise reads as 1.
  PutBe(r, 11, 0x80000000u + 42, 4);
  PutBe(r, 15, 0xC004000000000000ull, 8);   // 2.5 with the sign bit inverted
  PutBe(r, 23, 0x42ccafc111700000ull, 8);   // 2000-01-01 as milliseconds from 0001-01-01
  PutBe(r, 31, 0x80000001u, 4);
  return r;
}

TEST(Level7, ReadsATableBuiltFromTheLayout) {
  TempDir dir;
  const std::string path = dir / "l7.dbf";
  WriteFileBytes(path, Level7Header(1, 2) + Level7Record() + "\x1a");
  TDbfFile file(path);
  ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
  EXPECT_EQ(file.TableLevel(), 7);
  EXPECT_EQ(file.LanguageDriverName(), "DBWINUS0");
  EXPECT_EQ(file.FileCodePage(), 1252);
  EXPECT_EQ(file.LanguageId(), 0x57);
  EXPECT_EQ(file.FieldDefs()[4].FieldType(), TFieldType::ftAutoInc);
  EXPECT_EQ(file.FieldDefs()[4].AutoIncNext(), 2u);
  // The AI column shows the stored 1, while the descriptor's next value is 2.
  EXPECT_EQ(CanonicalDump(file),
            "1|NAME|Widget\n1|ID|42\n1|AMT|2.5\n1|TS|2000-01-01T00:00:00\n1|AI|1\n");
}

TEST(Level7, CreatesTheSameBytesAndCountsAutoIncrementOn) {
  TempDir dir;
  const std::string path = dir / "mine.dbf";
  TDbfFieldDefs defs(TXBaseVersion::xBaseVII);
  for (const L7Field& f : kL7Fields) defs.AddNative(f.name, f.letter, f.len, 0);
  TDbfFile file(path);
  const std::time_t before = std::time(nullptr);
  file.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xBaseVII, defs, 0x57);
  const std::time_t after = std::time(nullptr);
  std::string expected = Level7Header(0, 0);
  std::string got(reinterpret_cast<const char*>(file.Header().data()), file.Header().size());
  ASSERT_GE(got.size(), 4u);
  EXPECT_TRUE(IsDateOf(file.Header().data() + 1, before, after));  // the update date is today's
  // Bytes 1 to 3 hold the current date, already checked above. They are replaced with the fixed
  // bytes of the expected header before the byte-for-byte comparison.
  got.replace(1, 3, expected.substr(1, 3));
  EXPECT_EQ(got, expected);

  std::vector<char> rec(kL7RecordSize);
  for (int i = 0; i < 2; ++i) {
    file.InitRecord(rec.data());
    file.SetFieldData(0, rec.data(), TVariant::String("Widget"));
    file.AppendRecord(rec.data());
  }
  file.Close();
  const std::string bytes = ReadFileBytes(path);
  // The low byte of the next-value slot in the fifth descriptor: two appends gave 1 and 2, so it
  // reads 3.
  EXPECT_EQ(Byte(bytes, 68 + 4 * 48 + 42), 3);  // next value: one more than the last given
  TDbfFile again(path);
  ASSERT_TRUE(again.Open(TPagedFileMode::pfReadOnly));
  // Fields the records never set read back as null, while AI is numbered on each append.
  EXPECT_EQ(CanonicalDump(again), "1|NAME|Widget\n1|ID|<null>\n1|AMT|<null>\n1|TS|<null>\n1|AI|1\n"
                                  "2|NAME|Widget\n2|ID|<null>\n2|AMT|<null>\n2|TS|<null>\n2|AI|2\n");
}

std::string PropertiesBlock(std::uint16_t value_len) {
  // 16-byte block header, two 15-byte property descriptors, then one 4-byte value.
  std::string p(16 + 30 + 4, '\0');
  // The block header gives two descriptors. The value offset 46 = 16 + 2×15 points at the 4 bytes
  // after them.
  PutLe(p, 0, 2, 2);
  PutLe(p, 2, 16, 2);
  PutLe(p, 16 + 2, 1, 2);   // field 1 (NAME) ...
  p[16 + 4] = 1;            // ... is required
  PutLe(p, 31 + 2, 2, 2);   // field 2 (ID) ...
  p[31 + 4] = 4;            // ... has a default value
  PutLe(p, 31 + 11, 46, 2);
  PutLe(p, 31 + 13, value_len, 2);
  PutBe(p, 46, 0x80000007u, 4);
  return p;
}

TEST(Level7, PropertiesBlockGivesRequiredAndDefaultValues) {
  TempDir dir;
  const std::string path = dir / "p.dbf";
  WriteFileBytes(path, Level7Header(0, 1, PropertiesBlock(4)) + "\x1a");
  TDbfFile file(path);
  ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
  EXPECT_TRUE(file.FieldDefs()[0].Required());
  EXPECT_FALSE(file.FieldDefs()[1].Required());
  std::vector<char> rec(kL7RecordSize);
  file.InitRecord(rec.data());
  TVariant v;
  ASSERT_TRUE(file.GetFieldData(1, rec.data(), v));
  // InitRecord fills field 1 with the default from the properties block rather than leaving it
  // empty.
  EXPECT_EQ(v.integer(), 7);
}

TEST(Level7, PropertyValuePastTheHeaderIsRefused) {
  TempDir dir;
  const std::string path = dir / "p.dbf";
  WriteFileBytes(path, Level7Header(0, 1, PropertiesBlock(4000)) + "\x1a");
  TDbfFile file(path);
  // A value length of 4000 from offset 46 reaches past the header's end, so Open throws.
  EXPECT_THROW(file.Open(TPagedFileMode::pfReadOnly), EDbfError);
}

TEST(LockStamp, WritesCounterTimeAndComputerName) {
  TempDir dir;
  const RestoreOnExit<std::string> user(HostStampName(), TDbfFile::SetStampUserName);
  TDbfFile::SetStampUserName("HOSTX");
  TDbfFile file(dir / "s.dbf");
  file.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xBaseIV,
              Defs(4, {{"A", 'C', 2, 0}, {"_DBASELOCK", 'C', 16, 0}}), 0x57);
  std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
  file.InitRecord(rec.data());
  // Offset 3 is just past the first record byte and A's 2 bytes, where _DBASELOCK starts. It is
  // zeroed so that everything read below comes from StampLockField.
  std::memset(rec.data() + 3, 0, 16);
  file.AppendRecord(rec.data());
  const std::time_t before = std::time(nullptr);
  file.StampLockField(rec.data());
  const std::time_t after = std::time(nullptr);
  const auto* stamp = reinterpret_cast<const unsigned char*>(rec.data() + 3);
  // The first two bytes are a little-endian counter, expected to be 2 after one append.
  EXPECT_EQ(stamp[0] | (stamp[1] << 8), 2);
  // Hour, minute, second, then the date: the local time of the stamp, between the moments
  // read before and after it.
  std::tm tm {};
  tm.tm_hour = stamp[2];
  tm.tm_min = stamp[3];
  tm.tm_sec = stamp[4];
  tm.tm_year = stamp[5];
  tm.tm_mon = stamp[6] - 1;
  tm.tm_mday = stamp[7];
  // -1 lets mktime decide daylight saving for the stamped local time, so the result can be
  // compared with time().
  tm.tm_isdst = -1;
  const std::time_t stamped = std::mktime(&tm);
  EXPECT_LE(before, stamped);
  EXPECT_LE(stamped, after);
  // The name fills 8 bytes, padded with spaces: "HOSTX" plus three.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stamp) + 8, 8), "HOSTX   ");
}

}  // namespace
