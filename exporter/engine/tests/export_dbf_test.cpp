// The dBase writer's tables at every level and in several code pages, read back by the table
// engine and by independent readers (python3-dbfread, Perl XBase, GDAL's ogr2ogr).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DbfTable.h"
#include "ExportDBF.h"
#include "KillChild.h"
#include "LangDriver.h"
#include "TestSupport.h"
#include "ValueText.h"
#include "WaitUntil.h"

using namespace testsupport;
using enum TFieldType;
using V = TdBaseVersion;

namespace {

TDateTime Date(int y, int m, int d) {
  TDateTime v = 0;
  EncodeDate(y, m, d, v);
  return v;
}

std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

struct Row {
  std::optional<std::string> name;
  std::optional<std::int64_t> qty;
  std::optional<double> price;
  std::optional<TDateTime> when;
  std::optional<bool> ok;
  std::optional<std::string> note;
};

const std::string kLongNote(700, 'x');

void Fill(TMemDataSet& ds, const std::vector<Row>& rows) {
  ds.FieldDefs.Add({"NAME", ftString, 20});
  ds.FieldDefs.Add({"QTY", ftInteger, 0});
  ds.FieldDefs.Add({"PRICE", ftFloat, 0});
  ds.FieldDefs.Add({"WHEN", ftDate, 0});
  ds.FieldDefs.Add({"OK", ftBoolean, 0});
  ds.FieldDefs.Add({"NOTE", ftMemo, 0});
  for (const Row& r : rows)
    ds.AppendRow({r.name ? TVariant::String(*r.name) : TVariant(), r.qty ? TVariant::Integer(*r.qty) : TVariant(),
                  r.price ? TVariant::Float(*r.price) : TVariant(), r.when ? TVariant::DateTime(*r.when) : TVariant(),
                  r.ok ? TVariant::Boolean(*r.ok) : TVariant(), r.note ? TVariant::String(*r.note) : TVariant()});
  TFormatSettings comma = TFormatSettings::Default();
  comma.DecimalSeparator = ',';
  ds.FormatSettings = comma;
  ds.Open();
}

// "record|FIELD|value" lines as dbfread_dump.py prints them.
std::string Expected(const std::vector<Row>& rows, bool with_note = true) {
  std::string out;
  int n = 0;
  for (const Row& r : rows) {
    const std::string rec = std::to_string(++n) + "|";
    auto text = [](const std::optional<std::string>& s) {
      if (!s || s->empty()) return std::string("<null>");
      std::string e;
      for (char c : *s) e += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
      return e;
    };
    char price[40] = "<null>";
    if (r.price) std::snprintf(price, sizeof price, "%.10g", *r.price);
    std::string when = "<null>";
    if (r.when) {
      int y, m, d;
      DecodeDate(*r.when, y, m, d);
      char b[16];
      std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
      when = b;
    }
    out += rec + "NAME|" + text(r.name) + "\n";
    out += rec + "QTY|" + (r.qty ? std::to_string(*r.qty) : "<null>") + "\n";
    out += rec + "PRICE|" + price + "\n";
    out += rec + "WHEN|" + when + "\n";
    out += rec + "OK|" + (r.ok ? (*r.ok ? "T" : "F") : "<null>") + "\n";
    if (with_note) out += rec + "NOTE|" + text(r.note) + "\n";
  }
  return out;
}

// The table as our engine reads it, in the same form.
std::string EngineDump(const std::string& path) {
  TDbfTable t;
  t.SetTableName(path);
  t.Open();
  std::string out;
  int n = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    ++n;
    for (int i = 0; i < t.FieldCount(); ++i) {
      const TField& f = t.Fields(i);
      std::string v;
      if (f.IsNull()) v = "<null>";
      else if (f.DataType() == ftBoolean) v = f.AsBoolean() ? "T" : "F";
      else if (f.DataType() == ftDate || f.DataType() == ftDateTime) {
        int y, m, d;
        DecodeDate(f.AsDateTime(), y, m, d);
        char b[16];
        std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
        v = b;
      } else if (f.DataType() == ftFloat || f.DataType() == ftBCD) {
        char b[40];
        std::snprintf(b, sizeof b, "%.10g", f.AsFloat());
        v = b;
      } else {
        v = f.AsString();
        std::string e;
        for (char c : v) e += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
        v = e.empty() ? "<null>" : e;
      }
      out += std::to_string(n) + "|" + f.FieldName() + "|" + v + "\n";
    }
  }
  t.Close();
  return out;
}

class DbfWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    codepage::SetAnsiCodePage(1252);
    codepage::SetOemCodePage(437);
  }
  ScratchDir dir;
};

// Exports `rows` records (N, NOTE "note <N>") to the table `target`.
void ExportNotes(int rows, TExportMode mode, const std::string& target) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"N", ftInteger, 0});
  ds.FieldDefs.Add({"NOTE", ftMemo, 0});
  for (int i = 0; i < rows; ++i) ds.AppendRow({TVariant::Integer(i), TVariant::String("note " + std::to_string(i))});
  ds.Open();
  TMoxExport2DBF w;
  w.Dataset = &ds;
  w.ExportMode = mode;
  w.ExportToFile(target);
}

std::vector<Row> AwkwardRows(const std::string& accented) {
  return {
      {accented, 42, 1.5, Date(2024, 3, 15), true, "memo " + accented + "\nline two"},
      {"O'Brien", -7, -0.25, Date(1850, 6, 15), false, kLongNote},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
}

}  // namespace

TEST_F(DbfWriter, DefaultHeaderLayout) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"NAME", ftString, 20});
  ds.FieldDefs.Add({"N", ftInteger, 0});
  ds.AppendRow({TVariant::String("a"), TVariant::Integer(42)});
  ds.AppendRow({TVariant::String("b"), TVariant::Integer(1)});
  ds.AppendRow({TVariant::String("c"), TVariant()});
  ds.Open();
  TMoxExport2DBF w;
  w.Dataset = &ds;
  EXPECT_EQ(w.GetDescription(), "dBase");
  const std::string path = dir / "t.dbf";
  w.ExportToFile(path);
  const std::string bytes = ReadFile(path);
  ASSERT_GE(bytes.size(), 97u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x03);
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 3);  // records
  EXPECT_EQ(static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8, 97);
  EXPECT_EQ(static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8, 32);
  // A dBase III table names its code page (the OEM page by default) by its language driver
  // ID, as the independent reader sees it.
  EXPECT_NE(bytes[29], 0);
  int st = -1;
  EXPECT_EQ(Shell(std::string(VX_SYSTEM_PYTHON) + " -c 'import dbfread, sys; print(dbfread.DBF(sys.argv[1]).encoding)' '" +
                      path + "' 2>&1",
                  &st),
            "cp437\n");
  EXPECT_EQ(bytes.back(), '\x1A');
  EXPECT_EQ(EngineDump(path), "1|NAME|a\n1|N|42\n2|NAME|b\n2|N|1\n3|NAME|c\n3|N|<null>\n");
  // An existing file is not overwritten by a creating mode, and is kept whole.
  TMoxExport2DBF again;
  again.Dataset = &ds;
  EXPECT_THROW(again.ExportToFile(path), EMoxExportError);
  EXPECT_EQ(ReadFile(path), bytes);
  // Append adds the records to the table.
  again.ExportMode = TExportMode::emAppend;
  again.ExportToFile(path);
  EXPECT_EQ(EngineDump(path).size(), 2 * std::string("1|NAME|a\n1|N|42\n2|NAME|b\n2|N|1\n3|NAME|c\n3|N|<null>\n").size());
}

