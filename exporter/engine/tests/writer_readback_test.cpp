// Every writer's output read back by the independent reader that judges it: awkward field
// names through the mapping list, exact decimals, negative zeros, Unicode values, characters
// that markup forbids, a full binary sheet, and tables replaced while being killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <filesystem>
#include <random>
#include <set>

#include "DbfTable.h"
#include "ExportDBF.h"
#include "ExportExcelXML.h"
#include "ExportHTML.h"
#include "ExportRTF.h"
#include "ExportText.h"
#include "ExportXLS.h"
#include "ExportXML.h"
#include "KillChild.h"
#include "MarkupText.h"
#include "TestSupport.h"
#include "WaitUntil.h"

using namespace testsupport;
using enum TFieldType;

namespace {

struct Peer {
  int rc = -1;
  std::string out;
};

// readback.py KIND FILE ARGS: what the independent reader saw.
Peer ReadBack(const std::string& kind, const std::string& path, const std::string& args = "") {
  Peer p;
  p.out = RunCapture(std::string(VX_SYSTEM_PYTHON) + " " VX_PEERS_DIR "/readback.py " + kind + " " +
                         ShellQuote(path) + " " + args + " 2>&1",
                     &p.rc);
  return p;
}

bool Has(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }

// Fields whose names differ only in case or hold "=", each with a value of its own; with
// `clash`, a field "b" as well, so that "b=c=..." reads two ways.
void AwkwardNames(TMemDataSet& ds, bool clash = false) {
  for (const char* name : {"a", "A", "=1+1", "b=c", "B"}) ds.FieldDefs.Add({clash && name[0] == 'B' ? "b" : name, ftString, 10});
  ds.AppendRow({TVariant::String("lower"), TVariant::String("UPPER"), TVariant::String("formula"),
                TVariant::String("bc"), TVariant::String("bee")});
  ds.Open();
}

class WriterReadback : public WriterTest {};

}  // namespace

