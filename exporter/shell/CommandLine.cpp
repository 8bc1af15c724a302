#include "CommandLine.h"

#include <filesystem>

#include "BatchMessages.h"
#include "StrUtil.h"
#include "TextFile.h"

namespace {

bool IsCommentOrBlank(std::string_view line) {
  const std::string_view t = Trim(line);
  return t.empty() || t.front() == ';';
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
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      r.failed = true;
      r.error = FileNameDetail(117, file);
      return r;
    }
    r.list.clear();
    if (!LoadArgumentFile(file, r.list, r.error)) r.failed = true;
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
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::string text, error;
  return ReadTextFile(path, kMaxArgumentFileBytes, text, error) && IsActionText(text);
}

TBatchRead ReadBatchSettings(const std::vector<std::string>& list, const TDataSourceLookup& dsn) {
  TBatchRead r{ParseBatchArgs(list), std::nullopt};
  TBatchSettings& s = r.settings;
  r.error = CheckSQLParams(s);
  if (!r.error) r.error = AssignPositionalNames(s);
  if (r.error) return r;
  ApplyExportType(s);
  r.error = ResolveBatchNames(s, dsn);
  return r;
}
