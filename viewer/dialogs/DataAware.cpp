/*
 * Binds a line edit and a plain-text editor to one named field of a data set. Each editor
 * registers itself as a data link when built, reloads its text on data events, and writes back
 * through SetAsString after starting an edit. Each editor's loading_ flag marks its own reloads
 * and writes, so the events they raise do not feed back into Load or Store. Detach, which each
 * destructor runs, unregisters the link and clears dataset_, after which FieldOf finds no field.
 */
#include "DataAware.h"

#include "DbfTable.h"
#include "TableText.h"
#include "UiSeam.h"

namespace {

// Passes the size explicitly, so bytes after an embedded NUL are kept.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Gives null for no data set, a closed one, or an empty name; callers then show empty, read-only
// text.
TField* FieldOf(TDataSet* ds, const QString& name) {
  if (!ds || !ds->Active() || name.isEmpty()) return nullptr;
  return ds->FindField(name.toStdString());
}

// Starts an edit when browsing; false (after saying why) when the record cannot be edited.
bool BeginEdit(TDataSet* ds, QWidget* w) {
  // Already editing or inserting: nothing to start.
  if (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert) return true;
  try {
    // An empty data set has no record to edit, so a new one is appended.
    if (ds->IsEmpty()) ds->Append();
    else ds->Edit();
    return true;
  } catch (const std::exception& e) {
    Ui().ShowError(w, QString::fromUtf8(e.what()));
    return false;
  }
}

}  // namespace

TDbLineEdit::TDbLineEdit(TDataSet* dataset, const QString& field, QWidget* parent)
    : QLineEdit(parent), dataset_(dataset), field_(field) {
  if (dataset_) dataset_->AddDataLink(this);
  // textEdited fires only for the user's typing, not for setText in Load, so dirty_ marks real
  // input.
  connect(this, &QLineEdit::textEdited, this, [this] { dirty_ = true; });
  connect(this, &QLineEdit::editingFinished, this, [this] { Store(); });
  Load();
}

TDbLineEdit::~TDbLineEdit() { Detach(); }

void TDbLineEdit::Detach() {
  if (dataset_) dataset_->RemoveDataLink(this);
  dataset_ = nullptr;
}

void TDbLineEdit::DataEvent(TDataSet&, TDataEvent event) {
  // While the user has unsaved typing, a state change (such as the edit Store starts) must not
  // overwrite it with the stored value.
  if (event == TDataEvent::deUpdateState && dirty_) return;
  Load();
}

void TDbLineEdit::Load() {
  // Store raises loading_ around its own writes, so the record events they cause do not reload the
  // text here.
  if (loading_) return;
  loading_ = true;
  TField* f = FieldOf(dataset_, field_);
  setText(f && !dataset_->IsEmpty() ? Q(f->DisplayText()) : QString());
  setReadOnly(!f || !dataset_->CanModify() || f->ReadOnly());
  dirty_ = false;
  loading_ = false;
}

void TDbLineEdit::Store() {
  if (!dirty_ || loading_) return;
  // Starting the edit reloads the record; what the user typed is taken first.
  const std::string typed = text().toStdString();
  dirty_ = false;
  TField* f = FieldOf(dataset_, field_);
  if (!f) return;
  if (const auto* table = dynamic_cast<const TDbfTable*>(dataset_);
      table && !ConfirmStorableText(this, *table, QString::fromStdString(typed))) {
    // The user refused: the field's stored value is shown again in place of the typed text.
    Load();
    return;
  }
  loading_ = true;
  const bool editing = BeginEdit(dataset_, this);
  loading_ = false;
  if (!editing) {
    Load();
    return;
  }
  try {
    loading_ = true;
    f->SetAsString(typed);
    loading_ = false;
  } catch (const std::exception& e) {
    loading_ = false;
    Ui().ShowError(this, QString::fromUtf8(e.what()));
  }
}

TDbMemo::TDbMemo(TDataSet* dataset, const QString& field, QWidget* parent)
    : QPlainTextEdit(parent), dataset_(dataset), field_(field) {
  if (dataset_) dataset_->AddDataLink(this);
  // textChanged also fires for setPlainText in Load; loading_ makes Store ignore that.
  connect(this, &QPlainTextEdit::textChanged, this, [this] { Store(); });
  Load();
}

TDbMemo::~TDbMemo() { Detach(); }

void TDbMemo::Detach() {
  if (dataset_) dataset_->RemoveDataLink(this);
  dataset_ = nullptr;
}

void TDbMemo::SetField(const QString& field) {
  field_ = field;
  Load();
}

void TDbMemo::DataEvent(TDataSet&, TDataEvent event) {
  // Our own writes come back as record changes; the text is already what the user sees.
  if (loading_ || event == TDataEvent::deUpdateState) return;
  Load();
}

void TDbMemo::Load() {
  loading_ = true;
  TField* f = FieldOf(dataset_, field_);
  setPlainText(f && !dataset_->IsEmpty() ? Q(f->AsString()) : QString());
  // A new value starts a fresh text, so characters accepted for the old one are asked about again.
  accepted_.clear();
  setReadOnly(!f || !dataset_->CanModify() || f->ReadOnly());
  loading_ = false;
}

void TDbMemo::Store() {
  if (loading_) return;
  TField* f = FieldOf(dataset_, field_);
  if (!f || isReadOnly()) return;
  // Asked once per character the table cannot hold, not at every key typed after it; a
  // character refused is taken out of the text again.
  if (const auto* table = dynamic_cast<const TDbfTable*>(dataset_)) {
    QString fresh;
    for (const QChar c : UnstorableChars(*table, toPlainText()))
      if (!accepted_.contains(c)) fresh += c;
    if (!fresh.isEmpty()) {
      if (!ConfirmUnstorable(this, *table, fresh)) {
        Load();
        return;
      }
      accepted_ += fresh;
    }
  }
  // Held across BeginEdit and the write, so DataEvent skips the reloads they trigger.
  loading_ = true;
  if (BeginEdit(dataset_, this)) {
    try {
      f->SetAsString(toPlainText().toStdString());
    } catch (const std::exception& e) {
      Ui().ShowError(this, QString::fromUtf8(e.what()));
    }
  }
  loading_ = false;
}