// Each writer with its defaults keeps every column with its own values: the exact name wins
// over one that differs in case, and a name with "=" is one name.
TEST_F(WriterReadback, NamesThatDifferInCaseOrHoldEqualsKeepTheirColumnsInEveryWriter) {
  TMemDataSet ds;
  AwkwardNames(ds);
  const std::string values = "'lower' | 'UPPER' | 'formula' | 'bc' | 'bee'";
  {
    TMoxExport2CSV w;
    w.Dataset = &ds;
    w.SetEncoding("UTF-8");
    w.ExportToFile(dir / "n.csv");
    const Peer p = ReadBack("csv", dir / "n.csv", "utf-8-sig ,");
    EXPECT_EQ(p.out, "'a' | 'A' | '=1+1' | 'b=c' | 'B'\n" + values + "\n");
  }
  {
    TMoxExport2Text w;
    w.Dataset = &ds;
    w.SetEncoding("UTF-8");
    w.ExportToFile(dir / "n.txt");
    const Peer p = ReadBack("csv", dir / "n.txt", "utf-8-sig '\t'");
    EXPECT_EQ(p.out, "'a' | 'A' | '=1+1' | 'b=c' | 'B'\n" + values + "\n");
  }
  {
    TMoxExport2HTML w;
    w.Dataset = &ds;
    w.SetEncoding("UTF-8");
    w.ExportToFile(dir / "n.htm");
    const Peer p = ReadBack("html", dir / "n.htm");
    EXPECT_EQ(p.rc, 0) << p.out;
    EXPECT_TRUE(Has(p.out, "'a' | 'A' | '=1+1' | 'b=c' | 'B'\n" + values + "\n")) << p.out;
  }
  {
    TMoxExport2XML w;
    w.Dataset = &ds;
    w.XMLSchema = 0;
    w.SetEncoding("UTF-8");
    w.ExportToFile(dir / "n.xml");
    const Peer p = ReadBack("xml", dir / "n.xml");
    EXPECT_EQ(p.rc, 0) << p.out;
    EXPECT_TRUE(Has(p.out, "'a' | 'lower'\n'A' | 'UPPER'\n'_1_1' | 'formula'\n'b_c' | 'bc'\n'B' | 'bee'\n")) << p.out;
  }
  {
    TMoxExport2ExcelXML w;
    w.Dataset = &ds;
    w.SetEncoding("UTF-8");
    w.ExportToFile(dir / "n.excel.xml");
    const Peer p = ReadBack("xml", dir / "n.excel.xml");
    EXPECT_EQ(p.rc, 0) << p.out;
    for (const char* v : {"'lower'", "'UPPER'", "'formula'", "'bc'", "'bee'"}) EXPECT_TRUE(Has(p.out, v)) << v;
    EXPECT_LT(p.out.find("'lower'"), p.out.find("'UPPER'"));
  }
  {
    TMoxExport2XLS w;
    w.Dataset = &ds;
    w.ExportToFile(dir / "n.xls");
    const Peer p = ReadBack("xlrd", dir / "n.xls", "0 1");
    EXPECT_EQ(p.out, "2\n'a' | 'A' | '=1+1' | 'b=c' | 'B'\n" + values + "\n");
  }
  {
    TMoxExport2RTF w;
    w.Dataset = &ds;
    w.ExportToFile(dir / "n.rtf");
    const std::string text = RunCapture("unrtf --text " + ShellQuote(dir / "n.rtf") + " 2>/dev/null");
    std::size_t at = 0;
    for (const char* v : {"lower", "UPPER", "formula", "bc", "bee"}) {
      at = text.find(v, at);
      EXPECT_NE(at, std::string::npos) << v << " in order in\n" << text;
    }
  }
  {
    TMoxExport2DBF w;
    w.Dataset = &ds;
    w.ExportToFile(dir / "n.dbf");
    const Peer p = ReadBack("dbf", dir / "n.dbf");
    EXPECT_EQ(p.out, values + "\n");
    TDbfTable t;
    t.SetTableName(dir / "n.dbf");
    t.Open();
    EXPECT_EQ(t.FieldCount(), 5);
  }
}

// A name that only case could tell apart, where case does not, and a title after which the
// line would name another field, stop the run before any file is made.
TEST_F(WriterReadback, AmbiguousNamesAndTitlesTheMappingsCannotCarryAreErrorsBeforeWriting) {
  TMemDataSet ds;
  AwkwardNames(ds, true);
  const auto refuses = [&](TMoxExport& w, const std::string& target, const char* code) {
    try {
      w.ExportToFile(dir / target);
      ADD_FAILURE() << target << " was written";
    } catch (const EMoxExportError& e) {
      EXPECT_TRUE(Has(e.what(), code)) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / target));
  };
  {
    TMemDataSet two;
    two.FieldDefs.Add({"aB", ftString, 5});
    two.FieldDefs.Add({"Ab", ftString, 5});
    two.AppendRow({TVariant::String("x"), TVariant::String("y")});
    two.Open();
    TMoxExport2CSV w;
    w.Dataset = &two;
    w.SetMappings({"AB=T"});
    refuses(w, "ab.csv", "ExpErr-00006");
    TMoxExport2DBF d;
    d.Dataset = &two;
    EXPECT_THROW(d.SetMappings({"ab=T"}), EMoxExportError);
    w.SetMappings({"Ab=T"});  // the exact name is no question
    w.ExportToFile(dir / "ab.csv");
    EXPECT_EQ(ReadBack("csv", dir / "ab.csv", "utf-8 ,").out, "'T'\n'y'\n");
  }
  {
    // "b=c=X" reads as field "b" titled "c=X" and as field "b=c" titled "X".
    TMoxExport2HTML w;
    w.Dataset = &ds;
    w.SetMappings({"b=c=X"});
    refuses(w, "two.htm", "ExpErr-00006");
  }
  {
    // A grid title "c" for field "b" makes the line "b=c" ... fine; "c=Y" makes "b=c=Y".
    FakeGrid grid(ds);
    grid.columns[4].TitleCaption = "c=Y";
    TMoxExport2HTML w;
    w.SetDBGrid(&grid);
    try {
      w.CheckMappings();
      w.ExportToFile(dir / "title.htm");
      ADD_FAILURE() << "the title was written";
    } catch (const EMoxExportError& e) {
      EXPECT_TRUE(Has(e.what(), "ExpErr-00007")) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "title.htm"));
  }
}

