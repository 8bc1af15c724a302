// The JSON writer, read back by python3's json module and by jq: awkward values as those
// readers see them, JSON Lines streamed through jq, text that is no UTF-8 refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>

#include "ExportJSON.h"
#include "KillChild.h"
#include "MarkupPeers.h"
#include "TestSupport.h"

using namespace testsupport;
using namespace markuppeers;

namespace {

class JsonWriter : public WriterTest {};

struct Case {
  const char* name;
  TFieldType type;
  TVariant value;
  // The value as json.dumps gives it back after python3's json module read the file.
  std::string read_back;
};

std::vector<Case> AwkwardCases() {
  using enum TFieldType;
  const std::int64_t two53 = std::int64_t{1} << 53;
  return {
      {"INT0", ftInteger, TVariant::Integer(0), "0"},
      {"TWO53", ftLargeint, TVariant::Integer(two53), "9007199254740992"},
      {"TWO53P1", ftLargeint, TVariant::Integer(two53 + 1), "\"9007199254740993\""},
      {"MIN64", ftLargeint, TVariant::Integer(std::numeric_limits<std::int64_t>::min()), "\"-9223372036854775808\""},
      {"TENTH", ftFloat, TVariant::Float(0.1), "0.1"},
      {"TINY", ftFloat, TVariant::Float(-1.5e-300), "-1.5e-300"},
      {"HUGE", ftFloat, TVariant::Float(1.7976931348623157e308), "1.7976931348623157e+308"},
      {"DENORM", ftFloat, TVariant::Float(4.9e-324), "5e-324"},
      {"NAN", ftFloat, TVariant::Float(std::nan("")), "\"NaN\""},
      {"NEGINF", ftFloat, TVariant::Float(-std::numeric_limits<double>::infinity()), "\"-Infinity\""},
      {"CUR", ftCurrency, TVariant::Currency(-1), "-0.0001"},
      {"CURMAX", ftCurrency, TVariant::Currency(std::numeric_limits<std::int64_t>::max()), "\"922337203685477.5807\""},
      {"CURMID", ftCurrency, TVariant::Currency(12345678), "1234.5678"},
      {"DEC", ftBCD, TVariant::Decimal("-012.50"), "-12.5"},
      {"DECLONG", ftBCD, TVariant::Decimal("12345678901234567890.123"), "\"12345678901234567890.123\""},
      {"na\"me \xC3\xA9", ftString, TVariant::String("Fran\xC3\xA7ois \xE2\x82\xAC \xF0\x9F\x98\x80"),
       "\"Fran\\u00e7ois \\u20ac \\ud83d\\ude00\""},
      {"CTRL", ftString, TVariant::String("a \"q\" \\ \n\t\x01\x7f end"), "\"a \\\"q\\\" \\\\ \\n\\t\\u0001\\u007f end\""},
      {"LONG", ftMemo, TVariant::String(std::string(100000, 'w')), "\"" + std::string(100000, 'w') + "\""},
      {"EMPTY", ftString, TVariant::String(""), "\"\""},
      {"D1900", ftDate, TVariant::DateTime(2), "\"1900-01-01\""},
      {"D0001", ftDate, TVariant::DateTime(-693593), "\"0001-01-01\""},
      {"D9999", ftDate, TVariant::DateTime(2958465), "\"9999-12-31\""},
      {"NOON", ftDateTime, TVariant::DateTime(45366.5), "\"2024-03-15T12:00:00\""},
      {"MSEC", ftDateTime, TVariant::DateTime(45366 + 1.5 / 86400), "\"2024-03-15T00:00:01.500\""},
      {"EVENING", ftTime, TVariant::DateTime(0.75), "\"18:00:00\""},
      {"YES", ftBoolean, TVariant::Boolean(true), "true"},
      {"NO", ftBoolean, TVariant::Boolean(false), "false"},
      {"BIN", ftBlob, TVariant::Bytes(std::string("\x00\xFF" "ab", 4)), "\"AP9hYg==\""},
      {"BIN1", ftBlob, TVariant::Bytes("a"), "\"YQ==\""},
      {"BIN0", ftBlob, TVariant::Bytes(""), "\"\""},
      {"NULL", ftString, TVariant(), "null"},
  };
}

// One record of the awkward values, one of nulls, then `plain` ordinary records.
void AwkwardSource(TMemDataSet& ds, const std::vector<Case>& cases, int plain = 0) {
  for (const Case& c : cases) ds.FieldDefs.Add({c.name, c.type, c.type == TFieldType::ftString ? 40 : 0});
  std::vector<TVariant> row, nulls(cases.size());
  for (const Case& c : cases) row.push_back(c.value);
  ds.AppendRow(row);
  ds.AppendRow(nulls);
  for (int i = 0; i < plain; ++i) {
    for (std::size_t k = 0; k < cases.size(); ++k)
      if (cases[k].type == TFieldType::ftInteger) row[k] = TVariant::Integer(i);
    ds.AppendRow(row);
  }
  ds.Open();
}

// The listing json_values.py prints for the awkward source.
std::string ExpectedListing(const std::vector<Case>& cases) {
  auto name = [](const char* n) {
    std::string q = "\"";
    for (const char* p = n; *p; ++p) {
      if (*p == '"') q += "\\\"";
      else if (static_cast<unsigned char>(*p) >= 0x80) {
        q += "\\u00e9";  // the one non-ASCII title holds é
        ++p;
      } else q += *p;
    }
    return q + "\"";
  };
  std::string s;
  for (const char* record : {"0", "1"})
    for (const Case& c : cases)
      s += std::string(record) + "\t" + name(c.name) + "\t" + (record[0] == '0' ? c.read_back : "null") + "\n";
  return s;
}

std::string Listing(const std::string& mode, const std::string& input, int* status) {
  return RunCapture(std::string(VX_SYSTEM_PYTHON) + " " + Quote(PeerScript("json_values.py")) + " " + mode + " " + input,
                    status);
}

}  // namespace

