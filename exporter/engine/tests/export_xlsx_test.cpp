// The workbook writer, read back by python3-openpyxl and by headless LibreOffice (through its
// conversion to CSV): awkward values, sheets split by rows, the look of the sheets, the limits
// of a cell and a sheet as clear errors, export modes and kill safety.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include "ExactNumbers.h"
#include "ExportXLSX.h"
#include "KillChild.h"
#include "MarkupPeers.h"
#include "TestSupport.h"

using namespace testsupport;
using namespace markuppeers;

namespace {

class XlsxWriter : public WriterTest {};

void AwkwardSource(TMemDataSet& ds, int records) {
  using enum TFieldType;
  ds.FieldDefs.Add({"ID", ftInteger, 0});
  ds.FieldDefs.Add({"BIG", ftLargeint, 0});
  ds.FieldDefs.Add({"AMOUNT", ftFloat, 0});
  ds.FieldDefs.Add({"PRICE", ftCurrency, 0});
  ds.FieldDefs.Add({"NAME", ftString, 40});
  ds.FieldDefs.Add({"DAY", ftDate, 0});
  ds.FieldDefs.Add({"STAMP", ftDateTime, 0});
  ds.FieldDefs.Add({"AT", ftTime, 0});
  ds.FieldDefs.Add({"NOTE", ftMemo, 0});
  ds.FieldDefs.Add({"OK", ftBoolean, 0});
  const TVariant null;
  const std::int64_t two53 = std::int64_t{1} << 53;
  const std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::vector<TVariant>> awkward = {
      {TVariant::Integer(0), TVariant::Integer(two53), TVariant::Float(0.1), TVariant::Currency(-1),
       TVariant::String("Fran\xC3\xA7ois \xE2\x82\xAC \xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"),
       TVariant::DateTime(61), TVariant::DateTime(45366.5), TVariant::DateTime(0.75), TVariant::String("a, \"b\""),
       TVariant::Boolean(false)},
      {TVariant::Integer(-2147483647 - 1), TVariant::Integer(two53 + 1), TVariant::Float(-1.5e-300),
       TVariant::Currency(std::numeric_limits<std::int64_t>::max()), TVariant::String("  lead"), TVariant::DateTime(1),
       TVariant::DateTime(-693593), null, TVariant::String(std::string(TMoxExport2XLSX::kMaxTextChars, 'w')),
       TVariant::Boolean(true)},
      {TVariant::Integer(2147483647), TVariant::Integer(-two53), TVariant::Float(1.7976931348623157e308),
       TVariant::Currency(0), TVariant::String("x"), TVariant::DateTime(2958465), TVariant::DateTime(2.5),
       TVariant::DateTime(0), TVariant::String("tab\there\nline two"), null},
      {null, null, TVariant::Float(4.9e-324), null, null, null, null, null, null, null},
      {TVariant::Integer(-1), TVariant::Integer(min64), TVariant::Float(123456789.12345678),
       TVariant::Currency(12345678), TVariant::String("\xC3\xA9t\xC3\xA9 <&>"), TVariant::DateTime(45366),
       TVariant::DateTime(36526 + 23.0 / 24 + 59.0 / 1440 + 59.0 / 86400), TVariant::DateTime(0.5 + 1.0 / 86400),
       TVariant::String("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"), TVariant::Boolean(false)},
  };
  for (const auto& row : awkward) ds.AppendRow(row);
  for (int i = static_cast<int>(awkward.size()); i < records; ++i)
    ds.AppendRow({TVariant::Integer(i), TVariant::Integer((i % 2 ? -1 : 1) * static_cast<std::int64_t>(i) * 1000003),
                  TVariant::Float(i / 7.0), TVariant::Currency(i * 125), TVariant::String("row " + std::to_string(i)),
                  TVariant::DateTime(40000 + i % 3000), TVariant::DateTime(40000 + i / 8.0),
                  TVariant::DateTime((i % 96) / 96.0), TVariant::String("n" + std::to_string(i % 13)),
                  TVariant::Boolean(i % 3 == 0)});
  ds.Open();
}

struct Cell {
  char kind;  // N number, S text, B boolean, D date or time as shown
  std::string value;
};
using Cells = std::map<std::tuple<int, int, int>, Cell>;  // sheet, row, column

std::string Escaped(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '\\') r += "\\\\";
    else if (c == '\t') r += "\\t";
    else if (c == '\n') r += "\\n";
    else if (c == '\r') r += "\\r";
    else r += c;
  }
  return r;
}

