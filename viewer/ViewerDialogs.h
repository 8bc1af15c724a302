// The dialogs that table, field, index and search commands of the main window open. The
// main window knows them only through this interface; the dialogs themselves live in their
// own files.
#pragma once

#include <QString>

class QWidget;
class TForm1;

class TViewerDialogs {
 public:
  virtual ~TViewerDialogs() = default;
  // Each returns false when the dialog is not available; the window then says so.
  // New Table: the created table's path in *created (empty when the user cancelled).
  virtual bool NewTable(TForm1& window, bool clear_fields, QString* created);
  virtual bool AddField(TForm1& window);
  virtual bool RemoveField(TForm1& window);
  virtual bool CopyField(TForm1& window);
  virtual bool TableInfo(TForm1& window, const QString& path);
  virtual bool Locate(TForm1& window);
  virtual bool SelectField(TForm1& window);
  virtual bool ShowHideColumns(TForm1& window);
  // Build true rebuilds the rows from the current record before showing.
  virtual bool FormView(TForm1& window, bool build);
  virtual bool MemoField(TForm1& window);
  virtual bool CreateIndex(TForm1& window);
  virtual bool ShowIndexes(TForm1& window);
  virtual bool About(TForm1& window);
  virtual bool SetTableType(TForm1& window);
  virtual bool AlterFieldType(TForm1& window);
  virtual bool WordSearch(TForm1& window);
  virtual bool KeySearch(TForm1& window);
  virtual bool PictureField(TForm1& window);
};
