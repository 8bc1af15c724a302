// Appends records to a table through the table data set, opened exclusively and shared, and
// has python3-dbf append the same records to the same structure in the same run. Prints the
// rates and their ratios. The tables are written into a scratch folder and removed.
//
//   dbf_append_bench [records]     (default 100000; python3-dbf gets a tenth of them)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "DbfTable.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double AppendRate(const std::string& path, std::int64_t n, bool exclusive) {
  TDbfTable t;
  t.SetTableName(path);
  TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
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
// negative number when the peer is not there.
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
    pclose(p);
  }
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t n = argc > 1 ? std::atoll(argv[1]) : 100000;
  char tmpl[] = "/tmp/dbf_append_bench_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const double exclusive = AppendRate(dir + "/exclusive.dbf", n, true);
  const double shared = AppendRate(dir + "/shared.dbf", n, false);
  const double python = PythonDbfRate(dir + "/python.dbf", n / 10);
  std::filesystem::remove_all(dir);

  std::printf("records                 %lld appended through the table data set\n", static_cast<long long>(n));
  std::printf("exclusive               %.0f appends/s\n", exclusive);
  std::printf("shared (locked)         %.0f appends/s (%.2f of exclusive)\n", shared, shared / exclusive);
  if (python > 0)
    std::printf("python3-dbf             %.0f appends/s; exclusive is %.1fx, shared %.1fx that\n", python,
                exclusive / python, shared / python);
  else
    std::printf("python3-dbf             not available\n");
  return 0;
}