std::string Shown(TDateTime dt, bool date, bool time) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  char buf[40];
  if (date && time) std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  else if (date) std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
  else std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, mi, s);
  return buf;
}

// What a reader must find: on each sheet the title row, then its records; numbers a double
// holds as numbers, others as their text; dates that readers count alike (1900-03-01 on) as
// dates in the column's format, earlier ones as their text.
Cells ExpectedCells(TMemDataSet& ds, int rows_per_sheet) {
  using enum TFieldType;
  Cells cells;
  const int per_sheet = rows_per_sheet - 1;
  int record = 0;
  for (ds.First(); !ds.Eof(); ds.Next(), ++record) {
    const int sheet = record / per_sheet + 1, row = record % per_sheet + 1;
    if (row == 1)
      for (int c = 0; c < ds.FieldCount(); ++c) cells[{sheet, 0, c}] = {'S', ds.Fields(c).FieldName()};
    for (int c = 0; c < ds.FieldCount(); ++c) {
      const TField& f = ds.Fields(c);
      if (f.IsNull()) continue;
      const TVariant& v = f.Value();
      char buf[40];
      Cell cell{'?', ""};
      switch (f.DataType()) {
        case ftInteger: case ftLargeint:
          if (exactnumbers::IntegerFitsDouble(v.integer())) {
            std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(v.integer()));
            cell = {'N', buf};
          } else {
            cell = {'S', std::to_string(v.integer())};
          }
          break;
        case ftFloat:
          // The largest doubles do not survive the 16 digits the library writes: text.
          std::snprintf(buf, sizeof buf, "%.16g", v.real());
          if (std::isinf(std::strtod(buf, nullptr))) {
            std::snprintf(buf, sizeof buf, "%.17g", v.real());
            cell = {'S', buf};
          } else {
            std::snprintf(buf, sizeof buf, "%.17g", v.real());
            cell = {'N', buf};
          }
          break;
        case ftCurrency: {
          const std::string text = exactnumbers::CurrencyText(v.currency());
          cell = exactnumbers::DecimalFitsDouble(text) ? Cell{'N', text} : Cell{'S', text};
          break;
        }
        case ftDate: case ftDateTime: {
          const bool inside = v.real() >= 61 && v.real() < 2958466;
          cell = {inside ? 'D' : 'S', Shown(v.real(), true, f.DataType() == ftDateTime)};
          break;
        }
        case ftTime: cell = {'D', Shown(v.real(), false, true)}; break;
        case ftBoolean: cell = {'B', v.boolean() ? "TRUE" : "FALSE"}; break;
        default:
          if (v.str().empty()) continue;
          cell = {'S', Escaped(v.str())};
      }
      cells[{sheet, row, c}] = cell;
    }
  }
  return cells;
}

void Parse(const std::string& listing, int sheet, Cells& cells) {
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string s, r, c, kind, value;
    if (sheet == 0) std::getline(f, s, '\t');
    std::getline(f, r, '\t');
    std::getline(f, c, '\t');
    std::getline(f, kind, '\t');
    std::getline(f, value);
    cells[{sheet ? sheet : std::stoi(s), std::stoi(r), std::stoi(c)}] = {kind.empty() ? '?' : kind[0], value};
  }
}

// Numbers compare to 16 significant digits (what the workbook holds), or to the 15 that a
// reader shows.
bool SameNumber(const std::string& a, const std::string& b, bool fifteen_digits) {
  const double x = std::strtod(a.c_str(), nullptr), y = std::strtod(b.c_str(), nullptr);
  return x == y || std::fabs(x - y) <= (fifteen_digits ? 1e-14 : 1e-15) * std::fabs(y);
}

