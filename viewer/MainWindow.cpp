/*
 * Main window of a table viewer: one TDbfTable, dbf1_, shown in a TDbfGrid, with tabs that each
 * remember a file, its filter, indexes and sorted column, while only the current tab's table is
 * open. Changing tab closes the table and opens the tab's file through OpenFor and TryOpen, which
 * fall back to a read-only open and then to the table open before. switching_tabs_ keeps
 * TabChanged from reopening while code adds, selects or removes tabs. Commands are QActions made
 * once per name and shared by menus, toolbar, navigator and the grid's pop-up, and pending edits
 * are posted before anything leaves the record.
 */
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QFile>
#include <QFileInfo>
#include <QActionGroup>
#include <QDir>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QToolButton>
#include <QSplitter>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <thread>

#include "CodePage.h"
#include "DbfGrid.h"
#include "ExportWizard.h"
#include "ImportWizard.h"
#include "LangDriver.h"
#include "MemoFile.h"
#include "Report.h"
#include "SortIndex.h"
#include "UiSeam.h"
#include "ValueText.h"

namespace {

// Where the help and web links lead; one place, so that a packager can change them.
constexpr const char* kForumUrl = "https://forum.lumbra.example.org/";
constexpr const char* kWebSiteUrl = "https://lumbra.example.org/";
constexpr const char* kMessagesUrl = "https://social.example.org/@lumbra";
constexpr const char* kFilterGuideUrl = "https://lumbra.example.org/guide.html#filter";
// A sort that takes longer than this shows its progress and Cancel.
constexpr int kSortProgressDelayMs = 300;

// Converts from UTF-8 using the string's size, so bytes after an embedded zero are kept; S below
// goes the other way, since toStdString also yields UTF-8.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toStdString(); }

// How the code-page menu names a page.
QString CodePageTitle(int page) {
  // Example: 850 gives "850 (DOS Multilingual)"; a page missing from the list, such as 0, gives
  // only its number. The list is searched in order and the first pair with the number wins.
  static const std::pair<int, const char*> kNames[] = {
      {437, "DOS US"},        {620, "DOS Mazovia"},      {737, "DOS Greek"},       {850, "DOS Multilingual"},
      {852, "DOS Central European"}, {857, "DOS Turkish"}, {860, "DOS Portuguese"}, {861, "DOS Icelandic"},
      {862, "DOS Hebrew"},    {863, "DOS Canadian French"}, {865, "DOS Nordic"},  {866, "DOS Cyrillic"},
      {867, "DOS Kamenicky"}, {874, "Thai"},             {895, "DOS Kamenicky"},   {932, "Japanese"},
      {936, "Simplified Chinese"}, {949, "Korean"},      {950, "Traditional Chinese"},
      {1250, "Windows Central European"}, {1251, "Windows Cyrillic"}, {1252, "Windows Western"},
      {1253, "Windows Greek"}, {1254, "Windows Turkish"}, {1255, "Windows Hebrew"}, {1256, "Windows Arabic"},
      {1257, "Windows Baltic"}, {1258, "Windows Vietnamese"}, {10000, "Mac Roman"}, {10007, "Mac Cyrillic"},
      {10029, "Mac Central European"}, {65001, "UTF-8"}};
  for (const auto& [number, name] : kNames)
    if (number == page) return QString("%1 (%2)").arg(page).arg(name);
  return QString::number(page);
}

// The parser's message for a filter, with the place it concerns: the filter is typed by the
// user, so "unknown field" (the parser's word for any name it cannot place) says where the
// name stands and that it may be a mistyped operator or value as well.
QString FilterErrorText(const QString& filter, const QString& full_message) {
  // The table's file, which the engine names, is no news here.
  const QString message = full_message.section(". File: ", 0, 0);
  // Both patterns must match the whole message left after the file part is cut off; any other
  // message is returned as it is, followed by the filter in quotes.
  static const QRegularExpression unknown("^Index based on unknown field \"(.*)\"\\.?$");
  static const QRegularExpression between("^Missing operator between '(.*)' and '(.*)'$");
  // Finds the token's first place in the filter, ignoring case, counted from 1. Example: AGE in
  // "NAME = 'X' AND AGE > 3" is found at index 15, giving " at character 16". A token that also
  // stands earlier inside another word is placed at that earlier spot, and a token not found adds
  // nothing.
  const auto at = [&](const QString& token) {
    const qsizetype i = filter.indexOf(token, 0, Qt::CaseInsensitive);
    return i < 0 ? QString() : QString(" at character %1").arg(i + 1);
  };
  if (const auto m = unknown.match(message); m.hasMatch())
    return QString("\"%1\"%2 of \"%3\" is neither a field of the table nor an operator, function or value.")
        .arg(m.captured(1), at(m.captured(1)), filter);
  // Only the second name is quoted and placed: it is the one an operator is wanted before.
  if (const auto m = between.match(message); m.hasMatch())
    return QString("an operator is missing before \"%1\"%2 of \"%3\".").arg(m.captured(2), at(m.captured(2)), filter);
  return message + " (in \"" + filter + "\")";
}

// Gives every item of a menu without an accelerator letter one that no other item of the
// menu has: the first free letter that starts a word, else any free letter of its text.
// Numbered lists (recent files, code pages) have their own marks or none.
void AssignAccelerators(QMenu* menu) {
  // These two menus are recognised by object name; the recent files menu numbers its items itself.
  if (menu->objectName() == "menuRecent" || menu->objectName() == "menuCodePage") return;
  // The first pass collects the letters already marked, the character after a single '&' ("&&" is
  // a written ampersand and marks nothing), in lower case so that 'O' and 'o' count as one.
  QSet<QChar> used;
  const QList<QAction*> actions = menu->actions();
  for (QAction* a : actions) {
    const QString t = a->text();
    const qsizetype amp = t.indexOf('&');
    if (amp >= 0 && amp + 1 < t.size() && t[amp + 1] != '&') used.insert(t[amp + 1].toLower());
  }
  for (QAction* a : actions) {
    // A submenu gets its own set of letters, since each call starts with an empty one.
    if (a->menu()) AssignAccelerators(a->menu());
    const QString t = a->text();
    // An item with any '&' in its text, even an escaped "&&", keeps its text as it is.
    if (a->isSeparator() || t.isEmpty() || t.contains('&')) continue;
    qsizetype pick = -1;
    // Pass 0 looks only at letters or digits that begin a word, pass 1 at any of them. Example:
    // with 'o' taken, "Open" fails pass 0 (only 'O' starts a word) and pass 1 picks 'p', giving
    // "O&pen". An item whose every character is taken gets no mark.
    for (int pass = 0; pass < 2 && pick < 0; ++pass)
      for (qsizetype i = 0; i < t.size() && pick < 0; ++i) {
        const bool word_start = i == 0 || t[i - 1] == ' ';
        if (t[i].isLetterOrNumber() && (pass == 1 || word_start) && !used.contains(t[i].toLower())) pick = i;
      }
    if (pick < 0) continue;
    // The letter is reserved at once, so later items of the same menu cannot take it.
    used.insert(t[pick].toLower());
    a->setText(t.left(pick) + '&' + t.mid(pick));
  }
}

// Pushes the wait cursor on Qt's override stack for its lifetime. Code that shows a message under
// it restores once and sets the cursor again, so the stack stays balanced for the destructor.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Gives Qt the application name and the desktop file name used to match the window with its
// desktop entry.
void SetUpApplication() {
  QApplication::setApplicationName("lumview");
  QApplication::setDesktopFileName("lumview");
}

// The dialogs start as the default TViewerDialogs; SetDialogs can swap them.
TForm1::TForm1(QWidget* parent) : QMainWindow(parent), dialogs_(std::make_unique<TViewerDialogs>()) {
  setObjectName("Form1");
  dbf1_.Name = "Dbf1";
  dbf1_.SetTableLevel(4);
  // The order matters: BuildCentral makes grid_, tabs_ and status_panel_, which BuildMenus wires
  // actions to, and accelerators are given only once every menu exists.
  BuildCentral();
  BuildMenus();
  BuildToolbar();
  for (QAction* a : menuBar()->actions())
    if (a->menu()) AssignAccelerators(a->menu());
  UpdateTitle();
  version_label_->setText(QString("Version ") + kVersion);
  // Wide enough for the whole toolbar (no "more" button hiding its last commands), within
  // the screen.
  QSize size(std::max(900, toolbar_->sizeHint().width() + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth)), 600);
  // Example: a toolbar hint of 1100 with a frame width of 1 gives 1102 by 600, shrunk to the
  // screen's available area when that is smaller; any toolbar under 898 leaves the width at 900.
  if (const QScreen* sc = screen()) size = size.boundedTo(sc->availableGeometry().size());
  resize(size);
  setAcceptDrops(true);
}

TForm1::~TForm1() {
  // The grid is detached before the table closes, so it does not react to the closing while the
  // window is torn down.
  grid_->SetTable(nullptr);
  try {
    dbf1_.Close();
  } catch (...) {
    // The window is going; a table that cannot write its header has nobody left to tell.
  }
}

void TForm1::SetDialogs(std::unique_ptr<TViewerDialogs> dialogs) {
  // A null argument puts a default TViewerDialogs back, so dialogs_ is never null.
  dialogs_ = dialogs ? std::move(dialogs) : std::make_unique<TViewerDialogs>();
}

// Finds the action by the object name AddAction gave it among this window's children; an unknown
// name yields null.
QAction* TForm1::Action(const QString& name) const { return findChild<QAction*>(name); }

// Runs the step and turns any std::exception into an error message; then, whether it failed or
// not, the grid follows the table's cursor and the record label is updated. Exceptions not derived
// from std::exception pass through.
void TForm1::Guard(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    Ui().ShowError(this, QString::fromUtf8(e.what()));
  }
  grid_->Resync();
  UpdateRecordLabel();
}

void TForm1::NotAvailable(const QString& command) {
  Ui().Inform(this, "\"" + command + "\" is not available in this version.");
}

// ---------------------------------------------------------------------------------------
// Layout

