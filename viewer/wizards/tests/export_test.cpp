// The export formats read back by independent readers: Python's csv module, dbfread,
// xmllint and pdftotext; cancelling and refusing leave no file behind.
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "CodePage.h"
#include "DbfTable.h"
#include "ExportWizard.h"
#include "LangDriver.h"
#include "TestKit.h"

using namespace testkit;

namespace {

// Directory of the helper scripts that read and write the files in the other formats, set at build
// time.
const QString kTests = QStringLiteral(VX_WIZARD_TESTS_DIR);

// The save dialog's filter pair of a format.
int Index(TExportFormat format) { return static_cast<int>(format); }

// Parse failures give a null document, whose array() and object() are empty, so a broken reader
// output fails the comparisons that follow instead of crashing.
QJsonDocument Json(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()); }

// xmllint's answer to an XPath expression, without the line end it adds.
QString XPath(const QString& file, const QString& expr, bool html = false) {
  // The --html flag must come before the expression and file, so it is prepended rather than
  // appended.
  QStringList args{"--xpath", expr, file};
  if (html) args.prepend("--html");
  QString out = Run("xmllint", args);
  if (out.endsWith('\n')) out.chop(1);
  return out;
}

// Rows with the awkward values: separators, quotes, markup, line breaks, characters inside
// and outside code page 1252, an empty memo, a deleted record.
std::vector<TSampleRow> AwkwardRows() {
  // Fields in order: name, quantity, price, year, month, day, logical, memo, deleted. A year,
  // month and day of 0 leave the date empty, and the third row is marked deleted, so it never
  // appears in an export.
  return {
      {"Smith, \"Jo\"", 1, 1234.5, 2001, 2, 4, true, "two\r\nlines", false},
      {"Zoë <&> café", 22, -0.25, 1999, 12, 31, false, "", false},
      {"gone", 3, 3, 2000, 1, 1, true, "", true},
      {"Ж omega", 4, 0, 0, 0, 0, false, "memo Ω", false},
  };
}

}  // namespace

class ExportTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void CsvReadsBackInPythonsCsvModule();
  void TextBytesAreTabSeparatedWithQuotedStrings();
  void XmlIsWellFormedAndHoldsTheValues();
  void HtmlHoldsATitleRowAndEscapedCells();
  void HtmlLineBreaksReadBackInHtml5lib();
  void DbfReadsBackInDbfread();
  void PdfHoldsTheRecordsWithoutHeadings();
  void XlsAndRtfReadBackInTheirReaders();
  void XlsxReadBackByLibreOffice();
  void OnlyShownRecordsAndVisibleColumns();
  void CancelLeavesNoFile_data();
  void CancelLeavesNoFile();
  void AKilledXlsxExportLeavesTheOldFileOrAWholeOne();
  void NoFileTypeSaysSo();
  void ATableIsNotExportedOntoItself();

 private:
  QString MakeAwkward();
  QString MakeCyrillic();
  QTemporaryDir dir_;
  TScriptedUi* ui_ = nullptr;
  std::unique_ptr<TScriptedUi> ui_holder_;
};

void ExportTest::init() {
  // Resetting before creating the new seam matters: if the new one were installed first, the old
  // one's uninstall would remove it.
  ui_holder_.reset();  // the old seam uninstalls itself
  ui_holder_ = std::make_unique<TScriptedUi>();
  ui_ = ui_holder_.get();
}

QString ExportTest::MakeAwkward() {
  const QString path = dir_.filePath("awkward.dbf");
  // dir_ lives as long as the test object, so the table is built once and shared by every test
  // that only reads it.
  if (!QFile::exists(path)) MakeSample(path, AwkwardRows());
  return path;
}

// A table in the Cyrillic code page, whose text the Western output page cannot hold.
QString ExportTest::MakeCyrillic() {
  const QString path = dir_.filePath("cyrillic.dbf");
  if (QFile::exists(path)) return path;
  // The Cyrillic language driver is made the default only while this one table is written, then
  // cleared with -1 so later sample tables get the usual driver again.
  const int russian = langdriver::FindId(1251, 0x419, false);
  langdriver::SetDefaultLanguageId(russian);
  MakeSample(path, {{"Ж omega", 1, 1, 0, 0, 0, false, "", false}}, 25);  // FoxPro keeps the driver
  langdriver::SetDefaultLanguageId(-1);
  return path;
}

