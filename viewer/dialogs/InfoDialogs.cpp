// Table information, the searches, the column list and the About box.
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "DbfGrid.h"
#include "DialogTexts.h"
#include "DialogUtil.h"
#include "LumbraDialogs.h"
#include "MainWindow.h"
#include "UiSeam.h"

using namespace lumdlg;

namespace {
// The one address shared by the table-info caption and the About box link.
constexpr const char* kWebSiteUrl = "https://lumbra.example.org/";

// Boxes made here only display values; the object name lets findChild locate each one.
QLineEdit* ReadOnlyBox(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setReadOnly(true);
  return e;
}

// The stretch goes in first, so the buttons sit at the row's right end in the order given.
QHBoxLayout* ButtonRow(std::initializer_list<QWidget*> buttons) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  for (QWidget* b : buttons) row->addWidget(b);
  return row;
}

// The grid's columns in screen order, hidden ones included: (field, title).
std::vector<std::pair<int, QString>> GridColumns(TForm1& w) {
  std::vector<std::pair<int, QString>> out;
  if (!w.Dbf1().Active()) return out;
  const QHeaderView* h = w.Grid()->View()->horizontalHeader();
  // Walks visual positions, so the result follows the order the user dragged columns into;
  // logicalIndex maps each back to its model column.
  for (int v = 0; v < h->count(); ++v) {
    const int logical = h->logicalIndex(v);
    // Header sections beyond the table's field count have no field and are dropped; an inactive
    // table gives an empty list.
    if (logical < 0 || logical >= w.Dbf1().FieldCount()) continue;
    out.emplace_back(logical, w.Grid()->Model()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString());
  }
  return out;
}

void FillSorted(QComboBox* box, QStringList names) {
  // The typed text is read before clear() and put back afterwards, so refilling the list does not
  // wipe what the user entered.
  const QString typed = box->currentText();
  // Sorting ignores case: "age", "Name", "ZIP" keep that order.
  names.sort(Qt::CaseInsensitive);
  box->clear();
  box->addItems(names);
  box->setCurrentText(typed);
}

QStringList VisibleFieldNames(TForm1& w) {
  QStringList names;
  if (!w.Dbf1().Active()) return names;
  // Only the grid's visible columns are offered, so hidden fields never appear in this list.
  for (const TViewColumn& c : w.Grid()->VisibleColumns()) names << c.field_name;
  return names;
}

bool IsTextField(const TField& f) {
  // These are the types whose contents the word search reads as text; numbers, dates and every
  // other type are skipped.
  switch (f.DataType()) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftWideMemo: return true;
    default: return false;
  }
}
}  // namespace

// ------------------------------------------------------------------------------------------
// Table Info

