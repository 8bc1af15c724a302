// New tables and changes to the fields of the open table.
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QVBoxLayout>

#include "DialogTexts.h"
#include "DialogUtil.h"
#include "LumbraDialogs.h"
#include "MainWindow.h"
#include "UiSeam.h"

using namespace lumdlg;

namespace {

// kTableTypes[i] and kTableLevels[i] describe the same entry, so both arrays must keep the same
// order and length; LevelAt, LevelName and TfrmSetTableType::Prepare all assume four entries.
const char* const kTableTypes[] = {"xBaseIII", "xBaseIV", "xBaseVII", "xFoxPro"};
const int kTableLevels[] = {3, 4, 7, 25};

QComboBox* TableTypeList(QWidget* parent) {
  auto* box = new QComboBox(parent);
  // Items are added in array order, so a combo index is also an index into kTableLevels.
  for (const char* t : kTableTypes) box->addItem(t);
  return box;
}

// Any index outside the four entries, such as -1 when nothing is chosen, falls back to level 7.
int LevelAt(int index) { return index >= 0 && index < 4 ? kTableLevels[index] : 7; }

QString LevelName(int level) {
  for (int i = 0; i < 4; ++i)
    if (kTableLevels[i] == level) return kTableTypes[i];
  // A level with no entry is shown as its number, e.g. 5 gives "5".
  return QString::number(level);
}

// The open table's fields, each copied from itself, ready to be changed.
TDbfFieldDefs CopyOfFields(const TDbfTable& table) {
  // The copy keeps the native definitions' version, and each definition is assigned from native[i]
  // together with its own index i.
  const TDbfFieldDefs& native = table.NativeFieldDefs();
  TDbfFieldDefs defs(native.Version());
  for (int i = 0; i < native.Count(); ++i) defs.AddEmpty().AssignFrom(native[i], i);
  return defs;
}

bool NeedsOpenTable(TForm1& window, QWidget* parent) {
  if (window.Dbf1().Active()) return true;
  Ui().ShowError(parent, "No table is open.");
  return false;
}

// Closes the table, rewrites it with `defs` and opens it again; a failure is shown and the
// table is opened as it was. True when the new structure is in place.
bool Restructure(TForm1& window, QWidget* parent, const TDbfFieldDefs& defs) {
  TDbfTable& dbf = window.Dbf1();
  // The path is taken before the table is closed, for the reopen below.
  const QString path = Q(dbf.FullFileName());
  bool ok = true;
  {
    // The wait cursor's scope ends before Reopen, so reopening runs under the normal cursor.
    WaitCursor wait;
    try {
      dbf.Close();
      dbf.ChangeStructure(&defs, false);
    } catch (const std::exception& e) {
      ok = false;
      // The override cursor is lifted while the error box is up and set again afterwards, so
      // WaitCursor's destructor still has one to remove.
      QApplication::restoreOverrideCursor();
      Ui().ShowError(parent, QString::fromUtf8(e.what()));
      QApplication::setOverrideCursor(Qt::WaitCursor);
    }
  }
  // Reopen runs whether the change worked or not.
  Reopen(window, path);
  return ok;
}

}  // namespace

// OnDropDown runs before the list opens, so it can refill the items just before they are shown; an
// empty callback is skipped.
void TRefillCombo::showPopup() {
  if (OnDropDown) OnDropDown();
  QComboBox::showPopup();
}

// ------------------------------------------------------------------------------------------
// New Table

