// Scans a generated table with filter expressions and, in the same run, without one; prints
// each filter's time and its ratio to the plain scan (the goal is at most 1.3x). The table is
// written at run time into a scratch folder; both scans walk it through the table data set,
// which is what the viewer's grid and its record count do. Every scan's count of shown records
// is checked against a count this program makes from the values it wrote; a wrong count ends
// the run with status 1, and a filter slower than its goal with status 3.
//
//   expr_filter_bench [records [filter]]     (default 1000000 records, every filter)
//
// Naming one filter (by its number, from 1) runs only that one, which suits a profiler.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "DbfFile.h"
#include "DbfParser.h"
#include "DbfTable.h"
#include "GeneratedTable.h"
#include "ValueText.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void MakeTable(const std::string& path, std::int64_t records) {
  WriteGeneratedTable(path, TXBaseVersion::xBaseIV, OrderFieldDefs(), records,
                      [](TDbfFile& file, std::int64_t i, char* rec) {
                        FillOrderFields(file, i, rec);
                        if (i % 10 == 0) rec[0] = '*';  // every tenth record deleted
                      });
}

// Walks the table from first to last record through the data set, as the viewer does;
// returns the number of records it showed.
std::int64_t Scan(TDbfTable& table) {
  std::int64_t shown = 0;
  for (table.First(); !table.Eof(); table.Next()) ++shown;
  return shown;
}

// The best of several runs each of the plain and the filtered scan, taken in turns, so that
// neither a busy moment of the machine nor a slow drift of its speed decides the ratio.
void BestInTurns(TDbfTable& table, double& plain, double& filtered, std::int64_t& shown) {
  plain = filtered = 1e30;
  for (int k = 0; k < 5; ++k) {
    for (const bool with_filter : {false, true}) {
      table.SetFiltered(with_filter);
      const auto t0 = std::chrono::steady_clock::now();
      const std::int64_t n = Scan(table);
      double& best = with_filter ? filtered : plain;
      best = std::min(best, Seconds(t0));
      if (with_filter) shown = n;
    }
  }
  table.SetFiltered(false);
}

// Nanoseconds per record of the expression alone, evaluated on records already in memory.
double EvaluationNs(TDbfFile& file, TDbfParser& parser) {
  const int rs = file.RecordLength();
  const std::int64_t n = std::min<std::int64_t>(file.RecordCount(), 100000);
  std::vector<char> recs(static_cast<std::size_t>(rs * n));
  file.ReadRecords(1, n, recs.data());
  std::int64_t passed = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int round = 0; round < 5; ++round)
    for (std::int64_t k = 0; k < n; ++k) passed += parser.Evaluate(recs.data() + k * rs).Boolean();
  const double s = Seconds(t0);
  return passed >= 0 ? s * 1e9 / static_cast<double>(5 * n) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int only = argc > 2 ? std::atoi(argv[2]) : 0;
  char tmpl[] = "/tmp/expr_filter_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string table = dir + "/bench.dbf";
  std::printf("Writing %lld records ...\n", static_cast<long long>(records));
  MakeTable(table, records);

  TDbfTable t;
  t.SetTableName(table);
  t.Open();
  // As the viewer filters: case-insensitive, with partial matching.
  TFilterOptions options;
  options.CaseInsensitive = true;
  t.SetFilterOptions(options);
  std::int64_t shown = Scan(t);  // also warms the page cache
  std::printf("%-46s %7lld shown\n", "plain scan", static_cast<long long>(shown));

  // Each filter with the test of it this program makes on the values it wrote (text fields
  // compared without their trailing blanks, as the viewer's filters compare them).
  const struct {
    const char* text;
    std::function<bool(std::int64_t)> passes;  // by the record's index from 0
  } filters[] = {
      {"QTY > 500 AND PRICE < 10000.0", [](std::int64_t i) { return i % 1000 > 500 && (i % 100000) / 4.0 < 10000.0; }},
      // ID is an integer field, and the quotient of two integers is truncated toward zero.
      {"ID / 2 * 2 = ID OR NOT PAID", [](std::int64_t i) { return (i + 1) / 2 * 2 == i + 1 || i % 2 != 0; }},
      {"DTOS(ORDERED) >= '20100101'", [](std::int64_t i) { return 2000 + i % 20 >= 2010; }},
      {"NAME = 'Customer 12*'", [](std::int64_t i) { return std::to_string(i % 99991).rfind("12", 0) == 0; }},
      {"CITY = 'münchen' AND QTY < 100", [](std::int64_t i) { return i % 3 == 0 && i % 1000 < 100; }},
      {"UPPER(CITY) + STR(QTY, 4) = 'BERLIN   7'", [](std::int64_t i) { return i % 3 != 0 && i % 1000 == 7; }},
  };
  // The plain scan shows every record but the deleted tenth.
  std::int64_t want_plain = 0;
  for (std::int64_t i = 0; i < records; ++i) want_plain += i % 10 != 0;
  int status = 0;
  if (shown != want_plain) {
    std::fprintf(stderr, "the plain scan showed %lld records, expected %lld\n", static_cast<long long>(shown),
                 static_cast<long long>(want_plain));
    status = 1;
  }
  TDbfFile& file = *t.DbfFile();
  int number = 0;
  for (const auto& filter : filters) {
    if (only != 0 && ++number != only) continue;
    const char* f = filter.text;
    std::int64_t want = 0;
    for (std::int64_t i = 0; i < records; ++i) want += i % 10 != 0 && filter.passes(i);
    t.SetFilter(f);
    double plain = 0, s = 0;
    BestInTurns(t, plain, s, shown);
    if (shown != want) {
      std::fprintf(stderr, "%s showed %lld records, expected %lld\n", f, static_cast<long long>(shown),
                   static_cast<long long>(want));
      status = 1;
      continue;
    }
    TDbfParser parser(file, TStringFieldMode::smConverted);
    parser.SetPartialMatch(true);
    parser.Parse(f);
    const double ns = EvaluationNs(file, parser);
    const double ratio = s / plain;
    std::printf("%-46s %7.3f s (plain %.3f s) %7lld shown  %.2fx the plain scan (%.0f ns per evaluation)\n",
                f, s, plain, static_cast<long long>(shown), ratio, ns);
    CheckAtMost("filtered scan / plain scan", ratio, 1.3);
  }
  t.Close();
  std::filesystem::remove_all(dir);
  return GoalStatus(status);
}
