// One export of one record source: the run every export of the export tool goes through (the
// command line, the export dialog, a multi-table export of the main window). It checks that the
// export mode suits the format, creates the format's writer, copies the flat settings onto it,
// runs it to a file, the clipboard or a database table, reports the counts, and afterwards opens
// the target or hands it to the mail client when asked.
//
// Nothing here needs a window: the main window's part (its grid, progress and prompts) comes in
// through callbacks and the IExportGrid interface, all absent in a silent run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DBKinds.h"
#include "ExportDB.h"
#include "ExportTypes.h"
#include "MoxExport.h"
#include "StringList.h"

// The part of the connection utility an export run talks to: whether an export is in progress
// (the progress window's cancel clears it), whether the user stopped it, silence, and the
// window's row hook.
struct TExportRunState {
  bool InExport = false;
  bool UserAborted = false;
  bool Silent = true;
  // Called after every row; the window lets pending events through here.
  std::function<void(TMoxExport&)> OnAfterWriteRowGUI;
  // Asked before a target is dropped or emptied (the window's prompts); absent: go ahead.
  TBeforeDropTargetEvent BeforeDropTarget;
  TBeforeEmptyTargetEvent BeforeEmptyTarget;
};

// Starts a program with an argument list (no shell between); false when it cannot be started.
// Tests put their own in place to see what would be started.
using TSpawnProgram = std::function<bool(const std::vector<std::string>& argv)>;
TSpawnProgram DefaultSpawnProgram();

struct TExportRunSettings;
// Makes the database writer of a run's target interface with its connection data set (the
// connection layer supplies it; a build without one cannot export into a database table).
using TDatabaseWriterFactory = std::function<std::unique_ptr<TMoxExport2DB>(const TExportRunSettings& s)>;

enum class TAfterExportAction { aeNone = 0, aeOpen = 1, aeMail = 2, aeClipboard = 3 };

struct TExportRunSettings {
  // Results.
  bool Cancel = false;
  bool Skip = false;
  std::string ErrorText;
  int ChangedCount = 0;
  int ExportedCount = 0;
  // The writer's remarks for the log: values it wrote in another form than their own.
  std::vector<std::string> Notes;

  bool PromptBeforeEmpty = true;
  bool PromptBeforeDrop = true;
  TDBInfoBaseType TargetInterface = TDBInfoBaseType::dbtUnknown;
  TDBDrv TargetKind = TDBDrv::ddNoMatter;
  TDBInfoNameType TargetNameKind = TDBInfoNameType::dntUnknown;
  std::string TargetPassword;  // given back by a database writer
  std::string TargetUserName;
  std::string AlternateRowColor;  // "#RRGGBB" or empty
  std::string ExportModeText;
  std::string Columns;  // ";"-separated names or 1-based positions
  std::string DateTimeFormat, FloatFormat;
  std::string TargetImageFormat;
  std::string HTMLTemplate;
  std::string TargetDBType;
  std::string KeyFields;  // comma-separated
  std::string SQLStatementType;
  int RowsPerSheet = 65536;
  int DBFVersion = 3;
  int TextSchema = 0;  // 0 plain, 1 ADO "Schema.ini", 2 BDE ".sch"
  int XMLSchema = 1;   // 0 ADO rowset, 1 standard, 2 simple, 3 XSL
  int ColumnChoice = 0;       // 0 all, 1 the grid's current column, other: visible columns
  int RecordRangeChoice = 0;  // 0 all, 1 selected, 2 from the current record on
  TAfterExportAction AfterExport = TAfterExportAction::aeNone;
  int RecordsPerLine = 1;
  int RecordLimit = -1;
  int CommitInterval = 0;
  bool AddDDL = false;
  bool UseSQLParameters = false;
  bool MemorySaving = false;
  bool DelimitAllFields = false;
  bool XMLUseCData = false;
  bool IncludeColumnNames = false;
  bool IncludeMemo = false;
  bool IncludeImages = false;
  std::string LineTerminator = "\r\n";
  std::string DocumentTitle;
  std::string SQLSeparator;
  std::string TargetTable;
  std::string DBFLanguageName;
  std::string XMLRecordTag = "R1";
  std::string XMLRecordsetTag = "recordset";
  std::string XMLRecordsetName;
  std::string Encoding;
  std::string Separator = "\t";
  bool CloseTargetConnectionAfterUse = false;
  TDBDrv ExportFormat = TDBDrv::ddTXT;  // ddNoMatter: a database table
  std::string Target;                   // file, or database for ddNoMatter
  std::function<void()> AfterDone;
  std::function<void(TMoxExport&)> AfterWriteRow;
  bool Silent = true;
  std::optional<TStringList> Mappings;  // "source=destination" lines
  // The writer of a database target (ExportFormat ddNoMatter).
  TDatabaseWriterFactory DatabaseWriter;

  // What the caller knows of the source: the query text when it is a query (for the default
  // title and table name), and the field of the grid's current column (column choice 1).
  std::string SourceSQL;
  std::string GridCurrentField;
  // Where the clipboard text goes; the engine's default clipboard when absent.
  IClipboard* Clipboard = nullptr;
  // How after-export actions start programs.
  TSpawnProgram Spawn;
  // This program, for the second instance that shows a database target.
  std::string ProgramPath;
};

// Runs the export; true when the writer ran to its end without an error.
bool ExportDataset(int table_index, TDataSet& source, IExportGrid* grid, TExportRunSettings& s,
                   TExportRunState& state);

// The name a source goes by as a default title or script table name: the first table of its
// query (`sql` not empty), "Query" when the query names none, else the table's name; quotes and
// blanks around it removed; "t" when nothing is left.
std::string GetDatasetBaseName(const TDataSet& source, std::string_view sql);

// "#RRGGBB" (blanks ignored, any first character) as a colour; clNone for an empty text;
// nothing for a text that is no colour.
std::optional<TColor> ParseAlternateRowColor(std::string_view text);

// The argument lists of the after-export actions.
std::vector<std::string> OpenTargetCommand(const std::string& file);
std::vector<std::string> MailTargetCommand(const std::string& file);
// A second instance of `program` that opens the database table `table` of `target`.
std::vector<std::string> SecondInstanceCommand(const std::string& program, TDBInfoBaseType interface,
                                               TDBDrv kind, TDBInfoNameType name_kind,
                                               const std::string& target, const std::string& table,
                                               const std::string& user_name);
