// Builds one index over a generated table of a million records and, in the same run, lets
// sqlite3 create an index over the same data and std::sort the same keys; prints the times
// and the ratios (goals: faster than sqlite3, at most twice the sort). Every time is the best
// of three rounds. Then times random SearchKey lookups through the table. The data is written
// at run time into a scratch folder.
//
//   index_build_bench [records] [--no-lookups]     (default 1000000 records)

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "DbfFile.h"
#include "DbfTable.h"

namespace {

// Every time is the best of this many rounds, so that a moment of load on the machine does
// not decide a ratio.
constexpr int kRounds = 3;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Ten-character codes in random order, with some repeats, and an amount.
std::vector<std::string> MakeKeys(std::int64_t records) {
  std::mt19937_64 rng(42);
  std::vector<std::string> keys(static_cast<std::size_t>(records));
  for (auto& k : keys) {
    k.resize(10);
    const std::uint64_t v = rng() % static_cast<std::uint64_t>(records * 3 / 4 + 1);
    for (int i = 9; i >= 0; --i) k[static_cast<std::size_t>(i)] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[(v >> (i * 3)) % 26];
  }
  return keys;
}

void MakeTable(const std::string& path, const std::vector<std::string>& keys) {
  TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
  defs.AddNative("CODE", 'C', 10, 0);
  defs.AddNative("AMOUNT", 'N', 12, 2);
  TDbfFile file(path);
  file.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xBaseIV, defs, 0x57);
  const int rs = file.RecordLength();
  constexpr std::size_t kBatch = 4096;
  std::vector<char> batch(static_cast<std::size_t>(rs) * kBatch);
  for (std::size_t first = 0; first < keys.size(); first += kBatch) {
    const std::size_t n = std::min(kBatch, keys.size() - first);
    for (std::size_t k = 0; k < n; ++k) {
      char* rec = batch.data() + k * static_cast<std::size_t>(rs);
      file.InitRecord(rec);
      std::copy(keys[first + k].begin(), keys[first + k].end(), rec + 1);
      char amount[16];
      std::snprintf(amount, sizeof amount, "%12.2f", static_cast<double>((first + k) % 100000) / 4.0);
      std::copy(amount, amount + 12, rec + 11);
    }
    file.WriteAt(file.RecordOffset(static_cast<std::int64_t>(first) + 1), batch.data(), n * static_cast<std::size_t>(rs));
  }
  file.WriteFileHeader();
  file.Close();
}

// Builds the index in a table opened exclusively and drops it again, so that the next round
// starts from the same files.
double TimeIndex(const std::string& table, const std::string& name, const std::string& expression) {
  TDbfTable t;
  t.SetTableName(table);
  t.Exclusive = true;
  t.Open();
  const auto start = std::chrono::steady_clock::now();
  t.MakeIndex(name, expression);
  const double s = Seconds(start);
  t.DropIndex(name);
  t.Close();
  return s;
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite3: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

double TimeSqlite(const std::string& path, const std::vector<std::string>& keys) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  // Neither side syncs to disk; both write their files through the page cache.
  Check(sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; CREATE TABLE t(code TEXT, amount REAL);", nullptr, nullptr, nullptr), db);
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &st, nullptr), db);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    sqlite3_bind_text(st, 1, keys[i].data(), static_cast<int>(keys[i].size()), SQLITE_STATIC);
    sqlite3_bind_double(st, 2, static_cast<double>(i % 100000) / 4.0);
    Check(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    Check(sqlite3_exec(db, "CREATE INDEX bycode ON t(code)", nullptr, nullptr, nullptr), db);
    best = std::min(best, Seconds(start));
    Check(sqlite3_exec(db, "DROP INDEX bycode", nullptr, nullptr, nullptr), db);
  }
  sqlite3_close(db);
  return best;
}

double TimeSort(const std::vector<std::string>& keys) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> copy = keys;
    const auto start = std::chrono::steady_clock::now();
    std::sort(copy.begin(), copy.end());
    best = std::min(best, Seconds(start));
  }
  return best;
}

struct TBuild {
  const char* what;
  const char* name;
  const char* expression;
  double best = 1e9;
};

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const bool lookups_too = !(argc > 2 && std::string(argv[2]) == "--no-lookups");
  char tmpl[] = "/tmp/index-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string table = dir + "/codes.dbf";
  const std::vector<std::string> keys = MakeKeys(records);
  MakeTable(table, keys);

  TBuild builds[] = {{"C(10), single-index file", "code.ndx", "CODE"},
                     {"C(10), production index tag", "BYCODE", "CODE"},
                     {"N(12,2), packed decimal tag", "BYAMOUNT", "AMOUNT"}};
  // The peers go first, in a process that has not yet built anything.
  const double lite = TimeSqlite(dir + "/codes.sqlite", keys);
  const double sort = TimeSort(keys);
  // Rounds interleave the three builds, so that each meets the machine in the same states.
  for (int round = 0; round < kRounds; ++round)
    for (TBuild& b : builds) b.best = std::min(b.best, TimeIndex(table, b.name, b.expression));

  std::printf("records: %lld, best of %d rounds each\n", static_cast<long long>(records), kRounds);
  std::printf("sqlite3 CREATE INDEX on the same codes:   %.3f s\n", lite);
  std::printf("std::sort of the same codes (in memory):  %.3f s\n", sort);
  std::printf("index build (reads the table, writes the file)     time    vs sqlite3 (goal < 1)  vs std::sort (goal <= 2)\n");
  for (const TBuild& b : builds)
    std::printf("  %-30s                    %.3f s  %.2fx                  %.2fx\n", b.what, b.best, b.best / lite, b.best / sort);
  if (!lookups_too) {
    std::filesystem::remove_all(dir);
    return 0;
  }

  // Random lookups of present keys through the table's current index.
  TDbfTable t;
  t.SetTableName(table);
  t.Exclusive = true;
  t.Open();
  t.MakeIndex("code.ndx", "CODE");
  t.SetIndexName("code.ndx");
  std::mt19937 rng(7);
  const int lookups = 200000;
  int found = 0;
  const auto ls = std::chrono::steady_clock::now();
  for (int i = 0; i < lookups; ++i) found += t.SearchKey(TVariant::String(keys[rng() % keys.size()]));
  const double lt = Seconds(ls);
  std::printf("SearchKey: %.0f lookups/s (%d of %d found)\n", lookups / lt, found, lookups);
  t.Close();
  std::filesystem::remove_all(dir);
  return found == lookups ? 0 : 1;
}
