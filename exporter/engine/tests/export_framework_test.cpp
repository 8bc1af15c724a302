/*
 * Tests the export framework's row loop through RecordingExport, a writer whose hooks only log.
 * Each expected string spells the order of calls in one run: H for the header, T for the title,
 * each record's cell texts in brackets, F for the footer. Around this the tests cover record
 * ranges and limits, selection from a grid, and how a grid decides titles, looks and default
 * mappings. They also cover the dataset's position and controls after errors, stopping a run
 * early, records laid side by side, the text of each field type, output encodings, clipboard
 * export and the text forms of enumerations.
 */
#include <gtest/gtest.h>

#include "ExportText.h"
#include "MoxExport.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Records what the row loop asks of a writer: H header, T title, [cells] per record, F footer.
class RecordingExport : public TMoxExport {
 public:
  std::string GetDescription() const override { return "Recording"; }
  std::unique_ptr<TMoxExport> NewOfFamily() const override { return std::make_unique<RecordingExport>(); }
  // Only ever appended to, so one object run twice would log both runs; the tests use a fresh
  // writer per run or clear it. The "A" of PrepareAppend is expected by none of them.
  std::string log;
  // One copy of the cell parameters per cell in run order, so cells[1] is the second column of the
  // first record.
  std::vector<TDBGridCellParams> cells;

 protected:
  void PrepareAppend(TStream&) override { log += "A"; }
  void WriteHeader() override { log += "H"; }
  void WriteTitle() override { log += "T"; }
  void WriteFooter() override { log += "F"; }
  // The base WriteRecord calls WriteCell for each mapped column. The brackets mark where a
  // record's cells begin and end, and an empty [] shows a call that wrote no cells.
  void WriteRecord() override {
    log += "[";
    TMoxExport::WriteRecord();
    log += "]";
  }
  void WriteCell(const TColumn*, int index) override {
    if (index > 0) log += ",";
    log += CellParams().Text;
    cells.push_back(CellParams());
  }
};

std::string RunLog(RecordingExport& w) {
  TMemoryStream out;
  w.ExportToStream(out);
  return w.log;
}

}  // namespace

TEST(ExportFramework, RecordRangesAndLimits) {
  TMemDataSet ds;
  MakeSource(ds, 4);
  // start moves the dataset forward before the run. rrAll writes every record wherever the cursor
  // is, and rrToLast begins at the current record (start 2 gives r3, r4). rrToFirst writes all
  // four from last to first, and rrSelected writes only the current record. MaxRows 2 stops after
  // two records, 0 writes none and -1 sets no limit. emCreate and emReplace write the header,
  // title and footer but no records.
  const struct {
    TRecordRange range;
    int max_rows;
    TExportMode mode;
    int start;  // records to move forward before the run
    const char* log;
  } cases[] = {
      {TRecordRange::rrAll, -1, TExportMode::emCreateInsert, 2, "HT[r1][r2][r3][r4]F"},
      {TRecordRange::rrAll, 2, TExportMode::emCreateInsert, 0, "HT[r1][r2]F"},
      {TRecordRange::rrAll, 0, TExportMode::emCreateInsert, 0, "HTF"},
      {TRecordRange::rrAll, -1, TExportMode::emCreate, 0, "HTF"},
      {TRecordRange::rrAll, -1, TExportMode::emReplace, 0, "HTF"},
      {TRecordRange::rrToLast, -1, TExportMode::emCreateInsert, 2, "HT[r3][r4]F"},
      {TRecordRange::rrToFirst, -1, TExportMode::emCreateInsert, 1, "HT[r4][r3][r2][r1]F"},
      {TRecordRange::rrSelected, -1, TExportMode::emCreateInsert, 1, "HT[r2]F"},
  };
  for (const auto& c : cases) {
    ds.First();
    for (int i = 0; i < c.start; ++i) ds.Next();
    RecordingExport w;
    w.Dataset = &ds;
    w.SetMappings({"NAME=Name"});
    w.RecordRange = c.range;
    w.MaxRows = c.max_rows;
    w.ExportMode = c.mode;
    EXPECT_EQ(RunLog(w), c.log) << static_cast<int>(c.range) << " " << c.max_rows;
    // The position comes back.
    EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), c.start + 1);
  }
}