void ExportTest::CsvReadsBackInPythonsCsvModule() {
  TDbfTable t;
  OpenTable(t, MakeAwkward());
  const QString out = dir_.filePath("out.csv");
  // The expected rows below show that the deleted "gone" record is skipped, Ж and Ω come back as
  // "?" because the table's own code page 1252 cannot hold them, and the date of year 2001, month
  // 2, day 4 is written dd/mm/yyyy as 04/02/2001.
  QVERIFY(RunExportWizard(t, AllColumns(t, 100, true), out, Index(TExportFormat::Csv), nullptr));
  QCOMPARE(ui_->messages, QStringList({"info: Export Complete"}));
  int status = 0;
  // read_csv.py decodes the file as cp1252 and prints the rows as JSON. A non-zero exit status
  // means it could not parse the file.
  const QJsonArray rows = Json(Run(VX_SYSTEM_PYTHON, {kTests + "/read_csv.py", out, "cp1252"}, &status)).array();
  QCOMPARE(status, 0);
  const QJsonArray expected = Json(QStringLiteral(R"([
    ["Title of NAME","Title of QTY","Title of PRICE","Title of BORN","Title of OK","Title of NOTE"],
    ["Smith, \"Jo\"","1","1234.5","04/02/2001","True","two\r\nlines"],
    ["Zo\u00eb <&> caf\u00e9","22","-0.25","31/12/1999","False",""],
    ["? omega","4","0","","False","memo ?"]])")).array();
  QCOMPARE(rows, expected);
  // Numbers bare, everything else quoted, CR LF after every record.
  const QByteArray bytes = ReadBytes(out);
  // The cp1252 bytes of ë and é sit between the quotes. The quantity and price are bare, while the
  // date, the logical and the empty memo are quoted.
  QVERIFY(bytes.contains("\r\n\"Zo\xEB <&> caf\xE9\",22,-0.25,\"31/12/1999\",\"False\",\"\"\r\n"));
  QVERIFY(bytes.endsWith("\"False\",\"memo ?\"\r\n"));
}

void ExportTest::TextBytesAreTabSeparatedWithQuotedStrings() {
  const QString path = dir_.filePath("text.dbf");
  // The first row has quote characters to double. The second has an empty name, a zero date and a
  // short memo.
  MakeSample(path, {{"A \"b\"", 7, 2.5, 2020, 3, 9, true, "", false}, {"", 0, 0, 0, 0, 0, false, "m", false}});
  TDbfTable t;
  OpenTable(t, path);
  const QString out = dir_.filePath("out.txt");
  QVERIFY(RunExportWizard(t, AllColumns(t), out, Index(TExportFormat::Text), nullptr));
  // Inner quotes are doubled: A "b" becomes "A ""b""". An empty date is nothing between two tabs,
  // while an empty text is still a quoted "".
  QCOMPARE(ReadBytes(out), QByteArray("\"A \"\"b\"\"\"\t7\t2.5\t09/03/2020\tTrue\t\"\"\r\n"
                                      "\"\"\t0\t0\t\tFalse\t\"m\"\r\n"));
}

