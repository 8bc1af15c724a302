// Small helpers the dialogs share.
#pragma once

#include <QApplication>
#include <QString>
#include <string>

#include "DbfTable.h"

class TForm1;
class QWidget;

namespace lumdlg {

inline QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string S(const QString& s) { return s.toStdString(); }

// The hourglass for the life of a scope, also when the scope ends by an exception.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// Posts an edit in progress; false (after showing why) when it cannot be posted.
bool PostPending(TDbfTable& table, QWidget* parent);

// Opens the table again in the main window, shared, after a change closed it; a failure is
// shown. True when it is open.
bool Reopen(TForm1& window, const QString& path);

// Makes a new table at `path` through `make(temp_path)`, where temp_path is in a fresh
// folder beside it; only when that succeeded are an old table of that name and its memo and
// production index removed and the new files moved in. So a failure leaves an old table as
// it was. Throws what `make` throws, or an error when the files cannot be moved.
void CreateReplacing(const QString& path, const std::function<void(const QString& temp_path)>& make);

// The files a table at `path` owns beside it (memo and production index), found in any case.
QStringList CompanionFiles(const QString& path);

}  // namespace lumdlg