void TForm1::BuildCentral() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);

  // Tab i stands for infos_[i]; the tab bar's pop-up menu lists the actions added to it, which is
  // Close.
  tabs_ = new QTabBar(central);
  tabs_->setObjectName("tabs");
  tabs_->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(tabs_, &QTabBar::currentChanged, this, &TForm1::TabChanged);
  layout->addWidget(tabs_);

  auto* header = new QWidget(central);
  auto* header_layout = new QHBoxLayout(header);
  header_layout->setContentsMargins(4, 0, 4, 0);
  auto* title = new QLabel("Lumbra", header);
  QFont tf = title->font();
  tf.setBold(true);
  tf.setPointSizeF(tf.pointSizeF() * 1.3);
  title->setFont(tf);
  header_layout->addWidget(title);
  // The navigator's buttons are added in BuildMenus, from the same actions as the Edit menu.
  navigator_ = new QToolBar(header);
  navigator_->setObjectName("navigator");
  navigator_->setIconSize(QSize(16, 16));
  header_layout->addWidget(navigator_);
  header_layout->addStretch();
  field_panel_check_ = new QCheckBox("Show field panel", header);
  field_panel_check_->setObjectName("showFieldPanel");
  header_layout->addWidget(field_panel_check_);
  layout->addWidget(header);

  splitter_ = new QSplitter(Qt::Horizontal, central);
  grid_ = new TDbfGrid(splitter_);
  grid_->setObjectName("grid");
  grid_->SetTable(&dbf1_);
  grid_->View()->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(grid_, &TDbfGrid::Scrolled, this, &TForm1::UpdateRecordLabel);
  connect(grid_, &TDbfGrid::Scrolled, this, &TForm1::ShowMemoField);
  // The clicked section's logical index is taken as the field number.
  connect(grid_->View()->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int field) {
    SortByColumn(field);
  });
  // The field panel shows one memo field of the current record, chosen in memo_fields_, read-only;
  // it starts hidden and follows the check box.
  field_panel_ = new QTabWidget(splitter_);
  field_panel_->setObjectName("fieldPanel");
  auto* memo_page = new QWidget(field_panel_);
  auto* memo_layout = new QVBoxLayout(memo_page);
  memo_fields_ = new QComboBox(memo_page);
  memo_fields_->setObjectName("memoFields");
  memo_editor_ = new QPlainTextEdit(memo_page);
  memo_editor_->setObjectName("memoEditor");
  memo_editor_->setReadOnly(true);
  memo_layout->addWidget(memo_fields_);
  memo_layout->addWidget(memo_editor_);
  field_panel_->addTab(memo_page, "Memo Field");
  // Both a new choice here and a cursor move (Scrolled) refresh the memo text.
  connect(memo_fields_, &QComboBox::currentIndexChanged, this, &TForm1::ShowMemoField);
  field_panel_->setVisible(false);
  splitter_->addWidget(grid_);
  splitter_->addWidget(field_panel_);
  // The grid takes three parts of any extra width for the panel's one.
  splitter_->setStretchFactor(0, 3);
  splitter_->setStretchFactor(1, 1);
  connect(field_panel_check_, &QCheckBox::toggled, field_panel_, &QWidget::setVisible);
  layout->addWidget(splitter_, 1);

  auto* filter_bar = new QWidget(central);
  auto* filter_layout = new QHBoxLayout(filter_bar);
  filter_layout->setContentsMargins(4, 0, 4, 0);
  filter_layout->addWidget(new QLabel("Filter", filter_bar));
  filter_edit_ = new QLineEdit(filter_bar);
  filter_edit_->setObjectName("filterEdit");
  // Enter in the box and the Apply button run the same ApplyFilter.
  connect(filter_edit_, &QLineEdit::returnPressed, this, &TForm1::ApplyFilter);
  filter_layout->addWidget(filter_edit_, 1);
  auto* apply = new QPushButton("Apply Filter", filter_bar);
  apply->setObjectName("applyFilter");
  connect(apply, &QPushButton::clicked, this, &TForm1::ApplyFilter);
  auto* cancel = new QPushButton("Cancel Filter", filter_bar);
  cancel->setObjectName("cancelFilter");
  connect(cancel, &QPushButton::clicked, this, &TForm1::CancelFilter);
  auto* help = new QPushButton("?", filter_bar);
  help->setObjectName("filterHelp");
  connect(help, &QPushButton::clicked, this, [] { Ui().OpenUrl(kFilterGuideUrl); });
  filter_layout->addWidget(apply);
  filter_layout->addWidget(cancel);
  filter_layout->addWidget(help);
  layout->addWidget(filter_bar);

  status_panel_ = new QWidget(central);
  status_panel_->setObjectName("statusPanel");
  auto* status_layout = new QHBoxLayout(status_panel_);
  status_layout->setContentsMargins(4, 0, 4, 0);
  index_label_ = new QLabel("Index:", status_panel_);
  count_label_ = new QLabel("Count:", status_panel_);
  version_label_ = new QLabel("Version: ", status_panel_);
  record_label_ = new QLabel("Record: ", status_panel_);
  note_label_ = new QLabel(status_panel_);
  note_label_->setObjectName("noteLabel");
  // The note (read-only reason, missing memo, damaged index) shows in dark red and hides when
  // empty; the sort label hides until a column is sorted.
  note_label_->setStyleSheet("color: #800000");
  note_label_->setVisible(false);
  sort_label_ = new QLabel(status_panel_);
  sort_label_->setObjectName("sortLabel");
  sort_label_->setVisible(false);
  for (QLabel* l : {index_label_, count_label_, version_label_, record_label_, sort_label_, note_label_})
    status_layout->addWidget(l);
  status_layout->addStretch();
  // Each link opens through Ui().OpenUrl when clicked; the label does not open links by itself.
  for (auto [text, url] : {std::pair{"Web site", kWebSiteUrl}, std::pair{"News", kMessagesUrl}}) {
    auto* link = new QLabel(QString("<a href=\"%1\">%2</a>").arg(url, text), status_panel_);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(link, &QLabel::linkActivated, this, [](const QString& u) { Ui().OpenUrl(u); });
    status_layout->addWidget(link);
  }
  layout->addWidget(status_panel_);
  setCentralWidget(central);
}

// Makes an action once per object name; later calls with the same name return the existing one and
// ignore text, run and key, so one action can sit in several menus with one enabled state. A null
// menu makes the action without placing it in a menu.
QAction* TForm1::AddAction(QMenu* menu, const QString& name, const QString& text,
                           const std::function<void()>& run, const QKeySequence& key) {
  QAction* a = findChild<QAction*>(name);
  if (!a) {
    a = new QAction(text, this);
    a->setObjectName(name);
    if (!key.isEmpty()) a->setShortcut(key);
    // run is copied into the lambda, so the caller's function object need not outlive the call.
    connect(a, &QAction::triggered, this, [run] { run(); });
    addAction(a);  // shortcuts work even for items hidden from the menus
  }
  if (menu) menu->addAction(a);
  return a;
}

QAction* TForm1::AddDialogAction(QMenu* menu, const QString& name, const QString& text,
                                 bool (TViewerDialogs::*open)(TForm1&), const QString& dialog,
                                 const QKeySequence& key) {
  // Dialogs that change the table, its fields or its indexes reopen it or choose an order:
  // the temporary order of a sorted column goes first. Those that only look keep it.
  static const QStringList keep_order{"actMemo", "actPicture", "actSearchValue", "actWordSearch", "actColumns",
                                      "actGotoColumn", "actAbout"};
  // Decided once, when the action is made, from its object name.
  const bool drop = !keep_order.contains(name);
  return AddAction(menu, name, text, [this, open, dialog, drop] {
    if (drop) DropSort();
    // Calls the dialog through the member pointer; a false result means the dialog is not
    // provided, and the user is told so.
    if (!(dialogs_.get()->*open)(*this)) NotAvailable(dialog);
  }, key);
}

