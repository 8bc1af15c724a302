/*
 * Shows the start's warnings, then its language error: as boxes on a start without arguments, else
 * as error-output lines. Only a first run without arguments opens the help pages.
 */
#include "StartNotices.h"

#include <cstdio>

#include "PromptFrm.h"

namespace {

void Notice(const TStartUp& start, const std::string& text, int icon) {
  if (!start.has_arguments) {
    MessageDlg(text, mbOK, icon);
    return;
  }
  std::string line = text;
  // Drops the CR of each CR LF, so "a\r\nb" prints as two plain lines; the search resumes at the
  // kept LF.
  for (std::size_t at = line.find("\r\n"); at != std::string::npos; at = line.find("\r\n", at)) line.erase(at, 1);
  std::fprintf(stderr, "vandrex: %s\n", line.c_str());
}

}  // namespace

void ShowStartNotices(const TStartUp& start, const std::vector<std::string>& help_folders) {
  for (const std::string& w : start.warnings) Notice(start, w, miWarning);
  if (!start.language_error.empty()) Notice(start, start.language_error, miError);
  if (!start.has_arguments && start.run == 1) {
    std::string error;
    if (!OpenHelpPage("", help_folders, error)) MessageDlg(error, mbOK, miError);
  }
}
