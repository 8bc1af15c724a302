// The local provider against its peers, on generated data:
//  1. a filtered, sorted query over a 1,000,000-record dBase table through the SQLite virtual
//     tables, against SQLite running the same query over the same rows already loaded into a
//     table of its own (the load is not counted): at most 2x the processor time;
//  2. reading a 1,000,000-line CSV file described by Schema.ini (every value converted to its
//     column's type) against Python's csv module and sqlite3's .import: faster than both.
// Outputs are compared: the query's rows by count and checksum, the CSV by rows and a column sum.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchGoal.h"
#include "BenchProcess.h"
#include "DbfTable.h"
#include "GeneratedRecords.h"
#include "GeneratedTable.h"
#include "LocalSql.h"
#include "TextReader.h"

namespace {

// One count serves both jobs: the records of the dBase table and the data lines of the CSV file,
// header not counted.
constexpr std::int64_t kRecords = 1000000;
// Both sides run this same text; ID breaks ties in PRICE so that both step their rows in one
// order, which the order-dependent checksum needs.
const char* kQuery =
    "SELECT ID, NAME, PRICE FROM orders WHERE QTY < 100 AND CITY = 'Berlin' ORDER BY PRICE DESC, ID";

// Steps the statement, summing a checksum of its rows; the processor time of the query only.
std::string RunQuery(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  // The clock starts before the prepare, so compiling the statement counts as query time on both
  // sides.
  const double t0 = benchdata::CpuSeconds();
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  // Each byte is xored in, then the value is multiplied by the constant below; the result depends
  // on every byte and on the order of rows and columns.
  std::uint64_t rows = 0, hash = 1469598103934665603ull;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    ++rows;
    for (int i = 0; i < 3; ++i) {
      // SQLite hands numbers back as text here, so prices hash as SQLite prints them; a NULL comes
      // back as a null pointer, which the loop's test skips.
      const unsigned char* t = sqlite3_column_text(stmt, i);
      for (const unsigned char* p = t; p && *p; ++p) hash = (hash ^ *p) * 1099511628211ull;
      // A separator after each column keeps "ab","c" from hashing like "a","bc".
      hash = (hash ^ '|') * 1099511628211ull;
    }
  }
  if (rc != SQLITE_DONE) {
    std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  sqlite3_finalize(stmt);
  const double cpu = benchdata::CpuSeconds() - t0;
  char buf[128];
  // One line, "rows hash seconds", with the hash in hex; main reads it back with "%llu %31s %lf".
  std::snprintf(buf, sizeof buf, "%llu %llx %.6f", static_cast<unsigned long long>(rows),
                static_cast<unsigned long long>(hash), cpu);
  return buf;
}

int SqlOurs(const std::string& folder) {
  // The query runs on the handle of a local database over the folder, in the text Prepared gives
  // for kQuery.
  TLocalSql sql(std::make_shared<TLocalDatabase>(folder));
  std::printf("%s\n", RunQuery(sql.Handle(), sql.Prepared(kQuery)).c_str());
  return 0;
}

// The peer: the same rows in a table of SQLite's own, loaded before the clock starts.
int SqlPeer(const std::string& folder) {
  sqlite3* db = nullptr;
  // An in-memory table loaded in one transaction; the load lies outside RunQuery's clock but
  // inside the process's time.
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE orders(ID INTEGER, NAME TEXT, CITY TEXT, QTY INTEGER, PRICE REAL, ORDERED TEXT, PAID INTEGER);"
                   "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO orders VALUES (?,?,?,?,?,?,?)", -1, &ins, nullptr);
  TDbfTable t;
  t.SetTableName(folder + "/orders.dbf");
  t.SetReadOnly(true);
  t.Open();
  for (t.First(); !t.Eof(); t.Next()) {
    // Field indexes follow the dBase columns: 0 ID, 1 NAME, 2 CITY, 3 QTY, 4 PRICE, 6 PAID.
    sqlite3_bind_int64(ins, 1, t.Fields(0).Value().integer());
    const std::string name = t.Fields(1).AsString(), city = t.Fields(2).AsString();
    sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, city.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 4, t.Fields(3).Value().integer());
    sqlite3_bind_double(ins, 5, t.Fields(4).Value().real());
    // ORDERED is bound as NULL; the query neither selects nor filters on it.
    sqlite3_bind_null(ins, 6);
    sqlite3_bind_int(ins, 7, t.Fields(6).Value().boolean() ? 1 : 0);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  std::printf("%s\n", RunQuery(db, kQuery).c_str());
  sqlite3_close(db);
  return 0;
}