void TForm1::BuildMenus() {
  QMenuBar* bar = menuBar();
  QMenu* file = bar->addMenu("&File");
  // This New Table passes false and ignores the created path; the Table menu's passes true and
  // opens what was created in a new tab.
  AddAction(file, "actNewTableFile", "New Table", [this] {
    QString created;
    if (!dialogs_->NewTable(*this, false, &created)) NotAvailable("New Table");
  });
  AddAction(file, "actOpen", "Open", [this] {
    const QString path = Ui().OpenFileName(this, "DBF Files|*.DBF|All Files|*.*");
    if (!path.isEmpty()) OpenInNewTab(path);
  }, Qt::Key_F2);
  // Not in the menu, but on the window: a hidden action would lose its shortcut.
  AddAction(nullptr, "actQuickOpen", "Quick Open", [this] {
    QString path;
    if (Ui().AskTablePath(this, "Quick Open", path) && !path.isEmpty()) QuickOpen(path);
  }, Qt::Key_F4);
  recent_menu_ = file->addMenu("Recent Files");
  recent_menu_->setObjectName("menuRecent");
  FillRecentMenu();
  AddAction(file, "actClose", "Close", [this] { CloseTab(); });
  // The same Close action also appears in the tab bar's pop-up menu.
  tabs_->addAction(Action("actClose"));
  AddAction(file, "actImport", "Import", [this] { ImportCommand(); });
  AddAction(file, "actExport", "Export", [this] { ExportCommand(); });
  AddAction(file, "actExportCsv", "Export to CSV", [this] {
    const QString name = Ui().SaveFileName(this, "CSV Text File|*.TXT");
    if (!name.isEmpty()) ExportToCsv(name);
  });
  AddAction(file, "actPrint", "Print", [this] { PrintList(false); }, QKeySequence("Ctrl+P"));
  AddAction(file, "actPrintPreview", "Print Preview", [this] { PrintList(true); });
  AddAction(file, "actExit", "Exit", [this] { close(); }, Qt::Key_F10);

  QMenu* edit = bar->addMenu("&Edit");
  // Moves and edits run under Guard, so a failure is shown and the grid follows the cursor
  // afterwards.
  AddAction(edit, "actFirst", "First", [this] { Guard([this] { dbf1_.First(); }); });
  AddAction(edit, "actPrior", "Previous", [this] { Guard([this] { dbf1_.Prior(); }); });
  AddAction(edit, "actNext", "Next", [this] { Guard([this] { dbf1_.Next(); }); });
  AddAction(edit, "actLast", "Last", [this] { Guard([this] { dbf1_.Last(); }); });
  AddAction(edit, "actInsert", "Insert", [this] { Guard([this] { dbf1_.Insert(); }); });
  AddAction(edit, "actDelete", "Delete", [this] { Guard([this] { dbf1_.Delete(); }); });
  AddAction(edit, "actSave", "Save", [this] {
    Guard([this] {
      // Posts only in edit or insert state; in browse state Save only resyncs.
      if (dbf1_.Active() && (dbf1_.State() == TDataSetState::dsEdit || dbf1_.State() == TDataSetState::dsInsert))
        dbf1_.Post();
    });
  });
  AddAction(edit, "actCancel", "Cancel", [this] { Guard([this] { if (dbf1_.Active()) dbf1_.Cancel(); }); });
  edit->addSeparator();
  QAction* copy_cells = AddAction(edit, "actCopyCells", "Copy Cells", [this] { CopyCells(); }, QKeySequence::Copy);
  QAction* paste_cells = AddAction(edit, "actPasteCells", "Paste Cells", [this] { PasteCells(); }, QKeySequence::Paste);
  // Text boxes keep their own copy and paste keys.
  for (QAction* a : {copy_cells, paste_cells}) a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  edit->addSeparator();
  AddDialogAction(edit, "actMemo", "View / Edit Memo Field", &TViewerDialogs::MemoField, "Memo field");
  AddDialogAction(edit, "actPicture", "Picture Field", &TViewerDialogs::PictureField, "Picture Field");

  QMenu* search = bar->addMenu("&Search");
  AddDialogAction(search, "actSearchValue", "Search Value", &TViewerDialogs::Locate, "Locate", Qt::Key_F3);
  AddDialogAction(search, "actWordSearch", "Word Search", &TViewerDialogs::WordSearch, "Word Search");
  AddDialogAction(search, "actKeySearch", "Search Key", &TViewerDialogs::KeySearch, "Search Key");
  AddAction(search, "actApplyFilter", "Apply Filter", [this] { ApplyFilter(); });
  AddAction(search, "actCancelFilter", "Cancel Filter", [this] { CancelFilter(); });

  QMenu* view = bar->addMenu("&View");
  AddDialogAction(view, "actColumns", "Show / Hide Columns", &TViewerDialogs::ShowHideColumns, "Show / Hide Columns", Qt::Key_F8);
  AddDialogAction(view, "actGotoColumn", "Goto Column", &TViewerDialogs::SelectField, "Select Field", Qt::Key_F6);
  AddAction(view, "actResizeAll", "Resize All Column Widths", [this] { grid_->ResizeAllColumns(); });
  // The check state is the command: triggering runs nothing, and the toggled signal shows or hides
  // the toolbar, which does not exist yet while the menus are built.
  QAction* show_toolbar = AddAction(view, "actShowToolbar", "Show Toolbar", [] {});
  show_toolbar->setCheckable(true);
  show_toolbar->setChecked(true);
  connect(show_toolbar, &QAction::toggled, this, [this](bool on) { if (toolbar_) toolbar_->setVisible(on); });
  QAction* show_status = AddAction(view, "actShowStatusbar", "Show Statusbar", [] {});
  show_status->setCheckable(true);
  show_status->setChecked(true);
  connect(show_status, &QAction::toggled, status_panel_, &QWidget::setVisible);
  AddAction(view, "actChangeFont", "Change Font", [this] {
    QFont f = grid_->View()->font();
    if (Ui().ChooseFont(this, f)) grid_->SetGridFont(f);
  });
  // Change Font sets only the grid's font; Font also keeps it as companion_font_ and gives it to
  // the memo editor.
  AddAction(view, "actFont", "Font", [this] {
    QFont f = grid_->View()->font();
    if (!Ui().ChooseFont(this, f)) return;
    grid_->SetGridFont(f);
    companion_font_ = f;
    memo_editor_->setFont(f);
  });
  AddAction(view, "actFormView", "Form View", [this] {
    if (!dialogs_->FormView(*this, false)) NotAvailable("Form View");
  }, Qt::Key_F12);
  QAction* show_deleted = AddAction(view, "actShowDeleted", "Show Deleted", [] {});
  show_deleted->setCheckable(true);
  // on is captured by reference, which holds because Guard runs the step before it returns.
  connect(show_deleted, &QAction::toggled, this, [this](bool on) {
    Guard([&] { dbf1_.SetShowDeleted(on); });
  });
  AddAction(view, "actChangeIndex", "Change Index", [this] { ChangeIndexCommand(); });
  // Entry 0 means the table's own language byte; the others are the pages KnownCodePages finds.
  // The actions are an exclusive group and keep their page number in data().
  code_page_menu_ = view->addMenu("Code Page");
  code_page_menu_->setObjectName("menuCodePage");
  {
    auto* group = new QActionGroup(code_page_menu_);
    const auto add = [&](int page, const QString& text) {
      QAction* a = AddAction(code_page_menu_, QString("actCodePage%1").arg(page), text, [this, page] {
        ChooseCodePage(page);
      });
      a->setCheckable(true);
      a->setData(page);
      group->addAction(a);
    };
    add(0, "The Table's Own");
    code_page_menu_->addSeparator();
    for (int page : KnownCodePages()) add(page, CodePageTitle(page));
    // Check marks are set from the current file's remembered choice each time the menu opens, so
    // they follow tab changes without being updated anywhere else.
    connect(code_page_menu_, &QMenu::aboutToShow, this, [this] {
      const int chosen = ChosenCodePage();
      for (QAction* a : code_page_menu_->actions())
        if (a->isCheckable()) a->setChecked(a->data().toInt() == chosen);
    });
  }
  // Enlarge and Reduce are not inverses: 1.25 × 0.75 = 0.9375, so a 10-point font goes to 12.5 and
  // back to 9.375.
  AddAction(view, "actEnlarge", "Enlarge", [this] { ScaleWindow(1.25); });
  AddAction(view, "actReduce", "Reduce", [this] { ScaleWindow(0.75); });

  QMenu* record = bar->addMenu("&Record");
  // Clearing the deletion mark and posting happen in one guarded step.
  AddAction(record, "actUndelete", "Undelete Record", [this] {
    Guard([this] {
      dbf1_.RecallRecord();
      dbf1_.Post();
    });
  });
  AddAction(record, "actRecordCount", "Record Count", [this] {
    Ui().Inform(this, "Count: " + QString::number(dbf1_.RecordCount()));
  });
  // VisualCount returns -1 after a cancel or a failure, and then no count is shown.
  AddAction(record, "actVisualCount", "Visual Count (Count only displayed)", [this] {
    const int n = VisualCount();
    if (n >= 0) Ui().Inform(this, "Count=" + QString::number(n));
  });
  AddAction(record, "actRecordSize", "Record Size", [this] {
    // Without a file object the size reads 0.
    const int size = dbf1_.DbfFile() ? dbf1_.DbfFile()->RecordLength() : 0;
    Ui().Inform(this, "Size: " + QString::number(size));
  });

  QMenu* column = bar->addMenu("&Column");
  AddDialogAction(column, "actAddField", "Add Field", &TViewerDialogs::AddField, "Add Field");
  AddDialogAction(column, "actRemoveField", "Remove Field", &TViewerDialogs::RemoveField, "Remove Field");
  AddDialogAction(column, "actAlterField", "Alter Field Type", &TViewerDialogs::AlterFieldType, "Alter Field Type");

  QMenu* table = bar->addMenu("&Table");
  AddAction(table, "actNewTable", "New Table", [this] {
    QString created;
    if (!dialogs_->NewTable(*this, true, &created)) {
      NotAvailable("New Table");
      return;
    }
    if (!created.isEmpty()) OpenInNewTab(created);
  });
  // The Column menu's Add Field action, found by name, so both menus share one action.
  table->addAction(Action("actAddField"));
  AddDialogAction(table, "actSetTableType", "Set Table Type", &TViewerDialogs::SetTableType, "Set Table Type");
  AddDialogAction(table, "actCopyField", "Copy Field", &TViewerDialogs::CopyField, "Copy Field");
  AddAction(table, "actTableInfo", "Table Info", [this] {
    const int i = tabs_->currentIndex();
    // The current tab's path, or empty when no tab is selected or the index has no infos_ entry.
    const QString path = (i >= 0 && i < static_cast<int>(infos_.size())) ? infos_[static_cast<std::size_t>(i)].path : QString();
    if (!dialogs_->TableInfo(*this, path)) NotAvailable("Table Info");
  }, Qt::Key_F7);
  // Pack and Zap run only after a Yes.
  AddAction(table, "actPack", "Pack Table (Remove Deleted Records)", [this] {
    if (Ui().Ask(this, "Pack Table?") == TUiSeam::Answer::Yes) PackTable();
  });
  AddAction(table, "actZap", "Zap (Wipe Table)", [this] {
    if (Ui().Ask(this, "Zap Table (Delete all)?") == TUiSeam::Answer::Yes) ZapTable();
  });

  QMenu* index = bar->addMenu("&Index");
  AddDialogAction(index, "actCreateIndex", "Create Index", &TViewerDialogs::CreateIndex, "Create Index");
  AddAction(index, "actReindex", "Reindex (Regenerate Indexes)", [this] {
    if (Ui().Ask(this, "Reindex?") == TUiSeam::Answer::Yes) ReindexCommand();
  });
  AddDialogAction(index, "actShowIndexes", "Show Indexes", &TViewerDialogs::ShowIndexes, "Indexes");

  QMenu* help = bar->addMenu("&Help");
  AddAction(help, "actForum", "Forum", [] { Ui().OpenUrl(kForumUrl); });
  AddDialogAction(help, "actAbout", "About", &TViewerDialogs::About, "About");

  // The grid's pop-up menu.
  QWidget* g = grid_->View();
  // The grid's pop-up lists the actions added to its view, since its context menu policy is
  // ActionsContextMenu.
  g->addAction(Action("actCopyCells"));
  g->addAction(Action("actPasteCells"));
  g->addAction(Action("actMemo"));
  g->addAction(Action("actPicture"));
  g->addAction(Action("actColumns"));
  g->addAction(Action("actGotoColumn"));
  g->addAction(Action("actFormView"));
  g->addAction(Action("actVisualCount"));
  // These live only in the pop-up; AddAction with a null menu still adds them to the window.
  g->addAction(AddAction(nullptr, "actPrintRecord", "Print Record", [this] { PrintRecord(); }));
  g->addAction(AddAction(nullptr, "actCopyColumn", "Copy Column to clipboard", [this] { CopyColumn(); }));
  g->addAction(AddAction(nullptr, "actCopyRow", "Copy Row to Clipboard", [this] { CopyRow(); }));
  g->addAction(AddAction(nullptr, "actCopyValue", "Copy Field Value to Clipbaord", [this] { CopyFieldValue(); }));
  g->addAction(AddAction(nullptr, "actIsDeleted", "Is Deleted", [this] {
    if (dbf1_.Active()) Ui().Inform(this, dbf1_.RecordIsDeleted() ? "Deleted" : "Not deleted");
  }));

  // The record navigator.
  QStyle* st = style();
  // The navigator holds the Edit menu's own actions, so the icons show in that menu too.
  const std::pair<const char*, QStyle::StandardPixmap> nav[] = {
      {"actFirst", QStyle::SP_MediaSkipBackward}, {"actPrior", QStyle::SP_MediaSeekBackward},
      {"actNext", QStyle::SP_MediaSeekForward},   {"actLast", QStyle::SP_MediaSkipForward},
      {"actInsert", QStyle::SP_FileDialogNewFolder}, {"actDelete", QStyle::SP_TrashIcon},
      {"actSave", QStyle::SP_DialogApplyButton},  {"actCancel", QStyle::SP_DialogCancelButton}};
  for (const auto& [name, icon] : nav) {
    QAction* a = Action(name);
    a->setIcon(st->standardIcon(icon));
    navigator_->addAction(a);
  }
}

