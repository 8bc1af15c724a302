// The viewer's main window: a row of tabs with the tables the user opened, the grid over the
// one open table, the record navigator, the field panel, the filter bar and the status panel,
// and every command through the menus, the toolbar and the pop-up menus.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "DbfTable.h"
#include "ViewerDialogs.h"

class TDbfGrid;
class QAction;
class QTemporaryDir;
class QSplitter;

// One tab: the table's path, the filter last applied while the tab was current, the caption,
// and the indexes the user attached to this tab's table (they belong to it and to no other).
struct TDBFInfo {
  QString path;
  QString filter;
  QString name;
  int id = 0;  // never reused, so a tab is found again after others close
  TDbfIndexDefs index_defs;
  std::string index_name;
  // The column title the grid was sorted by when the tab was left (empty: none).
  QString sort_field;
  bool sort_descending = false;
};

// What the program sets up before its window: its name, without a display name that the
// desktop would add to every window title ("Lumbra - path — Lumbra").
void SetUpApplication();

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* kVersion = "1.69";
  static constexpr int kMaxTabs = 255;

  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Handles the program's arguments: a table to open first, and "/FULL" (any case, also
  // "-FULL") for a maximised window without toolbar.
  void ApplyCommandLine(const QStringList& args);

  TDbfTable& Dbf1() { return dbf1_; }
  TDbfGrid* Grid() const { return grid_; }
  QTabBar* Tabs() const { return tabs_; }
  QLineEdit* FilterEdit() const { return filter_edit_; }
  const std::vector<TDBFInfo>& TabInfos() const { return infos_; }
  QString StatusText() const;
  void SetDialogs(std::unique_ptr<TViewerDialogs> dialogs);
  // The font the grid's companion windows (form view, memo) take.
  QFont CompanionFont() const { return companion_font_; }
  // The action with this object name ("actOpen", ...), for the dialogs and tests.
  QAction* Action(const QString& name) const;

  // Commands, also reachable from the menus.
  bool OpenInNewTab(const QString& path);
  // Opens `path` in place of the open table, for the same tab (a reopen after a change of
  // the table's structure or indexes). A failed open shows the table open before again.
  bool OpenTable(const QString& path);
  // Quick Open (F4): the table gets a tab like any other open.
  void QuickOpen(const QString& path);
  // Shows the tab of a table open already, or opens it in a new tab.
  bool OpenOrShow(const QString& path);
  void CloseTab();
  void ApplyFilter();
  void CancelFilter();
  void ExportToCsv(const QString& file_name);
  int VisualCount();
  void PackTable();
  void ZapTable();
  void ReopenCurrent();
  // Shows the table's index, count and record in the status panel again (after a dialog
  // changed them).
  void RefreshStatus() { UpdateStatus(); }
  // Orders the grid by a field, as a click on its title does: ascending, or descending when
  // the grid is in ascending order of that field already. The order comes from a temporary
  // index built on a worker thread under a progress window with Cancel; the table's own
  // indexes are left as they are, and the order they gave comes back when the temporary one
  // is dropped (closing the table, choosing an index, any command that reopens the table).
  // False when cancelled or refused.
  bool SortByColumn(int field);
  // The same in the order given.
  bool SortBy(int field, bool descending);
  // Stops a sort being built; the order stays as it was.
  void CancelSort() { sort_cancel_ = true; }
  // Called on the sorting thread at every progress report of a title-click sort. Tests use it to
  // hold a sort until its progress window is up, so that a fast machine cannot outrun the check.
  void SetSortReportHook(std::function<void()> hook) { sort_report_hook_ = std::move(hook); }
  int SortField() const { return sort_.field; }
  bool SortDescending() const { return sort_.descending; }
  // The temporary index in use (empty when none).
  QString SortIndexPath() const { return sort_.index_path; }
  // Reads the open table through another code page (0: the one the table names, or its
  // default), and remembers the choice for that file until the program ends. Nothing is
  // written into the table.
  void ChooseCodePage(int code_page);
  // The code page chosen for the open table; 0 when none was.
  int ChosenCodePage() const;
  // The code pages tables can be read through here, in the order the menu lists them.
  static std::vector<int> KnownCodePages();
  // Tables opened in tabs during this run, the latest first (at most kMaxRecent).
  static constexpr int kMaxRecent = 9;
  const QStringList& RecentFiles() const { return recent_; }

 signals:
  // How far the sort being built has come (records read of all).
  void SortProgress(qint64 done, qint64 total);

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Table files dropped on the window open in tabs of their own.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QAction* AddAction(QMenu* menu, const QString& name, const QString& text,
                     const std::function<void()>& run, const QKeySequence& key = {});
  // A command that opens one of the dialogs, saying so when the dialog is not available.
  QAction* AddDialogAction(QMenu* menu, const QString& name, const QString& text,
                           bool (TViewerDialogs::*open)(TForm1&), const QString& dialog,
                           const QKeySequence& key = {});
  void BuildMenus();
  void BuildToolbar();
  void BuildCentral();
  void Guard(const std::function<void()>& step);
  // Posts an edit in progress; false (after showing why) when the post failed.
  bool PostPending();
  // Opens `path` for the tab `id` (0: no tab), with that tab's indexes and the filter box's
  // text; when the table cannot be written, read-only with a note. On failure the table open
  // before comes back and false is returned.
  bool OpenFor(const QString& path, int id);
  bool TryOpen(const QString& path, int id);
  // Closes the table, keeping the indexes it had with its tab.
  void CloseTable();
  TDBFInfo* InfoById(int id);
  int TabIndexById(int id) const;
  // Selects tab `index` without opening its table again.
  void SelectTabQuietly(int index);
  void RemoveTabQuietly(int index);
  void UpdateTitle();
  void UpdateStatus();
  // Editing commands only for a table that can be written.
  void UpdateEditing();
  void UpdateRecordLabel();
  void TabChanged(int index);
  void FillMemoFieldList();
  void ShowMemoField();
  void NotAvailable(const QString& command);
  void ScaleWindow(double factor);
  void CopyColumn();
  // The selected cells to the clipboard as tab-separated text, and back into a range.
  void CopyCells();
  void PasteCells();
  void CopyRow();
  void CopyFieldValue();
  void ExportCommand();
  void ImportCommand();
  void PrintList(bool preview);
  void PrintRecord();
  void ReindexCommand();
  // Index files found damaged when the table opened: says so once per table and offers to
  // rebuild them; RepairIndexes rebuilds them on the table held alone and opens it again.
  void OfferIndexRepair();
  void RepairIndexes();
  void ChangeIndexCommand();
  // Goes back to the order in use before the grid was sorted and removes the temporary index.
  void DropSort();
  void ShowSortIndicator();

  TDbfTable dbf1_;
  std::unique_ptr<TViewerDialogs> dialogs_;
  std::vector<TDBFInfo> infos_;
  QFont companion_font_;
  bool switching_tabs_ = false;
  int open_id_ = 0;      // the tab whose table Dbf1 holds; 0 for none or a quick-opened one
  int next_id_ = 1;
  QString open_path_;    // the open table's path as the user gave it (for the title)
  QString open_note_;    // why the open table is read-only, that its memo file is missing
  // The order a click on a column title made: never one of the tab's indexes.
  struct TSortState {
    int field = -1;
    bool descending = false;
    QString index_path;
    std::string index_before;  // the index that ordered the records before
    std::shared_ptr<QTemporaryDir> folder;
  };
  TSortState sort_;
  // Code pages chosen for files in this run, by the file's canonical path.
  QHash<QString, int> code_pages_;
  QMenu* code_page_menu_ = nullptr;
  QMenu* recent_menu_ = nullptr;
  QStringList recent_;
  void RememberRecent(const QString& path);
  void FillRecentMenu();
  static QString CodePageKey(const QString& path);
  std::atomic<bool> sort_cancel_{false};
  std::function<void()> sort_report_hook_;
  QSet<QString> repair_offered_;  // tables whose damaged indexes the user was told of

  TDbfGrid* grid_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QToolBar* navigator_ = nullptr;
  QWidget* status_panel_ = nullptr;
  QLineEdit* filter_edit_ = nullptr;
  QLabel* index_label_ = nullptr;
  QLabel* count_label_ = nullptr;
  QLabel* version_label_ = nullptr;
  QLabel* record_label_ = nullptr;
  QLabel* note_label_ = nullptr;
  QLabel* sort_label_ = nullptr;
  QCheckBox* field_panel_check_ = nullptr;
  QTabWidget* field_panel_ = nullptr;
  QComboBox* memo_fields_ = nullptr;
  QPlainTextEdit* memo_editor_ = nullptr;
  QSplitter* splitter_ = nullptr;
};
