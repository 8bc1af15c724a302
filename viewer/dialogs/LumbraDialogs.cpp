/*
 * Keeps one dialog per command in QPointer slots, builds each on first use through Make, and runs
 * every command through its dialog. A command gets its dialog from an accessor and, for most
 * commands, refreshes it with Prepare, Fill, Build, Bind or Load. It then shows the dialog: modal
 * ones through the replaceable RunModal, and the form, memo, picture and index windows modelessly
 * with show and raise. A slot whose dialog has been destroyed reads as null, so the next use
 * builds a new one. Every command here returns true, whatever the dialog did.
 */
#include "LumbraDialogs.h"

#include <QVBoxLayout>

#include "DbfGrid.h"
#include "DialogUtil.h"
#include "MainWindow.h"
#include "UiSeam.h"

using namespace lumdlg;

TLumbraDialogs::~TLumbraDialogs() {
  // The dialogs' editors watch the window's table; they go before the table does.
  for (QPointer<QDialog>* slot : {&new_, &add_, &remove_, &copy_, &alter_, &type_, &create_index_, &indexes_, &key_,
                                  &info_, &locate_, &select_, &word_, &columns_, &form_, &memo_, &picture_, &about_})
    delete slot->data();
}

template <class T, class... A>
T* TLumbraDialogs::Make(QPointer<QDialog>& slot, A&&... args) {
  // The arguments are used only when the slot is empty, either never filled or cleared by QPointer
  // when its dialog was destroyed; otherwise the existing dialog comes back unchanged. The
  // static_cast holds because each slot only ever receives the T its own accessor builds.
  if (!slot) slot = new T(std::forward<A>(args)...);
  return static_cast<T*>(slot.data());
}

TfrmNew* TLumbraDialogs::New(TForm1& w) { return Make<TfrmNew>(new_, &w); }
TfrmAddField* TLumbraDialogs::AddFieldDialog(TForm1& w) { return Make<TfrmAddField>(add_, &w); }
TfrmRemoveColumn* TLumbraDialogs::RemoveFieldDialog(TForm1& w) { return Make<TfrmRemoveColumn>(remove_, &w); }
TfrmAlterField* TLumbraDialogs::AlterFieldDialog(TForm1& w) { return Make<TfrmAlterField>(alter_, &w); }
TfrmSetTableType* TLumbraDialogs::SetTableTypeDialog(TForm1& w) { return Make<TfrmSetTableType>(type_, &w); }
TfrmCreateIndex* TLumbraDialogs::CreateIndexDialog(TForm1& w) { return Make<TfrmCreateIndex>(create_index_, &w); }
TfrmSearchKey* TLumbraDialogs::SearchKeyDialog(TForm1& w) { return Make<TfrmSearchKey>(key_, &w); }
TfrmSearch* TLumbraDialogs::LocateDialog(TForm1& w) { return Make<TfrmSearch>(locate_, &w); }
TfrmSelectField* TLumbraDialogs::SelectFieldDialog(TForm1& w) { return Make<TfrmSelectField>(select_, &w); }
TfrmWordSearch* TLumbraDialogs::WordSearchDialog(TForm1& w) { return Make<TfrmWordSearch>(word_, &w); }
TfrmColumns* TLumbraDialogs::ColumnsDialog(TForm1& w) { return Make<TfrmColumns>(columns_, &w); }
TfrmRecordView* TLumbraDialogs::FormViewDialog(TForm1& w) { return Make<TfrmRecordView>(form_, &w); }
TfrmMemo* TLumbraDialogs::MemoDialog(TForm1& w) { return Make<TfrmMemo>(memo_, &w); }
TfrmPicture* TLumbraDialogs::PictureDialog(TForm1& w) { return Make<TfrmPicture>(picture_, &w); }
TAboutBox* TLumbraDialogs::AboutDialog(TForm1& w) { return Make<TAboutBox>(about_, &w); }

TfrmIndexes* TLumbraDialogs::IndexesDialog(TForm1& w) {
  // fresh is read before Make fills the slot, so the OnSearchKey hook is attached once, to a newly
  // built dialog only.
  const bool fresh = !indexes_;
  // The add-index callback passed to the constructor opens the create-index window through this
  // same manager.
  auto* d = Make<TfrmIndexes>(indexes_, &w, [this, &w] { CreateIndex(w); });
  if (fresh) d->OnSearchKey = [this, &w] { KeySearch(w); };
  return d;
}

TfrmTableInfo* TLumbraDialogs::TableInfoDialog(TForm1& w) {
  const bool fresh = !info_;
  auto* d = Make<TfrmTableInfo>(info_, &w);
  // As with the indexes window, the Set Table Type hook is attached only when the dialog is first
  // built.
  if (fresh) d->OnSetTableType = [this, &w] { SetTableType(w); };
  return d;
}