void ExportTest::XmlIsWellFormedAndHoldsTheValues() {
  TDbfTable t;
  OpenTable(t, MakeAwkward());
  const QString out = dir_.filePath("out.xml");
  QVERIFY(RunExportWizard(t, AllColumns(t, 100, true), out, Index(TExportFormat::Xml), nullptr));
  int status = 0;
  // --noout with a zero status means xmllint parsed the document as well-formed XML.
  Run("xmllint", {"--noout", out}, &status);
  QCOMPARE(status, 0);
  auto xpath = [&](const QString& expr) { return XPath(out, expr); };
  QCOMPARE(xpath("count(/RECORDS/PARAMS/FIELD)"), QString("6"));
  QCOMPARE(xpath("string(/RECORDS/PARAMS/FIELD[3]/@TITLE)"), QString("Title of PRICE"));
  QCOMPARE(xpath("string(/RECORDS/PARAMS/FIELD[4]/@TYPE)"), QString("ftDate"));
  // Three records, not four: the deleted row is left out here too.
  QCOMPARE(xpath("count(/RECORDS/RECORD)"), QString("3"));
  QCOMPARE(xpath("string(/RECORDS/RECORD[1]/ROW[@NAME='NAME'])"), QString("Smith, \"Jo\""));
  QCOMPARE(xpath("string(/RECORDS/RECORD[1]/ROW[@NAME='NOTE'])"), QString("two\r\nlines"));
  // XML carries dates as yyyy-mm-dd, unlike the dd/mm/yyyy of the text formats.
  QCOMPARE(xpath("string(/RECORDS/RECORD[1]/ROW[@NAME='BORN'])"), QString("2001-02-04"));
  QCOMPARE(xpath("string(/RECORDS/RECORD[2]/ROW[@NAME='NAME'])"), QString("Zoë <&> café"));
  QCOMPARE(xpath("string(/RECORDS/RECORD[2]/ROW[@NAME='PRICE'])"), QString("-0.25"));
  QCOMPARE(xpath("string(/RECORDS/RECORD[3]/ROW[@NAME='BORN'])"), QString(""));
  // The declaration names the output code page, and the record list follows after CR LF.
  QVERIFY(ReadBytes(out).startsWith("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<RECORDS>"));
  // Characters the output's code page lacks travel as references and come back whole.
  TDbfTable cyrillic;
  OpenTable(cyrillic, MakeCyrillic());
  const QString cyrillic_out = dir_.filePath("cyrillic.xml");
  QVERIFY(RunExportWizard(cyrillic, AllColumns(cyrillic), cyrillic_out, Index(TExportFormat::Xml), nullptr));
  QCOMPARE(XPath(cyrillic_out, "string(/RECORDS/RECORD[1]/ROW[@NAME='NAME'])"), QString("Ж omega"));
  // Ж, outside windows-1252, is written as its decimal character reference, so xmllint above
  // returns the original letter.
  QVERIFY(ReadBytes(cyrillic_out).contains(">&#1046; omega<"));
}

void ExportTest::HtmlHoldsATitleRowAndEscapedCells() {
  TDbfTable t;
  OpenTable(t, MakeAwkward());
  const QString out = dir_.filePath("out.htm");
  QVERIFY(RunExportWizard(t, AllColumns(t, 100, true), out, Index(TExportFormat::Html), nullptr));
  auto xpath = [&](const QString& expr) { return XPath(out, expr, true); };
  // The page title is the table's file name.
  QCOMPARE(xpath("string(//title)"), QString("awkward.dbf"));
  // One heading row plus the three records that are not deleted.
  QCOMPARE(xpath("count(//tr)"), QString("4"));
  QCOMPARE(xpath("string(//tr[1]/th[6])"), QString("Title of NOTE"));
  QCOMPARE(xpath("string(//tr[2]/td[1])"), QString("Smith, \"Jo\""));
  // The CR LF inside the first memo becomes a single br element in the cell.
  QCOMPARE(xpath("count(//tr[2]/td[6]/br)"), QString("1"));
  QCOMPARE(xpath("string(//tr[3]/td[1])"), QString("Zoë <&> café"));
  // This table's code page has no Ж, so a "?" is stored in it and exported.
  QCOMPARE(xpath("string(//tr[4]/td[1])"), QString("? omega"));
  TDbfTable cyrillic;
  OpenTable(cyrillic, MakeCyrillic());
  const QString cyrillic_out = dir_.filePath("cyrillic.htm");
  QVERIFY(RunExportWizard(cyrillic, AllColumns(cyrillic), cyrillic_out, Index(TExportFormat::Html), nullptr));
  QCOMPARE(XPath(cyrillic_out, "string(//tr[2]/td[1])", true), QString("Ж omega"));
  // This query goes back to the first HTML file through the xpath lambda bound to out: row 3 is
  // the second record, and its fourth cell holds its date.
  QCOMPARE(xpath("string(//tr[3]/td[4])"), QString("31/12/1999"));
}