// N(20,4) columns take exact values from their digits (a double would give ...5684 and
// 100000000000000.0000), as python3-dbfread reads the stored bytes.
TEST_F(WriterReadback, ExactDecimalsAreStoredFromTheirDigits) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"AMOUNT", ftBCD, 20});
  ds.FieldDefs.Add({"PRICE", ftCurrency, 0});
  for (const auto& [dec, cur] : std::vector<std::pair<const char*, std::int64_t>>{
           {"12345678901234.5678", 9223372036854775807LL},
           {"99999999999999.9999", -123456789012345678LL},
           {"-0.00004", -5},
           {"1.23455", 123455}}) {
    ds.AppendRow({TVariant::Decimal(dec), TVariant::Currency(cur)});
  }
  ds.Open();
  TMoxExport2DBF w;
  w.Dataset = &ds;
  w.SetVersion(TdBaseVersion::dBaseIV);
  w.ExportToFile(dir / "exact.dbf");
  const Peer p = ReadBack("dbfraw", dir / "exact.dbf");
  EXPECT_EQ(p.out,
            "b' 12345678901234.5678' | b'922337203685477.5807'\n"
            "b' 99999999999999.9999' | b'-12345678901234.5678'\n"
            "b'              0.0000' | b'             -0.0005'\n"
            "b'              1.2346' | b'             12.3455'\n")
      << p.out;
}

// A value that no column of its type holds names the record, the field and the value as read.
TEST_F(WriterReadback, AValueThatDoesNotFitNamesRecordFieldAndValue) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"PRICE", ftFloat, 0});
  ds.AppendRow({TVariant::Float(1.5)});
  ds.AppendRow({TVariant::Float(1e308)});
  ds.Open();
  TMoxExport2DBF w;
  w.Dataset = &ds;
  try {
    w.ExportToFile(dir / "big.dbf");
    ADD_FAILURE() << "1e308 was written";
  } catch (const EMoxExportError& e) {
    EXPECT_EQ(std::string(e.what()),
              "ExpErr-00053: Record 2, field 'PRICE': the value \"1E308\" does not fit column PRICE N(19,9).");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "big.dbf"));
}

// Tab-separated text in UTF-8 keeps every character of its values, as its titles do.
TEST_F(WriterReadback, TabSeparatedValuesAreInTheOutputEncoding) {
  TMemDataSet ds;
  const std::string unicode = "\xE2\x82\xAC \xCE\xA9 \xD0\x96 \xF0\x9D\x84\x9E \xE4\xB8\xAD";  // € Ω Ж 𝄞 中
  ds.FieldDefs.Add({"T\xCE\xA9", ftString, 20});
  ds.AppendRow({TVariant::String(unicode)});
  ds.Open();
  for (const char* encoding : {"UTF-8", "UTF-16"}) {
    TMoxExport2Text w;
    w.Dataset = &ds;
    w.SetEncoding(encoding);
    const std::string path = dir / (std::string("u-") + encoding + ".txt");
    w.ExportToFile(path);
    const Peer p = ReadBack("csv", path, std::string(encoding == std::string("UTF-8") ? "utf-8-sig" : "utf-16") + " '\t'");
    EXPECT_EQ(p.out, "'T\xCE\xA9'\n'" + unicode + "'\n") << encoding;
  }
}

