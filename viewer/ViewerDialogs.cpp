/*
 * Default bodies for the dialog hooks of TViewerDialogs. Each returns false without using the
 * window or any other argument, and NewTable leaves *created as it was. A caller therefore treats
 * a dialog as unavailable unless a subclass overrides that method.
 */
#include "ViewerDialogs.h"

// Until a dialog is built into the program, its command reports that it is not available.
bool TViewerDialogs::NewTable(TForm1&, bool, QString*) { return false; }
bool TViewerDialogs::AddField(TForm1&) { return false; }
bool TViewerDialogs::RemoveField(TForm1&) { return false; }
bool TViewerDialogs::CopyField(TForm1&) { return false; }
bool TViewerDialogs::TableInfo(TForm1&, const QString&) { return false; }
bool TViewerDialogs::Locate(TForm1&) { return false; }
bool TViewerDialogs::SelectField(TForm1&) { return false; }
bool TViewerDialogs::ShowHideColumns(TForm1&) { return false; }
bool TViewerDialogs::FormView(TForm1&, bool) { return false; }
bool TViewerDialogs::MemoField(TForm1&) { return false; }
bool TViewerDialogs::CreateIndex(TForm1&) { return false; }
bool TViewerDialogs::ShowIndexes(TForm1&) { return false; }
bool TViewerDialogs::About(TForm1&) { return false; }
bool TViewerDialogs::SetTableType(TForm1&) { return false; }
bool TViewerDialogs::AlterFieldType(TForm1&) { return false; }
bool TViewerDialogs::WordSearch(TForm1&) { return false; }
bool TViewerDialogs::KeySearch(TForm1&) { return false; }
bool TViewerDialogs::PictureField(TForm1&) { return false; }
