// Expressions bound to the fields of a table file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DbfError.h"
#include "DbfFile.h"
#include "DbfParser.h"
#include "ValueText.h"

namespace {

// If EncodeDate rejects the date, the test is marked failed, but the still-zero dt is returned, so
// the caller carries on.
TDateTime Date(int y, int m, int d) {
  TDateTime dt = 0;
  EXPECT_TRUE(EncodeDate(y, m, d, dt));
  return dt;
}

// A dBase IV table in memory, code page 850, with one record buffer per row.
struct People {
  // Three named rows plus one blank row. Row numbers in the expected strings therefore run 1 to 4,
  // and row 4 is always the blank one.
  TDbfFile file{"people.dbf"};
  std::vector<std::vector<char>> rows;

  People() {
    TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
    defs.AddNative("NAME", 'C', 10);
    defs.AddNative("AGE", 'N', 3);
    defs.AddNative("SALARY", 'N', 10, 2);
    defs.AddNative("BIG", 'N', 12);
    defs.AddNative("BORN", 'D');
    defs.AddNative("OK", 'L');
    file.Create(TPagedFileMode::pfMemoryCreate, TXBaseVersion::xBaseIV, defs, 0x37);
    Add("SMITH", 42, 1234.5, 5000000000LL, Date(2001, 3, 5), true);
    Add("Müller", 7, 10.25, 1, Date(1999, 12, 31), false);
    Add("jones", 30, 99.0, 2, Date(1970, 1, 1), true);
    rows.emplace_back(static_cast<std::size_t>(file.RecordLength()));
    file.InitRecord(rows.back().data());  // every field blank
  }
  // InitRecord first blanks every field. The field numbers 0 to 5 follow the order of AddNative in
  // the constructor.
  void Add(const char* name, int age, double salary, long long big, TDateTime born, bool ok) {
    std::vector<char> r(static_cast<std::size_t>(file.RecordLength()));
    file.InitRecord(r.data());
    file.SetFieldData(0, r.data(), TVariant::String(name));
    file.SetFieldData(1, r.data(), TVariant::Integer(age));
    file.SetFieldData(2, r.data(), TVariant::Float(salary));
    file.SetFieldData(3, r.data(), TVariant::Integer(big));
    file.SetFieldData(4, r.data(), TVariant::DateTime(born));
    file.SetFieldData(5, r.data(), TVariant::Boolean(ok));
    rows.push_back(std::move(r));
  }
  // The rows (1-based) that pass a filter.
  std::string Passing(TDbfParser& p) {
    // Row numbers are appended as bare digits, so "13" means rows 1 and 3. This reads
    // unambiguously only while there are fewer than ten rows.
    std::string out;
    for (std::size_t k = 0; k < rows.size(); ++k)
      if (p.Evaluate(rows[k].data()).Boolean()) out += std::to_string(k + 1);
    return out;
  }
};

// Whichever exception the parse raises, a failed parse must leave the parser without an
// expression. A text that compiles yields "no error".
std::string ErrorOf(TDbfParser& p, const std::string& text) {
  try {
    p.Parse(text);
  } catch (const EDbfError& e) {
    EXPECT_FALSE(p.HasExpression());
    return e.Message();
  } catch (const EParserException& e) {
    EXPECT_FALSE(p.HasExpression());
    return e.what();
  }
  return "no error";
}

// Converted names compare without their padding: "NAME = 'SMITH'" passes here but fails in raw
// mode at the end. In the blank row AGE reads as 0, OK as false and DTOS as eight spaces, which is
// why row 4 appears in "14", "24" and the blank-date case.
TEST(DbfParser, FiltersSeeConvertedText) {
  People t;
  TDbfParser p(t.file, TStringFieldMode::smConverted);
  p.SetPartialMatch(true);
  const struct {
    const char* filter;
    const char* rows;
  } cases[] = {
      {"NAME = 'sm*'", "1"},
      {"NAME = 'MÜLLER'", "2"},
      {"NAME = '*L*'", "2"},
      {"NAME = ''", "4"},
      {"AGE > 10 AND OK", "13"},
      {"SALARY * 2 > 200.0", "1"},
      {"BIG > 2147483647 OR AGE = 0", "14"},
      {"NOT OK", "24"},
      {"DTOS(BORN) < '2000' AND DTOS(BORN) > '0'", "23"},
      {"DTOS(BORN) = '        '", "4"},
      {"UPPER(NAME) = 'JONES'", "3"},
      {"STR(AGE, 3) + NAME = ' 42SMITH'", "1"},
      {"SUBSTR(NAME, 2, 2) = 'üL'", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    p.Parse(c.filter);
    EXPECT_EQ(t.Passing(p), c.rows);
  }
  p.Parse("NAME = 'm*'");
  EXPECT_EQ(t.Passing(p), "2");
  // The option takes effect on the next evaluation without a new Parse. 'm*' stops matching
  // "Müller" once case matters.
  p.SetCaseInsensitive(false);
  EXPECT_EQ(t.Passing(p), "");
  p.SetPartialMatch(false);
  p.Parse("NAME = 'SMITH'");
  EXPECT_EQ(t.Passing(p), "1");
  // The same text on raw fields compares the padded bytes.
  p.SetStringFieldMode(TStringFieldMode::smRaw);
  EXPECT_EQ(t.Passing(p), "");
}

TEST(DbfParser, RawFieldsAreTheStoredBytesInTheTablesCodePage) {
  People t;
  TDbfParser p(t.file);
  p.Parse("NAME");
  // A lone field compiles to no steps and is reported as the field's number.
  EXPECT_EQ(p.StepCount(), 0u);
  EXPECT_EQ(p.SingleField(), 0);
  EXPECT_EQ(p.Evaluate(t.rows[0].data()).s, "SMITH     ");
  EXPECT_EQ(p.Evaluate(t.rows[1].data()).s, "M\x81ller    ");  // ü is 0x81 in 850

  // UPPER works on the page's own letters; a constant is put into the page too.
  p.Parse("UPPER(NAME)");
  // The upper-casing is done on the page's bytes, so the expected text is written as page bytes,
  // not UTF-8.
  EXPECT_EQ(p.Evaluate(t.rows[1].data()).s, "M\x9ALLER    ");
  p.SetPartialMatch(true);
  p.SetCaseInsensitive(false);
  // The constant is converted into the page, so its ü equals the stored byte even with case
  // sensitivity on.
  p.Parse("NAME = 'Mül*'");
  EXPECT_EQ(t.Passing(p), "2");

  // A zero byte inside a field is data: the value is bounded by the field, not by the zero.
  std::vector<char> r = t.rows[0];
  // The ten NAME bytes are overwritten in place at the field's offset, leaving the other fields of
  // row 1 as they were.
  std::memcpy(r.data() + t.file.FieldDefs()[0].Offset(), "AB\0CD\0\0\0\0\0", 10);
  p.Parse("NAME");
  EXPECT_EQ(p.Evaluate(r.data()).s, std::string_view("AB\0CD\0\0\0\0\0", 10));
  // Counting from 1 over "AB\0CD", positions 4 and 5 are C and D.
  p.Parse("SUBSTR(NAME, 4, 2)");
  EXPECT_EQ(p.Evaluate(r.data()).s, "CD");
}

// A string key's length is the sum of its parts, so UPPER(NAME)+DTOS(BORN) is 10+8=18. Non-string
// keys have a fixed binary length: 4 for integers, 8 for floats, large integers and dates, and 1
// for booleans.
TEST(DbfIndexParser, KeysAndTheirLengths) {
  People t;
  TDbfIndexParser p(t.file);
  const struct {
    const char* key;
    TExpressionType type;
    int length;
    const char* first;  // the key of row 1, for string keys
    const char* blank;  // the key of the blank row
  } cases[] = {
      {"NAME", TExpressionType::etString, 10, "SMITH     ", "          "},
      {"UPPER(NAME) + DTOS(BORN)", TExpressionType::etString, 18, "SMITH     20010305",
       "                  "},
      {"DTOS(BORN)", TExpressionType::etString, 8, "20010305", "        "},
      {"STR(AGE)", TExpressionType::etString, 10, "        42", "         0"},
      {"STR(SALARY, 10, 2) + NAME", TExpressionType::etString, 20, "   1234.50SMITH     ",
       "      0.00          "},
      {"SUBSTR(NAME, 1, 3)", TExpressionType::etString, 3, "SMI", "   "},
      {"AGE", TExpressionType::etInteger, 4, nullptr, nullptr},
      {"SALARY", TExpressionType::etFloat, 8, nullptr, nullptr},
      {"BIG", TExpressionType::etLargeInt, 8, nullptr, nullptr},
      {"BORN", TExpressionType::etDateTime, 8, nullptr, nullptr},
      {"OK", TExpressionType::etBoolean, 1, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    p.Parse(c.key);
    EXPECT_EQ(p.ResultType(), c.type);
    EXPECT_EQ(p.ResultLength(), c.length);
    if (c.first != nullptr) {
      EXPECT_EQ(p.KeyText(t.rows[0].data()), c.first);
      EXPECT_EQ(p.KeyText(t.rows[3].data()), c.blank);
    }
  }
  // 42*2+1 = 85. An integer key still evaluates to a number.
  p.Parse("AGE * 2 + 1");
  EXPECT_EQ(p.Evaluate(t.rows[0].data()).i, 85);
}

// Eleven NAMEs of 10 bytes each make 110, over the 100 limit. STR(AGE, 100) shows that exactly 100
// is allowed.
TEST(DbfIndexParser, FieldErrorsAndLongKeys) {
  People t;
  TDbfIndexParser p(t.file);
  EXPECT_EQ(ErrorOf(p, "UPPER(NAMES)"), "Index based on unknown field \"NAMES\".");
  std::string key = "NAME";
  for (int k = 0; k < 10; ++k) key += " + NAME";
  EXPECT_EQ(ErrorOf(p, key),
            "Index result for \"" + key + "\" too long, >100 characters (110).");
  EXPECT_EQ(ErrorOf(p, "STR(AGE, 101)"),
            "Index result for \"STR(AGE, 101)\" too long, >100 characters (101).");
  p.Parse("STR(AGE, 100)");
  EXPECT_EQ(p.ResultLength(), 100);
}

// The memo and 'Y' fields get no variable, and a filter parser reports them with the same index
// wording.
TEST(DbfParser, FieldsWithoutAVariableType) {
  TDbfFile file("odd.dbf");
  TDbfFieldDefs defs(TXBaseVersion::xFoxPro);
  defs.AddNative("NOTE", 'M', 4);
  defs.AddNative("PRICE", 'Y');
  defs.AddNative("STR", 'C', 5);
  defs.AddNative("WHEN", 'T');
  file.Create(TPagedFileMode::pfMemoryCreate, TXBaseVersion::xFoxPro, defs, 0x03);
  TDbfParser p(file);
  EXPECT_EQ(ErrorOf(p, "NOTE = 'x'"), "Field \"NOTE\" is an invalid field type to base index on.");
  EXPECT_EQ(ErrorOf(p, "PRICE > 1"), "Field \"PRICE\" is an invalid field type to base index on.");
  // A field named like a word is the word.
  EXPECT_EQ(ErrorOf(p, "STR = 'x'"), "Function or operand has too few arguments");
  // The 'T' field works as a date. Its half-day fraction is dropped by DTOS, and a blank 'T' field
  // gives eight spaces.
  p.Parse("DTOS(WHEN)");
  std::vector<char> r(static_cast<std::size_t>(file.RecordLength()));
  file.InitRecord(r.data());
  EXPECT_EQ(p.Evaluate(r.data()).s, "        ");
  file.SetFieldData(3, r.data(), TVariant::DateTime(Date(2024, 3, 15) + 0.5));
  EXPECT_EQ(p.Evaluate(r.data()).s, "20240315");
}

}  // namespace
