#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "ExportRTF.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// The cell definitions of one cell: borders, shading and right edge.
std::string CellDef(int shade, int right) {
  return "\\clbrdrl\\brdrs\\brdrcf0\r\n\\clbrdrt\\brdrs\\brdrcf0\r\n\\clbrdrb\\brdrs\\brdrcf0\r\n"
         "\\clbrdrr\\brdrs\\brdrcf0\r\n\\clcbpat" +
         std::to_string(shade) + "\\cellx" + std::to_string(right) + "\r\n";
}

// How many times `needle` occurs in `hay`.
int Count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

class RtfWriter : public WriterTest {};

}  // namespace

TEST_F(RtfWriter, TablesAndFontsComeFirstThenTitleTitleRowAndRecords) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"NAME", TFieldType::ftString, 10});
  ds.FieldDefs.Add({"QTY", TFieldType::ftInteger, 0});
  ds.AppendRow({TVariant::String("{x}"), TVariant::Integer(5)});
  ds.Open();
  TMoxExport2RTF w;
  w.Dataset = &ds;
  w.Title = "Orders";
  EXPECT_EQ(w.GetDescription(), "RTF");
  // 88 pixels at 96 per inch are 1320 twips.
  const std::string expected =
      "{\\rtf0\\ansi\\ansicpg1252\r\n"
      "{\\colortbl\\red0\\green0\\blue0;\\red255\\green255\\blue255;\\red240\\green240\\blue240;}\r\n"
      "{\\fonttbl\\f0\\fnil Sans Serif;}\r\n"
      "\\pard\\b\\f0\\fs24 Orders\\b0\\par\r\n"
      "\\trowd\\trgaph40\r\n" + CellDef(1, 1320) + CellDef(1, 2640) +
      "{\\trrh0\r\n"
      "\\pard\\intbl{\\ql\\sb24\\sa24\\fs18\\f0\\cf0\\cb1 NAME\\cell}\r\n"
      "\\pard\\intbl{\\ql\\sb24\\sa24\\fs18\\f0\\cf0\\cb1 QTY\\cell}\r\n"
      "\\pard\\intbl\\row}\r\n"
      "\\trowd\\trgaph40\r\n" + CellDef(1, 1320) + CellDef(1, 2640) +
      "{\\trrh0\r\n"
      "\\pard\\intbl{\\ql\\sb24\\sa24\\fs18\\f0\\cf0\\cb1 \\{x\\}\\cell}\r\n"
      "\\pard\\intbl{\\qr\\sb24\\sa24\\fs18\\f0\\cf0\\cb1 5\\cell}\r\n"
      "\\pard\\intbl\\row}\r\n"
      "}";
  EXPECT_EQ(ExportedBytes(w), expected);
}

