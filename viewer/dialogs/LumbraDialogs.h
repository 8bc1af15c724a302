// The viewer's dialogs: new tables and field changes, indexes, table information, searches,
// the column list, the form and memo windows, pictures and the About box. Each dialog is
// made once per main window, on first use, and keeps its contents between showings.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolBar>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <vector>

#include "ViewerDialogs.h"

class TForm1;
class TDbLineEdit;
class TDbMemo;
class QTabWidget;
class QAction;

// A drop-down list that fills itself when it is opened.
class TRefillCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> OnDropDown;
  void showPopup() override;
};

// ------------------------------------------------------------------------------------------
// New table and field changes

class TfrmNew : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmNew(TForm1* window);
  void ClearFields();
  // The table type's level: 3, 4, 7 or 25.
  int Level() const;
  void FillTypes();
  void AddFieldRow();
  void RemoveRow();
  void MoveUp();
  // Asks for the file and creates the table; the path, or empty when nothing was made.
  QString CreateTable();

  QComboBox* table_type;
  QTreeWidget* fields;
  QLineEdit* field_name;
  QComboBox* field_type;
  QLineEdit* size;
  QLineEdit* precision;
  QCheckBox* required;
  QPushButton* add_button;
  QPushButton* create_button;
  QString created;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void TypeChosen();
  TForm1* window_;
};

class TfrmAddField : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmAddField(TForm1* window);
  void Prepare();
  bool AddField();

  QLineEdit* table_name;
  QLineEdit* table_type;
  QLineEdit* field_name;
  QComboBox* field_type;
  QLineEdit* size;
  QLineEdit* precision;
  QCheckBox* required;

 private:
  TForm1* window_;
};

class TfrmRemoveColumn : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmRemoveColumn(TForm1* window);
  void Prepare();
  bool RemoveField();

  QListWidget* names;

 private:
  TForm1* window_;
};

// Changes the type, size and decimals of one field through a restructure.
class TfrmAlterField : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmAlterField(TForm1* window);
  void Prepare();
  bool Alter();

  QComboBox* field;
  QComboBox* field_type;
  QLineEdit* size;
  QLineEdit* precision;

 private:
  TForm1* window_;
};

// Writes the open table's records into a new table of another level; the original stays.
class TfrmSetTableType : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSetTableType(TForm1* window);
  void Prepare();
  // The new table's path, or empty when nothing was made.
  QString Convert();

  QComboBox* table_type;

 private:
  TForm1* window_;
};

// ------------------------------------------------------------------------------------------
// Indexes

class TfrmCreateIndex : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmCreateIndex(TForm1* window);
  void Prepare();
  bool CreateIndex();

  QLineEdit* table_name;
  QComboBox* field_name;
  QLineEdit* index_name;
  QComboBox* options;
  QPushButton* create_button;
  QPushButton* help_button;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* e) override;

 private:
  TForm1* window_;
};

class TfrmIndexes : public QDialog {
  Q_OBJECT
 public:
  TfrmIndexes(TForm1* window, std::function<void()> add_index);
  void Refresh();
  void SwitchTo();
  void RemoveIndex();
  void Regenerate();

  QListWidget* list;
  QLabel* count;
  QAction* act_switch;
  QAction* act_add;
  QAction* act_remove;
  QAction* act_regenerate;
  QAction* act_refresh;
  QAction* act_switch_popup;
  QAction* act_search_key;
  std::function<void()> OnSearchKey;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TForm1* window_;
};

// Finds a record by the key of the index that orders the table.
class TfrmSearchKey : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSearchKey(TForm1* window);
  void Prepare();
  bool Search();

  QLineEdit* index;
  QLineEdit* key;
  QCheckBox* partial;
  QCheckBox* nearest;

 private:
  TForm1* window_;
};

// ------------------------------------------------------------------------------------------
// Table information, searches, columns

class TfrmTableInfo : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmTableInfo(TForm1* window);
  // Fills the boxes from the table file; throws when the file is gone or unreadable.
  void Fill();
  void CopyFieldNames();

  QLineEdit* records;
  QLineEdit* language;
  QLineEdit* file_type;
  QLineEdit* header_size;
  QLineEdit* record_size;
  QLineEdit* last_updated;
  QLineEdit* full_path;
  QCheckBox* indexed;
  QCheckBox* encryption;
  QTreeWidget* fields;
  QPushButton* copy_names;
  QPushButton* set_table_type;
  std::function<void()> OnSetTableType;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TForm1* window_;
  QLabel* header_size_label_;
  QLabel* web_caption_;
};

class TfrmSearch : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSearch(TForm1* window);
  void Prepare();
  bool Find();

  TRefillCombo* field;
  QLineEdit* value;
  QCheckBox* case_insensitive;
  QCheckBox* partial;

 private:
  TForm1* window_;
};

