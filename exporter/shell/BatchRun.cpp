/*
 * Runs one batch export from the command line or an action file. ProcessCommandLine reads the
 * argument list and parses it into settings, and may restart itself on a single action file. It
 * then starts the log with the passwords as secrets and hands over to TRun. TRun checks the
 * settings (CheckRun), connects, and exports one dataset (ExportOne) or a set of tables
 * (ExportTables). Failures are thrown as TRunError or std::exception and caught back in
 * ProcessCommandLine, which logs them and picks the outcome, exit code and window hooks. flags
 * marks the run as in progress until its end.
 */
#include "BatchRun.h"

#include <filesystem>

#include "BatchLog.h"
#include "BatchMessages.h"
#include "CommandLine.h"
#include "ConStr.h"
#include "FileName.h"
#include "SettingsDump.h"
#include "StrUtil.h"
#include "TargetNames.h"
#include "TextFile.h"

namespace {

using enum TDBDrv;
using enum TDBInfoNameType;

// Closes each section of the log.
constexpr std::string_view kRule = "----\r\n";

// A run error: its text, as the end of the run reports and logs it.
struct TRunError {
  // Empty when the login was cancelled; the run then ends without an error.
  std::string text;
};

bool IsFolder(const std::string& name) {
  std::error_code ec;
  return !name.empty() && std::filesystem::is_directory(name, ec);
}

bool IsFile(const std::string& name) {
  std::error_code ec;
  return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

// Splits the list with SplitFieldNames and copies each part into an owned string.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view part : SplitFieldNames(text)) out.emplace_back(part);
  return out;
}

// For names that may be connection strings: passwords are redacted before control characters are
// escaped.
std::string Shown(std::string_view name) { return EscapeControlChars(RedactConStrPasswords(name)); }

// Prefixes the detail with message 103.
[[noreturn]] void FailParams(std::string detail) { throw TRunError{ParamsErrorText(detail)}; }

// The checks of a multi-table run's database name by its kind.
void CheckDatabaseName(const std::string& name, TDBInfoNameType kind, const TDataSourceLookup& dsn) {
  switch (kind) {
    case dntConString:
      if (Trim(name).empty()) FailParams(BatchMessage(141));
      return;
    case dntAlias:
      if (!dsn.IsDataSource(name)) FailParams(FileNameDetail(140, name));
      return;
    case dntFolder:
      if (!IsFolder(name)) FailParams(FileNameDetail(118, name));
      return;
    // File names and unknown kinds pass as any existing file or folder.
    default:
      if (!IsFile(name) && !IsFolder(name)) FailParams(FileNameDetail(117, name));
      return;
  }
}

// Step 1 of the run: every check before anything is opened, in its order.
void CheckRun(const TBatchSettings& s, const TDataSourceLookup& dsn) {
  if (!s.SrcTable.empty() && !s.SrcSQLFile.empty()) throw TRunError{BatchMessage(156)};
  // Several tables can only be exported, and the source must have passed Usable.
  if ((s.MultiTable() && s.Action != TBatchAction::baExport) || !s.SrcUsable)
    FailParams(FileNameDetail(117, Shown(s.SrcDatabase)));
  // A database export in APPEND mode may gather a masked or listed source into one target, so the
  // target need not be a mask or list then.
  const bool append_into_one = s.ExportFormat == ddNoMatter && SameText(s.ExportModeText, "APPEND");
  if (s.SrcIsMask && !s.TrgIsMask && !append_into_one) FailParams(FileNameDetail(116, Shown(s.TrgDatabase)));
  if (s.SrcIsList && !s.TrgIsList && !append_into_one) FailParams(FileNameDetail(153, Shown(s.TrgDatabase)));
  if (s.MultiTable()) {
    CheckDatabaseName(s.SrcDatabase, s.SrcNameType, dsn);
    CheckDatabaseName(s.TrgDatabase, s.TrgNameType, dsn);
    if (s.SrcIsMask) {
      const std::string mask(Trim(s.SrcTable));
      // A mask starting ".*", or one shorter than three characters on a folder (such as "*"),
      // fails with message 120.
      if (mask.starts_with(".*") || (s.SrcNameType == dntFolder && mask.size() < 3))
        FailParams(FileNameDetail(120, ExtractFileExt(mask)));
      // A target table that shares the mask's extension but not its text fails: mask "*.dbf" with
      // target "out.dbf" gives 121, while "*.dbf" itself passes.
      if (!s.TrgTable.empty() && s.TrgTable != mask && SameText(ExtractFileExt(s.TrgTable), ExtractFileExt(mask)))
        FailParams(FileNameDetail(121, s.TrgTable));
    }
  } else {
    if (s.Action == TBatchAction::baExport && Trim(s.TrgDatabase).empty()) FailParams(BatchMessage(115));
    // Every action needs a table or an SQL file to read from.
    if (s.Action != TBatchAction::baNone && s.SrcTable.empty() && s.SrcSQLFile.empty())
      FailParams(BatchMessage(154));
  }
}

bool KeyFieldsApply(const TBatchSettings& s) {
  if (s.ExportFormat == ddSQL) {
    const std::string& t = s.SQLStatementType;
    // The statement type is compared as given, in upper case only.
    return t == "MERGE" || t == "UPDATE" || t == "DELETE";
  }
  if (s.ExportFormat == ddNoMatter) {
    std::string mode = s.ExportModeText;
    // Blanks become underscores, so "APPEND UPDATE" is looked up as "APPEND_UPDATE".
    for (char& c : mode)
      if (c == ' ') c = '_';
    const TExportMode m = TextToExportMode(mode);
    return m == TExportMode::emUpdate || m == TExportMode::emDelete || m == TExportMode::emAppendUpdate;
  }
  return false;
}

// Key fields must exist; in a single-table run each names a mapping's source or a field.
void CheckKeyFields(const TBatchSettings& s, const TDataSet* source, const std::optional<TStringList>& mappings) {
  if (!KeyFieldsApply(s)) return;
  const std::vector<std::string> keys = SplitKeyFields(s.KeyFields);
  // Key fields are needed only for the modes KeyFieldsApply accepts; then an empty list fails with
  // 166.
  if (keys.empty()) throw TRunError{BatchMessage(166)};
  // Without a dataset, as in a multi-table run, only the presence of keys is checked.
  if (!source) return;
  for (const std::string& key : keys) {
    // With mappings, a key must be the name of a mapping line, the part before '='; otherwise it
    // must be a field of the source.
    const bool known = mappings ? IndexOfName(*mappings, key) >= 0 : source->FindField(key) != nullptr;
    if (!known) throw TRunError{FormatMessage(167, {key})};
  }
}

std::optional<TStringList> ReadMappings(const TBatchSettings& s) {
  TStringList lines;
  if (!s.FieldMappingsFile.empty()) {
    // A path that exists but is not a regular file goes on to ReadTextFile, whose error then ends
    // the run.
    if (!IsFile(s.FieldMappingsFile) && !std::filesystem::exists(s.FieldMappingsFile))
      throw TRunError{FileNameDetail(117, s.FieldMappingsFile)};
    std::string text, error;
    if (!ReadTextFile(s.FieldMappingsFile, kMaxArgumentFileBytes, text, error)) throw TRunError{error};
    lines = MappingsFromFileText(text);
  } else {
    lines = MappingsFromOption(s.FieldMappings);
  }
  // No mapping lines gives nullopt, so the export keeps its columns.
  if (lines.empty()) return std::nullopt;
  return lines;
}

// ADO gives 1, BDE gives 2, any other schema 0.
int TextSchemaNumber(TTextSchema t) { return t == TTextSchema::ttADO ? 1 : t == TTextSchema::ttBDE ? 2 : 0; }

// The flat settings of the export run from the batch settings.
TExportRunSettings RunSettings(const TBatchSettings& s, const TBatchEnvironment& env,
                               const std::optional<TStringList>& mappings) {
  TExportRunSettings r;
  r.PromptBeforeEmpty = s.PromptBeforeEmpty;
  r.PromptBeforeDrop = s.PromptBeforeDrop;
  r.TargetInterface = s.TrgInterface;
  r.TargetKind = s.TrgKind;
  r.TargetNameKind = s.TrgNameType;
  r.TargetPassword = s.TrgPassword;
  r.TargetUserName = s.TrgUserName;
  r.AlternateRowColor = s.AlternateRowColor;
  r.ExportModeText = s.ExportModeText;
  if (!mappings) r.Columns = s.Columns;  // mappings make the columns void
  r.DateTimeFormat = s.DateTimeFormat;
  r.FloatFormat = s.FloatFormat;
  r.TargetImageFormat = s.TargetImageFormat;
  r.TargetDBType = s.TargetDBType;
  r.KeyFields = s.KeyFields;
  r.SQLStatementType = s.SQLStatementType;
  r.RowsPerSheet = s.RowsPerSheet;
  r.DBFVersion = s.DBFVersion;
  r.TextSchema = TextSchemaNumber(s.TextSchema);
  r.XMLSchema = s.XMLSchema;
  r.ColumnChoice = 0;
  r.RecordRangeChoice = 0;
  // A copy goes to the clipboard; otherwise the target is opened only when OpenTarget asks for it.
  r.AfterExport = s.Action == TBatchAction::baCopy ? TAfterExportAction::aeClipboard
                  : s.OpenTarget                   ? TAfterExportAction::aeOpen
                                                   : TAfterExportAction::aeNone;
  r.RecordsPerLine = s.RecordsPerLine;
  r.RecordLimit = s.RecordLimit;
  r.CommitInterval = s.CommitInterval;
  r.AddDDL = s.AddDDL;
  r.UseSQLParameters = s.UseSQLParameters;
  r.MemorySaving = s.MemorySaving;
  r.DelimitAllFields = s.DelimitAllFields;
  r.XMLUseCData = s.XMLUseCData;
  r.IncludeColumnNames = s.IncludeColNames;
  r.IncludeMemo = s.IncludeMemo;
  r.IncludeImages = s.IncludeImages;
  r.LineTerminator = s.LineTerminator;
  r.DocumentTitle = s.DocTitle;
  r.SQLSeparator = s.SQLSeparator;
  r.TargetTable = s.TrgTable;
  r.DBFLanguageName = s.DBFLanguageName;
  r.XMLRecordTag = "R1";
  r.XMLRecordsetTag = "recordset";
  r.XMLRecordsetName.clear();
  r.Encoding = s.Encoding;
  r.Separator = s.Separator;
  // Each export closes its target connection when done.
  r.CloseTargetConnectionAfterUse = true;
  r.ExportFormat = s.ExportFormat;
  r.Target = s.TrgDatabase;
  r.Silent = s.Silent;
  r.Mappings = mappings;
  r.Clipboard = env.Clipboard;
  r.Spawn = env.Spawn;
  r.ProgramPath = env.ProgramPath;
  r.DatabaseWriter = env.DatabaseWriter;
  return r;
}

// Database exports also show the interface, with an unset one shown as ADO.
std::string ExportTypeLine(const TBatchSettings& s) {
  std::string line = "Export type: " + s.ExportTypeName;
  if (s.ExportFormat == ddNoMatter)
    line += " (Interface: " + std::string(BaseTypeName(s.TrgInterface == TDBInfoBaseType::dbtUnknown
                                                           ? TDBInfoBaseType::dbtADO
                                                           : s.TrgInterface)) +
            ")";
  return line + "\r\n" + std::string(kRule);
}

// The writer's remarks on values it wrote in another form than their own.
std::string NoteLines(const TExportRunSettings& r) {
  std::string text;
  for (const std::string& note : r.Notes) text += "Note: " + note + "\r\n";
  return text;
}

// Zero counts are left out; the changed count is shown only for database targets.
std::string CountLines(const TExportRunSettings& r, bool database) {
  std::string text;
  if (r.ExportedCount > 0) text += "Records exported: " + std::to_string(r.ExportedCount) + "\r\n";
  if (database && r.ChangedCount > 0) text += "Changed or deleted records: " + std::to_string(r.ChangedCount) + "\r\n";
  return text;
}

// Drives one run over references to the caller's settings, state, hooks, environment and log, so
// it must not outlive them. It owns the source connection. Run performs the steps in order:
// checks, clipboard test, Connect, then the export.
class TRun {
 public:
  TRun(TBatchSettings& s, TExportRunState& state, const TBatchHooks& hooks, const TBatchEnvironment& env,
       TBatchLog& log)
      : s_(s), state_(state), hooks_(hooks), env_(env), log_(log) {}

