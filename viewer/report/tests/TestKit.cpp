/*
 * Test helpers that build and open sample dBase tables, run outside programs and stand in for the
 * user. MakeSample writes a fixed six-field layout through TDbfTable, NumberedRows supplies
 * predictable rows for it, and OpenTable and AllColumns open the file and turn its fields into
 * grid columns. TScriptedUi installs itself with SetUi while it lives, logs every dialog call in
 * messages and answers from queues the test fills beforehand.
 */
#include "TestKit.h"

#include <QFile>
#include <QProcess>
#include <QProgressDialog>
#include <QtTest>

#include "DbfTable.h"
#include "ValueText.h"

namespace testkit {

// The file is created, then opened exclusive for the appends; a row flagged deleted is posted
// first and only then deleted.
void MakeSample(const QString& path, const std::vector<TSampleRow>& rows, int level) {
  TDbfTable t;
  t.SetTableName(path.toStdString());
  t.SetTableLevel(level);
  TDbfFieldDefs defs(VersionOfLevel(level));
  defs.AddNative("NAME", 'C', 24, 0);
  defs.AddNative("QTY", 'N', 6, 0);
  defs.AddNative("PRICE", 'N', 10, 2);
  defs.AddNative("BORN", 'D', 8, 0);
  defs.AddNative("OK", 'L', 1, 0);
  defs.AddNative("NOTE", 'M', 10, 0);
  t.CreateTableFile(&defs);
  t.Exclusive = true;
  t.Open();
  for (const TSampleRow& r : rows) {
    t.Append();
    t.FieldByName("NAME").SetAsString(r.name.toStdString());
    t.FieldByName("QTY").SetAsInteger(r.qty);
    t.FieldByName("PRICE").SetAsFloat(r.price);
    // A year of 0 leaves BORN unset, giving the record an empty date.
    if (r.year) {
      TDateTime d = 0;
      EncodeDate(r.year, r.month, r.day, d);
      t.FieldByName("BORN").SetAsDateTime(d);
    }
    t.FieldByName("OK").SetAsBoolean(r.ok);
    if (!r.note.isEmpty()) t.FieldByName("NOTE").SetAsString(r.note.toStdString());
    t.Post();
    if (r.deleted) t.Delete();
  }
  t.Close();
}

// For i = 3: Name0003, qty 3, price 3.75, born 2001-02-04 (3 % 28 + 1 = 4), ok false because 3 is
// odd; no row gets a note or is deleted.
std::vector<TSampleRow> NumberedRows(int count) {
  std::vector<TSampleRow> rows;
  for (int i = 1; i <= count; ++i)
    rows.push_back({QStringLiteral("Name%1").arg(i, 4, 10, QLatin1Char('0')), i, i * 1.25, 2001, 2, i % 28 + 1,
                    i % 2 == 0, QString(), false});
  return rows;
}

void OpenTable(TDbfTable& table, const QString& path) {
  table.SetTableName(path.toStdString());
  table.Exclusive = false;
  table.Open();
}

TViewColumns AllColumns(const TDbfTable& table, int width, bool titled) {
  TViewColumns cols;
  for (int i = 0; i < table.FieldCount(); ++i) {
    const QString name = QString::fromStdString(table.Fields(i).FieldName());
    cols.push_back({i, name, titled ? "Title of " + name : name, width});
  }
  return cols;
}

// Standard output is read only after the program ends; a wait over 60 seconds or a crash sets
// status to -1, and a timeout also returns empty output.
QString Run(const QString& program, const QStringList& args, int* status) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  if (!p.waitForFinished(60000)) {
    if (status) *status = -1;
    return {};
  }
  if (status) *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAllStandardOutput());
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TScriptedUi::Inform(QWidget*, const QString& text) {
  bool under_progress = false;
  // Any QProgressDialog among the top-level widgets counts, shown or not.
  for (QWidget* w : QApplication::topLevelWidgets()) under_progress |= qobject_cast<QProgressDialog*>(w) != nullptr;
  messages << (under_progress ? "info under a progress window: " : "info: ") + text;
}

TUiSeam::Answer TScriptedUi::Ask(QWidget*, const QString& text) {
  messages << "ask: " + text;
  // Once the queue is used up, every further question is answered No.
  if (answers.empty()) return Answer::No;
  const Answer a = answers.front();
  answers.erase(answers.begin());
  return a;
}

QString TScriptedUi::OpenFileName(QWidget*, const QString& filter) {
  messages << "open: " + filter;
  return file_names.isEmpty() ? QString() : file_names.takeFirst();
}

QString TScriptedUi::SaveFileName(QWidget*, const QString& filter, int* selected) {
  messages << "save: " + filter;
  // No filter choice is ever reported to the caller.
  if (selected) *selected = -1;
  return file_names.isEmpty() ? QString() : file_names.takeFirst();
}

}  // namespace testkit
