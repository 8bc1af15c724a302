// The settings file: every value's read rule, files cut short or full of garbage, kill -9 during
// a save, and the file form QSettings reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "KillChild.h"
#include "ScratchDir.h"
#include "SettingsStore.h"
#include "VandSettings.h"

namespace {

// Reads the whole file in binary mode, for byte-exact comparisons of saved files.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates so planted damaged content fully replaces what was there before.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Renders booleans as "true" or "false", so every kind of setting compares as a string.
std::string B(bool v) { return v ? "true" : "false"; }

// One setting as the tests see it: its name in the file, its value read as text, its default.
struct Field {
  const char* name;
  // Turns the member into text, so one table covers boolean, integer and text settings alike.
  std::function<std::string(const TVandSettings&)> get;
};

// The key is the name in the file, which can differ from the member name, as with
// AlterNateRowColor and "Filter sensitive".
#define BOOL_FIELD(key, member) {key, [](const TVandSettings& s) { return B(s.member); }}
#define INT_FIELD(key, member) {key, [](const TVandSettings& s) { return std::to_string(s.member); }}
#define TEXT_FIELD(key, member) {key, [](const TVandSettings& s) { return s.member; }}

// Built once on first use. Lists and the window placement are not in this table; the tests check
// them on their own.
const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = {
      INT_FIELD("Run", Run), INT_FIELD("Language", Language),
      BOOL_FIELD("IncludeColNames", IncludeColNames), BOOL_FIELD("IncludeMemoData", IncludeMemoData),
      BOOL_FIELD("IncludeImages", IncludeImages), BOOL_FIELD("DelimitAllFields", DelimitAllFields),
      BOOL_FIELD("UseMemorySavingMode", UseMemorySavingMode), BOOL_FIELD("UseSQLParameters", UseSQLParameters),
      BOOL_FIELD("AddDDL", AddDDL), TEXT_FIELD("SQLStatementType", SQLStatementType),
      TEXT_FIELD("LogFileName", LogFileName), TEXT_FIELD("ExportMode", ExportMode),
      BOOL_FIELD("XMLUseCData", XMLUseCData), INT_FIELD("XMLScheme", XMLScheme), INT_FIELD("TextSchema", TextSchema),
      INT_FIELD("ExcelRowsPerSheet", ExcelRowsPerSheet), INT_FIELD("DBFVersion", DBFVersion),
      INT_FIELD("CommitInterval", CommitInterval), INT_FIELD("LimitRowCount", LimitRowCount),
      INT_FIELD("RecsPerLine", RecsPerLine),
      {"ExportFormat", [](const TVandSettings& s) { return ExportFormatName(s.ExportFormat); }},
      TEXT_FIELD("LineTerminator", LineTerminator), TEXT_FIELD("DBFEncoding", DBFEncoding),
      TEXT_FIELD("StatementSeparator", StatementSeparator), TEXT_FIELD("HTMLEncoding", HTMLEncoding),
      TEXT_FIELD("XMLEncoding", XMLEncoding), TEXT_FIELD("XMLRSName", XMLRSName),
      TEXT_FIELD("XMLRSTagName", XMLRSTagName), TEXT_FIELD("XMLRecordTagName", XMLRecordTagName),
      TEXT_FIELD("AlterNateRowColor", AlternateRowColor), TEXT_FIELD("HTMLTemplate", HTMLTemplate),
      TEXT_FIELD("TargetImageFormat", TargetImageFormat), TEXT_FIELD("FloatFormat", FloatFormat),
      TEXT_FIELD("DateTimeFormat", DateTimeFormat), TEXT_FIELD("Separator", Separator),
      TEXT_FIELD("CSVSeparator", CSVSeparator), INT_FIELD("RecordRange", RecordRange),
      INT_FIELD("ColumnRange", ColumnRange), BOOL_FIELD("ButtonHints", ButtonHints),
      BOOL_FIELD("ColumnHints", ColumnHints), BOOL_FIELD("DataHints", DataHints),
      BOOL_FIELD("AutodetectBLOBs", AutodetectBLOBs), BOOL_FIELD("FlatControls", FlatControls),
      INT_FIELD("DefaultDataSourceType", DefaultDataSourceType), BOOL_FIELD("PrintGrdBorders", PrintGrdBorders),
      INT_FIELD("PrintGrdDirection", PrintGrdDirection),
      TEXT_FIELD("PrintGrdAlternateRowColor", PrintGrdAlternateRowColor), BOOL_FIELD("GenSilent", GenSilent),
      BOOL_FIELD("GenCloseAfter", GenCloseAfter), BOOL_FIELD("GenMinimize", GenMinimize),
      BOOL_FIELD("GenOpenTarget", GenOpenTarget), BOOL_FIELD("GenCloseOnError", GenCloseOnError),
      BOOL_FIELD("GenAppendLog", GenAppendLog), TEXT_FIELD("TargetDBType", TargetDBType),
      BOOL_FIELD("AskCreateSchema", AskCreateSchema), BOOL_FIELD("AskUseCORExportMode", AskUseCORExportMode),
      BOOL_FIELD("OpenTarget", OpenTarget), BOOL_FIELD("CloseExportWindow", CloseExportWindow),
      BOOL_FIELD("SuggestExportToSourceFolder", SuggestExportToSourceFolder), INT_FIELD("ActionType", ActionType),
      TEXT_FIELD("FolderMask", FolderMask), TEXT_FIELD("GroupSrcFolder", GroupSrcFolder),
      TEXT_FIELD("GroupDestFolder", GroupDestFolder), TEXT_FIELD("LastExt", LastExt),
      INT_FIELD("LastADOFolderDriver", LastADOFolderDriver), INT_FIELD("LastDSType", LastDSType),
      BOOL_FIELD("Filter sensitive", FilterSensitive), BOOL_FIELD("Filter partial", FilterPartial),
      INT_FIELD("TableListWidth", TableListWidth), INT_FIELD("SearchPanelWidth", SearchPanelWidth),
  };
  return fields;
}

