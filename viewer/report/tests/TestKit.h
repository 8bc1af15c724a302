// Shared by the report and wizard tests: sample tables made with our engine, independent
// tools run as peers, and a seam that answers instead of a person.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "UiSeam.h"
#include "ViewColumns.h"

class TDbfTable;

namespace testkit {

struct TSampleRow {
  QString name;
  int qty = 0;
  double price = 0;
  int year = 0, month = 0, day = 0;  // year 0: empty date
  bool ok = false;
  QString note;                       // empty: no memo
  bool deleted = false;
};

// A dBase table (dBase III unless asked, as dbfread reads its memos exactly) NAME C(24), QTY N(6,0), PRICE N(10,2), BORN D, OK L, NOTE M with the rows.
void MakeSample(const QString& path, const std::vector<TSampleRow>& rows, int level = 3);
// `count` rows "Name0001"... with qty = i, price = i * 1.25, born 2001-02-(i % 28 + 1).
std::vector<TSampleRow> NumberedRows(int count);
// Opens a table shared, as the viewer does.
void OpenTable(TDbfTable& table, const QString& path);
// Every field of the open table as a grid column, titled "Title of NAME" style when
// `titled`, else with the field name.
TViewColumns AllColumns(const TDbfTable& table, int width = 120, bool titled = false);

// Runs a program; returns its standard output (standard error goes to the test log).
QString Run(const QString& program, const QStringList& args, int* status = nullptr);
QByteArray ReadBytes(const QString& path);

// Records what the windows tell the user and answers with what the test queued.
class TScriptedUi : public TUiSeam {
 public:
  TScriptedUi() { SetUi(this); }
  ~TScriptedUi() override { SetUi(nullptr); }

  QStringList messages;      // "info: ...", "error: ...", "ask: ..."
  QStringList file_names;    // answers to the file dialogs, in order
  std::vector<Answer> answers;

  Answer Ask(QWidget*, const QString& text) override;
  // A message that a progress window still stands over is marked so.
  void Inform(QWidget*, const QString& text) override;
  void ShowError(QWidget*, const QString& text) override { messages << "error: " + text; }
  QString OpenFileName(QWidget*, const QString& filter) override;
  QString SaveFileName(QWidget*, const QString& filter, int* selected) override;
};

}  // namespace testkit
