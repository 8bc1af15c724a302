/*
 * Finds the user's files, runs the start and the end of a session, and finds and opens help pages.
 * StartUp loads the settings store, counts the run and saves at once, then loads the language
 * whose index is in those settings. CloseDown saves the workspace and the settings and then
 * releases the language. The exceptions of the saves become texts for the user (messages 2204 and
 * 2205) and are not passed on.
 */
#include "StartUp.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <exception>

#include "BatchSettings.h"
#include "Language.h"

#ifndef VX_VERSION_MAJOR
#define VX_VERSION_MAJOR "0"
#endif

namespace {

std::string S(const QString& s) { return s.toStdString(); }

bool IsFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, and only a regular file counts, so a folder called "index.htm" is
  // passed over.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TUserPaths DefaultUserPaths() {
  TUserPaths p;
  // The maker's folder and the product with its major version, as QSettings names an
  // organisation's application file.
  const std::string config = S(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
  const std::string data = S(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  p.settings_file = config + "/vandrel/Vandrel " VX_VERSION_MAJOR ".conf";
  p.workspace_file = data + "/vandrel/vandrex.dat";
  const std::string app = S(QCoreApplication::applicationDirPath());
  // The order is the search order: beside the program, the installed share folder, then the user's
  // data folder.
  p.language_folders = {app + "/lang", app + "/../share/vandrex/lang", data + "/vandrel/lang"};
  p.help_folders = {app + "/help", app + "/../share/vandrex/help"};
  return p;
}

TStartUp StartUp(const std::vector<std::string>& args, const TUserPaths& paths) {
  TStartUp st;
  st.store = TSettingsStore(paths.settings_file);
  st.has_arguments = !args.empty();
  st.silent = HasOption(args, "silent");
  // A damaged file's warning is kept and the start goes on with the entries that were read.
  if (std::string w = st.store.Load(); !w.empty()) st.warnings.push_back(std::move(w));
  st.run = IncrementRun(st.store);
  try {
    // This first Save also passes on the damaged_ mark left by Load.
    st.store.Save();
  } catch (const std::exception& e) {
    st.warnings.push_back(Msg(2204) + "\r\n" + e.what());
  }
  // Read after Load; a missing or non-integer value gives 0, English.
  const int index = st.store.ReadInteger("Settings", "Language", 0);
  const TLanguageLoad load = LoadLanguage(index, true, paths.language_folders);
  // load.index is the language actually in use, which may be English after a fallback.
  st.language = load.index;
  st.language_error = load.error;
  return st;
}

std::vector<std::string> CloseDown(TSettingsStore& store, const TVandSettings& settings, TWorkspaceFile& workspace,
                                   const std::string& folder, TmoxDBInfoList& list, bool batch_running,
                                   bool closed_by_batch) {
  std::vector<std::string> problems;
  if (!batch_running) {
    try {
      workspace.Save(folder, list);
    } catch (const std::exception& e) {
      problems.push_back(Msg(2205) + "\r\n" + e.what());
    }
  }
  if (!closed_by_batch) {
    WriteReg(settings, store);
    try {
      store.Save();
    } catch (const std::exception& e) {
      problems.push_back(Msg(2204) + "\r\n" + e.what());
    }
  }
  // Comes after the saves, so the problem texts above are still in the loaded language.
  UnloadLanguage();
  return problems;
}

std::string HelpPagePath(const std::string& topic, const std::vector<std::string>& folders) {
  // A topic is a page name, never a path.
  const std::string page = (topic.empty() ? std::string("index") : topic) + ".htm";
  // page is never empty (".htm" is appended), so front() is valid. A slash anywhere or a leading
  // dot refuses it: "../x" and ".hidden" give empty.
  if (page.find('/') != std::string::npos || page.front() == '.') return {};
  for (const std::string& folder : folders)
    if (IsFile(folder + "/" + page)) return folder + "/" + page;
  return {};
}

bool OpenHelpPage(const std::string& topic, const std::vector<std::string>& folders, std::string& error) {
  const std::string path = HelpPagePath(topic, folders);
  if (path.empty()) {
    // The error names the page asked for, as no path was found.
    error = Msg(2203) + "\r\n" + (topic.empty() ? std::string("index") : topic) + ".htm";
    return false;
  }
  // The path is passed as a separate argument, not through a shell. Only a failure to start
  // xdg-open is seen here; a failure in opening the page is not.
  if (!QProcess::startDetached("xdg-open", {QString::fromStdString(path)})) {
    error = Msg(2203) + "\r\n" + path + "\r\n" + "xdg-open cannot be started.";
    return false;
  }
  return true;
}