TEST_F(RtfWriter, NothingInDataChangesTheDocumentsStructure) {
  const struct {
    const char* value;
    const char* written;
  } cases[] = {
      {"a\\b{c}d", "a\\\\b\\{c\\}d"},
      {"\\par}{\\rtf1", "\\\\par\\}\\{\\\\rtf1"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\\u233\\'e9 \\u8364\\'80"},  // in the ANSI page: its byte as fallback
      {"\xCE\xA9", "\\u937?"},                                        // not in it: "?"
      {"\xD0\x96", "\\u1046?"},
      {"\xEF\xBF\xBF", "\\u-1?"},                                     // U+FFFF as a signed 16-bit number
      {"\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?"},                    // a surrogate pair
      {"one\r\ntwo\nthree\rfour", "one\\line two\\line three\\line four"},
      {"a\tb", "a\\tab b"},
      {"x\x01y\x7Fz", "xyz"},
  };
  for (const auto& c : cases) {
    TMemDataSet ds;
    ds.FieldDefs.Add({"M", TFieldType::ftMemo, 0});
    ds.AppendRow({TVariant::String(c.value)});
    ds.Open();
    TMoxExport2RTF w;
    w.Dataset = &ds;
    w.IncludeMemo = true;
    w.NeedTitle = false;
    const std::string doc = ExportedBytes(w);
    EXPECT_NE(doc.find("\\cb1 " + std::string(c.written) + "\\cell}"), std::string::npos) << c.value << "\n" << doc;
    // Every byte of the document is ASCII and its braces balance.
    int depth = 0;
    for (std::size_t i = 0; i < doc.size(); ++i) {
      ASSERT_LT(static_cast<unsigned char>(doc[i]), 0x80) << c.value;
      if (doc[i] == '\\') ++i;
      else if (doc[i] == '{') ++depth;
      else if (doc[i] == '}') --depth;
      ASSERT_GE(depth, 0) << c.value;
    }
    EXPECT_EQ(depth, 0) << c.value;
  }
  // The title and a font name go through the same rule; a ";" cannot end a font entry.
  TMemDataSet ds;
  MakeSource(ds, 1);
  FakeGrid grid(ds);
  grid.columns[0].Font.Name = "Odd;Font}";
  TMoxExport2RTF w;
  w.SetDBGrid(&grid);
  w.SetMappings({"NAME=NAME"});
  w.Title = "T{1}";
  const std::string doc = ExportedBytes(w);
  EXPECT_NE(doc.find("\\pard\\b\\f0\\fs24 T\\{1\\}\\b0\\par"), std::string::npos);
  EXPECT_NE(doc.find("\\fnil Odd\\'3bFont\\};"), std::string::npos) << doc.substr(0, 300);
}

TEST_F(RtfWriter, AlternateRowsAreShadedWithTheAlternateColour) {
  TMemDataSet ds;
  MakeSource(ds, 4);
  TMoxExport2RTF w;
  w.Dataset = &ds;
  w.SetMappings({"NAME=NAME", "QTY=QTY"});
  w.AlternateRowColor = 0x123456;
  const std::string doc = ExportedBytes(w);
  // The colour joins the table after black, white and button face.
  EXPECT_NE(doc.find("\\red18\\green52\\blue86;}"), std::string::npos);
  // Title row white, records 1 and 3 white, records 2 and 4 shaded: every cell of the row.
  std::vector<std::string> shades;
  const std::regex pat("\\\\clcbpat([0-9]+)");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), pat); it != std::sregex_iterator(); ++it)
    shades.push_back((*it)[1]);
  EXPECT_EQ(shades, (std::vector<std::string>{"1", "1", "1", "1", "3", "3", "1", "1", "3", "3"}));
}

TEST_F(RtfWriter, SideBySideRecordsAndTheCompletedLastRow) {
  TMemDataSet ds;
  MakeSource(ds, 3);
  TMoxExport2RTF w;
  w.Dataset = &ds;
  w.SetMappings({"NAME=NAME", "QTY=QTY"});
  w.SetDestCols(2);
  w.NeedTitle = false;
  const std::string doc = ExportedBytes(w);
  EXPECT_EQ(Count(doc, "\\trowd"), 2);
  EXPECT_EQ(Count(doc, "\\row}"), 2);
  EXPECT_EQ(Count(doc, "\\cellx"), 8);  // two cell definitions per column pair
  EXPECT_NE(doc.find("\\cellx5280"), std::string::npos);
  // Record 3 and then two empty cells close the second row, before the document's end.
  EXPECT_NE(doc.find(" r3\\cell}\r\n\\pard\\intbl{\\qr\\sb24\\sa24\\fs18\\f0\\cf0\\cb1 3\\cell}\r\n"
                     "\\pard\\intbl{\\ql\\sb24\\sa24\\fs18\\f0\\cf0\\cb1 \\cell}\r\n"
                     "\\pard\\intbl{\\qr\\sb24\\sa24\\fs18\\f0\\cf0\\cb1 \\cell}\r\n"
                     "\\pard\\intbl\\row}\r\n}"),
            std::string::npos)
      << doc;
  EXPECT_EQ(Count(doc, " r1\\cell}") + Count(doc, " r2\\cell}") + Count(doc, " r3\\cell}"), 3);
}