// A name missing from the table throws, so a mistyped name in a test table fails loudly instead of
// passing.
const Field& FieldNamed(const std::string& name) {
  for (const Field& f : Fields())
    if (name == f.name) return f;
  throw std::logic_error("no field " + name);
}

// The settings read from a hand-written "[Settings]" section.
TVandSettings ReadSettingsText(const std::string& lines, std::string* warning = nullptr) {
  ScratchDir dir;
  // The end mark is appended so the file counts as complete and loads without a warning. A file
  // without it loads with a warning, as the QSettings test shows.
  WriteBytes(dir / "s.conf", "[Settings]\n" + lines + std::string(kSettingsEndMark) + "\n");
  TSettingsStore store(dir / "s.conf");
  const std::string w = store.Load();
  if (warning) *warning = w;
  // The folder argument becomes the default of GroupSrcFolder and GroupDestFolder, as the defaults
  // table shows.
  return ReadReg(store, "/work/here");
}

TEST(SettingsReadRules, EveryValueMissingGivesItsDefault) {
  const struct {
    const char* name;
    const char* value;
  } defaults[] = {
      {"Run", "0"}, {"Language", "0"}, {"IncludeColNames", "true"}, {"IncludeMemoData", "true"},
      {"IncludeImages", "true"}, {"DelimitAllFields", "false"}, {"UseMemorySavingMode", "false"},
      {"UseSQLParameters", "true"}, {"AddDDL", "false"}, {"SQLStatementType", "INSERT"}, {"LogFileName", ""},
      {"ExportMode", "Create+Insert"}, {"XMLUseCData", "false"}, {"XMLScheme", "1"}, {"TextSchema", "0"},
      {"ExcelRowsPerSheet", "65536"}, {"DBFVersion", "3"}, {"CommitInterval", "100"}, {"LimitRowCount", "-1"},
      {"RecsPerLine", "1"}, {"ExportFormat", "TEXT"}, {"LineTerminator", "\r\n"},
      {"DBFEncoding", "DBASE ENU CP437"}, {"StatementSeparator", ";"}, {"HTMLEncoding", ""}, {"XMLEncoding", ""},
      {"XMLRSName", ""}, {"XMLRSTagName", "recordset"}, {"XMLRecordTagName", "R1"},
      {"AlterNateRowColor", "#EAEAEA"}, {"HTMLTemplate", ""}, {"TargetImageFormat", "PNG"},
      {"FloatFormat", "0.0000"}, {"DateTimeFormat", "mm/dd/yyyy"}, {"Separator", "\t"}, {"CSVSeparator", ","},
      {"RecordRange", "0"}, {"ColumnRange", "0"}, {"ButtonHints", "true"}, {"ColumnHints", "true"},
      {"DataHints", "true"}, {"AutodetectBLOBs", "true"}, {"FlatControls", "false"},
      {"DefaultDataSourceType", "0"}, {"PrintGrdBorders", "false"}, {"PrintGrdDirection", "0"},
      {"PrintGrdAlternateRowColor", "#EAEAEA"}, {"GenSilent", "false"}, {"GenCloseAfter", "false"},
      {"GenMinimize", "false"}, {"GenOpenTarget", "false"}, {"GenCloseOnError", "false"},
      {"GenAppendLog", "false"}, {"TargetDBType", ""}, {"AskCreateSchema", "true"},
      {"AskUseCORExportMode", "true"}, {"OpenTarget", "false"}, {"CloseExportWindow", "false"},
      {"SuggestExportToSourceFolder", "false"}, {"ActionType", "0"}, {"FolderMask", "*.dbf"},
      {"GroupSrcFolder", "/work/here"}, {"GroupDestFolder", "/work/here"}, {"LastExt", ".dbf"},
      {"LastADOFolderDriver", "0"}, {"LastDSType", "0"}, {"Filter sensitive", "true"}, {"Filter partial", "true"},
      {"TableListWidth", "185"}, {"SearchPanelWidth", "160"},
  };
  // Keeps this table in step with Fields(), so a setting added there must also be given a default
  // here.
  ASSERT_EQ(std::size(defaults), Fields().size());
  std::string warning;
  const TVandSettings s = ReadSettingsText("", &warning);
  EXPECT_EQ(warning, "");
  for (const auto& d : defaults) EXPECT_EQ(FieldNamed(d.name).get(s), d.value) << d.name;
  EXPECT_TRUE(s.Filters.empty());
  EXPECT_FALSE(s.Placement.Stored);
}

