// The CSV writer's column plan against its cell-by-cell way: a writer derived from the CSV
// writer keeps the general way, so the two must give the same bytes for every option.

#include <gtest/gtest.h>

#include <functional>

#include "ExportText.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Adds nothing to the CSV writer, yet the first test requires it to export no row through the
// column plan while producing the same bytes.
class CellByCellCSV : public TMoxExport2CSV {};

TDateTime Day(int y, int m, int d) {
  TDateTime dt = 0;
  EncodeDate(y, m, d, dt);
  return dt;
}

// One field of each kind a record source hands out, with the values that test the text rules:
// trailing blanks, quotes, separators, line breaks, characters outside the code pages,
// broken UTF-8, nulls, midnight, dates held as floats and blobs.
void MakeMixedSource(TMemDataSet& ds) {
  using enum TFieldType;
  // Eighteen fields, one of each kind; every row below supplies exactly eighteen values in this
  // order.
  ds.FieldDefs.Add({"S", ftString, 20});
  ds.FieldDefs.Add({"W", ftWideString, 20});
  ds.FieldDefs.Add({"FC", ftFixedChar, 4});
  ds.FieldDefs.Add({"SI", ftSmallint, 0});
  ds.FieldDefs.Add({"I", ftInteger, 0});
  ds.FieldDefs.Add({"L", ftLargeint, 0});
  ds.FieldDefs.Add({"F", ftFloat, 0});
  ds.FieldDefs.Add({"SG", ftSingle, 0});
  ds.FieldDefs.Add({"C", ftCurrency, 0});
  ds.FieldDefs.Add({"B", ftFMTBcd, 10});
  ds.FieldDefs.Add({"D", ftDate, 0});
  ds.FieldDefs.Add({"T", ftTime, 0});
  ds.FieldDefs.Add({"DT", ftDateTime, 0});
  ds.FieldDefs.Add({"OK", ftBoolean, 0});
  ds.FieldDefs.Add({"M", ftMemo, 0});
  ds.FieldDefs.Add({"FM", ftFmtMemo, 0});
  ds.FieldDefs.Add({"G", ftGraphic, 0});
  ds.FieldDefs.Add({"V", ftVariant, 0});
  // A date plus 12:30:05, so DT carries both a date and a time; the second row passes the same
  // instant to DT as a plain float.
  const TDateTime noon = Day(2024, 3, 5) + EncodeTime(12, 30, 5, 0);
  ds.AppendRow({TVariant::String("plain  "), TVariant::String("caf\xC3\xA9 \xE2\x82\xAC"),
                TVariant::String("ab  "), TVariant::Integer(-7), TVariant::Integer(42),
                TVariant::Integer(INT64_MIN), TVariant::Float(1.0 / 3), TVariant::Float(0.1f),
                TVariant::Currency(-12345), TVariant::Decimal("-12.50"),
                TVariant::DateTime(Day(2024, 3, 5)), TVariant::DateTime(0.75),
                TVariant::DateTime(noon), TVariant::Boolean(true), TVariant::String("memo, \"text\""),
                TVariant::String("{\\rtf}"), TVariant::Bytes("\x89PNG"), TVariant::String("v;1")});
  // The second row mixes nulls (default TVariant) into the integer, time, memo and blob columns,
  // and gives D and DT floats instead of date values.
  ds.AppendRow({TVariant::String("He said \"hi\", twice"), TVariant::String("\xCE\xA9 not in 1252"),
                TVariant::String("x\ty"), TVariant::Integer(0), TVariant(), TVariant::Integer(1000003),
                TVariant::Float(1e20), TVariant::Float(-2.5e-7), TVariant::Currency(0),
                TVariant::Decimal("0.5"), TVariant::Float(Day(1899, 12, 30)), TVariant(),
                TVariant::Float(noon), TVariant::Boolean(false), TVariant(), TVariant(), TVariant(),
                TVariant::Integer(5)});
  // In the third row, S holds a line break and an apostrophe, F holds negative zero, C holds an
  // integer, D holds the earliest date, and T is 0.0864 seconds short of midnight.
  ds.AppendRow({TVariant::String("line\r\nbreak'\xC3"), TVariant::String("  "), TVariant(),
                TVariant::Integer(32767), TVariant::Integer(-1), TVariant::Integer(0),
                TVariant::Float(-0.0), TVariant::Float(100), TVariant::Integer(3),
                TVariant::Decimal("7"), TVariant::DateTime(Day(1, 1, 1)),
                TVariant::DateTime(Day(2000, 1, 1) + 0.999999), TVariant::DateTime(Day(2000, 2, 29)),
                TVariant(), TVariant::String("\xC2\xAB\xC2\xBB quoted"), TVariant::String("x"),
                TVariant(), TVariant::DateTime(noon)});
  ds.Open();
}

