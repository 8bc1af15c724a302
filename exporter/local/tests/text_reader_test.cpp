/*
 * Tests the text-table reader, the schema writer, and the HTML and rowset XML readers on files
 * written into a scratch folder. Parameterized cases put a Schema.ini section for T.CSV after an
 * unrelated section, then check the columns and the rows, read twice to cover Rewind. Other tests
 * check errors that name the file and the line, the quote-scanning helpers, schemas written by
 * WriteTextSchema in both forms, and round trips through the text, CSV, HTML and XML writers.
 * Results are compared through Columns and Rows from LocalTestUtil.h, so each row is one string
 * with its values joined by "|".
 */
#include <gtest/gtest.h>

#include "CodePage.h"
#include "ExportText.h"
#include "FileName.h"
#include "LocalTestUtil.h"
#include "MemDataSet.h"
#include "RestoreOnExit.h"
#include "ScratchDir.h"
#include "ExportHTML.h"
#include "ExportXML.h"
#include "HtmlTableReader.h"
#include "TextReader.h"
#include "XmlRowsetReader.h"

using namespace localtest;

namespace {

// Each test runs with ANSI code page 1252 in a fresh scratch folder; ansi_ restores the previous
// code page afterwards.
class TextTable : public ::testing::Test {
 protected:
  void SetUp() override { codepage::SetAnsiCodePage(1252); }
  RestoreOnExit<int> ansi_{codepage::AnsiCodePage(), codepage::SetAnsiCodePage};
  ScratchDir dir;
};

// One reader case: name becomes the test's name, columns is the expected "name:type" list, and
// rows holds the expected rows as Rows prints them.
struct LayoutCase {
  const char* name;
  std::string schema;  // the Schema.ini section's keys, empty for none
  std::string data;
  std::string columns;
  std::vector<std::string> rows;
};

class TextLayouts : public TextTable, public ::testing::WithParamInterface<LayoutCase> {};

}  // namespace

TEST_P(TextLayouts, ReadAsTheSchemaSays) {
  const LayoutCase& c = GetParam();
  // The section header is upper case while the file is t.csv, so the lookup must ignore case, and
  // the other.csv section before it must not apply.
  if (!c.schema.empty()) Put(dir / "Schema.ini", "[other.csv]\r\nFormat=TabDelimited\r\n[T.CSV]\r\n" + c.schema);
  Put(dir / "t.csv", c.data);
  TTextReader r(dir / "t.csv");
  EXPECT_EQ(Columns(r), c.columns);
  EXPECT_EQ(Rows(r), c.rows);
  // Rows calls Rewind before reading, so matching results show that Rewind resets the reader
  // completely.
  EXPECT_EQ(Rows(r), c.rows);  // read again from the start
}

