// Creating, listing, switching, removing and rebuilding the indexes of the open table, and
// searching by key.
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "DbfGrid.h"
#include "DialogTexts.h"
#include "DialogUtil.h"
#include "LumbraDialogs.h"
#include "MainWindow.h"
#include "UiSeam.h"

using namespace lumdlg;

namespace {
constexpr const char* kWebSiteUrl = "https://lumbra.example.org/";

QLabel* WebLink(QWidget* parent) {
  auto* link = new QLabel(QString("<a href=\"%1\">%1</a>").arg(kWebSiteUrl), parent);
  link->setObjectName("webLink");
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  link->setCursor(Qt::PointingHandCursor);
  QObject::connect(link, &QLabel::linkActivated, parent, [](const QString& u) { Ui().OpenUrl(u); });
  return link;
}
}  // namespace

// ------------------------------------------------------------------------------------------
// Create Index

TfrmCreateIndex::TfrmCreateIndex(TForm1* window) : QDialog(window), window_(window) {
  // The object names let other code find these widgets by name.
  setObjectName("frmCreateIndex");
  setWindowTitle("Create Index");
  auto* form = new QFormLayout;
  table_name = new QLineEdit(this);
  table_name->setObjectName("tableName");
  table_name->setReadOnly(true);
  // The read-only path box takes the window colour, so it does not look editable.
  QPalette grey = table_name->palette();
  grey.setColor(QPalette::Base, palette().color(QPalette::Window));
  table_name->setPalette(grey);
  field_name = new QComboBox(this);
  field_name->setObjectName("fieldName");
  field_name->setEditable(true);
  // Typed field names are not added to the list, but CreateIndex still uses the typed text.
  field_name->setInsertPolicy(QComboBox::NoInsert);
  index_name = new QLineEdit(this);
  index_name->setObjectName("indexName");
  // Lets eventFilter suggest an index name when this box gains focus.
  index_name->installEventFilter(this);
  options = new QComboBox(this);
  options->setObjectName("options");
  options->addItems({"Ascending", "Descending"});
  form->addRow("Table Name", table_name);
  form->addRow("Field Name", field_name);
  form->addRow("Index Name", index_name);
  form->addRow("Options", options);
  create_button = new QPushButton("Create Index", this);
  create_button->setObjectName("createIndex");
  auto* cancel = new QPushButton("Cancel", this);
  help_button = new QPushButton("Help", this);
  help_button->setEnabled(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(create_button);
  buttons->addWidget(cancel);
  buttons->addWidget(help_button);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  connect(create_button, &QPushButton::clicked, this, [this] { CreateIndex(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(480, height());
}

void TfrmCreateIndex::showEvent(QShowEvent* e) {
  // Runs on each show, so the field list follows whichever table is open at that moment.
  Prepare();
  QDialog::showEvent(e);
}

void TfrmCreateIndex::Prepare() {
  TDbfTable& dbf = window_->Dbf1();
  table_name->setText(Q(dbf.FullFileName()));
  // The typed text is kept across the refill, since clear() would drop it.
  const QString typed = field_name->currentText();
  field_name->clear();
  if (dbf.Active())
    for (const TDbfFieldDef& d : dbf.NativeFieldDefs()) field_name->addItem(Q(d.FieldName()));
  field_name->setCurrentText(typed);
}

bool TfrmCreateIndex::eventFilter(QObject* watched, QEvent* event) {
  if (watched == index_name && event->type() == QEvent::FocusIn) {
    const QString field = field_name->currentText();
    // Each focus-in replaces the index name, even one typed earlier, as long as a field is given.
    // For example, field "NAME" gives "IDX_NAME".
    if (!field.trimmed().isEmpty()) index_name->setText("IDX_" + field);
  }
  return QDialog::eventFilter(watched, event);
}

bool TfrmCreateIndex::CreateIndex() {
  TDbfTable& dbf = window_->Dbf1();
  if (!dbf.Active()) {
    Ui().ShowError(this, "No table is open.");
    return false;
  }
  const QString path = Q(dbf.FullFileName());
  const QString name = index_name->text().trimmed();
  const QString problem = IndexNameProblem(name, path);
  if (!problem.isEmpty()) {
    Ui().ShowError(this, problem);
    return false;
  }
  // A name with an extension is a file beside the table: one that exists and is not among
  // the table's indexes would be replaced.
  if (!QFileInfo(name).suffix().isEmpty()) {
    const QString file = QFileInfo(path).absoluteDir().filePath(name);
    std::vector<std::string> open;
    dbf.ListIndexNames(open);
    bool listed = false;
    // An index the table already lists is replaced without asking; only an unrelated existing file
    // prompts.
    for (const std::string& n : open) listed = listed || Q(n).compare(name, Qt::CaseInsensitive) == 0;
    if (!listed && QFileInfo::exists(file) &&
        Ui().Ask(this, "The file \"" + file + "\" already exists. Replace it?") != TUiSeam::Answer::Yes)
      return false;
  }
  // A pending edit is posted before the table is closed; if posting fails, nothing is closed.
  if (!PostPending(dbf, this)) return false;
  WaitCursor wait;
  try {
    // The table is reopened with Exclusive set before the index is made.
    dbf.Close();
    dbf.Exclusive = true;
    dbf.Open();
  } catch (const std::exception& e) {
    // The override cursor is lifted while the message is up, then set again so that WaitCursor's
    // restore stays paired.
    QApplication::restoreOverrideCursor();
    Ui().ShowError(this, QString::fromUtf8(e.what()));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The table stays usable, shared as before.
    Reopen(*window_, path);
    return false;
  }
  // The grid is bound again to the reopened table.
  window_->Grid()->SetTable(&dbf);
  try {
    // Ascending or descending, the index is made the same: the list is only a choice shown.
    dbf.MakeIndex(S(name), S(field_name->currentText()), TIndexOptions{});
  } catch (const std::exception& e) {
    QApplication::restoreOverrideCursor();
    Ui().ShowError(this, QString::fromUtf8(e.what()));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The table stays open as reopened above; the grid is brought back in line with it.
    window_->Grid()->Resync();
    return false;
  }
  window_->Grid()->Resync();
  window_->RefreshStatus();
  QApplication::restoreOverrideCursor();
  Ui().Inform(this, "Index created");
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The dialog is hidden rather than closed with accept; the caller gets the true result.
  hide();
  return true;
}

// ------------------------------------------------------------------------------------------
// Indexes

TfrmIndexes::TfrmIndexes(TForm1* window, std::function<void()> add_index) : QDialog(window), window_(window) {
  setObjectName("frmIndexes");
  setWindowTitle("Indexes");
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QToolBar(this);
  bar->setObjectName("indexToolbar");
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  act_switch = bar->addAction("Switch To", this, &TfrmIndexes::SwitchTo);
  // add_index may be empty; either way the list is refreshed afterwards.
  act_add = bar->addAction("Add Index", this, [this, add_index] {
    if (add_index) add_index();
    Refresh();
  });
  act_remove = bar->addAction("Remove Index", this, &TfrmIndexes::RemoveIndex);
  act_regenerate = bar->addAction("Regenerate", this, &TfrmIndexes::Regenerate);
  // OnSearchKey is read when the action fires, so it may be set after construction.
  act_search_key = bar->addAction("Search Key", this, [this] {
    if (OnSearchKey) OnSearchKey();
  });
  layout->addWidget(bar);
  list = new QListWidget(this);
  list->setObjectName("indexList");
  list->setContextMenuPolicy(Qt::ActionsContextMenu);
  // Owned by the list, so it appears in the list's context menu. It is also added to the dialog,
  // so F5 works with focus anywhere inside it.
  act_refresh = new QAction("Refresh", list);
  act_refresh->setShortcut(Qt::Key_F5);
  act_refresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(act_refresh, &QAction::triggered, this, &TfrmIndexes::Refresh);
  act_switch_popup = new QAction("Switch to", list);
  connect(act_switch_popup, &QAction::triggered, this, &TfrmIndexes::SwitchTo);
  list->addAction(act_refresh);
  list->addAction(act_switch_popup);
  addAction(act_refresh);
  layout->addWidget(list, 1);
  auto* bottom = new QHBoxLayout;
  count = new QLabel("Count:", this);
  count->setObjectName("count");
  bottom->addWidget(count);
  bottom->addStretch();
  bottom->addWidget(WebLink(this));
  layout->addLayout(bottom);
  resize(560, 340);
}

void TfrmIndexes::showEvent(QShowEvent* e) {
  // Reloaded on each show, so the list follows the current table.
  Refresh();
  QDialog::showEvent(e);
}

void TfrmIndexes::Refresh() {
  TDbfTable& dbf = window_->Dbf1();
  // On a closed table, or when listing fails, only the count text is reset; the list keeps its old
  // entries.
  if (!dbf.Active()) {
    count->setText("Count:");
    Ui().ShowError(this, "Cannot perform this operation on a closed dataset");
    return;
  }
  std::vector<std::string> names;
  try {
    dbf.ListIndexNames(names);
  } catch (const std::exception& e) {
    count->setText("Count:");
    Ui().ShowError(this, QString::fromUtf8(e.what()));
    return;
  }
  list->clear();
  for (const std::string& n : names) list->addItem(Q(n));
  count->setText("Count: " + QString::number(names.size()));
  // The first row is selected, so Switch To and Remove Index act on an item without a click.
  if (list->count() > 0) list->setCurrentRow(0);
}

void TfrmIndexes::SwitchTo() {
  QListWidgetItem* item = list->currentItem();
  TDbfTable& dbf = window_->Dbf1();
  if (!item || !dbf.Active()) return;
  try {
    // A failure is shown, but the grid and status are still refreshed to the table's current
    // order.
    dbf.SetIndexName(S(item->text()));
  } catch (const std::exception& e) {
    Ui().ShowError(this, QString::fromUtf8(e.what()));
  }
  window_->Grid()->Resync();
  window_->RefreshStatus();
}

void TfrmIndexes::RemoveIndex() {
  QListWidgetItem* item = list->currentItem();
  if (!item) return;
  const QString name = item->text();
  // Any answer but Yes cancels.
  if (Ui().Ask(this, "Are you sure you wish to delete the Index \"" + name + "\"") != TUiSeam::Answer::Yes) return;
  TDbfTable& dbf = window_->Dbf1();
  const QString path = Q(dbf.FullFileName());
  WaitCursor wait;
  try {
    // Inside the try, so a failed post returns before the table is closed.
    if (!PostPending(dbf, this)) return;
    dbf.Close();
    dbf.Exclusive = true;
    dbf.Open();
    dbf.DropIndex(S(name));
    // The table stays open as opened exclusive; the cleared flag governs the next open.
    dbf.Exclusive = false;
    window_->Grid()->SetTable(&dbf);
    Refresh();
  } catch (const std::exception& e) {
    // A table left closed by the failure is reopened shared, and the list is refreshed only if a
    // table is open.
    dbf.Exclusive = false;
    QApplication::restoreOverrideCursor();
    Ui().ShowError(this, QString::fromUtf8(e.what()));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!dbf.Active()) Reopen(*window_, path);
    window_->Grid()->SetTable(&dbf);
    if (dbf.Active()) Refresh();
  }
}

void TfrmIndexes::Regenerate() {
  TDbfTable& dbf = window_->Dbf1();
  try {
    // The cursor is scoped to the rebuild, so it is normal again before the error or the
    // completion message.
    WaitCursor wait;
    dbf.RebuildIndexes();
  } catch (const std::exception& e) {
    Ui().ShowError(this, QString::fromUtf8(e.what()));
    return;
  }
  window_->Grid()->Resync();
  Ui().Inform(this, "Regeneration Complete.");
}

// ------------------------------------------------------------------------------------------
// Key search

TfrmSearchKey::TfrmSearchKey(TForm1* window) : QDialog(window), window_(window) {
  setObjectName("frmSearchKey");
  setWindowTitle("Search Key");
  auto* form = new QFormLayout;
  index = new QLineEdit(this);
  index->setReadOnly(true);
  key = new QLineEdit(this);
  key->setObjectName("key");
  partial = new QCheckBox("Partial Key", this);
  // Partial keys are on by default.
  partial->setChecked(true);
  nearest = new QCheckBox("Nearest Match", this);
  form->addRow("Index", index);
  form->addRow("Key", key);
  form->addRow(QString(), partial);
  form->addRow(QString(), nearest);
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  connect(ok, &QPushButton::clicked, this, [this] {
    // Closes only when a record was found; otherwise the dialog stays open for another key.
    if (Search()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
}

void TfrmSearchKey::Prepare() {
  TDbfTable& dbf = window_->Dbf1();
  // Nothing here calls Prepare on show, so the index box shows the current index only after a
  // caller runs it.
  index->setText(dbf.Active() ? Q(dbf.IndexName()) : QString());
}

bool TfrmSearchKey::Search() {
  TDbfTable& dbf = window_->Dbf1();
  // With no active index there is no key order to search.
  if (!dbf.Active() || !dbf.ActiveIndex()) {
    Ui().ShowError(this, "Choose the index to search in first (Indexes, Switch To).");
    return false;
  }
  TVariant value = TVariant::String(S(key->text()));
  // Only character keys are searched as text. For other keys, text that parses as a number is sent
  // as a float ("12.5" becomes 12.5), and anything else stays a string.
  if (dbf.ActiveIndex()->KeyType() != 'C') {
    bool ok = false;
    const double v = key->text().trimmed().toDouble(&ok);
    if (ok) value = TVariant::Float(v);
  }
  bool found = false;
  try {
    WaitCursor wait;
    // Nearest selects skNearest, otherwise skExact; the partial box is passed as its own flag.
    found = dbf.SearchKey(value, nearest->isChecked() ? TSearchKeyMode::skNearest : TSearchKeyMode::skExact,
                          partial->isChecked());
  } catch (const std::exception& e) {
    Ui().ShowError(this, QString::fromUtf8(e.what()));
    return false;
  }
  // Resynced whether or not the key was found.
  window_->Grid()->Resync();
  if (!found) Ui().Inform(this, "No record has the key \"" + key->text() + "\".");
  return found;
}