// Line breaks of every kind in a memo are line breaks in the page, never the reference
// "&#13;" that HTML forbids: html5lib reads the document without an error and gets each line.
void ExportTest::HtmlLineBreaksReadBackInHtml5lib() {
  const QString path = dir_.filePath("breaks.dbf");
  // The expected notes below show how breaks are counted: CR LF is one break, and a lone CR or LF
  // is one each. So "\n\r" is two breaks, and the trailing "\r\r" gives two newlines.
  MakeSample(path, {{"CR LF", 1, 1, 0, 0, 0, false, "one\r\ntwo", false},
                    {"CR", 2, 2, 0, 0, 0, false, "one\rtwo\r\r", false},
                    {"LF", 3, 3, 0, 0, 0, false, "one\ntwo\n\rthree", false}});
  TDbfTable t;
  OpenTable(t, path);
  const QString out = dir_.filePath("breaks.htm");
  QVERIFY(RunExportWizard(t, AllColumns(t), out, Index(TExportFormat::Html), nullptr));
  QVERIFY(!ReadBytes(out).contains("&#13;"));
  int status = 0;
  // The script collects html5lib's parse errors and the text of the sixth td of every row that has
  // td cells, which skips the heading row of th cells.
  const QJsonObject o = Json(Run(VX_SYSTEM_PYTHON, {"-c",
                                                    "import html5lib, json, sys\n"
                                                    "p = html5lib.HTMLParser(namespaceHTMLElements=False)\n"
                                                    "d = p.parse(open(sys.argv[1], 'rb'))\n"
                                                    "print(json.dumps({'errors': [str(e) for e in p.errors],\n"
                                                    "  'notes': [''.join(r.findall('td')[5].itertext())\n"
                                                    "            for r in d.iter('tr') if r.findall('td')]}))",
                                                    out},
                                 &status))
                            .object();
  QCOMPARE(status, 0);
  QCOMPARE(o["errors"].toArray(), QJsonArray());
  QCOMPARE(o["notes"].toArray(), QJsonArray({"one\ntwo", "one\ntwo\n\n", "one\ntwo\n\nthree"}));
}

void ExportTest::DbfReadsBackInDbfread() {
  TDbfTable t;
  OpenTable(t, MakeAwkward());
  const QString out = dir_.filePath("OUT.DBF");
  QVERIFY(RunExportWizard(t, AllColumns(t), out, Index(TExportFormat::Dbf), nullptr));
  // The FoxPro memo file is written beside the table under the same upper-case base name.
  QVERIFY(QFile::exists(dir_.filePath("OUT.FPT")));
  int status = 0;
  const QJsonObject o = Json(Run(VX_SYSTEM_PYTHON, {kTests + "/read_dbf.py", out}, &status)).object();
  QCOMPARE(status, 0);
  QCOMPARE(o["fields"].toArray(), Json(R"(["NAME","QTY","PRICE","BORN","OK","NOTE"])").array());
  // read_dbf.py reports the table's version, and the export writes a FoxPro table.
  QVERIFY2(o["version"].toString().contains("FoxPro"), qPrintable(o["version"].toString()));
  // dbfread reads an empty memo and an empty date as null, and the Cyrillic letters are the "?"
  // already stored in the source.
  const QJsonArray expected = Json(QStringLiteral(R"([
    ["Smith, \"Jo\"", 1, 1234.5, "2001-02-04", true, "two\r\nlines"],
    ["Zo\u00eb <&> caf\u00e9", 22, -0.25, "1999-12-31", false, null],
    ["? omega", 4, 0, null, false, "memo ?"]])")).array();
  const QJsonArray rows = o["rows"].toArray();
  QCOMPARE(rows.size(), expected.size());
  for (int i = 0; i < rows.size(); ++i) QCOMPARE(rows[i].toArray(), expected[i].toArray());
  // No scratch files stay beside it.
  QCOMPARE(QDir(dir_.path()).entryList({".~*"}, QDir::Files | QDir::Hidden), QStringList());
}