void ExpectSameCells(const Cells& expected, const Cells& got, const std::string& who, bool fifteen_digits) {
  EXPECT_EQ(got.size(), expected.size()) << who;
  int reported = 0;
  for (const auto& [at, want] : expected) {
    const auto [s, r, c] = at;
    const std::string where = who + " sheet " + std::to_string(s) + " row " + std::to_string(r) + " col " + std::to_string(c);
    auto it = got.find(at);
    if (it == got.end()) {
      if (reported++ < 10) ADD_FAILURE() << where << ": missing, expected " << want.value.substr(0, 60);
      continue;
    }
    const Cell& have = it->second;
    const bool same = have.kind == want.kind &&
                      (want.kind == 'N' ? SameNumber(have.value, want.value, fifteen_digits) : have.value == want.value);
    if (!same && reported++ < 10)
      ADD_FAILURE() << where << ": got " << have.kind << " " << have.value.substr(0, 60) << ", expected " << want.kind
                    << " " << want.value.substr(0, 60);
  }
}

std::string SheetScript() { return std::string(VX_SYSTEM_PYTHON) + " " + Quote(PeerScript("sheet_cells.py")); }

// The workbook's look as openpyxl sees it: per sheet the frozen cell, whether each title is
// bold, each column's width and the number format of the first record's cells.
std::string Looks(const std::string& book) {
  const std::string script =
      "import sys, openpyxl\n"
      "from openpyxl.utils import get_column_letter as L\n"
      "b = openpyxl.load_workbook(sys.argv[1])\n"
      "for s in b.worksheets:\n"
      "    print(s.title, s.freeze_panes, s.max_row)\n"
      "    print(' '.join('%d' % bool(c.font.b) for c in s[1]))\n"
      "    print(' '.join('%d' % s.column_dimensions[L(i + 1)].width for i in range(s.max_column)))\n"
      "    print('|'.join(c.number_format for c in s[2]))\n";
  int status = -1;
  const std::string out = RunCapture(std::string(VX_SYSTEM_PYTHON) + " -c " + Quote(script) + " " + Quote(book), &status);
  EXPECT_EQ(status, 0);
  return out;
}

}  // namespace