// With a grid the cells of later records in a row are shaded as the grid shows them; looking
// ahead at the end of the data moves the cursor back by the moves that happened only.
TEST_F(RtfWriter, GridLooksWidthsAndShadingOfLaterRecordsInARow) {
  TMemDataSet ds;
  MakeSource(ds, 3);
  FakeGrid grid(ds);
  grid.looks.Flat = true;
  grid.looks.FixedColor = 0x00FF00;
  grid.pixels_per_inch = 120;
  grid.columns[0].Width = 100;  // 1200 twips at 120 per inch
  grid.columns[0].TitleAlignment = TAlignment::taCenter;
  grid.columns[0].TitleFont.Name = "Title Font";
  grid.columns[0].TitleFont.Bold = true;
  grid.columns[0].Font.Italic = true;
  grid.columns[0].Font.Color = 0x0000FF;
  grid.adjust = [&](const TColumn&, TDBGridCellParams& p) {
    p.BackColor = 0x100000 * static_cast<TColor>(ds.FieldByName("QTY").AsInteger());  // by record
  };
  TMoxExport2RTF w;
  w.SetDBGrid(&grid);
  w.SetMappings({"NAME=NAME"});
  w.SetDestCols(2);
  ds.First();
  ds.Next();
  const std::string doc = ExportedBytes(w);
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "r2");  // the position comes back
  // Colours in order of first use: black, white, button face, title green, records 1 and 2
  // (looked at ahead), the cell font's blue, record 3.
  EXPECT_NE(doc.find("{\\colortbl\\red0\\green0\\blue0;\\red255\\green255\\blue255;\\red240\\green240\\blue240;"
                     "\\red0\\green255\\blue0;\\red16\\green0\\blue0;\\red32\\green0\\blue0;\\red0\\green0\\blue255;"
                     "\\red48\\green0\\blue0;}"),
            std::string::npos)
      << doc.substr(0, 400);
  EXPECT_NE(doc.find("{\\fonttbl\\f0\\fnil Title Font;\\f1\\fnil Sans Serif;}"), std::string::npos);
  EXPECT_NE(doc.find("\\pard\\intbl{\\qc\\sb12\\sa12\\fs18\\b\\f0\\cf0\\cb3 Title of NAME\\cell}"), std::string::npos)
      << doc;
  std::vector<std::string> shades;
  const std::regex pat("\\\\clcbpat([0-9]+)\\\\cellx([0-9]+)");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), pat); it != std::sregex_iterator(); ++it)
    shades.push_back(std::string((*it)[1]) + "@" + std::string((*it)[2]));
  // Title row, then records 1 and 2, then record 3 beside an empty cell.
  EXPECT_EQ(shades, (std::vector<std::string>{"3@1200", "3@2400", "4@1200", "5@2400", "7@1200", "1@2400"}));
  EXPECT_NE(doc.find("\\i\\f1\\cf6\\cb4 r1\\cell}"), std::string::npos) << doc;
  EXPECT_EQ(Count(doc, " r1\\cell}") + Count(doc, " r2\\cell}") + Count(doc, " r3\\cell}"), 3);
}

TEST_F(RtfWriter, SettingsAndAFailedRunThatWritesNothing) {
  TMoxExport2RTF w;
  w.Title = "T";
  w.AlternateRowColor = 0xABCDEF;
  w.IncludeImages = true;
  TMemoryStream settings;
  w.SaveToStream(settings);
  for (const char* name : {"MoxExport.Title", "MoxExport.AlternateRowColor", "MoxExport.IncludeImages"})
    EXPECT_NE(settings.Data().find(name), std::string::npos) << name;

  TMemDataSet ds;
  MakeSource(ds, 5);
  TMoxExport2RTF failing;
  failing.Dataset = &ds;
  failing.OnAfterWriteRow = [](TMoxExport& sender) {
    if (sender.RowsExported() == 3) throw std::runtime_error("disk full");
  };
  TMemoryStream out;
  EXPECT_THROW(failing.ExportToStream(out), std::runtime_error);
  EXPECT_EQ(out.Data(), "");
}

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string Escaped(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '\\') r += "\\\\";
    else if (c == '\t') r += "\\t";
    else if (c == '\n') r += "\\n";
    else r += c;
  }
  return r;
}