void ExportTest::PdfHoldsTheRecordsWithoutHeadings() {
  const QString path = dir_.filePath("pdf.dbf");
  MakeSample(path, NumberedRows(120));
  TDbfTable t;
  OpenTable(t, path);
  const QString out = dir_.filePath("out.pdf");
  QVERIFY(RunExportWizard(t, AllColumns(t), out, Index(TExportFormat::Pdf), nullptr));
  const QString text = Run("pdftotext", {"-layout", out, "-"});
  // Every record's name, zero-padded to four digits, must appear in the extracted text.
  for (int i = 1; i <= 120; ++i) QVERIFY(text.contains(QString("Name%1").arg(i, 4, 10, QLatin1Char('0'))));
  // Neither the field name NAME nor the table's file name appears, so no heading or title was
  // printed.
  QVERIFY(!text.contains("NAME"));
  QVERIFY(!text.contains("pdf.dbf"));
}

void ExportTest::XlsAndRtfReadBackInTheirReaders() {
  TDbfTable t;
  OpenTable(t, MakeAwkward());
  const QString xls = dir_.filePath("out.xls");
  QVERIFY(RunExportWizard(t, AllColumns(t), xls, Index(TExportFormat::Xls), nullptr));
  int status = 0;
  // xlrd's cell types: 1 text, 2 number, 3 date, 4 boolean, 0 empty.
  const QJsonArray rows = Json(Run(VX_SYSTEM_PYTHON, {"-c",
                                                      "import json, sys, xlrd\n"
                                                      "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
                                                      "print(json.dumps([[[c.ctype, c.value] for c in s.row(r)]"
                                                      " for r in range(s.nrows)]))",
                                                      xls},
                                   &status))
                              .array();
  QCOMPARE(status, 0);
  // A title row; the deleted record is not shown, so not exported.
  QCOMPARE(rows.size(), 4);
  const auto cell = [&](int r, int c) { return rows[r].toArray()[c].toArray(); };
  QCOMPARE(cell(0, 0)[1].toString(), QString("NAME"));
  QCOMPARE(cell(1, 0)[1].toString(), QString("Smith, \"Jo\""));
  // Type 2: the quantity 22 is a number cell, not text.
  QCOMPARE(cell(2, 1)[0].toInt(), 2);
  QCOMPARE(cell(2, 1)[1].toDouble(), 22.0);
  QCOMPARE(cell(2, 2)[1].toDouble(), -0.25);
  QCOMPARE(cell(1, 3)[0].toInt(), 3);  // a date
  // 36926 is the spreadsheet day number of 04/02/2001, the first record's date.
  QCOMPARE(cell(1, 3)[1].toDouble(), 36926.0);
  QCOMPARE(cell(1, 4)[0].toInt(), 4);  // a boolean
  QCOMPARE(cell(1, 4)[1].toInt(), 1);
  QCOMPARE(cell(1, 5)[1].toString(), QString("two\r\nlines"));

  const QString rtf = dir_.filePath("out.rtf");
  QVERIFY(RunExportWizard(t, AllColumns(t), rtf, Index(TExportFormat::Rtf), nullptr));
  // unrtf turns the document into plain text.
  const QString text = Run("unrtf", {"--text", rtf}, &status);
  QCOMPARE(status, 0);
  QVERIFY2(text.contains("Smith, \"Jo\"") && text.contains("1234.5") && text.contains("31/12/1999"), qPrintable(text));
  // The deleted record's name is absent from the RTF as well.
  QVERIFY(!text.contains("gone"));
  // Messages pile up over the test, one per export.
  QCOMPARE(ui_->messages, QStringList({"info: Export Complete", "info: Export Complete"}));
}