TEST(ExportFramework, SelectedRangeOnAnEmptySourceWritesNothing) {
  TMemDataSet ds;
  MakeSource(ds, 0);
  RecordingExport w;
  w.Dataset = &ds;
  w.RecordRange = TRecordRange::rrSelected;
  EXPECT_EQ(RunLog(w), "HTF");
}

TEST(ExportFramework, SelectedRowsOfAGridInSelectionOrder) {
  TMemDataSet ds;
  MakeSource(ds, 5);
  FakeGrid grid(ds);
  ds.Last();
  const TBookmark fifth = ds.GetBookmark();
  ds.First();
  ds.Next();
  const TBookmark second = ds.GetBookmark();
  grid.selected = {fifth, 999999, second};  // a stale bookmark is passed over
  RecordingExport w;
  w.SetDBGrid(&grid);
  ASSERT_EQ(w.Dataset, &ds);
  w.SetMappings({"NAME=n", "QTY=q"});
  w.RecordRange = TRecordRange::rrSelected;
  // Bookmarks are written in the order they were selected, not in dataset order. The stale one is
  // skipped without an error.
  EXPECT_EQ(RunLog(w), "HT[r5,5][r2,2]F");
  EXPECT_EQ(grid.saves, 1);
  EXPECT_EQ(grid.restores, 1);
  EXPECT_EQ(grid.hooks, 4);
  EXPECT_EQ(grid.last_col, -1);
  EXPECT_EQ(grid.last_row, -1);
}

TEST(ExportFramework, GridDecidesTitlesLooksAndDefaultMappings) {
  TMemDataSet ds;
  MakeSource(ds, 1);
  FakeGrid grid(ds);
  // Hiding column 2 leaves four mappings, and the fifth comes back only with
  // IncludeInvisibleColumns. The mapping titles come from the grid, as "Title of QTY" shows.
  grid.columns[2].Visible = false;
  grid.columns[1].Color = 0x112233;
  grid.columns[1].Font.Bold = true;
  grid.columns[1].Alignment = TAlignment::taCenter;
  grid.upper_qty = true;
  grid.titles = false;
  RecordingExport w;
  w.SetDBGrid(&grid);
  w.CheckMappings();
  ASSERT_EQ(w.Mappings().size(), 4u);
  EXPECT_EQ(w.Mappings()[1], "QTY=Title of QTY");
  // The QTY text is "#1" here but "1" without a grid, so the grid shapes it. Column 1's colour,
  // bold font and centring reach the cell parameters.
  EXPECT_EQ(RunLog(w), "H[r1,#1,(MEMO),True]F");  // no title row: the grid shows none
  EXPECT_EQ(w.cells[1].BackColor, 0x112233u);
  EXPECT_TRUE(w.cells[1].Font.Bold);
  EXPECT_EQ(w.cells[1].Alignment, TAlignment::taCenter);

  RecordingExport all;
  all.IncludeInvisibleColumns = true;
  all.SetDBGrid(&grid);
  all.CheckMappings();
  EXPECT_EQ(all.Mappings().size(), 5u);
}

TEST(ExportFramework, DefaultMappingsWithoutAGridIncludeHiddenFields) {
  TMemDataSet ds;
  MakeSource(ds, 1);
  ds.FieldByName("PRICE").SetVisible(false);
  RecordingExport w;
  w.Dataset = &ds;
  w.CheckMappings();
  // Without a grid every field is mapped to its own name in field order, hidden PRICE included.
  // Float cells default to right alignment and cells to a white background.
  EXPECT_EQ(w.Mappings(), (TStringList{"NAME=NAME", "QTY=QTY", "PRICE=PRICE", "NOTE=NOTE", "OK=OK"}));
  EXPECT_EQ(RunLog(w), "HT[r1,1,1.5,(MEMO),True]F");
  EXPECT_EQ(w.cells[2].Alignment, TAlignment::taRightJustify);
  EXPECT_EQ(w.cells[0].BackColor, clWhite);
}