// Without a schema, types are scanned: "007" stays text because of its leading zero, and
// 9999999999 needs ftLargeint. A declared Integer column reads as ftLargeint. A blank line is
// skipped, and an empty last value or a short fixed-length line gives NULL. A UTF-8 byte order
// mark overrides CharacterSet=1252.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextLayouts,
    ::testing::Values(
        LayoutCase{"no_schema_is_csv_with_names_and_scanned_types", "",
                   "id,name,price,when\r\n1,x,2.5,2024-03-01\r\n2,\"y,\"\"z\"\"\",-1e300,2024-03-02 10:11:12\r\n",
                   "id:ftInteger name:ftString price:ftFloat when:ftDateTime",
                   {"1|x|2.5|2024-03-01 00:00:00", "2|y,\"z\"|-1e+300|2024-03-02 10:11:12"}},
        LayoutCase{"codes_with_leading_zeros_stay_text", "", "zip,n\n007,1\n123,9999999999\n",
                   "zip:ftString n:ftLargeint", {"007|1", "123|9999999999"}},
        LayoutCase{"tab_separated_declared_columns_without_header",
                   "Format=TabDelimited\r\nColNameHeader=False\r\nCol1=a Integer\r\nCol2=\"b c\" Char Width 5\r\n",
                   "1\tq r\n\n2\t\n", "a:ftLargeint b c:ftString", {"1|q r", "2|<null>"}},
        LayoutCase{"other_separator_and_quote", "Format=Delimited(|)\r\nTextDelimiter='\r\n",
                   "a|b\r\n'x|y'|'it''s'\r\n", "a:ftString b:ftString", {"x|y|it's"}},
        LayoutCase{"fixed_length", "Format=FixedLength\r\nColNameHeader=False\r\nCol1=a Char Width 3\r\nCol2=n Integer Width 4\r\n",
                   "abc  12\r\nxy    3\r\nz\r\n", "a:ftString n:ftLargeint", {"abc|12", "xy|3", "z|<null>"}},
        LayoutCase{"code_page_of_the_schema", "CharacterSet=1251\r\n", "name\n\xCF\xF0\xE8\xE2\xE5\xF2\n",
                   "name:ftString", {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}},
        LayoutCase{"date_format_and_decimal_comma",
                   "Format=Delimited(;)\r\nDecimalSymbol=,\r\nDateTimeFormat=dd.mm.yyyy\r\nCol1=d Date\r\nCol2=x Double\r\n"
                   "Col3=ok Bit\r\nCol4=m Currency\r\n",
                   "d;x;ok;m\n01.02.2003;1,5;T;12,3456\n31.12.1999;-0,25;False;-7\n",
                   "d:ftDateTime x:ftFloat ok:ftBoolean m:ftCurrency",
                   {"2003-02-01 00:00:00|1.5|True|12.3456", "1999-12-31 00:00:00|-0.25|False|-7.0000"}},
        LayoutCase{"line_breaks_inside_quotes_and_cr_only_lines", "", "a,b\r\"one\r\ntwo\",2\r3,4\r",
                   "a:ftString b:ftInteger", {"one\r\ntwo|2", "3|4"}},
        LayoutCase{"utf8_byte_order_mark_wins", "CharacterSet=1252\r\n", "\xEF\xBB\xBFn\nZo\xC3\xAB\n", "n:ftString",
                   {"Zo\xC3\xAB"}},
        LayoutCase{"utf16_text", "CharacterSet=Unicode\r\n", std::string("\xFF\xFEn\0\n\0\xE9\0\n\0", 10),
                   "n:ftString", {"\xC3\xA9"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The third line of each file holds a byte that its code page cannot decode; the reader must throw
// rather than substitute a character.
TEST_F(TextTable, UndecodableBytesAreReportedNotReplaced) {
  // Two sections give the two files different code pages, one UTF-8 and one ANSI.
  Put(dir / "Schema.ini", "[u.csv]\r\nCharacterSet=65001\r\n[g.csv]\r\nCharacterSet=1253\r\n");
  Put(dir / "u.csv", "n\nok\nbad \xFF byte\n");
  Put(dir / "g.csv", "n\nfine\n\xAA\n");
  for (const char* file : {"u.csv", "g.csv"}) {
    try {
      TTextReader r(dir / file);
      const std::vector<std::string> rows = Rows(r);
      // Reaching this line means the bad byte was accepted, and rows.back() shows what the reader
      // made of it.
      ADD_FAILURE() << file << " read as " << rows.back();
    } catch (const ELocalTableError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(std::string(file) + ", line 3"), std::string::npos) << what;
      EXPECT_TRUE(what.find("not valid UTF-8") != std::string::npos ||
                  what.find("0xAA has no character in code page 1253") != std::string::npos)
          << what;
    }
  }
}

TEST_F(TextTable, MalformedFilesEndWithAnErrorNamingFileAndPlace) {
  struct Case {
    std::string schema, data, message;
  };
  // Each case pairs a schema and data with part of the expected message, matched as a substring.
  // Width 99999999 is rejected in the same way as a width that is not a number. The UTF-16 data
  // has five bytes, an odd count, so its last character is cut off.
  const Case cases[] = {
      {"", "a,b\n1,2\n\"open,3\n4,5\n", "t.csv, line 3: a quoted value is not closed"},
      {"Format=Delimited\r\n", "a\n", "Format: unknown format"},
      {"Col1=a Integr\r\n", "a\n", "Col1: unknown column type"},
      {"Col1=a Integer Width x\r\n", "a\n", "Col1: expected \"Width n\""},
      {"CharacterSet=4711\r\n", "a\n", "no such character set"},
      {"Col1=a Integer\r\n", "a\n1\nabc\n", "line 3: the value \"abc\" of column a is not a ftLargeint value"},
      {"", "a,b\n1,2\n3,4,5\n", "line 3: the record has 3 values; the table has 2 columns"},
      {"Format=FixedLength\r\nCol1=a Char\r\n", "a\n", "a fixed-length column needs a width"},
      {"Format=FixedLength\r\nColNameHeader=False\r\nCol1=a Char Width 2\r\n", "ab\nabc\n", "line 2: the line is longer"},
      {"Col1=a Char Width 99999999\r\n", "a\n", "Col1: expected \"Width n\""},
      {"CharacterSet=Unicode\r\n", std::string("\xFF\xFE" "a\0\n", 5), "the UTF-16 text ends in the middle of a character"},
  };
  for (const Case& c : cases) {
    // Removing the file first keeps the previous case's schema from applying to a case that has
    // none.
    std::filesystem::remove(dir / "Schema.ini");
    if (!c.schema.empty()) Put(dir / "Schema.ini", "[t.csv]\r\n" + c.schema);
    Put(dir / "t.csv", c.data);
    try {
      TTextReader r(dir / "t.csv");
      Rows(r);
      ADD_FAILURE() << "no error for " << c.schema << c.data;
    } catch (const ELocalTableError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(TextTable, QuotedStretchesHideSeparators) {
  // Only the comma after "a" and the one before d count; the comma inside "b,c" is hidden by its
  // quotes.
  EXPECT_EQ(CountOutsideQuotes("\"a\",\"b,c\",d", ',', '"'), 2);
  // The result is 1-based: the quoted "b,c" fills positions 1 to 5, so the comma after it is at 6.
  EXPECT_EQ(PosOutsideQuotes(',', '"', "\"b,c\",d"), 6);
  EXPECT_EQ(PosOutsideQuotes(',', '"', "x\"b,c\""), 4);  // a quote inside a value is an ordinary character
  EXPECT_EQ(PosOutsideQuotes(',', '"', "abc"), 0);
  // Quote 0 turns quoting off, so every tab counts.
  EXPECT_EQ(CountOutsideQuotes("a\tb\tc", '\t', 0), 2);
}

TEST_F(TextTable, WrittenSchemaIsReadBack) {
  TmoxColDefs cols;
  cols.AddItem("Customer Name", "", "", "", TFieldType::ftString, 20, 0, false, false);
  cols.AddItem("Qty", "", "", "", TFieldType::ftInteger, 0, 0, false, false);
  cols.AddItem("Price", "", "", "", TFieldType::ftFloat, 0, 0, false, false);
  cols.AddItem("When", "", "", "", TFieldType::ftDate, 0, 0, false, false);
  cols.AddItem("Ok", "", "", "", TFieldType::ftBoolean, 0, 0, false, false);
  // A section for another file must survive the rewrite of Schema.ini.
  Put(dir / "Schema.ini", "[keep.csv]\r\nFormat=TabDelimited\r\n");
  Put(dir / "sales.csv", "Customer Name;Qty;Price;When;Ok\r\n'Smith; J.';3;2.5;2024-03-01;True\r\nX;;;;\r\n");
  // Writes a ';' separator with ''' as the quote, memo as text, a header row, and the Schema.ini
  // form.
  WriteTextSchema(dir / "sales.csv", ";", "'", cols, true, true, true);
  const std::string ini = [&] {
    std::ifstream in(dir / "Schema.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_NE(ini.find("[keep.csv]\r\nFormat=TabDelimited\r\n"), std::string::npos) << ini;
  // The whole section is checked as written: Integer gets width 18, Float and Date get 20, Bit
  // gets 2, and a column name with a blank is quoted.
  EXPECT_NE(ini.find("ColNameHeader=True\r\nFormat=Delimited(;)\r\nCurrencyThousandSymbol=\r\nCurrencyDecimalSymbol=.\r\n"
                     "DecimalSymbol=.\r\nTextDelimiter='\r\nMaxScanRows=25\r\nCharacterSet=ANSI\r\n"
                     "Col1=\"Customer Name\" Char Width 20\r\nCol2=Qty Integer Width 18\r\nCol3=Price Float Width 20\r\n"
                     "Col4=When Date Width 20\r\nCol5=Ok Bit Width 2\r\n"),
            std::string::npos)
      << ini;
  // The section lookup ignores the case of the file name.
  EXPECT_TRUE(HasSchemaIniSection(dir / "SALES.CSV"));
  TTextReader r(dir / "sales.csv");
  // Read back, Integer comes as ftLargeint and Date as ftDateTime; the ';' inside the quoted value
  // stays in the value, and empty values read as NULL.
  EXPECT_EQ(Columns(r), "Customer Name:ftString Qty:ftLargeint Price:ftFloat When:ftDateTime Ok:ftBoolean");
  EXPECT_EQ(Rows(r), (std::vector<std::string>{"Smith; J.|3|2.5|2024-03-01 00:00:00|True",
                                                "X|<null>|<null>|<null>|<null>"}));

  // The ".sch" form: fields at running offsets, read back with the same columns.
  TmoxColDefs three;
  three.AddItem("a", "", "", "", TFieldType::ftString, 20, 0, false, false);
  three.AddItem("b", "", "", "", TFieldType::ftString, 10, 0, false, false);
  three.AddItem("c,d", "", "", "", TFieldType::ftString, 5, 0, false, false);
  Put(dir / "bde.txt", "x,\"y,z\",w\r\n");
  // Writes the .sch form with no header row, '"' as the delimiter and ',' as the separator.
  WriteTextSchema(dir / "bde.txt", ",", "\"", three, true, false, false);
  std::ifstream in(dir / "bde.sch", std::ios::binary);
  const std::string sch((std::istreambuf_iterator<char>(in)), {});
  // Offsets are running sums of the widths: a starts at 0, b at 0 + 20 = 20, and c at 20 + 10 =
  // 30. The comma in "c,d" is written as '_'.
  EXPECT_EQ(sch, "[bde]\r\nCHARSET = ASCII\r\nFILETYPE = VARYING\r\nDELIMITER = \"\r\nSEPARATOR = ,\r\n"
                 "Field1 = a,CHAR,20,0,0\r\nField2 = b,CHAR,10,0,20\r\nField3 = c_d,CHAR,5,0,30\r\n");
  // bde.txt has no Schema.ini section, so its layout comes from bde.sch beside it.
  TTextReader b(dir / "bde.txt");
  EXPECT_EQ(Columns(b), "a:ftString b:ftString c_d:ftString");
  EXPECT_EQ(Rows(b), std::vector<std::string>{"x|y,z|w"});
}

// What our text writers write, the reader reads back as the values they were given.
TEST_F(TextTable, RoundTripsThroughOurWriters) {
  using enum TFieldType;
  // The rows hold quotes, separators, tabs and line breaks in text, a 3000-character memo, the
  // int64 extremes, doubles near the ends of their range, an all-NULL row, and one-character edge
  // values.
  TMemDataSet src;
  src.FieldDefs.Add({"NAME", ftString, 40});
  src.FieldDefs.Add({"NOTE", ftMemo, 0});
  src.FieldDefs.Add({"N", ftLargeint, 0});
  src.FieldDefs.Add({"X", ftFloat, 0});
  src.FieldDefs.Add({"WHEN", ftDateTime, 0});
  src.FieldDefs.Add({"OK", ftBoolean, 0});
  TDateTime d1 = 0, d2 = 0;
  EncodeDate(2024, 2, 29, d1);
  d1 += EncodeTime(13, 5, 9, 0);
  EncodeDate(1900, 1, 1, d2);
  const std::string long_text(3000, 'L');
  src.AppendRow({TVariant::String("a \"quoted\", name; x\tz"), TVariant::String("two\r\nlines, \"q\""),
                 TVariant::Integer(INT64_MAX), TVariant::Float(-1.5e300), TVariant::DateTime(d1),
                 TVariant::Boolean(true)});
  src.AppendRow({TVariant::String("Zo\xC3\xAB \xE2\x82\xAC"), TVariant::String(long_text), TVariant::Integer(INT64_MIN),
                 TVariant::Float(1.25e-300), TVariant::DateTime(d2), TVariant::Boolean(false)});
  src.AppendRow({TVariant(), TVariant(), TVariant(), TVariant(), TVariant(), TVariant()});
  src.AppendRow({TVariant::String("'"), TVariant::String(","), TVariant::Integer(0), TVariant::Float(0.1),
                 TVariant::DateTime(d1), TVariant::Boolean(true)});
  src.Open();
  struct Writer {
    const char* file;
    bool csv;
    TTextSchema schema;
    bool line_breaks_kept;  // the text writer's schema form keeps memos on their line
  };
  // Plain CSV, then the text writer with a Schema.ini section and with a .sch file; only the CSV
  // keeps line breaks in memos.
  for (const Writer& w : {Writer{"csv_plain.csv", true, TTextSchema::ttStd, true},
                          Writer{"text_ado.txt", false, TTextSchema::ttADO, false},
                          Writer{"text_bde.txt", false, TTextSchema::ttBDE, false}}) {
    SCOPED_TRACE(w.file);
    std::unique_ptr<TMoxExport2Text> writer =
        w.csv ? std::make_unique<TMoxExport2CSV>() : std::make_unique<TMoxExport2Text>();
    writer->Dataset = &src;
    writer->NeedTitle = true;
    writer->SetEncoding("UTF-8");
    writer->IncludeMemo = true;
    if (w.schema != TTextSchema::ttStd) {
      writer->Charset = "ANSI";
      writer->SetSchema(w.schema);
      writer->SetEncoding("UTF-8");
    }
    writer->ExportToFile(dir / w.file);
    TTextReader r(dir / w.file);
    ASSERT_EQ(r.Fields().size(), 6u) << Columns(r);
    TVariant v;
    int row = 0;
    for (src.First(); !src.Eof(); src.Next(), ++row) {
      ASSERT_TRUE(r.Next()) << row;
      for (int i = 0; i < 6; ++i) {
        r.Value(i, v);
        const TVariant& want = src.Fields(i).Value();
        std::string expect = Show(want);
        // The reader can return only the text that FloatToStr wrote, so the expected float is
        // passed through that same text before it is compared.
        if (want.kind() == TVariant::Kind::Float) expect = Show(TVariant::Float(std::stod(FloatToStr(want.real(), TFormatSettings::Default()))));
        // A schema's boolean column holds "T" or "F": an empty one reads as False.
        if (want.IsNull() && src.Fields(i).DataType() == ftBoolean && w.schema == TTextSchema::ttADO)
          expect = "False";
        // The ".sch" form declares dates as text: they come back as the writer's text.
        if (want.kind() == TVariant::Kind::DateTime && w.schema == TTextSchema::ttBDE)
          expect = DateTimeToStr(want.datetime(), TFormatSettings::Default());
        // When line breaks are not kept, CR, LF and tab in a memo come back as blanks, so the
        // expected text is mapped the same way.
        if (src.Fields(i).DataType() == ftMemo && !w.line_breaks_kept) {
          for (char& c : expect)
            if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        }
        std::string got = Show(v);
        if (src.Fields(i).DataType() == ftMemo && !w.line_breaks_kept && expect.size() > got.size())
          expect.resize(got.size());  // a schema's text column has a width
        EXPECT_EQ(got, expect) << "row " << row << " column " << i;
      }
    }
    // The reader must stop after exactly the four source rows.
    EXPECT_FALSE(r.Next());
  }
}

// A CSV file written by LibreOffice Calc (fixtures/libreoffice/make.sh) gives the values Calc
// was given in people.html.
TEST_F(TextTable, ReadsCsvWrittenByLibreOffice) {
  // The fixture is copied so that a Schema.ini section can sit beside it in the scratch folder.
  std::filesystem::copy_file(std::string(VX_LOCAL_FIXTURES) + "/libreoffice/people.csv", dir / "people.csv");
  // 65001 makes the reader decode the fixture as UTF-8.
  Put(dir / "Schema.ini", "[people.csv]\r\nCharacterSet=65001\r\n");
  TTextReader r(dir / "people.csv");
  EXPECT_EQ(Columns(r), "id:ftInteger name:ftString note:ftString amount:ftFloat");
  EXPECT_EQ(Rows(r), (std::vector<std::string>{
                         "1|Smith, J.|say \"hi\"|2.5",
                         "2|Zo\xC3\xAB \xC3\x98rsted|two\nlines|-1234567.125",
                         "3|\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82|semi;colon|0",
                     }));
}

// Tables of HTML pages: the page Calc was given above, and what our HTML writer writes.
TEST_F(TextTable, HtmlTablesReadBack) {
  // The HTML page behind the same fixture must give the same columns and rows as the CSV file.
  THtmlTableReader page(std::string(VX_LOCAL_FIXTURES) + "/libreoffice/people.html");
  EXPECT_EQ(Columns(page), "id:ftInteger name:ftString note:ftString amount:ftFloat");
  EXPECT_EQ(Rows(page), (std::vector<std::string>{
                            "1|Smith, J.|say \"hi\"|2.5",
                            "2|Zo\xC3\xAB \xC3\x98rsted|two\nlines|-1234567.125",
                            "3|\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82|semi;colon|0",
                        }));
  using enum TFieldType;
  TMemDataSet src;
  src.FieldDefs.Add({"NAME", ftString, 40});
  src.FieldDefs.Add({"N", ftLargeint, 0});
  src.FieldDefs.Add({"X", ftFloat, 0});
  // Markup characters in the value must come back literally, neither as tags nor as decoded
  // entities.
  src.AppendRow({TVariant::String("<b>&amp; \"q\" Zo\xC3\xAB"), TVariant::Integer(INT64_MIN), TVariant::Float(-1.5e300)});
  src.AppendRow({TVariant(), TVariant::Integer(7), TVariant()});
  src.AppendRow({TVariant::String("a  b"), TVariant::Integer(0), TVariant::Float(0.1)});
  src.Open();
  TMoxExport2HTML writer;
  writer.Dataset = &src;
  writer.SetEncoding("UTF-8");
  writer.ExportToFile(dir / "out.html");
  THtmlTableReader r(dir / "out.html");
  EXPECT_EQ(Columns(r), "NAME:ftString N:ftLargeint X:ftFloat");
  // Runs of blanks are one blank in a page, as a browser shows them.
  EXPECT_EQ(Rows(r), (std::vector<std::string>{"<b>&amp; \"q\" Zo\xC3\xAB|-9223372036854775808|-1.5e+300",
                                                "<null>|7|<null>", "a b|0|0.1"}));
}

// What our XML writer writes in its first layout reads back as the values it was given.
TEST_F(TextTable, RowsetXmlReadsBack) {
  using enum TFieldType;
  TMemDataSet src;
  src.FieldDefs.Add({"NAME", ftString, 40});
  src.FieldDefs.Add({"NOTE", ftMemo, 0});
  src.FieldDefs.Add({"N", ftLargeint, 0});
  src.FieldDefs.Add({"X", ftFloat, 0});
  src.FieldDefs.Add({"WHEN", ftDateTime, 0});
  TDateTime d = 0;
  EncodeDate(2024, 2, 29, d);
  d += EncodeTime(13, 5, 9, 0);
  src.AppendRow({TVariant::String("<b>&amp; \"q\" Zo\xC3\xAB"), TVariant::String("two\r\nlines ]]> end"),
                 TVariant::Integer(INT64_MIN), TVariant::Float(-1.5e300), TVariant::DateTime(d)});
  src.AppendRow({TVariant(), TVariant(), TVariant::Integer(7), TVariant(), TVariant()});
  src.Open();
  // Both escaped text and CDATA sections, including a "]]>" inside the value, must read back
  // alike.
  for (const bool cdata : {false, true}) {
    SCOPED_TRACE(cdata);
    TMoxExport2XML writer;
    writer.Dataset = &src;
    // XMLSchema 0 picks the first layout, the one TXmlRowsetReader reads.
    writer.XMLSchema = 0;
    writer.XMLUseCData = cdata;
    writer.IncludeMemo = true;
    writer.SetEncoding("UTF-8");
    const std::string file = dir / (cdata ? "cdata.xml" : "plain.xml");
    writer.ExportToFile(file);
    TXmlRowsetReader r(file);
    // NOTE is ftMemo in the source but reads back as ftString, because the reader guesses types
    // from the text alone.
    EXPECT_EQ(Columns(r), "NAME:ftString NOTE:ftString N:ftLargeint X:ftFloat WHEN:ftDateTime");
    // CR LF in NOTE survives, and the empty elements of the second row read as NULL.
    EXPECT_EQ(Rows(r), (std::vector<std::string>{
                           "<b>&amp; \"q\" Zo\xC3\xAB|two\r\nlines ]]> end|-9223372036854775808|-1.5e+300|2024-02-29 13:05:09",
                           "<null>|<null>|7|<null>|<null>"}));
  }
  Put(dir / "bad.xml", "<rows>\n<r><a>1</a></r>\n<r><a>2</r>\n</rows>\n");
  try {
    TXmlRowsetReader bad(dir / "bad.xml");
    ADD_FAILURE() << "bad.xml was read";
  } catch (const ELocalTableError& e) {
    EXPECT_NE(std::string(e.what()).find("bad.xml, line 3"), std::string::npos) << e.what();
  }
}