  // The end message of a run that worked.
  std::string Run() {
    CheckRun(s_, env_.DataSources);
    // Message 174: a copy run needs a clipboard from the environment.
    if (s_.Action == TBatchAction::baCopy && !env_.Clipboard) throw TRunError{BatchMessage(174)};
    Connect();
    return s_.MultiTable() ? ExportTables() : ExportOne();
  }

 private:
  bool IsFileKind(TDBDrv kind) const {
    return kind == ddDBASE || kind == ddPDOX || kind == ddASCII || kind == ddTXT || kind == ddLotus ||
           kind == ddXML || kind == ddCSV;
  }

  void Connect() {
    log_.Add("[" + std::string(BaseTypeName(s_.SrcInterface)) + "] Connecting database '" + Shown(s_.SrcDatabase) +
             "' started: " + LogTimeStamp() + "\r\n");
    TBatchSourceRequest request;
    request.Interface = s_.SrcInterface;
    request.NameKind = s_.SrcNameType;
    request.Database = s_.SrcDatabase;
    request.UserName = s_.SrcUserName;
    request.Password = s_.SrcPassword;
    const std::string table_ext = ExtractFileExt(s_.SrcTable);
    // A folder of tables takes its kind from the tables' files.
    if (s_.SrcKind == ddUnknown && (s_.SrcNameType == dntFolder || s_.SrcNameType == dntFile)) {
      const TDBDrv by_ext = KindFromExtension(table_ext);
      if (by_ext != ddNoMatter && by_ext != ddUnknown) s_.SrcKind = by_ext;
    }
    request.Kind = s_.SrcKind;
    // The table extension is passed for file-based kinds, or for an unknown kind whose database
    // name lacks a database-file extension.
    if (IsFileKind(s_.SrcKind) || (s_.SrcKind == ddUnknown && !IsDatabaseFileExt(ExtractFileExt(s_.SrcDatabase))))
      request.Extension = table_ext;
    try {
      connection_ = env_.Connect ? env_.Connect(request) : nullptr;
      // With no Connect hook, the error 173 thrown here goes through the same handler as a failing
      // connect, so it is logged as "Unable to connect".
      if (!env_.Connect) throw std::runtime_error(BatchMessage(173));
    } catch (const std::exception& e) {
      log_.Add("\r\nError:\r\nUnable to connect '" + Shown(s_.SrcDatabase) + "'.\r\n");
      throw TRunError{e.what()};
    }
    // A null connection from a present hook means the login was cancelled: aborted_ lets
    // ProcessCommandLine end the run without an error.
    if (!connection_) {
      log_.Add("\r\nAborted.\r\n----\r\n");
      aborted_ = true;
      throw TRunError{};
    }
    log_.Add("Connected: " + LogTimeStamp() + "\r\n" + std::string(kRule));
  }

