// The export tool's start, up to the point where it either runs a silent batch export or shows
// its windows: the user's files located, the settings read and the run counted, the language
// loaded. Also where help pages are and how they are opened.
#pragma once

#include <string>
#include <vector>

#include "SettingsStore.h"
#include "VandSettings.h"
#include "Workspace.h"

struct TUserPaths {
  std::string settings_file;   // XDG config folder
  std::string workspace_file;  // XDG data folder, "vandrex.dat"
  std::vector<std::string> language_folders;
  std::vector<std::string> help_folders;
};
// The places of a user's files and of the installed language and help files; needs the
// application object (the program's folder).
TUserPaths DefaultUserPaths();

struct TStartUp {
  TSettingsStore store;
  int run = 0;              // this start's number; 1 on the first
  int language = 0;         // the language in use
  bool silent = false;      // "-silent" or "/silent" on the command line
  bool has_arguments = false;
  // The language could not be loaded as asked (an error box without arguments).
  std::string language_error;
  // The settings file was damaged or could not be saved.
  std::vector<std::string> warnings;
};

// Reads the settings, counts the run and writes the count back, and loads the language of the
// settings with the English fallback. Never throws; what went wrong is in the result.
TStartUp StartUp(const std::vector<std::string>& args, const TUserPaths& paths);

// The end of a session, when the main window closes: unless a batch run is still going the
// workspace file is written; unless a batch run closed the program the settings are written
// (the list sections anew); the language is released. Gives the texts of what could not be
// saved.
std::vector<std::string> CloseDown(TSettingsStore& store, const TVandSettings& settings, TWorkspaceFile& workspace,
                                   const std::string& folder, TmoxDBInfoList& list, bool batch_running,
                                   bool closed_by_batch);

// The help page of `topic` ("command-line-parameters", ...; empty for the start page) in the
// first of `folders` that has it; empty when none has.
std::string HelpPagePath(const std::string& topic, const std::vector<std::string>& folders);
// Opens the page with the desktop's handler ("xdg-open", started with an argument list). False
// with `error` for the user when there is no such page or the handler cannot be started.
bool OpenHelpPage(const std::string& topic, const std::vector<std::string>& folders, std::string& error);
