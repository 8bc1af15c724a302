// Where the argument list of a batch run comes from: the process command line, a parameter file
// named on it, or an action file; and the settings a whole list gives.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BatchNames.h"
#include "BatchSettings.h"

// Parameter and action files are short lists of arguments; anything larger is refused whole.
inline constexpr std::size_t kMaxArgumentFileBytes = 1 << 20;

struct TCommandLineParams {
  std::vector<std::string> list;
  bool failed = false;
  std::string error;  // when failed
};

// The argument list of the process command line `args` (without the program name). The first
// "-paramsfile=NAME" replaces the list with the lines of that file, and the arguments after it
// are not read. Blank and comment lines are dropped.
TCommandLineParams GetCommandLineParams(const std::vector<std::string>& args);

// The lines of an argument file's text that are arguments: blank lines and lines whose first
// non-blank character is ";" are comments.
std::vector<std::string> ArgumentLines(std::string_view text);
// Reads an argument file (any of the encodings DecodeTextBytes knows). False with the error
// text when it cannot be read.
bool LoadArgumentFile(const std::string& path, std::vector<std::string>& lines, std::string& error);

// The file exists and its lines look like an action file: options beside at most a couple of
// positional arguments.
bool IsActionFile(const std::string& path);
// The same test for a run: true when `path` is an action file, or a file too large or unreadable
// to tell (then `error` says why and the run reports it); false when it is no action file.
bool CheckActionFile(const std::string& path, std::string& error);
bool IsActionText(std::string_view text);

// A password option written with ":" or a blank instead of "=" (its value would otherwise be
// taken for a file name): the error names the option, never the value.
std::optional<TBatchError> CheckPasswordForms(const std::vector<std::string>& list);

// Everything a run derives from its list before it connects: the options, the checks of the SQL
// file and its parameter lists, the export format, the source and target names.
struct TBatchRead {
  TBatchSettings settings;
  std::optional<TBatchError> error;
};
TBatchRead ReadBatchSettings(const std::vector<std::string>& list, const TDataSourceLookup& dsn);