void TForm1::BuildToolbar() {
  toolbar_ = addToolBar("Toolbar");
  toolbar_->setObjectName("toolbar");
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  toolbar_->setMovable(false);
  QStyle* st = style();
  // Each button is its own action, which is why UpdateEditing names tbImport, tbAddField and
  // tbDeleteField apart from their menu twins.
  auto button = [&](const char* name, const char* text, QStyle::StandardPixmap icon, const std::function<void()>& run) {
    QAction* a = AddAction(nullptr, name, text, run);
    a->setIcon(st->standardIcon(icon));
    toolbar_->addAction(a);
  };
  // Buttons that trigger a menu action look it up by name when clicked, so they run the menu's
  // code.
  button("tbNewTable", "New Table", QStyle::SP_FileIcon, [this] { Action("actNewTable")->trigger(); });
  button("tbOpen", "Open DBF", QStyle::SP_DialogOpenButton, [this] { Action("actOpen")->trigger(); });
  button("tbImport", "Import", QStyle::SP_ArrowDown, [this] { ImportCommand(); });
  button("tbExport", "Export", QStyle::SP_ArrowUp, [this] { ExportCommand(); });
  // The Print button opens the preview; the menu's Print (Ctrl+P) passes false.
  button("tbPrint", "Print", QStyle::SP_FileDialogDetailedView, [this] { PrintList(true); });
  button("tbSearch", "Search ", QStyle::SP_FileDialogContentsView, [this] { Action("actSearchValue")->trigger(); });
  button("tbColumns", "Columns", QStyle::SP_FileDialogListView, [this] { Action("actColumns")->trigger(); });
  button("tbResizeAll", "Resize All", QStyle::SP_TitleBarMaxButton, [this] { grid_->ResizeAllColumns(); });
  // Both Form View and Indexes on the toolbar do nothing without an open table.
  button("tbFormView", "Form View ", QStyle::SP_FileDialogInfoView, [this] {
    if (dbf1_.Active() && !dialogs_->FormView(*this, true)) NotAvailable("Form View");
  });
  button("tbAddField", "Add Field", QStyle::SP_FileDialogNewFolder, [this] { Action("actAddField")->trigger(); });
  button("tbDeleteField", "Delete Field", QStyle::SP_DialogDiscardButton, [this] { Action("actRemoveField")->trigger(); });
  button("tbTableInfo", "Table Info", QStyle::SP_MessageBoxInformation, [this] { Action("actTableInfo")->trigger(); });
  button("tbIndexes", "Indexes", QStyle::SP_FileDialogToParent, [this] {
    if (dbf1_.Active()) Action("actShowIndexes")->trigger();
  });
  button("tbExit", "Exit ", QStyle::SP_DialogCloseButton, [this] { close(); });
}

// ---------------------------------------------------------------------------------------
// Opening, tabs and closing

void TForm1::ApplyCommandLine(const QStringList& args) {
  // The first argument is opened only when it names an existing file, in a new tab with an empty
  // filter box.
  if (!args.isEmpty() && QFileInfo(args[0]).isFile()) {
    filter_edit_->clear();
    OpenInNewTab(args[0]);
  }
  // A second argument of "/FULL" or "-FULL", in any case, unchecks the two actions, whose toggled
  // signals hide toolbar and status panel, and maximizes the window.
  if (args.size() >= 2 && (args[1].compare("/FULL", Qt::CaseInsensitive) == 0 ||
                           args[1].compare("-FULL", Qt::CaseInsensitive) == 0)) {
    Action("actShowToolbar")->setChecked(false);
    Action("actShowStatusbar")->setChecked(false);
    toolbar_->setVisible(false);
    setWindowState(windowState() | Qt::WindowMaximized);
  }
}

void TForm1::UpdateTitle() {
  // The path shows only while a table is open and its path is known.
  setWindowTitle(dbf1_.Active() && !open_path_.isEmpty() ? "Lumbra - " + open_path_ : QString("Lumbra"));
}

void TForm1::UpdateStatus() {
  // A sorted column's index is the window's own: the label names the table's index.
  const std::string index = sort_.field >= 0 ? sort_.index_before : dbf1_.IndexName();
  // With no table open the index label and the count (0) carry no table's data.
  index_label_->setText("Index: " + (dbf1_.Active() ? Q(index) : QString()));
  count_label_->setText("Count: " + QString::number(dbf1_.Active() ? dbf1_.RecordCount() : 0));
  note_label_->setText(dbf1_.Active() ? open_note_ : QString());
  note_label_->setVisible(!note_label_->text().isEmpty());
  sort_label_->setVisible(sort_.field >= 0 && dbf1_.Active());
  // isHidden, not isVisible: it reflects the setVisible just made even before the window is first
  // shown.
  if (!sort_label_->isHidden())
    sort_label_->setText("Sorted by " + Q(dbf1_.NativeFieldDefs()[sort_.field].FieldName()) +
                         (sort_.descending ? " (descending)" : " (ascending)"));
  UpdateRecordLabel();
  UpdateEditing();
}

void TForm1::UpdateEditing() {
  // With no table open every editing command is enabled; with one, they follow CanModify.
  const bool writable = !dbf1_.Active() || dbf1_.CanModify();
  for (const char* name : {"actInsert", "actDelete", "actSave", "actCancel", "actUndelete", "actImport", "tbImport",
                           "actAddField", "tbAddField", "actRemoveField", "tbDeleteField", "actAlterField",
                           "actSetTableType", "actCopyField", "actPack", "actZap", "actCreateIndex", "actReindex",
                           "actPasteCells"})
    if (QAction* a = Action(name)) a->setEnabled(writable);
  // Damaged indexes are rebuilt on the table held alone, whatever this open could do.
  if (dbf1_.Active() && !dbf1_.DamagedIndexes().empty()) Action("actReindex")->setEnabled(true);
}

void TForm1::UpdateRecordLabel() {
  // A RecNo of 0 or less (no current record) leaves the number out.
  const std::int64_t n = dbf1_.Active() ? dbf1_.RecNo() : -1;
  record_label_->setText("Record: " + (n > 0 ? QString::number(n) : QString()));
}

// Joins the labels' texts with " | ", adding the sort and the note only when they are showing.
QString TForm1::StatusText() const {
  QStringList parts{index_label_->text(), count_label_->text(), version_label_->text(), record_label_->text()};
  if (!sort_label_->isHidden()) parts << sort_label_->text();
  if (!note_label_->text().isEmpty()) parts << note_label_->text();
  return parts.join(" | ");
}

// True when nothing waits to be posted or the post succeeds. On failure the error is shown, the
// edit stays, and callers stop what they were about to do.
bool TForm1::PostPending() {
  if (!dbf1_.Active() || (dbf1_.State() != TDataSetState::dsEdit && dbf1_.State() != TDataSetState::dsInsert))
    return true;
  try {
    dbf1_.Post();
    return true;
  } catch (const std::exception& e) {
    Ui().ShowError(this, QString::fromUtf8(e.what()));
    return false;
  }
}

// Id 0 stands for no tab (open_id_ after CloseTable) and never matches. The pointer is into infos_
// and does not survive a change of its size.
TDBFInfo* TForm1::InfoById(int id) {
  for (TDBFInfo& info : infos_)
    if (id != 0 && info.id == id) return &info;
  return nullptr;
}

// Same rule as InfoById; -1 when no tab has the id.
int TForm1::TabIndexById(int id) const {
  for (std::size_t i = 0; i < infos_.size(); ++i)
    if (id != 0 && infos_[i].id == id) return static_cast<int>(i);
  return -1;
}

// The flag makes TabChanged return at once, so choosing a tab in code opens nothing.
void TForm1::SelectTabQuietly(int index) {
  switching_tabs_ = true;
  tabs_->setCurrentIndex(index);
  switching_tabs_ = false;
}

// The tab and its infos_ entry go together, keeping tab i and infos_[i] in step.
void TForm1::RemoveTabQuietly(int index) {
  switching_tabs_ = true;
  tabs_->removeTab(index);
  infos_.erase(infos_.begin() + index);
  switching_tabs_ = false;
}