TEST_F(DbfWriter, PropertySideEffectsAndLanguageNames) {
  TMoxExport2DBF w;
  w.SetLanguageID(88);
  EXPECT_EQ(w.LanguageID(), 0);
  w.SetVersion(V::dBaseIV);
  EXPECT_EQ(w.LanguageID(), 27);
  EXPECT_EQ(w.MemoBlockSize, 1024);
  w.SetLanguageID(88);
  EXPECT_EQ(w.LanguageID(), 88);
  w.SetVersion(V::dBaseIII);
  EXPECT_EQ(w.LanguageID(), 0);
  EXPECT_EQ(w.MemoBlockSize, 512);
  EXPECT_EQ(LanguageNameToID("dbase deu cp850"), 16);
  EXPECT_EQ(LanguageNameToID("'WEUROPE' ANSI"), 88);
  EXPECT_EQ(LanguageNameToID("nonsense"), 27);
  EXPECT_EQ(LanguageNames().back(), "DBASE ENU CP437");
  EXPECT_EQ(LanguageNames().size(), 41u);
  EXPECT_EQ(LevelToDBaseVersion(5), V::dBaseV);
  EXPECT_EQ(LevelToDBaseVersion(2), V::dBaseIII);
}

TEST_F(DbfWriter, LongAndForeignNamesBecomeLegalAndUnique) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"CUSTOMER_NAME_1", ftString, 5});
  ds.FieldDefs.Add({"CUSTOMER_NAME_2", ftString, 5});
  ds.FieldDefs.Add({"Straße", ftString, 5});
  ds.FieldDefs.Add({"STRA_E", ftString, 5});
  ds.AppendRow({TVariant::String("a"), TVariant::String("b"), TVariant::String("c"), TVariant::String("d")});
  ds.Open();
  TMoxExport2DBF w;
  w.Dataset = &ds;
  w.CheckMappings();
  std::vector<std::string> targets;
  for (const std::string& line : w.Mappings()) targets.emplace_back(ValueOfLine(line));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_LE(targets[i].size(), 10u) << targets[i];
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(AsciiUpperCase(targets[i]), AsciiUpperCase(targets[j]));
  }
  const std::string path = dir / "names.dbf";
  w.ExportToFile(path);
  EXPECT_EQ(EngineDump(path).substr(0, 2), "1|");
}

TEST_F(DbfWriter, NumbersThatDoNotFitAreAnErrorNamingFieldAndRecord) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"N", ftSmallint, 0});
  ds.AppendRow({TVariant::Integer(5)});
  ds.AppendRow({TVariant::Integer(12)});
  ds.Open();
  TMoxExport2DBF w;
  w.Dataset = &ds;
  w.OnGetColProperties = [](TMoxExport&, const std::string&, char&, int& size, int&) { size = 1; };
  const std::string path = dir / "n.dbf";
  try {
    w.ExportToFile(path);
    ADD_FAILURE() << "12 was written into one digit";
  } catch (const EMoxExportError& e) {
    EXPECT_NE(std::string(e.what()).find("Record 2, field 'N': the value \"12\""), std::string::npos) << e.what();
  }
  // Nothing half-made is left under the target's name.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 0);
}