TEST(ExportFramework, MappingsNamingAMissingFieldFailCleanly) {
  TMemDataSet ds;
  MakeSource(ds, 2);
  FakeGrid grid(ds);
  grid.columns.erase(grid.columns.begin() + 1);  // QTY is not shown by the grid
  RecordingExport w;
  w.SetDBGrid(&grid);
  // A mapped field the grid has no column for is an EMoxExportError naming the field. A field the
  // dataset lacks fails in the dataset's own lookup with EDatabaseError. In both cases the
  // controls are enabled again and InProgress is cleared.
  w.SetMappings({"NAME=a", "QTY=b"});
  TMemoryStream out;
  try {
    w.ExportToStream(out);
    FAIL() << "expected an error";
  } catch (const EMoxExportError& e) {
    EXPECT_NE(std::string(e.what()).find("ExpErr-00003: Field 'QTY'"), std::string::npos);
  }
  RecordingExport plain;
  plain.Dataset = &ds;
  plain.SetMappings({"MISSING=x"});
  EXPECT_THROW(plain.ExportToStream(out), EDatabaseError);
  EXPECT_FALSE(ds.ControlsDisabled());
  EXPECT_FALSE(plain.InProgress);
}

TEST(ExportFramework, PositionAndControlsComeBackAfterAFailure) {
  TMemDataSet ds;
  MakeSource(ds, 5);
  // The run starts on the record with QTY 3, and that record must be current again after the
  // handler throws on the second row.
  ds.Next();
  ds.Next();
  RecordingExport w;
  w.Dataset = &ds;
  w.OnAfterWriteRow = [](TMoxExport& sender) {
    if (sender.RowsExported() == 2) throw std::runtime_error("disk full");
  };
  EXPECT_THROW(RunLog(w), std::runtime_error);
  EXPECT_FALSE(ds.ControlsDisabled());
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 3);
  EXPECT_FALSE(w.InProgress);
}

TEST(ExportFramework, ClearingInProgressStopsAfterTheCurrentRecordAndKeepsTheFooter) {
  TMemDataSet ds;
  MakeSource(ds, 5);
  RecordingExport w;
  w.Dataset = &ds;
  w.SetMappings({"QTY=q"});
  w.OnAfterWriteRow = [](TMoxExport& sender) {
    // Clearing InProgress ends the loop once the current record is done, yet the footer is still
    // written.
    if (sender.RowsExported() == 3) sender.InProgress = false;
  };
  EXPECT_EQ(RunLog(w), "HT[1][2][3]F");
  EXPECT_EQ(w.RowsExported(), 3);
}

TEST(ExportFramework, DestColsPutsRecordsSideBySideAndPaddingCallsGiveEmptyCells) {
  // Logs where each record goes as a writer lays records out: "/" starts a row, "|" puts the
  // record beside the one before it.
  struct SideBySide : RecordingExport {
    // A record starts a new row when the count written so far is a multiple of DestCols: with 2
    // columns, counts 0, 1, 2 give /, |, /. The padding call after three records sees 3 % 2 = 1
    // and logs |.
    void WriteRecord() override {
      log += RowsExported() % DestCols() == 0 ? "/" : "|";
      RecordingExport::WriteRecord();
    }
    void PadOnce() { WriteRecord(); }
  };
  SideBySide limits;
  // DestCols values below 1 are held at 1.
  limits.SetDestCols(0);
  EXPECT_EQ(limits.DestCols(), 1);
  limits.SetDestCols(-5);
  EXPECT_EQ(limits.DestCols(), 1);
  const struct {
    int dest_cols;
    const char* log;
    const char* padding;  // what one more call after the run writes; "" when the last row is full
  } cases[] = {
      {1, "HT/[r1]/[r2]/[r3]F", ""},
      {2, "HT/[r1]|[r2]/[r3]F", "|[]"},
      {3, "HT/[r1]|[r2]|[r3]F", ""},
      {4, "HT/[r1]|[r2]|[r3]F", "|[]"},
  };
  for (const auto& c : cases) {
    TMemDataSet ds;
    MakeSource(ds, 3);
    SideBySide w;
    w.SetDestCols(c.dest_cols);
    w.Dataset = &ds;
    w.SetMappings({"NAME=n"});
    EXPECT_EQ(RunLog(w), c.log) << c.dest_cols;
    EXPECT_EQ(w.RowsExported(), 3) << c.dest_cols;
    // Padding applies only when 3 is not a multiple of DestCols, which is the case for 2 and 4.
    if (*c.padding == 0) continue;
    // A writer completing the last row calls WriteRecord again after the loop: empty cells
    // beside the last record, and no record counted.
    w.log.clear();
    w.PadOnce();
    EXPECT_EQ(w.log, c.padding) << c.dest_cols;
    EXPECT_EQ(w.RowsExported(), 3) << c.dest_cols;
  }
}