// Both Excel formats follow the same rules: LibreOffice reads the same titles, numbers with
// the field's decimals, dates and booleans from each.
void ExportTest::XlsxReadBackByLibreOffice() {
  TDbfTable t;
  OpenTable(t, MakeAwkward());
  for (const TExportFormat format : {TExportFormat::Xlsx, TExportFormat::Xls}) {
    // Each format gets its own directory, so LibreOffice's out.csv and out.fods from one round do
    // not mix with those of the other. The listing below also shows that the export left no other
    // file beside the sheet.
    QTemporaryDir out_dir;
    const QString ext = format == TExportFormat::Xlsx ? "xlsx" : "xls";
    const QString sheet = out_dir.filePath("out." + ext);
    TViewColumns columns = AllColumns(t);
    // The first column is made much wider than the rest, so the width check below can tell whether
    // widths were carried over.
    columns[0].width = 300;
    // Cleared so each round's message list holds only that round's export.
    ui_->messages.clear();
    QVERIFY(RunExportWizard(t, columns, sheet, Index(format), nullptr));
    QCOMPARE(ui_->messages, QStringList({"info: Export Complete"}));
    QCOMPARE(QDir(out_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"out." + ext}));
    // LibreOffice writes the cells as shown: texts quoted, numbers, dates and logicals bare in
    // the formats the workbook gives them; and the column widths into a flat document.
    QTemporaryDir profile;
    int status = 0;
    // The sheet is converted twice: to CSV, with the filter options given, to read the cell
    // values, and to flat ODF (fods) to read the column widths and bold titles.
    for (const QString& to : {QString("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,false,true"),
                              QString("fods")}) {
      Run("soffice", {"-env:UserInstallation=file://" + profile.path(), "--headless", "--norestore", "--convert-to",
                      to, "--outdir", out_dir.path(), sheet},
          &status);
      QCOMPARE(status, 0);
    }
    const QString csv = QString::fromUtf8(ReadBytes(out_dir.filePath("out.csv")));
    // Both hold booleans (xlrd reads them as such above), which LibreOffice shows as such.
    const QString yes = "TRUE", no = "FALSE";
    // Prices come back with the field's two decimals (1234.50, 0.00). Dates and logicals are bare,
    // and LibreOffice writes LF line ends, including inside the memo.
    QCOMPARE(csv, QString::fromUtf8("\"NAME\",\"QTY\",\"PRICE\",\"BORN\",\"OK\",\"NOTE\"\n"
                                    "\"Smith, \"\"Jo\"\"\",1,1234.50,04/02/2001,%1,\"two\nlines\"\n"
                                    "\"Zoë <&> café\",22,-0.25,31/12/1999,%2,\n"
                                    // the table's code page 1252 has no Ж and no Ω: stored as "?"
                                    "\"? omega\",4,0.00,,%2,\"memo ?\"\n")
                           .arg(yes, no));
    // The first column was shown wider than the others, and stays so.
    const QString flat = QString::fromUtf8(ReadBytes(out_dir.filePath("out.fods")));
    QRegularExpression width("style:column-width=\"([0-9.]+)in\"");
    QList<double> widths;
    // The widths are gathered in the order they appear in the flat document, so widths[0] belongs
    // to the first column.
    for (auto m = width.globalMatch(flat); m.hasNext();) widths << m.next().captured(1).toDouble();
    QVERIFY2(widths.size() >= 2, qPrintable(flat.left(3000)));
    // With the first column given 300 and the others their defaults, the first must be more than
    // twice the second, and the second still over 0.8 inches.
    QVERIFY2(widths[0] > 2.0 * widths[1] && widths[1] > 0.8,
             qPrintable(ext + ": " + QString::number(widths[0]) + " " + QString::number(widths[1])));
    // The titles are bold in both.
    QVERIFY2(flat.contains("fo:font-weight=\"bold\""), qPrintable(ext));
  }
}

