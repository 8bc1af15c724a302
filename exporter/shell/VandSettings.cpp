/*
 * Reads and writes the tool's settings through a TSettingsStore. ForEachValue names every value of
 * the "Settings" section once, with a rule tag. TValueReader visits it for ReadReg and
 * TValueWriter for WriteReg, so both use the same keys in the same order. Overload resolution on
 * the field type and tag picks how each value is read or written. The numbered list sections and
 * the window placement are handled outside that table, and IncrementRun touches only the run
 * counter.
 */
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
  // An empty path counts as missing without a stat call.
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
    // Every other kind, ddTXT among them, is named "TEXT".
    default: return "TEXT";
  }
}

TPlacement PlacementOnScreen(TPlacement p, int screen_width) {
  // Only a stored position is moved. Example: a screen 1920 wide with Left 2500 gives width 800,
  // Left 1120 and Right 1920; Top and Bottom stay as they are.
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
    // Only names that are wholly a non-negative decimal number count; names such as "1a" or "-2"
    // are ignored.
    if (ec == std::errc() && ptr == name.data() + name.size() && n >= 0)
      numbered.emplace_back(n, store.ReadString(section, name, ""));
  }
  // Sorted as numbers, so "2" comes before "10"; gaps in the numbering are allowed.
  std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> list;
  for (auto& [n, value] : numbered) {
    // Only kept entries count towards max, and a max of zero or less gives an empty list.
    if (static_cast<int>(list.size()) >= max) break;
    // Repeats are dropped only under existing_only, together with names of missing files.
    if (existing_only && (!FileExists(value) || std::find(list.begin(), list.end(), value) != list.end())) continue;
    list.push_back(std::move(value));
  }
  return list;
}

void WriteListSection(TSettingsStore& store, std::string_view section, const std::vector<std::string>& list) {
  // Erasing first removes any numbers beyond the new list's end that an earlier, longer list left
  // behind.
  store.EraseSection(section);
  for (std::size_t i = 0; i < list.size(); ++i) store.WriteString(section, std::to_string(i), list[i]);
}

int IncrementRun(TSettingsStore& store) {
  // A negative stored count reads as 0, and INT_MAX is not incremented, so the result is at least
  // 1 and never overflows.
  const int run = std::max(0, store.ReadInteger(kSettings, "Run", 0));
  const int next = run == INT_MAX ? run : run + 1;
  store.WriteInteger(kSettings, "Run", next);
  return next;
}

