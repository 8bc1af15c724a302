/*
 * Tests the Excel XML workbook writer by exporting in-memory datasets to a file or a memory stream
 * and checking the result three ways: searching the markup text, running xmllint for
 * well-formedness, and having LibreOffice convert each worksheet to CSV so the values are compared
 * as a spreadsheet shows them. The fixture sets ANSI code page 1252 before each test and gives
 * each test a scratch folder. The LibreOffice profile, the CSV output and the expected files all
 * go into that folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ExportExcelXML.h"
#include "MarkupPeers.h"
#include "TestSupport.h"

using namespace testsupport;
using namespace markuppeers;

namespace {

class ExcelXmlWriter : public ::testing::Test {
 protected:
  void SetUp() override { codepage::SetAnsiCodePage(1252); }
  ScratchDir dir;
};

// LibreOffice converts every worksheet of the workbook to CSV (UTF-8, values as shown);
// returns the folder of the CSV files, named <stem>-<sheet>.csv.
std::string LibreOfficeToCsv(const ScratchDir& dir, const std::string& book) {
  const std::string out = dir / "csv";
  const std::string profile = dir / "lo-profile";
  // UserInstallation points at a folder inside the scratch dir, so each conversion gets its own
  // fresh LibreOffice profile. The CSV files land in the csv subfolder.
  const RunResult r = RunPeer("soffice -env:UserInstallation=file://" + profile +
                          " --headless --norestore --infilter=\"MS Excel 2003 XML\" --convert-to "
                          "'csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true,false,false,-1' "
                          "--outdir " + Quote(out) + " " + Quote(book));
  // EXPECT rather than ASSERT: a failed conversion is reported, but the folder is still returned
  // and the CSV checks still run against it.
  EXPECT_EQ(r.rc, 0) << r.out;
  return out;
}

void ExpectCsv(const std::string& path, const std::vector<std::vector<std::string>>& rows, const ScratchDir& dir) {
  ExpectPeerCells("csv", path, rows, dir / "expected");
}

}  // namespace

TEST_F(ExcelXmlWriter, SheetsSplitAndLibreOfficeReadsTheValues) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"NAME", TFieldType::ftString, 20});
  ds.FieldDefs.Add({"QTY", TFieldType::ftInteger, 0});
  ds.FieldDefs.Add({"PRICE", TFieldType::ftFloat, 0});
  ds.FieldDefs.Add({"DAY", TFieldType::ftDateTime, 0});
  ds.FieldDefs.Add({"OK", TFieldType::ftBoolean, 0});
  TDateTime day = 0;
  ASSERT_TRUE(EncodeDate(2024, 2, 29, day));
  // Each name takes a different escaping or encoding path: markup characters, an embedded newline,
  // multi-byte UTF-8 and a tab.
  const std::vector<std::string> names = {"P&L <q>", "line1\nline2", "caf\xC3\xA9 \xE6\x97\xA5", "tab\there", "e"};
  // Row i gets QTY i*1000 (empty for i=4), PRICE i+0.5, DAY the leap day plus i days (empty for
  // i=3), and OK true for even i. For example, row 1 is 1000, 1.5, 2024-03-01, F, as the Sheet1
  // CSV expects.
  for (int i = 0; i < 5; ++i)
    ds.AppendRow({TVariant::String(names[static_cast<std::size_t>(i)]), i == 4 ? TVariant() : TVariant::Integer(i * 1000),
                  TVariant::Float(i + 0.5), i == 3 ? TVariant() : TVariant::DateTime(day + i),
                  TVariant::Boolean(i % 2 == 0)});
  ds.Open();
  // A German run: the numbers still use "." in the workbook.
  TFormatSettings german;
  german.DecimalSeparator = ',';
  german.ThousandSeparator = '.';
  german.ShortDateFormat = "dd.MM.yyyy";
  german.LongTimeFormat = "hh:nn:ss";
  TMoxExport2ExcelXML w;
  w.Dataset = &ds;
  w.FormatSettings = german;
  // Three rows per sheet, title row included. The five records fill Sheet1 and Sheet2 with two
  // records each and Sheet3 with one, and every sheet repeats the title.
  w.SheetRowCount = 3;
  w.DateTimeFormat = "yyyy\\-mm\\-dd\\ hh:mm:ss";
  // The float format decides what LibreOffice shows (0.5 as 0.50), while the Data element keeps
  // the plain value 1.5.
  w.FloatFormat = "0.00";
  w.SetMappings({"NAME=Name & co", "QTY=QTY", "PRICE=PRICE", "DAY=DAY", "OK=OK"});
  const std::string book = dir / "book.xml";
  w.ExportToFile(book);
  const std::string xml = ReadFile(book);
  EXPECT_EQ(RunPeer("xmllint --noout " + Quote(book)).rc, 0);
  EXPECT_NE(xml.find("<Cell ss:StyleID=\"TitleFormat\"><Data ss:Type=\"String\">Name &amp; co</Data></Cell>"),
            std::string::npos);
  EXPECT_NE(xml.find("<Cell ss:StyleID=\"Decimal\"><Data ss:Type=\"Number\">1.5</Data></Cell>"), std::string::npos);
  EXPECT_NE(xml.find("<Data ss:Type=\"DateTime\">2024-02-29T00:00:00.000</Data>"), std::string::npos);
  // Missing dates and numbers are empty cells.
  EXPECT_NE(xml.find("<Cell ss:StyleID=\"DateLiteral\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<Cell ss:StyleID=\"Integer\"/>"), std::string::npos);
  // No empty cell may turn into a date in 1899.
  EXPECT_EQ(xml.find("1899"), std::string::npos);
  EXPECT_NE(xml.find("<Worksheet ss:Name=\"Sheet3\">"), std::string::npos);
  // Times go out to the millisecond. (LibreOffice 7.4 reads only the date part of these
  // cells, so times are checked here rather than through it.)
  TMemDataSet times;
  times.FieldDefs.Add({"AT", TFieldType::ftDateTime, 0});
  times.AppendRow({TVariant::DateTime(day + EncodeTime(18, 30, 5, 250))});
  times.Open();
  TMoxExport2ExcelXML t;
  t.Dataset = &times;
  TMemoryStream time_out;
  t.ExportToStream(time_out);
  EXPECT_NE(time_out.Data().find("<Data ss:Type=\"DateTime\">2024-02-29T18:30:05.250</Data>"), std::string::npos);

  const std::string csv = LibreOfficeToCsv(dir, book);
  const std::vector<std::string> title = {"Name & co", "QTY", "PRICE", "DAY", "OK"};
  ExpectCsv(csv + "/book-Sheet1.csv",
            {title, {"P&L <q>", "0", "0.50", "2024-02-29 00:00:00", "T"},
             {"line1\nline2", "1000", "1.50", "2024-03-01 00:00:00", "F"}},
            dir);
  ExpectCsv(csv + "/book-Sheet2.csv",
            {title, {"caf\xC3\xA9 \xE6\x97\xA5", "2000", "2.50", "2024-03-02 00:00:00", "T"},
             {"tab\there", "3000", "3.50", "", "F"}},
            dir);
  ExpectCsv(csv + "/book-Sheet3.csv", {title, {"e", "", "4.50", "2024-03-04 00:00:00", "T"}}, dir);
}

// With two destination columns the title row holds NAME twice, records 1 and 2 share a row, and
// record 3 sits alone. That last half-filled row must still be closed before the table, worksheet
// and workbook end, which the second search and xmllint check.
TEST_F(ExcelXmlWriter, RecordsSideBySideCloseTheLastRow) {
  TMemDataSet ds;
  MakeSource(ds, 3);
  TMoxExport2ExcelXML w;
  w.Dataset = &ds;
  w.SetDestCols(2);
  w.SetMappings({"NAME=NAME"});
  TMemoryStream out;
  w.ExportToStream(out);
  const std::string& xml = out.Data();
  EXPECT_NE(xml.find("   <Row>\r\n    <Cell ss:StyleID=\"TitleFormat\"><Data ss:Type=\"String\">NAME</Data></Cell>\r\n"
                     "    <Cell ss:StyleID=\"TitleFormat\"><Data ss:Type=\"String\">NAME</Data></Cell>\r\n   </Row>"),
            std::string::npos);
  EXPECT_NE(xml.find(">r3</Data></Cell>\r\n   </Row>\r\n  </Table>\r\n </Worksheet>\r\n</Workbook>\r\n"),
            std::string::npos);
  const std::string path = dir / "side.xml";
  WriteFile(path, xml);
  EXPECT_EQ(RunPeer("xmllint --noout " + Quote(path)).rc, 0);
}