// A comma as decimal separator collides with the writer's default comma field separator; the first
// option that uses this set exercises exactly that clash.
TFormatSettings DecimalComma() {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  fs.DateSeparator = '.';
  // Formats that name other formats: the short date inside a long one, a time by name.
  fs.ShortDateFormat = "dd.mm.yyyy";
  fs.LongTimeFormat = "'um' hh:nn:ss.zzz 'Uhr' ddddd";
  return fs;
}

// `by_plan` states whether every exported row must go through the column plan or none of them.
struct Options {
  const char* name;
  std::function<void(TMoxExport2CSV&, TMemDataSet&)> set;
  bool by_plan;  // the records go out through the column plan
};

// Each `set` runs on a fresh writer and a fresh source, so options never accumulate across
// entries.
const Options kOptions[] = {
    {"defaults", [](TMoxExport2CSV&, TMemDataSet&) {}, true},
    {"delimit all", [](TMoxExport2CSV& w, TMemDataSet&) { w.SetDelimitAll(true); }, true},
    {"no delimiter", [](TMoxExport2CSV& w, TMemDataSet&) { w.SetDelimiter(""); }, true},
    {"apostrophe, delimit all",
     [](TMoxExport2CSV& w, TMemDataSet&) {
       w.SetDelimiter("'");
       w.SetDelimitAll(true);
     },
     true},
    {"two-byte delimiter", [](TMoxExport2CSV& w, TMemDataSet&) { w.SetDelimiter("\xC2\xAB\xC2\xBB"); }, true},
    {"semicolon, tab", [](TMoxExport2CSV& w, TMemDataSet&) { w.SetSeparator(";\t"); }, true},
    {"tab, trailing separator, LF",
     [](TMoxExport2CSV& w, TMemDataSet&) {
       w.SetSeparator("\t");
       w.TrailingSeparator = true;
       w.SetLineTerminator("\n");
     },
     true},
    {"decimal comma with comma separator",
     [](TMoxExport2CSV& w, TMemDataSet&) { w.FormatSettings = DecimalComma(); }, true},
    {"decimal comma with semicolon separator",
     [](TMoxExport2CSV& w, TMemDataSet& ds) {
       // Here the format settings go on the source rather than on the writer, which covers the
       // other place from which the writers can take a format.
       ds.FormatSettings = DecimalComma();
       w.SetSeparator(";");
     },
     true},
    {"memo contents", [](TMoxExport2CSV& w, TMemDataSet&) { w.IncludeMemo = true; }, true},
    {"UTF-8", [](TMoxExport2CSV& w, TMemDataSet&) { w.SetEncoding("utf8"); }, true},
    {"UTF-16", [](TMoxExport2CSV& w, TMemDataSet&) { w.SetEncoding("UTF-16"); }, true},
    {"UTF-16BE without BOM",
     [](TMoxExport2CSV& w, TMemDataSet&) {
       w.SetEncoding("UnicodeBig");
       w.IncludeBOM = false;
     },
     true},
    {"ASCII", [](TMoxExport2CSV& w, TMemDataSet&) { w.SetEncoding("ASCII"); }, true},
    {"windows-1251", [](TMoxExport2CSV& w, TMemDataSet&) { w.SetEncoding("windows-1251"); }, true},
    {"Shift_JIS", [](TMoxExport2CSV& w, TMemDataSet&) { w.SetEncoding("Shift_JIS"); }, true},
    {"no title, last two records backwards",
     [](TMoxExport2CSV& w, TMemDataSet&) {
       w.NeedTitle = false;
       w.RecordRange = TRecordRange::rrToFirst;
       w.MaxRows = 2;
     },
     true},
    {"two records per line", [](TMoxExport2CSV& w, TMemDataSet&) { w.SetDestCols(2); }, true},
    {"some columns renamed and reordered",
     [](TMoxExport2CSV& w, TMemDataSet&) {
       // S is listed twice and the fields are out of their source order.
       w.SetMappings({"DT=Stamp", "S=Name", "C=Amount", "S=Again", "M=Memo"});
     },
     true},
    {"text hooks on fields",
     [](TMoxExport2CSV&, TMemDataSet& ds) {
       // S's hook adds a quote and trailing blanks, so the quoting and trimming applied after the
       // hook are compared.
       ds.FieldByName("S").OnGetText = [](const TField&, std::string& text, bool) { text += "\" end  "; };
       // The hook answers differently for display and stored text, so both writers must ask for
       // text with the same flag.
       ds.FieldByName("M").OnGetText = [](const TField&, std::string& text, bool display) {
         text = display ? "shown" : "stored";
       };
       ds.FieldByName("I").OnGetText = [](const TField&, std::string& text, bool) { text = "#" + text; };
     },
     true},
    {"delimiter and memo choice changed between records",
     [](TMoxExport2CSV& w, TMemDataSet&) {
       // Runs after each record: after the first one the delimiter becomes an apostrophe, after
       // later ones it is empty, and IncludeMemo flips every time, so the plan must pick up option
       // changes made between records.
       w.OnAfterWriteRow = [](TMoxExport& sender) {
         auto& csv = static_cast<TMoxExport2CSV&>(sender);
         csv.SetDelimiter(sender.RowsExported() == 1 ? "'" : "");
         csv.IncludeMemo = !csv.IncludeMemo;
       };
     },
     true},
    // Options the plan leaves to the cell-by-cell way.
    {"fixed format", [](TMoxExport2CSV& w, TMemDataSet&) { w.SetFixedFormat(true); }, false},
    {"two-byte separator", [](TMoxExport2CSV& w, TMemDataSet&) { w.SetSeparator("\xC2\xA7"); }, false},
    {"ADO schema",
     [](TMoxExport2CSV& w, TMemDataSet&) {
       w.SetSchema(TTextSchema::ttADO);
       w.SetSeparator(",");
     },
     false},
};