TEST(ExportFramework, CellTextRules) {
  TMemDataSet ds;
  using enum TFieldType;
  ds.FieldDefs.Add({"S", ftString, 10});
  ds.FieldDefs.Add({"W", ftWideString, 10});
  ds.FieldDefs.Add({"F", ftFixedChar, 10});
  ds.FieldDefs.Add({"M", ftMemo, 0});
  ds.FieldDefs.Add({"FM", ftFmtMemo, 0});
  ds.FieldDefs.Add({"B", ftBlob, 0});
  ds.FieldDefs.Add({"D", ftFMTBcd, 10});
  ds.AppendRow({TVariant::String("ab   "), TVariant::String("cd  "), TVariant::String("ef  "),
                TVariant::String("memo text"), TVariant::String("{\\rtf1}"), TVariant::Bytes("xyz"),
                TVariant::Decimal("1.25")});
  ds.Open();
  RecordingExport w;
  w.Dataset = &ds;
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  w.FormatSettings = comma;
  // String and wide string values lose trailing spaces, while fixed char keeps them. Memo,
  // formatted memo and blob show placeholders. The BCD value takes the comma separator, which
  // reads as "1,25" beside the log's own cell commas.
  EXPECT_EQ(RunLog(w), "HT[ab,cd,ef  ,(MEMO),(FMTMEMO),(BLOB),1,25]F");
  RecordingExport memo;
  memo.Dataset = &ds;
  memo.IncludeMemo = true;
  // IncludeMemo brings out plain memo text only, not the formatted memo. The default settings give
  // "1.25".
  EXPECT_EQ(RunLog(memo), "HT[ab,cd,ef  ,memo text,(FMTMEMO),(BLOB),1.25]F");
}

TEST(ExportFramework, EncodingNamesAndByteOrderMarks) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"T", TFieldType::ftString, 20});
  ds.AppendRow({TVariant::String("\xD0\x96x")});  // Cyrillic Zhe, then x
  ds.Open();
  // Puts the process's ANSI page back when the test ends, since the cases depend on it being 1252.
  const RestoreOnExit<int> ansi(codepage::AnsiCodePage(), codepage::SetAnsiCodePage);
  codepage::SetAnsiCodePage(1252);
  // Only the UTF-8 and UTF-16 outputs start with a byte order mark, and in UTF-16 Zhe (U+0416) is
  // the pair 16 04 in the mark's order. ascii and ANSI 1252 have no Zhe and write "?", while
  // windows-1251 writes it as one byte. An unknown name keeps its text but falls back to the ANSI
  // page.
  const struct {
    const char* name;
    const char* resolved;
    TOutputEncoding kind;
    std::string bytes;  // the whole CSV output of one record without title
  } cases[] = {
      {"utf8", "UTF-8", TOutputEncoding::Utf8, "\xEF\xBB\xBF\"\xD0\x96x\"\r\n"},
      {"UnicodeLittle", "UTF-16", TOutputEncoding::Utf16LE,
       std::string("\xFF\xFE\"\0\x16\x04x\0\"\0\r\0\n\0", 14)},
      {"UnicodeBig", "UnicodeBig", TOutputEncoding::Utf16BE,
       std::string("\xFE\xFF\0\"\x04\x16\0x\0\"\0\r\0\n", 14)},
      {"ascii", "ascii", TOutputEncoding::Ascii, "\"?x\"\r\n"},
      {"", "", TOutputEncoding::Ansi, "\"?x\"\r\n"},
      {"windows-1251", "windows-1251", TOutputEncoding::CodePage, "\"\xC6x\"\r\n"},
      {"no-such-thing", "no-such-thing", TOutputEncoding::Ansi, "\"?x\"\r\n"},
  };
  for (const auto& c : cases) {
    TMoxExport2CSV w;
    w.Dataset = &ds;
    w.NeedTitle = false;
    w.SetEncoding(c.name);
    EXPECT_EQ(w.Encoding(), c.resolved);
    EXPECT_EQ(w.OutputEncoding(), c.kind) << c.name;
    TMemoryStream out;
    w.ExportToStream(out);
    EXPECT_EQ(out.Data(), c.bytes) << c.name;
  }
}

