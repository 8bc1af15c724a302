/*
 * Runs one export of one record source. ExportDataset resets the result fields of the settings,
 * rejects a mode that does not suit the format, and turns the column choice into mappings. It then
 * has MakeWriter build and configure the format's writer from a copy of the settings, applies the
 * settings every writer takes, and runs the writer into a database table, the clipboard or a file.
 * Failures become ErrorText, and a stop raised from the row hook becomes Cancel; the hook reads
 * the InExport and UserAborted flags of the shared TExportRunState after every row. A finished run
 * that was neither skipped nor cancelled then opens, mails or shows its target through a spawn
 * function.
 */
#include "ExportRun.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "BatchMessages.h"
#include "ExportDBF.h"
#include "ExportExcelXML.h"
#include "ExportJSON.h"
#include "ExportHTML.h"
#include "ExportRTF.h"
#include "ExportSQL.h"
#include "ExportText.h"
#include "ExportXLS.h"
#include "ExportXLSX.h"
#include "ExportXML.h"
#include "FileName.h"
#include "SqlText.h"
#include "StrUtil.h"

namespace {

using enum TDBDrv;

// Thrown from the row hook when the user stopped the run: the writer then removes what it built
// beside the target instead of putting a partial file in its place.
struct TUserStop {};

// The error text of a failed run, before any writer exists.
struct TRunFailure {
  std::string text;
};

// Append is allowed for a database table and for the file formats listed here; Empty+Insert only
// for a database table; any other mode text passes, and TextToExportMode judges it later.
bool ModeSuitsFormat(const std::string& mode_text, TDBDrv format) {
  if (SameText(mode_text, "Append"))
    return format == ddNoMatter || format == ddTXT || format == ddHTML || format == ddSQL || format == ddXML ||
           format == ddCSV;
  if (SameText(mode_text, "Empty+Insert")) return format == ddNoMatter;
  return true;
}

// Any number other than 1 or 2 gives the standard schema, so an out-of-range setting falls back to
// plain text.
TTextSchema TextSchemaOf(int number) {
  return number == 1 ? TTextSchema::ttADO : number == 2 ? TTextSchema::ttBDE : TTextSchema::ttStd;
}

// 1 and 2 pick selected and to-last; any other choice exports all records.
TRecordRange RecordRangeOf(int choice) {
  return choice == 1 ? TRecordRange::rrSelected : choice == 2 ? TRecordRange::rrToLast : TRecordRange::rrAll;
}

// Accepts only plain decimal digits, at most nine, so v * 10 cannot overflow an int (999999999
// fits). A sign, a blank or an empty text fails and leaves `out` untouched; leading zeros are fine
// ("007" gives 7).
bool ParseInt(std::string_view text, int& out) {
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Mapping lines from the columns text: names (any case) or 1-based positions.
void MappingsFromColumns(const TDataSet& source, std::string_view columns, TStringList& mappings) {
  // A part is read as a position only when no field has that name, so a field named "2" wins over
  // position 2. With five fields, "Name;3" gives "Name=Name" and the third field's name mapped to
  // itself; "0" or "6" throws message 123 naming the part.
  for (std::string_view part : SplitFieldNames(columns)) {
    std::string name;
    if (source.FindField(part)) {
      name = std::string(part);
    } else {
      int position = 0;
      if (!ParseInt(part, position) || position < 1 || position > source.FieldCount())
        throw TRunFailure{FormatMessage(123, {std::string(part)})};
      name = source.Fields(position - 1).FieldName();
    }
    mappings.push_back(name + "=" + name);
  }
}

// Only called for a non-blank text, so clNone for an empty colour never reaches a writer from
// here; a text that is no colour ends the run with message 169.
TColor ColorOrFail(std::string_view text) {
  const std::optional<TColor> color = ParseAlternateRowColor(text);
  if (!color) throw TRunFailure{FormatMessage(169, {std::string(text)})};
  return *color;
}

std::unique_ptr<TMoxExport> MakeWriter(TDataSet& source, TExportRunSettings& s) {
  const bool blank_color = Trim(s.AlternateRowColor).empty();
  switch (s.ExportFormat) {
    case ddNoMatter: {
      // A missing factory and a factory that returns no writer give the same message 170.
      if (!s.DatabaseWriter) throw TRunFailure{BatchMessage(170)};
      std::unique_ptr<TMoxExport2DB> w = s.DatabaseWriter(s);
      if (!w) throw TRunFailure{BatchMessage(170)};
      // Without a target table name, the table is named after the source (see GetDatasetBaseName).
      w->TargetTableName = s.TargetTable.empty() ? GetDatasetBaseName(source, s.SourceSQL) : s.TargetTable;
      // A setting of 0 or below keeps the writer's own interval.
      if (s.CommitInterval > 0) w->CommitInterval = s.CommitInterval;
      w->SQLCommandExport = !s.MemorySaving;
      w->UseParameterizedQueries = true;
      w->SetKeyFieldsCommaSeparated(s.KeyFields);
      return w;
    }
    case ddHTML: {
      auto w = std::make_unique<TMoxExport2HTML>();
      w->Title = s.DocumentTitle.empty() ? GetDatasetBaseName(source, s.SourceSQL) : s.DocumentTitle;
      w->IncludeImages = s.IncludeImages;
      if (!s.Encoding.empty()) w->SetEncoding(s.Encoding);
      if (!blank_color) w->AlternateRowColor = ColorOrFail(s.AlternateRowColor);
      if (!Trim(s.HTMLTemplate).empty()) w->Template = s.HTMLTemplate;
      w->TargetImageFormat = TextToTargetImageFormat(s.TargetImageFormat);
      return w;
    }
    case ddSQL: {
      auto w = std::make_unique<TMoxExport2SQL>();
      if (!s.Encoding.empty()) w->SetEncoding(s.Encoding);
      w->TableName = s.TargetTable.empty() ? GetDatasetBaseName(source, s.SourceSQL) : s.TargetTable;
      w->SetSeparator(s.SQLSeparator);
      const TDBDrv kind = KindFromName(s.TargetDBType);
      // A type name that KindFromName does not know becomes ddNoMatter.
      w->TargetDBType = kind == ddUnknown ? ddNoMatter : kind;
      w->IncludeDDL = s.AddDDL;
      // Unlike the database writer, this writer takes the interval as given, 0 and below included.
      w->CommitInterval = s.CommitInterval;
      w->SQLStatementType = TextToSQLStatementType(s.SQLStatementType);
      w->SetKeyFieldsCommaSeparated(s.KeyFields);
      return w;
    }
    case ddExcel:
      return std::make_unique<TMoxExport2XLS>();
    case ddExcelXML: {
      auto w = std::make_unique<TMoxExport2ExcelXML>();
      if (!s.Encoding.empty()) w->SetEncoding(s.Encoding);
      w->SheetRowCount = s.RowsPerSheet;
      // An empty format keeps the writer's own, as the export dialog starts with it.
      if (!s.FloatFormat.empty()) w->FloatFormat = s.FloatFormat;
      if (!s.DateTimeFormat.empty()) w->DateTimeFormat = s.DateTimeFormat;
      return w;
    }
    case ddXLSX: {
      auto w = std::make_unique<TMoxExport2XLSX>();
      w->SheetRowCount = s.RowsPerSheet;
      return w;
    }
    case ddJSON: {
      auto w = std::make_unique<TMoxExport2JSON>();
      // One object per line for the extensions of JSON Lines.
      const std::string ext = AsciiLowerCase(ExtractFileExt(s.Target));
      // ExtractFileExt keeps the dot, so "out.NDJSON" lowers to ".ndjson" and gives JSON Lines,
      // while ".json" does not.
      w->JsonLines = ext == ".jsonl" || ext == ".ndjson";
      return w;
    }
    case ddXML: {
      // Setting 3 takes a different writer class; only its encoding is set.
      if (s.XMLSchema == 3) {
        auto w = std::make_unique<TMoxExport2XSL>();
        if (!s.Encoding.empty()) w->SetEncoding(s.Encoding);
        return w;
      }
      auto w = std::make_unique<TMoxExport2XML>();
      // Setting 1 passes as 1; the only other value that reaches this line is 2 (0 was rejected in
      // ExportDataset), and it becomes 0 in the writer's own numbering.
      w->XMLSchema = s.XMLSchema == 1 ? 1 : 0;
      w->XMLUseCData = s.XMLUseCData;
      // Empty names keep the writer's own; the settings start with "recordset" and "R1" for the
      // two tags.
      if (!s.XMLRecordsetName.empty()) w->XMLRSName = s.XMLRecordsetName;
      if (!s.XMLRecordsetTag.empty()) w->XMLRSTagName = s.XMLRecordsetTag;
      if (!s.XMLRecordTag.empty()) w->XMLRecordTagName = s.XMLRecordTag;
      if (!s.Encoding.empty()) w->SetEncoding(s.Encoding);
      return w;
    }
    case ddCSV: {
      auto w = std::make_unique<TMoxExport2CSV>();
      // A named encoding serves text files as it serves the markup formats (UTF-8 CSV for tools
      // that read nothing else); without one they stay in the ANSI code page.
      if (!s.Encoding.empty()) w->SetEncoding(s.Encoding);
      w->SetSchema(TextSchemaOf(s.TextSchema));
      // The separator comes from the flat copy, which ExportDataset has already narrowed to ";" or
      // ",".
      w->SetSeparator(s.Separator);
      w->SetDelimitAll(s.DelimitAllFields);
      return w;
    }
    case ddRTF: {
      auto w = std::make_unique<TMoxExport2RTF>();
      w->IncludeImages = s.IncludeImages;
      if (!blank_color) w->AlternateRowColor = ColorOrFail(s.AlternateRowColor);
      return w;
    }
    case ddDBASESimple: {
      auto w = std::make_unique<TMoxExport2DBF>();
      // 4 and 5 pick dBase IV and V; any other number, the default 3 included, gives dBase III.
      w->SetVersion(s.DBFVersion == 4   ? TdBaseVersion::dBaseIV
                    : s.DBFVersion == 5 ? TdBaseVersion::dBaseV
                                        : TdBaseVersion::dBaseIII);
      // Without a language name the table takes the driver of its code page.
      if (!Trim(s.DBFLanguageName).empty()) w->SetLanguageID(LanguageNameToID(s.DBFLanguageName));
      return w;
    }
    default: {
      // ddTXT and every format not listed above get the plain text writer.
      auto w = std::make_unique<TMoxExport2Text>();
      if (!s.Encoding.empty()) w->SetEncoding(s.Encoding);
      w->SetSchema(TextSchemaOf(s.TextSchema));
      w->SetSeparator(s.Separator);
      return w;
    }
  }
}

void AfterExportActions(const TExportRunSettings& s) {
  // A Spawn in the settings replaces the real one, so tests can see the command without starting
  // anything.
  const TSpawnProgram spawn = s.Spawn ? s.Spawn : DefaultSpawnProgram();
  switch (s.AfterExport) {
    case TAfterExportAction::aeMail:
      spawn(MailTargetCommand(s.Target));
      break;
    case TAfterExportAction::aeOpen:
      // A file target is opened directly. For a database target, a file-based kind whose target is
      // an existing regular file is opened as a file; otherwise a second instance of this program
      // is started when its path is known, and nothing happens when it is not.
      if (s.ExportFormat != ddNoMatter) {
        spawn(OpenTargetCommand(s.Target));
      } else {
        // With an error code, is_regular_file does not throw; a failed check counts as no file.
        std::error_code ec;
        if (IsFileFormatKind(s.TargetKind) && std::filesystem::is_regular_file(s.Target, ec))
          spawn(OpenTargetCommand(s.Target));
        else if (!s.ProgramPath.empty())
          spawn(SecondInstanceCommand(s.ProgramPath, s.TargetInterface, s.TargetKind, s.TargetNameKind, s.Target,
                                      s.TargetTable, s.TargetUserName));
      }
      break;
    default:
      break;
  }
}

}  // namespace

// Every blank is dropped first; what remains must be exactly seven characters, and the first one
// is never checked. "# 1A 2b3C" becomes "#1A2b3C", and its six hex digits give 0x1A2B3C; "#12345"
// or "#12345G" give nothing.
std::optional<TColor> ParseAlternateRowColor(std::string_view text) {
  std::string t;
  for (char c : text)
    if (c != ' ') t += c;
  if (t.empty()) return clNone;
  if (t.size() != 7) return std::nullopt;
  TColor rgb = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = AsciiLower(t[i]);
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    rgb = rgb * 16 + static_cast<TColor>(digit);
  }
  return rgb;
}

