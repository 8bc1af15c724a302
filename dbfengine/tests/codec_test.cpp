// Field encodings: the bytes each type stores, what reads back, and the values refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "DbfError.h"
#include "DbfFile.h"
#include "TestUtil.h"
#include "ValueText.h"

using namespace testutil;

namespace {

TDateTime Date(int y, int m, int d) {
  // A date EncodeDate refuses fails the test and yields 0.
  TDateTime dt = 0;
  EXPECT_TRUE(EncodeDate(y, m, d, dt));
  return dt;
}

// Two lowercase hex digits per byte: " -5" gives "202d35".
std::string Hex(std::string_view s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// A one-field table at a level, open in exclusive mode, with a record buffer.
struct OneField {
  // Declared before file, so the scratch folder exists before file is built from a path inside it.
  TempDir dir;
  TDbfFile file;
  std::vector<char> rec;
  OneField(int level, char letter, int size, int prec, int ldid = 0x57)
      : file(dir / "t.dbf") {
    TDbfFieldDefs defs(VersionOfLevel(level));
    defs.AddNative("F", letter, size, prec);
    file.Create(TPagedFileMode::pfExclusiveCreate, VersionOfLevel(level), defs, ldid);
    rec.assign(static_cast<std::size_t>(file.RecordLength()), ' ');
    file.InitRecord(rec.data());
  }
  std::string Bytes() const {
    const TDbfFieldDef& d = file.FieldDefs()[0];
    return std::string(rec.data() + d.Offset(), static_cast<std::size_t>(d.Size()));
  }
  // The bytes must be exactly the field's size; otherwise the assertion fails the test and nothing
  // is copied.
  void SetBytes(std::string_view b) {
    const TDbfFieldDef& d = file.FieldDefs()[0];
    ASSERT_EQ(b.size(), static_cast<std::size_t>(d.Size()));
    std::memcpy(rec.data() + d.Offset(), b.data(), b.size());
  }
};

struct EncodeCase {
  const char* name;
  int level;
  char letter;
  int size, prec;
  TVariant value;
  std::string hex;  // the field's bytes
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

// Encodes the value, compares the field's bytes, then decodes them. The check depends on the
// kinds. A float read back as currency must equal the float rounded to ten-thousandths. Currency
// read back as a float must be within 0.005. A float must be within half a unit of the last
// decimal: 0.005 plus a little for prec 2. Anything else must match exactly.
TEST_P(Encode, StoresTheseBytesAndReadsTheValueBack) {
  const EncodeCase& c = GetParam();
  OneField t(c.level, c.letter, c.size, c.prec);
  t.file.SetFieldData(0, t.rec.data(), c.value);
  EXPECT_EQ(Hex(t.Bytes()), c.hex);
  TVariant back;
  ASSERT_TRUE(t.file.GetFieldData(0, t.rec.data(), back));
  if (c.value.kind() == TVariant::Kind::Float && back.kind() == TVariant::Kind::Currency)
    EXPECT_EQ(back.currency(), std::llround(c.value.real() * 10000));
  else if (c.value.kind() == TVariant::Kind::Currency && back.kind() == TVariant::Kind::Float)
    EXPECT_NEAR(back.real(), static_cast<double>(c.value.currency()) / 10000, 0.005);
  else if (c.value.kind() == TVariant::Kind::Float)
    EXPECT_NEAR(back.real(), c.value.real(), std::pow(10.0, -c.prec) / 2 + 1e-12);
  else
    EXPECT_EQ(back, c.value);
}

// Text-stored cases write their bytes through Hex of the field's text, and binary cases give hex
// directly. In "CurrencyInN8_2", -1.2345 is rounded to "-1.23". In "CurrencyRoundsToNearest", the
// little-endian bytes ec2c are 0x2cec, which is 11500.
INSTANTIATE_TEST_SUITE_P(
    Types, Encode,
    ::testing::Values(
        EncodeCase{"NegativeInN3", 4, 'N', 3, 0, TVariant::Integer(-5), Hex(" -5")},
        EncodeCase{"FloatInN6_2", 4, 'N', 6, 2, TVariant::Float(3.14159), Hex("  3.14")},
        EncodeCase{"CurrencyInN8_2", 3, 'N', 8, 2, TVariant::Currency(-12345), Hex("   -1.23")},
        EncodeCase{"Date", 3, 'D', 8, 0, TVariant::DateTime(Date(2001, 3, 5)), Hex("20010305")},
        EncodeCase{"Logical", 4, 'L', 1, 0, TVariant::Boolean(true), Hex("T")},
        EncodeCase{"TextPadded", 4, 'C', 6, 0, TVariant::String("ab"), Hex("ab    ")},
        EncodeCase{"Level7IntZero", 7, 'I', 4, 0, TVariant::Integer(0), "80000000"},
        EncodeCase{"Level7IntMinusOne", 7, 'I', 4, 0, TVariant::Integer(-1), "7fffffff"},
        EncodeCase{"Level7DoubleZero", 7, 'O', 8, 0, TVariant::Float(0.0), "8000000000000000"},
        EncodeCase{"Level7DoubleMinusOne", 7, 'O', 8, 0, TVariant::Float(-1.0), "400fffffffffffff"},
        EncodeCase{"Level7TimeStamp", 7, '@', 8, 0, TVariant::DateTime(Date(2000, 1, 1)),
                   "42ccafc111700000"},
        EncodeCase{"FoxInt", 25, 'I', 4, 0, TVariant::Integer(-2), "feffffff"},
        EncodeCase{"FoxDouble", 25, 'B', 8, 0, TVariant::Float(2.5), "0000000000000440"},
        EncodeCase{"FoxDateTime", 25, 'T', 8, 0,
                   TVariant::DateTime(Date(2024, 3, 15) + EncodeTime(13, 45, 30, 0)),
                   "e18a250090c4f302"},
        // 1.15 is 11499.999... in binary; the nearest 1/10000 is kept, not the truncation.
        EncodeCase{"CurrencyRoundsToNearest", 25, 'Y', 8, 4, TVariant::Float(1.15),
                   "ec2c000000000000"},
        EncodeCase{"CurrencyNegative", 25, 'Y', 8, 4, TVariant::Currency(-123456),
                   "c01dfeffffffffff"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefuseCase {
  const char* name;
  int level;
  char letter;
  int size, prec;
  TVariant value;
};

class Refuse : public ::testing::TestWithParam<RefuseCase> {};

// The store must throw EDbfError with the field's name in double quotes and leave the buffer as it
// was. A store that returns fails the test.
TEST_P(Refuse, NamesTheFieldAndLeavesTheBytes) {
  const RefuseCase& c = GetParam();
  OneField t(c.level, c.letter, c.size, c.prec);
  const std::string before = t.Bytes();
  try {
    t.file.SetFieldData(0, t.rec.data(), c.value);
    FAIL() << "stored a value the field cannot hold";
  } catch (const EDbfError& e) {
    EXPECT_NE(e.Message().find("\"F\""), std::string::npos) << e.what();
  }
  EXPECT_EQ(t.Bytes(), before);
}

// An N3 field holds three characters, so 12345, and -123 with its sign, do not fit. N6_2 leaves
// three integer digits, as in "999.99". With the sign bit flipped as the level 7 Encode cases
// show, int32 min would become four zero bytes, which the Decode cases read as null.
INSTANTIATE_TEST_SUITE_P(
    Values, Refuse,
    ::testing::Values(RefuseCase{"DigitsBeyondN3", 4, 'N', 3, 0, TVariant::Integer(12345)},
                      RefuseCase{"SignBeyondN3", 4, 'N', 3, 0, TVariant::Integer(-123)},
                      RefuseCase{"IntegerPartBeyondN6_2", 4, 'N', 6, 2, TVariant::Float(12345.67)},
                      RefuseCase{"NotANumber", 4, 'N', 6, 2, TVariant::Float(std::nan(""))},
                      RefuseCase{"TextIntoNumber", 4, 'N', 6, 0, TVariant::String("12a")},
                      RefuseCase{"Level7IntMin", 7, 'I', 4, 0,
                                 TVariant::Integer(std::numeric_limits<std::int32_t>::min())},
                      RefuseCase{"FoxIntOverflow", 25, 'I', 4, 0, TVariant::Integer(1LL << 31)},
                      RefuseCase{"DateBeyond9999", 4, 'D', 8, 0, TVariant::DateTime(3e6)},
                      RefuseCase{"TextIntoDate", 4, 'D', 8, 0, TVariant::String("20010101")}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
  const char* name;
  int level;
  char letter;
  int size, prec;
  std::string bytes;
  TVariant expected;  // null: reads as null
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

// GetFieldData returns false exactly when the expected value is null, and v must still equal it.
TEST_P(Decode, ReadsStoredBytes) {
  const DecodeCase& c = GetParam();
  OneField t(c.level, c.letter, c.size, c.prec);
  t.SetBytes(c.bytes);
  TVariant v;
  EXPECT_EQ(t.file.GetFieldData(0, t.rec.data(), v), !c.expected.IsNull());
  EXPECT_EQ(v, c.expected);
}

// A blank or all-zero date is null, but an impossible month gives date-time 0. For logicals only T
// or t is true, Y is false and ? is null. A garbage number reads as 0, but blanks or asterisks
// read as null. At level 7 all-zero integers and doubles are null, while a FoxPro zero integer is
// 0.
INSTANTIATE_TEST_SUITE_P(
    Stored, Decode,
    ::testing::Values(
        DecodeCase{"ZeroDateIsNull", 4, 'D', 8, 0, "00000000", TVariant()},
        DecodeCase{"BlankDateIsNull", 4, 'D', 8, 0, "        ", TVariant()},
        DecodeCase{"ImpossibleDateIsZeroDate", 4, 'D', 8, 0, "20011301", TVariant::DateTime(0)},
        DecodeCase{"LetterYIsFalse", 4, 'L', 1, 0, "Y", TVariant::Boolean(false)},
        DecodeCase{"LowerTIsTrue", 4, 'L', 1, 0, "t", TVariant::Boolean(true)},
        DecodeCase{"QuestionMarkIsNull", 4, 'L', 1, 0, "?", TVariant()},
        DecodeCase{"LeftAlignedZeroPadded", 4, 'N', 5, 0, std::string("12\0\0\0", 5), TVariant::Integer(12)},
        DecodeCase{"GarbageNumberIsZero", 4, 'N', 5, 0, "  a1 ", TVariant::Integer(0)},
        DecodeCase{"BlankNumberIsNull", 4, 'N', 5, 2, "     ", TVariant()},
        DecodeCase{"AsterisksAreNull", 4, 'N', 5, 0, "*****", TVariant()},
        DecodeCase{"TextKeepsLeadingSpaces", 4, 'C', 5, 0, "  ab ", TVariant::String("  ab")},
        DecodeCase{"Level7ZeroIntIsNull", 7, 'I', 4, 0, std::string(4, '\0'), TVariant()},
        DecodeCase{"Level7ZeroDoubleIsNull", 7, 'O', 8, 0, std::string(8, '\0'), TVariant()},
        DecodeCase{"FoxZeroDateTimeIsNull", 25, 'T', 8, 0, std::string(8, '\0'), TVariant()},
        DecodeCase{"FoxZeroIntIsZero", 25, 'I', 4, 0, std::string(4, '\0'), TVariant::Integer(0)}),
    [](const auto& info) { return std::string(info.param.name); });

// Stored bytes that decode outside what a date or double may hold must raise EDbfError naming the
// file, never yield a value.
TEST(Decode, BinaryDatesAndDoublesOutOfRangeNameTheFile) {
  struct Bad {
    int level;
    char letter;
    std::string bytes;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::string nan_be(8, '\0');
  std::uint64_t bits;
  std::memcpy(&bits, &nan, 8);
  // Puts the quiet NaN's bit pattern most significant byte first.
  for (int i = 0; i < 8; ++i) nan_be[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
  const Bad cases[] = {
      {25, 'T', std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8)},   // Julian day 1
      {25, 'T', std::string("\xe1\x8a\x25\x00\xff\xff\xff\x7f", 8)},   // ms past a day
      {7, '@', nan_be},
      {7, '@', std::string("\x7f\xef\xff\xff\xff\xff\xff\xff", 8)},    // year far past 9999
      {25, 'B', std::string("\x00\x00\x00\x00\x00\x00\xf8\x7f", 8)},   // NaN
  };
  for (const Bad& b : cases) {
    OneField t(b.level, b.letter, 8, 0);
    t.SetBytes(b.bytes);
    TVariant v;
    try {
      // The result is ignored; only whether it throws counts.
      t.file.GetFieldData(0, t.rec.data(), v);
      ADD_FAILURE() << b.letter << " read " << Hex(b.bytes) << " without an error";
    } catch (const EDbfError& e) {
      EXPECT_EQ(e.FileName(), t.file.FileName());
    }
  }
}

// Numbers with decimals are written as C's printf writes them ("%.*f": the exact binary value
// rounded, ties to even), with a minus sign only where a digit other than 0 remains.
TEST(Encode, DecimalsAreRoundedAsPrintfRoundsThem) {
  // N20_0, used only by the integer loop below; each decimal precision gets its own field f.
  OneField t(4, 'N', 20, 0);
  // Includes exact ties such as 0.125 and 2.5, decimal ties that binary cannot hold such as 1.005,
  // a subnormal, and values beyond a double's exact integers.
  const double values[] = {0.125, 0.375, 2.5, -2.5, 1.005, 123456.785, 0.1, 1.0 / 3, -0.004, -0.0,
                           5e-324, 1e15 + 0.3, 9007199254740993.0, -98765.4321, 0.5, 1.5, 1e18};
  for (int prec : {1, 2, 3, 6, 15}) {
    OneField f(4, 'N', 20, prec);
    for (double v : values) {
      char want[64];
      int n = std::snprintf(want, sizeof want, "%.*f", prec, v);
      // Drops the minus when only zeros and the point follow. At prec 2, -0.004 prints "-0.00" and
      // becomes "0.00", and -0.0 does the same.
      if (want[0] == '-' && std::strspn(want + 1, "0.") == static_cast<std::size_t>(n - 1)) {
        std::memmove(want, want + 1, static_cast<std::size_t>(n));
        --n;
      }
      // For example 1e18 at prec 6 prints 26 characters.
      if (n > 20) continue;  // refused: not this test's concern
      f.file.SetFieldData(0, f.rec.data(), TVariant::Float(v));
      // Right-aligned, padded with spaces to the field's 20 bytes.
      EXPECT_EQ(f.Bytes(), std::string(static_cast<std::size_t>(20 - n), ' ') + want) << v << " with " << prec;
    }
  }
  // Integers are written as plain decimal, right-aligned. min+1 is -9223372036854775807, twenty
  // characters, which fill the field exactly.
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1234567890123456789},
                         std::numeric_limits<std::int64_t>::min() + 1}) {
    t.file.SetFieldData(0, t.rec.data(), TVariant::Integer(v));
    const std::string text = std::to_string(v);
    EXPECT_EQ(t.Bytes(), std::string(20 - text.size(), ' ') + text);
  }
}

TEST(Encode, LongTextIsCutToTheField) {
  // Only the first three bytes of "abcdef" are kept.
  OneField t(4, 'C', 3, 0);
  t.file.SetFieldData(0, t.rec.data(), TVariant::String("abcdef"));
  EXPECT_EQ(t.Bytes(), "abc");
}

// Non-text values are written as their text, left-aligned and space padded; true becomes "True".
TEST(Encode, NonTextValuesIntoTextFieldsUseTheValueText) {
  OneField t(4, 'C', 8, 0);
  t.file.SetFieldData(0, t.rec.data(), TVariant::Integer(42));
  EXPECT_EQ(t.Bytes(), "42      ");
  t.file.SetFieldData(0, t.rec.data(), TVariant::Float(2.5));
  EXPECT_EQ(t.Bytes(), "2.5     ");
  t.file.SetFieldData(0, t.rec.data(), TVariant::Boolean(true));
  EXPECT_EQ(t.Bytes(), "True    ");
}

TEST(Decode, MemoReferenceForms) {
  OneField t(4, 'M', 10, 0);
  // Right-aligned, all blank, zero padded, and left-aligned with NUL padding all read as block
  // numbers; blanks read as 0.
  const std::pair<std::string, std::uint64_t> refs[] = {
      {"         0", 0}, {"          ", 0}, {"0000000012", 12}, {std::string("12\0\0\0\0\0\0\0\0", 10), 12},
      {"9999999999", 9999999999ULL}};
  for (const auto& [bytes, block] : refs) {
    t.SetBytes(bytes);
    EXPECT_EQ(t.file.GetMemoBlock(0, t.rec.data()), block) << Hex(bytes);
  }
  // Writing a block stores it zero padded to the field's ten digits.
  t.file.SetMemoBlock(0, t.rec.data(), 12);
  EXPECT_EQ(t.Bytes(), "0000000012");
}

TEST(Decode, NullFlagWinsOverStoredData) {
  TempDir dir;
  const std::string path = CopyFixture("vfp.dbf", dir);
  // The table's .fpt is copied too, since the fixture's table is opened with it.
  CopyFixture("vfp.fpt", dir);
  TDbfFile file(path);
  ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
  std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
  ASSERT_TRUE(file.ReadRecord(1, rec.data()));
  TVariant v;
  ASSERT_TRUE(file.GetFieldData(0, rec.data(), v));
  EXPECT_EQ(v.str(), "Zo\xc3\xab");
  const TDbfFieldDef& flags = file.FieldDefs()[file.NullFlagsField()];
  // Sets the bit at field 0's null position in the null-flags field. The same record bytes then
  // read as null and GetFieldData returns false.
  rec[static_cast<std::size_t>(flags.Offset())] |= 1 << file.FieldDefs()[0].NullPosition();
  EXPECT_FALSE(file.GetFieldData(0, rec.data(), v));
  EXPECT_TRUE(v.IsNull());
}

TEST(NewRecord, BinaryFieldsStartAsZeroBytes) {
  TempDir dir;
  TDbfFieldDefs defs(TXBaseVersion::xFoxPro);
  defs.AddNative("B", 'B', 8, 0);
  defs.AddNative("T", 'T');
  defs.AddNative("G", 'G', 4, 0);
  defs.AddNative("Y", 'Y');
  defs.AddNative("C", 'C', 3, 0);
  TDbfFile file(dir / "n.dbf");
  file.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xFoxPro, defs, 3);
  // Filled with 'x' so that any byte InitRecord does not write would show in the comparison.
  std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()), 'x');
  file.InitRecord(rec.data());
  // T and Y are given no size, yet the expected layout gives each 8 bytes. The deletion byte and C
  // start as spaces, and the binary fields start as zero bytes.
  EXPECT_EQ(std::string(rec.data(), rec.size()), " " + std::string(8 + 8 + 4 + 8, '\0') + "   ");
  TVariant v;
  EXPECT_FALSE(file.GetFieldData(1, rec.data(), v));  // a date-time that is not there yet
  // A zero general field reads as block 0.
  EXPECT_EQ(file.GetMemoBlock(2, rec.data()), 0u);
}

TEST(Text, ConvertsThroughTheTablesCodePage) {
  OneField t(4, 'C', 6, 0, 0x26);  // 866, Russian
  t.file.SetFieldData(0, t.rec.data(), TVariant::String("\xd0\x9f\xd1\x80\xd0\xb8"));  // "При"
  // On page 866 each of the three Cyrillic letters takes one byte, and the rest of the field is
  // spaces.
  EXPECT_EQ(Hex(t.Bytes()), "8fe0a8202020");
  // A value longer than the field is cut on a character boundary of the table's page.
  OneField j(25, 'C', 3, 0, 0x13);  // 932, Japanese
  j.file.SetFieldData(0, j.rec.data(), TVariant::String("\xe6\x97\xa5\xe6\x9c\xac"));  // two kanji, 4 bytes
  // The two kanji take four bytes and the field three, so only the first, two bytes, fits,
  // followed by a space.
  EXPECT_EQ(Hex(j.Bytes()), "93fa20");
}

}  // namespace
