// The export tool's settings as the program uses them, read from and written to the settings
// file (SettingsStore.h) with the corrections every value gets when it is read: a value that is
// missing, of another type or outside its range gives the value named below.
#pragma once

#include <string>
#include <vector>

#include "DBKinds.h"
#include "SettingsStore.h"

struct TPlacement {
  bool Stored = false;  // the file holds a position
  bool Maximized = false;
  int Left = 0, Right = 0, Top = 0, Bottom = 0;
};

// The main window's position on a screen `screen_width` wide: a left edge beyond the screen
// puts the window at the screen's right edge, as wide as the screen but at most 800 pixels.
TPlacement PlacementOnScreen(TPlacement p, int screen_width);

inline constexpr int kDesignedTableListWidth = 185;
inline constexpr int kDesignedSearchPanelWidth = 160;
inline constexpr int kMaxFilters = 25;
inline constexpr int kMaxRecentSearch = 25;
inline constexpr int kMaxRecentSQLFiles = 12;
inline constexpr int kMaxRecentActionFiles = 13;

struct TVandSettings {
  // Section "Settings".
  int Run = 0;  // 1 on the first run
  int Language = 0;
  bool IncludeColNames = true;
  bool IncludeMemoData = true;
  bool IncludeImages = true;
  bool DelimitAllFields = false;
  bool UseMemorySavingMode = false;
  bool UseSQLParameters = true;
  bool AddDDL = false;
  std::string SQLStatementType = "INSERT";  // INSERT, MERGE, UPDATE or DELETE
  std::string LogFileName;
  std::string ExportMode = "Create+Insert";
  bool XMLUseCData = false;
  int XMLScheme = 1;         // 0 to 3
  int TextSchema = 0;        // 0 to 2
  int ExcelRowsPerSheet = 65536;
  int DBFVersion = 3;        // 3, 4 or 5
  int CommitInterval = 100;  // 0 to 1000000000
  int LimitRowCount = -1;    // -1 (no limit) to 999999
  int RecsPerLine = 1;       // 1 to 100
  TDBDrv ExportFormat = TDBDrv::ddTXT;
  std::string LineTerminator = "\r\n";  // CR LF or LF
  std::string DBFEncoding = "DBASE ENU CP437";
  std::string StatementSeparator = ";";
  std::string HTMLEncoding;
  std::string XMLEncoding;
  std::string XMLRSName;
  std::string XMLRSTagName = "recordset";
  std::string XMLRecordTagName = "R1";
  std::string AlternateRowColor = "#EAEAEA";
  std::string HTMLTemplate;
  std::string TargetImageFormat = "PNG";
  std::string FloatFormat = "0.0000";
  std::string DateTimeFormat = "mm/dd/yyyy";
  std::string Separator = "\t";
  std::string CSVSeparator = ",";
  int RecordRange = 0;  // 0 to 2
  int ColumnRange = 0;  // 0 to 2
  bool ButtonHints = true;
  bool ColumnHints = true;
  bool DataHints = true;
  bool AutodetectBLOBs = true;
  bool FlatControls = false;
  int DefaultDataSourceType = 0;  // 0 ADO, 1 BDE, 2 InterBase
  bool PrintGrdBorders = false;
  int PrintGrdDirection = 0;  // 0 or 1
  std::string PrintGrdAlternateRowColor = "#EAEAEA";
  bool GenSilent = false;
  bool GenCloseAfter = false;
  bool GenMinimize = false;
  bool GenOpenTarget = false;
  bool GenCloseOnError = false;
  bool GenAppendLog = false;
  std::string TargetDBType;
  bool AskCreateSchema = true;
  bool AskUseCORExportMode = true;
  bool OpenTarget = false;
  bool CloseExportWindow = false;
  bool SuggestExportToSourceFolder = false;
  int ActionType = 0;  // 0 to 4
  std::string FolderMask = "*.dbf";
  std::string GroupSrcFolder;   // the current folder when not stored
  std::string GroupDestFolder;  // the source folder when not stored
  std::string LastExt = ".dbf";
  int LastADOFolderDriver = 0;  // 0 to 4
  int LastDSType = 0;           // 0 to 3
  bool FilterSensitive = true;
  bool FilterPartial = true;
  int TableListWidth = kDesignedTableListWidth;
  int SearchPanelWidth = kDesignedSearchPanelWidth;

  // Sections "Filters", "RecentSearch", "RecentSQLFiles" and "Placement". The data source
  // dialog keeps "RecentActionFiles" itself (ReadListSection, kMaxRecentActionFiles).
  std::vector<std::string> Filters;
  std::vector<std::string> RecentSearch;
  std::vector<std::string> RecentSQLFiles;
  TPlacement Placement;
};

// The export format's name as the settings and the command line give it ("CSV", "SQL", ...).
std::string ExportFormatName(TDBDrv format);

// Reads every value with its correction. `current_folder` is the default source folder.
TVandSettings ReadReg(const TSettingsStore& store, const std::string& current_folder);
// Writes every value; the list sections are erased and written anew from the lists.
void WriteReg(const TVandSettings& s, TSettingsStore& store);

// A list section: values "0", "1", ... in order, at most `max` entries; with `existing_only`
// entries that name no existing file, and repeats, are left out.
std::vector<std::string> ReadListSection(const TSettingsStore& store, std::string_view section, int max,
                                         bool existing_only);
void WriteListSection(TSettingsStore& store, std::string_view section, const std::vector<std::string>& list);

// At start-up: "Run" read, incremented and written back (the rest of the store unchanged).
int IncrementRun(TSettingsStore& store);