std::string WithoutWhitespace(const std::string& s) {
  std::string r;
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') r += c;
  return r;
}

}  // namespace

namespace {

// A 24-bit bitmap file of w by h pixels in one colour.
std::string BitmapFile(int w, int h) {
  const int row = (w * 3 + 3) / 4 * 4;
  std::string bits(static_cast<std::size_t>(row * h), '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bits[static_cast<std::size_t>(y * row + x * 3)] = '\x20';  // blue, green, red
      bits[static_cast<std::size_t>(y * row + x * 3 + 1)] = '\x80';
      bits[static_cast<std::size_t>(y * row + x * 3 + 2)] = '\xE0';
    }
  auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  const std::string info = le(40, 4) + le(static_cast<std::uint32_t>(w), 4) + le(static_cast<std::uint32_t>(h), 4) +
                           le(1, 2) + le(24, 2) + le(0, 4) + le(static_cast<std::uint32_t>(bits.size()), 4) +
                           le(2835, 4) + le(2835, 4) + le(0, 4) + le(0, 4);
  return "BM" + le(static_cast<std::uint32_t>(14 + info.size() + bits.size()), 4) + le(0, 4) + le(54, 4) + info + bits;
}

// A 4 by 2 red picture.
const std::string kPng(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x02\x08\x02\x00"
    "\x00\x00\xF0\xCA\xEA\x34\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9C\x63\xF8\xCF\xC0\x00\x47\x0C\xC8\x1C\x00\x6F"
    "\xAA\x07\xF9\x80\xDC\x00\x28\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
    73);

std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

void PictureSource(TMemDataSet& ds) {
  ds.FieldDefs.Add({"NAME", TFieldType::ftString, 10});
  ds.FieldDefs.Add({"PIC", TFieldType::ftGraphic, 0});
  ds.AppendRow({TVariant::String("wide"), TVariant::Bytes(BitmapFile(200, 100))});
  ds.AppendRow({TVariant::String("png"), TVariant::Bytes(kPng)});
  ds.AppendRow({TVariant::String("junk"), TVariant::Bytes("not a picture at all")});
  ds.AppendRow({TVariant::String("rtf"), TVariant::Bytes("{\\rtf1 not a picture}")});
  ds.AppendRow({TVariant::String("short"), TVariant::Bytes("BM")});
  ds.Open();
}

}  // namespace