  TDataSet& OpenSource(const std::string& table, bool query) {
    log_.Add(query ? "Opening query started: " + LogTimeStamp() + "\r\n"
                   : "Opening table '" + EscapeControlChars(table) + "' started: " + LogTimeStamp() + "\r\n");
    TDataSet* ds = nullptr;
    try {
      if (query) {
        std::string sql, error;
        if (!ReadTextFile(s_.SrcSQLFile, kMaxArgumentFileBytes, sql, error)) throw std::runtime_error(error);
        // The SQL text is kept so ExportOne can hand it to the export as SourceSQL.
        source_sql_ = sql;
        ds = &connection_->OpenQuery(sql);
      } else {
        ds = &connection_->OpenTable(table, s_.Sort);
      }
    } catch (const std::exception& e) {
      // Only std::exception is caught here; an SQL file that cannot be read is also reported as a
      // table that cannot be opened, under the file's name.
      log_.Add("\r\nError:\r\nUnable to open table '" + EscapeControlChars(query ? s_.SrcSQLFile : table) + "'.\r\n");
      throw TRunError{e.what()};
    }
    log_.Add(std::string(query ? "Query opened: " : "Table opened: ") + LogTimeStamp() + "\r\n" + std::string(kRule));
    // The filter is applied only to an active dataset.
    if (ds->Active() && !s_.Filter.empty()) ApplyFilter(*ds);
    return *ds;
  }

