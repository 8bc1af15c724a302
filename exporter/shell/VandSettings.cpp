#include "VandSettings.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <climits>

#include "BatchSettings.h"
#include "ExportTypes.h"
#include "StrUtil.h"

namespace {

constexpr std::string_view kSettings = "Settings";

// A number within [min, max], else `otherwise`.
int Within(int v, int min, int max, int otherwise) { return v < min || v > max ? otherwise : v; }

// A colour text: trimmed, "#" in front when missing; nothing gives the default.
std::string ColourText(std::string_view raw, std::string_view fallback) {
  const std::string_view t = Trim(raw);
  if (t.empty()) return std::string(fallback);
  return t.front() == '#' ? std::string(t) : "#" + std::string(t);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string ExportFormatName(TDBDrv format) {
  switch (format) {
    case TDBDrv::ddNoMatter: return "DATABASE";
    case TDBDrv::ddCSV: return "CSV";
    case TDBDrv::ddExcel: return "XLS";
    case TDBDrv::ddExcelXML: return "EXCELXML";
    case TDBDrv::ddXLSX: return "XLSX";
    case TDBDrv::ddJSON: return "JSON";
    case TDBDrv::ddHTML: return "HTML";
    case TDBDrv::ddXML: return "XML";
    case TDBDrv::ddRTF: return "RTF";
    case TDBDrv::ddDBASESimple: return "DBF";
    case TDBDrv::ddSQL: return "SQL";
    default: return "TEXT";
  }
}

TPlacement PlacementOnScreen(TPlacement p, int screen_width) {
  if (p.Stored && p.Left > screen_width) {
    const int width = std::min(screen_width, 800);
    p.Left = screen_width - width;
    p.Right = screen_width;
  }
  return p;
}

std::vector<std::string> ReadListSection(const TSettingsStore& store, std::string_view section, int max,
                                         bool existing_only) {
  std::vector<std::pair<long, std::string>> numbered;
  for (const std::string& name : store.Names(section)) {
    long n = 0;
    const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (ec == std::errc() && ptr == name.data() + name.size() && n >= 0)
      numbered.emplace_back(n, store.ReadString(section, name, ""));
  }
  std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> list;
  for (auto& [n, value] : numbered) {
    if (static_cast<int>(list.size()) >= max) break;
    if (existing_only && (!FileExists(value) || std::find(list.begin(), list.end(), value) != list.end())) continue;
    list.push_back(std::move(value));
  }
  return list;
}

void WriteListSection(TSettingsStore& store, std::string_view section, const std::vector<std::string>& list) {
  store.EraseSection(section);
  for (std::size_t i = 0; i < list.size(); ++i) store.WriteString(section, std::to_string(i), list[i]);
}

int IncrementRun(TSettingsStore& store) {
  const int run = std::max(0, store.ReadInteger(kSettings, "Run", 0));
  const int next = run == INT_MAX ? run : run + 1;
  store.WriteInteger(kSettings, "Run", next);
  return next;
}

TVandSettings ReadReg(const TSettingsStore& store, const std::string& current_folder) {
  TVandSettings s;
  auto b = [&](const char* name, bool& v) { v = store.ReadBool(kSettings, name, v); };
  auto i = [&](const char* name, int& v) { v = store.ReadInteger(kSettings, name, v); };
  auto t = [&](const char* name, std::string& v) { v = store.ReadString(kSettings, name, v); };

  i("Run", s.Run);
  i("Language", s.Language);
  b("IncludeColNames", s.IncludeColNames);
  b("IncludeMemoData", s.IncludeMemoData);
  b("IncludeImages", s.IncludeImages);
  b("DelimitAllFields", s.DelimitAllFields);
  b("UseMemorySavingMode", s.UseMemorySavingMode);
  b("UseSQLParameters", s.UseSQLParameters);
  b("AddDDL", s.AddDDL);
  {
    const std::string st = AsciiUpperCase(Trim(store.ReadString(kSettings, "SQLStatementType", "INSERT")));
    s.SQLStatementType = (st == "MERGE" || st == "UPDATE" || st == "DELETE") ? st : "INSERT";
  }
  t("LogFileName", s.LogFileName);
  t("ExportMode", s.ExportMode);
  b("XMLUseCData", s.XMLUseCData);
  // Numbers below a range are no more meaningful than those above it; they get the same value.
  s.XMLScheme = Within(store.ReadInteger(kSettings, "XMLScheme", 1), 0, 3, 1);
  s.TextSchema = Within(store.ReadInteger(kSettings, "TextSchema", 0), 0, 2, 0);
  s.ExcelRowsPerSheet = Within(store.ReadInteger(kSettings, "ExcelRowsPerSheet", 65536), 1, INT_MAX, 65536);
  {
    const int v = store.ReadInteger(kSettings, "DBFVersion", 3);
    s.DBFVersion = (v == 3 || v == 4 || v == 5) ? v : 3;
  }
  s.CommitInterval = std::clamp(store.ReadInteger(kSettings, "CommitInterval", 100), 0, 1000000000);
  s.LimitRowCount = std::clamp(store.ReadInteger(kSettings, "LimitRowCount", -1), -1, 999999);
  s.RecsPerLine = Within(store.ReadInteger(kSettings, "RecsPerLine", 1), 1, 100, 1);
  s.ExportFormat =
      ExportFormatOfTypeName(AsciiUpperCase(Trim(store.ReadString(kSettings, "ExportFormat", "TEXT"))));
  s.LineTerminator =
      SameText(Trim(store.ReadString(kSettings, "LineTerminator", "WINDOWS")), "WINDOWS") ? "\r\n" : "\n";
  t("DBFEncoding", s.DBFEncoding);
  t("StatementSeparator", s.StatementSeparator);
  t("HTMLEncoding", s.HTMLEncoding);
  t("XMLEncoding", s.XMLEncoding);
  t("XMLRSName", s.XMLRSName);
  t("XMLRSTagName", s.XMLRSTagName);
  t("XMLRecordTagName", s.XMLRecordTagName);
  s.AlternateRowColor = ColourText(store.ReadString(kSettings, "AlterNateRowColor", ""), "#EAEAEA");
  s.HTMLTemplate = std::string(Trim(store.ReadString(kSettings, "HTMLTemplate", "")));
  s.TargetImageFormat = NormalizeImageFormatName(store.ReadString(kSettings, "TargetImageFormat", "PNG"));
  t("FloatFormat", s.FloatFormat);
  t("DateTimeFormat", s.DateTimeFormat);
  t("Separator", s.Separator);
  t("CSVSeparator", s.CSVSeparator);
  s.RecordRange = Within(store.ReadInteger(kSettings, "RecordRange", 0), 0, 2, 0);
  s.ColumnRange = Within(store.ReadInteger(kSettings, "ColumnRange", 0), 0, 2, 0);
  b("ButtonHints", s.ButtonHints);
  b("ColumnHints", s.ColumnHints);
  b("DataHints", s.DataHints);
  b("AutodetectBLOBs", s.AutodetectBLOBs);
  b("FlatControls", s.FlatControls);
  s.DefaultDataSourceType = Within(store.ReadInteger(kSettings, "DefaultDataSourceType", 0), 0, 2, 0);
  b("PrintGrdBorders", s.PrintGrdBorders);
  s.PrintGrdDirection = Within(store.ReadInteger(kSettings, "PrintGrdDirection", 0), 0, 1, 0);
  s.PrintGrdAlternateRowColor = ColourText(store.ReadString(kSettings, "PrintGrdAlternateRowColor", ""), "#EAEAEA");
  b("GenSilent", s.GenSilent);
  b("GenCloseAfter", s.GenCloseAfter);
  b("GenMinimize", s.GenMinimize);
  b("GenOpenTarget", s.GenOpenTarget);
  b("GenCloseOnError", s.GenCloseOnError);
  b("GenAppendLog", s.GenAppendLog);
  t("TargetDBType", s.TargetDBType);
  if (s.TargetDBType.size() == 1) s.TargetDBType.clear();
  b("AskCreateSchema", s.AskCreateSchema);
  b("AskUseCORExportMode", s.AskUseCORExportMode);
  b("OpenTarget", s.OpenTarget);
  b("CloseExportWindow", s.CloseExportWindow);
  b("SuggestExportToSourceFolder", s.SuggestExportToSourceFolder);
  s.ActionType = Within(store.ReadInteger(kSettings, "ActionType", 0), 0, 4, 0);
  t("FolderMask", s.FolderMask);
  s.GroupSrcFolder = store.ReadString(kSettings, "GroupSrcFolder", current_folder);
  s.GroupDestFolder = store.ReadString(kSettings, "GroupDestFolder", s.GroupSrcFolder);
  t("LastExt", s.LastExt);
  s.LastADOFolderDriver = Within(store.ReadInteger(kSettings, "LastADOFolderDriver", 0), 0, 4, 0);
  s.LastDSType = Within(store.ReadInteger(kSettings, "LastDSType", 0), 0, 3, 0);
  b("Filter sensitive", s.FilterSensitive);
  b("Filter partial", s.FilterPartial);
  // The main window keeps these within its width; a negative width is no width at all.
  s.TableListWidth = Within(store.ReadInteger(kSettings, "TableListWidth", kDesignedTableListWidth), 0, INT_MAX,
                            kDesignedTableListWidth);
  s.SearchPanelWidth = Within(store.ReadInteger(kSettings, "SearchPanelWidth", kDesignedSearchPanelWidth), 0,
                              INT_MAX, kDesignedSearchPanelWidth);

  s.Filters = ReadListSection(store, "Filters", kMaxFilters, false);
  s.RecentSearch = ReadListSection(store, "RecentSearch", kMaxRecentSearch, false);
  s.RecentSQLFiles = ReadListSection(store, "RecentSQLFiles", kMaxRecentSQLFiles, true);

  TPlacement& p = s.Placement;
  p.Stored = store.Value("Placement", "Left").has_value();
  p.Maximized = store.ReadBool("Placement", "Maximized", false);
  p.Left = store.ReadInteger("Placement", "Left", 0);
  p.Right = store.ReadInteger("Placement", "Right", 0);
  p.Top = store.ReadInteger("Placement", "Top", 0);
  p.Bottom = store.ReadInteger("Placement", "Bottom", 0);
  return s;
}

void WriteReg(const TVandSettings& s, TSettingsStore& store) {
  auto b = [&](const char* name, bool v) { store.WriteBool(kSettings, name, v); };
  auto i = [&](const char* name, int v) { store.WriteInteger(kSettings, name, v); };
  auto t = [&](const char* name, const std::string& v) { store.WriteString(kSettings, name, v); };

  i("Run", s.Run);
  i("Language", s.Language);
  b("IncludeColNames", s.IncludeColNames);
  b("IncludeMemoData", s.IncludeMemoData);
  b("IncludeImages", s.IncludeImages);
  b("DelimitAllFields", s.DelimitAllFields);
  b("UseMemorySavingMode", s.UseMemorySavingMode);
  b("UseSQLParameters", s.UseSQLParameters);
  b("AddDDL", s.AddDDL);
  t("SQLStatementType", s.SQLStatementType);
  t("LogFileName", s.LogFileName);
  t("ExportMode", s.ExportMode);
  b("XMLUseCData", s.XMLUseCData);
  i("XMLScheme", s.XMLScheme);
  i("TextSchema", s.TextSchema);
  i("ExcelRowsPerSheet", s.ExcelRowsPerSheet);
  i("DBFVersion", s.DBFVersion);
  i("CommitInterval", s.CommitInterval);
  i("LimitRowCount", s.LimitRowCount);
  i("RecsPerLine", s.RecsPerLine);
  t("ExportFormat", ExportFormatName(s.ExportFormat));
  t("LineTerminator", s.LineTerminator == "\r\n" ? "WINDOWS" : "UNIX");
  t("DBFEncoding", s.DBFEncoding);
  t("StatementSeparator", s.StatementSeparator);
  t("HTMLEncoding", s.HTMLEncoding);
  t("XMLEncoding", s.XMLEncoding);
  t("XMLRSName", s.XMLRSName);
  t("XMLRSTagName", s.XMLRSTagName);
  t("XMLRecordTagName", s.XMLRecordTagName);
  t("AlterNateRowColor", s.AlternateRowColor);
  t("HTMLTemplate", s.HTMLTemplate);
  t("TargetImageFormat", s.TargetImageFormat);
  t("FloatFormat", s.FloatFormat);
  t("DateTimeFormat", s.DateTimeFormat);
  t("Separator", s.Separator);
  t("CSVSeparator", s.CSVSeparator);
  i("RecordRange", s.RecordRange);
  i("ColumnRange", s.ColumnRange);
  b("ButtonHints", s.ButtonHints);
  b("ColumnHints", s.ColumnHints);
  b("DataHints", s.DataHints);
  b("AutodetectBLOBs", s.AutodetectBLOBs);
  b("FlatControls", s.FlatControls);
  i("DefaultDataSourceType", s.DefaultDataSourceType);
  b("PrintGrdBorders", s.PrintGrdBorders);
  i("PrintGrdDirection", s.PrintGrdDirection);
  t("PrintGrdAlternateRowColor", s.PrintGrdAlternateRowColor);
  b("GenSilent", s.GenSilent);
  b("GenCloseAfter", s.GenCloseAfter);
  b("GenMinimize", s.GenMinimize);
  b("GenOpenTarget", s.GenOpenTarget);
  b("GenCloseOnError", s.GenCloseOnError);
  b("GenAppendLog", s.GenAppendLog);
  t("TargetDBType", s.TargetDBType);
  b("AskCreateSchema", s.AskCreateSchema);
  b("AskUseCORExportMode", s.AskUseCORExportMode);
  b("OpenTarget", s.OpenTarget);
  b("CloseExportWindow", s.CloseExportWindow);
  b("SuggestExportToSourceFolder", s.SuggestExportToSourceFolder);
  i("ActionType", s.ActionType);
  t("FolderMask", s.FolderMask);
  t("GroupSrcFolder", s.GroupSrcFolder);
  t("GroupDestFolder", s.GroupDestFolder);
  t("LastExt", s.LastExt);
  i("LastADOFolderDriver", s.LastADOFolderDriver);
  i("LastDSType", s.LastDSType);
  b("Filter sensitive", s.FilterSensitive);
  b("Filter partial", s.FilterPartial);
  i("TableListWidth", s.TableListWidth);
  i("SearchPanelWidth", s.SearchPanelWidth);

  WriteListSection(store, "Filters", s.Filters);
  WriteListSection(store, "RecentSearch", s.RecentSearch);
  WriteListSection(store, "RecentSQLFiles", s.RecentSQLFiles);
  if (s.Placement.Stored) {
    store.WriteBool("Placement", "Maximized", s.Placement.Maximized);
    store.WriteInteger("Placement", "Left", s.Placement.Left);
    store.WriteInteger("Placement", "Right", s.Placement.Right);
    store.WriteInteger("Placement", "Top", s.Placement.Top);
    store.WriteInteger("Placement", "Bottom", s.Placement.Bottom);
  }
}