// The document converted by LibreOffice to text and to PDF, and read by unrtf: every cell holds
// the source value. The first PDF page is rendered as a picture (to the path in
// VX_RTF_PAGE_PNG when that is set, for a person to look at).
TEST_F(RtfWriter, IndependentReadersShowTheSourceValues) {
  using enum TFieldType;
  TMemDataSet ds;
  ds.FieldDefs.Add({"NAME", ftString, 40});
  ds.FieldDefs.Add({"QTY", ftInteger, 0});
  ds.FieldDefs.Add({"PRICE", ftFloat, 0});
  ds.FieldDefs.Add({"DAY", ftDate, 0});
  ds.FieldDefs.Add({"NOTE", ftMemo, 0});
  const TVariant null;
  ds.AppendRow({TVariant::String("a\\b{c}"), TVariant::Integer(1), TVariant::Float(1.5), TVariant::DateTime(45366),
                TVariant::String("first line\r\nsecond line")});
  ds.AppendRow({TVariant::String("caf\xC3\xA9 \xE2\x82\xAC \xC3\x9F"), TVariant::Integer(-2), TVariant::Float(-0.25),
                TVariant::DateTime(2), TVariant::String("\xCE\xA9 \xD0\x96\xD0\xB8\xD0\xB2")});
  ds.AppendRow({TVariant::String("\xF0\x9F\x98\x80 smile"), TVariant::Integer(123456789), TVariant::Float(1e-5), null,
                TVariant::String("tab\there")});
  ds.AppendRow({TVariant::String("{\\rtf1 x}"), null, null, null, TVariant::String("")});
  ds.Open();
  TMoxExport2RTF w;
  w.Dataset = &ds;
  w.IncludeMemo = true;
  w.Title = "Orders {2024} \xE2\x80\x93 \\ end";
  w.AlternateRowColor = 0xDDEEFF;
  w.ExportToFile(dir / "doc.rtf");

  std::vector<std::string> cells;
  for (int c = 0; c < ds.FieldCount(); ++c) cells.push_back(ds.Fields(c).FieldName());
  for (ds.First(); !ds.Eof(); ds.Next())
    for (int c = 0; c < ds.FieldCount(); ++c) {
      std::string v = ds.Fields(c).AsString(TFormatSettings::Default());
      for (std::size_t at; (at = v.find("\r\n")) != std::string::npos;) v.replace(at, 2, "\n");
      cells.push_back(v);
    }

  // unrtf: one table cell per line. It shows a tab as blanks and a break, so those cells are
  // compared by LibreOffice only.
  int status = -1;
  const std::vector<std::string> unrtf = Lines(RunCapture(
      std::string(VX_SYSTEM_PYTHON) + " " + ShellQuote(std::string(VX_PEERS_DIR) + "/rtf_cells.py") +
          " " + ShellQuote(dir / "doc.rtf"),
      &status));
  ASSERT_EQ(status, 0) << "unrtf could not read the document";
  ASSERT_EQ(unrtf.size(), cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (cells[i].find('\t') == std::string::npos) {
      EXPECT_EQ(unrtf[i], Escaped(cells[i])) << "cell " << i;
    }

  // LibreOffice's text: the title, then each cell as its own paragraph, then the empty
  // paragraph that a text document has after a table at its end.
  ASSERT_EQ(ConvertWithLibreOffice({dir / "doc.rtf"}, "txt:Text (encoded):UTF8", dir.path()), 0);
  std::string text = ReadFile(dir / "doc.txt");
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::string expected = w.Title + "\n";
  for (const std::string& c : cells) expected += c + "\n";
  EXPECT_EQ(text, expected + "\n");

  // The PDF holds the same text (its lines wrap inside narrow cells); a second document's
  // pictures, a metafile and a PNG, reach it as pictures.
  TMemDataSet pictures;
  PictureSource(pictures);
  TMoxExport2RTF with_pictures;
  with_pictures.Dataset = &pictures;
  with_pictures.IncludeImages = true;
  with_pictures.ExportToFile(dir / "pictures.rtf");
  ASSERT_EQ(ConvertWithLibreOffice({dir / "doc.rtf", dir / "pictures.rtf"}, "pdf", dir.path()), 0);
  const std::vector<std::string> images = Lines(RunCapture("pdfimages -list " + ShellQuote(dir / "pictures.pdf"), &status));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(images.size(), 2u + 2u);  // two heading lines, one line per picture
  const std::string pdf_text = RunCapture("pdftotext " + ShellQuote(dir / "doc.pdf") + " -", &status);
  ASSERT_EQ(status, 0);
  // Its reading order of table cells is its own: each value is taken out of the text where it
  // stands, longest first (so a short value cannot use up part of a longer one), and nothing
  // may be left over.
  std::string rest = WithoutWhitespace(pdf_text);
  std::vector<std::string> parts = cells;
  parts.push_back(w.Title);
  std::sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& part : parts) {
    const std::string bare = WithoutWhitespace(part);
    const std::size_t at = rest.find(bare);
    if (at == std::string::npos) ADD_FAILURE() << "not in the PDF: " << part;
    else rest.erase(at, bare.size());
  }
  EXPECT_EQ(rest, "");
  RunCapture("pdftoppm -r 80 -png -f 1 -l 1 -singlefile " + ShellQuote(dir / "doc.pdf") + " " + ShellQuote(dir / "page"),
             &status);
  ASSERT_EQ(status, 0);
  EXPECT_GT(ReadFile(dir / "page.png").size(), 1000u);
  if (const char* keep = std::getenv("VX_RTF_PAGE_PNG")) {
    std::filesystem::copy_file(dir / "page.png", keep, std::filesystem::copy_options::overwrite_existing);
    RunCapture("pdftoppm -r 80 -png -f 1 -l 1 -singlefile " + ShellQuote(dir / "pictures.pdf") + " " +
               ShellQuote(std::string(keep) + ".pictures"));
  }
}