// Assigns the source before the option runs, then returns everything the writer put into a fresh
// memory stream.
std::string Export(TMoxExport2CSV& w, const Options& o, TMemDataSet& ds) {
  w.Dataset = &ds;
  o.set(w, ds);
  TMemoryStream out;
  w.ExportToStream(out);
  return out.Data();
}

class CsvColumnPlan : public ::testing::Test {
 protected:
  void SetUp() override { codepage::SetAnsiCodePage(1252); }
  // This member is built before SetUp runs, so it records the code page in effect before the test
  // and restores it when the fixture is destroyed.
  RestoreOnExit<int> ansi_{codepage::AnsiCodePage(), codepage::SetAnsiCodePage};
};

}  // namespace

TEST_F(CsvColumnPlan, SameBytesAsCellByCellForEveryOption) {
  for (const Options& o : kOptions) {
    // Two separately built sources, because some options attach hooks or format settings to the
    // source and each writer must find them on its own.
    TMemDataSet plan_source, general_source;
    MakeMixedSource(plan_source);
    MakeMixedSource(general_source);
    TMoxExport2CSV plan;
    CellByCellCSV general;
    // The cell-by-cell output is the reference that the plan's bytes must match.
    const std::string expected = Export(general, o, general_source);
    EXPECT_EQ(Export(plan, o, plan_source), expected) << o.name;
    EXPECT_EQ(general.RowsByColumnPlan(), 0) << o.name;
    EXPECT_GT(plan.RowsExported(), 0) << o.name;
    // Plan rows must equal all exported rows, or zero for the options the plan leaves aside; a
    // partial count fails.
    EXPECT_EQ(plan.RowsByColumnPlan(), o.by_plan ? plan.RowsExported() : 0) << o.name;
  }
}

TEST_F(CsvColumnPlan, AGridKeepsItsCellHook) {
  TMemDataSet ds;
  MakeSource(ds, 3);
  FakeGrid grid(ds);
  grid.upper_qty = true;
  TMoxExport2CSV w;
  w.SetDBGrid(&grid);
  w.NeedTitle = false;
  TMemoryStream out;
  w.ExportToStream(out);
  EXPECT_EQ(out.Data(),
            "\"r1\",#1,1.5,\"(MEMO)\",\"True\"\r\n"
            "\"r2\",#2,2.5,\"(MEMO)\",\"False\"\r\n"
            "\"r3\",#3,3.5,\"(MEMO)\",\"True\"\r\n");
  // One hook call per cell: 3 records times 5 columns, with no title row because NeedTitle is off.
  EXPECT_EQ(grid.hooks, 15);
  // With a grid attached, no row may go through the plan, so the per-cell hook still sees each
  // cell.
  EXPECT_EQ(w.RowsByColumnPlan(), 0);
}

// Both ways fail before anything is written: the mappings are resolved first.
TEST_F(CsvColumnPlan, AMappingOfNoFieldFailsBeforeAnythingIsWrittenAsCellByCell) {
  // Runs once with the plan writer and once with the cell-by-cell writer, and both must behave
  // alike.
  for (bool by_plan : {true, false}) {
    TMemDataSet ds;
    MakeSource(ds, 1);
    std::unique_ptr<TMoxExport2CSV> w =
        by_plan ? std::make_unique<TMoxExport2CSV>() : std::make_unique<CellByCellCSV>();
    w->Dataset = &ds;
    w->SetMappings({"NAME=NAME", "NOPE=NOPE"});
    TMemoryStream out;
    // NOPE names no field in the source, so the export must throw before any record is written.
    EXPECT_THROW(w->ExportToStream(out), EDatabaseError) << by_plan;
    // The throw comes before the title line too, so the stream stays completely empty.
    EXPECT_EQ(out.Data(), "") << by_plan;
  }
}
