// Imports from files written by Python's csv module and by our own export, read back with
// dbfread; a problem or a cancel leaves the table's files byte for byte as they were.
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "DbfTable.h"
#include "ExportWizard.h"
#include "ImportWizard.h"
#include "TestKit.h"

using namespace testkit;

namespace {

// Directory of the helper scripts, set at build time.
const QString kTests = QStringLiteral(VX_WIZARD_TESTS_DIR);

QJsonDocument Json(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()); }

// Writes rows with Python's csv module.
void WriteCsv(const QString& path, const QString& rows_json, const QString& delimiter = ",",
              const QString& encoding = "cp1252") {
  // The rows go to write_csv.py as JSON on standard input, along with the path, encoding and
  // delimiter as arguments. Closing the write channel lets the script see the end of its input.
  QProcess p;
  p.start(VX_SYSTEM_PYTHON, {kTests + "/write_csv.py", path, encoding, delimiter});
  p.write(rows_json.toUtf8());
  p.closeWriteChannel();
  QVERIFY(p.waitForFinished(30000));
  QCOMPARE(p.exitCode(), 0);
}

QJsonArray DbfRows(const QString& path) {
  // The rows read_dbf.py reads from a table, decoding text as cp1252.
  return Json(Run(VX_SYSTEM_PYTHON, {kTests + "/read_dbf.py", path, "cp1252"})).object()["rows"].toArray();
}

QByteArray TableBytes(const QString& path) {
  // The table and its memo file are joined with a separator, so one comparison covers both.
  // QString(path) copies first because replace changes the string in place.
  return ReadBytes(path) + "|" + ReadBytes(QString(path).replace(".dbf", ".dbt"));
}

}  // namespace

class ImportTest : public QObject {
  Q_OBJECT

 private slots:
  void ExportedCsvReadsBackTheSame();
  void PythonCsvMapsColumnsByName();
  void FirstProblemStopsBeforeAnyChange_data();
  void FirstProblemStopsBeforeAnyChange();
  void CancelWhileCheckingChangesNothing();
  void TablesImportFromTables();
  void WizardRunsTheImport();

 private:
  QTemporaryDir dir_;
};

void ImportTest::ExportedCsvReadsBackTheSame() {
  const QString source = dir_.filePath("source.dbf");
  // 250 records with one deleted: the export skips it, so 249 are expected throughout. The altered
  // rows add a memo with comma, quotes and CR LF, a name with separator and quotes, and a wide
  // price.
  std::vector<TSampleRow> rows = NumberedRows(250);
  rows[3].note = "a memo, with \"quotes\"\r\nand a second line";
  rows[4].name = "comma, \"quote\"";
  rows[5].price = 1234567.5;
  rows[6].deleted = true;
  MakeSample(source, rows);
  const QString target = dir_.filePath("target.dbf");
  MakeSample(target, {});

  TDbfTable s;
  OpenTable(s, source);
  const QString csv = dir_.filePath("source.csv");
  TExportRequest request;
  request.format = TExportFormat::Csv;
  request.file_name = csv;
  QCOMPARE(ExportTable(s, AllColumns(s), request).status, TExportOutcome::Status::Done);

  TDbfTable t;
  OpenTable(t, target);
  TImportPlan plan;
  plan.file_name = csv;
  // A default plan reads comma-separated text with a name row.
  const TImportOutcome outcome = ImportRecords(t, plan);
  QCOMPARE(outcome.error, QString());
  QCOMPARE(outcome.status, TImportOutcome::Status::Done);
  QCOMPARE(outcome.records, 249);
  // The table is closed before dbfread reads its files.
  t.Close();
  const QJsonArray expected = DbfRows(source);
  QCOMPARE(expected.size(), 249);
  QCOMPARE(DbfRows(target), expected);
}

