// The workspace file "vandrex.dat": the main window's last folder of the open dialog and the
// history of known databases. Layout, integers 32-bit little-endian: a count n and n UTF-16LE
// characters of "VANDREL" and the program's version; the number of folder texts that follow and
// each as a count and its UTF-16LE characters (the first is the open dialog's folder); then the
// database list's text stream to the end of the file. No password is in it (see DBInfo.h).
#pragma once

#include <string>

#include "DBInfo.h"

class TWorkspaceFile {
 public:
  explicit TWorkspaceFile(std::string path) : path_(std::move(path)) {}
  const std::string& FileName() const { return path_; }

  // Reads the file into `folder` and `list`. A missing file is no error and changes nothing.
  // A file that cannot be read whole changes nothing either and gives a warning for the user
  // naming the file; the next Save keeps it as a ".damaged" file.
  std::string Load(std::string& folder, TmoxDBInfoList& list);
  // Writes the file whole or not at all (mode 0600). Throws std::runtime_error naming the file.
  void Save(const std::string& folder, TmoxDBInfoList& list);

  // The bytes Save writes, and their reading (false with the reason).
  static std::string Compose(const std::string& folder, TmoxDBInfoList& list);
  static bool Parse(const std::string& bytes, std::string& folder, TmoxDBInfoList& list, std::string& why);

 private:
  std::string path_;
  bool damaged_ = false;
};

// "VANDREL" and the program's version.
std::string WorkspaceHeaderText();