std::string GetDatasetBaseName(const TDataSet& source, std::string_view sql) {
  std::string name;
  if (!sql.empty()) {
    std::vector<std::string> tables;
    // With a query, the name is the first table found in its text.
    GetStatementTables(sql, {}, TDBDrv::ddNoMatter, tables, true, 0);
    name = tables.empty() ? "Query" : tables.front();
  } else {
    name = source.Name;
    // A source name with slashes keeps only the part after the last one: "data/orders" gives
    // "orders".
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
  }
  std::string out;
  // Quote characters are removed anywhere in the name, not only at its ends: "'My Table'" gives
  // "My Table".
  for (char c : name)
    if (c != '"' && c != '\'') out += c;
  out = std::string(Trim(out));
  return out.empty() ? "t" : out;
}

std::vector<std::string> OpenTargetCommand(const std::string& file) { return {"xdg-open", file}; }

std::vector<std::string> MailTargetCommand(const std::string& file) {
  return {"xdg-email", "--attach", file};
}

std::vector<std::string> SecondInstanceCommand(const std::string& program, TDBInfoBaseType interface, TDBDrv kind,
                                               TDBInfoNameType name_kind, const std::string& target,
                                               const std::string& table, const std::string& user_name) {
  std::vector<std::string> argv{program};
  // BDE and InterBase get their own switch; every other interface, unknown included, gets -ado.
  argv.push_back(interface == TDBInfoBaseType::dbtBDE  ? "-bde"
                 : interface == TDBInfoBaseType::dbtIB ? "-interbase"
                                                       : "-ado");
  argv.push_back("-srcdbdriver=" + std::string(KindShortName(kind)));
  const char* prefix = name_kind == TDBInfoNameType::dntFolder      ? "<FOLDER>"
                       : name_kind == TDBInfoNameType::dntAlias     ? "<DSN>"
                       : name_kind == TDBInfoNameType::dntConString ? "<CONSTR>"
                                                                    : "<FILE>";
  // The target and table go out as one argument: a folder target "/data" with table "orders" gives
  // "<FOLDER>/data|orders".
  argv.push_back(prefix + target + "|" + table);
  if (!user_name.empty()) argv.push_back("-srcusername=" + user_name);
  return argv;
}