QDialog* TLumbraDialogs::CopyFieldDialog(TForm1& w) {
  if (!copy_) {
    // The command has nothing to do yet: an empty window under its name.
    copy_ = new QDialog(&w);
    copy_->setObjectName("frmCopyField");
    copy_->setWindowTitle("Copy Field");
    copy_->resize(320, 160);
  }
  return copy_;
}

bool TLumbraDialogs::NewTable(TForm1& window, bool clear_fields, QString* created) {
  TfrmNew* d = New(window);
  if (clear_fields) d->ClearFields();
  // created is emptied before the run, so a cancelled dialog hands back an empty path rather than
  // the previous table's.
  d->created.clear();
  RunModal(*d);
  if (created) *created = d->created;
  return true;
}

bool TLumbraDialogs::AddField(TForm1& window) {
  TfrmAddField* d = AddFieldDialog(window);
  d->Prepare();
  RunModal(*d);
  return true;
}

bool TLumbraDialogs::RemoveField(TForm1& window) {
  TfrmRemoveColumn* d = RemoveFieldDialog(window);
  d->Prepare();
  RunModal(*d);
  return true;
}

bool TLumbraDialogs::CopyField(TForm1& window) {
  RunModal(*CopyFieldDialog(window));
  return true;
}

bool TLumbraDialogs::AlterFieldType(TForm1& window) {
  TfrmAlterField* d = AlterFieldDialog(window);
  d->Prepare();
  RunModal(*d);
  return true;
}

bool TLumbraDialogs::SetTableType(TForm1& window) {
  TfrmSetTableType* d = SetTableTypeDialog(window);
  d->Prepare();
  RunModal(*d);
  return true;
}

bool TLumbraDialogs::TableInfo(TForm1& window, const QString& path) {
  TfrmTableInfo* d = TableInfoDialog(window);
  // A given path replaces the Full Path box before Fill, which does not touch it; an empty path
  // leaves the box as it was.
  if (!path.isEmpty()) d->full_path->setText(path);
  try {
    d->Fill();
  } catch (const std::exception& e) {
    // If Fill throws, the error is shown over the main window and the dialog is not run.
    Ui().ShowError(&window, QString::fromUtf8(e.what()));
    return true;
  }
  RunModal(*d);
  return true;
}

bool TLumbraDialogs::Locate(TForm1& window) {
  TfrmSearch* d = LocateDialog(window);
  d->Prepare();
  RunModal(*d);
  return true;
}

bool TLumbraDialogs::SelectField(TForm1& window) {
  RunModal(*SelectFieldDialog(window));
  return true;
}

bool TLumbraDialogs::WordSearch(TForm1& window) {
  RunModal(*WordSearchDialog(window));
  return true;
}

bool TLumbraDialogs::KeySearch(TForm1& window) {
  TfrmSearchKey* d = SearchKeyDialog(window);
  d->Prepare();
  RunModal(*d);
  return true;
}

bool TLumbraDialogs::ShowHideColumns(TForm1& window) {
  TfrmColumns* d = ColumnsDialog(window);
  d->Fill();
  RunModal(*d);
  return true;
}

bool TLumbraDialogs::FormView(TForm1& window, bool build) {
  TfrmRecordView* d = FormViewDialog(window);
  if (build) d->Build();
  // show then raise brings an already open window to the front without blocking the caller.
  d->show();
  d->raise();
  return true;
}

bool TLumbraDialogs::MemoField(TForm1& window) {
  TfrmMemo* d = MemoDialog(window);
  const int f = window.Grid()->SelectedField();
  // With no open table, or no selected field (index below 0), the memo window is bound to an empty
  // field name.
  d->Bind(window.Dbf1().Active() && f >= 0 ? Q(window.Dbf1().Fields(f).FieldName()) : QString());
  d->show();
  d->raise();
  return true;
}

bool TLumbraDialogs::PictureField(TForm1& window) {
  TfrmPicture* d = PictureDialog(window);
  // Load runs on every call, so the window follows the grid's current selection.
  d->Load();
  d->show();
  d->raise();
  return true;
}

bool TLumbraDialogs::CreateIndex(TForm1& window) {
  TfrmCreateIndex* d = CreateIndexDialog(window);
  d->show();
  d->raise();
  return true;
}

bool TLumbraDialogs::ShowIndexes(TForm1& window) {
  TfrmIndexes* d = IndexesDialog(window);
  d->show();
  d->raise();
  return true;
}

bool TLumbraDialogs::About(TForm1& window) {
  RunModal(*AboutDialog(window));
  return true;
}