namespace {

// How a stored value is read back: as it is, within a range (else the default), clamped to a
// range, through a rule of its own (texts), or after another value (its default).
struct TAsIs {};
// Out of range gives the field's current value, which is its default when read by ReadReg.
struct TInRange {
  int min, max;
};
// Out of range gives the nearer bound. For example, LimitRowCount 5000000 reads as 999999, while
// DBFVersion 7, a TInRange value, reads as 3.
struct TClamped {
  int min, max;
};
using TTextRule = std::string (*)(std::string_view stored);
struct TDefaultFrom {
  const std::string* other;
};
// The line end, stored as "WINDOWS" or "UNIX".
struct TLineEnd {};

// Trimmed and upper-cased, so " merge " gives "MERGE"; any other text gives "INSERT".
std::string StatementTypeRule(std::string_view stored) {
  const std::string st = AsciiUpperCase(Trim(stored));
  return (st == "MERGE" || st == "UPDATE" || st == "DELETE") ? st : "INSERT";
}
std::string ColourRule(std::string_view stored) { return ColourText(stored, "#EAEAEA"); }
std::string TrimmedRule(std::string_view stored) { return std::string(Trim(stored)); }
std::string ImageFormatRule(std::string_view stored) { return NormalizeImageFormatName(std::string(stored)); }
// A one-letter type is no database type.
std::string DBTypeRule(std::string_view stored) { return stored.size() == 1 ? std::string() : std::string(stored); }

// Every value of the settings section, named once for the reader and the writer, in the order
// the file holds them. `s` is the settings, const for the writer.
template <class Settings, class Visit>
void ForEachValue(Settings& s, Visit&& v) {
  // The writer passes const settings, so there each field binds to a by-value or const-reference
  // parameter, while in the reader it binds to a reference.
  v("Run", s.Run, TAsIs{});
  v("Language", s.Language, TAsIs{});
  v("IncludeColNames", s.IncludeColNames, TAsIs{});
  v("IncludeMemoData", s.IncludeMemoData, TAsIs{});
  v("IncludeImages", s.IncludeImages, TAsIs{});
  v("DelimitAllFields", s.DelimitAllFields, TAsIs{});
  v("UseMemorySavingMode", s.UseMemorySavingMode, TAsIs{});
  v("UseSQLParameters", s.UseSQLParameters, TAsIs{});
  v("AddDDL", s.AddDDL, TAsIs{});
  v("SQLStatementType", s.SQLStatementType, &StatementTypeRule);
  v("LogFileName", s.LogFileName, TAsIs{});
  v("ExportMode", s.ExportMode, TAsIs{});
  v("XMLUseCData", s.XMLUseCData, TAsIs{});
  // Numbers below a range are no more meaningful than those above it; they get the same value.
  v("XMLScheme", s.XMLScheme, TInRange{0, 3});
  v("TextSchema", s.TextSchema, TInRange{0, 2});
  v("ExcelRowsPerSheet", s.ExcelRowsPerSheet, TInRange{1, INT_MAX});
  v("DBFVersion", s.DBFVersion, TInRange{3, 5});
  v("CommitInterval", s.CommitInterval, TClamped{0, 1000000000});
  v("LimitRowCount", s.LimitRowCount, TClamped{-1, 999999});
  v("RecsPerLine", s.RecsPerLine, TInRange{1, 100});
  v("ExportFormat", s.ExportFormat, TAsIs{});
  v("LineTerminator", s.LineTerminator, TLineEnd{});
  v("DBFEncoding", s.DBFEncoding, TAsIs{});
  v("StatementSeparator", s.StatementSeparator, TAsIs{});
  v("HTMLEncoding", s.HTMLEncoding, TAsIs{});
  v("XMLEncoding", s.XMLEncoding, TAsIs{});
  v("XMLRSName", s.XMLRSName, TAsIs{});
  v("XMLRSTagName", s.XMLRSTagName, TAsIs{});
  v("XMLRecordTagName", s.XMLRecordTagName, TAsIs{});
  v("AlterNateRowColor", s.AlternateRowColor, &ColourRule);
  v("HTMLTemplate", s.HTMLTemplate, &TrimmedRule);
  v("TargetImageFormat", s.TargetImageFormat, &ImageFormatRule);
  v("FloatFormat", s.FloatFormat, TAsIs{});
  v("DateTimeFormat", s.DateTimeFormat, TAsIs{});
  v("Separator", s.Separator, TAsIs{});
  v("CSVSeparator", s.CSVSeparator, TAsIs{});
  v("RecordRange", s.RecordRange, TInRange{0, 2});
  v("ColumnRange", s.ColumnRange, TInRange{0, 2});
  v("ButtonHints", s.ButtonHints, TAsIs{});
  v("ColumnHints", s.ColumnHints, TAsIs{});
  v("DataHints", s.DataHints, TAsIs{});
  v("AutodetectBLOBs", s.AutodetectBLOBs, TAsIs{});
  v("FlatControls", s.FlatControls, TAsIs{});
  v("DefaultDataSourceType", s.DefaultDataSourceType, TInRange{0, 2});
  v("PrintGrdBorders", s.PrintGrdBorders, TAsIs{});
  v("PrintGrdDirection", s.PrintGrdDirection, TInRange{0, 1});
  v("PrintGrdAlternateRowColor", s.PrintGrdAlternateRowColor, &ColourRule);
  v("GenSilent", s.GenSilent, TAsIs{});
  v("GenCloseAfter", s.GenCloseAfter, TAsIs{});
  v("GenMinimize", s.GenMinimize, TAsIs{});
  v("GenOpenTarget", s.GenOpenTarget, TAsIs{});
  v("GenCloseOnError", s.GenCloseOnError, TAsIs{});
  v("GenAppendLog", s.GenAppendLog, TAsIs{});
  v("TargetDBType", s.TargetDBType, &DBTypeRule);
  v("AskCreateSchema", s.AskCreateSchema, TAsIs{});
  v("AskUseCORExportMode", s.AskUseCORExportMode, TAsIs{});
  v("OpenTarget", s.OpenTarget, TAsIs{});
  v("CloseExportWindow", s.CloseExportWindow, TAsIs{});
  v("SuggestExportToSourceFolder", s.SuggestExportToSourceFolder, TAsIs{});
  v("ActionType", s.ActionType, TInRange{0, 4});
  v("FolderMask", s.FolderMask, TAsIs{});
  v("GroupSrcFolder", s.GroupSrcFolder, TAsIs{});
  // Must follow GroupSrcFolder: its default is that field's value, which has to be read already.
  v("GroupDestFolder", s.GroupDestFolder, TDefaultFrom{&s.GroupSrcFolder});
  v("LastExt", s.LastExt, TAsIs{});
  v("LastADOFolderDriver", s.LastADOFolderDriver, TInRange{0, 4});
  v("LastDSType", s.LastDSType, TInRange{0, 3});
  v("Filter sensitive", s.FilterSensitive, TAsIs{});
  v("Filter partial", s.FilterPartial, TAsIs{});
  // The main window keeps these within its width; a negative width is no width at all.
  v("TableListWidth", s.TableListWidth, TInRange{0, INT_MAX});
  v("SearchPanelWidth", s.SearchPanelWidth, TInRange{0, INT_MAX});
}

class TValueReader {
 public:
  explicit TValueReader(const TSettingsStore& store) : store_(store) {}
  // Each read passes the field's current value as the default, so a missing key leaves the
  // TVandSettings default in place.
  void operator()(const char* name, bool& v, TAsIs) const { v = store_.ReadBool(kSettings, name, v); }
  void operator()(const char* name, int& v, TAsIs) const { v = store_.ReadInteger(kSettings, name, v); }
  void operator()(const char* name, int& v, TInRange r) const {
    // A number outside the range leaves v unchanged.
    v = Within(store_.ReadInteger(kSettings, name, v), r.min, r.max, v);
  }
  void operator()(const char* name, int& v, TClamped r) const {
    v = std::clamp(store_.ReadInteger(kSettings, name, v), r.min, r.max);
  }
  void operator()(const char* name, std::string& v, TAsIs) const { v = store_.ReadString(kSettings, name, v); }
  void operator()(const char* name, std::string& v, TTextRule rule) const { v = rule(store_.ReadString(kSettings, name, v)); }
  void operator()(const char* name, std::string& v, TDefaultFrom d) const {
    v = store_.ReadString(kSettings, name, *d.other);
  }
  void operator()(const char* name, std::string& v, TLineEnd) const {
    // Anything but "WINDOWS", after trimming and ignoring letter case, gives LF; a missing key
    // gives CR LF.
    v = SameText(Trim(store_.ReadString(kSettings, name, "WINDOWS")), "WINDOWS") ? "\r\n" : "\n";
  }
  void operator()(const char* name, TDBDrv& v, TAsIs) const {
    // The default is the current format's name, so a missing key is read as that name.
    v = ExportFormatOfTypeName(AsciiUpperCase(Trim(store_.ReadString(kSettings, name, ExportFormatName(v)))));
  }