void TForm1::CloseTable() {
  // The tab keeps the column its grid was sorted by: the sort is made again when it is back.
  if (TDBFInfo* info = InfoById(open_id_)) {
    // Kept by name, not by position: TabChanged looks the name up again and skips the sort when
    // the field is gone.
    info->sort_field = sort_.field >= 0 && dbf1_.Active() ? Q(dbf1_.NativeFieldDefs()[sort_.field].FieldName()) : QString();
    info->sort_descending = sort_.descending;
  }
  // DropSort before Close takes the temporary index off the table while it is still open.
  DropSort();
  try {
    dbf1_.Close();
  } catch (...) {
    // A header that cannot be written back leaves the records as they were.
  }
  // Read after Close, so the tab keeps the indexes and order as the table left them; a sorted
  // column's index was taken out of IndexDefs when it was attached.
  if (TDBFInfo* info = InfoById(open_id_)) {
    info->index_defs = dbf1_.IndexDefs;
    info->index_name = dbf1_.IndexName();
  }
  open_id_ = 0;
  open_path_.clear();
  open_note_.clear();
}

bool TForm1::TryOpen(const QString& path, int id) {
  // Reset on every open: pack, zap and repair set Exclusive, and a read-only fallback leaves
  // read-only set.
  dbf1_.Exclusive = false;
  dbf1_.SetReadOnly(false);
  dbf1_.SetTableName(S(path));
  // The indexes are this tab's own; a quick-opened table starts without any.
  const TDBFInfo* info = InfoById(id);
  dbf1_.IndexDefs = info ? info->index_defs : TDbfIndexDefs{};
  dbf1_.SetIndexName(info ? info->index_name : std::string());
  // A code page the user chose for this file reads and writes its text; the table itself
  // keeps the language byte it has.
  const int page_number = code_pages_.value(CodePageKey(path), 0);
  // The language-driver converter for the number is tried first, then the general code page table;
  // a number neither knows leaves the table's own translation.
  const codepage::CodePage* page = page_number ? langdriver::Converter(page_number) : nullptr;
  if (!page && page_number) page = codepage::Get(page_number);
  if (page)
    dbf1_.OnTranslate = [page](TDbfTable&, std::string_view in, std::string& out, bool to_table) {
      if (to_table) page->AppendFromUtf8(out, in);
      else page->AppendToUtf8(out, in);
    };
  else
    dbf1_.OnTranslate = nullptr;
  // The filter is set while filtering is off and switched on only when the box holds text, so an
  // empty box opens unfiltered.
  dbf1_.SetFiltered(false);
  dbf1_.SetFilterOptions({true, false});
  dbf1_.SetFilter(S(filter_edit_->text()));
  if (!filter_edit_->text().isEmpty()) dbf1_.SetFiltered(true);
  QString note;
  try {
    WaitCursor wait;
    try {
      dbf1_.Open();
    } catch (const std::exception& first) {
      // A table the user may read but not write (file permissions, a read-only medium)
      // still opens to be read; the reason stays in the status panel.
      const auto* dbf_error = dynamic_cast<const EDbfError*>(&first);
      const QString file = dbf_error && !dbf_error->FileName().empty() ? QFileInfo(Q(dbf_error->FileName())).fileName()
                                                                       : QFileInfo(path).fileName();
      const QString why = dbf_error && !dbf_error->Detail().empty() ? Q(dbf_error->Detail()) : QString::fromUtf8(first.what());
      note = "Open read-only: " + file + " cannot be written (" + why + ")";
      // The first failure is kept: when the read-only open fails too, read-only is turned off and
      // that first reason is rethrown for the outer catch to show.
      const std::exception_ptr reason = std::current_exception();
      dbf1_.SetReadOnly(true);
      try {
        dbf1_.Open();
      } catch (...) {
        dbf1_.SetReadOnly(false);
        std::rethrow_exception(reason);
      }
    }
  } catch (const std::exception& e) {
    Ui().ShowError(this, "Error openning DBF File with: " + QString::fromUtf8(e.what()));
    return false;
  }
  // An open that did not throw but left the table inactive counts as a failure, with no message.
  if (!dbf1_.Active()) return false;
  // What the table says of its page (Table Info, the unstorable-character check) follows.
  if (page && dbf1_.DbfFile()) dbf1_.DbfFile()->SetUseCodePage(page->Number());
  // The note is built in this order, joined by "; ": read-only reason, missing memo file, damaged
  // indexes.
  if (note.isEmpty() && !dbf1_.CanModify()) note = "Read-only";
  const TDbfFile* file = dbf1_.DbfFile();
  // A missing memo file shows as a TNullMemoFile; its FileName still names the file expected.
  if (file && dynamic_cast<const TNullMemoFile*>(file->MemoFile())) {
    const QString memo = QFileInfo(Q(file->MemoFile()->FileName())).fileName();
    note = (note.isEmpty() ? QString() : note + "; ") + "Memo file missing: " + memo;
  }
  QStringList damaged;
  for (const TDbfTable::TDamagedIndex& d : dbf1_.DamagedIndexes()) damaged << QFileInfo(Q(d.FileName)).fileName();
  if (!damaged.isEmpty()) note = (note.isEmpty() ? QString() : note + "; ") + "Damaged index: " + damaged.join(", ");
  // A filter that no longer parses (a field gone) was dropped by the open: the box and the
  // tab say so too.
  if (!dbf1_.Filtered() || dbf1_.Filter().empty()) {
    filter_edit_->clear();
    if (TDBFInfo* tab = InfoById(id)) tab->filter.clear();
  }
  // Set only on success; after a failure they stay as CloseTable left them, cleared.
  open_id_ = id;
  open_path_ = path;
  open_note_ = note;
  return true;
}

bool TForm1::OpenFor(const QString& path, int id) {
  memo_fields_->clear();
  memo_editor_->clear();
  // What is open now comes back when the new table cannot be opened.
  const bool had = dbf1_.Active();
  const int before_id = open_id_;
  const QString before_path = open_path_;
  const QString before_filter = dbf1_.Filtered() ? Q(dbf1_.Filter()) : QString();
  // The grid is detached while tables close and open, and attached again to whatever is open
  // afterwards.
  grid_->SetTable(nullptr);
  CloseTable();
  bool ok = TryOpen(path, id);
  // The fallback reopens the previous file in its tab with its filter in the box; when that fails
  // too, the box gets back the filter meant for the new file and no table is open.
  if (!ok && had && !before_path.isEmpty()) {
    const QString filter = filter_edit_->text();
    filter_edit_->setText(before_filter);
    if (!TryOpen(before_path, before_id)) filter_edit_->setText(filter);
  }
  grid_->SetTable(&dbf1_);
  UpdateTitle();
  UpdateStatus();
  FillMemoFieldList();
  // The repair offer follows only the open of the file asked for, not the fallback.
  if (ok) OfferIndexRepair();
  return ok;
}

// Reopens in the current tab, so the tab's indexes and remembered code page apply.
bool TForm1::OpenTable(const QString& path) { return OpenFor(path, open_id_); }

