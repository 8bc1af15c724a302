// Builds indexes over generated tables of one and three million records and, in the same run,
// lets sqlite3 create an index over the same data: a C(10) key against sqlite3's index on the
// same text codes, the packed-decimal N(12,2) tag against its index on the same amounts.
// Every build runs in a fresh process of its own, so that its peak memory is its own: the
// whole process's peak is printed beside the times (the engine's build keeps its keys within
// a fixed budget, spilling sorted runs to temporary files beyond it). The two sides run in
// turns, three rounds, and are reported by their medians of the build's processor and wall
// time, compared by processor time as the other benchmarks are. After each build the index
// is checked: every record listed once, keys in order; sqlite3's index is checked by a count
// through it. A wrong index ends the run with status 1; a build over its goal (a text key at
// most 0.3 of sqlite3's time, a number key at most its time, at most 64 MB for our whole
// process) with status 3.
//
//   index_build_bench [records...]     (default: 1000000 3000000)

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "BenchProcess.h"
#include "DbfFile.h"
#include "DbfTable.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The processor time of this process so far, user and system.
double CpuNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::string Code(std::mt19937_64& rng, std::int64_t records) {
  std::string k(10, ' ');
  const std::uint64_t v = rng() % static_cast<std::uint64_t>(records * 3 / 4 + 1);
  for (int i = 9; i >= 0; --i) k[static_cast<std::size_t>(i)] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[(v >> (i * 3)) % 26];
  return k;
}
double Amount(std::int64_t i) { return static_cast<double>((i * 7919) % 100000) / 4.0; }