// A negative zero keeps its sign in every text writer: python reads -0.0 back.
TEST_F(WriterReadback, NegativeZeroKeepsItsSign) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"Z", ftFloat, 0});
  ds.FieldDefs.Add({"S", ftSingle, 0});
  ds.AppendRow({TVariant::Float(-0.0), TVariant::Float(-0.0)});
  ds.Open();
  TMoxExport2CSV w;
  w.Dataset = &ds;
  w.ExportToFile(dir / "z.csv");
  const std::string check = RunCapture(std::string(VX_SYSTEM_PYTHON) +
                                       " -c \"import csv,sys,math;r=list(csv.reader(open(sys.argv[1])));"
                                       "print([math.copysign(1,float(x)) for x in r[1]])\" " +
                                       ShellQuote(dir / "z.csv"));
  EXPECT_EQ(check, "[-1.0, -1.0]\n");
  TMoxExport2XML x;
  x.Dataset = &ds;
  x.XMLSchema = 0;
  x.ExportToFile(dir / "z.xml");
  EXPECT_TRUE(Has(ReadFile(dir / "z.xml"), "<Z>-0</Z>"));
}

// dBase 7 time stamps before 1899 keep their time of day.
TEST_F(WriterReadback, Level7TimeStampsBefore1899KeepTheTimeOfDay) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"WHEN", ftDateTime, 0});
  TDateTime first = 0, noon = 0;
  ASSERT_TRUE(EncodeDate(1, 1, 1, first));
  const TDateTime time = EncodeTime(12, 34, 56, 0);
  noon = first - time;  // before 1899-12-30 the time of day is the fraction below the day
  TDateTime eve = 0;
  ASSERT_TRUE(EncodeDate(1850, 6, 15, eve));
  ds.AppendRow({TVariant::DateTime(noon)});
  ds.AppendRow({TVariant::DateTime(eve - EncodeTime(23, 59, 59, 0))});
  ds.AppendRow({TVariant::DateTime(first)});
  ds.Open();
  TMoxExport2DBF w;
  w.Dataset = &ds;
  w.SetVersion(TdBaseVersion::dBaseVII);
  ASSERT_NO_THROW(w.ExportToFile(dir / "seven.dbf"));
  TDbfTable t;
  t.SetTableName(dir / "seven.dbf");
  t.Open();
  std::vector<std::string> seen;
  for (t.First(); !t.Eof(); t.Next()) {
    int y, m, d, h, mi, s, ms;
    DecodeDate(t.Fields(0).AsDateTime(), y, m, d);
    DecodeTime(t.Fields(0).AsDateTime(), h, mi, s, ms);
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, mi, s);
    seen.emplace_back(b);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"0001-01-01 12:34:56", "1850-06-15 23:59:59", "0001-01-01 00:00:00"}));
}

// HTML text holds line breaks as line feeds: html5lib in strict mode takes the page and
// reads the value back with its line break.
TEST_F(WriterReadback, HtmlWritesCarriageReturnsAsLineBreaks) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"T", ftString, 20});
  ds.AppendRow({TVariant::String("a\r\nb\rc\nd")});
  ds.Open();
  TMoxExport2HTML w;
  w.Dataset = &ds;
  w.Title = "x\ry";
  w.ExportToFile(dir / "cr.htm");
  EXPECT_FALSE(Has(ReadFile(dir / "cr.htm"), "&#13;"));
  const Peer p = ReadBack("html", dir / "cr.htm");
  EXPECT_EQ(p.rc, 0) << p.out;
  EXPECT_TRUE(Has(p.out, "'a\\nb\\nc\\nd'")) << p.out;
}