// Every level and several code pages, read back by the engine and the independent readers.
TEST_F(DbfWriter, EveryLevelAndCodePageReadsBackInThePeers) {
  struct Case {
    V version;
    int language;       // 0: the writer's default
    int code_page;      // the page text ends up in
    std::string accented;
  } cases[] = {
      {V::dBaseIII, 0, 437, "Müller ß"},
      {V::dBaseIV, 0, 437, "Müller ß"},
      {V::dBaseIV, 16, 850, "Ærø Müller"},
      {V::dBaseV, 88, 1252, "Grüße €"},
      {V::dBaseIV, 38, 866, "Привет мир"},
      {V::dBaseVII, 0, 437, "Müller ß"},
      {V::dFoxPro, 0, 437, "Müller ß"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(EnumName(c.version)) + " language " + std::to_string(c.language));
    const std::vector<Row> rows = AwkwardRows(c.accented);
    TMemDataSet ds;
    Fill(ds, rows);
    TMoxExport2DBF w;
    w.Dataset = &ds;
    w.SetVersion(c.version);
    if (c.language) w.SetLanguageID(c.language);
    // python3-dbfread 2.0.7 reads dBase IV memo files in 512-byte blocks, whatever their header
    // says; the default 1024 is read back by the engine in the other tests.
    w.MemoBlockSize = 512;
    const std::string path = dir / ("t" + std::to_string(static_cast<int>(c.version)) + "_" +
                                    std::to_string(c.language) + ".dbf");
    w.ExportToFile(path);
    const std::string expected = Expected(rows);
    EXPECT_EQ(EngineDump(path), expected);

    int st = -1;
    // python3-dbfread 2.0.7 cannot read level-7 field descriptors.
    if (c.version != V::dBaseVII) {
    const bool dbase4_memo = c.version != V::dBaseIII && c.version != V::dFoxPro;
    // Every table names its code page by its language driver ID: the reader takes it from there.
    const std::string dbfread =
        Shell(std::string(VX_SYSTEM_PYTHON) + " " VX_DBF_TESTS_DIR "/dbfread_dump.py '" + path + "'" +
                  (dbase4_memo ? " --dbase4-memo" : "") + " 2>&1",
              &st);
    EXPECT_EQ(st, 0) << dbfread;
    EXPECT_EQ(dbfread, expected);
    }

    // Perl XBase gives the bytes as stored: compare with the expected text in the table's page.
    if (c.version != V::dBaseVII) {
      std::string xbase_expected;
      const codepage::CodePage* page = codepage::Get(c.code_page);
      ASSERT_NE(page, nullptr);
      for (std::size_t pos = 0; pos < expected.size();) {
        const std::size_t end = expected.find('\n', pos) + 1;
        std::string line = expected.substr(pos, end - pos);
        pos = end;
        std::string value = line.substr(line.find('|', line.find('|') + 1) + 1);
        value.pop_back();
        const std::string head = line.substr(0, line.size() - value.size() - 1);
        if (head.find("|OK|") != std::string::npos) value = value == "T" ? "1" : value == "F" ? "0" : "<undef>";
        else if (head.find("|WHEN|") != std::string::npos) value = value == "<null>" ? "<undef>" : value.substr(0, 4) + value.substr(5, 2) + value.substr(8, 2);
        else if (head.find("|NAME|") != std::string::npos && value == "<null>") value = "";
        else if (value == "<null>") value = "<undef>";
        else value = page->FromUtf8(value);
        // The engine stores a missing memo as block 0, which Perl XBase reads as the memo header.
        if (head == "3|NOTE|") continue;
        xbase_expected += head + value + "\n";
      }
      std::string xbase = Shell("perl " VX_DBF_TESTS_DIR "/xbase_dump.pl '" + path + "' 2>&1", &st);
      xbase.erase(xbase.find("3|NOTE|"));
      EXPECT_EQ(xbase, xbase_expected);
      EXPECT_EQ(st, 0);
    }

    // GDAL reads the table's fields other than memos, recoded to UTF-8 from the page its
    // language driver ID names (not level-7 tables, whose descriptors it does not know).
    if (c.version == V::dBaseVII) continue;
    const std::string ogr = Shell("ogr2ogr -q -f CSV /vsistdout/ '" + path + "' 2>&1", &st);
    EXPECT_EQ(st, 0) << ogr;
    EXPECT_NE(ogr.find(c.accented), std::string::npos) << ogr;
    EXPECT_NE(ogr.find("O'Brien,\"-7\",-0.25"), std::string::npos) << ogr;
    EXPECT_NE(ogr.find(",\"42\",1.5"), std::string::npos) << ogr;
    EXPECT_NE(ogr.find("1850/06/15"), std::string::npos) << ogr;
  }
}

