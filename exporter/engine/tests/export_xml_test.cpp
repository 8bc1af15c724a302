/*
 * Tests the XML writers: the data-packet layout (the default, and XMLSchema 1), the simple layout
 * (XMLSchema 0) with tag names made legal and optional CDATA, the XSL pair that writes a style
 * sheet beside the data file, and appending to an existing document. Each test fills a TMemDataSet
 * and runs a writer to a file or memory stream. It then checks the exact text or fragments of it,
 * and through ExpectCells hands the file to outside tools that read the cells back. The fixture
 * fixes the ANSI code page before each test and gives each check its own numbered expected-file
 * path in a scratch directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ExportXML.h"
#include "MarkupPeers.h"
#include "TestSupport.h"

using namespace testsupport;
using namespace markuppeers;

namespace {

class XmlWriter : public ::testing::Test {
 protected:
  // Fixing code page 1252 makes the default encoding declared in the prolog windows-1252, which
  // the first test expects byte for byte.
  void SetUp() override { codepage::SetAnsiCodePage(1252); }

  // xmllint must accept (and with `valid` validate) the file; the checker must read the cells.
  void ExpectCells(const std::string& kind, const std::string& path,
                   const std::vector<std::vector<std::string>>& rows, bool valid = false) {
    // The counter is raised before use, so a test's first check writes expected1 and its second
    // expected2; valid becomes the "--valid" option or none.
    ExpectPeerCells(kind, path, rows, dir / ("expected" + std::to_string(++checks_)), valid ? "--valid" : "");
  }

  ScratchDir dir;
  // Count of ExpectCells calls so far in this test; the append test also uses it to name each
  // case's file, giving app0 to app3 because each case ends with one ExpectCells.
  int checks_ = 0;
};

// A required integer and a 20-character string whose values hold a double quote and a less-than
// sign, so both attribute and text escaping get exercised.
void IdName(TMemDataSet& ds) {
  ds.FieldDefs.Add({"ID", TFieldType::ftInteger, 0, true});
  ds.FieldDefs.Add({"NAME", TFieldType::ftString, 20});
  ds.AppendRow({TVariant::Integer(1), TVariant::String("He said \"hi\"")});
  ds.AppendRow({TVariant::Integer(2), TVariant::String("a<b")});
  ds.Open();
}

}  // namespace

TEST_F(XmlWriter, StandardLayoutDescribesFieldsAndHoldsValuesInAttributes) {
  TMemDataSet ds;
  IdName(ds);
  TMoxExport2XML w;
  w.Dataset = &ds;
  const std::string path = dir / "std.xml";
  w.ExportToFile(path);
  // CRLF line ends throughout. The required flag and the string width show up as FIELD attributes,
  // and each row is one ROW element whose values escape " as &quot; and < as &lt;.
  EXPECT_EQ(ReadFile(path),
            "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n"
            "<DATAPACKET Version=\"2.0\">\r\n<METADATA>\r\n<FIELDS>\r\n"
            "<FIELD attrname=\"ID\" fieldtype=\"i4\" required=\"true\"/>\r\n"
            "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"20\"/>\r\n"
            "</FIELDS>\r\n</METADATA>\r\n<ROWDATA>\r\n"
            "<ROW ID=\"1\" NAME=\"He said &quot;hi&quot;\"/>\r\n"
            "<ROW ID=\"2\" NAME=\"a&lt;b\"/>\r\n"
            "</ROWDATA>\r\n</DATAPACKET>\r\n");
  ExpectCells("xml-standard", path, {{"ID", "NAME"}, {"1", "He said \"hi\""}, {"2", "a<b"}});
}

TEST_F(XmlWriter, SimpleLayoutNamesNumbersAndCData) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"Order Date", TFieldType::ftString, 20});
  ds.FieldDefs.Add({"Order/Date", TFieldType::ftString, 20});
  ds.FieldDefs.Add({"1st", TFieldType::ftFloat, 0});
  ds.FieldDefs.Add({"N", TFieldType::ftInteger, 0});
  ds.FieldDefs.Add({"[x]", TFieldType::ftMemo, 0});
  ds.AppendRow({TVariant::String("a<b"), TVariant::String("x]]>y"), TVariant::Float(1.5e-10), TVariant::Integer(1234),
                TVariant::String("")});
  // The second row has null variants for Order/Date and N, a large negative number, and a memo
  // holding CRLF.
  ds.AppendRow({TVariant::String(""), TVariant(), TVariant::Float(-2.25e300), TVariant(), TVariant::String("m\r\nn")});
  ds.Open();
  TMoxExport2XML w;
  w.Dataset = &ds;
  w.XMLSchema = 0;
  w.XMLUseCData = true;
  w.IncludeMemo = true;
  // In this layout the recordset name is put into the start tag as given, here as an attribute
  // list.
  w.XMLRSName = "source=\"orders\"";
  w.SetMappings({});
  // Empty mappings make the writer name every tag itself. Spaces, / and brackets become
  // underscores, and a leading digit gets an underscore prefix. A second field that would also
  // become Order_Date gets the suffix 1.
  EXPECT_EQ(w.Mappings(), (TStringList{"Order Date=Order_Date", "Order/Date=Order_Date1", "1st=_1st", "N=N", "[x]=_x_"}));
  const std::string path = dir / "simple.xml";
  w.ExportToFile(path);
  const std::string doc = ReadFile(path);
  EXPECT_NE(doc.find("<recordset source=\"orders\">\r\n  <R1>\r\n    <Order_Date><![CDATA[a<b]]></Order_Date>\r\n"),
            std::string::npos);
  // "]]>" inside a value is split over two sections; the exponent survives the number filter.
  EXPECT_NE(doc.find("<Order_Date1><![CDATA[x]]]]><![CDATA[>y]]></Order_Date1>"), std::string::npos);
  EXPECT_NE(doc.find("<_1st>1.5E-10</_1st>"), std::string::npos);
  EXPECT_NE(doc.find("<_1st>-2.25E300</_1st>"), std::string::npos);
  // A null integer is written as an empty element, indented under its record tag.
  EXPECT_NE(doc.find("    <N/>\r\n"), std::string::npos);
  // The checker reads the memo's CRLF back unchanged and the null cells as empty strings.
  ExpectCells("xml-simple", path,
              {{"Order_Date", "Order_Date1", "_1st", "N", "_x_"},
               {"a<b", "x]]>y", "1.5E-10", "1234", ""},
               {"", "", "-2.25E300", "", "m\r\nn"}});
  // Thousands separators and currency signs go; a user's tag names are made legal too.
  TMemDataSet money;
  money.FieldDefs.Add({"C", TFieldType::ftString, 20});
  money.FieldDefs.Add({"I", TFieldType::ftInteger, 0});
  money.AppendRow({TVariant::String("c"), TVariant::Integer(1234)});
  money.Open();
  FakeGrid grid(money);
  grid.upper_qty = false;
  TMoxExport2XML s;
  // SetDBGrid sets Dataset to the grid's data set, which the test rewinds before exporting.
  s.SetDBGrid(&grid);
  s.XMLSchema = 0;
  s.XMLRSTagName = "my set";
  // User tag names are made legal like field names: "my set" becomes my_set and "2rec" becomes
  // _2rec.
  s.XMLRecordTagName = "2rec";
  s.XMLRSName = "not attributes <&>";
  s.SetMappings({"C=C", "I=I"});
  s.Dataset->First();
  TMemoryStream out;
  s.ExportToStream(out);
  EXPECT_NE(out.Data().find("<my_set name=\"not attributes &lt;&amp;&gt;\">\r\n  <_2rec>"), std::string::npos);
}

TEST_F(XmlWriter, XslPairIsValidAndTransformsToTheTable) {
  TMemDataSet ds;
  IdName(ds);
  // A space and an ampersand in the directory name test that the href is written as a URI from
  // markup::PathToUri and escaped inside the instruction.
  const std::string sub = dir / "a b&c";
  std::filesystem::create_directory(sub);
  const std::string path = sub + "/report.xml";
  TMoxExport2XSL w;
  w.Dataset = &ds;
  // The caption P&L must appear as &amp; in the COLUMN attribute, yet read back as P&L.
  w.SetMappings({"ID=ID", "NAME=P&L"});
  w.ExportToFile(path);
  const std::string doc = ReadFile(path);
  EXPECT_NE(doc.find("<?xml-stylesheet type=\"text/xsl\" href=\"" + markup::PathToUri(sub) + "/report.xsl\"?>"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("<COLUMN Name=\"Column3\" Caption=\"P&amp;L\" Index=\"3\"  RowIndex=\"0\" ColIndex=\"1\" "
                     "Width=\"57\"></COLUMN>"),
            std::string::npos);
  EXPECT_NE(doc.find("    <ROW Column2=\"1\" Column3=\"He said &quot;hi&quot;\"></ROW>\r\n"), std::string::npos);
  // Valid against its own type definition.
  ExpectCells("xsl", path, {{"ID", "P&L"}, {"1", "He said \"hi\""}, {"2", "a<b"}}, true);
  // xsltproc finds the style sheet through the document's own instruction.
  const std::string html = dir / "out.html";
  const RunResult t = RunPeer("xsltproc -o " + Quote(html) + " " + Quote(path));
  ASSERT_EQ(t.rc, 0) << t.out;
  // The HTML made by the transform must show the same table, with P&L as the header.
  ExpectPeerCells("xsl-html", html, {{"ID", "P&L"}, {"1", "He said \"hi\""}, {"2", "a<b"}}, dir / "xsl-expected",
                  "--html");

  // Without a title row the rows follow GRID directly, and the file is still valid.
  TMoxExport2XSL n;
  n.Dataset = &ds;
  n.NeedTitle = false;
  // emReplaceInsert lets this run overwrite the data file and style sheet written above. In the
  // default mode an existing style sheet makes the run throw, as the next test shows.
  n.ExportMode = TExportMode::emReplaceInsert;
  n.ExportToFile(path);
  EXPECT_NE(ReadFile(path).find("<GRID ExportVersion=\"1.0\">\r\n  <ROWS>\r\n    <ROW"), std::string::npos);
  EXPECT_EQ(RunPeer("xmllint --noout --valid " + Quote(path)).rc, 0);
}

TEST_F(XmlWriter, AnExistingStyleSheetIsTreatedAsTheDataFileIs) {
  TMemDataSet ds;
  IdName(ds);
  const std::string path = dir / "data.xml", xsl = dir / "data.xsl";
  // A foreign file already sits where the style sheet would go.
  WriteFile(xsl, "mine");
  TMoxExport2XSL w;
  w.Dataset = &ds;
  // The refusal comes before anything is written: the style sheet keeps its text and the data file
  // is not created.
  EXPECT_THROW(w.ExportToFile(path), EMoxExportError);
  EXPECT_EQ(ReadFile(xsl), "mine");
  EXPECT_FALSE(std::filesystem::exists(path));
  w.ExportMode = TExportMode::emReplaceInsert;
  std::string asked;
  // The handler is called with the style sheet's path. Setting skip leaves that file alone, and
  // the flag comes back through this ExportToFile overload.
  w.BeforeDropTarget = [&](TMoxExport&, const std::string& name, TExportMode&, bool& skip, bool&) {
    asked = name;
    skip = true;
  };
  bool skip = false, cancel = false;
  w.ExportToFile(path, skip, cancel);
  EXPECT_TRUE(skip);
  EXPECT_EQ(asked, xsl);
  EXPECT_EQ(ReadFile(xsl), "mine");
  w.BeforeDropTarget = nullptr;
  // Without a handler, replace mode overwrites the foreign file with a generated style sheet.
  w.ExportToFile(path);
  EXPECT_NE(ReadFile(xsl).find("<xsl:stylesheet"), std::string::npos);
  // A stream run has no file beside which a style sheet could go.
  TMemoryStream out;
  TMoxExport2XSL s;
  s.Dataset = &ds;
  s.ExportToStream(out);
  EXPECT_EQ(out.Data().find("xml-stylesheet"), std::string::npos);
}

TEST_F(XmlWriter, AppendingFindsTheEndOfTheDocument) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"T", TFieldType::ftString, 40});
  // A value that holds the closing tags must not be taken for the document's end.
  ds.AppendRow({TVariant::String("</recordset>\r\n")});
  // This value holds the closing tags of the standard and XSL layouts.
  ds.AppendRow({TVariant::String("x</ROWDATA></DATAPACKET></ROWS></GRID>")});
  ds.Open();
  struct Case {
    int schema;
    bool cdata;
    std::string encoding, kind;
  };
  for (const Case& c : {Case{1, false, "", "xml-standard"}, Case{0, true, "UTF-8", "xml-simple"},
                        Case{0, false, "UTF-16BE", "xml-simple"}, Case{3, false, "UTF-16", "xsl"}}) {
    SCOPED_TRACE(c.kind + c.encoding);
    const std::string path = dir / ("app" + std::to_string(checks_) + ".xml");
    // Run 0 creates the file and runs 1 and 2 append to it. The checker should then see one header
    // and the two rows three times.
    for (int run = 0; run < 3; ++run) {
      std::unique_ptr<TMoxExport2XML> w =
          c.schema == 3 ? std::make_unique<TMoxExport2XSL>() : std::make_unique<TMoxExport2XML>();
      w->Dataset = &ds;
      w->XMLSchema = c.schema;
      w->XMLUseCData = c.cdata;
      w->SetEncoding(c.encoding);
      w->SetMappings({"T=T"});
      if (run > 0) w->ExportMode = TExportMode::emAppend;
      w->ExportToFile(path);
    }
    std::vector<std::vector<std::string>> rows = {{"T"}};
    for (int i = 0; i < 3; ++i) {
      rows.push_back({"</recordset>\r\n"});
      rows.push_back({"x</ROWDATA></DATAPACKET></ROWS></GRID>"});
    }
    // Only the XSL case is also validated against its document type.
    ExpectCells(c.kind, path, rows, c.schema == 3);
  }
  // A file that is not such a document is refused and left as it was.
  for (const std::string& content : {std::string("<recordset>\n  <R1><T>a</T></R1>\n"),
                                    std::string("<other/>\n"), std::string("plain text")}) {
    // The first content opens a recordset and a record but never closes the recordset.
    const std::string path = dir / "foreign.xml";
    WriteFile(path, content);
    TMoxExport2XML w;
    w.Dataset = &ds;
    w.XMLSchema = 0;
    w.ExportMode = TExportMode::emAppend;
    EXPECT_THROW(w.ExportToFile(path), EMoxExportError);
    EXPECT_EQ(ReadFile(path), content);
  }
}
