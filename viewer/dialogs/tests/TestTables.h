// Tables for the dialog tests, and the independent readers that check what the dialogs write.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

#include "DbfTable.h"

struct TRow {
  QString name;
  QString city;
  int qty;
  QString note;
};

inline std::vector<TRow> SampleRows() {
  return {{"Smith", "Oslo", 5, "first note"},   {"adams", "Bergen", 3, ""},      {"SMITHERS", "Turku", 9, "third"},
          {"Brown", "Aarhus", 1, ""},           {"clark", "Oslo", 7, "fifth note"}, {"Young", "Malmo", 2, ""},
          {"smithy", "Aalborg", 4, ""},         {"Zed", "Bergen", 8, "eighth"}};
}

// NAME C(10), CITY C(12), QTY N(4,0), NOTE M at a level.
inline QString MakeTable(const QTemporaryDir& dir, const QString& name, int level = 4,
                         const std::vector<TRow>& rows = SampleRows()) {
  const QString path = dir.filePath(name);
  TDbfTable t;
  t.SetTableLevel(level);
  t.SetTableName(path.toStdString());
  TDbfFieldDefs defs(VersionOfLevel(level));
  defs.AddNative("NAME", 'C', 10, 0);
  defs.AddNative("CITY", 'C', 12, 0);
  defs.AddNative("QTY", 'N', 4, 0);
  defs.AddNative("NOTE", 'M', 10, 0);
  t.CreateTableFile(&defs);
  t.Open();
  for (const TRow& r : rows) {
    t.Append();
    t.FieldByName("NAME").SetAsString(r.name.toStdString());
    t.FieldByName("CITY").SetAsString(r.city.toStdString());
    t.FieldByName("QTY").SetAsInteger(r.qty);
    if (!r.note.isEmpty()) t.FieldByName("NOTE").SetAsString(r.note.toStdString());
    t.Post();
  }
  t.Close();
  return path;
}

inline QByteArray ReadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Runs a program with arguments (no shell); its standard output, or "exit N: stderr" on failure.
inline QString RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000)) return "did not finish";
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return QString("exit %1: ").arg(p.exitCode()) + QString::fromUtf8(p.readAllStandardError());
  return QString::fromUtf8(p.readAllStandardOutput());
}

// python3-dbfread's view of a table: one "NAME TYPE LENGTH DECIMALS" line per field, then
// "records N", then the records' values joined with "|".
inline QString DbfreadView(const QString& path) {
  static const char* script = R"PY(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], load=True, char_decode_errors='replace')
for f in t.fields:
    print(f.name, f.type, f.length, f.decimal_count)
print('records', len(t.records))
for r in t.records:
    print('|'.join('' if v is None else str(v).strip() for v in r.values()))
)PY";
  return RunTool("/usr/bin/python3", {"-c", script, path});
}

// Perl XBase::Index's walk of an index (a tag of an MDX file, or "X" for an NDX file): the
// record numbers in key order.
inline std::vector<std::int64_t> PerlOrder(const QString& index_file, const QString& tag) {
  std::vector<std::int64_t> order;
  const QString out = RunTool("/usr/bin/index_dump", {index_file, tag});
  for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
    const qsizetype sp = line.lastIndexOf(' ');
    bool ok = false;
    const qint64 n = line.mid(sp + 1).toLongLong(&ok);
    if (!ok) return {-1};
    order.push_back(n);
  }
  return order;
}
