#include "CommandLine.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "BatchMessages.h"
#include "SettingsDump.h"
#include "StrUtil.h"
#include "TextFile.h"

namespace {

bool IsCommentOrBlank(std::string_view line) {
  const std::string_view t = Trim(line);
  return t.empty() || t.front() == ';';
}

// A name that nothing answers to (as opposed to one that names a folder, a FIFO or a loop of
// links, which the reader reports with its real reason).
bool NothingThere(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

std::vector<std::string> ArgumentLines(std::string_view text) {
  std::vector<std::string> lines = SplitTextLines(text);
  std::erase_if(lines, [](const std::string& l) { return IsCommentOrBlank(l); });
  return lines;
}

bool LoadArgumentFile(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  std::string text;
  if (!ReadTextFile(path, kMaxArgumentFileBytes, text, error)) return false;
  lines = ArgumentLines(text);
  return true;
}

TCommandLineParams GetCommandLineParams(const std::vector<std::string>& args) {
  TCommandLineParams r;
  for (const std::string& arg : args) {
    const TNormalizedArg n = NormalizeArg(arg);
    if (n.kind != TNormalizedArg::kOption || n.Key() != "paramsfile=") {
      r.list.push_back(arg);
      continue;
    }
    const std::string file(Trim(n.Value()));
    r.failed = true;
    if (file.empty()) {
      r.error = BatchMessage(176);
      return r;
    }
    if (NothingThere(file)) {
      r.error = FileNameDetail(117, file);
      return r;
    }
    r.list.clear();
    if (LoadArgumentFile(file, r.list, r.error)) r.failed = false;
    return r;
  }
  std::erase_if(r.list, [](const std::string& l) { return IsCommentOrBlank(l); });
  return r;
}

bool IsActionText(std::string_view text) {
  int options = 0;
  int positionals = 0;
  for (const std::string& line : SplitTextLines(text)) {
    switch (NormalizeArg(line).kind) {
      case TNormalizedArg::kSkip: continue;  // blank or ";"
      case TNormalizedArg::kOption: ++options; break;
      case TNormalizedArg::kPositional: ++positionals; break;
    }
    if ((positionals == 0 && options > 1) || (positionals >= 1 && options >= positionals)) return true;
    if (positionals > 2) return false;
  }
  return false;
}

bool IsActionFile(const std::string& path) {
  std::string error;
  return CheckActionFile(path, error) && error.empty();
}

bool CheckActionFile(const std::string& path, std::string& error) {
  error.clear();
  struct stat st {};
  // Only a file can be an action file; whatever else the name is, it is not one.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string text;
  if (ReadTextFile(path, kMaxArgumentFileBytes, text, error)) return IsActionText(text);
  // A file too large to read whole is judged by its start: a text that begins like an action
  // file is one that cannot be run; a table or any other file is no action file at all.
  std::ifstream in(path, std::ios::binary);
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::string start = DecodeTextBytes(head);
  if (start.find('\0') != std::string::npos || !IsActionText(start.substr(0, start.rfind('\n') + 1))) {
    error.clear();
    return false;
  }
  return true;
}

std::optional<TBatchError> CheckPasswordForms(const std::vector<std::string>& list) {
  for (const std::string& entry : list) {
    std::string_view t = Trim(entry);
    if (t.empty() || (t.front() != '-' && t.front() != '/')) continue;
    std::string_view rest = t.substr(1);
    if (t.front() == '-' && !rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    const std::size_t end = rest.find_first_of("=: \t");
    const std::string word = AsciiLowerCase(rest.substr(0, end));
    if (word != "srcpassword" && word != "srcdbpassword" && word != "trgpassword" && word != "trgdbpassword") continue;
    if (end != std::string_view::npos && rest[end] == '=') continue;
    const std::string shown = end == std::string_view::npos ? std::string(t) + " ***" : RedactArgument(t);
    return TBatchError{ParamsErrorText(FileNameDetail(177, shown))};
  }
  return std::nullopt;
}

TBatchRead ReadBatchSettings(const std::vector<std::string>& list, const TDataSourceLookup& dsn) {
  TBatchRead r{ParseBatchArgs(list), CheckPasswordForms(list)};
  if (r.error) return r;
  TBatchSettings& s = r.settings;
  r.error = CheckSQLParams(s);
  if (!r.error) r.error = AssignPositionalNames(s);
  if (r.error) return r;
  ApplyExportType(s);
  r.error = ResolveBatchNames(s, dsn);
  return r;
}