  void ApplyFilter(TDataSet& ds) {
    log_.Add("Applying filter '" + EscapeControlChars(s_.Filter) + "' started: " + LogTimeStamp() + "\r\n");
    try {
      // The filter is one condition on the source's records: nothing that could end it and
      // start another statement, whoever evaluates it.
      if (!IsSafeFilterText(s_.Filter, connection_->Kind())) throw std::runtime_error(FileNameDetail(171, s_.Filter));
      TFilterOptions options;
      options.CaseInsensitive = !s_.FilterCaseSensitive;
      options.NoPartialCompare = !s_.FilterPartial;
      // The options are set before the filter text and before filtering is switched on.
      ds.SetFilterOptions(options);
      ds.SetFilter(s_.Filter);
      ds.SetFiltered(true);
    } catch (const std::exception& e) {
      log_.Add("\r\nError:\r\n\r\nCannot apply the filter:\r\n");
      throw TRunError{e.what()};
    }
    log_.Add("Filter applied: " + LogTimeStamp() + "\r\n" + std::string(kRule));
  }

  std::string ExportOne() {
    const bool query = !s_.SrcSQLFile.empty();
    TDataSet& ds = OpenSource(s_.SrcTable, query);
    // With no action, the run only opens the source and ends with an empty message, which shows
    // nothing.
    if (s_.Action == TBatchAction::baNone) return {};
    const std::optional<TStringList> mappings = ReadMappings(s_);
    CheckKeyFields(s_, &ds, mappings);
    log_.Add(ExportTypeLine(s_));
    log_.Add("Export started: " + LogTimeStamp() + "\r\n");
    TExportRunSettings r = RunSettings(s_, env_, mappings);
    r.SourceSQL = source_sql_;
    r.AfterDone = hooks_.ExportAfterDone;
    r.AfterWriteRow = hooks_.ExportAfterWriteRow;
    // The index -1 marks the single export of a run.
    const bool ok = ExportDataset(-1, ds, hooks_.Grid, r, state_);
    const bool database = s_.ExportFormat == ddNoMatter;
    // A failure without error text is logged as "Aborted." and reported with message 175.
    if (!ok || r.Cancel || r.Skip) {
      log_.Add(CountLines(r, database));
      if (r.ErrorText.empty()) {
        log_.Add("\r\nAborted.\r\n");
        throw TRunError{BatchMessage(175)};
      }
      throw TRunError{r.ErrorText};
    }
    std::string message;
    // Copy reports message 1, a file export message 2 with the target, and a database export
    // either 20 and 21 for key-field modes or 9 with the target table.
    if (s_.Action == TBatchAction::baCopy) {
      message = FormatMessage(1, {std::to_string(r.ExportedCount)});
    } else if (!database) {
      message = FormatMessage(2, {std::to_string(r.ExportedCount), s_.TrgDatabase});
    } else {
      message = KeyFieldsApply(s_) ? FormatMessage(20, {std::to_string(r.ExportedCount)}) + "\r\n" +
                                         FormatMessage(21, {std::to_string(r.ChangedCount)})
                                   : FormatMessage(9, {std::to_string(r.ExportedCount), s_.TrgTable});
    }
    // A line break is added only when the message lacks one.
    log_.Add(message + (message.ends_with("\r\n") ? "" : "\r\n") + NoteLines(r));
    log_.Add("Export finished: " + LogTimeStamp() + "\r\n");
    return message;
  }