TfrmTableInfo::TfrmTableInfo(TForm1* window) : QDialog(window), window_(window) {
  setObjectName("frmTableInfo");
  setWindowTitle("Table Info");
  auto* form = new QFormLayout;
  records = ReadOnlyBox(this, "records");
  language = ReadOnlyBox(this, "language");
  file_type = ReadOnlyBox(this, "fileType");
  header_size = ReadOnlyBox(this, "headerSize");
  record_size = ReadOnlyBox(this, "recordSize");
  last_updated = ReadOnlyBox(this, "lastUpdated");
  full_path = ReadOnlyBox(this, "fullPath");
  form->addRow("Number of Records", records);
  form->addRow("Language ID", language);
  form->addRow("File type", file_type);
  header_size_label_ = new QLabel("Header Size", this);
  // Releases on this label go through eventFilter, which shows the table library's version.
  header_size_label_->installEventFilter(this);
  form->addRow(header_size_label_, header_size);
  form->addRow("Record size", record_size);
  form->addRow("Last Updated", last_updated);
  form->addRow("Full Path", full_path);
  indexed = new QCheckBox("Indexed", this);
  // Disabled, so the boxes show the header's flags without the user being able to toggle them.
  indexed->setEnabled(false);
  encryption = new QCheckBox("Encryption", this);
  encryption->setEnabled(false);
  auto* checks = new QHBoxLayout;
  checks->addWidget(indexed);
  checks->addWidget(encryption);
  checks->addStretch();
  // The empty label places the two check boxes under the value column.
  form->addRow(QString(), checks);
  copy_names = new QPushButton("Copy field names to clipboard", this);
  copy_names->setObjectName("copyNames");
  set_table_type = new QPushButton("Set Table Type...", this);
  set_table_type->setObjectName("setTableType");
  connect(copy_names, &QPushButton::clicked, this, &TfrmTableInfo::CopyFieldNames);
  // The button only forwards to OnSetTableType; with no handler set, a click does nothing.
  connect(set_table_type, &QPushButton::clicked, this, [this] {
    if (OnSetTableType) OnSetTableType();
  });
  fields = new QTreeWidget(this);
  fields->setObjectName("fields");
  fields->setRootIsDecorated(false);
  fields->setHeaderLabels({"Field Name", "Field Type", "Size", "Field No."});
  fields->setColumnWidth(0, 150);
  fields->setColumnWidth(1, 150);
  fields->setColumnWidth(2, 75);
  fields->setColumnWidth(3, 75);
  fields->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  fields->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
  web_caption_ = new QLabel(kWebSiteUrl, this);
  web_caption_->setObjectName("webCaption");
  web_caption_->setCursor(Qt::PointingHandCursor);
  web_caption_->installEventFilter(this);

  auto* top = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addLayout(form);
  left->addWidget(copy_names);
  left->addWidget(set_table_type);
  left->addStretch();
  // Stretch 2:3 gives the field list three fifths of any extra width.
  top->addLayout(left, 2);
  top->addWidget(fields, 3);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  auto* close = new QPushButton("Close", this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(web_caption_);
  bottom->addStretch();
  bottom->addWidget(close);
  layout->addLayout(bottom);
  resize(900, 420);
}

bool TfrmTableInfo::eventFilter(QObject* watched, QEvent* event) {
  // Both the header-size label and the address caption react on release, and the event is consumed
  // there.
  if ((watched == header_size_label_ || watched == web_caption_) && event->type() == QEvent::MouseButtonRelease) {
    Ui().Inform(this, Q(TDbfTable::Version()));
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmTableInfo::Fill() {
  TDbfTable& dbf = window_->Dbf1();
  // With no open table, the field list is emptied while the other boxes keep what the last fill
  // put in them.
  if (!dbf.Active()) {
    fields->clear();
    return;
  }
  const QString path = Q(dbf.FullFileName());
  if (!QFileInfo(path).isFile()) throw std::runtime_error("Error reading: [" + S(path) + "]");
  // Straight from the file: the stored count may differ from the one the table works with.
  QFile file(path);
  QByteArray head;
  // If open fails, head stays empty, so an unopenable file reports the same short-read error as a
  // file under 30 bytes.
  if (file.open(QIODevice::ReadOnly)) head = file.read(30);
  if (head.size() < 30) throw std::runtime_error("Read beyond end of file: \"" + S(path) + "\"");
  // The 30 header bytes are turned into display strings for the boxes and flags below.
  const THeaderTexts t = DecodeHeader(reinterpret_cast<const unsigned char*>(head.constData()));
  file_type->setText(t.file_type);
  // The whole type name shows, however long: the box grows to it.
  file_type->setMinimumWidth(file_type->fontMetrics().horizontalAdvance(t.file_type) +
                             2 * file_type->fontMetrics().averageCharWidth() + 8);
  // Cursor at 0 so the start of the type name is shown.
  file_type->setCursorPosition(0);
  setWindowTitle("Table Info - " + QFileInfo(path).fileName());
  records->setText(t.records);
  header_size->setText(t.header_size);
  record_size->setText(t.record_size);
  last_updated->setText(t.last_updated);
  indexed->setChecked(t.indexed);
  encryption->setChecked(t.encrypted);
  language->setText(t.language);
  // Rows are rebuilt on each fill, and numbering counts FieldDefs from 1, so the third definition
  // shows Field No. 3.
  fields->clear();
  int no = 0;
  for (const TFieldDef& d : dbf.FieldDefs) {
    auto* row = new QTreeWidgetItem({Q(d.Name), FieldTypeText(d.DataType), QString::number(d.Size), QString::number(++no)});
    row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    fields->addTopLevelItem(row);
  }
}

void TfrmTableInfo::CopyFieldNames() {
  QString text;
  // Each name is followed by CRLF, the last one too: fields A and B give "A\r\nB\r\n", and an
  // empty list puts an empty string on the clipboard.
  for (int i = 0; i < fields->topLevelItemCount(); ++i) text += fields->topLevelItem(i)->text(0) + "\r\n";
  Ui().SetClipboardText(text);
}

// ------------------------------------------------------------------------------------------
// Locate

TfrmSearch::TfrmSearch(TForm1* window) : QDialog(window), window_(window) {
  setObjectName("frmSearch");
  setWindowTitle("Locate");
  field = new TRefillCombo(this);
  field->setObjectName("field");
  field->setEditable(true);
  // NoInsert keeps typed names out of the item list, so the list holds only what the table
  // supplies.
  field->setInsertPolicy(QComboBox::NoInsert);
  // Opening the drop-down refills it with the grid's visible columns, while Prepare fills it with
  // every field; the typed text survives both.
  field->OnDropDown = [this] { FillSorted(field, VisibleFieldNames(*window_)); };
  value = new QLineEdit(this);
  value->setObjectName("value");
  case_insensitive = new QCheckBox("Case Insensitve", this);
  case_insensitive->setChecked(true);
  partial = new QCheckBox("Partial Search", this);
  partial->setChecked(true);
  auto* form = new QFormLayout;
  form->addRow("Field", field);
  form->addRow("Value", value);
  form->addRow(QString(), case_insensitive);
  form->addRow(QString(), partial);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("ok");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  connect(ok, &QPushButton::clicked, this, [this] {
    // The dialog closes only when Find reports success, so a failed locate leaves the entries in
    // place for correction.
    if (Find()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(ButtonRow({ok, cancel}));
}

void TfrmSearch::Prepare() {
  QStringList names;
  TDbfTable& dbf = window_->Dbf1();
  if (dbf.Active())
    for (int i = 0; i < dbf.FieldCount(); ++i) names << Q(dbf.Fields(i).FieldName());
  // Clearing first makes each Prepare start from all of the table's fields rather than the
  // visible-only list left by the last drop-down.
  field->clear();
  FillSorted(field, names);
}

bool TfrmSearch::Find() {
  TDbfTable& dbf = window_->Dbf1();
  // With no open table there is nothing to locate, and true lets the dialog close.
  if (!dbf.Active()) return true;
  try {
    WaitCursor wait;
    // The value is always passed as a string, with the case and partial options taken from the two
    // check boxes; any exception is shown and false keeps the dialog open.
    dbf.Locate(S(field->currentText()), {TVariant::String(S(value->text()))},
               TLocateOptions{case_insensitive->isChecked(), partial->isChecked()});
  } catch (const std::exception& e) {
    Ui().ShowError(this, QString::fromUtf8(e.what()));
    return false;
  }
  // Resync makes the grid show the record Locate moved to.
  window_->Grid()->Resync();
  return true;
}

// ------------------------------------------------------------------------------------------
// Select Field

TfrmSelectField::TfrmSelectField(TForm1* window) : QDialog(window), window_(window) {
  setObjectName("frmSelectField");
  setWindowTitle("Select Field");
  field = new TRefillCombo(this);
  field->setObjectName("field");
  field->setEditable(true);
  field->setInsertPolicy(QComboBox::NoInsert);
  field->OnDropDown = [this] { FillSorted(field, VisibleFieldNames(*window_)); };
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  connect(ok, &QPushButton::clicked, this, [this] {
    // Go runs and the dialog closes whether or not any column matched.
    Go();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(field);
  layout->addLayout(ButtonRow({ok, cancel}));
  resize(300, height());
}

void TfrmSelectField::Go() {
  // The text is upper-cased, then compared exactly with each title, so "name" finds a column
  // titled "NAME" but not one titled "Name"; hidden columns take part, and every match is passed
  // to SelectField.
  const QString wanted = field->currentText().toUpper();
  for (const auto& [f, title] : GridColumns(*window_))
    if (title == wanted) window_->Grid()->SelectField(f);
}

// ------------------------------------------------------------------------------------------
// Word Search

TfrmWordSearch::TfrmWordSearch(TForm1* window) : QDialog(window), window_(window) {
  setObjectName("frmWordSearch");
  setWindowTitle("Word Search");
  word = new QLineEdit(this);
  word->setObjectName("word");
  case_insensitive = new QCheckBox("Case Insensitive", this);
  case_insensitive->setChecked(true);
  auto* form = new QFormLayout;
  form->addRow("Word", word);
  form->addRow(QString(), case_insensitive);
  auto* first = new QPushButton("Find First", this);
  auto* next = new QPushButton("Find Next", this);
  // Find Next is the default button, so Enter continues the search from the current record.
  next->setDefault(true);
  auto* close = new QPushButton("Close", this);
  connect(first, &QPushButton::clicked, this, [this] { FindNext(true); });
  connect(next, &QPushButton::clicked, this, [this] { FindNext(false); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(ButtonRow({first, next, close}));
}

bool TfrmWordSearch::FindNext(bool from_start) {
  TDbfTable& dbf = window_->Dbf1();
  const QString wanted = word->text();
  // The search stops before any record moves if the table is closed, the word is empty, or
  // PostPending returns false.
  if (!dbf.Active() || wanted.isEmpty() || !PostPending(dbf, this)) return false;
  const Qt::CaseSensitivity cs = case_insensitive->isChecked() ? Qt::CaseInsensitive : Qt::CaseSensitive;
  std::vector<int> text_fields;
  // The text fields are collected once, before the scan, rather than tested again on each record.
  for (int i = 0; i < dbf.FieldCount(); ++i)
    if (IsTextField(dbf.Fields(i))) text_fields.push_back(i);
  int found_field = -1;
  {
    WaitCursor wait;
    // Controls stay disabled for the whole scan so the grid does not follow each step; both exit
    // paths below enable them again.
    dbf.DisableControls();
    try {
      // The starting record is remembered so the table can return to it when nothing is found.
      const TBookmark start = dbf.GetBookmark();
      if (from_start) dbf.First();
      else if (!dbf.Eof()) dbf.Next();
      // Find Next starts one past the current record; if the table is already at Eof, moved is
      // false and nothing is scanned.
      const bool moved = from_start || !dbf.Eof();
      // The break below leaves the loop before its Next step runs, so the matching record stays
      // current; without it the table would move one record past the match.
      for (; moved && !dbf.Eof() && found_field < 0; dbf.Next()) {
        for (int i : text_fields)
          if (Q(dbf.Fields(i).AsString()).contains(wanted, cs)) {
            found_field = i;
            break;
          }
        if (found_field >= 0) break;
      }
      // Example: Find Next on the last record reaches Eof at once, nothing is scanned, and the
      // table goes back to that last record.
      if (found_field < 0 && start != kNoBookmark) dbf.GotoBookmark(start);
    } catch (const std::exception& e) {
      // The normal EnableControls is skipped on this path, so it runs here; the wait cursor is
      // lifted while the error box shows and set again before the WaitCursor scope ends.
      dbf.EnableControls();
      QApplication::restoreOverrideCursor();
      Ui().ShowError(this, QString::fromUtf8(e.what()));
      QApplication::setOverrideCursor(Qt::WaitCursor);
      return false;
    }
    dbf.EnableControls();
  }
  // Resync runs in both outcomes, so the grid shows either the found record or the restored start.
  window_->Grid()->Resync();
  if (found_field < 0) {
    Ui().Inform(this, "\"" + wanted + "\" was not found.");
    return false;
  }
  // The first text field, in field order, that contains the word is the one selected.
  window_->Grid()->SelectField(found_field);
  return true;
}

// ------------------------------------------------------------------------------------------
// Show / Hide Columns

TfrmColumns::TfrmColumns(TForm1* window) : QDialog(window), window_(window) {
  setObjectName("frmColumns");
  setWindowTitle("Show / Hide Columns");
  auto* layout = new QVBoxLayout(this);
  auto* note = new QLabel("Note: You can choose what columns are printed or exported by \nhiding \ncolumns. Right click to show or hide a column.", this);
  layout->addWidget(note);
  list = new QTreeWidget(this);
  list->setObjectName("columns");
  list->setRootIsDecorated(false);
  list->setHeaderLabels({"Column", "Status"});
  list->setColumnWidth(0, 260);
  list->setColumnWidth(1, 80);
  list->setToolTip("Right click to change status.");
  // ActionsContextMenu turns the list's actions into its right-click menu, in the order they are
  // added.
  list->setContextMenuPolicy(Qt::ActionsContextMenu);
  act_show = new QAction("Show", list);
  act_hide = new QAction("Hide", list);
  auto* separator = new QAction(list);
  separator->setSeparator(true);
  act_show_all = new QAction("Show All", list);
  act_hide_all = new QAction("Hide All", list);
  list->addActions({act_show, act_hide, separator, act_show_all, act_hide_all});
  connect(act_show, &QAction::triggered, this, [this] { SetSelected(true); });
  connect(act_hide, &QAction::triggered, this, [this] { SetSelected(false); });
  connect(act_show_all, &QAction::triggered, this, [this] { SetAll(true); });
  connect(act_hide_all, &QAction::triggered, this, [this] { SetAll(false); });
  layout->addWidget(list, 1);
  auto* close = new QPushButton("&Close", this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addLayout(ButtonRow({close}));
  resize(400, 420);
}

void TfrmColumns::Fill() {
  list->clear();
  for (const auto& [f, title] : GridColumns(*window_)) {
    // Rows show the field name, not the grid's header title.
    auto* row = new QTreeWidgetItem({Q(window_->Dbf1().Fields(f).FieldName()),
                                     window_->Grid()->ColumnVisible(f) ? "Visible" : "Hidden"});
    // The field index is stored in each row so that Show and Hide find the right grid column,
    // since rows follow screen order.
    row->setData(0, Qt::UserRole, f);
    list->addTopLevelItem(row);
  }
}

void TfrmColumns::SetSelected(bool visible) {
  QTreeWidgetItem* row = list->currentItem();
  // With no current row or no open table, nothing changes.
  if (!row || !window_->Dbf1().Active()) return;
  window_->Grid()->SetColumnVisible(row->data(0, Qt::UserRole).toInt(), visible);
  row->setText(1, visible ? "Visible" : "Hidden");
}

void TfrmColumns::SetAll(bool visible) {
  if (!window_->Dbf1().Active()) return;
  // Every listed row is set, whatever its current status, and its status text is updated to match.
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    window_->Grid()->SetColumnVisible(row->data(0, Qt::UserRole).toInt(), visible);
    row->setText(1, visible ? "Visible" : "Hidden");
  }
}

// ------------------------------------------------------------------------------------------
// About

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutBox");
  setWindowTitle("About");
  auto* layout = new QVBoxLayout(this);
  auto* product = new QLabel("Lumbra", this);
  QFont f = product->font();
  f.setBold(true);
  // Example: a 9-point font becomes 14.4 points.
  f.setPointSizeF(f.pointSizeF() * 1.6);
  product->setFont(f);
  layout->addWidget(product);
  version = new QLabel(QString("Version ") + TForm1::kVersion, this);
  version->setObjectName("version");
  // A release on the version label shows the table library's version through eventFilter.
  version->installEventFilter(this);
  layout->addWidget(version);
  layout->addWidget(new QLabel("Check the website for updates and additional information.", this));
  auto* link = new QLabel(QString("<a href=\"%1\">%1</a>").arg(kWebSiteUrl), this);
  link->setObjectName("webLink");
  // The link is clickable with the mouse; linkActivated hands the address to Ui().OpenUrl.
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  link->setCursor(Qt::PointingHandCursor);
  connect(link, &QLabel::linkActivated, this, [](const QString& u) { Ui().OpenUrl(u); });
  layout->addWidget(link);
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addLayout(ButtonRow({ok}));
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
  // The release is consumed so the label does nothing further with it.
  if (watched == version && event->type() == QEvent::MouseButtonRelease) {
    Ui().Inform(this, Q("DBF Version: " + TDbfTable::Version()));
    return true;
  }
  return QDialog::eventFilter(watched, event);
}
