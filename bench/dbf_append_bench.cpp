// Appends records to a dBase III table through the table data set, opened exclusively and
// shared, and has python3-dbf append the same records to a dBase III table of the same
// structure in the same run. Each table is then read back by python3-dbfread, an independent
// reader: the record count and the sums of its fields must be what was appended, or the run
// ends with status 1 before any rate is printed; an append slower than python3-dbf's (the
// goal: ours takes at most its time, exclusive or shared) ends it with status 3. The tables
// are written into a scratch folder and removed.
//
//   dbf_append_bench [records]     (default 100000, on every side)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchGoal.h"
#include "DbfTable.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double AppendRate(const std::string& path, std::int64_t n, bool exclusive) {
  TDbfTable t;
  t.SetTableName(path);
  t.SetTableLevel(3);
  TDbfFieldDefs defs(TXBaseVersion::xBaseIII);
  defs.AddNative("ID", 'N', 10, 0);
  defs.AddNative("NAME", 'C', 20, 0);
  defs.AddNative("PRICE", 'N', 12, 2);
  defs.AddNative("ORDERED", 'D');
  t.CreateTableFile(&defs);
  t.Exclusive = exclusive;
  t.Open();
  TField& id = t.FieldByName("ID");
  TField& name = t.FieldByName("NAME");
  TField& price = t.FieldByName("PRICE");
  TField& ordered = t.FieldByName("ORDERED");
  const auto t0 = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < n; ++i) {
    t.Append();
    id.SetAsInteger(i + 1);
    name.SetAsString("Customer " + std::to_string(i % 1000));
    price.SetAsFloat(static_cast<double>(i % 10000) / 4.0);
    ordered.SetAsDateTime(45000.0 + static_cast<double>(i % 3000));
    t.Post();
  }
  const double s = Seconds(t0);
  t.Close();
  return static_cast<double>(n) / s;
}

// python3-dbf appending the same records to the same structure; records per second, or a
// negative number when it failed.
double PythonDbfRate(const std::string& path, std::int64_t n) {
  const std::string cmd =
      "/usr/bin/python3 -c \"\n"
      "import dbf, datetime, sys, time\n"
      "n = int(sys.argv[2])\n"
      "t = dbf.Table(sys.argv[1], 'ID N(10,0); NAME C(20); PRICE N(12,2); ORDERED D', dbf_type='db3')\n"
      "t.open(mode=dbf.READ_WRITE)\n"
      "base = datetime.date(1899, 12, 30)\n"
      "t0 = time.perf_counter()\n"
      "for i in range(n):\n"
      "    t.append((i + 1, 'Customer %d' % (i % 1000), (i % 10000) / 4.0, base + datetime.timedelta(days=45000 + i % 3000)))\n"
      "t.close()\n"
      "print(n / (time.perf_counter() - t0))\n"
      "\" '" + path + "' " + std::to_string(n) + " 2>/dev/null";
  double rate = -1;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &rate) != 1) rate = -1;
    if (pclose(p) != 0) rate = -1;
  }
  return rate;
}

// What python3-dbfread reads from a table: its version byte, the record count, the sums of
// ID, of the digits of NAME, of PRICE in cents and of the ORDERED days, as one line.
std::string DbfreadSummary(const std::string& path) {
  const std::string cmd =
      "/usr/bin/python3 -c \"\n"
      "import sys, datetime, dbfread\n"
      "t = dbfread.DBF(sys.argv[1], load=False)\n"
      "n = ids = names = cents = days = 0\n"
      "base = datetime.date(1899, 12, 30)\n"
      "for r in t:\n"
      "    n += 1\n"
      "    ids += int(r['ID'])\n"
      "    names += int(r['NAME'].split(' ')[1])\n"
      "    cents += round(float(r['PRICE']) * 100)\n"
      "    days += (r['ORDERED'] - base).days\n"
      "print(open(sys.argv[1], 'rb').read(1)[0], n, ids, names, cents, days)\n"
      "\" '" + path + "' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// The same summary computed from what was appended: version byte 3 (dBase III, no memo).
std::string ExpectedSummary(std::int64_t n) {
  long long ids = 0, names = 0, cents = 0, days = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    ids += i + 1;
    names += i % 1000;
    cents += (i % 10000) * 25;
    days += 45000 + i % 3000;
  }
  return "3 " + std::to_string(n) + " " + std::to_string(ids) + " " + std::to_string(names) + " " +
         std::to_string(cents) + " " + std::to_string(days) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t n = argc > 1 ? std::atoll(argv[1]) : 100000;
  char tmpl[] = "/tmp/dbf_append_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const double exclusive = AppendRate(dir + "/exclusive.dbf", n, true);
  const double shared = AppendRate(dir + "/shared.dbf", n, false);
  const double python = PythonDbfRate(dir + "/python.dbf", n);

  int status = 0;
  if (python < 0) {
    std::fprintf(stderr, "python3-dbf failed (installed by scripts/setup.sh)\n");
    status = 1;
  }
  const std::string want = ExpectedSummary(n);
  for (const char* name : {"exclusive.dbf", "shared.dbf", "python.dbf"}) {
    const std::string got = DbfreadSummary(dir + "/" + name);
    if (got != want) {
      std::fprintf(stderr, "%s as python3-dbfread reads it: %s expected: %s", name, got.c_str(), want.c_str());
      status = 1;
    }
  }
  std::filesystem::remove_all(dir);
  if (status != 0) return status;

  std::printf("records                 %lld appended to a dBase III table on every side; python3-dbfread "
              "reads them all back\n", static_cast<long long>(n));
  std::printf("exclusive               %.0f appends/s\n", exclusive);
  std::printf("shared (locked)         %.0f appends/s (%.2f of exclusive)\n", shared, shared / exclusive);
  std::printf("python3-dbf             %.0f appends/s; exclusive is %.1fx, shared %.1fx that\n", python,
              exclusive / python, shared / python);
  CheckAtMost("append time ours exclusive / python3-dbf", python / exclusive, 1.0);
  CheckAtMost("append time ours shared / python3-dbf", python / shared, 1.0);
  return GoalStatus(0);
}
