/*
 * Tests of the text exporters TMoxExport2Text and TMoxExport2CSV. Each test builds an in-memory
 * dataset, sets separators, quoting, fixed width, records per line, schema kind or export mode,
 * then exports to a memory stream or to a file in the fixture's scratch directory. The output
 * bytes are compared exactly, and some files are read back with Python's csv module as a separate
 * check. Schema files (Schema.ini for ADO, a .sch file for BDE) are checked as text or through
 * TIniFile. The fixture sets ANSI code page 1252 before each test, so non-ASCII characters come
 * out as single bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "ExportText.h"
#include "IniFile.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Gives ds two string fields, A and B, of size 10, appends one record per pair and opens the
// dataset. With no pairs the dataset is open and empty, which the title-only cases rely on.
TMemDataSet& TwoStrings(TMemDataSet& ds, std::vector<std::pair<std::string, std::string>> rows) {
  ds.FieldDefs.Add({"A", TFieldType::ftString, 10});
  ds.FieldDefs.Add({"B", TFieldType::ftString, 10});
  for (auto& [a, b] : rows) ds.AppendRow({TVariant::String(a), TVariant::String(b)});
  ds.Open();
  return ds;
}

// Runs the whole export into a memory stream and returns its bytes, so the output can be compared
// without touching the disk.
std::string ToText(TMoxExport& w) {
  TMemoryStream out;
  w.ExportToStream(out);
  return out.Data();
}

// Reads a CSV file with Python's csv module (an independent reader) and returns its rows as
// "a|b|c" lines.
std::string PythonCsvRows(const std::string& path, const char* encoding, const char* delimiter = ",") {
  // The path and the delimiter are wrapped in single quotes for the shell, and the encoding is
  // passed bare. Python joins each parsed row's fields with '|' and prints one row per line, so a
  // CR LF inside a field stays inside its line.
  const std::string cmd = std::string(VX_SYSTEM_PYTHON) +
                          " -c \"import csv,sys\n"
                          "for r in csv.reader(open(sys.argv[1], newline='', encoding=sys.argv[2]), delimiter=sys.argv[3]): "
                          "print('|'.join(r))\" '" + path + "' " + encoding + " '" + delimiter + "'";
  std::string out;
  // If popen fails, the result stays empty and the caller's comparison fails instead of the test
  // crashing.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

class TextWriter : public ::testing::Test {
 protected:
  // Under code page 1252 a UTF-8 character such as ü is written as one byte, as the fixed-width
  // test expects.
  void SetUp() override { codepage::SetAnsiCodePage(1252); }
  // Initialised before SetUp runs, so it captures the code page in force before the fixture sets
  // 1252, paired with SetAnsiCodePage to put that value back.
  RestoreOnExit<int> ansi_{codepage::AnsiCodePage(), codepage::SetAnsiCodePage};
  ScratchDir dir;
};

}  // namespace

TEST_F(TextWriter, DefaultIsTabSeparatedWithCrLf) {
  TMemDataSet ds;
  TwoStrings(ds, {{"x", "y"}});
  TMoxExport2Text w;
  w.Dataset = &ds;
  // With nothing set, a tab separates fields, lines end in CR LF, the first line holds the field
  // names, and the last record still gets its line break.
  EXPECT_EQ(ToText(w), "A\tB\r\nx\ty\r\n");
  w.NeedTitle = true;
  // t keeps the default title setting, so with no records its whole output is the title line.
  TMemDataSet empty;
  TwoStrings(empty, {});
  TMoxExport2Text t;
  t.Dataset = &empty;
  EXPECT_EQ(ToText(t), "A\tB");  // a title and no records: no final line break
}

TEST_F(TextWriter, SeparatorInsideAValueSwitchesQuotingOnForTheRestOfTheRun) {
  TMemDataSet ds;
  TwoStrings(ds, {{"a;b", "c"}, {"d", "e"}, {"\"f;g", "h"}});
  TMoxExport2Text w;
  w.Dataset = &ds;
  w.SetSeparator(";");
  w.NeedTitle = false;
  // Only values holding the separator are wrapped: d and e stay bare. Afterwards Delimiter()
  // reports a double quote.
  EXPECT_EQ(ToText(w), "\"a;b\";c\r\nd;e\r\n\"f;g\";h\r\n");
  EXPECT_EQ(w.Delimiter(), "\"");
}

TEST_F(TextWriter, TrailingSeparatorGoesBeforeLineBreaksBetweenLinesOnly) {
  TMemDataSet ds;
  TwoStrings(ds, {{"x", "y"}, {"z", "w"}});
  TMoxExport2Text w;
  w.Dataset = &ds;
  w.TrailingSeparator = true;
  // The title and the first record end in a tab before CR LF; the last line has none, so the extra
  // separator appears only where another line follows.
  EXPECT_EQ(ToText(w), "A\tB\t\r\nx\ty\t\r\nz\tw\r\n");
}

TEST_F(TextWriter, DecimalCommaLocaleStillWritesDotsWithACommaSeparator) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"F", TFieldType::ftFloat, 0});
  ds.AppendRow({TVariant::Float(1.5)});
  ds.Open();
  ds.FormatSettings.DecimalSeparator = ',';
  TMoxExport2Text w;
  w.Dataset = &ds;
  // With a comma separator, a decimal comma would split 1,5 into two fields, so the number is
  // written with a dot.
  w.SetSeparator(",");
  w.NeedTitle = false;
  EXPECT_EQ(ToText(w), "1.5\r\n");
  EXPECT_EQ(ds.FormatSettings.DecimalSeparator, ',');  // the source's settings are unchanged
  TMoxExport2Text tab;
  tab.Dataset = &ds;
  tab.NeedTitle = false;
  // The default tab separator does not clash with a comma, so here the dataset's decimal comma is
  // kept.
  EXPECT_EQ(ToText(tab), "1,5\r\n");
}

TEST_F(TextWriter, FixedWidthColumnsAreCutAndPadded) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"NAME", TFieldType::ftString, 10});
  ds.FieldDefs.Add({"N", TFieldType::ftSmallint, 0});
  ds.AppendRow({TVariant::String("abc"), TVariant::Integer(7)});
  ds.AppendRow({TVariant::String("abcdefghijkl"), TVariant::Integer(-1)});
  ds.AppendRow({TVariant::String("M\xC3\xBCller-Sch\xC3\xB6n"), TVariant::Integer(0)});
  ds.Open();
  TMoxExport2Text w;
  w.Dataset = &ds;
  // Fixed format clears the separator and pads every column to its width: NAME to its size of 10,
  // and the smallint to 14 characters, as the expected lines show.
  w.SetFixedFormat(true);
  EXPECT_EQ(w.Separator(), "");
  // Cutting counts characters, not UTF-8 bytes: Müller-Schön is cut after its tenth character to
  // Müller-Sch, then written with one byte per character under code page 1252.
  EXPECT_EQ(ToText(w),
            "NAME      N             \r\n"
            "abc       7             \r\n"
            "abcdefghij-1            \r\n"
            "M\xFCller-Sch0             \r\n");
  TMoxExport2Text back;
  back.SetFixedFormat(true);
  // Turning fixed format off brings back the tab separator instead of leaving it empty.
  back.SetFixedFormat(false);
  EXPECT_EQ(back.Separator(), "\t");
}

TEST_F(TextWriter, DestColsPutsThreeRecordsOnALine) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"N", TFieldType::ftInteger, 0});
  for (int i = 1; i <= 7; ++i) ds.AppendRow({TVariant::Integer(i)});
  ds.Open();
  TMoxExport2Text w;
  w.Dataset = &ds;
  // With three records per line, 7 records make lines of 3, 3 and 1, and the title repeats the
  // field name once for each record slot.
  w.SetDestCols(3);
  EXPECT_EQ(ToText(w), "N\tN\tN\r\n1\t2\t3\r\n4\t5\t6\r\n7\r\n");
}

TEST_F(TextWriter, SchemaIniDescribesTheColumns) {
  TMemDataSet ds;
  using enum TFieldType;
  ds.FieldDefs.Add({"NAME", ftString, 30});
  ds.FieldDefs.Add({"first name", ftString, 5});
  ds.FieldDefs.Add({"OK", ftBoolean, 0});
  ds.FieldDefs.Add({"AMOUNT", ftFloat, 0});
  ds.FieldDefs.Add({"NOTE", ftMemo, 0});
  ds.AppendRow({TVariant::String("Ann"), TVariant::String("A"), TVariant(), TVariant::Float(2.5),
                TVariant::String("two\r\nlines\tand tab")});
  ds.Open();
  // An unrelated section of another export stays.
  WriteFile(dir / "Schema.ini", "[other.txt]\r\nFormat=CSVDelimited\r\n[OUT.TXT]\r\nCol9=stale\r\n");
  TMoxExport2Text w;
  w.Dataset = &ds;
  w.IncludeMemo = true;
  w.SetSchema(TTextSchema::ttADO);
  w.SetSeparator("\t");
  // CheckMappings sets Charset from the ANSI code page. The export replaces the [OUT.TXT] section
  // with [out.txt], named as the file was given, and keeps [other.txt].
  w.CheckMappings();
  EXPECT_EQ(w.Charset, "ANSI");
  w.ExportToFile(dir / "out.txt");
  // A title holding a space is quoted and a null boolean becomes F. The memo's CR LF becomes two
  // blanks and its tab one blank, so the record stays a single tab-separated line.
  EXPECT_EQ(ReadFile(dir / "out.txt"),
            "NAME\t\"first name\"\tOK\tAMOUNT\tNOTE\r\n"
            "Ann\tA\tF\t2.5\ttwo  lines and tab\r\n");
  // Widths grow to fit the written title: "first name" of size 5 needs 12 characters with its
  // quotes, and OK needs 2 where a boolean alone needs 1. The memo gets 255.
  EXPECT_EQ(ReadFile(dir / "Schema.ini"),
            "[other.txt]\r\nFormat=CSVDelimited\r\n"
            "[out.txt]\r\n"
            "ColNameHeader=True\r\n"
            "Format=TABDelimited\r\n"
            "FixedFormat=RaggedEdge\r\n"
            "MaxScanRows=25\r\n"
            "CharacterSet=ANSI\r\n"
            "Col1=NAME Char Width 30\r\n"
            "Col2=\"first name\" Char Width 12\r\n"
            "Col3=OK Bit Width 2\r\n"
            "Col4=AMOUNT Float Width 20\r\n"
            "Col5=NOTE Char Width 255\r\n");
}

TEST_F(TextWriter, SchemaFilesCannotBeGivenKeysOrSectionsByFieldNames) {
  TMemDataSet ds;
  // The field name holds CR LF and a bracketed line, which, written raw into a schema file, would
  // start a new section and a new key.
  ds.FieldDefs.Add({"X\r\n[evil]\r\nFormat", TFieldType::ftString, 5});
  ds.AppendRow({TVariant::String("v")});
  ds.Open();
  TMoxExport2CSV ado;
  ado.Dataset = &ds;
  ado.SetSchema(TTextSchema::ttADO);
  ado.SetSeparator(",");
  // The brackets in the file name become underscores in the section name. The field name's line
  // breaks add no key, so the section keeps exactly 8 keys.
  ado.ExportToFile(dir / "a[1].csv");
  TIniFile ini(dir / "Schema.ini");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"a_1_.csv"}));
  EXPECT_EQ(ini.ReadString("a_1_.csv", "Format"), "CSVDelimited");
  EXPECT_EQ(ini.ReadSection("a_1_.csv").size(), 8u);

  TMoxExport2Text bde;
  bde.Dataset = &ds;
  bde.SetSchema(TTextSchema::ttBDE);
  // The BDE schema takes the target's name with .sch. Its section is the name without extension,
  // with ] turned into _, and no line of the file begins with [.
  bde.ExportToFile(dir / "b].txt");
  const std::string sch = ReadFile(dir / "b].sch");
  EXPECT_EQ(sch.find("\n["), std::string::npos);
  EXPECT_EQ(sch.rfind("[b_]\r\n", 0), 0u);
}

TEST_F(TextWriter, BdeSchemaHasNoTitleRowAndFixedColumns) {
  TMemDataSet ds;
  using enum TFieldType;
  ds.FieldDefs.Add({"NAME", ftString, 6});
  ds.FieldDefs.Add({"PRICE", ftFloat, 0});
  ds.FieldDefs.Add({"D", ftDate, 0});
  ds.FieldDefs.Add({"OK", ftBoolean, 0});
  TDateTime day = 0;
  EncodeDate(2024, 3, 5, day);
  ds.AppendRow({TVariant::String("pen"), TVariant::Float(1.25), TVariant::DateTime(day), TVariant::Boolean(true)});
  ds.Open();
  TMoxExport2Text w;
  w.Dataset = &ds;
  w.SetSchema(TTextSchema::ttBDE);
  w.ExportToFile(dir / "fixed.txt");
  // The BDE layout has no title line, and its columns follow each other without a separator: NAME
  // padded to 6, PRICE to 20, the date to 12, and the boolean as T in one character.
  EXPECT_EQ(ReadFile(dir / "fixed.txt"), "pen   1.25                3/5/2024    T\r\n");
  // Each field line gives name, type, width, decimals and offset. Each offset is the sum of the
  // widths before it: 0, 0+6=6, 6+20=26, 26+12=38.
  EXPECT_EQ(ReadFile(dir / "fixed.sch"),
            "[fixed]\r\nCHARSET = ASCII\r\nFILETYPE = FIXED\r\n"
            "Field1 = NAME,CHAR,6,0,0\r\n"
            "Field2 = PRICE,FLOAT,20,2,6\r\n"
            "Field3 = D,CHAR,12,0,26\r\n"
            "Field4 = OK,BOOL,1,0,38\r\n");
  TMoxExport2Text varying;
  varying.Dataset = &ds;
  varying.SetSchema(TTextSchema::ttBDE);
  // Adding a separator and a delimiter turns the BDE layout into VARYING, and the schema records
  // both.
  varying.SetSeparator(",");
  varying.SetDelimiter("\"");
  varying.ExportToFile(dir / "varying.txt");
  EXPECT_EQ(ReadFile(dir / "varying.sch").rfind(
                "[varying]\r\nCHARSET = ASCII\r\nFILETYPE = VARYING\r\nDELIMITER =\"\r\nSEPARATOR =,\r\n"
                "Field1 = NAME,CHAR,6,0,0\r\n", 0),
            0u);
}

TEST_F(TextWriter, CsvQuotesTextDoublesQuotesAndReadsBackWithPython) {
  TMemDataSet ds;
  using enum TFieldType;
  ds.FieldDefs.Add({"TEXT", ftString, 40});
  ds.FieldDefs.Add({"N", ftInteger, 0});
  ds.FieldDefs.Add({"F", ftFloat, 0});
  ds.AppendRow({TVariant::String("He said \"hi\""), TVariant::Integer(3), TVariant::Float(-0.25)});
  ds.AppendRow({TVariant::String("comma, and\r\nline"), TVariant::Integer(-4), TVariant::Float(1e20)});
  ds.AppendRow({TVariant::String("caf\xC3\xA9 \xE2\x82\xAC"), TVariant(), TVariant::Float(0)});
  ds.Open();
  TMoxExport2CSV w;
  w.Dataset = &ds;
  w.ExportToFile(dir / "out.csv");
  const std::string bytes = ReadFile(dir / "out.csv");
  // A text with quotes is wrapped and its quotes are doubled. A text with a comma and CR LF is
  // wrapped whole. Numbers stay bare, and 1e20 is written as 1E20.
  EXPECT_EQ(bytes.rfind("TEXT,N,F\r\n\"He said \"\"hi\"\"\",3,-0.25\r\n\"comma, and\r\nline\",-4,1E20\r\n", 0), 0u);
  // Reading the file as cp1252 gives back the source characters and an empty field for the null
  // integer.
  EXPECT_EQ(PythonCsvRows(dir / "out.csv", "cp1252"),
            "TEXT|N|F\n"
            "He said \"hi\"|3|-0.25\n"
            "comma, and\r\nline|-4|1E20\n"
            "caf\xC3\xA9 \xE2\x82\xAC||0\n");
  TMoxExport2CSV all;
  all.Dataset = &ds;
  // Delimit-all wraps numbers too. MaxRows = 1 stops after the first record.
  all.SetDelimitAll(true);
  all.NeedTitle = false;
  all.MaxRows = 1;
  EXPECT_EQ(ToText(all), "\"He said \"\"hi\"\"\",\"3\",\"-0.25\"\r\n");
}

TEST_F(TextWriter, TitlesHoldingSeparatorQuoteOrLineBreakAreQuotedLikeValues) {
  TMemDataSet ds;
  using enum TFieldType;
  ds.FieldDefs.Add({"a,b", ftString, 5});
  ds.FieldDefs.Add({"say \"hi\"", ftString, 5});
  ds.FieldDefs.Add({"two\r\nlines", ftString, 5});
  ds.FieldDefs.Add({"tab\there", ftString, 5});
  ds.FieldDefs.Add({"N", ftInteger, 0});
  ds.AppendRow({TVariant::String("1"), TVariant::String("2"), TVariant::String("3"), TVariant::String("4"),
                TVariant::Integer(5)});
  ds.Open();
  // Python's csv module reads each file back as one title row and one record.
  const std::string titles = "a,b|say \"hi\"|two\r\nlines|tab\there|N\n1|2|3|4|5\n";
  TMoxExport2CSV csv;
  csv.Dataset = &ds;
  csv.ExportToFile(dir / "t.csv");
  // In CSV, string values are always quoted while the integer 5 is not. Titles are quoted only
  // when they hold the separator, a quote or a line break, so tab\there stays bare.
  EXPECT_EQ(ReadFile(dir / "t.csv"),
            "\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",tab\there,N\r\n\"1\",\"2\",\"3\",\"4\",5\r\n");
  EXPECT_EQ(PythonCsvRows(dir / "t.csv", "cp1252"), titles);
  TMoxExport2Text tab;
  tab.Dataset = &ds;
  tab.ExportToFile(dir / "t.txt");
  // The tab-separated export quotes by the same rule with the tab as separator, so Python reads
  // the same rows.
  EXPECT_EQ(PythonCsvRows(dir / "t.txt", "cp1252", "\t"), titles);
  TMoxExport2Text semicolon;
  semicolon.Dataset = &ds;
  semicolon.SetSeparator(";");
  semicolon.SetDelimiter("'");
  semicolon.MaxRows = 0;
  // With ; and ' only the title holding a line break is quoted. MaxRows = 0 writes the title with
  // no records and no final break.
  EXPECT_EQ(ToText(semicolon), "a,b;say \"hi\";'two\r\nlines';tab\there;N");
  // Fixed-width lines cannot quote: a line break in a title becomes a blank.
  TMoxExport2Text fixed;
  fixed.Dataset = &ds;
  fixed.SetFixedFormat(true);
  const std::string fixed_text = ToText(fixed);
  // The first LF is the one ending the title line, so the title's own line break left no LF
  // behind.
  EXPECT_EQ(fixed_text.find('\n'), fixed_text.find("\r\n1") + 1);
}

TEST_F(TextWriter, SchemaIniEscapesQuotesInNames) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"a\"b", TFieldType::ftString, 5});
  ds.FieldDefs.Add({"\"c\"", TFieldType::ftString, 5});   // already one quoted name
  ds.FieldDefs.Add({"\"d\"e\"", TFieldType::ftString, 5});  // quoted at both ends, but not one name
  ds.AppendRow({TVariant::String("x"), TVariant::String("y"), TVariant::String("z")});
  ds.Open();
  TMoxExport2CSV w;
  w.Dataset = &ds;
  w.SetSchema(TTextSchema::ttADO);
  w.SetSeparator(",");
  w.CheckMappings();
  w.ExportToFile(dir / "q.csv");
  TIniFile ini(dir / "Schema.ini");
  // A name holding a quote is wrapped and the quote doubled; its width of 6 is the length of the
  // quoted name.
  EXPECT_EQ(ini.ReadString("q.csv", "Col1"), "\"a\"\"b\" Char Width 6");
  // A name already wrapped in quotes, with none inside, is kept as it is, and its width stays the
  // field size of 5.
  EXPECT_EQ(ini.ReadString("q.csv", "Col2"), "\"c\" Char Width 5");
  // A name with inner quotes is treated as plain text: all four quotes are doubled and then
  // wrapped, giving 10 characters.
  EXPECT_EQ(ini.ReadString("q.csv", "Col3"), "\"\"\"d\"\"e\"\"\" Char Width 10");
  EXPECT_EQ(PythonCsvRows(dir / "q.csv", "cp1252"), "a\"b|c|\"d\"e\"\nx|y|z\n");
}

TEST_F(TextWriter, CsvWithAdoSchemaReducesBooleans) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"OK", TFieldType::ftBoolean, 0});
  ds.AppendRow({TVariant()});
  ds.AppendRow({TVariant::Boolean(true)});
  ds.Open();
  TMoxExport2CSV w;
  w.Dataset = &ds;
  w.SetSchema(TTextSchema::ttADO);
  w.SetSeparator(",");
  w.NeedTitle = false;
  w.ExportToFile(dir / "b.csv");
  // With an ADO schema, CSV booleans are reduced to a quoted F and T, and a null gives F.
  EXPECT_EQ(ReadFile(dir / "b.csv"), "\"F\"\r\n\"T\"\r\n");
  TIniFile ini(dir / "Schema.ini");
  EXPECT_EQ(ini.ReadString("b.csv", "Format"), "CSVDelimited");
  EXPECT_EQ(ini.ReadString("b.csv", "DecimalSymbol"), ".");
  // Without a title row the boolean column is 1 wide, against 2 in the earlier test, where the
  // title OK is written.
  EXPECT_EQ(ini.ReadString("b.csv", "Col1"), "OK Bit Width 1");
}

TEST_F(TextWriter, ExistingFilesAndExportModes) {
  TMemDataSet ds;
  TwoStrings(ds, {{"x", "y"}});
  const std::string path = dir / "t.txt";
  WriteFile(path, "OLD CONTENT");

  TMoxExport2Text create;
  create.Dataset = &ds;
  bool skip = false, cancel = false;
  try {
    // The default mode refuses an existing file. It throws, sets cancel, and leaves both the file
    // and ExportFileName() untouched.
    create.ExportToFile(path, skip, cancel);
    FAIL();
  } catch (const EMoxExportError& e) {
    EXPECT_EQ(std::string(e.what()), "ExpErr-00001: File '" + path + "' already exists.");
  }
  EXPECT_TRUE(cancel);
  EXPECT_EQ(ReadFile(path), "OLD CONTENT");
  EXPECT_EQ(create.ExportFileName(), "");

  TMoxExport2Text replace;
  replace.Dataset = &ds;
  replace.ExportMode = TExportMode::emReplaceInsert;
  std::string asked;
  // BeforeDropTarget receives the path before the file is replaced. Setting skip keeps the old
  // content and reports skip to the caller.
  replace.BeforeDropTarget = [&](TMoxExport&, const std::string& name, TExportMode&, bool& s, bool&) {
    asked = name;
    s = true;
  };
  replace.ExportToFile(path, skip, cancel);
  EXPECT_TRUE(skip);
  EXPECT_EQ(asked, path);
  EXPECT_EQ(ReadFile(path), "OLD CONTENT");
  replace.BeforeDropTarget = nullptr;
  // Without the handler, the replace mode overwrites the file.
  replace.ExportToFile(path, skip, cancel);
  EXPECT_EQ(ReadFile(path), "A\tB\r\nx\ty\r\n");

  for (TExportMode mode : {TExportMode::emUpdate, TExportMode::emDelete,
                           TExportMode::emAppendUpdate, TExportMode::emEmptyInsert}) {
    TMoxExport2Text w;
    w.Dataset = &ds;
    w.ExportMode = mode;
    // Each of these modes throws on an existing text file, and the file written above stays as it
    // was.
    EXPECT_THROW(w.ExportToFile(path), EMoxExportError) << ExportModeToText(mode);
    EXPECT_EQ(ReadFile(path), "A\tB\r\nx\ty\r\n");
  }
  // A new file is created whatever the mode.
  TMoxExport2Text fresh;
  fresh.Dataset = &ds;
  fresh.ExportMode = TExportMode::emAppend;
  fresh.ExportToFile(dir / "new.txt");
  EXPECT_EQ(ReadFile(dir / "new.txt"), "A\tB\r\nx\ty\r\n");
}

TEST_F(TextWriter, AppendingContinuesTheFileWithoutTitleOrMark) {
  TMemDataSet ds;
  TwoStrings(ds, {{"x", "y"}});
  const std::string path = dir / "a.txt";
  WriteFile(path, "A\tB\r\nold\trow\r\n");
  TMoxExport2Text w;
  w.Dataset = &ds;
  w.ExportMode = TExportMode::emAppend;
  // The appended record carries no title line and, although UTF-8 is chosen, no encoding mark
  // before it.
  w.SetEncoding("UTF-8");
  w.ExportToFile(path);
  EXPECT_EQ(ReadFile(path), "A\tB\r\nold\trow\r\nx\ty\r\n");

  // A title row without a line break is not glued to the first appended record.
  TMemDataSet empty;
  TwoStrings(empty, {});
  TMoxExport2Text title_only;
  title_only.Dataset = &empty;
  title_only.ExportToFile(dir / "t.txt");
  ASSERT_EQ(ReadFile(dir / "t.txt"), "A\tB");
  // w still appends here: a CR LF goes in before the first record because the file did not end in
  // one.
  w.ExportToFile(dir / "t.txt");
  EXPECT_EQ(ReadFile(dir / "t.txt"), "A\tB\r\nx\ty\r\n");
}