// Element and attribute names keep only the characters every common parser takes in names:
// python's xml.etree (expat) reads both layouts of names with U+FEFF and characters beyond
// the first 64K, and every character the rule keeps is one expat takes.
TEST_F(WriterReadback, XmlNamesAreMadeOfCharactersEveryParserTakes) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"\xEF\xBB\xBF" "bom", ftString, 5});                     // U+FEFF
  ds.FieldDefs.Add({"n\xF0\x9D\x84\x9E" "te", ftString, 5});                // U+1D11E
  ds.FieldDefs.Add({"M\xC3\xBCller\xD0\x96\xE4\xB8\xAD", ftString, 5});     // kept as they are
  ds.AppendRow({TVariant::String("1"), TVariant::String("2"), TVariant::String("3")});
  ds.Open();
  for (int schema : {0, 1}) {
    TMoxExport2XML w;
    w.Dataset = &ds;
    w.XMLSchema = schema;
    w.SetEncoding("UTF-8");
    const std::string path = dir / ("names" + std::to_string(schema) + ".xml");
    w.ExportToFile(path);
    const Peer p = ReadBack("xml", path);
    EXPECT_EQ(p.rc, 0) << p.out;
    EXPECT_TRUE(Has(p.out, "'_bom")) << p.out;
    EXPECT_TRUE(Has(p.out, "'n_te")) << p.out;
    EXPECT_TRUE(Has(p.out, "'M\xC3\xBCller\xD0\x96\xE4\xB8\xAD")) << p.out;
  }
  // Every character of the first 64K that the rule keeps, as a name start and inside a name.
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>";
  int kept = 0;
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    std::string ch;
    codepage::AppendUtf8(ch, c);
    if (markup::IsPortableXmlNameStartChar(c)) doc += "<" + ch + "/>";
    if (markup::IsPortableXmlNameChar(c)) {
      doc += "<x" + ch + "/>";
      ++kept;
    }
  }
  doc += "</r>\n";
  EXPECT_GT(kept, 10000);
  WriteFile(dir / "every.xml", doc);
  const Peer p = ReadBack("xml", dir / "every.xml");
  EXPECT_EQ(p.rc, 0) << p.out.substr(0, 300);
}

// A sheet of 65,536 rows, read whole by python3-xlrd, LibreOffice and Gnumeric's ssconvert.
TEST_F(WriterReadback, FullSheetIsReadByEveryReader) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"N", ftInteger, 0});
  ds.FieldDefs.Add({"T", ftString, 20});
  for (int i = 1; i < 65536; ++i)
    ds.AppendRow({TVariant::Integer(i), TVariant::String(i % 2 ? "odd \xC3\xA9" : "even \xE2\x82\xAC")});
  ds.Open();
  TMoxExport2XLS w;
  w.Dataset = &ds;
  w.ExportToFile(dir / "full.xls");
  const Peer x = ReadBack("xlrd", dir / "full.xls", "0 1 65535");
  EXPECT_EQ(x.out, "65536\n'N' | 'T'\n1.0 | 'odd \xC3\xA9'\n65535.0 | 'odd \xC3\xA9'\n");

  ASSERT_EQ(ConvertWithLibreOffice({dir / "full.xls"}, "csv:Text - txt - csv (StarCalc):44,34,76", dir.path()), 0);
  const std::string lo = ReadFile(dir / "full.csv");
  EXPECT_EQ(std::count(lo.begin(), lo.end(), '\n'), 65536);
  EXPECT_TRUE(Has(lo, "\n65534,even \xE2\x82\xAC\n65535,odd \xC3\xA9\n")) << lo.substr(lo.size() - 100);

  int rc = -1;
  RunCapture("ssconvert " + ShellQuote(dir / "full.xls") + " " + ShellQuote(dir / "gnumeric.csv") + " 2>&1", &rc);
  EXPECT_EQ(rc, 0);
  const std::string gn = ReadFile(dir / "gnumeric.csv");
  EXPECT_EQ(std::count(gn.begin(), gn.end(), '\n'), 65536);
  EXPECT_TRUE(Has(gn, "\n65534,\"even \xE2\x82\xAC\"\n65535,\"odd \xC3\xA9\"\n") ||
              Has(gn, "\n65534,even \xE2\x82\xAC\n65535,odd \xC3\xA9\n"))
      << gn.substr(gn.size() - 100);
}