TEST(ExportFramework, ClipboardGetsUnicodeTextWithoutAMark) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"T", TFieldType::ftString, 20});
  ds.AppendRow({TVariant::String("caf\xC3\xA9")});
  ds.AppendRow({TVariant::String("x")});
  ds.Open();
  for (const char* enc : {"", "UTF-8", "UTF-16", "UnicodeBig"}) {
    FakeClipboard clip;
    TMoxExport2Text w;  // the grid's copy command: no title, current record
    w.Dataset = &ds;
    w.Clipboard = &clip;
    w.SetEncoding(enc);
    w.NeedTitle = false;
    w.RecordRange = TRecordRange::rrSelected;
    // Whatever the encoding, the clipboard gets UTF-8 text with no mark, and only the current
    // record.
    w.Export2Clipboard();
    EXPECT_EQ(clip.text, "caf\xC3\xA9\r\n") << enc;
  }
  TMoxExport2Text none;
  none.Dataset = &ds;
  // With no clipboard set and no default one, clipboard export is an EMoxExportError.
  SetDefaultClipboard(nullptr);
  EXPECT_THROW(none.Export2Clipboard(), EMoxExportError);
}

TEST(ExportFramework, EnumerationTextForms) {
  using enum TExportMode;
  const struct { TExportMode mode; const char* text; } modes[] = {
      {emCreate, "Create"}, {emReplace, "Create_or_Replace"}, {emCreateInsert, "Create+Insert"},
      {emReplaceInsert, "Replace+Insert"}, {emEmptyInsert, "Empty+Insert"}, {emAppend, "Append"},
      {emUpdate, "Update"}, {emDelete, "Delete"}, {emAppendUpdate, "Append+Update"}};
  for (const auto& m : modes) {
    EXPECT_EQ(ExportModeToText(m.mode), m.text);
    EXPECT_EQ(TextToExportMode(m.text), m.mode);
    // Text forms round-trip and are read without regard to case.
    EXPECT_EQ(TextToExportMode(AsciiUpperCase(m.text)), m.mode);
  }
  std::string untouched = "keep";
  // emNone has no text form, so the output string is left as it was.
  ExportModeToText(emNone, untouched);
  EXPECT_EQ(untouched, "keep");
  // Reading also takes the long alias and falls back to Create+Insert for unknown text. SQL
  // statement names are trimmed, and "upsert" is read as an insert.
  EXPECT_EQ(TextToExportMode("create_or_replace+insert"), emReplaceInsert);
  EXPECT_EQ(TextToExportMode("bogus"), emCreateInsert);
  EXPECT_EQ(TextToSQLStatementType(" merge "), TSQLStatementType::sttMerge);
  EXPECT_EQ(TextToSQLStatementType("Delete"), TSQLStatementType::sttDelete);
  EXPECT_EQ(TextToSQLStatementType("upsert"), TSQLStatementType::sttInsert);
  const struct { const char* in; const char* norm; TTargetImageFormat fmt; } images[] = {
      {" bmp", "BITMAP", TTargetImageFormat::tifBitmap}, {"jpg", "JPEG", TTargetImageFormat::tifJPEG},
      {"ico", "ICON", TTargetImageFormat::tifIcon}, {"wmf", "METAFILE", TTargetImageFormat::tifMetafile},
      {"EMF", "METAFILE", TTargetImageFormat::tifMetafile}, {"<as is>", "<SOURCE>", TTargetImageFormat::tifUseSource},
      {"gif", "GIF", TTargetImageFormat::tifGIF}, {"tiff", "PNG", TTargetImageFormat::tifPNG}};
  // Image names are trimmed and normalised: wmf and EMF both become METAFILE, and tiff becomes
  // PNG.
  for (const auto& i : images) {
    EXPECT_EQ(NormalizeImageFormatName(i.in), i.norm);
    EXPECT_EQ(TextToTargetImageFormat(i.in), i.fmt);
  }
  TMoxExport2Text t;
  TMoxExport2CSV c;
  EXPECT_EQ(t.GetDescription(), "Text");
  EXPECT_EQ(c.GetDescription(), "CSV");
}