class TfrmSelectField : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSelectField(TForm1* window);
  void Go();

  TRefillCombo* field;

 private:
  TForm1* window_;
};

// Finds the next record that holds a word in any of its text or memo fields.
class TfrmWordSearch : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmWordSearch(TForm1* window);
  // From the record after the current one (from the first when `from_start`); false when no
  // later record holds the word.
  bool FindNext(bool from_start);

  QLineEdit* word;
  QCheckBox* case_insensitive;

 private:
  TForm1* window_;
};

class TfrmColumns : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmColumns(TForm1* window);
  void Fill();
  void SetSelected(bool visible);
  void SetAll(bool visible);

  QTreeWidget* list;
  QAction* act_show;
  QAction* act_hide;
  QAction* act_show_all;
  QAction* act_hide_all;

 private:
  TForm1* window_;
};

// ------------------------------------------------------------------------------------------
// Record windows

class TfrmRecordView : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmRecordView(TForm1* window);
  ~TfrmRecordView() override;
  void Build();
  void RemoveRows();
  void PrintImage();

  QScrollArea* scroll;
  QWidget* page;
  std::vector<QLabel*> captions;
  std::vector<QWidget*> editors;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void done(int r) override;

 private:
  TForm1* window_;
};

class TfrmMemo : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmMemo(TForm1* window);
  ~TfrmMemo() override;
  void Bind(const QString& field);
  void ImportText();
  void SaveText();
  void ClearAll();

  TDbMemo* editor;
  // Why the memo cannot be changed (missing memo file, read-only table); hidden otherwise.
  QLabel* note_ = nullptr;

 private:
  TForm1* window_;
};

// Shows the picture held in a binary, general or memo field of the current record.
class TfrmPicture : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmPicture(TForm1* window);
  // The grid's selected field; false (with the reason shown) when it holds no picture.
  bool Load();
  void SavePicture();

  QLabel* picture;
  QLabel* info;

 private:
  TForm1* window_;
  QByteArray bytes_;
};

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* parent);
  QLabel* version;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// ------------------------------------------------------------------------------------------

class TLumbraDialogs : public TViewerDialogs {
 public:
  TLumbraDialogs() = default;
  ~TLumbraDialogs() override;

  bool NewTable(TForm1& window, bool clear_fields, QString* created) override;
  bool AddField(TForm1& window) override;
  bool RemoveField(TForm1& window) override;
  bool CopyField(TForm1& window) override;
  bool TableInfo(TForm1& window, const QString& path) override;
  bool Locate(TForm1& window) override;
  bool SelectField(TForm1& window) override;
  bool ShowHideColumns(TForm1& window) override;
  bool FormView(TForm1& window, bool build) override;
  bool MemoField(TForm1& window) override;
  bool CreateIndex(TForm1& window) override;
  bool ShowIndexes(TForm1& window) override;
  bool About(TForm1& window) override;
  // Commands without a menu item of their own yet.
  bool SetTableType(TForm1& window) override;
  bool AlterFieldType(TForm1& window) override;
  bool WordSearch(TForm1& window) override;
  bool KeySearch(TForm1& window) override;
  bool PictureField(TForm1& window) override;

  // The dialogs, made on first use (also for tests).
  TfrmNew* New(TForm1& w);
  TfrmAddField* AddFieldDialog(TForm1& w);
  TfrmRemoveColumn* RemoveFieldDialog(TForm1& w);
  QDialog* CopyFieldDialog(TForm1& w);
  TfrmAlterField* AlterFieldDialog(TForm1& w);
  TfrmSetTableType* SetTableTypeDialog(TForm1& w);
  TfrmCreateIndex* CreateIndexDialog(TForm1& w);
  TfrmIndexes* IndexesDialog(TForm1& w);
  TfrmSearchKey* SearchKeyDialog(TForm1& w);
  TfrmTableInfo* TableInfoDialog(TForm1& w);
  TfrmSearch* LocateDialog(TForm1& w);
  TfrmSelectField* SelectFieldDialog(TForm1& w);
  TfrmWordSearch* WordSearchDialog(TForm1& w);
  TfrmColumns* ColumnsDialog(TForm1& w);
  TfrmRecordView* FormViewDialog(TForm1& w);
  TfrmMemo* MemoDialog(TForm1& w);
  TfrmPicture* PictureDialog(TForm1& w);
  TAboutBox* AboutDialog(TForm1& w);

  // Modal dialogs run through this; tests replace it to drive a dialog without blocking.
  std::function<int(QDialog&)> RunModal = [](QDialog& d) { return d.exec(); };

 private:
  template <class T, class... A>
  T* Make(QPointer<QDialog>& slot, A&&... args);
  QPointer<QDialog> new_, add_, remove_, copy_, alter_, type_, create_index_, indexes_, key_, info_, locate_,
      select_, word_, columns_, form_, memo_, picture_, about_;
};
