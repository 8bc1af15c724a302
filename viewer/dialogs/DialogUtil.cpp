/*
 * Shared steps of the table dialogs: posting a pending edit with its error shown, reopening the
 * main window's table shared, finding a table's companion files, and replacing a table with a
 * newly made one. CreateReplacing uses CompanionFiles to decide which old files to move aside, so
 * a memo or production index of the old table never remains beside the new one.
 */
#include "DialogUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>

#include "DbfGrid.h"
#include "MainWindow.h"
#include "UiSeam.h"

namespace lumdlg {

bool PostPending(TDbfTable& table, QWidget* parent) {
  // Returns true with nothing done when no table is open or it is only browsing.
  if (!table.Active() || (table.State() != TDataSetState::dsEdit && table.State() != TDataSetState::dsInsert))
    return true;
  try {
    table.Post();
    return true;
  } catch (const std::exception& e) {
    Ui().ShowError(parent, QString::fromUtf8(e.what()));
    return false;
  }
}

bool Reopen(TForm1& window, const QString& path) {
  // Cleared before opening, so a table that had been opened exclusive comes back shared.
  window.Dbf1().Exclusive = false;
  return window.OpenTable(path);
}

QStringList CompanionFiles(const QString& path) {
  const QFileInfo info(path);
  const QString stem = info.completeBaseName();
  QStringList out;
  const QDir dir = info.absoluteDir();
  // Only the table's own folder is searched; the table file itself is not listed, only the three
  // companion extensions.
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
    const QFileInfo f(name);
    const QString ext = f.suffix().toLower();
    if (f.completeBaseName().compare(stem, Qt::CaseInsensitive) == 0 && (ext == "dbt" || ext == "fpt" || ext == "mdx"))
      out << dir.filePath(name);
  }
  return out;
}

void CreateReplacing(const QString& path, const std::function<void(const QString&)>& make) {
  const QFileInfo target(path);
  const QDir dir = target.absoluteDir();
  // The work folder lives beside the target, and its dotted name gets a random suffix.
  QTemporaryDir work(dir.filePath(".lumbra-new-XXXXXX"));
  if (!work.isValid()) throw std::runtime_error("Cannot create a work folder in \"" + dir.path().toStdString() + "\".");
  const QString temp = QDir(work.path()).filePath(target.fileName());
  // If make throws, nothing has been moved yet; the work folder and whatever make left in it are
  // removed.
  make(temp);
  // Listed before the "old" subfolder is made; entryList with QDir::Files would skip folders
  // anyway.
  const QStringList made = QDir(work.path()).entryList(QDir::Files | QDir::Hidden);

  // The old table goes aside first, so that it can come back if the new one cannot move in.
  QStringList old = CompanionFiles(path);
  if (target.exists()) old.prepend(target.absoluteFilePath());
  QDir(work.path()).mkdir("old");
  const QDir aside(QDir(work.path()).filePath("old"));
  QStringList moved_aside, moved_in;
  // Removes what was already moved in, then brings each file set aside back to its place.
  auto undo = [&] {
    for (const QString& f : moved_in) QFile::remove(f);
    for (const QString& f : moved_aside) QFile::rename(aside.filePath(QFileInfo(f).fileName()), f);
  };
  for (const QString& f : old) {
    if (!QFile::rename(f, aside.filePath(QFileInfo(f).fileName()))) {
      undo();
      throw std::runtime_error("Cannot replace \"" + f.toStdString() + "\".");
    }
    moved_aside << f;
  }
  for (const QString& name : made) {
    const QString to = dir.filePath(name);
    if (!QFile::rename(QDir(work.path()).filePath(name), to)) {
      undo();
      throw std::runtime_error("Cannot create \"" + to.toStdString() + "\".");
    }
    moved_in << to;
  }
  // QTemporaryDir removes what is left: the old files the user agreed to replace.
}

}  // namespace lumdlg