TSpawnProgram DefaultSpawnProgram() {
  return [](const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    // execvp takes non-const pointers; they point into `argv`, which outlives the call to exec.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The exec's failure comes back through a pipe that a successful exec closes.
    int fds[2];
    // O_CLOEXEC closes the grandchild's write end when exec succeeds. The parent then reads
    // end-of-file; when exec fails, it reads the errno value.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t child = fork();
    if (child < 0) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    if (child == 0) {
      // The program outlives this one and is nobody's child to wait for: start it from a
      // grandchild in a session of its own.
      setsid();
      // The first child exits right after forking, so the grandchild is re-parented and never
      // becomes a zombie of this program.
      if (fork() != 0) _exit(0);
      execvp(args[0], args.data());
      // errno is saved before write can change it.
      const int err = errno;
      (void)!write(fds[1], &err, sizeof err);
      _exit(127);
    }
    // The parent closes its own write end; otherwise the read below could never see end-of-file.
    close(fds[1]);
    int status = 0;
    // Only the short-lived first child is reaped here; the started program is not waited for.
    waitpid(child, &status, 0);
    int err = 0;
    // Blocks until the grandchild has exec'd or failed; only a full errno value counts as failure.
    const bool failed = read(fds[0], &err, sizeof err) == static_cast<ssize_t>(sizeof err);
    close(fds[0]);
    return !failed;
  };
}