// The hidden partial file of a run that was killed is removed by the next run on that target;
// the file of a run that still lives (stopped here) stays.
TEST_F(WriterReadback, NextRunRemovesThePartialFilesOfKilledRunsOnly) {
  namespace fs = std::filesystem;
  const std::string target = dir / "big.htm";
  const auto partials = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind(".big.htm.partial-", 0) == 0) names.insert(e.path().filename().string());
    return names;
  };
  TMemDataSet big;
  MakeSource(big, 400000);
  const auto start_run = [&] {
    const pid_t child = fork();
    if (child == 0) {
      try {
        TMoxExport2HTML w;
        w.Dataset = &big;
        w.ExportMode = TExportMode::emReplaceInsert;
        w.ExportToFile(target);
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    return child;
  };
  WriteFile(dir / ".big.htm.partial-notours", "someone's");
  const pid_t killed = start_run();
  ASSERT_TRUE(WaitUntil([&] { return partials().size() == 2; }, std::chrono::seconds(60)));
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  const std::set<std::string> dead = partials();
  ASSERT_EQ(dead.size(), 2u);  // the killed run's file and the foreign one

  const pid_t stopped = start_run();
  // Stopped only once it has written to its file: between creating the file and taking its lock
  // a run cannot yet be told from a dead one (it notices a removal and starts a new file).
  const auto written = [&] {
    for (const std::string& name : partials())
      if (std::error_code ec; !dead.count(name) && fs::file_size(dir / name, ec) > 0 && !ec) return true;
    return false;
  };
  ASSERT_TRUE(WaitUntil([&] { return partials().size() == 2 && partials() != dead && written(); },
                        std::chrono::seconds(60)));
  kill(stopped, SIGSTOP);
  const std::set<std::string> live = partials();

  TMemDataSet small;
  MakeSource(small, 2);
  TMoxExport2HTML w;
  w.Dataset = &small;
  w.ExportMode = TExportMode::emReplaceInsert;
  w.ExportToFile(target);
  EXPECT_EQ(partials(), live);  // the live run's file and the foreign one
  EXPECT_EQ(ReadFile(dir / ".big.htm.partial-notours"), "someone's");
  kill(stopped, SIGKILL);
  waitpid(stopped, nullptr, 0);
  w.ExportToFile(target);
  EXPECT_EQ(partials(), std::set<std::string>{".big.htm.partial-notours"});
}

namespace {

// The child export that replaces `target`; with `kill_at_rename` > 0 it runs under strace,
// which kills it as it enters its rename number `kill_at_rename`. Returns its exit status
// (-1 when it was killed).
int ReplaceTable(const std::string& target, const std::string& tag, int rows, bool memo, int kill_at_rename = 0) {
  std::string cmd = std::string(VX_DBF_REPLACE_CHILD) + " " + ShellQuote(target) + " " + tag + " " +
                    std::to_string(rows) + " " + (memo ? "1" : "0");
  if (kill_at_rename > 0)
    cmd = "strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:signal=SIGKILL:when=" +
          std::to_string(kill_at_rename) + " " + cmd;
  int rc = -1;
  RunCapture(cmd + " 2>&1", &rc);
  return rc;
}

// The table as python3-dbfread reads it, memo texts included, after our engine opened it
// (which finishes a replacement that a kill interrupted).
std::string TableSum(const std::string& path) {
  {
    TDbfTable t;
    t.SetTableName(path);
    t.Open();
    t.Close();
  }
  return ReadBack("dbfsum", path).out;
}

std::set<std::string> Leftovers(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string n = e.path().filename().string();
    if (n.find('~') != std::string::npos || n.rfind(".vx-dbf-", 0) == 0) names.insert(n);
  }
  return names;
}

}  // namespace