int CsvOurs(const std::string& file) {
  TTextReader r(file);
  TVariant v;
  long long rows = 0, sum = 0;
  const int n = static_cast<int>(r.Fields().size());
  while (r.Next()) {
    ++rows;
    for (int i = 0; i < n; ++i) {
      // Every field is converted, not only the summed one, so the time covers typing each value as
      // Schema.ini describes.
      r.Value(i, v);
      if (i == 0) sum += v.integer();
    }
  }
  // "rows sum" in the same form Python and sqlite3 print, so main can compare the lines as text.
  std::printf("%lld %lld\n", rows, sum);
  return 0;
}

void WriteCsv(const std::string& folder) {
  std::ofstream out(folder + "/big.csv", std::ios::binary);
  out << "id,name,amount,day\r\n";
  std::string line;
  for (std::int64_t i = 0; i < kRecords; ++i) {
    line = std::to_string(i + 1) + ",";
    // Every eleventh name is quoted, holding a comma and doubled quotes; for i = 0 the line is
    // 1,"Name, with ""quotes"" 0",0.00,2024-01-01, and for i = 1 it is 2,Customer
    // 1,0.25,2024-02-02.
    line += i % 11 == 0 ? "\"Name, with \"\"quotes\"\" " + std::to_string(i % 9973) + "\"" : "Customer " + std::to_string(i % 99991);
    char tail[64];
    std::snprintf(tail, sizeof tail, ",%.2f,2024-%02d-%02d\r\n", static_cast<double>(i % 100000) / 4.0,
                  static_cast<int>(1 + i % 12), static_cast<int>(1 + i % 28));
    line += tail;
    out << line;
  }
  // The description names the four columns and their types for the reader.
  std::ofstream(folder + "/Schema.ini", std::ios::binary)
      << "[big.csv]\r\nColNameHeader=True\r\nFormat=CSVDelimited\r\nCharacterSet=65001\r\nCol1=id Integer\r\n"
         "Col2=name Char Width 40\r\nCol3=amount Float\r\nCol4=day Date\r\n";
}