 private:
  const TSettingsStore& store_;
};

class TValueWriter {
 public:
  explicit TValueWriter(TSettingsStore& store) : store_(store) {}
  // The auto tag accepts every rule, so no text rule or range applies on writing. The line-end and
  // format overloads are non-templates, so they win over these where both fit.
  void operator()(const char* name, bool v, auto) const { store_.WriteBool(kSettings, name, v); }
  void operator()(const char* name, int v, auto) const { store_.WriteInteger(kSettings, name, v); }
  void operator()(const char* name, const std::string& v, auto) const { store_.WriteString(kSettings, name, v); }
  void operator()(const char* name, const std::string& v, TLineEnd) const {
    // Only "\r\n" is written as "WINDOWS"; any other terminator is written as "UNIX".
    store_.WriteString(kSettings, name, v == "\r\n" ? "WINDOWS" : "UNIX");
  }
  void operator()(const char* name, TDBDrv v, TAsIs) const { store_.WriteString(kSettings, name, ExportFormatName(v)); }

 private:
  TSettingsStore& store_;
};

}  // namespace

TVandSettings ReadReg(const TSettingsStore& store, const std::string& current_folder) {
  TVandSettings s;
  // Set before the values are read, so it is the default for GroupSrcFolder and, through
  // TDefaultFrom, for GroupDestFolder.
  s.GroupSrcFolder = current_folder;
  ForEachValue(s, TValueReader(store));

  s.Filters = ReadListSection(store, "Filters", kMaxFilters, false);
  s.RecentSearch = ReadListSection(store, "RecentSearch", kMaxRecentSearch, false);
  s.RecentSQLFiles = ReadListSection(store, "RecentSQLFiles", kMaxRecentSQLFiles, true);

  TPlacement& p = s.Placement;
  // A position counts as stored when the "Left" key exists. These values are read without
  // correction; PlacementOnScreen adjusts them separately.
  p.Stored = store.Value("Placement", "Left").has_value();
  p.Maximized = store.ReadBool("Placement", "Maximized", false);
  p.Left = store.ReadInteger("Placement", "Left", 0);
  p.Right = store.ReadInteger("Placement", "Right", 0);
  p.Top = store.ReadInteger("Placement", "Top", 0);
  p.Bottom = store.ReadInteger("Placement", "Bottom", 0);
  return s;
}

void WriteReg(const TVandSettings& s, TSettingsStore& store) {
  ForEachValue(s, TValueWriter(store));

  WriteListSection(store, "Filters", s.Filters);
  WriteListSection(store, "RecentSearch", s.RecentSearch);
  WriteListSection(store, "RecentSQLFiles", s.RecentSQLFiles);
  // Without a stored position, the Placement section is left as the store already has it.
  if (s.Placement.Stored) {
    store.WriteBool("Placement", "Maximized", s.Placement.Maximized);
    store.WriteInteger("Placement", "Left", s.Placement.Left);
    store.WriteInteger("Placement", "Right", s.Placement.Right);
    store.WriteInteger("Placement", "Top", s.Placement.Top);
    store.WriteInteger("Placement", "Bottom", s.Placement.Bottom);
  }
}