TEST_F(JsonWriter, PythonAndJqReadTheSourceValues) {
  const std::vector<Case> cases = AwkwardCases();
  TMemDataSet ds;
  AwkwardSource(ds, cases);
  TMoxExport2JSON w;
  w.Dataset = &ds;
  w.IncludeMemo = true;
  w.ExportToFile(dir / "values.json");
  const std::string expected = ExpectedListing(cases);
  int status = -1;
  EXPECT_EQ(Listing("array", Quote(dir / "values.json"), &status), expected);
  EXPECT_EQ(status, 0);
  // python3 -m json.tool takes the file as it is.
  const RunResult tool = RunPeer(std::string(VX_SYSTEM_PYTHON) + " -m json.tool " + Quote(dir / "values.json") + " >/dev/null");
  EXPECT_EQ(tool.rc, 0) << tool.out.substr(0, 500);
  // jq reads the array; its objects, one per line, read back the same.
  const RunResult jq = RunPeer("jq -c '.[]' " + Quote(dir / "values.json") + " > " + Quote(dir / "jq.jsonl"));
  EXPECT_EQ(jq.rc, 0) << jq.out;
  const std::string through_jq = Listing("lines", Quote(dir / "jq.jsonl"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(through_jq, expected);
  // The numbers that went out as strings are named for the log.
  ASSERT_EQ(w.Notes().size(), 6u);
  EXPECT_NE(w.Notes()[0].find("'TWO53P1': 1 number was written as a string"), std::string::npos) << w.Notes()[0];
  EXPECT_NE(w.Notes()[2].find("'NAN'"), std::string::npos) << w.Notes()[2];
}

TEST_F(JsonWriter, JsonLinesStreamThroughJq) {
  const std::vector<Case> cases = AwkwardCases();
  TMemDataSet ds;
  AwkwardSource(ds, cases);
  TMoxExport2JSON w;
  w.Dataset = &ds;
  w.IncludeMemo = true;
  w.JsonLines = true;
  w.ExportToFile(dir / "values.jsonl");
  const std::string expected = ExpectedListing(cases);
  int status = -1;
  EXPECT_EQ(Listing("lines", Quote(dir / "values.jsonl"), &status), expected);
  EXPECT_EQ(status, 0);
  // jq -c takes the objects one by one as a stream, each line a whole object.
  const RunResult jq = RunPeer("jq -c . " + Quote(dir / "values.jsonl") + " > " + Quote(dir / "jq.jsonl"));
  EXPECT_EQ(jq.rc, 0) << jq.out;
  const std::string through_jq = Listing("lines", Quote(dir / "jq.jsonl"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(through_jq, expected);
  EXPECT_EQ(RunCapture("jq -c . " + Quote(dir / "values.jsonl") + " | wc -l"), "2\n");
}

TEST_F(JsonWriter, EmptySourceIsAnEmptyArray) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"A", TFieldType::ftInteger, 0});
  ds.Open();
  TMoxExport2JSON w;
  w.Dataset = &ds;
  EXPECT_EQ(ExportedBytes(w), "[]\n");
  w.JsonLines = true;
  EXPECT_EQ(ExportedBytes(w), "");
}

// A text the source could not give as characters stops the run; no file, not even a partial
// one, is left, and an older file stays as it was.
TEST_F(JsonWriter, TextThatIsNoUtf8IsAnErrorNeverInvalidJson) {
  for (const char* bad : {"caf\xE9", "\xC0\xAF", "\xED\xA0\x80", "ok \xF4\x90\x80\x80"}) {
    SCOPED_TRACE(bad);
    TMemDataSet ds;
    ds.FieldDefs.Add({"NAME", TFieldType::ftString, 20});
    for (int i = 0; i < 5000; ++i) ds.AppendRow({TVariant::String("fine")});
    ds.AppendRow({TVariant::String(bad)});
    ds.Open();
    TMoxExport2JSON w;
    w.Dataset = &ds;
    w.ExportMode = TExportMode::emReplaceInsert;
    WriteFile(dir / "old.json", "[1]\n");
    try {
      w.ExportToFile(dir / "old.json");
      ADD_FAILURE() << "no error";
    } catch (const EMoxExportError& e) {
      EXPECT_NE(std::string(e.what()).find("ExpErr-00070: Record 5001, field 'NAME'"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(dir / "old.json"), "[1]\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  }
}

// Append would write a second array after the first: refused, the file untouched.
TEST_F(JsonWriter, AppendIsRefused) {
  TMemDataSet ds;
  MakeSource(ds, 2);
  TMoxExport2JSON w;
  w.Dataset = &ds;
  w.ExportMode = TExportMode::emAppend;
  WriteFile(dir / "t.json", "[]\n");
  EXPECT_THROW(w.ExportToFile(dir / "t.json"), EMoxExportError);
  EXPECT_EQ(ReadFile(dir / "t.json"), "[]\n");
}

// A run killed at any moment leaves the target as it was or complete, never half written.
TEST_F(JsonWriter, KilledRunLeavesTheOldFileOrTheNewOne) {
  TMemDataSet ds;
  MakeSource(ds, 200000);
  TMoxExport2JSON w;
  w.Dataset = &ds;
  w.IncludeMemo = true;
  w.ExportMode = TExportMode::emReplaceInsert;
  const std::string full = ExportedBytes(w);
  const std::string target = dir / "target.json";
  const auto t0 = std::chrono::steady_clock::now();
  w.ExportToFile(dir / "timing.json");
  const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  std::mt19937 random(2026);
  int old_seen = 0, new_seen = 0;
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    WriteFile(target, "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      w.ExportToFile(target);
      _exit(0);
    }
    const long sweep = run_us * 3 * round / kRounds;
    KillAfter(child, std::chrono::microseconds(sweep + std::uniform_int_distribution<long>(0, run_us / 4)(random)),
              round < kRounds - 1);
    const std::string now = ReadFile(target);
    if (now == "old") ++old_seen;
    else if (now == full) ++new_seen;
    else ADD_FAILURE() << "round " << round << ": target holds " << now.size() << " bytes of neither file";
  }
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
}