bool TForm1::OpenInNewTab(const QString& path) {
  if (!PostPending()) return false;
  // The tab limit is checked before anything changes.
  if (static_cast<int>(infos_.size()) >= kMaxTabs) {
    Ui().ShowError(this, QString("No more than %1 tables can be open.").arg(kMaxTabs));
    return false;
  }
  // A new tab starts with an empty filter; the filter box shows the old tab's again when the
  // new table cannot be opened.
  const QString old_filter = filter_edit_->text();
  filter_edit_->clear();
  TDBFInfo info;
  info.path = path;
  info.name = QFileInfo(path).fileName();
  info.id = next_id_++;
  // The entry is pushed before the tab is added so that tab and infos_ indexes agree, and the flag
  // keeps TabChanged from opening the file before OpenFor does.
  infos_.push_back(info);
  switching_tabs_ = true;
  const int index = tabs_->addTab(infos_.back().name);
  // Tables of the same name from different folders: the tool tip tells them apart.
  tabs_->setTabToolTip(index, QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
  tabs_->setCurrentIndex(index);
  switching_tabs_ = false;
  if (OpenFor(path, info.id)) {
    RememberRecent(path);
    return true;
  }
  // On failure the new tab and its entry go, and the tab of the table still open, if any, is
  // selected again without reopening.
  RemoveTabQuietly(TabIndexById(info.id));
  const int back = TabIndexById(open_id_);
  if (back >= 0) SelectTabQuietly(back);
  // With no table open the box empties; otherwise it shows the old tab's filter again.
  if (!dbf1_.Active()) filter_edit_->clear();
  else if (back >= 0) filter_edit_->setText(old_filter);
  return false;
}

void TForm1::TabChanged(int index) {
  // Ignores changes made in code and indexes with no infos_ entry, such as -1 when the last tab
  // goes.
  if (switching_tabs_ || index < 0 || index >= static_cast<int>(infos_.size())) return;
  if (!PostPending()) {
    // The edit could not be saved: stay on the table it belongs to.
    const int back = TabIndexById(open_id_);
    if (back >= 0) SelectTabQuietly(back);
    return;
  }
  // A copy: RemoveTabQuietly below erases the entry, and TryOpen may clear its filter.
  const TDBFInfo info = infos_[static_cast<std::size_t>(index)];
  const QString old_filter = filter_edit_->text();
  // The tab's filter goes into the box before the open, since TryOpen reads the filter from the
  // box.
  filter_edit_->setText(info.filter);
  if (OpenFor(info.path, info.id)) {
    if (!info.sort_field.isEmpty()) {
      const int field = dbf1_.NativeFieldDefs().IndexOf(S(info.sort_field));
      // Sorting again builds a new temporary index for the remembered column.
      if (field >= 0) SortBy(field, info.sort_descending);
    }
    return;
  }
  // The tab's table cannot be opened any more (moved, damaged): the tab goes, and the table
  // shown before stays.
  RemoveTabQuietly(TabIndexById(info.id));
  const int back = TabIndexById(open_id_);
  if (back >= 0) {
    SelectTabQuietly(back);
    filter_edit_->setText(old_filter);
  } else if (!dbf1_.Active()) {
    filter_edit_->clear();
  }
}

void TForm1::QuickOpen(const QString& path) { OpenOrShow(path); }

bool TForm1::OpenOrShow(const QString& path) {
  // A table open in a tab already is shown there, not opened a second time.
  const QString wanted = QFileInfo(path).canonicalFilePath();
  for (std::size_t i = 0; i < infos_.size(); ++i)
    if (!wanted.isEmpty() && QFileInfo(infos_[i].path).canonicalFilePath() == wanted) {
      // Selecting another tab runs TabChanged, which reopens its table as a user's switch does.
      tabs_->setCurrentIndex(static_cast<int>(i));
      RememberRecent(path);
      return true;
    }
  return OpenInNewTab(path);
}

void TForm1::CloseTab() {
  const int index = tabs_->currentIndex();
  // "tab not selected" when no tab is current or the index has no infos_ entry.
  if (index < 0 || index >= static_cast<int>(infos_.size())) {
    Ui().ShowError(this, "tab not selected");
    return;
  }
  if (!PostPending()) return;
  // index now names the tab that moved into the place, if any; only its filter is shown, and the
  // grid stays empty, with no table opened here.
  RemoveTabQuietly(index);
  // The filter box shows the tab that took the closed one's place, if any.
  filter_edit_->setText(index < static_cast<int>(infos_.size()) ? infos_[static_cast<std::size_t>(index)].filter : QString());
  grid_->SetTable(nullptr);
  CloseTable();
  // The table object keeps no index settings of the closed tab.
  dbf1_.IndexDefs.clear();
  dbf1_.SetIndexName({});
  memo_fields_->clear();
  memo_editor_->clear();
  grid_->SetTable(&dbf1_);
  UpdateTitle();
  UpdateStatus();
}

// Reopens the same file in the same tab; FullFileName stands in when the path is not known.
void TForm1::ReopenCurrent() {
  if (dbf1_.Active()) OpenTable(open_path_.isEmpty() ? Q(dbf1_.FullFileName()) : open_path_);
}

// A pending edit that cannot be posted keeps the window open.
void TForm1::closeEvent(QCloseEvent* event) {
  if (!PostPending()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------------------
// Filter, counts and the field panel

void TForm1::ApplyFilter() {
  if (!dbf1_.Active()) return;
  WaitCursor wait;
  const QString text = filter_edit_->text();
  // A filter that fails leaves the one in force before (or none) in force everywhere: in the
  // table, so in the grid, in the box and in the tab.
  const QString good = dbf1_.Filtered() ? Q(dbf1_.Filter()) : QString();
  try {
    dbf1_.CheckBrowseMode();
    dbf1_.SetFilterOptions({true, false});
    dbf1_.SetFilter(S(text));
    dbf1_.SetFiltered(true);
  } catch (const std::exception& e) {
    // The filter in force before is set again; an empty one means filtering off.
    try {
      dbf1_.SetFilter(S(good));
      dbf1_.SetFiltered(!good.isEmpty());
    } catch (const std::exception&) {
      dbf1_.SetFiltered(false);  // the good one compiled before, so this is not expected
    }
    filter_edit_->setText(dbf1_.Filtered() ? Q(dbf1_.Filter()) : QString());
    count_label_->setText("Count: " + QString::number(dbf1_.RecordCount()));
    grid_->Resync();
    UpdateRecordLabel();
    // The wait cursor is lifted for the message and pushed again, so WaitCursor's destructor pops
    // a matching entry.
    QApplication::restoreOverrideCursor();
    Ui().ShowError(this, "Filter error: " + FilterErrorText(text, QString::fromUtf8(e.what())));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return;
  }
  // Read after the new filter is in force, so the count is of the records it lets through.
  count_label_->setText("Count: " + QString::number(dbf1_.RecordCount()));
  // Remembered for the current tab.
  if (TDBFInfo* info = InfoById(open_id_)) info->filter = text;
  grid_->Resync();
  UpdateRecordLabel();
}

// The box and the tab's memory are cleared first; Guard turns filtering off and resyncs the grid.
void TForm1::CancelFilter() {
  filter_edit_->clear();
  if (TDBFInfo* info = InfoById(open_id_)) info->filter.clear();
  Guard([this] { if (dbf1_.Active()) dbf1_.SetFiltered(false); });
}

// Counts by walking from First to Eof, that is the records the grid shows under filter and
// deleted-record setting. Returns 0 with no table and -1 when a pending edit cannot be posted, on
// cancel or on failure; the cursor ends on the first record.
int TForm1::VisualCount() {
  if (!dbf1_.Active()) return 0;
  if (!PostPending()) return -1;
  WaitCursor wait;
  // A range of 0 to 0 makes a busy indicator; the dialog appears only when counting lasts 500 ms.
  QProgressDialog progress("Counting records...", "Cancel", 0, 0, this);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);
  int n = 0;
  // Controls stay disabled for the walk and are enabled again on every path, the failing one
  // included.
  dbf1_.DisableControls();
  try {
    for (dbf1_.First(); !dbf1_.Eof(); dbf1_.Next()) {
      ++n;
      // Every 1000 records events are processed, so the Cancel button can be pressed.
      if (n % 1000 == 0) {
        progress.setValue(0);
        QApplication::processEvents();
        if (progress.wasCanceled()) {
          n = -1;
          break;
        }
      }
    }
    dbf1_.First();
  } catch (const std::exception& e) {
    dbf1_.EnableControls();
    Ui().ShowError(this, QString::fromUtf8(e.what()));
    return -1;
  }
  dbf1_.EnableControls();
  return n;
}

void TForm1::FillMemoFieldList() {
  // Signals are blocked so refilling does not run ShowMemoField; each item keeps its field number
  // as data, and index -1 leaves nothing chosen until the user picks.
  const QSignalBlocker block(memo_fields_);
  memo_fields_->clear();
  if (!dbf1_.Active()) return;
  for (int i = 0; i < dbf1_.FieldCount(); ++i)
    if (dbf1_.Fields(i).DataType() == TFieldType::ftMemo) memo_fields_->addItem(Q(dbf1_.Fields(i).FieldName()), i);
  memo_fields_->setCurrentIndex(-1);
}

// Shows the chosen memo field of the current record; with no table or no choice the editor is
// empty.
void TForm1::ShowMemoField() {
  const int i = memo_fields_->currentIndex();
  if (!dbf1_.Active() || i < 0) {
    memo_editor_->clear();
    return;
  }
  memo_editor_->setPlainText(Q(dbf1_.Fields(memo_fields_->itemData(i).toInt()).AsString()));
}

// The window font and size scale together; SetGridFont then gets the view's font, so the grid
// handles it as a chosen font.
void TForm1::ScaleWindow(double factor) {
  QFont f = font();
  f.setPointSizeF(f.pointSizeF() * factor);
  setFont(f);
  resize(QSize(static_cast<int>(width() * factor), static_cast<int>(height() * factor)));
  grid_->SetGridFont(grid_->View()->font());
}

// ---------------------------------------------------------------------------------------
// Table commands

namespace {

// A progress window the engine reports to; its Cancel makes the engine stop and undo.
class EngineProgress {
 public:
  // Installs the engine's OnProgress for its lifetime: each report sets the percent, processes
  // events, and returns false after Cancel, which callers see as EDbfCancelled. Example: 250 done
  // of 1000 shows 25; a total of 0 shows 0.
  EngineProgress(TDbfTable& table, const QString& text, QWidget* parent)
      : table_(table), dialog_(text, "Cancel", 0, 100, parent) {
    dialog_.setWindowModality(Qt::WindowModal);
    dialog_.setMinimumDuration(500);
    table_.OnProgress = [this](std::int64_t done, std::int64_t total) {
      // done * 100 is computed in 64 bits before dividing, so large record counts do not overflow.
      dialog_.setValue(total > 0 ? static_cast<int>(done * 100 / total) : 0);
      QApplication::processEvents();
      return !dialog_.wasCanceled();
    };
  }
  // The callback is removed so the engine never reports into a destroyed dialog.
  ~EngineProgress() { table_.OnProgress = nullptr; }

 private:
  TDbfTable& table_;
  QProgressDialog dialog_;
};

}  // namespace

// The sort goes first since the table is closed and reopened exclusively.
void TForm1::PackTable() {
  if (!dbf1_.Active() || !PostPending()) return;
  DropSort();
  WaitCursor wait;
  try {
    dbf1_.Close();
    dbf1_.Exclusive = true;
    dbf1_.Open();
    // Made after the exclusive open, so it reports only the pack.
    EngineProgress progress(dbf1_, "Packing...", this);
    dbf1_.PackRecords();
  } catch (const EDbfCancelled&) {
    // The table is as it was.
  } catch (const std::exception& e) {
    QApplication::restoreOverrideCursor();
    Ui().ShowError(this, QString::fromUtf8(e.what()));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // After a failure the table is reopened shared when it was left closed; an error in that
    // reopen leaves it closed.
    if (!dbf1_.Active()) {
      dbf1_.Exclusive = false;
      try { dbf1_.Open(); } catch (...) {}
    }
  }
  dbf1_.Exclusive = false;
  // The grid is given the table again so it rereads it after the close and open.
  grid_->SetTable(&dbf1_);
  UpdateStatus();
}

// The sort goes first, and after any failure the table is reopened shared if it is closed.
void TForm1::ZapTable() {
  if (!dbf1_.Active() || !PostPending()) return;
  DropSort();
  WaitCursor wait;
  // Other programs may be reading the records: emptying needs the table to itself.
  try {
    dbf1_.Close();
    dbf1_.Exclusive = true;
    dbf1_.Open();
    dbf1_.EmptyTable();
  } catch (const std::exception& e) {
    QApplication::restoreOverrideCursor();
    Ui().ShowError(this, QString::fromUtf8(e.what()));
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  dbf1_.Exclusive = false;
  if (!dbf1_.Active()) {
    try { dbf1_.Open(); } catch (...) {}
  }
  grid_->SetTable(&dbf1_);
  UpdateStatus();
}

// Asks at most once per path in a run, and only when damaged indexes were left out.
void TForm1::OfferIndexRepair() {
  if (!dbf1_.Active() || dbf1_.DamagedIndexes().empty() || repair_offered_.contains(open_path_)) return;
  repair_offered_.insert(open_path_);
  QStringList lines;
  for (const TDbfTable::TDamagedIndex& d : dbf1_.DamagedIndexes())
    lines << QFileInfo(Q(d.FileName)).fileName() + ": " + Q(d.Detail.empty() ? d.Message : d.Detail);
  const QString text = "The table opened without these damaged index files:\n" + lines.join("\n") +
                       "\nRebuild them now (Reindex)?";
  if (Ui().Ask(this, text) == TUiSeam::Answer::Yes) RepairIndexes();
}

void TForm1::RepairIndexes() {
  // Copied first: the Close and OpenFor below clear open_path_ and open_id_.
  const QString path = open_path_;
  const int id = open_id_;
  {
    WaitCursor wait;
    grid_->SetTable(nullptr);
    try {
      dbf1_.Close();
      dbf1_.SetReadOnly(false);
      dbf1_.Exclusive = true;
      // Damaged index files stay closed so the exclusive open does not fail on them; both flags
      // are reset before the normal reopen.
      dbf1_.LeaveDamagedIndexesClosed = true;
      dbf1_.Open();
      EngineProgress progress(dbf1_, "Rebuilding indexes...", this);
      dbf1_.RebuildIndexes();
    } catch (const EDbfCancelled&) {
      // The damaged files are as they were.
    } catch (const std::exception& e) {
      QApplication::restoreOverrideCursor();
      Ui().ShowError(this, QString::fromUtf8(e.what()));
      QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    dbf1_.LeaveDamagedIndexesClosed = false;
    dbf1_.Exclusive = false;
  }
  // Opened as any table is: writable when it can be, what is still damaged named.
  OpenFor(path, id);
}

// Damaged indexes go through RepairIndexes and its exclusive open; otherwise the indexes are
// rebuilt on the open table.
void TForm1::ReindexCommand() {
  if (!dbf1_.Active() || !PostPending()) return;
  DropSort();
  if (!dbf1_.DamagedIndexes().empty()) {
    RepairIndexes();
    return;
  }
  WaitCursor wait;
  // The progress lives past Guard, so its callback is in place for the whole rebuild; a cancel is
  // swallowed, other errors are shown.
  EngineProgress progress(dbf1_, "Rebuilding indexes...", this);
  Guard([this] {
    try {
      dbf1_.RebuildIndexes();
    } catch (const EDbfCancelled&) {
      // The indexes hold what they held.
    }
  });
  UpdateStatus();
}

void TForm1::ChangeIndexCommand() {
  if (!dbf1_.Active()) return;
  const QString path = Ui().OpenFileName(this, "DBF Index|*.NDX");
  if (path.isEmpty()) return;
  DropSort();
  // The index joins the table's open indexes; the order stays as it is.
  Guard([&] {
    dbf1_.AttachIndexFile(S(path));
    dbf1_.Refresh();
  });
  UpdateStatus();
}

// ---------------------------------------------------------------------------------------
// Clipboard and files

void TForm1::CopyColumn() {
  // One line per shown record with the selected column's value; nothing without a table or a
  // selected column.
  if (!dbf1_.Active()) return;
  const int field = grid_->SelectedField();
  if (field < 0) return;
  WaitCursor wait;
  QProgressDialog progress("Copying column...", "Cancel", 0, 0, this);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);
  QStringList lines;
  TVariant v;
  bool cancelled = false;
  Guard([&] {
    // The callback returns false to end the walk; events are processed every 1000 lines so Cancel
    // can be seen.
    dbf1_.ForEachShownRecord([&](std::int64_t n) {
      std::string text;
      dbf1_.GetFieldValueOf(n, field, v);
      AppendValueText(text, dbf1_.Fields(field).DataType(), v, dbf1_.FormatSettings, true);
      lines << Q(text);
      if (lines.size() % 1000 == 0) {
        QApplication::processEvents();
        cancelled = progress.wasCanceled();
      }
      return !cancelled;
    });
  });
  // A cancelled copy leaves the clipboard as it was.
  if (!cancelled) Ui().SetClipboardText(lines.join("\n"));
}

// The selection is copied after any pending edit is posted.
void TForm1::CopyCells() {
  if (!dbf1_.Active() || !PostPending()) return;
  WaitCursor wait;
  QProgressDialog progress("Copying...", "Cancel", 0, 0, this);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);
  std::int64_t n = 0;
  QString text;
  Guard([&] {
    // Counts records and, every 1000, processes events; after Cancel it returns false, and
    // SelectedText then gives empty text.
    text = grid_->SelectedText([&](std::int64_t) {
      if (++n % 1000 != 0) return true;
      QApplication::processEvents();
      return !progress.wasCanceled();
    });
  });
  // A cancelled copy leaves the clipboard as it was.
  if (!text.isEmpty()) Ui().SetClipboardText(text);
}

// Needs a writable table and an empty clipboard text does nothing.
void TForm1::PasteCells() {
  if (!dbf1_.Active() || !dbf1_.CanModify() || !PostPending()) return;
  const QString text = Ui().ClipboardText();
  if (text.isEmpty()) return;
  QStringList refused;
  {
    // The wait cursor ends with this block, so the list of refused cells shows with the normal
    // cursor.
    WaitCursor wait;
    Guard([&] { refused = grid_->PasteText(text); });
  }
  UpdateStatus();
  if (!refused.isEmpty()) Ui().ShowError(this, "Some cells were not pasted:\n" + refused.join("\n"));
}

// The current record's visible columns, as displayed, one per line in screen order.
void TForm1::CopyRow() {
  if (!dbf1_.Active() || dbf1_.IsEmpty()) return;
  QStringList lines;
  for (const TViewColumn& c : grid_->VisibleColumns()) lines << Q(dbf1_.Fields(c.field).DisplayText());
  Ui().SetClipboardText(lines.join("\n"));
}

// The selected field of the current record, as displayed.
void TForm1::CopyFieldValue() {
  const int field = grid_->SelectedField();
  if (!dbf1_.Active() || field < 0 || dbf1_.IsEmpty()) return;
  Ui().SetClipboardText(Q(dbf1_.Fields(field).DisplayText()));
}

void TForm1::ExportToCsv(const QString& file_name) {
  if (!dbf1_.Active() || !PostPending()) return;
  const TViewColumns columns = grid_->VisibleColumns();
  // Written beside the target first, so that a cancel or a failure leaves no half file.
  const QString temp = file_name + ".part";
  QFile out(temp);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    Ui().ShowError(this, "Cannot create file \"" + file_name + "\": " + out.errorString());
    return;
  }
  // The progress window lives only while records are written: the closing message must not
  // appear under it.
  auto progress = std::make_unique<QProgressDialog>("Exporting...", "Cancel", 0, 0, this);
  progress->setWindowModality(Qt::WindowModal);
  progress->setMinimumDuration(500);
  bool cancelled = false;
  std::int64_t done = 0;
  TVariant v;
  std::string line, text;
  // Each line is converted from UTF-8 to the ANSI code page and ended by CR LF.
  const codepage::CodePage& ansi = codepage::Ansi();
  try {
    WaitCursor wait;
    dbf1_.ForEachShownRecord([&](std::int64_t n) {
      line.clear();
      for (std::size_t k = 0; k < columns.size(); ++k) {
        if (k) line.push_back(',');
        text.clear();
        dbf1_.GetFieldValueOf(n, columns[k].field, v);
        AppendValueText(text, dbf1_.Fields(columns[k].field).DataType(), v, dbf1_.FormatSettings, false);
        line += text;
      }
      // Spaces are trimmed from the ends of the whole line, not of each value: "  12,ab  " becomes
      // "12,ab".
      std::string_view trimmed = line;
      while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
      while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
      const std::string bytes = ansi.FromUtf8(trimmed) + "\r\n";
      out.write(bytes.data(), static_cast<qint64>(bytes.size()));
      // Every 1000 records events are processed and Cancel ends the walk.
      if (++done % 1000 == 0) {
        QApplication::processEvents();
        if (progress->wasCanceled()) {
          cancelled = true;
          return false;
        }
      }
      return true;
    });
  } catch (const std::exception& e) {
    // The progress closes before the message, and the part file is deleted.
    progress.reset();
    out.close();
    QFile::remove(temp);
    Ui().ShowError(this, QString::fromUtf8(e.what()));
    return;
  }
  progress.reset();
  out.close();
  // Write errors are checked through out.error() after close.
  if (cancelled || out.error() != QFile::NoError) {
    QFile::remove(temp);
    if (!cancelled) Ui().ShowError(this, "Cannot write file \"" + file_name + "\".");
    return;
  }
  // The target is removed first, since QFile::rename does not overwrite an existing file.
  QFile::remove(file_name);
  if (!QFile::rename(temp, file_name)) {
    QFile::remove(temp);
    Ui().ShowError(this, "Cannot create file \"" + file_name + "\".");
    return;
  }
  Ui().Inform(this, "Export Complete");
}

// The save dialog reports which filter was chosen, and the wizard gets it as the format.
void TForm1::ExportCommand() {
  if (!dbf1_.Active() || !PostPending()) return;
  int format = -1;
  const QString name = Ui().SaveFileName(this, kExportFilter, &format);
  if (name.isEmpty()) return;
  RunExportWizard(dbf1_, grid_->VisibleColumns(), name, format, this);
}

// After the wizard the grid and status are refreshed, as records may have been added.
void TForm1::ImportCommand() {
  if (!dbf1_.Active() || !PostPending()) return;
  RunImportWizard(dbf1_, this);
  grid_->Resync();
  UpdateStatus();
}

// Prints the visible columns, titled with the table's name.
void TForm1::PrintList(bool preview) {
  if (!dbf1_.Active() || !PostPending()) return;
  PrintListReport(dbf1_, grid_->VisibleColumns(), Q(dbf1_.TableName()), preview, this);
}

void TForm1::PrintRecord() {
  if (!dbf1_.Active() || dbf1_.IsEmpty()) return;
  PrintRecordReport(dbf1_, grid_->VisibleColumns(), Q(dbf1_.TableName()), true, this);
}

// ---------------------------------------------------------------------------------------
// Sorting by a column

bool TForm1::SortByColumn(int field) { return SortBy(field, sort_.field == field && !sort_.descending); }

// SortByColumn asks for descending only when the column is sorted ascending now, so clicks on one
// column alternate. SortBy builds a temporary index on a worker thread, attaches it as the order,
// and keeps it until DropSort.
bool TForm1::SortBy(int field, bool descending) {
  // Each early return calls ShowSortIndicator so the header shows the sort in force, not the one
  // the click asked for.
  if (!dbf1_.Active() || field < 0 || field >= dbf1_.FieldCount() || !PostPending()) {
    ShowSortIndicator();
    return false;
  }
  const std::string name = dbf1_.NativeFieldDefs()[field].FieldName();
  // A field type with no sort key expression cannot be sorted.
  if (SortKeyExpression(dbf1_.NativeFieldDefs()[field].NativeFieldType(), name).empty()) {
    ShowSortIndicator();
    Ui().ShowError(this, "Records cannot be sorted by the field \"" + Q(name) + "\".");
    return false;
  }
  // A private folder of this run: the index never lands beside the user's files.
  auto folder = std::make_shared<QTemporaryDir>(QDir::tempPath() + "/lumview-sort-XXXXXX");
  if (!folder->isValid()) {
    ShowSortIndicator();
    Ui().ShowError(this, "Cannot make a temporary folder: " + folder->errorString());
    return false;
  }
  // The request carries the table's file, the field's name, the direction and where to write the
  // index.
  const TSortRequest request{dbf1_.FullFileName(), name, descending, S(folder->filePath("order.ndx"))};
  // The atomics are shared with the worker while it runs; cancelled and error are plain, read only
  // after join, which orders them after the worker's writes.
  std::atomic<std::int64_t> done{0}, total{0};
  std::atomic<bool> finished{false};
  bool cancelled = false;
  std::string error;
  sort_cancel_ = false;
  std::thread worker([&] {
    try {
      // The callback stops the build by returning false once sort_cancel_ is set;
      // sort_report_hook_ is called when set.
      BuildSortIndex(request, [&](std::int64_t d, std::int64_t t) {
        done = d;
        total = t;
        if (sort_report_hook_) sort_report_hook_();
        return !sort_cancel_.load();
      });
    } catch (const EDbfCancelled&) {
      cancelled = true;
    } catch (const std::exception& e) {
      error = e.what();
    }
    finished = true;
  });
  {
    // The window keeps painting while the index is built; the progress window keeps edits
    // out of the table until the new order is in place.
    // Shown by the clock, not by Qt's estimate of the time left: on a busy machine the
    // estimate can keep a window with Cancel away for the whole of a sort of seconds.
    QProgressDialog progress("Sorting by " + Q(name) + "...", "Cancel", 0, 100, this);
    progress.setWindowModality(Qt::WindowModal);
    // The largest duration keeps Qt from showing the dialog itself; it is shown below after
    // kSortProgressDelayMs unless a cancel came.
    progress.setMinimumDuration(std::numeric_limits<int>::max());
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    connect(&progress, &QProgressDialog::canceled, this, &TForm1::CancelSort);
    QElapsedTimer clock;
    clock.start();
    // Polls every 15 ms in a nested event loop, so the window keeps painting while the worker
    // runs.
    while (!finished) {
      QEventLoop wait;
      QTimer::singleShot(15, &wait, &QEventLoop::quit);
      wait.exec();
      const std::int64_t d = done, t = total;
      // Capped at 99 so the dialog never reaches its end while running: 1000 of 1000 shows 99, and
      // a total of 0 shows 0.
      progress.setValue(t > 0 ? static_cast<int>(std::min<std::int64_t>(d * 100 / t, 99)) : 0);
      if (!progress.isVisible() && !sort_cancel_ && clock.elapsed() >= kSortProgressDelayMs) progress.show();
      emit SortProgress(d, t);
    }
  }
  worker.join();
  // A cancel that came after the keys were read still leaves the order as it was.
  if (cancelled || sort_cancel_) {
    ShowSortIndicator();
    return false;
  }
  if (!error.empty()) {
    ShowSortIndicator();
    Ui().ShowError(this, "Cannot sort by " + Q(name) + ": " + Q(error));
    return false;
  }
  // The previous column sort is dropped first, so before names the table's own order.
  DropSort();
  const std::string before = dbf1_.IndexName();
  try {
    dbf1_.AttachIndexFile(request.index_path);
    // The tab remembers the indexes the user chose; this one is the window's.
    dbf1_.IndexDefs.erase(std::remove_if(dbf1_.IndexDefs.begin(), dbf1_.IndexDefs.end(),
                                         [&](const TDbfIndexDef& d) { return d.IndexFile == request.index_path; }),
                          dbf1_.IndexDefs.end());
    dbf1_.SetIndexName(request.index_path);
  } catch (const std::exception& e) {
    // The table's order is set back and the new index dropped; folder is released on return and
    // takes the file with it.
    try {
      dbf1_.SetIndexName(before);
      dbf1_.DropIndex(request.index_path);
    } catch (...) {
      // The folder goes with the index file in it.
    }
    Ui().ShowError(this, "Cannot sort by " + Q(name) + ": " + QString::fromUtf8(e.what()));
    ShowSortIndicator();
    grid_->Resync();
    return false;
  }
  sort_.field = field;
  sort_.descending = descending;
  sort_.index_path = Q(request.index_path);
  sort_.index_before = before;
  // Kept in sort_, so the folder and index file live as long as the sort; QTemporaryDir removes
  // its folder when destroyed.
  sort_.folder = std::move(folder);
  ShowSortIndicator();
  grid_->Resync();
  UpdateStatus();
  return true;
}

// Sets the table's order back if the sort's index is current, drops that index, and resets sort_,
// which releases the folder; grid and status are refreshed only with an open table.
void TForm1::DropSort() {
  if (sort_.field < 0) return;
  const std::string path = S(sort_.index_path);
  try {
    if (dbf1_.IndexName() == path) dbf1_.SetIndexName(sort_.index_before);
    if (dbf1_.Active()) dbf1_.DropIndex(path);
  } catch (...) {
    // The table's own order is set again on its next open; the file goes with its folder.
  }
  sort_ = TSortState();
  ShowSortIndicator();
  if (dbf1_.Active()) {
    grid_->Resync();
    UpdateStatus();
  }
}

// A field of -1 hides the indicator.
void TForm1::ShowSortIndicator() {
  QHeaderView* header = grid_->View()->horizontalHeader();
  header->setSortIndicatorShown(sort_.field >= 0);
  header->setSortIndicator(sort_.field, sort_.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// ---------------------------------------------------------------------------------------
// Code pages

QString TForm1::CodePageKey(const QString& path) {
  // canonicalFilePath is empty for a file that does not exist, and the absolute path then stands
  // as the key; TryOpen, ChosenCodePage and ChooseCodePage share it.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
}

std::vector<int> TForm1::KnownCodePages() {
  std::vector<int> pages;
  // All 256 language driver ids are tried; pages with a converter are kept, UTF-8 is added when
  // available, and sort with unique removes pages that several ids share.
  for (int id = 0; id < 256; ++id) {
    const int page = langdriver::CodePageOfId(id);
    if (page > 0 && langdriver::Converter(page)) pages.push_back(page);
  }
  if (codepage::Get(codepage::kUtf8)) pages.push_back(codepage::kUtf8);
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

int TForm1::ChosenCodePage() const {
  if (!dbf1_.Active()) return 0;
  return code_pages_.value(CodePageKey(Q(dbf1_.FullFileName())), 0);
}

// The same choice does nothing; 0 forgets the file's choice; the reopen applies it.
void TForm1::ChooseCodePage(int code_page) {
  if (!dbf1_.Active() || !PostPending()) return;
  const QString key = CodePageKey(Q(dbf1_.FullFileName()));
  if (code_page == code_pages_.value(key, 0)) return;
  if (code_page == 0) code_pages_.remove(key);
  else code_pages_.insert(key, code_page);
  ReopenCurrent();
}

// ---------------------------------------------------------------------------------------
// Recent files and dropped files

void TForm1::RememberRecent(const QString& path) {
  // Example: with A, B, C listed, opening C gives C, A, B; the list is cut to kMaxRecent.
  const QString full = QFileInfo(path).absoluteFilePath();
  recent_.removeAll(full);
  recent_.prepend(full);
  while (recent_.size() > kMaxRecent) recent_.removeLast();
  FillRecentMenu();
}

void TForm1::FillRecentMenu() {
  recent_menu_->clear();
  // Items are numbered "&1", "&2" and so on, which is why AssignAccelerators passes over this
  // menu.
  for (int i = 0; i < recent_.size(); ++i) {
    const QString path = recent_[i];
    // An "&" of the path is shown, not taken for a shortcut mark.
    QAction* a = recent_menu_->addAction(QString("&%1 %2").arg(i + 1).arg(QString(path).replace("&", "&&")));
    a->setObjectName(QString("actRecent%1").arg(i + 1));
    // The path is copied into the lambda; OpenOrShow shows a table already in a tab instead of
    // opening it twice.
    connect(a, &QAction::triggered, this, [this, path] { OpenOrShow(path); });
  }
  recent_menu_->setEnabled(!recent_.isEmpty());
}

namespace {

// Keeps only local URLs naming existing files; folders and remote URLs are passed over.
QStringList DroppedFiles(const QMimeData* data) {
  QStringList files;
  if (!data) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) files << url.toLocalFile();
  return files;
}

}  // namespace

// The drag is accepted only when it carries at least one such file.
void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QStringList files = DroppedFiles(event->mimeData());
  if (files.isEmpty()) return;
  event->acceptProposedAction();
  // Each file opens in its own tab; a failure shows its error and the rest are still tried.
  for (const QString& f : files) OpenInNewTab(f);
}