TfrmNew::TfrmNew(TForm1* window) : QDialog(window), window_(window) {
  setObjectName("frmNew");
  setWindowTitle("New Table");
  // The instructions panel goes on the left and the field editor on the right.
  auto* outer = new QHBoxLayout(this);

  auto* help = new QFrame(this);
  help->setFrameShape(QFrame::StyledPanel);
  help->setMaximumWidth(230);
  auto* help_layout = new QVBoxLayout(help);
  auto* heading = new QLabel("Instructions", help);
  QFont hf = heading->font();
  hf.setBold(true);
  heading->setFont(hf);
  help_layout->addWidget(heading);
  for (const char* text :
       {"1. Select the DBF format you want from the Table Type box. Note different formats allow different field types.",
        "2. Enter field name, type and size and click the add button. It will then be added to the list above. ",
        "You can make corrections by right clicking on the list.",
        "3. When all your fields have been added click the save button to save the table to a DBF file."}) {
    auto* l = new QLabel(text, help);
    l->setWordWrap(true);
    help_layout->addWidget(l);
  }
  help_layout->addStretch();
  outer->addWidget(help);

  auto* right = new QVBoxLayout;
  auto* type_row = new QHBoxLayout;
  type_row->addWidget(new QLabel("Table Type", this));
  table_type = TableTypeList(this);
  table_type->setObjectName("tableType");
  // Index 2 is xBaseVII, level 7.
  table_type->setCurrentIndex(2);
  type_row->addWidget(table_type);
  type_row->addStretch();
  right->addLayout(type_row);

  fields = new QTreeWidget(this);
  fields->setObjectName("fieldList");
  fields->setRootIsDecorated(false);
  fields->setHeaderLabels({"Field Name", "Type", "Size", "Precision"});
  fields->setColumnWidth(0, 200);
  fields->setColumnWidth(1, 80);
  fields->setColumnWidth(2, 60);
  fields->setColumnWidth(3, 60);
  fields->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  fields->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* remove = new QAction("Remove", fields);
  remove->setObjectName("actRemoveRow");
  connect(remove, &QAction::triggered, this, &TfrmNew::RemoveRow);
  auto* up = new QAction("Move Up", fields);
  up->setObjectName("actMoveUp");
  connect(up, &QAction::triggered, this, &TfrmNew::MoveUp);
  fields->addAction(remove);
  fields->addAction(up);
  right->addWidget(fields, 1);

  auto* entry = new QGridLayout;
  entry->addWidget(new QLabel("Field Name", this), 0, 0);
  entry->addWidget(new QLabel("Type", this), 0, 1);
  entry->addWidget(new QLabel("Size", this), 0, 2);
  entry->addWidget(new QLabel("Precision", this), 0, 3);
  field_name = new QLineEdit(this);
  field_name->setObjectName("fieldName");
  field_type = new QComboBox(this);
  field_type->setObjectName("fieldType");
  size = new QLineEdit(this);
  size->setObjectName("size");
  size->setAlignment(Qt::AlignRight);
  // Precision starts at "0"; the size box starts empty.
  precision = new QLineEdit("0", this);
  precision->setObjectName("precision");
  precision->setAlignment(Qt::AlignRight);
  required = new QCheckBox("Required Field", this);
  required->setObjectName("required");
  entry->addWidget(field_name, 1, 0);
  entry->addWidget(field_type, 1, 1);
  entry->addWidget(size, 1, 2);
  entry->addWidget(precision, 1, 3);
  entry->addWidget(required, 2, 0);
  entry->setColumnStretch(0, 3);
  right->addLayout(entry);

  auto* buttons = new QHBoxLayout;
  add_button = new QPushButton("Add Field", this);
  add_button->setObjectName("addField");
  create_button = new QPushButton("Create Table", this);
  create_button->setObjectName("createTable");
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cancel");
  buttons->addStretch();
  buttons->addWidget(add_button);
  buttons->addWidget(create_button);
  buttons->addWidget(cancel);
  right->addLayout(buttons);
  outer->addLayout(right, 1);

  // Changing the table type refills the field types for the new level.
  connect(table_type, &QComboBox::currentIndexChanged, this, &TfrmNew::FillTypes);
  // activated fires only on a user choice, so AddFieldRow setting the index to -1 does not run
  // TypeChosen.
  connect(field_type, &QComboBox::activated, this, &TfrmNew::TypeChosen);
  connect(add_button, &QPushButton::clicked, this, &TfrmNew::AddFieldRow);
  // created holds the new table's path; the dialog is accepted only when CreateTable returns one.
  connect(create_button, &QPushButton::clicked, this, [this] {
    created = CreateTable();
    if (!created.isEmpty()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  FillTypes();
  resize(760, 420);
}

// The type list is rebuilt each time the dialog is shown as well as at construction.
void TfrmNew::showEvent(QShowEvent* e) {
  FillTypes();
  QDialog::showEvent(e);
}

int TfrmNew::Level() const { return LevelAt(table_type->currentIndex()); }

void TfrmNew::ClearFields() { fields->clear(); }

// The previous choice is kept when the new list has the same text; otherwise findText gives -1 and
// nothing is selected.
void TfrmNew::FillTypes() {
  const QString was = field_type->currentText();
  field_type->clear();
  field_type->addItems(NewTableTypes(Level()));
  field_type->setCurrentIndex(field_type->findText(was));
}

// Text and Memo get a default size of 50 that can be edited; every other type gets size 0 with the
// box locked.
void TfrmNew::TypeChosen() {
  const QString t = field_type->currentText();
  const bool sized = t == "Text" || t == "Memo";
  size->setText(sized ? "50" : "0");
  size->setEnabled(sized);
}

// Copies the entry row into the list as plain text, with no checks; types are checked when the
// table is created. The entry boxes are then reset, and the size box is enabled again in case the
// last type had locked it.
void TfrmNew::AddFieldRow() {
  auto* row = new QTreeWidgetItem({field_name->text(), field_type->currentText(), size->text(), precision->text()});
  row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  fields->addTopLevelItem(row);
  field_name->clear();
  field_type->setCurrentIndex(-1);
  size->setEnabled(true);
  required->setChecked(false);
}

// Deleting an item removes it from the tree; with no current item this deletes null and nothing
// happens.
void TfrmNew::RemoveRow() { delete fields->currentItem(); }

// Moves the current row up one place, wrapping the top row to the bottom; e.g. with 3 rows, row 0
// goes to 2 and row 2 goes to 1.
void TfrmNew::MoveUp() {
  QTreeWidgetItem* item = fields->currentItem();
  const int count = fields->topLevelItemCount();
  if (!item || count < 2) return;
  const int at = fields->indexOfTopLevelItem(item);
  fields->takeTopLevelItem(at);
  fields->insertTopLevelItem(at == 0 ? count - 1 : at - 1, item);
  fields->setCurrentItem(item);
}

// Asks for the file, builds definitions from the list rows and writes the new table, then opens it
// in the main window. It returns the absolute path, or an empty string on cancel or on any
// failure.
QString TfrmNew::CreateTable() {
  QString path = Ui().SaveFileName(this, "DBF File|*.dbf");
  if (path.isEmpty()) return {};
  // A name with no suffix gets ".dbf", e.g. "data" becomes "data.dbf"; "data.txt" is kept as it
  // is.
  if (QFileInfo(path).suffix().isEmpty()) path += ".dbf";
  path = QFileInfo(path).absoluteFilePath();
  if (fields->topLevelItemCount() == 0) {
    Ui().ShowError(this, "Add at least one field before creating the table.");
    return {};
  }
  const int level = Level();
  TDbfFieldDefs defs(VersionOfLevel(level));
  char previous = 0;
  for (int i = 0; i < fields->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = fields->topLevelItem(i);
    // Each row is converted for the chosen level, and the previous row's letter is passed in as
    // well.
    const TNativeField f = NewTableField(row->text(1), row->text(2), row->text(3), level, previous);
    // A zero letter means the row's type text gave no field type at this level, and creation
    // stops.
    if (!f.letter) {
      Ui().ShowError(this, "The field \"" + row->text(0) + "\" has no type.");
      return {};
    }
    previous = f.letter;
    // Only the name is trimmed; size and precision come from NewTableField.
    defs.AddNative(S(row->text(0).trimmed()), f.letter, f.size, f.precision);
  }
  if (QFileInfo::exists(path) &&
      Ui().Ask(this, "The file \"" + path + "\" already exists. Replace it?") != TUiSeam::Answer::Yes)
    return {};
  TDbfTable& dbf = window_->Dbf1();
  // Pending edits of the open table are handled before it is closed; a false result stops
  // creation.
  if (!PostPending(dbf, this)) return {};
  const bool was_open = dbf.Active();
  const QString was_path = Q(dbf.FullFileName());
  try {
    // The open table is closed before the file is written; on failure it is reopened from
    // was_path.
    dbf.Close();
    WaitCursor wait;
    // The table is written through a separate TDbfTable at the temporary path that CreateReplacing
    // hands to the lambda.
    CreateReplacing(path, [&](const QString& temp) {
      TDbfTable t;
      t.SetTableLevel(level);
      t.SetTableName(S(temp));
      t.CreateTableFile(&defs);
    });
  } catch (const std::exception& e) {
    Ui().ShowError(this, QString::fromUtf8(e.what()));
    // Nothing was made; the table that was open stays so.
    if (was_open) Reopen(*window_, was_path);
    return {};
  }
  // The main table's level is set before Reopen, so the new file opens at the chosen level.
  dbf.SetTableLevel(level);
  Reopen(*window_, path);
  // The rows are cleared only on success, so after a failure they are still there for another try.
  fields->clear();
  return path;
}

// ------------------------------------------------------------------------------------------
// Add Field

TfrmAddField::TfrmAddField(TForm1* window) : QDialog(window), window_(window) {
  setObjectName("frmAddField");
  setWindowTitle("Add Field");
  auto* form = new QFormLayout;
  table_name = new QLineEdit(this);
  table_name->setReadOnly(true);
  table_type = new QLineEdit(this);
  table_type->setReadOnly(true);
  field_name = new QLineEdit(this);
  field_name->setObjectName("fieldName");
  // Field names are limited to 64 characters in the box.
  field_name->setMaxLength(64);
  field_type = new QComboBox(this);
  field_type->setObjectName("fieldType");
  // The type list does not depend on the level; AddField resolves the letter for the table's
  // level.
  field_type->addItems(AddFieldTypes());
  size = new QLineEdit("30", this);
  size->setObjectName("size");
  precision = new QLineEdit(this);
  precision->setObjectName("precision");
  required = new QCheckBox("Required", this);
  form->addRow("Table Name", table_name);
  form->addRow("Table Type", table_type);
  form->addRow("FieldName", field_name);
  form->addRow("Field Type", field_type);
  form->addRow("Size", size);
  form->addRow("Precision", precision);
  form->addRow(QString(), required);
  auto* add = new QPushButton("Add", this);
  add->setObjectName("add");
  // The default button, so Enter adds the field.
  add->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  connect(add, &QPushButton::clicked, this, [this] {
    if (AddField()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(add);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
}

// Fills the read-only name and type boxes from the open table; both are empty when no table is
// active.
void TfrmAddField::Prepare() {
  TDbfTable& dbf = window_->Dbf1();
  table_name->setText(dbf.Active() ? QFileInfo(Q(dbf.FullFileName())).fileName() : QString());
  table_type->setText(dbf.Active() ? LevelName(dbf.TableLevel()) : QString());
}

bool TfrmAddField::AddField() {
  if (!NeedsOpenTable(*window_, this)) return false;
  TDbfTable& dbf = window_->Dbf1();
  const QString name = field_name->text().trimmed();
  if (name.isEmpty()) {
    Ui().ShowError(this, "Enter a field name.");
    return false;
  }
  const QString entry = field_type->currentText();
  // A zero letter means the chosen type is not available at the table's level.
  const char letter = AddFieldLetter(entry, dbf.TableLevel());
  if (!letter) {
    Ui().ShowError(this, "Choose a field type.");
    return false;
  }
  if (Ui().Ask(this, "Add the field \"" + name + "\"? The table is rewritten; its present version is kept as a numbered backup.") !=
      TUiSeam::Answer::Yes)
    return false;
  // Pending edits are handled before the definitions are copied and the table is rewritten.
  if (!PostPending(dbf, this)) return false;
  TDbfFieldDefs defs = CopyOfFields(dbf);
  // Only "CURRENCY" gets precision 4; every other type gets 0, and AddFieldSize parses the size
  // text.
  defs.AddNative(S(name), letter, AddFieldSize(size->text()), entry == "CURRENCY" ? 4 : 0);
  // Restructure has already shown any failure.
  if (!Restructure(*window_, this, defs)) return false;
  Ui().Inform(this, "New field added");
  return true;
}

// ------------------------------------------------------------------------------------------
// Remove Field

TfrmRemoveColumn::TfrmRemoveColumn(TForm1* window) : QDialog(window), window_(window) {
  setObjectName("frmRemoveColumn");
  setWindowTitle("Remove Field");
  auto* layout = new QVBoxLayout(this);
  auto* warning = new QLabel("Warning !", this);
  QFont f = warning->font();
  f.setBold(true);
  warning->setFont(f);
  layout->addWidget(warning);
  auto* text = new QLabel("This option will delete the field column and all data residing in that column.", this);
  text->setWordWrap(true);
  layout->addWidget(text);
  layout->addWidget(new QLabel("Select Field Name", this));
  names = new QListWidget(this);
  names->setObjectName("names");
  layout->addWidget(names, 1);
  auto* buttons = new QHBoxLayout;
  auto* remove = new QPushButton("Remove", this);
  remove->setObjectName("remove");
  auto* close = new QPushButton("Close", this);
  buttons->addStretch();
  buttons->addWidget(remove);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  // After a removal, the list is refilled from the new structure and the dialog stays open for
  // more.
  connect(remove, &QPushButton::clicked, this, [this] {
    if (RemoveField()) Prepare();
  });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmRemoveColumn::Prepare() {
  names->clear();
  TDbfTable& dbf = window_->Dbf1();
  if (!dbf.Active()) return;
  // Fields are listed in definition order, so a list row is also a definition index.
  for (const TDbfFieldDef& d : dbf.NativeFieldDefs()) names->addItem(Q(d.FieldName()));
}

bool TfrmRemoveColumn::RemoveField() {
  const int at = names->currentRow();
  // A current row alone is not enough; the item must also be selected.
  if (at < 0 || !names->currentItem() || !names->currentItem()->isSelected()) return false;
  if (!NeedsOpenTable(*window_, this)) return false;
  TDbfTable& dbf = window_->Dbf1();
  if (Ui().Ask(this, "Are you sure you wish to delete the field column") != TUiSeam::Answer::Yes) return false;
  TDbfFieldDefs defs = CopyOfFields(dbf);
  // Guards against the list and the table's fields being out of step.
  if (at >= defs.Count()) return false;
  // The only remaining field cannot be removed.
  if (defs.Count() == 1) {
    Ui().ShowError(this, "A table needs at least one field; the last one cannot be removed.");
    return false;
  }
  if (!PostPending(dbf, this)) return false;
  TDbfFieldDefs kept(defs.Version());
  // Every other field is copied with its index i in defs, so indexes after the removed one are
  // kept as they were; e.g. removing 1 of 3 copies defs[0] with 0 and defs[2] with 2.
  for (int i = 0; i < defs.Count(); ++i)
    if (i != at) kept.AddEmpty().AssignFrom(defs[i], i);
  // Exclusive is set only for the rewrite and reset as soon as Restructure returns, whatever the
  // result.
  dbf.Exclusive = true;
  const bool ok = Restructure(*window_, this, kept);
  dbf.Exclusive = false;
  return ok;
}

// ------------------------------------------------------------------------------------------
// Alter Field Type

TfrmAlterField::TfrmAlterField(TForm1* window) : QDialog(window), window_(window) {
  setObjectName("frmAlterField");
  setWindowTitle("Alter Field Type");
  auto* form = new QFormLayout;
  field = new QComboBox(this);
  field->setObjectName("field");
  field_type = new QComboBox(this);
  field_type->setObjectName("fieldType");
  field_type->addItems(AddFieldTypes());
  size = new QLineEdit("30", this);
  size->setObjectName("size");
  precision = new QLineEdit("0", this);
  precision->setObjectName("precision");
  form->addRow("Field", field);
  form->addRow("Field Type", field_type);
  form->addRow("Size", size);
  form->addRow("Precision", precision);
  auto* alter = new QPushButton("Alter", this);
  alter->setObjectName("alter");
  auto* cancel = new QPushButton("Cancel", this);
  connect(alter, &QPushButton::clicked, this, [this] {
    if (Alter()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Choosing a field copies its present size and precision into the boxes; an index out of range,
  // as when Prepare clears the list, is ignored.
  connect(field, &QComboBox::currentIndexChanged, this, [this](int i) {
    TDbfTable& dbf = window_->Dbf1();
    if (i < 0 || !dbf.Active() || i >= dbf.NativeFieldDefs().Count()) return;
    const TDbfFieldDef& d = dbf.NativeFieldDefs()[i];
    size->setText(QString::number(d.Size()));
    precision->setText(QString::number(d.Precision()));
  });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(alter);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
}

void TfrmAlterField::Prepare() {
  field->clear();
  TDbfTable& dbf = window_->Dbf1();
  if (!dbf.Active()) return;
  // Adding the first item to the emptied box makes it current, so the size and precision boxes are
  // filled from the first field.
  for (const TDbfFieldDef& d : dbf.NativeFieldDefs()) field->addItem(Q(d.FieldName()));
}

// Rewrites the table with one field changed to the chosen type. It returns false without a message
// when no field is chosen or the type has no letter at the table's level.
bool TfrmAlterField::Alter() {
  if (!NeedsOpenTable(*window_, this)) return false;
  TDbfTable& dbf = window_->Dbf1();
  const int at = field->currentIndex();
  const char letter = AddFieldLetter(field_type->currentText(), dbf.TableLevel());
  if (at < 0 || !letter) return false;
  if (Ui().Ask(this, "Change the field \"" + field->currentText() + "\" to " + field_type->currentText() +
                         "? The table is rewritten; its present version is kept as a numbered backup.") !=
      TUiSeam::Answer::Yes)
    return false;
  if (!PostPending(dbf, this)) return false;
  TDbfFieldDefs defs = CopyOfFields(dbf);
  if (at >= defs.Count()) return false;
  // The new definition is built fresh: only the name, the type letter and a positive size or
  // precision are set on it.
  TDbfFieldDef changed(defs.Version());
  changed.SetFieldName(defs[at].FieldName());
  changed.SetNativeFieldType(letter);
  bool ok = false;
  const int new_size = size->text().trimmed().toInt(&ok);
  // Text that is not a number, or a value of 0 or less, leaves the new definition's own default;
  // e.g. "abc" or "0" sets nothing.
  if (ok && new_size > 0) changed.SetSize(new_size);
  const int new_precision = precision->text().trimmed().toInt(&ok);
  if (ok && new_precision > 0) changed.SetPrecision(new_precision);
  // The field's own position at is passed, as CopyOfFields passes i for the other fields.
  changed.SetCopyFrom(at);
  defs[at] = changed;
  // A value that the new type cannot hold is the user's call: empty it or stop.
  dbf.OnRestructureValueError = [this](TDbfTable&, const std::string& message) {
    // The wait cursor is lifted for the question and set again afterwards; true means store the
    // value empty and go on.
    QApplication::restoreOverrideCursor();
    const bool empty = Ui().Ask(this, Q(message) + "\nStore the field empty in this record and go on?") == TUiSeam::Answer::Yes;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return empty;
  };
  const bool done = Restructure(*window_, this, defs);
  // The handler is cleared afterwards, so no other restructure asks this dialog's question.
  dbf.OnRestructureValueError = nullptr;
  return done;
}

// ------------------------------------------------------------------------------------------
// Set Table Type

TfrmSetTableType::TfrmSetTableType(TForm1* window) : QDialog(window), window_(window) {
  setObjectName("frmSetTableType");
  setWindowTitle("Set Table Type");
  auto* layout = new QVBoxLayout(this);
  auto* note = new QLabel("The records are written into a new table of the chosen type; the open table stays as it is.", this);
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Table Type", this));
  table_type = TableTypeList(this);
  table_type->setObjectName("tableType");
  row->addWidget(table_type, 1);
  layout->addLayout(row);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("ok");
  auto* cancel = new QPushButton("Cancel", this);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // The dialog is accepted only when Convert returns the new file's path.
  connect(ok, &QPushButton::clicked, this, [this] {
    if (!Convert().isEmpty()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Selects the entry that matches the open table's level; an unknown level leaves the previous
// selection.
void TfrmSetTableType::Prepare() {
  const int level = window_->Dbf1().TableLevel();
  for (int i = 0; i < 4; ++i)
    if (kTableLevels[i] == level) table_type->setCurrentIndex(i);
}

// Builds field definitions for the chosen level, asks for a different file, copies every record of
// the open table into it and opens the result in a new tab. It returns the path, or an empty
// string on any stop or failure.
QString TfrmSetTableType::Convert() {
  if (!NeedsOpenTable(*window_, this)) return {};
  TDbfTable& dbf = window_->Dbf1();
  const int level = LevelAt(table_type->currentIndex());
  const TXBaseVersion version = VersionOfLevel(level);
  // The fields at the new level: numbers keep their digits, other types take the level's
  // letter for their data type.
  TDbfFieldDefs defs(version);
  std::vector<int> sources;
  for (int i = 0; i < dbf.NativeFieldDefs().Count(); ++i) {
    const TDbfFieldDef& d = dbf.NativeFieldDefs()[i];
    if (d.NativeFieldType() == '0') continue;  // FoxPro's null flags belong to that format
    const char l = d.NativeFieldType();
    // N and F keep their letter, size and precision.
    if (l == 'N' || l == 'F') {
      defs.AddNative(d.FieldName(), l, d.Size(), d.Precision());
    } else if (l == 'C') {
      // Text longer than 255 is refused unless the target is xFoxPro.
      if (d.Size() > 255 && version != TXBaseVersion::xFoxPro) {
        Ui().ShowError(this, "The field \"" + Q(d.FieldName()) + "\" is longer than a " + kTableTypes[table_type->currentIndex()] +
                                 " text field can be.");
        return {};
      }
      defs.AddNative(d.FieldName(), 'C', d.Size(), 0);
    } else {
      // The letter is only checked here; the field itself is added by its generic FieldType.
      const char letter = LetterOfFieldType(d.FieldType(), version);
      if (!letter) {
        Ui().ShowError(this, "The field \"" + Q(d.FieldName()) + "\" has a type that a " +
                                 kTableTypes[table_type->currentIndex()] + " table cannot hold.");
        return {};
      }
      defs.Add(d.FieldName(), d.FieldType());
    }
    // sources[k] is the source index of output field k; skipped '0' fields shift the indexes, e.g.
    // fields C, 0, N give sources {0, 2}.
    sources.push_back(i);
  }
  QString path = Ui().SaveFileName(this, "DBF File|*.dbf");
  if (path.isEmpty()) return {};
  if (QFileInfo(path).suffix().isEmpty()) path += ".dbf";
  path = QFileInfo(path).absoluteFilePath();
  // The comparison uses absolute paths, so the open table cannot be chosen as its own target.
  if (path == QFileInfo(Q(dbf.FullFileName())).absoluteFilePath()) {
    Ui().ShowError(this, "Choose another file: the open table is the source of the new one.");
    return {};
  }
  if (QFileInfo::exists(path) &&
      Ui().Ask(this, "The file \"" + path + "\" already exists. Replace it?") != TUiSeam::Answer::Yes)
    return {};
  // Pending edits are posted first, since a second table reads the same file from disk.
  if (!PostPending(dbf, this)) return {};
  try {
    WaitCursor wait;
    CreateReplacing(path, [&](const QString& temp) {
      // The source is a separate read-only view of the same file with deleted records shown, so
      // those are copied too and marked deleted again in the output.
      TDbfTable source;
      source.SetTableName(dbf.FullFileName());
      source.SetReadOnly(true);
      source.SetShowDeleted(true);
      source.Open();
      TDbfTable out;
      out.SetTableLevel(level);
      out.SetTableName(S(temp));
      out.CreateTableFile(&defs);
      out.Open();
      for (source.First(); !source.Eof(); source.Next()) {
        out.Append();
        for (std::size_t k = 0; k < sources.size(); ++k)
          out.Fields(static_cast<int>(k)).SetValue(source.Fields(sources[k]).Value());
        out.Post();
        if (source.RecordIsDeleted()) out.Delete();
      }
      // Both tables are closed before CreateReplacing returns.
      out.Close();
      source.Close();
    });
  } catch (const std::exception& e) {
    Ui().ShowError(this, QString::fromUtf8(e.what()));
    return {};
  }
  // The new table opens in its own tab; the open table is left unchanged.
  window_->OpenInNewTab(path);
  return path;
}