void ImportTest::PythonCsvMapsColumnsByName() {
  const QString csv = dir_.filePath("python.csv");
  // The columns are out of the target's order, in differing case, with an extra column. The values
  // use the thousands separator, a leap day and the short logical "F".
  WriteCsv(csv, QStringLiteral(R"([["ok","note","Name","born","price","extra"],
      ["True","line one\r\nline two","Zoë; \"q\"","29/02/2004","1,234.50","x"],
      ["F","","","","",""],
      ["False","","short","01/12/1999","-7",""]])"),
           ";");
  const QString target = dir_.filePath("bynames.dbf");
  MakeSample(target, {});
  TDbfTable t;
  OpenTable(t, target);
  TImportPlan plan;
  plan.file_name = csv;
  plan.separator = QLatin1Char(';');
  QStringList names;
  std::vector<QStringList> preview;
  QString error;
  QVERIFY(ReadImportPreview(plan, 10, &names, &preview, &error));
  QCOMPARE(names, QStringList({"ok", "note", "Name", "born", "price", "extra"}));
  QCOMPARE(preview.size(), 3u);
  // Target fields NAME, QTY, PRICE, BORN, OK, NOTE take source columns 2, none, 4, 3, 0, 1. QTY
  // has no matching name, and "extra" feeds nothing.
  QCOMPARE(DefaultImportMapping(t, names), std::vector<int>({2, -1, 4, 3, 0, 1}));
  const TImportOutcome outcome = ImportRecords(t, plan);
  QCOMPARE(outcome.error, QString());
  QCOMPARE(outcome.records, 3);
  t.Close();
  // QTY stays null since nothing maps to it. The all-empty row gives an empty name, null numbers
  // and date, and false from "F".
  QCOMPARE(DbfRows(target), Json(QStringLiteral(R"([
      ["Zo\u00eb; \"q\"", null, 1234.5, "2004-02-29", true, "line one\r\nline two"],
      ["", null, null, null, false, null],
      ["short", null, -7, "1999-12-01", false, null]])")).array());
}

void ImportTest::FirstProblemStopsBeforeAnyChange_data() {
  QTest::addColumn<QString>("bad_row");
  QTest::addColumn<QString>("message");
  // The bad row is the second data row, hence "Record 2". Where only the prefix is given, the rest
  // of the message is not checked.
  QTest::newRow("date") << R"(["b","2","2","31/02/2001","T"])" << "Record 2, field BORN: ";
  QTest::newRow("text too long") << R"(["1234567890123456789012345","2","2","","T"])"
                                 << "Record 2, field NAME: \"1234567890123456789012345\" is longer than the field's 24 characters.";
  QTest::newRow("number too wide") << R"(["b","1234567","2","","T"])" << "Record 2, field QTY: 1234567 does not fit the field's 6 digits.";
  QTest::newRow("not a number") << R"(["b","2","two","","T"])" << "Record 2, field PRICE: ";
  QTest::newRow("not a logical") << R"(["b","2","2","","maybe"])" << "Record 2, field OK: ";
}

void ImportTest::FirstProblemStopsBeforeAnyChange() {
  QFETCH(QString, bad_row);
  QFETCH(QString, message);
  QTemporaryDir dir;
  const QString csv = dir.filePath("bad.csv");
  // A good row, the bad one, then another good one, so the check fails part-way through the file.
  WriteCsv(csv, R"([["NAME","QTY","PRICE","BORN","OK"],["a","1","1","01/01/2001","T"],)" + bad_row +
                    R"(,["c","3","3","","F"]])");
  const QString target = dir.filePath("t.dbf");
  MakeSample(target, NumberedRows(2));
  const QByteArray before = TableBytes(target);
  {
    TDbfTable t;
    OpenTable(t, target);
    TImportPlan plan;
    plan.file_name = csv;
    const TImportOutcome outcome = ImportRecords(t, plan);
    QCOMPARE(outcome.status, TImportOutcome::Status::Failed);
    QVERIFY2(outcome.error.startsWith(message), qPrintable(outcome.error));
    QCOMPARE(t.RecordCount(), 2);
  }
  QCOMPARE(TableBytes(target), before);
}

void ImportTest::CancelWhileCheckingChangesNothing() {
  const QString csv = dir_.filePath("many.csv");
  QJsonArray rows{QJsonArray{"NAME", "QTY"}};
  // 5000 rows, so the check pass is far from done when the callback starts refusing at 2000.
  for (int i = 0; i < 5000; ++i) rows.append(QJsonArray{QString("n%1").arg(i), QString::number(i % 1000)});
  WriteCsv(csv, QJsonDocument(rows).toJson());
  const QString target = dir_.filePath("cancel.dbf");
  MakeSample(target, NumberedRows(3));
  const QByteArray before = TableBytes(target);
  {
    TDbfTable t;
    OpenTable(t, target);
    TImportPlan plan;
    plan.file_name = csv;
    qint64 seen = 0;
    bool writing = false;
    const TImportOutcome outcome = ImportRecords(
        t, plan, [&](qint64 n) { seen = n; return n < 2000; }, [&](qint64) { writing = true; });
    QCOMPARE(outcome.status, TImportOutcome::Status::Cancelled);
    QCOMPARE(seen, 2000);
    QVERIFY(!writing);
  }
  QCOMPARE(TableBytes(target), before);
}