// Rules differ by setting. Booleans accept true/false or 1/0 in any case and with blanks around
// them. Integers must be plain decimals that fit 32 bits, with "+" allowed. Out-of-range values
// are clamped for some settings and reset to the default for others. For example, LimitRowCount
// 5000000 is clamped to 999999, while -5 resets to -1.
TEST(SettingsReadRules, ValuesOutOfRangeOrOfAnotherTypeAreCorrected) {
  const struct {
    const char* name;
    const char* raw;
    const char* want;
  } cases[] = {
      // Booleans: true/false or 1/0 in any case; anything else is the default.
      {"IncludeColNames", "false", "false"}, {"IncludeColNames", "FALSE", "false"}, {"IncludeColNames", "0", "false"},
      {"IncludeColNames", "yes", "true"}, {"IncludeColNames", "2", "true"}, {"IncludeColNames", "", "true"},
      {"DelimitAllFields", "True", "true"}, {"DelimitAllFields", " 1 ", "true"}, {"DelimitAllFields", "no", "false"},
      {"Filter sensitive", "false", "false"}, {"Filter partial", "0", "false"},
      // Integers: decimal within 32 bits, else the default.
      {"Run", "7", "7"}, {"Run", "seven", "0"}, {"Run", "99999999999", "0"}, {"Language", "+2", "2"},
      {"Language", "2.5", "0"},
      {"LimitRowCount", "-5", "-1"}, {"LimitRowCount", "5000000", "999999"}, {"LimitRowCount", "-1", "-1"},
      {"LimitRowCount", "999999", "999999"}, {"LimitRowCount", "12", "12"}, {"LimitRowCount", "x", "-1"},
      {"CommitInterval", "-3", "0"}, {"CommitInterval", "2000000000", "1000000000"}, {"CommitInterval", "0", "0"},
      {"CommitInterval", "abc", "100"},
      {"XMLScheme", "7", "1"}, {"XMLScheme", "3", "3"}, {"XMLScheme", "0", "0"}, {"XMLScheme", "-1", "1"},
      {"TextSchema", "3", "0"}, {"TextSchema", "2", "2"}, {"TextSchema", "-2", "0"},
      {"DBFVersion", "6", "3"}, {"DBFVersion", "4", "4"}, {"DBFVersion", "5", "5"}, {"DBFVersion", "2", "3"},
      {"RecsPerLine", "0", "1"}, {"RecsPerLine", "101", "1"}, {"RecsPerLine", "100", "100"},
      {"ExcelRowsPerSheet", "1000", "1000"}, {"ExcelRowsPerSheet", "0", "65536"},
      {"RecordRange", "3", "0"}, {"RecordRange", "2", "2"}, {"ColumnRange", "3", "0"}, {"ColumnRange", "1", "1"},
      {"DefaultDataSourceType", "3", "0"}, {"DefaultDataSourceType", "2", "2"},
      {"PrintGrdDirection", "2", "0"}, {"PrintGrdDirection", "1", "1"}, {"PrintGrdDirection", "-1", "0"},
      {"ActionType", "5", "0"}, {"ActionType", "4", "4"}, {"ActionType", "3", "3"},
      {"LastADOFolderDriver", "5", "0"}, {"LastADOFolderDriver", "4", "4"},
      {"LastDSType", "4", "0"}, {"LastDSType", "3", "3"},
      {"TableListWidth", "-10", "185"}, {"TableListWidth", "300", "300"}, {"SearchPanelWidth", "wide", "160"},
      // Texts with their rules.
      {"SQLStatementType", "merge ", "MERGE"}, {"SQLStatementType", "Update", "UPDATE"},
      {"SQLStatementType", "delete", "DELETE"}, {"SQLStatementType", "foo", "INSERT"},
      {"ExportFormat", "sql", "SQL"}, {"ExportFormat", "insert", "SQL"}, {"ExportFormat", "xyz", "TEXT"},
      {"ExportFormat", "csv", "CSV"}, {"ExportFormat", "excel", "XLS"}, {"ExportFormat", "htm", "HTML"},
      {"ExportFormat", "dbase", "DBF"}, {"ExportFormat", "database", "DATABASE"},
      {"ExportFormat", "ExcelXML", "EXCELXML"}, {"ExportFormat", "rtf", "RTF"}, {"ExportFormat", "XML", "XML"},
      {"LineTerminator", "windows", "\r\n"}, {"LineTerminator", "UNIX", "\n"}, {"LineTerminator", "mac", "\n"},
      {"AlterNateRowColor", "EAEAEA", "#EAEAEA"}, {"AlterNateRowColor", " #123456 ", "#123456"},
      {"AlterNateRowColor", "ff0000", "#ff0000"}, {"PrintGrdAlternateRowColor", "00FF00", "#00FF00"},
      {"HTMLTemplate", "  /t/page.htm  ", "/t/page.htm"},
      {"TargetImageFormat", "jpeg", "JPEG"}, {"TargetImageFormat", "png", "PNG"},
      {"TargetDBType", "x", ""}, {"TargetDBType", "PostgreSQL", "PostgreSQL"},
      {"GroupSrcFolder", "/data/in", "/data/in"},
      {"ExportMode", "Append", "Append"}, {"Separator", "|", "|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.raw);
    // QSettings' own key form: blanks in names are escaped.
    std::string key = c.name;
    // Each replacement removes the blank it found, so searching again from the start terminates.
    for (std::size_t at = key.find(' '); at != std::string::npos; at = key.find(' ')) key.replace(at, 1, "%20");
    std::string warning;
    // Each case is read on its own, so a value can only come from its own line or from the
    // default.
    const TVandSettings s = ReadSettingsText(key + "=" + c.raw + "\n", &warning);
    EXPECT_EQ(warning, "");
    EXPECT_EQ(FieldNamed(c.name).get(s), c.want);
  }
  // The target folder follows a stored source folder.
  EXPECT_EQ(ReadSettingsText("GroupSrcFolder=/data/in\n").GroupDestFolder, "/data/in");
  // Names match without regard to case, as the registry's did.
  EXPECT_EQ(ReadSettingsText("limitrowcount=5\n").LimitRowCount, 5);
}

TEST(SettingsReadRules, ListsAndPlacement) {
  ScratchDir dir;
  WriteBytes(dir / "a.sql", "select 1");
  WriteBytes(dir / "b.sql", "select 2");
  // There are 30 filter entries, but only the first 25 are kept.
  std::string text = "[Filters]\n";
  for (int i = 0; i < 30; ++i) text += std::to_string(i) + "=f" + std::to_string(i) + "\n";
  // gone.sql does not exist, so it is dropped from the recent list, and the other entries keep
  // their order.
  text += "[RecentSQLFiles]\n0=" + (dir / "a.sql") + "\n1=" + (dir / "gone.sql") + "\n2=" + (dir / "b.sql") + "\n";
  text += "[Placement]\nMaximized=true\nLeft=3000\nRight=3900\nTop=10\nBottom=600\n";
  WriteBytes(dir / "s.conf", text + std::string(kSettingsEndMark) + "\n");
  TSettingsStore store(dir / "s.conf");
  EXPECT_EQ(store.Load(), "");
  const TVandSettings s = ReadReg(store, "/");
  ASSERT_EQ(s.Filters.size(), 25u);
  EXPECT_EQ(s.Filters[0], "f0");
  EXPECT_EQ(s.Filters[10], "f10");
  EXPECT_EQ(s.Filters[24], "f24");
  EXPECT_EQ(s.RecentSQLFiles, (std::vector<std::string>{dir / "a.sql", dir / "b.sql"}));
  EXPECT_TRUE(s.Placement.Stored);
  EXPECT_TRUE(s.Placement.Maximized);
  // The stored window lies past the right edge of a 1920-wide screen. It is moved so its right
  // edge is the screen's, which gives Left 1120. On a 640-wide screen it spans 0 to 640.
  const TPlacement wide = PlacementOnScreen(s.Placement, 1920);
  EXPECT_EQ(wide.Left, 1120);
  EXPECT_EQ(wide.Right, 1920);
  EXPECT_EQ(wide.Top, 10);
  const TPlacement narrow = PlacementOnScreen(s.Placement, 640);
  EXPECT_EQ(narrow.Left, 0);
  EXPECT_EQ(narrow.Right, 640);
  TPlacement inside = s.Placement;
  inside.Left = 100;
  // A window already on the screen keeps its Left.
  EXPECT_EQ(PlacementOnScreen(inside, 1920).Left, 100);

  // Writing erases what a list no longer holds.
  TVandSettings fewer = s;
  fewer.Filters = {"only"};
  WriteReg(fewer, store);
  // Names returns the keys of a section. Only "0" is left, so the entries from 1 onward were
  // removed when the list was written.
  EXPECT_EQ(store.Names("Filters"), std::vector<std::string>{"0"});
}

// A settings record with every value away from its default and awkward texts.
TVandSettings Unusual() {
  TVandSettings s;
  s.Run = 41;
  s.Language = 2;
  s.IncludeColNames = false;
  s.AddDDL = true;
  s.SQLStatementType = "MERGE";
  s.LogFileName = "/home/u/a log, with; odd=chars \"quoted\".txt";
  s.ExportMode = "Append+Update";
  s.XMLScheme = 3;
  s.CommitInterval = 5000;
  s.LimitRowCount = 10;
  s.ExportFormat = TDBDrv::ddSQL;
  s.LineTerminator = "\n";
  s.DBFEncoding = "FOXPRO RUS CP866";
  s.StatementSeparator = "\nGO";
  s.XMLRSName = "@rs";
  s.AlternateRowColor = "#010203";
  s.HTMLTemplate = "/tmp/t.htm";
  s.Separator = "\t";
  s.CSVSeparator = ";";
  s.FloatFormat = " 0,00 ";
  s.TargetDBType = "PostgreSQL";
  s.FolderMask = "*.csv";
  // The folder name is non-ASCII, so it tests how UTF-8 survives the file.
  s.GroupSrcFolder = "/data/äöü 日本";
  s.GroupDestFolder = "/data/out";
  s.FilterSensitive = false;
  s.TableListWidth = 250;
  // The entries hold a comma, a semicolon, an empty entry and a leading '#', all characters an INI
  // reader treats specially.
  s.Filters = {"Name = 'a,b'", "x;y", "", "#z"};
  s.RecentSearch = {"one", "two"};
  // The fields in order are Stored, Maximized, Left, Right, Top and Bottom, so Left is 10 and
  // Right is 810, which the checks below read back.
  s.Placement = {true, false, 10, 810, 20, 620};
  return s;
}

TEST(SettingsFile, RoundTripsAndIsReadableByQSettings) {
  ScratchDir dir;
  // Neither folder exists yet, so saving has to create both.
  const std::string path = dir / "cfg/vandrel/Vandrel 0.conf";
  TSettingsStore store(path);
  const TVandSettings s = Unusual();
  WriteReg(s, store);
  // A value outside the settings record must survive WriteReg and Save.
  store.SetValue("GridPrint", "Title", "kept by another window");
  store.Save();

  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file may be read and written only by its owner, and the folder is closed to others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "cfg/vandrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  TSettingsStore again(path);
  EXPECT_EQ(again.Load(), "");
  const TVandSettings r = ReadReg(again, "/");
  // Reading back must give every field unchanged, compared as text.
  for (const Field& f : Fields()) EXPECT_EQ(f.get(r), f.get(s)) << f.name;
  EXPECT_EQ(r.Filters, s.Filters);
  EXPECT_EQ(r.RecentSearch, s.RecentSearch);
  EXPECT_EQ(r.Placement.Right, 810);
  EXPECT_EQ(again.ReadString("GridPrint", "Title", ""), "kept by another window");

  // Qt's own reader sees the same values under the same names.
  QSettings qt(QString::fromStdString(path), QSettings::IniFormat);
  EXPECT_EQ(qt.value("Settings/LimitRowCount").toInt(), 10);
  EXPECT_EQ(qt.value("Settings/LogFileName").toString().toStdString(), s.LogFileName);
  EXPECT_EQ(qt.value("Settings/GroupSrcFolder").toString().toStdString(), s.GroupSrcFolder);
  EXPECT_EQ(qt.value("Settings/Filter sensitive").toBool(), false);
  EXPECT_EQ(qt.value("Settings/AlterNateRowColor").toString(), "#010203");
  EXPECT_EQ(qt.value("Filters/0").toString().toStdString(), "Name = 'a,b'");
  EXPECT_EQ(qt.value("Placement/Left").toInt(), 10);

  // Saving what was read changes nothing.
  const std::string before = ReadBytes(path);
  again.Save();
  EXPECT_EQ(ReadBytes(path), before);
}

// The block scope destroys the QSettings before the store reads the file, which makes it write the
// file out.
TEST(SettingsFile, FileWrittenByQSettingsIsRead) {
  ScratchDir dir;
  const std::string path = dir / "qt.conf";
  {
    QSettings qt(QString::fromStdString(path), QSettings::IniFormat);
    qt.setValue("Settings/LimitRowCount", 77);
    qt.setValue("Settings/CSVSeparator", ",");
    qt.setValue("Settings/Filter partial", false);
  }
  TSettingsStore store(path);
  // Without the end mark it counts as cut short, but what is in it is used.
  EXPECT_NE(store.Load(), "");
  const TVandSettings s = ReadReg(store, "/");
  EXPECT_EQ(s.LimitRowCount, 77);
  EXPECT_EQ(s.CSVSeparator, ",");
  EXPECT_FALSE(s.FilterPartial);
}

TEST(SettingsFile, NoPasswordIsReadOrWritten) {
  ScratchDir dir;
  const std::string path = dir / "s.conf";
  // Keys such as SrcPassword, PWD and password, in any section, are dropped on load. Other keys in
  // the same section, such as User, are kept.
  WriteBytes(path, "[Settings]\nSrcPassword=hunter2\nPWD=hunter3\n[Login]\npassword=hunter4\nUser=bob\n" +
                       std::string(kSettingsEndMark) + "\n");
  TSettingsStore store(path);
  EXPECT_EQ(store.Load(), "");
  EXPECT_FALSE(store.Value("Settings", "SrcPassword"));
  EXPECT_FALSE(store.Value("Settings", "PWD"));
  EXPECT_FALSE(store.Value("Login", "password"));
  // A password key written after loading is not saved to the file either.
  store.WriteString("Settings", "TrgPassword", "hunter5");
  store.Save();
  const std::string bytes = ReadBytes(path);
  EXPECT_EQ(bytes.find("hunter"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("bob"), std::string::npos);
}

// Every value after reading a damaged file is the one saved or its default.
void ExpectSavedOrDefault(const TVandSettings& read, const TVandSettings& saved) {
  // An empty store read with the same folder gives the defaults to compare against.
  const TVandSettings defaults = ReadReg(TSettingsStore(), "/work/here");
  for (const Field& f : Fields()) {
    const std::string v = f.get(read);
    EXPECT_TRUE(v == f.get(saved) || v == f.get(defaults)) << f.name << " = " << v;
  }
  // Entries of a list are entries of the saved list, in order.
  auto sub = [](const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    std::size_t at = 0;
    for (const std::string& e : part) {
      while (at < whole.size() && whole[at] != e) ++at;
      if (at++ >= whole.size()) return false;
    }
    return true;
  };
  EXPECT_TRUE(sub(read.Filters, saved.Filters));
  EXPECT_TRUE(sub(read.RecentSearch, saved.RecentSearch));
}

TEST(SettingsFile, CutAtEveryByteGivesSavedOrDefaultValuesAndAWarning) {
  ScratchDir dir;
  const std::string path = dir / "s.conf";
  TSettingsStore store(path);
  TVandSettings saved = Unusual();
  saved.GroupSrcFolder = saved.GroupDestFolder = "/work/here";  // their default needs no folder
  WriteReg(saved, store);
  store.Save();
  const std::string whole = ReadBytes(path);
  // Over a thousand cut points means most settings lines get cut partway through.
  ASSERT_GT(whole.size(), 1000u);
  // Each pass keeps the first cut bytes and drops the rest, from an empty file up to a file
  // missing only its last byte.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    WriteBytes(path, whole.substr(0, cut));
    TSettingsStore read(path);
    const std::string warning = read.Load();
    // Only the last line break may go without losing anything.
    if (cut + 1 == whole.size()) {
      EXPECT_EQ(warning, "");
    } else {
      // Any shorter file loses the end mark, so the warning must name the file.
      EXPECT_NE(warning.find(path), std::string::npos);
    }
    ExpectSavedOrDefault(ReadReg(read, "/work/here"), saved);
    // Stops at the first failing cut, so one fault does not repeat for every byte.
    if (HasFailure()) break;
  }
}

TEST(SettingsFile, GarbageGivesDefaultsAndAWarning) {
  ScratchDir dir;
  const std::string path = dir / "s.conf";
  const TVandSettings defaults = ReadReg(TSettingsStore(), "/work/here");
  // The fixed seed makes the random blocks the same on every run.
  std::mt19937 random(29);
  // The fixed cases are NUL bytes, a UTF-16 BOM, an unclosed section, a key without '=', empty
  // names, 100000 '[' characters and a Qt variant form.
  std::vector<std::string> garbage = {
      std::string("\0\0\0\0", 4), "\xFF\xFE[\0S\0", "[Settings", "[Settings]\nRun", "=====\n[]\n[[x]]\n=\n",
      std::string(100000, '['), "\"\"\"\n\\\\\\\n@Variant(\\0\\0)\n",
  };
  for (int n = 0; n < 50; ++n) {
    // Each random block is 1 to 4000 bytes long.
    std::string bytes(1 + random() % 4000, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 256);
    garbage.push_back(bytes);
  }
  for (const std::string& bytes : garbage) {
    WriteBytes(path, bytes);
    TSettingsStore store(path);
    const std::string warning = store.Load();
    EXPECT_NE(warning.find(path), std::string::npos) << warning;
    const TVandSettings s = ReadReg(store, "/work/here");
    // Garbage must never yield a value other than the default.
    for (const Field& f : Fields()) EXPECT_EQ(f.get(s), f.get(defaults)) << f.name;
  }
  // A folder where the file should be cannot be read either.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  TSettingsStore store(path);
  EXPECT_NE(store.Load().find(path), std::string::npos);
}

TEST(SettingsFile, DamagedFileIsKeptWhenTheSettingsAreSaved) {
  ScratchDir dir;
  const std::string path = dir / "s.conf";
  // This is a file with no end mark and no final line break.
  WriteBytes(path, "[Settings]\nLimitRowCount=12\nRun=3");
  TSettingsStore store(path);
  EXPECT_NE(store.Load(), "");
  EXPECT_EQ(ReadReg(store, "/").LimitRowCount, 12);
  EXPECT_EQ(IncrementRun(store), 1);  // the cut last line is not read
  store.Save();
  // Saving keeps the damaged bytes unchanged in s.conf.damaged before writing the new file.
  EXPECT_EQ(ReadBytes(dir / "s.conf.damaged"), "[Settings]\nLimitRowCount=12\nRun=3");
  TSettingsStore again(path);
  EXPECT_EQ(again.Load(), "");
  EXPECT_EQ(ReadReg(again, "/").LimitRowCount, 12);
  // The rewritten file is complete and keeps LimitRowCount 12, with Run as incremented.
  EXPECT_EQ(ReadReg(again, "/").Run, 1);
}

TEST(SettingsFile, RunCounter) {
  TSettingsStore store;
  // An empty store starts the counter at 1.
  EXPECT_EQ(IncrementRun(store), 1);
  EXPECT_EQ(IncrementRun(store), 2);
  store.WriteString("Settings", "Run", "many");
  // A value that is not a number restarts the count at 1.
  EXPECT_EQ(IncrementRun(store), 1);
  store.WriteInteger("Settings", "Run", INT_MAX);
  // At INT_MAX the counter stays where it is and does not overflow.
  EXPECT_EQ(IncrementRun(store), INT_MAX);
}

TEST(SettingsFile, KillDuringSaveLeavesTheOldOrTheNewFile) {
  ScratchDir dir;
  const std::string path = dir / "s.conf";
  // Both stores use the same path, so their saves overwrite each other's file.
  TSettingsStore a(path), b(path);
  TVandSettings sa = Unusual(), sb;
  // Each store gets 25 entries of 20000 bytes, about 500 KB, so a save takes long enough to be
  // killed partway through.
  for (int i = 0; i < 25; ++i) {
    sa.Filters.push_back(std::string(20000, static_cast<char>('a' + i % 26)));
    sb.RecentSearch.push_back(std::string(20000, static_cast<char>('A' + i % 26)));
  }
  WriteReg(sa, a);
  WriteReg(sb, b);
  // These are the two texts that a save can leave; the file is compared against them below.
  const std::string text_a = a.Compose(), text_b = b.Compose();
  a.Save();
  for (int round = 0; round < 40; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child saves the two stores in turn without end and ends only when killed.
      for (int i = 0;; ++i) (i % 2 ? a : b).Save();
    }
    // The delay grows by 1.5 ms each round, from 2 ms up to 60.5 ms, so the kill lands at
    // different points of a save.
    KillAfter(child, std::chrono::microseconds(2000 + 1500 * round));
    const std::string now = ReadBytes(path);
    // Whatever the moment of the kill, the file must hold exactly one complete text, never a mix
    // or a prefix.
    ASSERT_TRUE(now == text_a || now == text_b) << "round " << round << ": " << now.size() << " bytes";
    TSettingsStore read(path);
    // The file left behind must load without a warning.
    EXPECT_EQ(read.Load(), "");
  }
}

}  // namespace