TEST_F(RtfWriter, PicturesAreScaledIntoTheirCellAsMetafiles) {
  TMemDataSet ds;
  PictureSource(ds);
  TMoxExport2RTF w;
  w.Dataset = &ds;
  w.NeedTitle = false;
  const std::string without = ExportedBytes(w);
  EXPECT_EQ(without.find("\\pict"), std::string::npos);  // only when asked for
  w.IncludeImages = true;
  const std::string doc = ExportedBytes(w);
  EXPECT_EQ(Count(doc, "{\\pict"), 2);
  // 200 by 100 pixels in an 88-pixel cell: 88 by 44 pixels, 1320 by 660 twips, centred.
  const std::string bmp_head = "\\pard\\intbl{\\qc\\sb24\\sa24\\fs18\\f0\\cf0\\cb1 {\\pict\\wmetafile8\\picwgoal1320\\pichgoal660\r\n";
  const std::size_t at = doc.find(bmp_head);
  ASSERT_NE(at, std::string::npos) << doc.substr(0, 2000);
  const std::size_t hex_start = at + bmp_head.size(), hex_end = doc.find(" }", hex_start);
  const std::string wmf = FromHex(std::string_view(doc).substr(hex_start, hex_end - hex_start));
  // Header: in memory, 9 words, version 3, size in words; then the records end with EOF, and
  // the bitmap record carries the file's bitmap without its file header.
  const std::string bitmap = BitmapFile(200, 100);  // its pixels reach the metafile unchanged
  EXPECT_EQ(wmf.substr(0, 6), std::string("\x01\x00\x09\x00\x00\x03", 6));
  EXPECT_EQ(static_cast<unsigned char>(wmf[6]) | static_cast<unsigned char>(wmf[7]) << 8 |
                static_cast<unsigned char>(wmf[8]) << 16,
            static_cast<int>(wmf.size() / 2));
  EXPECT_EQ(wmf.substr(wmf.size() - 6), std::string("\x03\x00\x00\x00\x00\x00", 6));
  EXPECT_NE(wmf.find(std::string("\x43\x0F\x20\x00\xCC\x00\x00\x00\x64\x00\xC8\x00", 12) + std::string(4, '\0') +
                     std::string("\x64\x00\xC8\x00", 4) + std::string(4, '\0') + std::string("\x28\x00\x00\x00\xC8\x00\x00\x00\x64\x00\x00\x00", 12)),
            std::string::npos);
  EXPECT_NE(wmf.find(bitmap.substr(54)), std::string::npos);
  // A picture the cell is wide enough for keeps its size.
  EXPECT_NE(doc.find("{\\pict\\wmetafile8\\picwgoal60\\pichgoal30\r\n"), std::string::npos);
  // Blobs that are no picture show their text.
  EXPECT_NE(doc.find("\\cb1 (GRAPHIC)\\cell}"), std::string::npos);
  EXPECT_EQ(Count(doc, "\\cb1 (GRAPHIC)\\cell}"), 3);
}