bool ExportDataset(int table_index, TDataSet& source, IExportGrid* grid, TExportRunSettings& s,
                   TExportRunState& state) {
  // 1. Start.
  std::optional<TStringList> mappings = s.Mappings;
  // Results are reset first, so that nothing from an earlier run with the same settings remains,
  // even on the early returns below.
  s.ExportedCount = 0;
  s.Notes.clear();
  s.ChangedCount = 0;
  s.Cancel = false;
  s.Skip = false;
  s.ErrorText.clear();

  // 2. The mode must suit the format; nothing is touched otherwise.
  if (!ModeSuitsFormat(s.ExportModeText, s.ExportFormat)) {
    s.ErrorText = FormatMessage(114, {s.ExportModeText});
    return false;
  }
  // The rowset layout of ADO is not written here: only a source opened through ADO had it.
  if (s.ExportFormat == ddXML && s.XMLSchema == 0) {
    s.ErrorText = ParamsErrorText(BatchMessage(104));
    return false;
  }

  // 3. Preparation.
  std::string mode_text = s.ExportModeText;
  for (char& c : mode_text)
    if (c == ' ') c = '_';
  const TExportMode mode = TextToExportMode(mode_text);
  std::string separator = s.Separator;
  // CSV keeps ";" and turns any other separator, the default tab included, into ",".
  if (s.ExportFormat == ddCSV && separator != ";") separator = ",";
  const TRecordRange range = RecordRangeOf(s.RecordRangeChoice);
  // Column choice 1 without the caller's mappings starts an empty list, which step 5 fills with
  // the grid's current field.
  if (s.ColumnChoice == 1 && !mappings) mappings.emplace();
  state.OnAfterWriteRowGUI = s.AfterWriteRow;
  state.Silent = s.Silent;

  // The flag is cleared at the end only when this call set it, so a run inside a multi-table
  // export leaves the outer run's flag set.
  const bool was_in_export = state.InExport;
  bool finished = false;
  std::unique_ptr<TMoxExport> writer;
  try {
    // 5. Mappings from the column choices.
    if (mappings && range == TRecordRange::rrAll && mappings->empty()) {
      // Without a grid (a silent run) there is no current column: all columns go out.
      if (grid && !s.GridCurrentField.empty()) mappings->push_back(s.GridCurrentField + "=" + s.GridCurrentField);
    } else if (!Trim(s.Columns).empty() && (!mappings || mappings->empty())) {
      if (!mappings) mappings.emplace();
      MappingsFromColumns(source, s.Columns, *mappings);
    }
    // An empty list is dropped, so that the writer checks its own mappings instead of getting
    // none.
    if (mappings && mappings->empty()) mappings.reset();

    // 6. The writer of the format.
    TExportRunSettings flat = s;
    flat.Separator = separator;
    writer = MakeWriter(source, flat);

    // 7. Settings every writer takes.
    TMoxExport& w = *writer;
    w.Dataset = &source;
    w.MultiExportItemIndex = table_index;
    w.SetDBGrid(grid);
    w.ExportMode = mode;
    w.IncludeInvisibleColumns = s.ColumnChoice == 0;
    w.IncludeMemo = s.IncludeMemo;
    if (mappings) w.SetMappings(*mappings);
    else w.CheckMappings();
    w.PromptDropTarget = s.PromptBeforeDrop;
    w.PromptEmptyTarget = s.PromptBeforeEmpty;
    // The window's hook runs first, so a cancel it lets through is seen on the same row. A cleared
    // InExport or a set UserAborted throws TUserStop out of the writer. `state` is captured by
    // reference and outlives the writer, which is released below.
    w.OnAfterWriteRow = [&state](TMoxExport& sender) {
      if (state.OnAfterWriteRowGUI) state.OnAfterWriteRowGUI(sender);
      if (!state.InExport || state.UserAborted) throw TUserStop{};
    };
    if (state.BeforeDropTarget) w.BeforeDropTarget = state.BeforeDropTarget;
    if (state.BeforeEmptyTarget) w.BeforeEmptyTarget = state.BeforeEmptyTarget;
    w.NeedTitle = s.IncludeColumnNames;
    w.SetDestCols(s.RecordsPerLine);
    w.SetLineTerminator(s.LineTerminator);
    w.RecordRange = range;
    w.MaxRows = s.RecordLimit;

    // 8. Running.
    state.InExport = true;
    state.UserAborted = false;
    if (auto* db = dynamic_cast<TMoxExport2DB*>(&w)) {
      // Connect, create or clear the target, then the rows; a declined login or a prompt's
      // skip or cancel ends the run without an error of its own.
      if (!db->Connect()) {
        s.Cancel = true;
      } else if (db->CreateTarget(s.Skip, s.Cancel)) {
        db->OpenTarget();
        db->ExportToDB();
      }
      s.ChangedCount = static_cast<int>(db->RowsAffected());
      // Login data entered while connecting goes back to the settings for later use.
      if (!db->Password.empty()) s.TargetPassword = db->Password;
      if (!db->UserName.empty()) s.TargetUserName = db->UserName;
    } else if (s.AfterExport == TAfterExportAction::aeClipboard) {
      if (s.Clipboard) w.Clipboard = s.Clipboard;
      w.Export2Clipboard();
    } else {
      w.ExportToFile(s.Target, s.Skip, s.Cancel);
    }
    finished = true;
  } catch (const TUserStop&) {
    s.Cancel = true;
  } catch (const TRunFailure& f) {
    s.ErrorText = f.text;
  } catch (const std::exception& e) {
    s.ErrorText = e.what();
    if (s.ErrorText.empty()) s.ErrorText = "Unknown error";
  }
  // A stop asked for while the last rows went out still counts as a stop.
  if (state.UserAborted) s.Cancel = true;

  // 9. Finishing.
  if (!was_in_export) state.InExport = false;
  // Counts and notes are read even after a failure or a stop, so a partial export still reports
  // the rows it wrote.
  if (writer) {
    s.ExportedCount = writer->RowsExported();
    s.Notes = writer->Notes();
  }
  // Read again here because an exception skips the assignment in step 8.
  if (auto* db = dynamic_cast<TMoxExport2DB*>(writer.get())) s.ChangedCount = static_cast<int>(db->RowsAffected());
  writer.reset();

  // 10. After-export actions.
  if (finished && !s.Skip && !s.Cancel) AfterExportActions(s);
  // AfterDone is called for every run that gets past the early checks, failed or not.
  if (s.AfterDone) s.AfterDone();
  return finished && s.ErrorText.empty();
}
