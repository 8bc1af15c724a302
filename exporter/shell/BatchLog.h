// The log file of a batch run: texts appended in the ANSI code page, never a password, readable
// by its user only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Writes `text` to `file`: appended when `append` is set and the file exists, else the file is
// created (mode 0600) or emptied. A write that fails is ignored: the log never stops a run.
void WriteLog(const std::string& file, std::string_view text, bool append);

// The lines a run writes into its log, with the secrets it knows hidden in each.
class TBatchLog {
 public:
  // Nothing is written while the file name is empty.
  void Start(std::string file, std::vector<std::string> secrets) {
    file_ = std::move(file);
    secrets_ = std::move(secrets);
  }
  bool Active() const { return !file_.empty(); }
  // The header: product and version, then every argument whose option name does not hold
  // "password" (the others redacted as well), then "----". `append` as the append-log option.
  void Header(std::string_view product, const std::vector<std::string>& args, bool append);
  void Add(std::string_view text);

 private:
  std::string file_;
  std::vector<std::string> secrets_;
};

// The local date and time as the log shows it.
std::string LogTimeStamp();