// Killed on entering each rename of the replacement in turn, an export leaves the old table
// with its own memo texts or, once the next open has finished the swap, the new table with
// its: never the old records over the new memo file, nor a table without its memos. Table
// and memo contents of the old and new runs differ, and python3-dbfread reads them.
TEST_F(WriterReadback, KillBetweenTheRenamesLeavesOldOrNewTableWithItsMemos) {
  const std::string ref_old = dir / "ref_old.dbf", ref_new = dir / "ref_new.dbf", ref_plain = dir / "ref_plain.dbf";
  ASSERT_EQ(ReplaceTable(ref_old, "old", 300, true), 0);
  ASSERT_EQ(ReplaceTable(ref_new, "new", 200, true), 0);
  ASSERT_EQ(ReplaceTable(ref_plain, "plain", 100, false), 0);
  const std::string old_sum = TableSum(ref_old), new_sum = TableSum(ref_new), plain_sum = TableSum(ref_plain);
  ASSERT_NE(old_sum, new_sum);
  for (const bool new_has_memo : {true, false}) {
    bool saw_old = false, saw_new = false;
    for (int at = 1;; ++at) {
      SCOPED_TRACE("rename " + std::to_string(at) + (new_has_memo ? " with memo" : " without memo"));
      ASSERT_LT(at, 20);
      const std::string target = dir / "t.dbf";
      ASSERT_EQ(ReplaceTable(target, "old", 300, true), 0);
      const int rc = ReplaceTable(target, new_has_memo ? "new" : "plain", new_has_memo ? 200 : 100, new_has_memo, at);
      const std::string sum = TableSum(target);
      const std::string& fresh = new_has_memo ? new_sum : plain_sum;
      EXPECT_TRUE(sum == old_sum || sum == fresh) << sum;
      saw_old |= sum == old_sum;
      saw_new |= sum == fresh;
      // The next run clears whatever the killed one left.
      ASSERT_EQ(ReplaceTable(dir / "other.dbf", "x", 1, true), 0);
      ASSERT_EQ(ReplaceTable(target, "old", 300, true), 0);
      EXPECT_EQ(Leftovers(dir), std::set<std::string>{});
      if (rc == 0) break;  // past the last rename: the run finished
    }
    EXPECT_TRUE(saw_old && saw_new);
  }
}

// Killed at random moments, replacing exports of distinct runs leave one run's whole table
// with that run's memo texts.
TEST_F(WriterReadback, KilledReplacementsLeaveOneRunsTableAndMemo) {
  const std::string target = dir / "r.dbf";
  std::map<std::string, std::string> sums;
  for (const char* tag : {"A", "B", "C"}) {
    const std::string ref = dir / (std::string("ref") + tag + ".dbf");
    ASSERT_EQ(ReplaceTable(ref, tag, 30000, true), 0);
    sums[tag] = TableSum(ref);
  }
  ASSERT_EQ(ReplaceTable(target, "A", 30000, true), 0);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(ReplaceTable(dir / "timing.dbf", "B", 30000, true), 0);
  const auto run = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::string current = "A";
  std::mt19937 rng(34);
  const char* tags[] = {"B", "C", "A"};
  for (int round = 0; round < 9; ++round) {
    const std::string next = tags[round % 3];
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl(VX_DBF_REPLACE_CHILD, VX_DBF_REPLACE_CHILD, target.c_str(), next.c_str(), "30000", "1", nullptr);
      _exit(127);
    }
    const auto delay = std::chrono::microseconds(rng() % static_cast<unsigned>(run.count() * 12 / 10 + 1));
    KillAfter(child, delay);
    const std::string sum = TableSum(target);
    ASSERT_TRUE(sum == sums[current] || sum == sums[next]) << "round " << round << ": " << sum;
    if (sum == sums[next]) current = next;
  }
}