// The table and the sqlite3 database of the same records, written a batch at a time.
void MakeData(const std::string& table, const std::string& db_path, std::int64_t records) {
  TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
  defs.AddNative("CODE", 'C', 10, 0);
  defs.AddNative("AMOUNT", 'N', 12, 2);
  TDbfFile file(table);
  file.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xBaseIV, defs, 0x57);
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; CREATE TABLE t(code TEXT, amount REAL); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &st, nullptr);
  std::mt19937_64 rng(42);
  const int rs = file.RecordLength();
  constexpr std::int64_t kBatch = 4096;
  std::vector<char> batch(static_cast<std::size_t>(rs * kBatch));
  for (std::int64_t first = 0; first < records; first += kBatch) {
    const std::int64_t n = std::min(kBatch, records - first);
    for (std::int64_t k = 0; k < n; ++k) {
      const std::string code = Code(rng, records);
      const double amount = Amount(first + k);
      char* rec = batch.data() + k * rs;
      file.InitRecord(rec);
      std::memcpy(rec + 1, code.data(), 10);
      char text[16];
      std::snprintf(text, sizeof text, "%12.2f", amount);
      std::memcpy(rec + 11, text, 12);
      sqlite3_bind_text(st, 1, code.data(), 10, SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 2, amount);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    file.WriteAt(file.RecordOffset(first + 1), batch.data(), static_cast<std::size_t>(n * rs));
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  file.WriteFileHeader();
  file.Close();
}

// ---- the child processes: one build each, printing "cpu_seconds wall_seconds ok"

// Builds the index, then walks it: every record once, keys in order.
int ChildEngine(const std::string& table, const std::string& name, const std::string& expression) {
  TDbfTable t;
  t.SetTableName(table);
  t.Exclusive = true;
  t.Open();
  const auto start = std::chrono::steady_clock::now();
  const double cpu0 = CpuNow();
  t.MakeIndex(name, expression);
  const double cpu = CpuNow() - cpu0, s = Seconds(start);
  t.SetIndexName(name);
  const int field = expression == "CODE" ? 0 : 1;
  std::vector<bool> seen(static_cast<std::size_t>(t.RecordCount() + 1));
  std::int64_t listed = 0;
  bool ok = true;
  std::string prev_code;
  double prev_amount = -1e300;
  for (t.First(); !t.Eof() && ok; t.Next(), ++listed) {
    const std::int64_t n = t.PhysicalRecNo();
    ok = !seen[static_cast<std::size_t>(n)];
    seen[static_cast<std::size_t>(n)] = true;
    if (field == 0) {
      const std::string code = t.Fields(0).AsString();
      ok = ok && code >= prev_code;
      prev_code = code;
    } else {
      const double amount = t.Fields(1).AsFloat();
      ok = ok && amount >= prev_amount;
      prev_amount = amount;
    }
  }
  ok = ok && listed == t.RecordCount();
  t.DropIndex(name);
  t.Close();
  std::printf("%.4f %.4f %d\n", cpu, s, ok ? 1 : 0);
  return 0;
}

int ChildSqlite(const std::string& db_path, const std::string& column, std::int64_t records) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) return 1;
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  const std::string create = "CREATE INDEX by_" + column + " ON t(" + column + ")";
  const auto start = std::chrono::steady_clock::now();
  const double cpu0 = CpuNow();
  const int rc = sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
  const double cpu = CpuNow() - cpu0, s = Seconds(start);
  // A count through the index (it must be the one used) checks that it lists every row.
  sqlite3_stmt* st = nullptr;
  const std::string count = "SELECT count(*) FROM t INDEXED BY by_" + column + " WHERE " + column + " IS NOT NULL";
  std::int64_t listed = -1;
  if (rc == SQLITE_OK && sqlite3_prepare_v2(db, count.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    listed = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_exec(db, ("DROP INDEX by_" + column).c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::printf("%.4f %.4f %d\n", cpu, s, listed == records ? 1 : 0);
  return 0;
}

// ---- the parent

// Runs this program as a child with `args`: the build's processor and wall time as the child
// measured them, the whole process's peak memory; not ok when the child failed or its index
// was wrong (`wrong` is then set).
ProcessRun RunChild(const std::vector<std::string>& args, const std::string& out, bool& wrong) {
  ProcessRun run = RunProcess(args, out);
  double cpu = 0, s = 0;
  int ok = 0;
  std::FILE* f = std::fopen(out.c_str(), "r");
  const bool read = f != nullptr && std::fscanf(f, "%lf %lf %d", &cpu, &s, &ok) == 3;
  if (f) std::fclose(f);
  if (!run.ok || !read) {
    std::fprintf(stderr, "child %s %s failed\n", args[1].c_str(), args.size() > 3 ? args[3].c_str() : "");
    run.ok = false;
  } else if (ok != 1) {
    wrong = true;
  }
  run.cpu = cpu;
  run.seconds = s;
  return run;
}

struct TBuild {
  const char* what;
  const char* name;
  const char* expression;
  const char* peer_column;
  double target;  // our processor time over sqlite3's, at most
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--engine") return ChildEngine(argv[2], argv[3], argv[4]);
  if (argc >= 5 && std::string(argv[1]) == "--sqlite") return ChildSqlite(argv[2], argv[3], std::atoll(argv[4]));
  std::vector<std::int64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty()) sizes = {1000000, 3000000};

  const TBuild builds[] = {{"C(10), single-index file", "code.ndx", "CODE", "code", 0.3},
                           {"C(10), production index tag", "BYCODE", "CODE", "code", 0.3},
                           {"N(12,2), packed decimal tag", "BYAMOUNT", "AMOUNT", "amount", 1.0}};
  const std::string self = SelfPath();
  int status = 0;
  for (const std::int64_t records : sizes) {
    char tmpl[] = "/tmp/index-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    const std::string dir = tmpl;
    const std::string table = dir + "/codes.dbf";
    const std::string db = dir + "/codes.sqlite";
    MakeData(table, db, records);
    const std::string n = std::to_string(records);
    std::printf("records: %lld; medians of %d rounds in turns, each build in a process of its own; times are the\n"
                "build alone, peaks the whole process\n", static_cast<long long>(records), kPairedRounds);
    for (const TBuild& b : builds) {
      SideRuns ours, peer;
      bool wrong = false;
      for (int round = 0; round < kPairedRounds; ++round) {
        ours.Add(RunChild({self, "--engine", table, b.name, b.expression}, dir + "/child.txt", wrong));
        peer.Add(RunChild({self, "--sqlite", db, b.peer_column, n}, dir + "/child.txt", wrong));
      }
      if (!ours.ok() || !peer.ok()) status = 1;
      if (wrong) {
        std::fprintf(stderr, "%s: an index did not list every record in order\n", b.what);
        status = 1;
      }
      if (status != 0) continue;
      const ProcessRun o = ours.Median(), p = peer.Median();
      std::printf(" %s, against sqlite3's index on %s\n", b.what, b.peer_column);
      PrintSide("ours", o);
      PrintSide("sqlite3 CREATE INDEX", p);
      CheckRatio("sqlite3", o.cpu, p.cpu, b.target);
      CheckAtMost("our peak memory, MB", static_cast<double>(o.peak_kb) / 1024.0, 64);
    }
    std::filesystem::remove_all(dir);
  }
  return GoalStatus(status);
}