// Awkward values and sheets of 100 rows, read back by openpyxl (every sheet) and by
// LibreOffice (each sheet to a CSV file of its own, values as shown).
TEST_F(XlsxWriter, IndependentReadersSeeTheSourceValues) {
  TMemDataSet ds;
  AwkwardSource(ds, 250);
  TMoxExport2XLSX w;
  w.Dataset = &ds;
  w.IncludeMemo = true;
  w.SheetRowCount = 100;
  w.ExportToFile(dir / "values.xlsx");
  const Cells expected = ExpectedCells(ds, 100);
  EXPECT_EQ(std::get<0>(expected.rbegin()->first), 3);

  int status = -1;
  Cells by_openpyxl;
  Parse(RunCapture(SheetScript() + " openpyxl " + Quote(dir / "values.xlsx"), &status), 0, by_openpyxl);
  EXPECT_EQ(status, 0);
  ExpectSameCells(expected, by_openpyxl, "openpyxl", false);

  ASSERT_EQ(ConvertWithLibreOffice({dir / "values.xlsx"},
                                   "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,false,true,false,false,-1",
                                   dir.path()),
            0);
  Cells by_libreoffice;
  for (int sheet = 1; sheet <= 3; ++sheet) {
    const std::string csv = dir / ("values-Sheet" + std::to_string(sheet) + ".csv");
    ASSERT_TRUE(std::filesystem::exists(csv)) << csv;
    Parse(RunCapture(SheetScript() + " csv " + Quote(csv), &status), sheet, by_libreoffice);
    EXPECT_EQ(status, 0);
  }
  ExpectSameCells(expected, by_libreoffice, "LibreOffice", true);

  // What went out in another form than its own is named for the log.
  const std::vector<std::string>& notes = w.Notes();
  auto noted = [&](const std::string& part) {
    return std::any_of(notes.begin(), notes.end(), [&](const std::string& n) { return n.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(noted("Column 'DAY': dates before 1900-03-01")) << ::testing::PrintToString(notes);
  EXPECT_TRUE(noted("Column 'BIG': 2 values were written as text")) << ::testing::PrintToString(notes);
  EXPECT_TRUE(noted("Column 'PRICE': 1 value was written as text")) << ::testing::PrintToString(notes);
}

// Titles bold and frozen on every sheet, widths from the data (a long text held to a readable
// width), dates, times and integers with their formats.
TEST_F(XlsxWriter, SheetsHaveBoldFrozenTitlesAndWidthsFromTheData) {
  TMemDataSet ds;
  AwkwardSource(ds, 7);
  TMoxExport2XLSX w;
  w.Dataset = &ds;
  w.IncludeMemo = true;
  w.SheetRowCount = 5;
  w.ExportToFile(dir / "looks.xlsx");
  // Widths: the widest value plus one (the library adds its padding): ID -2147483648, BIG
  // -9223372036854775808 (as text), AMOUNT 1.7976931348623157e+308 (as text), PRICE
  // 922337203685477.5807 (as text), NAME the 17 characters of row 1, the dates and times their
  // formats, NOTE held to 80, OK "FALSE".
  const std::string sheet =
      "1 1 1 1 1 1 1 1 1 1\n"
      "12 21 24 21 18 11 20 9 80 6\n";
  const std::string formats = "|General|General|General|yyyy-mm-dd|yyyy-mm-dd hh:mm:ss|hh:mm:ss|General|General\n";
  // The first record of sheet 2 has a BIG value written as text, in the general format.
  EXPECT_EQ(Looks(dir / "looks.xlsx"),
            "Sheet1 A2 5\n" + sheet + "0|0" + formats + "Sheet2 A2 4\n" + sheet + "0|General" + formats);
}

// A text longer than a cell holds, and a record past what one sheet holds: clear errors, and
// the target stays as it was.
TEST_F(XlsxWriter, CellAndSheetLimitsAreClearErrors) {
  {
    TMemDataSet ds;
    ds.FieldDefs.Add({"NOTE", TFieldType::ftMemo, 0});
    ds.AppendRow({TVariant::String(std::string(TMoxExport2XLSX::kMaxTextChars, 'a'))});
    // Characters count, not bytes: 32767 two-byte characters fit.
    std::string wide;
    for (std::size_t i = 0; i < TMoxExport2XLSX::kMaxTextChars; ++i) wide += "\xC3\xA9";
    ds.AppendRow({TVariant::String(wide)});
    ds.AppendRow({TVariant::String(std::string(TMoxExport2XLSX::kMaxTextChars + 1, 'b'))});
    ds.Open();
    TMoxExport2XLSX w;
    w.Dataset = &ds;
    w.IncludeMemo = true;
    w.ExportMode = TExportMode::emReplaceInsert;
    WriteFile(dir / "long.xlsx", "old");
    try {
      w.ExportToFile(dir / "long.xlsx");
      ADD_FAILURE() << "no error";
    } catch (const EMoxExportError& e) {
      EXPECT_STREQ(e.what(),
                   "ExpErr-00072: Record 3, column 'NOTE': a text of 32768 characters is longer than a cell holds (32767).");
    }
    EXPECT_EQ(ReadFile(dir / "long.xlsx"), "old");
  }
  {
    TMemDataSet ds;
    ds.FieldDefs.Add({"N", TFieldType::ftInteger, 0});
    for (int i = 0; i < TMoxExport2XLSX::kMaxSheetRows; ++i) ds.AppendRow({TVariant::Integer(i)});
    ds.Open();
    TMoxExport2XLSX w;
    w.Dataset = &ds;
    w.SheetRowCount = 0;  // one sheet
    try {
      w.ExportToFile(dir / "rows.xlsx");
      ADD_FAILURE() << "no error";
    } catch (const EMoxExportError& e) {
      EXPECT_STREQ(e.what(),
                   "ExpErr-00073: A sheet holds at most 1048576 rows (the title row included); record 1048576 does "
                   "not fit. Set rows per sheet to spread the records over several sheets.");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "rows.xlsx"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    // Without the title row every record fits: the last one on the sheet's last row.
    w.NeedTitle = false;
    w.ExportToFile(dir / "rows.xlsx");
    int status = -1;
    const std::string last = RunCapture(std::string(VX_SYSTEM_PYTHON) +
                                            " -c 'import sys,openpyxl; s=openpyxl.load_workbook(sys.argv[1],read_only=True)"
                                            ".active; print(s.max_row, s.cell(1048576, 1).value)' " +
                                            Quote(dir / "rows.xlsx"),
                                        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(last, "1048576 1048575\n");
  }
}

// Create and replace make a workbook of the titles alone; an existing target is only replaced
// when the mode says so; append is refused with a message that names the format.
TEST_F(XlsxWriter, ExportModes) {
  TMemDataSet ds;
  MakeSource(ds, 3);
  TMoxExport2XLSX w;
  w.Dataset = &ds;
  w.ExportMode = TExportMode::emCreate;
  w.ExportToFile(dir / "empty.xlsx");
  int status = -1;
  Cells cells;
  Parse(RunCapture(SheetScript() + " openpyxl " + Quote(dir / "empty.xlsx"), &status), 0, cells);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(cells.size(), 5u);  // the titles alone

  WriteFile(dir / "t.xlsx", "old");
  w.ExportMode = TExportMode::emCreateInsert;
  EXPECT_THROW(w.ExportToFile(dir / "t.xlsx"), EMoxExportError);
  EXPECT_EQ(ReadFile(dir / "t.xlsx"), "old");
  for (TExportMode mode : {TExportMode::emAppend, TExportMode::emEmptyInsert, TExportMode::emAppendUpdate}) {
    w.ExportMode = mode;
    try {
      w.ExportToFile(dir / "t.xlsx");
      ADD_FAILURE() << "no error";
    } catch (const EMoxExportError& e) {
      EXPECT_NE(std::string(e.what()).find("cannot be used with the Excel Workbook format; file '" + (dir / "t.xlsx") +
                                           "' was not changed."),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(ReadFile(dir / "t.xlsx"), "old");
  }
  w.ExportMode = TExportMode::emReplaceInsert;
  w.ExportToFile(dir / "t.xlsx");
  cells.clear();
  Parse(RunCapture(SheetScript() + " openpyxl " + Quote(dir / "t.xlsx"), &status), 0, cells);
  EXPECT_EQ(cells.size(), 20u);
  // A workbook is no text: written to any stream it is the same file.
  TMemoryStream memory;
  w.ExportToStream(memory);
  WriteFile(dir / "memory.xlsx", memory.Data());
  Cells again;
  Parse(RunCapture(SheetScript() + " openpyxl " + Quote(dir / "memory.xlsx"), &status), 0, again);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(again.size(), 20u);
}

// A run killed at any moment leaves the target as it was or a complete workbook, never half
// written, and no temporary file behind.
TEST_F(XlsxWriter, KilledRunLeavesTheOldFileOrTheNewOne) {
  TMemDataSet ds;
  AwkwardSource(ds, 40000);
  TMoxExport2XLSX w;
  w.Dataset = &ds;
  w.IncludeMemo = true;
  w.ExportMode = TExportMode::emReplaceInsert;
  const std::string target = dir / "target.xlsx";
  const auto t0 = std::chrono::steady_clock::now();
  w.ExportToFile(dir / "timing.xlsx");
  const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  std::filesystem::remove(dir / "timing.xlsx");
  std::mt19937 random(321);
  int old_seen = 0, new_seen = 0;
  constexpr int kRounds = 10;
  const std::string check = std::string(VX_SYSTEM_PYTHON) +
                            " -c 'import sys,openpyxl; print(openpyxl.load_workbook(sys.argv[1],read_only=True)"
                            ".active.max_row)' " + Quote(target);
  for (int round = 0; round < kRounds; ++round) {
    WriteFile(target, "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      w.ExportToFile(target);
      _exit(0);
    }
    const long sweep = run_us * 3 * round / kRounds;
    KillAfter(child, std::chrono::microseconds(sweep + std::uniform_int_distribution<long>(0, run_us / 4)(random)),
              round < kRounds - 1);
    if (ReadFile(target) == "old") {
      ++old_seen;
    } else {
      int status = -1;
      EXPECT_EQ(RunCapture(check, &status), "40001\n") << "round " << round;
      EXPECT_EQ(status, 0);
      ++new_seen;
    }
  }
  // The last run, left to finish, cleared what the killed ones left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
}
