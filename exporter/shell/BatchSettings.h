// The settings of a batch export, read from an argument list (the process command line, a
// parameter file or an action file), and the one rule by which every reader of such a list tells
// options from positional arguments.
//
// Option rule: "-opt", "--opt" and "/opt" are the same option. An argument starting with "/" is
// an option only when its key (the text up to and including the first "=", or the whole word)
// is a known option word; any other such argument is an absolute path and positional.
//
// Filter and sort texts are carried as data: the run hands them to the record source, which
// checks sort fields against its own fields and evaluates filters itself. Nothing here builds
// SQL from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DBKinds.h"
#include "ExportTypes.h"

enum class TBatchAction { baNone, baExport, baCopy };

inline constexpr std::size_t kMaxPositionalArgs = 40;

struct TBatchSettings {
  TBatchAction Action = TBatchAction::baNone;

  TDBInfoBaseType SrcInterface = TDBInfoBaseType::dbtUnknown;
  TDBInfoNameType SrcNameType = TDBInfoNameType::dntUnknown;
  TDBDrv SrcKind = TDBDrv::ddUnknown;
  std::string SrcDatabase;
  std::string SrcUserName;
  std::string SrcPassword;
  std::string SrcTable;
  std::string SrcSQLFile;
  // Lists separated by "%#%".
  std::string SQLParamNames, SQLParamValues, SQLParamTypes;
  std::string SQLMacroNames, SQLMacroValues;
  std::string Filter;
  bool FilterPartial = false;
  bool FilterCaseSensitive = false;
  std::string Sort;

  TDBInfoBaseType TrgInterface = TDBInfoBaseType::dbtUnknown;
  TDBInfoNameType TrgNameType = TDBInfoNameType::dntUnknown;
  TDBDrv TrgKind = TDBDrv::ddNoMatter;
  std::string TrgDatabase;
  std::string TrgUserName;
  std::string TrgPassword;
  std::string TrgTable;
  std::string SQLTableName;

  std::string ExportTypeName;
  TDBDrv ExportFormat = TDBDrv::ddTXT;  // set by ApplyExportType
  std::string ExportModeText;
  std::string Columns;
  std::string FieldMappings;
  std::string FieldMappingsFile;
  std::string KeyFields;
  std::string SQLStatementType;

  bool IncludeColNames = false;
  bool IncludeMemo = false;
  bool IncludeImages = false;
  bool DelimitAllFields = false;
  bool XMLUseCData = false;
  bool AddDDL = false;
  bool MemorySaving = false;
  bool UseSQLParameters = false;
  bool PromptBeforeDrop = true;
  bool PromptBeforeEmpty = true;

  std::string Separator = "\t";
  std::string LineTerminator = "\r\n";
  std::string SQLSeparator;
  std::string Encoding;
  std::string DocTitle;
  std::string TargetImageFormat;
  std::string FloatFormat;
  std::string DateTimeFormat;
  std::string TargetDBType;
  std::string AlternateRowColor;
  std::string XMLSchemaText;
  std::string TextSchemaText;
  std::string DBFVersionText;

  int RowsPerSheet = 65536;
  int RecordsPerLine = 1;
  int CommitInterval = 0;
  int RecordLimit = -1;  // -1: no limit

  bool Silent = false;
  bool Minimize = false;
  bool CloseWhenDone = false;
  bool CloseOnError = false;
  bool OpenTarget = false;
  bool AppendLog = false;
  std::string LogFile;

  // Arguments that are no options, in order (the first kMaxPositionalArgs).
  std::vector<std::string> Positional;
  // Options that matched no option word, as written (ignored, shown to the user).
  std::vector<std::string> Ignored;

  // Worked out from the above by ApplyExportType.
  int XMLSchema = 1;
  TTextSchema TextSchema = TTextSchema::ttStd;
  int DBFVersion = 3;
  std::string DBFLanguageName;

  // Worked out by ResolveBatchNames.
  bool SrcIsMask = false;
  bool SrcIsList = false;
  bool TrgIsMask = false;
  bool TrgIsList = false;
  bool SrcUsable = false;
  bool TrgUsable = false;
  bool MultiTable() const { return SrcIsMask || SrcIsList; }
};

// ---- One argument -------------------------------------------------------------------------

struct TNormalizedArg {
  enum Kind { kSkip, kPositional, kOption };
  Kind kind = kSkip;
  // Positional: the argument trimmed and unquoted. Option: without its prefix, the key
  // lower-cased and the value as written ("srcdb=/Data/X" or "export").
  std::string text;
  std::string_view Key() const;    // "srcdb=" or "export"
  std::string_view Value() const;  // "/Data/X"; empty for a word
};

// Classifies one list entry (see the option rule above). Every place that reads options goes
// through it.
TNormalizedArg NormalizeArg(std::string_view entry);

// The key is one of the option words ("export", "srcdb=", ...), in lower case.
bool IsKnownOptionKey(std::string_view key);

// `word` (lower case, no prefix) is among the options of `args`.
bool HasOption(const std::vector<std::string>& args, std::string_view word);
// The value of the last option with `key` ("sqlparamnames="), as the list would apply it.
std::optional<std::string> LastOptionValue(const std::vector<std::string>& args, std::string_view key);

// ---- The list ------------------------------------------------------------------------------

// Applies every entry of the list to fresh settings (options by the option table, positional
// arguments kept in order).
TBatchSettings ParseBatchArgs(const std::vector<std::string>& args);

// A run error with the text to report.
struct TBatchError {
  std::string text;
};

// The source SQL file exists and the "%#%" lists agree. The error text names what is wrong.
std::optional<TBatchError> CheckSQLParams(const TBatchSettings& s);

// The export type name and format, the XML and text schema, the DBF version and language.
void ApplyExportType(TBatchSettings& s);
// The export format of an export type name ("CSV" gives ddCSV); unknown names give ddTXT.
TDBDrv ExportFormatOfTypeName(std::string_view name);
