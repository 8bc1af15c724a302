/*
 * Tests for the HTML exporter. Each test fills an in-memory dataset, sets up a TMoxExport2HTML
 * either directly on the dataset or through a FakeGrid, and exports to a file in a scratch
 * directory. The page's raw bytes are then checked with string searches, and ExpectCells has
 * outside parsers read the cells back. The cases cover escaping, alternate row colours with
 * records placed side by side, grid fonts and alignment, the declared charset compared with the
 * real bytes, and appending. Appending is tested both onto a page the exporter wrote and onto
 * files that are not such a page.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ExportHTML.h"
#include "MarkupPeers.h"
#include "TestSupport.h"

using namespace testsupport;
using namespace markuppeers;

namespace {

class HtmlWriter : public ::testing::Test {
 protected:
  // With Encoding left empty, the page follows this code page and declares windows-1252, as the
  // first test expects.
  void SetUp() override { codepage::SetAnsiCodePage(1252); }

  // libxml2's HTML parser must accept the page and html5lib read exactly the expected cells.
  void ExpectCells(const std::string& path, const std::vector<std::vector<std::string>>& rows) {
    // The counter gives each check its own expected file (expected1, expected2, ...), so several
    // checks in one test do not overwrite each other. Some tests also use checks_ to make their
    // output file names unique.
    ExpectPeerCells("html", path, rows, dir / ("expected" + std::to_string(++checks_)), "--html");
  }

  ScratchDir dir;
  int checks_ = 0;
};

// Parsers turn &nbsp; into this character, so an empty text cell reads back as kNbsp rather than
// "".
const std::string kNbsp = "\xC2\xA0";

}  // namespace

TEST_F(HtmlWriter, PageWithoutGridFollowsTheLayoutAndParses) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"A", TFieldType::ftString, 10});
  ds.FieldDefs.Add({"B", TFieldType::ftInteger, 0});
  ds.AppendRow({TVariant::String("a<b&c"), TVariant::Integer(7)});
  ds.AppendRow({TVariant::String(""), TVariant::Integer(-3)});
  ds.Open();
  TMoxExport2HTML w;
  w.Dataset = &ds;
  w.Title = "Report <1> & \"all\"";
  const std::string path = dir / "page.htm";
  w.ExportToFile(path);
  const std::string page = ReadFile(path);
  // Lines end with CRLF. The first 70 characters cover the doctype line and the opening HTML tag.
  EXPECT_EQ(page.substr(0, 70), "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<HTML>");
  // The declared charset is the page's real one, also when Encoding was left empty.
  EXPECT_NE(page.find("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1252\">\r\n"),
            std::string::npos);
  // In the title, <, > and & are escaped, while double quotes are kept as they are.
  EXPECT_NE(page.find("<TITLE>Report &lt;1&gt; &amp; \"all\"</TITLE>"), std::string::npos);
  // With no grid, the header row gets background #C0C0C0 and cells use 9pt 'Sans Serif'. That font
  // name is single-quoted because it holds a space, whereas Arial in the grid test is not quoted.
  EXPECT_NE(page.find("<TABLE BORDER=1 CELLSPACING=0 CELLPADDING=2>\r\n<TR style=\"background-color:#C0C0C0;\">\r\n"
                      "  <TD WIDTH=88 ALIGN=\"LEFT\"><span style=\"color: #000000; font-size: 9pt; font-family: "
                      "'Sans Serif';\">A</span></TD>\r\n"),
            std::string::npos);
  EXPECT_NE(page.find(" <TD WIDTH=88 ALIGN=\"LEFT\"><span style=\"color: #000000; font-size: 9pt; font-family: "
                      "'Sans Serif';\">a&lt;b&amp;c</span></TD>\r\n"),
            std::string::npos);
  // The empty string in record 2 is written as &nbsp;.
  EXPECT_NE(page.find("\">&nbsp;</span>"), std::string::npos);
  // The integer column is right aligned.
  EXPECT_NE(page.find(" <TD WIDTH=88 ALIGN=\"RIGHT\">"), std::string::npos);
  // These are the page's final 35 characters, so nothing follows the closing HTML tag.
  EXPECT_EQ(page.substr(page.size() - 35), "</TR>\r\n</TABLE>\r\n</BODY>\r\n</HTML>\r\n");
  // The escaped text a&lt;b&amp;c reads back as a<b&c.
  ExpectCells(path, {{"A", "B"}, {"a<b&c", "7"}, {kNbsp, "-3"}});
  const RunResult title = RunPeer(std::string(VX_SYSTEM_PYTHON) +
                              " -c \"import html5lib,sys;d=html5lib.parse(open(sys.argv[1],'rb'),"
                              "namespaceHTMLElements=False);print(d.find('head/title').text)\" " + Quote(path));
  // html5lib returns the title unescaped, quotes included.
  EXPECT_EQ(title.out, "Report <1> & \"all\"\n");
}

TEST_F(HtmlWriter, AlternateRowsAndRecordsSideBySide) {
  TMemDataSet ds;
  MakeSource(ds, 7);
  TMoxExport2HTML w;
  w.Dataset = &ds;
  w.SetMappings({"NAME=NAME"});
  // Places three records side by side in each table row. Seven records give rows of 3, 3 and 1,
  // and the header repeats NAME three times.
  w.SetDestCols(3);
  w.AlternateRowColor = 0xFFFF00;
  const std::string path = dir / "rows.htm";
  w.ExportToFile(path);
  const std::string page = ReadFile(path);
  // Rows 0, 1, 2: the second carries the colour, the last (one record) stays open.
  EXPECT_NE(page.find("<TR>\r\n <TD"), std::string::npos);
  EXPECT_NE(page.find("</TR>\r\n<TR style=\"background-color:#FFFF00;\">\r\n"), std::string::npos);
  EXPECT_NE(page.find("r7</span></TD>\r\n</TABLE>"), std::string::npos);
  ExpectCells(path, {{"NAME", "NAME", "NAME"}, {"r1", "r2", "r3"}, {"r4", "r5", "r6"}, {"r7"}});
}

// FakeGrid supplies the column looks, and SetDBGrid gives the exporter both the grid and its
// dataset.
TEST_F(HtmlWriter, GridLooksAndFontsDressTheCells) {
  TMemDataSet ds;
  MakeSource(ds, 2);
  FakeGrid grid(ds);
  grid.columns[0].Font = {"Arial", 8, 0x0000FF, true, true, false, false};
  grid.columns[0].Width = 120;
  grid.columns[1].Font = {"Times New Roman", 12, 0x008000, false, false, true, true};
  grid.columns[1].Alignment = TAlignment::taRightJustify;
  grid.columns[0].TitleFont = {"Arial", 10, 0xFFFFFF, true, false, false, false};
  grid.columns[0].TitleAlignment = TAlignment::taCenter;
  TMoxExport2HTML w;
  w.SetDBGrid(&grid);
  w.SetMappings({"NAME=Name", "QTY=Quantity"});
  const std::string path = dir / "grid.htm";
  w.ExportToFile(path);
  const std::string page = ReadFile(path);
  // The title cell takes TitleFont and TitleAlignment. No font-size is written for this 10pt
  // title.
  EXPECT_NE(page.find("  <TD WIDTH=120 ALIGN=\"CENTER\"><B><span style=\"color: #FFFFFF; font-family: Arial;\">Name"
                      "</span></B></TD>"),
            std::string::npos);
  // Bold and italic become <B><I> around the span. This 8pt font is written as font-size: 8pt.
  EXPECT_NE(page.find(" <TD WIDTH=120 ALIGN=\"LEFT\"><B><I><span style=\"color: #0000FF; font-size: 8pt; "
                      "font-family: Arial;\">r1</span></I></B></TD>"),
            std::string::npos);
  // Column 1 has no width set and comes out as WIDTH=64. Underline and strike become <U><STRIKE>.
  // No size is written for this 12pt font.
  EXPECT_NE(page.find(" <TD WIDTH=64 ALIGN=\"RIGHT\"><U><STRIKE><span style=\"color: #008000; font-family: 'Times "
                      "New Roman';\">1</span></STRIKE></U></TD>"),
            std::string::npos);
  ExpectCells(path, {{"Name", "Quantity"}, {"r1", "1"}, {"r2", "2"}});
}

TEST_F(HtmlWriter, EncodingLabelAlwaysMatchesTheBytes) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"T", TFieldType::ftString, 40});
  ds.AppendRow({TVariant::String("caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC")});
  ds.Open();
  struct Case {
    std::string encoding, label;
  };
  // Both the empty encoding and the unknown "no-such" fall back to windows-1252. "utf8" is
  // labelled UTF-8 and "ASCII" US-ASCII.
  for (const Case& c : {Case{"", "windows-1252"}, Case{"utf8", "UTF-8"}, Case{"windows-1251", "windows-1251"},
                        Case{"UnicodeBig", "UTF-16"}, Case{"ASCII", "US-ASCII"}, Case{"no-such", "windows-1252"}}) {
    TMoxExport2HTML w;
    w.Dataset = &ds;
    w.SetEncoding(c.encoding);
    // Two cases share the label windows-1252. checks_ rises with each ExpectCells call, so their
    // file names still differ.
    const std::string path = dir / ("enc" + c.label + std::to_string(checks_) + ".htm");
    w.ExportToFile(path);
    SCOPED_TRACE(c.encoding);
    const std::string page = ReadFile(path);
    // A UTF-16 page stores ASCII with zero bytes between the letters, so a plain byte search for
    // the label cannot match it.
    if (c.label != "UTF-16") {
      EXPECT_NE(page.find("charset=" + c.label + "\""), std::string::npos);
    }
    // Characters the code page lacks are character references, never '?'.
    ExpectCells(path, {{"T"}, {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC"}});
  }
}

TEST_F(HtmlWriter, AppendingAddsRowsToTheOneTable) {
  TMemDataSet ds;
  MakeSource(ds, 2);
  // Appending is tried with the default encoding and with two UTF-16 variants, each in its own
  // file.
  for (const char* encoding : {"", "UTF-16", "UTF-16BE"}) {
    SCOPED_TRACE(encoding);
    const std::string path = dir / ("app" + std::to_string(checks_) + ".htm");
    TMoxExport2HTML first;
    first.Dataset = &ds;
    first.SetEncoding(encoding);
    first.SetMappings({"NAME=NAME"});
    // The hook adds a line before the footer of the first page only. The append run has no hook.
    first.OnBeforeWriteFooter = [](TMoxExport& w) { w.PutLine("<P>made by a hook, longer than one line</P>"); };
    first.ExportToFile(path);
    TMoxExport2HTML second;
    second.Dataset = &ds;
    second.SetEncoding(encoding);
    second.SetMappings({"NAME=NAME"});
    second.ExportMode = TExportMode::emAppend;
    second.ExportToFile(path);
    // The header appears once, followed by both runs' records, so the second run's rows join the
    // first table.
    ExpectCells(path, {{"NAME"}, {"r1"}, {"r2"}, {"r1"}, {"r2"}});
    // The appended rows replace the first page's footer, and the hook's line is removed with it.
    EXPECT_EQ(ReadFile(path).find("made by a hook"), std::string::npos);
  }
  // An empty file becomes a whole page.
  const std::string empty = dir / "empty.htm";
  // Appending to a zero-length file writes a whole page.
  WriteFile(empty, "");
  TMoxExport2HTML w;
  w.Dataset = &ds;
  w.SetMappings({"NAME=NAME"});
  w.ExportMode = TExportMode::emAppend;
  w.ExportToFile(empty);
  ExpectCells(empty, {{"NAME"}, {"r1"}, {"r2"}});
}

TEST_F(HtmlWriter, AppendingToAFileThatIsNoPageFailsWithoutTouchingIt) {
  TMemDataSet ds;
  MakeSource(ds, 1);
  // None of these three files is a page the exporter can extend. The first is plain text. The
  // second has a table but no closing HTML tag. The third contains the table end tag only as
  // escaped text.
  for (const std::string& content : {std::string("just some text\n"),
                                    std::string("<HTML><BODY><TABLE><TR><TD>x</TD></TR></TABLE></BODY>"),
                                    std::string("<HTML><BODY>a &lt;/TABLE&gt; text</BODY></HTML>")}) {
    const std::string path = dir / "foreign.htm";
    WriteFile(path, content);
    TMoxExport2HTML w;
    w.Dataset = &ds;
    w.ExportMode = TExportMode::emAppend;
    try {
      w.ExportToFile(path);
      // This line is reached only when the export did not throw.
      ADD_FAILURE() << "appended to " << content;
    } catch (const EMoxExportError& e) {
      EXPECT_NE(std::string(e.what()).find("does not end with the table of an HTML page"), std::string::npos);
    }
    // The refused file still holds its exact original bytes.
    EXPECT_EQ(ReadFile(path), content);
  }
}