void ExportTest::AKilledXlsxExportLeavesTheOldFileOrAWholeOne() {
  QTemporaryDir dir;
  const QString table = dir.filePath("big.dbf");
  // 5000 records make the export long enough for the kills to land part-way through.
  MakeSample(table, NumberedRows(5000));
  const QString out = dir.filePath("k.xlsx");
  // The kills spread over the time a whole export takes, and past it; the last run is not
  // killed at all.
  const auto run_child = [&](bool wait_for_it, useconds_t delay) {
    // The child runs only the export, without the progress window, and leaves with _exit. It never
    // returns into the test framework's copy of the process or runs its exit handlers.
    const pid_t child = fork();
    if (child == 0) {
      // Nothing of the window system in the child: the export alone, then out.
      TDbfTable t;
      OpenTable(t, table);
      TExportRequest request;
      request.format = TExportFormat::Xlsx;
      request.file_name = out;
      ExportTable(t, AllColumns(t), request);
      _exit(0);
    }
    // A failed fork returns a negative pid. The lambda then reports false, and the QVERIFY around
    // the call fails.
    if (child <= 0) return false;
    if (!wait_for_it) {
      usleep(delay);
      // SIGKILL gives the export no chance to clean up, so whatever is on disk is exactly what it
      // had written by then.
      kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return true;
  };
  QElapsedTimer whole_run;
  whole_run.start();
  // The first run is never killed. It is timed to scale the kill delays and leaves a whole
  // workbook.
  QVERIFY(run_child(true, 0));
  const double run_us = static_cast<double>(whole_run.nsecsElapsed()) / 1000.0;
  // A fixed seed gives the same sequence of delays on every run of the test.
  std::mt19937 random(20);
  int old_seen = 0, whole_seen = 0;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    {
      QFile f(out);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      // Each round starts from a file holding just "old", which a killed export must either leave
      // alone or wholly replace.
      f.write("old");
    }
    const bool last = round == kRounds - 1;
    // Delays are uniform between 0 and 1.2 times a whole run, so some kills land after the export
    // has finished.
    QVERIFY(run_child(last, static_cast<useconds_t>(std::uniform_real_distribution<double>(0, 1.2 * run_us)(random))));
    // The kill came before the new workbook replaced the file.
    if (ReadBytes(out) == "old") {
      ++old_seen;
      continue;
    }
    // Otherwise a whole workbook: every member of the archive reads back, the sheet holds
    // the last record.
    int peer = 0;
    // testzip returns None only when every member's checksum matches. A failed assert exits the
    // script with a non-zero status, and printing True means the sheet holds the 5000th record.
    const QString holds_last = Run(VX_SYSTEM_PYTHON, {"-c",
                                               "import sys, zipfile\n"
                                               "z = zipfile.ZipFile(sys.argv[1])\n"
                                               "assert z.testzip() is None\n"
                                               "s = z.read('xl/worksheets/sheet1.xml').decode()\n"
                                               "print('Name5000' in s)",
                                               out},
                             &peer);
    QCOMPARE(peer, 0);
    QCOMPARE(holds_last.trimmed(), QString("True"));
    ++whole_seen;
  }
  qInfo("kills: %d left the old file, %d a whole workbook", old_seen, whole_seen);
  // Every round must end in one of the two states, and the unkilled last round guarantees at least
  // one whole workbook.
  QCOMPARE(old_seen + whole_seen, kRounds);
  QVERIFY(whole_seen >= 1);
}

void ExportTest::OnlyShownRecordsAndVisibleColumns() {
  const QString path = dir_.filePath("shown.dbf");
  MakeSample(path, NumberedRows(30));
  TDbfTable t;
  OpenTable(t, path);
  // Of the thirty numbered rows, only those with quantity 28, 29 and 30 pass the filter.
  t.SetFilter("QTY >= 28");
  t.SetFiltered(true);
  TViewColumns cols = AllColumns(t);
  // The columns are reordered and four are dropped. The output follows this list, not the table's
  // field order.
  cols = {cols[2], cols[0]};  // PRICE, then NAME
  const QString out = dir_.filePath("shown.csv");
  QVERIFY(RunExportWizard(t, cols, out, Index(TExportFormat::Csv), nullptr));
  // Three records, each with the price first and then the name.
  QCOMPARE(ReadBytes(out), QByteArray("\"PRICE\",\"NAME\"\r\n35,\"Name0028\"\r\n36.25,\"Name0029\"\r\n37.5,\"Name0030\"\r\n"));
}