  std::vector<std::string> SourceTables() {
    std::vector<std::string> tables;
    // A list names the tables itself; the connection's table list is not read.
    if (s_.SrcIsList) return SplitList(s_.SrcTable);
    std::vector<std::string> all;
    try {
      all = connection_->TableList();
    } catch (const std::exception& e) {
      log_.Add("\r\nError:\r\n\r\nUnable to get the database table list:\r\n");
      throw TRunError{e.what()};
    }
    std::string mask(Trim(s_.SrcTable));
    // When an ADO connection lists names without extensions, a ".dbf" or ".db" ending is taken off
    // the mask: "*.dbf" becomes "*" and "x.db" becomes "x".
    if (s_.SrcInterface == TDBInfoBaseType::dbtADO && !connection_lists_extensions()) {
      if (AsciiLowerCase(mask).ends_with(".dbf")) mask.resize(mask.size() - 4);
      else if (AsciiLowerCase(mask).ends_with(".db")) mask.resize(mask.size() - 3);
    }
    for (const std::string& name : all)
      if (MatchesTableMask(name, mask)) tables.push_back(name);
    return tables;
  }

  // Our own folder listing names tables with their files' extensions.
  bool connection_lists_extensions() const { return IsFileFormatKind(connection_->Kind()); }

  std::string ExportTables() {
    const std::vector<std::string> tables = SourceTables();
    const int count = static_cast<int>(tables.size());
    if (hooks_.MultiExportBeforeExport) hooks_.MultiExportBeforeExport(count);
    state_.InExport = true;
    state_.UserAborted = false;

    const bool file_format = s_.ExportFormat != ddNoMatter;
    std::vector<std::string> file_names, table_names;
    // An explicit target list must have one name per source table: three sources with "a,b" fail
    // with message 152.
    if (s_.TrgIsList && !s_.TrgTable.empty()) {
      table_names = SplitList(s_.TrgTable);
      if (table_names.size() != tables.size()) FailParams(FileNameDetail(152, s_.TrgTable));
      file_names = table_names;
    } else if (file_format || !SameText(s_.ExportModeText, "APPEND") || s_.TrgIsMask || s_.TrgIsList) {
      TDBInfoBaseType target_base = s_.TrgInterface;
      TDBDrv target_kind = s_.SrcKind;
      if (file_format) {
        target_base = TDBInfoBaseType::dbtUnknown;
        target_kind = s_.ExportFormat;
        if (s_.ExportFormat == ddSQL) {
          // An SQL script takes its kind from TargetDBType; when that gives SQL again, the base is
          // BDE.
          target_kind = KindFromName(s_.TargetDBType);
          if (target_kind == ddSQL) target_base = TDBInfoBaseType::dbtBDE;
        }
      }
      const std::string target_table = s_.ExportFormat == ddSQL ? std::string() : s_.TrgTable;
      std::string mask = s_.TrgTable;
      const std::string ext = ExtractFileExt(mask);
      // An empty, bare "." or wildcard extension is replaced by the format's default: "*" and
      // "out.*" both take it, while "*.csv" stays.
      if (ext.empty() || ext == "." || ext.find('*') != std::string::npos)
        mask = std::string(KindDefaultExt(s_.ExportFormat));
      ComposeTargetNames(s_.SrcInterface, target_base, tables, file_names, table_names, file_format ? mask : "",
                         target_kind, connection_->Kind(), target_table);
    } else {
      // APPEND into one table: every source table goes to the same target table.
      table_names.assign(tables.size(), s_.TrgTable);
      file_names = table_names;
    }
    log_.Add(ExportTypeLine(s_));

    const std::optional<TStringList> mappings = ReadMappings(s_);
    CheckKeyFields(s_, nullptr, mappings);
    int exported = 0;
    std::string failure;
    bool stopped = false;
    // The loop ends at the first failure or when the run is stopped.
    for (int i = 0; i < count && failure.empty() && !stopped; ++i) {
      const std::string& table = tables[static_cast<std::size_t>(i)];
      TDataSet* ds = nullptr;
      try {
        ds = &OpenSource(table, false);
      } catch (const TRunError& e) {
        // A table that cannot be opened ends the loop with its error.
        failure = e.text;
        break;
      }
      TExportRunSettings r = RunSettings(s_, env_, mappings);
      r.TargetTable = table_names[static_cast<std::size_t>(i)];
      if (file_format) {
        // Each file goes into the target folder under its composed name.
        r.Target = s_.TrgDatabase + "/" + file_names[static_cast<std::size_t>(i)];
        log_.Add(EscapeControlChars(table) + " -> " + EscapeControlChars(r.Target) + "\r\n");
      } else {
        log_.Add(EscapeControlChars(table) + " -> " + Shown(s_.TrgDatabase) + " : " + EscapeControlChars(r.TargetTable) +
                 "\r\n");
      }
      log_.Add("Export started: " + LogTimeStamp() + "\r\n");
      // Only the last table keeps the after-export action, so a target is opened or copied once.
      if (i != count - 1) r.AfterExport = TAfterExportAction::aeNone;
      r.AfterDone = hooks_.ExportAfterDone;
      r.AfterWriteRow = hooks_.ExportAfterWriteRow;
      const bool ok = ExportDataset(i, *ds, hooks_.Grid, r, state_);
      // Error text, or a failure that is neither a cancel nor a skip, ends the run; a skip moves
      // on to the next table; a cancel stops the loop.
      if (!r.ErrorText.empty() || (!ok && !r.Cancel && !r.Skip)) {
        log_.Add(CountLines(r, !file_format));
        failure = r.ErrorText.empty() ? BatchMessage(175) : r.ErrorText;
      } else if (r.Skip) {
        log_.Add("Skipped.\r\n");
      } else if (r.Cancel) {
        log_.Add(CountLines(r, !file_format) + "\r\nAborted.\r\n");
        stopped = true;
      } else {
        ++exported;
        log_.Add("Records exported: " + std::to_string(r.ExportedCount) + "\r\n" +
                 (!file_format ? "Changed or deleted records: " + std::to_string(r.ChangedCount) + "\r\n"
                               : std::string()) +
                 NoteLines(r) + "Export finished: " + LogTimeStamp() + "\r\n" + std::string(kRule));
        if (hooks_.MultiExportAfterWriteTable) hooks_.MultiExportAfterWriteTable(exported);
        // When InExport has been cleared during this table's export or its hook, the loop ends and
        // the run reports message 175.
        if (!state_.InExport) stopped = true;
      }
    }
    state_.InExport = false;
    // The end hook runs before any error is thrown, so it also runs when the loop failed or
    // stopped.
    if (hooks_.MultiExportAfterExport) hooks_.MultiExportAfterExport();
    if (!failure.empty()) throw TRunError{failure};
    if (stopped) throw TRunError{BatchMessage(175)};
    // Message 4 counts tables exported; skipped ones are not included.
    const std::string message = FormatMessage(4, {std::to_string(exported)});
    log_.Add(message + "\r\n" + std::string(kRule));
    return message;
  }