// Each child prints one line, so the first line is the whole result; a missing file gives an empty
// string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // With two arguments the program is one of its own child jobs; an unknown job name ends with
  // status 2.
  if (argc == 3) {
    const std::string job = argv[1];
    if (job == "sql-ours") return SqlOurs(argv[2]);
    if (job == "sql-peer") return SqlPeer(argv[2]);
    if (job == "csv-ours") return CsvOurs(argv[2]);
    return 2;
  }
  char tmpl[] = "/tmp/vx_local_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  WriteGeneratedTable(dir + "/orders.dbf", TXBaseVersion::xBaseIV, OrderFieldDefs(), kRecords, FillOrderFields);
  WriteCsv(dir);
  const std::string self = SelfPath();
  int status = 0;

  std::printf("A filtered, sorted query over %lld dBase records:\n", static_cast<long long>(kRecords));
  SideRuns ours, peer;
  // The query-only times keep each side's lowest figure over the rounds, while the process times
  // below use medians.
  double ours_query = 1e9, peer_query = 1e9;
  for (int round = 0; round < kPairedRounds; ++round) {
    ours.Add(RunProcess({self, "sql-ours", dir}, dir + "/sql-ours.out"));
    peer.Add(RunProcess({self, "sql-peer", dir}, dir + "/sql-peer.out"));
    unsigned long long rows_a = 0, rows_b = 0;
    char hash_a[32] = {}, hash_b[32] = {};
    double cpu_a = 0, cpu_b = 0;
    std::sscanf(Slurp(dir + "/sql-ours.out").c_str(), "%llu %31s %lf", &rows_a, hash_a, &cpu_a);
    std::sscanf(Slurp(dir + "/sql-peer.out").c_str(), "%llu %31s %lf", &rows_b, hash_b, &cpu_b);
    // Zero rows counts as a failure, so an empty result or a child that printed nothing cannot
    // pass as a match.
    if (rows_a == 0 || rows_a != rows_b || std::string(hash_a) != hash_b) {
      std::fprintf(stderr, "the query's rows differ: %llu %s against %llu %s\n", rows_a, hash_a, rows_b, hash_b);
      status = 1;
    }
    ours_query = std::min(ours_query, cpu_a);
    peer_query = std::min(peer_query, cpu_b);
  }
  if (!Ran(ours.ok(), "our query") || !Ran(peer.ok(), "sqlite3's query")) status = 1;
  PrintSide("virtual tables (process)", ours.Median());
  PrintSide("sqlite3 table (process)", peer.Median(), "  (load included here, not in the ratio)");
  std::printf("  query alone: ours %.3f s CPU, sqlite3 over its loaded table %.3f s CPU\n", ours_query, peer_query);
  // The ratio uses the query-only figures, so SQLite's load does not weigh against it.
  CheckRatio("sqlite3 over loaded rows", ours_query, peer_query, 2.0);

  std::printf("Reading a %lld-line CSV file described by Schema.ini:\n", static_cast<long long>(kRecords));
  const std::string csv = dir + "/big.csv";
  SideRuns mine, python, sqlite;
  // Skips the header with next(r) and prints the row count and the id sum, like CsvOurs.
  const std::string py =
      "import csv, sys\n"
      "n = s = 0\n"
      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
      "    r = csv.reader(f)\n"
      "    next(r)\n"
      "    for row in r:\n"
      "        n += 1\n"
      "        s += int(row[0])\n"
      "print(n, s)\n";
  for (int round = 0; round < kPairedRounds; ++round) {
    mine.Add(RunProcess({self, "csv-ours", csv}, dir + "/csv-ours.out"));
    python.Add(RunProcess({"/usr/bin/python3", "-c", py, csv}, dir + "/csv-py.out"));
    // The CLI's .import into a new table takes the header line as column names; list mode with a
    // space separator makes its line read "count sum" like the others.
    sqlite.Add(RunProcess({"sqlite3", ":memory:", ".mode csv", ".import " + csv + " t", ".mode list", ".separator \" \"",
                           "SELECT count(*), sum(id) FROM t"},
                          dir + "/csv-sqlite.out"));
    const std::string a = Slurp(dir + "/csv-ours.out"), b = Slurp(dir + "/csv-py.out"), c = Slurp(dir + "/csv-sqlite.out");
    // An empty line from our reader fails the round even when the other two also printed nothing.
    if (a.empty() || a != b || a != c) {
      std::fprintf(stderr, "the CSV's rows differ: ours \"%s\", Python \"%s\", sqlite3 \"%s\"\n", a.c_str(), b.c_str(),
                   c.c_str());
      status = 1;
    }
  }
  if (!Ran(mine.ok(), "our reader") || !Ran(python.ok(), "Python's csv") || !Ran(sqlite.ok(), "sqlite3 .import"))
    status = 1;
  PrintSide("our text reader", mine.Median());
  PrintSide("python3 csv module", python.Median());
  PrintSide("sqlite3 .import", sqlite.Median());
  // Here the medians of whole-process processor time are compared; each peer must take at least as
  // long as our reader.
  CheckRatio("Python's csv module", mine.Median().cpu, python.Median().cpu, 1.0);
  CheckRatio("sqlite3 .import", mine.Median().cpu, sqlite.Median().cpu, 1.0);
  std::filesystem::remove_all(dir);
  return GoalStatus(status);
}
