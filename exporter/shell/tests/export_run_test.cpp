// The export run on record sources built in memory: the mode-suits-format check, the writer of
// each format set up from the flat settings, columns, after-export actions, a user stop, and
// the target names of multi-table runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "BatchMessages.h"
#include "ExportRun.h"
#include "MemDataSet.h"
#include "ScratchDir.h"
#include "TargetNames.h"

namespace {

using enum TDBDrv;

// Reads in binary mode so the CRLF row ends the writers produce are compared byte for byte. A file
// that cannot be opened yields an empty string, because inserting a streambuf that gives no
// characters leaves the stream empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds a source named "orders" with a text column and an integer column and three rows. Every
// expected output below depends on these exact values and on their order. The rows are appended
// before Open is called.
void Orders(TMemDataSet& ds) {
  ds.Name = "orders";
  ds.FieldDefs.Add({"NAME", TFieldType::ftString, 20});
  ds.FieldDefs.Add({"QTY", TFieldType::ftInteger, 0});
  ds.AppendRow({TVariant::String("Anna"), TVariant::Integer(3)});
  ds.AppendRow({TVariant::String("Bo"), TVariant::Integer(12)});
  ds.AppendRow({TVariant::String("Cy"), TVariant::Integer(7)});
  ds.Open();
}

// Stands in for starting programs by recording each argument list it is handed. It reports
// success, so the run treats every launch as started. The lambda captures this, so a Spawned must
// outlive every settings record that holds its recorder.
struct Spawned {
  std::vector<std::vector<std::string>> calls;
  TSpawnProgram Recorder() {
    return [this](const std::vector<std::string>& argv) {
      calls.push_back(argv);
      return true;
    };
  }
};

// Sets only the format, the target and the title row. Every other field keeps the
// TExportRunSettings default, so each test changes just what it checks.
TExportRunSettings FileRun(TDBDrv format, const std::string& target) {
  TExportRunSettings s;
  s.ExportFormat = format;
  s.Target = target;
  s.IncludeColumnNames = true;
  return s;
}

TEST(ExportRun, ModeThatDoesNotSuitTheFormatFailsBeforeAnyFileIsTouched) {
  struct Case {
    TDBDrv format;
    const char* mode;
    bool suits;
  };
  // Each mode is given in a different letter case, so the check compares the mode text without
  // regard to case. Append suits only the text-like formats, and Empty+Insert suits none of the
  // formats listed.
  const Case cases[] = {
      {ddRTF, "Append", false},     {ddExcel, "APPEND", false},       {ddDBASESimple, "append", false},
      {ddExcelXML, "Append", false}, {ddCSV, "APPEND", true},         {ddTXT, "Append", true},
      {ddHTML, "append", true},      {ddSQL, "Append", true},         {ddXML, "Append", true},
      {ddCSV, "Empty+Insert", false}, {ddTXT, "EMPTY+INSERT", false}, {ddRTF, "Empty+Insert", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(DBDrvValueName(c.format)) + " " + c.mode);
    ScratchDir dir;
    TMemDataSet ds;
    Orders(ds);
    TExportRunSettings s = FileRun(c.format, dir / "out");
    s.ExportModeText = c.mode;
    TExportRunState state;
    // The run writes its results back into s: ErrorText, ExportedCount and Cancel are read from it
    // afterwards.
    const bool ok = ExportDataset(-1, ds, nullptr, s, state);
    EXPECT_EQ(ok, c.suits) << s.ErrorText;
    if (!c.suits) {
      // The mode is rejected with message 114 naming the mode text. Because the target does not
      // exist afterwards, the check must come before the target file is created.
      EXPECT_EQ(s.ErrorText, FormatMessage(114, {c.mode}));
      EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
  }
}

TEST(ExportRun, CsvSeparatorOtherThanSemicolonBecomesComma) {
  // Tab and pipe are both written as commas, while a semicolon is kept as it is.
  for (const auto& [given, written] : {std::pair{"\t", ","}, {";", ";"}, {"|", ","}}) {
    ScratchDir dir;
    TMemDataSet ds;
    Orders(ds);
    TExportRunSettings s = FileRun(ddCSV, dir / "o.csv");
    s.Separator = given;
    TExportRunState state;
    ASSERT_TRUE(ExportDataset(-1, ds, nullptr, s, state)) << s.ErrorText;
    // Header names are written unquoted, text values are quoted and integers are not. Every row,
    // the last one included, ends with CRLF.
    EXPECT_EQ(ReadFile(dir / "o.csv"), std::string("NAME") + written + "QTY\r\n\"Anna\"" + written + "3\r\n\"Bo\"" +
                                           written + "12\r\n\"Cy\"" + written + "7\r\n");
    // ExportedCount counts data rows only; the title row is not included.
    EXPECT_EQ(s.ExportedCount, 3);
  }
}

TEST(ExportRun, ColumnsByPositionAndNameInTheirOrder) {
  ScratchDir dir;
  TMemDataSet ds;
  Orders(ds);
  TExportRunSettings s = FileRun(ddTXT, dir / "o.txt");
  // Positions count from 1, so 2 selects QTY. Positions and names can be mixed, and the output
  // follows the order of the list rather than the order of the source.
  s.Columns = "2;NAME";
  TExportRunState state;
  ASSERT_TRUE(ExportDataset(-1, ds, nullptr, s, state)) << s.ErrorText;
  EXPECT_EQ(ReadFile(dir / "o.txt"), "QTY\tNAME\r\n3\tAnna\r\n12\tBo\r\n7\tCy\r\n");

  // Each value is rejected for its own reason: 99 is past the last column, "bogus" is no column
  // name, and 0 is below the 1-based range. In each case NAME comes first and is valid, yet
  // message 123 names only the bad entry and no file is created.
  for (const char* bad : {"99", "bogus", "0"}) {
    TExportRunSettings b = FileRun(ddTXT, dir / "bad.txt");
    b.Columns = std::string("NAME;") + bad;
    EXPECT_FALSE(ExportDataset(-1, ds, nullptr, b, state));
    EXPECT_EQ(b.ErrorText, FormatMessage(123, {bad}));
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.txt"));
  }
}

TEST(ExportRun, RecordLimitAndTitleRow) {
  ScratchDir dir;
  TMemDataSet ds;
  Orders(ds);
  TExportRunSettings s = FileRun(ddTXT, dir / "o.txt");
  s.IncludeColumnNames = false;
  // With a limit of 2, only the first two rows are written, in source order.
  s.RecordLimit = 2;
  TExportRunState state;
  ASSERT_TRUE(ExportDataset(-1, ds, nullptr, s, state));
  EXPECT_EQ(ReadFile(dir / "o.txt"), "Anna\t3\r\nBo\t12\r\n");
  TExportRunSettings none = FileRun(ddTXT, dir / "none.txt");
  // A limit of zero writes no rows but still counts as success.
  none.RecordLimit = 0;
  ASSERT_TRUE(ExportDataset(-1, ds, nullptr, none, state));
  EXPECT_EQ(none.ExportedCount, 0);
}

TEST(ExportRun, AfterExportActionsStartProgramsWithArgumentLists) {
  ScratchDir dir;
  TMemDataSet ds;
  Orders(ds);
  // The file name holds a blank, a semicolon, a $( ) command form and both kinds of quote. The
  // recorder later shows it arrives as one unchanged argv element.
  const std::string weird = dir / "a b;$(touch x)'\".csv";
  Spawned spawned;
  TExportRunSettings open = FileRun(ddCSV, weird);
  open.AfterExport = TAfterExportAction::aeOpen;
  open.Spawn = spawned.Recorder();
  TExportRunState state;
  ASSERT_TRUE(ExportDataset(-1, ds, nullptr, open, state)) << open.ErrorText;
  TExportRunSettings mail = FileRun(ddCSV, dir / "m.csv");
  mail.AfterExport = TAfterExportAction::aeMail;
  mail.Spawn = spawned.Recorder();
  ASSERT_TRUE(ExportDataset(-1, ds, nullptr, mail, state));
  // A failed run opens nothing.
  TExportRunSettings failed = FileRun(ddCSV, dir / "m.csv");
  failed.AfterExport = TAfterExportAction::aeOpen;
  failed.Spawn = spawned.Recorder();
  EXPECT_FALSE(ExportDataset(-1, ds, nullptr, failed, state));
  // Two calls are recorded: one from the open run and one from the mail run. Nothing comes from
  // the failed run.
  ASSERT_EQ(spawned.calls.size(), 2u);
  EXPECT_EQ(spawned.calls[0], (std::vector<std::string>{"xdg-open", weird}));
  // The mail action hands the file to xdg-email through --attach, as a separate element.
  EXPECT_EQ(spawned.calls[1], (std::vector<std::string>{"xdg-email", "--attach", dir / "m.csv"}));

  // The table name contains a quote and " -export ". It must stay inside the single
  // "<FILE>db.fdb|..." element and must not appear as an option of its own.
  EXPECT_EQ(SecondInstanceCommand("/usr/bin/vandrex", TDBInfoBaseType::dbtIB, ddFB, TDBInfoNameType::dntFile,
                                  "db.fdb", "T\" -export \"x", "sysdba"),
            (std::vector<std::string>{"/usr/bin/vandrex", "-interbase", "-srcdbdriver=FIREBIRD",
                                      "<FILE>db.fdb|T\" -export \"x", "-srcusername=sysdba"}));
}

TEST(ExportRun, DefaultSpawnRunsTheProgramWithoutAShell) {
  ScratchDir dir;
  const std::string marker = dir / "made by touch; not by a shell";
  // The marker name contains "; ", which a shell would split into two commands. touch creating the
  // exact name shows the name was passed as one argument.
  EXPECT_TRUE(DefaultSpawnProgram()({"touch", marker}));
  // The spawn call can return before the child has run. The loop therefore polls up to 200 times,
  // 10 ms apart, for about two seconds in all.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) usleep(10000);
  EXPECT_TRUE(std::filesystem::exists(marker));
  // A program that cannot be started makes the spawn call report failure.
  EXPECT_FALSE(DefaultSpawnProgram()({"/nonexistent/program"}));
}

TEST(ExportRun, UserStopLeavesTheOldTargetAndIsNoSuccess) {
  ScratchDir dir;
  TMemDataSet ds;
  Orders(ds);
  const std::string target = dir / "o.csv";
  // Puts old content in the target first, so the test can see whether the stopped run replaced it.
  std::ofstream(target) << "old";
  TExportRunSettings s = FileRun(ddCSV, target);
  s.ExportModeText = "Replace+Insert";
  TExportRunState state;
  int rows = 0;
  // AfterWriteRow runs after each written row. Clearing InExport after the second row acts as the
  // stop request partway through the data.
  s.AfterWriteRow = [&](TMoxExport&) {
    if (++rows == 2) state.InExport = false;  // the progress window's cancel
  };
  // A stopped run is not a success. It sets Cancel, leaves ErrorText empty, keeps "old" in the
  // target, and leaves no second entry in the folder.
  EXPECT_FALSE(ExportDataset(-1, ds, nullptr, s, state));
  EXPECT_TRUE(s.Cancel);
  EXPECT_TRUE(s.ErrorText.empty());
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ExportRun, BadColourIsAnErrorNotACrash) {
  ScratchDir dir;
  TMemDataSet ds;
  Orders(ds);
  // The three texts are too short, contain a non-hex digit, and are too long. Each is rejected
  // with message 169 quoting the text, instead of being parsed.
  for (const char* colour : {"#EA", "#GG0000", "#12345678"}) {
    TExportRunSettings s = FileRun(ddHTML, dir / "o.html");
    s.AlternateRowColor = colour;
    TExportRunState state;
    EXPECT_FALSE(ExportDataset(-1, ds, nullptr, s, state));
    EXPECT_EQ(s.ErrorText, FormatMessage(169, {colour}));
  }
  // Blanks inside the text are skipped. The three hex pairs are packed in their written order, so
  // "10 20 3F" becomes 0x10203F.
  EXPECT_EQ(ParseAlternateRowColor("# 10 20 3F"), std::optional<TColor>(0x10203F));
  // An empty text is not an error; it gives clNone.
  EXPECT_EQ(ParseAlternateRowColor(""), std::optional<TColor>(clNone));
}

TEST(ExportRun, ClipboardGetsTheText) {
  struct Board : IClipboard {
    std::string text;
    void SetText(const std::string& utf8) override { text = utf8; }
  } board;
  TMemDataSet ds;
  Orders(ds);
  // The target is empty because the clipboard action sends the text to the IClipboard and not to a
  // file.
  TExportRunSettings s = FileRun(ddTXT, "");
  s.AfterExport = TAfterExportAction::aeClipboard;
  // Clipboard points at the local board, which must outlive the run.
  s.Clipboard = &board;
  TExportRunState state;
  ASSERT_TRUE(ExportDataset(-1, ds, nullptr, s, state)) << s.ErrorText;
  EXPECT_EQ(board.text, "NAME\tQTY\r\nAnna\t3\r\nBo\t12\r\nCy\t7\r\n");
  EXPECT_EQ(s.ExportedCount, 3);
}

TEST(ExportRun, DatasetBaseName) {
  TMemDataSet ds;
  Orders(ds);
  // With no SQL text, the dataset's Name is used.
  EXPECT_EQ(GetDatasetBaseName(ds, ""), "orders");
  // The quoted table after "from" is taken and upper-cased, so "Sales" becomes SALES.
  EXPECT_EQ(GetDatasetBaseName(ds, "select * from \"Sales\" s join x on 1=1"), "SALES");
  // SQL with no table to take gives "Query".
  EXPECT_EQ(GetDatasetBaseName(ds, "select 1"), "Query");
  ds.Name = " 'q' ";
  // Blanks and quotes around the name are stripped.
  EXPECT_EQ(GetDatasetBaseName(ds, ""), "q");
  ds.Name = "\"\"";
  // A name that strips to nothing gives "t".
  EXPECT_EQ(GetDatasetBaseName(ds, ""), "t");
}

TEST(ExportRun, HtmlTitleDefaultsToTheTableName) {
  ScratchDir dir;
  TMemDataSet ds;
  Orders(ds);
  TExportRunSettings s = FileRun(ddHTML, dir / "o.html");
  TExportRunState state;
  ASSERT_TRUE(ExportDataset(-1, ds, nullptr, s, state)) << s.ErrorText;
  // No title is set, so the HTML writer uses the dataset's name as the page title.
  EXPECT_NE(ReadFile(dir / "o.html").find("<TITLE>orders</TITLE>"), std::string::npos);
}

TEST(TargetNames, ComposedForFileTargets) {
  struct Case {
    std::vector<std::string> sources;
    TDBDrv source_kind, target_kind;
    const char* mask;
    std::vector<std::string> files;
  };
  const std::string long_name(300, 'x');
  // A.dbf clashes with a.dbf when case is ignored, so it gets the suffix 1. A mask such as "*.htm"
  // supplies the extension. The characters : * ? become _, and ".." gives "t". The MSSQL schema
  // dot becomes _. Long names are cut so name plus extension is 255 characters: 251 x plus ".csv",
  // or 250 x plus "1.csv".
  const Case cases[] = {
      {{"a.dbf", "A.dbf", "b.DBF"}, ddDBASE, ddCSV, ".csv", {"a.csv", "A1.csv", "b.csv"}},
      {{"orders.dbf"}, ddDBASE, ddHTML, "*.htm", {"orders.htm"}},
      {{"sales.q1", "a:b*c?.dbf", ".."}, ddDBASE, ddTXT, ".txt", {"sales.txt", "a_b_c_.txt", "t.txt"}},
      {{"dbo.Orders", "dbo.orders"}, ddMSSQL, ddCSV, ".csv", {"dbo_Orders.csv", "dbo_orders1.csv"}},
      {{long_name + ".dbf", long_name + ".dbf"}, ddDBASE, ddCSV, ".csv",
       {std::string(251, 'x') + ".csv", std::string(250, 'x') + "1.csv"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> files, tables;
    ComposeTargetNames(TDBInfoBaseType::dbtADO, TDBInfoBaseType::dbtUnknown, c.sources, files, tables, c.mask,
                       c.target_kind, c.source_kind, "");
    EXPECT_EQ(files, c.files) << c.sources.front();
    // Exactly one table name is produced per source, whatever happens to the file names.
    EXPECT_EQ(tables.size(), c.sources.size());
    // No composed name may contain a '/', so every target stays inside the destination folder.
    for (const std::string& f : files) EXPECT_EQ(f.find('/'), std::string::npos);
  }
}

TEST(TargetNames, MaskMatching) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  };
  // Matching is case-sensitive. ? takes exactly one character, [..] is a set and [^..] its
  // complement, and * also matches the empty string.
  const Case cases[] = {
      {"orders.dbf", "*.dbf", true},  {"ORDERS.DBF", "*.dbf", false}, {"orders.dbf", "o?ders.*", true},
      {"orders.dbf", "[ob]*", true},  {"orders.dbf", "[^o]*", false},  {"x", "*", true},
      {"abc", "a*c*", true},          {"ab", "a?c", false},           {"", "*", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesTableMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

}  // namespace