 public:
  // Read by ProcessCommandLine after Run throws, to tell a cancelled login from an error.
  bool aborted_ = false;

 private:
  TBatchSettings& s_;
  TExportRunState& state_;
  const TBatchHooks& hooks_;
  const TBatchEnvironment& env_;
  TBatchLog& log_;
  std::unique_ptr<IBatchConnection> connection_;
  std::string source_sql_;
};

}  // namespace

std::vector<std::string> SplitKeyFields(std::string_view text) {
  // Pieces are split at commas and trimmed, and empty ones are dropped: " id , ,name" gives {"id",
  // "name"}.
  std::vector<std::string> out;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view part = Trim(text.substr(0, comma));
    if (!part.empty()) out.emplace_back(part);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

TStringList MappingsFromFileText(std::string_view text) {
  TStringList out;
  bool reversed = false;
  for (const std::string& raw : SplitTextLines(text)) {
    const std::string_view line = Trim(raw);
    if (line.empty()) continue;
    // A line in brackets is a header, never a mapping; only the exact header below reverses the
    // lines, in any position.
    if (line.front() == '[' && line.back() == ']') {
      if (line == "[Destination_Field_Name=Source_Field_Name]") reversed = true;
      continue;
    }
    out.emplace_back(line);
  }
  if (reversed)
    for (std::string& l : out) {
      const std::size_t eq = l.find('=');
      // Reversal swaps each side of the first '=': "Dst=Src" becomes "Src=Dst".
      if (eq != std::string::npos) l = l.substr(eq + 1) + "=" + l.substr(0, eq);
    }
  return out;
}

TStringList MappingsFromOption(std::string_view text) {
  TStringList out;
  for (;;) {
    const std::size_t semi = text.find(';');
    const std::string_view piece = Trim(text.substr(0, semi));
    const std::size_t eq = piece.find('=');
    // Pieces are split at ';' and need an '=' after their first character: "a=b; =c; d" gives
    // {"a=b"}.
    if (eq != std::string_view::npos && eq >= 1) out.emplace_back(piece);
    if (semi == std::string_view::npos) return out;
    text.remove_prefix(semi + 1);
  }
}

TBatchOutcome ProcessCommandLine(const std::string& action_file, bool silent, TExportRunState& state,
                                 TBatchFlags& flags, const TBatchHooks& hooks, const TBatchEnvironment& env) {
  state.Silent = silent;
  TBatchOutcome out;
  TBatchLog log;
  std::string error;
  bool aborted = false;
  TBatchSettings settings;
  std::string running_file = action_file;
  try {
    // The argument list: the action file's lines, or the process command line (which a
    // parameter file may replace).
    std::vector<std::string> list;
    if (!action_file.empty()) {
      if (!LoadArgumentFile(action_file, list, error)) throw TRunError{error};
    } else {
      // With no action file, the process arguments are read, and a parameter file may replace
      // them.
      TCommandLineParams params = GetCommandLineParams(env.ProcessArgs);
      if (params.failed) throw TRunError{params.error};
      list = std::move(params.list);
    }
    // A read error is held back until the log is started, so it is logged after the header.
    TBatchRead read = ReadBatchSettings(list, env.DataSources);
    settings = read.settings;
    settings.Silent = silent;
    // A single action file named on the command line is run as the arguments it holds.
    if (action_file.empty() && !read.error && settings.Action == TBatchAction::baNone &&
        settings.Positional.size() == 1 && IsFile(settings.Positional[0])) {
      std::string check_error;
      const bool is_action = CheckActionFile(settings.Positional[0], check_error);
      if (!check_error.empty()) throw TRunError{check_error};
      if (is_action) return ProcessCommandLine(settings.Positional[0], silent, state, flags, hooks, env);
    }
    // Both passwords become log secrets before the header is written.
    log.Start(settings.LogFile, {settings.SrcPassword, settings.TrgPassword});
    log.Header(env.Product + " " + VANDREX_VERSION, list, settings.AppendLog);
    // Marks the run as in progress until the end of this function.
    flags.ParamProcessing = true;
    flags.CurrentActionFile = running_file;
    if (read.error) throw TRunError{read.error->text};
    TRun run(settings, state, hooks, env, log);
    try {
      out.Message = run.Run();
    } catch (...) {
      // aborted_ is copied before rethrowing, since run is destroyed when the exception leaves
      // this block.
      aborted = run.aborted_;
      throw;
    }
  } catch (const TRunError& e) {
    error = e.text;
  } catch (const std::exception& e) {
    // Any other standard exception's text becomes the run's error as well.
    error = e.what();
  }

  if (aborted) {
    // The user cancelled the login: the run ends without an error.
    out.Message.clear();
  } else if (!error.empty() || out.Message.empty()) {
    if (!error.empty()) {
      out.Failed = true;
      // Control characters in the error are escaped before it is logged and shown.
      out.Message = EscapeMessageText(error);
      log.Add("\r\nError:\r\n" + out.Message + "\r\n" + std::string(kRule));
    }
  }
  // The end of the run.
  if (!out.Failed) {
    if (settings.CloseWhenDone) {
      flags.ClosedByParam = true;
      if (!silent && hooks.CloseMainWindow) hooks.CloseMainWindow();
    } else if (!silent) {
      if (hooks.RestoreWindow) hooks.RestoreWindow();
      if (hooks.ShowInformation && !out.Message.empty()) hooks.ShowInformation(out.Message);
    }
  } else if (settings.CloseOnError) {
    flags.ClosedByParam = true;
    if (!silent && hooks.CloseMainWindow) hooks.CloseMainWindow();
  } else if (!silent) {
    if (hooks.RestoreWindow) hooks.RestoreWindow();
    if (hooks.ShowError) hooks.ShowError(out.Message);
  }
  flags.ParamProcessing = false;
  flags.CurrentActionFile.clear();
  // A failed run exits with 1, any other with 0.
  out.ExitCode = out.Failed ? 1 : 0;
  return out;
}