void ImportTest::TablesImportFromTables() {
  const QString source = dir_.filePath("fromtable.dbf");
  std::vector<TSampleRow> rows = NumberedRows(20);
  rows[0].note = "memo one";
  MakeSample(source, rows);
  // A FoxPro copy of two columns, written by the export, is the import's source.
  TDbfTable s;
  OpenTable(s, source);
  const QString fox = dir_.filePath("FOX.DBF");
  TExportRequest request;
  request.format = TExportFormat::Dbf;
  request.file_name = fox;
  const TViewColumns all = AllColumns(s);
  // Columns 5, 0 and 3 of the source are exported to a FoxPro table. Mapping by name puts them
  // back under their own fields, and the target's other fields come back null.
  QCOMPARE(ExportTable(s, {all[5], all[0], all[3]}, request).status, TExportOutcome::Status::Done);

  const QString target = dir_.filePath("intotable.dbf");
  // The target already holds one record, so the 20 imported ones are rows 1 to 20.
  MakeSample(target, NumberedRows(1));
  TDbfTable t;
  OpenTable(t, target);
  TImportPlan plan;
  plan.kind = TImportPlan::Kind::Table;
  plan.file_name = fox;
  const TImportOutcome outcome = ImportRecords(t, plan);
  QCOMPARE(outcome.error, QString());
  QCOMPARE(outcome.records, 20);
  t.Close();
  const QJsonArray got = DbfRows(target);
  QCOMPARE(got.size(), 21);
  QCOMPARE(got[1].toArray(), Json(R"(["Name0001", null, null, "2001-02-02", null, "memo one"])").array());
  QCOMPARE(got[20].toArray(), Json(R"(["Name0020", null, null, "2001-02-21", null, null])").array());
}

void ImportTest::WizardRunsTheImport() {
  const QString csv = dir_.filePath("wizard.txt");
  // The text is tab-separated, with QTY before NAME.
  WriteCsv(csv, R"([["QTY","NAME"],["5","five"],["6","six"]])", "\t");
  const QString target = dir_.filePath("wizard.dbf");
  MakeSample(target, {});
  TDbfTable t;
  OpenTable(t, target);
  TScriptedUi ui;
  // The scripted seam answers the open dialog with this file.
  ui.file_names << csv;
  QStringList headers, mapped;
  QTimer poll;
  // The timer waits for the wizard to become the active modal window. It reads the preview's
  // column headers, moves on to the mapping page, records each field's choice, and accepts.
  connect(&poll, &QTimer::timeout, [&] {
    auto* wizard = qobject_cast<TImportWizard*>(QApplication::activeModalWidget());
    if (!wizard) return;
    poll.stop();
    auto* preview = wizard->findChild<QTableWidget*>("preview");
    for (int c = 0; c < preview->columnCount(); ++c) headers << preview->horizontalHeaderItem(c)->text();
    wizard->next();
    auto* mapping = wizard->findChild<QTableWidget*>("mapping");
    for (int r = 0; r < mapping->rowCount(); ++r)
      mapped << mapping->item(r, 0)->text() + "=" + qobject_cast<QComboBox*>(mapping->cellWidget(r, 1))->currentText();
    wizard->accept();
  });
  poll.start(10);
  QVERIFY(RunImportWizard(t, nullptr));
  // A .TXT file is tab-separated to begin with, as the text export writes it.
  QCOMPARE(headers, QStringList({"QTY", "NAME"}));
  // Each field takes the column of the same name. Fields without one show "(none)".
  QCOMPARE(mapped, QStringList({"NAME=NAME", "QTY=QTY", "PRICE=(none)", "BORN=(none)", "OK=(none)", "NOTE=(none)"}));
  // The seam first records the open dialog's filter, then the success message with the count.
  QCOMPARE(ui.messages, QStringList({"open: " + kImportFilter, "info: 2 records imported."}));
  QCOMPARE(t.RecordCount(), 2);
  t.Close();
  QCOMPARE(DbfRows(target),
           Json(R"([["five", 5, null, null, null, null], ["six", 6, null, null, null, null]])").array());
}

QObject* NewImportTest() { return new ImportTest; }

#include "import_test.moc"