void ExportTest::CancelLeavesNoFile_data() {
  QTest::addColumn<int>("format");
  QTest::addColumn<QString>("name");
  // For the formats marked true, an existing file of the same name must survive a cancel with its
  // content intact. For the others, the check is only that no new file appears.
  QTest::addColumn<bool>("old_file");
  QTest::newRow("Text") << Index(TExportFormat::Text) << "c.txt" << false;
  QTest::newRow("PDF") << Index(TExportFormat::Pdf) << "c.pdf" << false;
  QTest::newRow("XML") << Index(TExportFormat::Xml) << "c.xml" << true;
  QTest::newRow("HTML") << Index(TExportFormat::Html) << "c.htm" << false;
  QTest::newRow("DBF") << Index(TExportFormat::Dbf) << "c.dbf" << false;
  QTest::newRow("CSV") << Index(TExportFormat::Csv) << "c.csv" << true;
  QTest::newRow("XLS") << Index(TExportFormat::Xls) << "c.xls" << true;
  QTest::newRow("RTF") << Index(TExportFormat::Rtf) << "c.rtf" << false;
  QTest::newRow("XLSX") << Index(TExportFormat::Xlsx) << "c.xlsx" << true;
}

void ExportTest::CancelLeavesNoFile() {
  QFETCH(int, format);
  QFETCH(QString, name);
  QFETCH(bool, old_file);
  QTemporaryDir dir;
  const QString table = dir.filePath("big.dbf");
  MakeSample(table, NumberedRows(3000));
  // The listing is taken before the old file is written, so it holds only the table's own files.
  const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
  const QString out = dir.filePath(name);
  if (old_file) {
    QFile f(out);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("old");
  }
  TDbfTable t;
  OpenTable(t, table);
  // Cancel as soon as the progress window gets its first turn.
  bool seen = false;
  QTimer poll;
  // With an interval of 0 the timer fires on each event loop turn, including the turns the
  // progress window gives every 100 steps. The first such turn cancels.
  connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = qobject_cast<QProgressDialog*>(w)) {
        // The title check shows the export's own progress window was the one cancelled.
        seen = p->windowTitle() == "Exporting...";
        p->cancel();
      }
  });
  poll.start(0);
  QVERIFY(!RunExportWizard(t, AllColumns(t), out, format, nullptr));
  poll.stop();
  QVERIFY(seen);
  // A cancel shows no message.
  QVERIFY(ui_->messages.isEmpty());
  QStringList after = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
  if (old_file) {
    QCOMPARE(ReadBytes(out), QByteArray("old"));
    // The old file was already in place before the export, so it is taken out of the listing
    // before comparing.
    after.removeOne(name);
  }
  QCOMPARE(after, before);
}

void ExportTest::NoFileTypeSaysSo() {
  TDbfTable t;
  OpenTable(t, MakeAwkward());
  const QString out = dir_.filePath("none.csv");
  // Filter index -1 stands for no file type chosen, and nothing is written.
  QVERIFY(!RunExportWizard(t, AllColumns(t), out, -1, nullptr));
  QCOMPARE(ui_->messages, QStringList({"error: File type not selected"}));
  QVERIFY(!QFile::exists(out));
  // The export filter holds a description and a pattern for each of the nine formats, 18 parts in
  // all. Index 8 is the last, and 9 is past the end.
  QCOMPARE(kExportFilter.split('|').size(), 18);
  QCOMPARE(ExportFormatOfFilter(8), TExportFormat::Xlsx);
  QCOMPARE(ExportFormatOfFilter(9), std::nullopt);
}

void ExportTest::ATableIsNotExportedOntoItself() {
  const QString path = dir_.filePath("self.dbf");
  MakeSample(path, NumberedRows(5));
  const QByteArray before = ReadBytes(path);
  TDbfTable t;
  OpenTable(t, path);
  // Exporting a table to its own path is refused. The file's bytes and the open table's record
  // count stay as they were.
  QVERIFY(!RunExportWizard(t, AllColumns(t), path, Index(TExportFormat::Dbf), nullptr));
  QCOMPARE(ui_->messages, QStringList({"error: A table cannot be exported onto itself."}));
  QCOMPARE(ReadBytes(path), before);
  QCOMPARE(t.RecordCount(), 5);
}

// Factory the test runner uses to create this test object.
QObject* NewExportTest() { return new ExportTest; }

#include "export_test.moc"
