// Tables and memos the engine writes read back with the same values in python3-dbfread and
// Perl XBase.
#include <gtest/gtest.h>

#include <cmath>

#include "CodePage.h"
#include "DbfFile.h"
#include "TestUtil.h"
#include "ValueText.h"

using namespace testutil;

namespace {

// One column for AddNative: name, type letter, width and decimal count.
struct Field {
  const char* name;
  char letter;
  int size, prec;
};

TDateTime Date(int y, int m, int d) {
  TDateTime dt = 0;
  EncodeDate(y, m, d, dt);
  return dt;
}

const std::string kLongNote(700, 'x');

// Rows for the fields every level has: C, N, N with decimals, D, L, M.
std::vector<std::vector<TVariant>> CommonRows() {
  // Three rows cover the cases: full values with a CR LF inside the memo, then a UTF-8 name with a
  // null date and the 700-character memo, then a row where every field is null.
  return {
      {TVariant::String("Smith"), TVariant::Integer(42), TVariant::Float(1234.5),
       TVariant::DateTime(Date(2001, 3, 5)), TVariant::Boolean(true), TVariant::String("hello\r\nworld")},
      {TVariant::String("M\xc3\xbcller"), TVariant::Integer(-7), TVariant::Float(-0.25), TVariant(),
       TVariant::Boolean(false), TVariant::String(kLongNote)},
      {TVariant(), TVariant(), TVariant(), TVariant(), TVariant(), TVariant()},
  };
}
const std::vector<Field> kCommon = {{"NAME", 'C', 10, 0}, {"CNT", 'N', 6, 0}, {"AMT", 'N', 8, 2},
                                    {"DAY", 'D', 8, 0},   {"OK", 'L', 1, 0},   {"NOTE", 'M', 10, 0}};
// Expected dump as record|field|value lines: nulls print as <null>, dates in ISO form, and the
// memo's CR LF as escaped text. The engine's own reader and dbfread must both produce exactly
// this.
const std::string kCommonDump =
    "1|NAME|Smith\n1|CNT|42\n1|AMT|1234.5\n1|DAY|2001-03-05\n1|OK|T\n1|NOTE|hello\\r\\nworld\n"
    "2|NAME|M\xc3\xbcller\n2|CNT|-7\n2|AMT|-0.25\n2|DAY|<null>\n2|OK|F\n2|NOTE|" + kLongNote + "\n"
    "3|NAME|<null>\n3|CNT|<null>\n3|AMT|<null>\n3|DAY|<null>\n3|OK|<null>\n3|NOTE|<null>\n";

// Creates out.dbf at the version for the level, passing ldid as the language driver. Each row's
// values match fields by position. The file is closed before returning so the other readers see
// the finished file.
std::string Write(const TempDir& dir, int level, int ldid, const std::vector<Field>& fields,
                  const std::vector<std::vector<TVariant>>& rows) {
  const std::string path = dir / "out.dbf";
  TDbfFieldDefs defs(VersionOfLevel(level));
  for (const Field& f : fields) defs.AddNative(f.name, f.letter, f.size, f.prec);
  TDbfFile file(path);
  file.Create(TPagedFileMode::pfExclusiveCreate, VersionOfLevel(level), defs, ldid);
  // One buffer, sized by the file's record length, is reused for every row. InitRecord resets it
  // each time so no value carries over from the previous row.
  std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
  for (const auto& row : rows) {
    file.InitRecord(rec.data());
    for (std::size_t i = 0; i < row.size(); ++i) file.SetFieldData(static_cast<int>(i), rec.data(), row[i]);
    file.AppendRecord(rec.data());
  }
  file.Close();
  return path;
}

// Reopens the table read-only and prints it in the same canonical format the peer scripts use.
std::string OurDump(const std::string& path) {
  TDbfFile file(path);
  EXPECT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
  return CanonicalDump(file);
}

TEST(PeerWrite, DbaseIiiReadsBackInDbfread) {
  // Sets the process ANSI code page back when the test ends, since the line below changes it.
  const RestoreOnExit<int> ansi(codepage::AnsiCodePage(), codepage::SetAnsiCodePage);
  codepage::SetAnsiCodePage(1252);  // a dBase III table stores no code page: it is the ANSI one
  TempDir dir;
  const std::string path = Write(dir, 3, 0, kCommon, CommonRows());
  EXPECT_EQ(OurDump(path), kCommonDump);
  int st = -1;
  // The table stores no code page, so dbfread is given one, for example "--encoding=cp1252".
  const std::string dbfread = testutil::Run(std::string(VX_SYSTEM_PYTHON) + " " VX_TESTS_DIR "/dbfread_dump.py '" + path +
                                  "' --encoding=cp" + std::to_string(codepage::AnsiCodePage()), &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(dbfread, kCommonDump);
}

TEST(PeerWrite, DbaseIvWithBlockMemosReadsBackInDbfread) {
  TempDir dir;
  const std::string path = Write(dir, 4, 0x57, kCommon, CommonRows());
  EXPECT_EQ(OurDump(path), kCommonDump);
  // The dbase4_memo flag makes dbfread read the level-4 block memo file.
  EXPECT_EQ(DbfreadDump(path, /*dbase4_memo=*/true), kCommonDump);
}

TEST(PeerWrite, DbaseAndFoxPro2ReadBackInPerlXBase) {
  ASSERT_TRUE(HavePerlXBase()) << kPerlXBaseMissing;
  const RestoreOnExit<int> ansi(codepage::AnsiCodePage(), codepage::SetAnsiCodePage);
  codepage::SetAnsiCodePage(1252);
  // Perl XBase returns raw bytes, so the expected name is the UTF-8 text converted to the ANSI
  // code page.
  const std::string ansi_name = codepage::Ansi().FromUtf8("M\xc3\xbcller");
  // Perl XBase prints dates as YYYYMMDD and logicals as 1/0. Nulls print as <undef>, but an empty
  // character field prints as an empty string.
  const std::string expected =
      "1|NAME|Smith\n1|CNT|42\n1|AMT|1234.5\n1|DAY|20010305\n1|OK|1\n1|NOTE|hello\\r\\nworld\n"
      "2|NAME|" + ansi_name + "\n2|CNT|-7\n2|AMT|-0.25\n2|DAY|<undef>\n2|OK|0\n2|NOTE|" + kLongNote + "\n"
      "3|NAME|\n3|CNT|<undef>\n3|AMT|<undef>\n3|DAY|<undef>\n3|OK|<undef>\n3|NOTE|<undef>\n";
  // The same expected text must hold at each of the three levels.
  for (int level : {3, 4, 25}) {
    TempDir dir;
    const std::string path = Write(dir, level, level == 25 ? 0x03 : 0x57, kCommon, CommonRows());
    int st = -1;
    EXPECT_EQ(testutil::Run("perl " VX_TESTS_DIR "/xbase_dump.pl '" + path + "'", &st), expected) << "level " << level;
    EXPECT_EQ(st, 0);
  }
}

TEST(PeerWrite, VisualFoxProTypesReadBackInDbfread) {
  std::vector<Field> fields = kCommon;
  // At level 25 the memo field is declared 4 wide instead of 10.
  fields.back() = {"NOTE", 'M', 4, 0};
  for (Field f : {Field{"I", 'I', 4, 0}, Field{"DBL", 'B', 8, 0}, Field{"TS", 'T', 8, 0}, Field{"CUR", 'Y', 8, 4}})
    fields.push_back(f);
  auto rows = CommonRows();
  // The extra values follow the I, DBL, TS, CUR columns in order. Currency(-123456) is expected
  // back as -12.3456, that is, in units of 1/10000.
  rows[0].insert(rows[0].end(), {TVariant::Integer(7), TVariant::Float(2.5),
                                 TVariant::DateTime(Date(2024, 3, 15) + EncodeTime(13, 45, 30, 0)),
                                 TVariant::Float(1.15)});
  rows[1].insert(rows[1].end(), {TVariant::Integer(-2147483647), TVariant::Float(-0.125), TVariant(),
                                 TVariant::Currency(-123456)});
  rows[2].insert(rows[2].end(), {TVariant(), TVariant(), TVariant(), TVariant()});
  TempDir dir;
  const std::string path = Write(dir, 25, 0x03, fields, rows);
  // The header's first byte must be 0x30 for this level and field set.
  EXPECT_EQ(static_cast<unsigned char>(ReadFileBytes(path)[0]), 0x30);
  // The expected text is spliced together: each record's lines from kCommonDump up to and
  // including its NOTE line, then that record's four extra lines.
  std::string expected;
  std::size_t pos = 0;
  const char* extras[3] = {"|I|7\n%d|DBL|2.5\n%d|TS|2024-03-15T13:45:30\n%d|CUR|1.1500\n",
                           "|I|-2147483647\n%d|DBL|-0.125\n%d|TS|<null>\n%d|CUR|-12.3456\n",
                           // binary FoxPro numbers have no null without a null flag
                           "|I|0\n%d|DBL|0\n%d|TS|<null>\n%d|CUR|0.0000\n"};
  for (int r = 1; r <= 3; ++r) {
    const std::string tag = std::to_string(r) + "|NOTE|";
    // The search starts at pos, just past the previous record's lines.
    const std::size_t line = kCommonDump.find(tag, pos);
    const std::size_t end = kCommonDump.find('\n', line) + 1;
    expected += kCommonDump.substr(pos, end - pos);
    char buf[200];
    // The first extra line gets its record number from the to_string prefix below. The three %d
    // fill the others, so r=2 gives "2|I|-2147483647\n2|DBL|-0.125\n…".
    std::snprintf(buf, sizeof buf, extras[r - 1], r, r, r);
    expected += std::to_string(r) + buf;
    pos = end;
  }
  EXPECT_EQ(OurDump(path), expected);
  EXPECT_EQ(DbfreadDump(path), expected);
}

}  // namespace
