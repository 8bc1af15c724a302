// Decodes every field of every record of a generated table and, in the same run, has
// python3-dbfread and GDAL's "ogr2ogr -f CSV" read the same file; prints records per second
// of each and the ratios. The table is written at run time into a scratch folder.
//
//   dbf_decode_bench [records]     (default 1000000)

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DbfFile.h"
#include "GeneratedTable.h"
#include "ValueText.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void MakeTable(const std::string& path, std::int64_t records) {
  TDbfFieldDefs defs = OrderFieldDefs();
  defs.AddNative("RATIO", 'F', 18, 8);
  WriteGeneratedTable(path, TXBaseVersion::xBaseIV, defs, records, [](TDbfFile& file, std::int64_t i, char* rec) {
    FillOrderFields(file, i, rec);
    file.SetFieldData(7, rec, TVariant::Float(static_cast<double>(i % 7777) / 7.0));
  });
}

// Decodes every field of every record; returns a checksum so nothing is optimised away.
double DecodeAll(const std::string& path, std::int64_t& records) {
  TDbfFile file(path);
  file.Open(TPagedFileMode::pfReadOnly);
  const int rs = file.RecordLength();
  const int fields = file.FieldCount();
  records = file.RecordCount();
  constexpr std::int64_t kBatch = 2048;
  std::vector<char> batch(static_cast<std::size_t>(rs * kBatch));
  TVariant v;
  double sum = 0;
  for (std::int64_t n = 1; n <= records; n += kBatch) {
    const std::int64_t got = file.ReadRecords(n, std::min(kBatch, records - n + 1), batch.data());
    for (std::int64_t k = 0; k < got; ++k) {
      const char* rec = batch.data() + k * rs;
      for (int f = 0; f < fields; ++f) {
        if (!file.GetFieldData(f, rec, v)) continue;
        switch (v.kind()) {
          case TVariant::Kind::Integer: sum += static_cast<double>(v.integer()); break;
          case TVariant::Kind::Float:
          case TVariant::Kind::DateTime: sum += v.real(); break;
          case TVariant::Kind::String: sum += static_cast<double>(v.str().size()); break;
          case TVariant::Kind::Boolean: sum += v.boolean(); break;
          default: break;
        }
      }
    }
  }
  return sum;
}

// Wall time of a shell command, or a negative number when it failed.
double TimeCommand(const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double s = Seconds(t0);
  return (rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0) ? s : -1;
}

void Report(const char* who, std::int64_t records, double seconds, double ours) {
  if (seconds < 0) {
    std::printf("  %-24s failed (is it installed?)\n", who);
    return;
  }
  std::printf("  %-24s %8.3f s  %12.0f records/s  ours is %.1fx faster\n", who, seconds,
              static_cast<double>(records) / seconds, seconds / ours);
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("dbf_decode_bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string table = (dir / "bench.dbf").string();

  std::printf("Writing %lld records ...\n", static_cast<long long>(records));
  MakeTable(table, records);
  std::printf("table: %s, %lld bytes\n", table.c_str(),
              static_cast<long long>(std::filesystem::file_size(table)));

  std::int64_t read = 0;
  DecodeAll(table, read);  // warm the page cache for every reader alike
  const auto t0 = std::chrono::steady_clock::now();
  const double sum = DecodeAll(table, read);
  const double ours = Seconds(t0);
  std::printf("decoding all 8 fields of %lld records (checksum %.0f)\n", static_cast<long long>(read), sum);
  std::printf("  %-24s %8.3f s  %12.0f records/s\n", "dbfengine", ours, static_cast<double>(read) / ours);

  const double dbfread = TimeCommand(
      "/usr/bin/python3 -c \"import sys, dbfread\nn = 0\nfor r in dbfread.DBF(sys.argv[1], load=False):\n"
      "    n += len(r)\n\" '" + table + "'");
  Report("python3-dbfread", read, dbfread, ours);
  const double ogr = TimeCommand("ogr2ogr -f CSV '" + (dir / "out.csv").string() + "' '" + table + "' 2>/dev/null");
  Report("ogr2ogr -f CSV", read, ogr, ours);

  std::filesystem::remove_all(dir);
  return 0;
}
