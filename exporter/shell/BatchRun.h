// The batch run: reads the arguments of the process command line, a parameter file or an action
// file, checks them, opens the source, exports one table or many, writes the log and ends with a
// message or, in a silent run, with an exit code.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "BatchNames.h"
#include "BatchSource.h"
#include "ExportRun.h"

// The main window's part in a visible run; everything is absent in a silent run.
struct TBatchHooks {
  IExportGrid* Grid = nullptr;
  std::function<void(int tables)> MultiExportBeforeExport;
  std::function<void(int tables_done)> MultiExportAfterWriteTable;
  std::function<void()> MultiExportAfterExport;
  std::function<void()> ExportAfterDone;
  std::function<void(TMoxExport&)> ExportAfterWriteRow;
  std::function<void()> RestoreWindow;
  std::function<void(const std::string& text)> ShowInformation;
  std::function<void(const std::string& text)> ShowError;
  std::function<void()> CloseMainWindow;
};

// What the run uses of the world; the program gives the real ones, tests their own.
struct TBatchEnvironment {
  std::vector<std::string> ProcessArgs;  // without the program name
  TBatchConnector Connect;
  TDataSourceLookup DataSources;
  TSpawnProgram Spawn;
  std::string ProgramPath;
  IClipboard* Clipboard = nullptr;  // none: a copy to the clipboard is refused
  // The writer of a database target; none: such a target ends the run with a message.
  TDatabaseWriterFactory DatabaseWriter;
  std::string Product = "Vandrel";
};

// The flags of the connection utility that a run sets.
struct TBatchFlags {
  bool ParamProcessing = false;
  bool ClosedByParam = false;
  std::string CurrentActionFile;
};

struct TBatchOutcome {
  bool Failed = false;
  std::string Message;  // the end message, or the error text
  int ExitCode = 0;     // of a silent run: 1 after an error
};

TBatchOutcome ProcessCommandLine(const std::string& action_file, bool silent, TExportRunState& state,
                                 TBatchFlags& flags, const TBatchHooks& hooks, const TBatchEnvironment& env);

// The key fields of `text` (comma-separated, trimmed, empty ones dropped).
std::vector<std::string> SplitKeyFields(std::string_view text);
// Mapping lines from a mappings file's text: blank and bracketed lines dropped, and the pairs
// turned round when the file says "[Destination_Field_Name=Source_Field_Name]".
TStringList MappingsFromFileText(std::string_view text);
// Mapping lines from "-fieldmappings=": pieces between ";" with a name before "=".
TStringList MappingsFromOption(std::string_view text);