// Killed at random moments, a replacing export leaves either the old table or the whole new one
// under the target's name, never a half-written table.
TEST_F(DbfWriter, KilledExportLeavesOldOrWholeTable) {
  const std::string path = dir / "k.dbf";
  auto export_rows = [&](int rows, TExportMode mode) { ExportNotes(rows, mode, path); };
  export_rows(3, TExportMode::emCreateInsert);
  const std::string old_bytes = ReadFile(path);
  for (int delay_ms : {5, 40, 120, 300}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        export_rows(60000, TExportMode::emReplaceInsert);
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    KillAfter(child, std::chrono::milliseconds(delay_ms));
    const std::string now = ReadFile(path);
    if (now == old_bytes) continue;
    TDbfTable t;
    t.SetTableName(path);
    ASSERT_NO_THROW(t.Open()) << "after " << delay_ms << " ms";
    EXPECT_EQ(t.RecordCount(), 60000) << "after " << delay_ms << " ms";
    t.Last();
    EXPECT_EQ(t.Fields(1).AsString(), "note 59999");
    t.Close();
    // The next round starts from a small table again.
    std::filesystem::remove(path);
    export_rows(3, TExportMode::emCreateInsert);
  }
}

// Work folders of killed runs are removed by the next run in that folder. Left alone: the
// folder of a run that still lives (stopped here, not dead), and what only looks like one (a
// folder of that name without the run's lock file, a plain file of that name).
TEST_F(DbfWriter, TheNextRunRemovesTheWorkFoldersOfKilledRuns) {
  namespace fs = std::filesystem;
  const auto export_rows = [](int rows, const std::string& target) {
    ExportNotes(rows, TExportMode::emReplaceInsert, target);
  };
  const auto in_child = [&](const std::string& target) {
    const pid_t child = fork();
    if (child == 0) {
      try {
        export_rows(60000, target);
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    return child;
  };
  const auto work_folders = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind(".vx-dbf-", 0) == 0) names.insert(e.path().filename().string());
    return names;
  };
  // Whether a work folder not among `before` is there, with its run's lock file.
  const auto new_folder = [&](const std::set<std::string>& before) {
    for (const std::string& name : work_folders())
      if (!before.count(name) && fs::exists(fs::path(dir / name) / ".vx-dbf-lock")) return true;
    return false;
  };
  fs::create_directory(dir / ".vx-dbf-keep01");
  WriteFile(dir / ".vx-dbf-keep01/data", "someone's");
  WriteFile(dir / ".vx-dbf-file02", "not a folder");
  const std::set<std::string> foreign = work_folders();
  const std::string path = dir / "w.dbf";

  std::mt19937 rng(15);
  std::size_t left = 0;
  for (int round = 0; round < 6; ++round) {
    const std::set<std::string> before = work_folders();
    const pid_t child = in_child(path);
    ASSERT_TRUE(WaitUntil([&] { return new_folder(before); }));
    usleep(static_cast<useconds_t>(rng() % 100000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    left = std::max(left, work_folders().size() - foreign.size());
  }
  ASSERT_GE(left, 1u);  // the kills left work folders behind

  // A live run keeps its folder while the next run clears the dead ones.
  const std::set<std::string> before = work_folders();
  const pid_t stopped = in_child(dir / "other.dbf");
  ASSERT_TRUE(WaitUntil([&] { return new_folder(before); }));
  kill(stopped, SIGSTOP);
  std::set<std::string> live = work_folders();
  for (const std::string& name : before) live.erase(name);
  ASSERT_EQ(live.size(), 1u);
  export_rows(3, path);
  std::set<std::string> expected = foreign;
  expected.insert(*live.begin());
  EXPECT_EQ(work_folders(), expected);
  EXPECT_EQ(EngineDump(path), "1|N|0\n1|NOTE|note 0\n2|N|1\n2|NOTE|note 1\n3|N|2\n3|NOTE|note 2\n");

  kill(stopped, SIGKILL);
  waitpid(stopped, nullptr, 0);
  export_rows(3, path);
  EXPECT_EQ(work_folders(), foreign);
  EXPECT_EQ(ReadFile(dir / ".vx-dbf-keep01/data"), "someone's");
  EXPECT_EQ(ReadFile(dir / ".vx-dbf-file02"), "not a folder");
  EXPECT_FALSE(fs::exists(dir / ".vx-dbf-lock"));
}
