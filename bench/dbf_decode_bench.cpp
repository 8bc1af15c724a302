// Compares like with like on a generated table, every side a whole process timed from start
// to exit (ours is this program started on the job):
//   - decoding every field of every record: ours against python3-dbfread. Both print the
//     record count and the sums of the ID and QTY fields, which must agree;
//   - the table file to a CSV file: ours (the table data set into the CSV writer) against
//     GDAL's "ogr2ogr -f CSV". The two files are compared value by value.
// The sides run in turns and are reported by their medians. A wrong result ends the run with
// status 1 before any ratio is printed; a missed target ends it with status 3.
//
//   dbf_decode_bench [records]     (default 1000000)
//   dbf_decode_bench --decode TABLE     (the decode job our side runs; prints its sums)
//   dbf_decode_bench --export TABLE CSV

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "BenchProcess.h"
#include "DbfFile.h"
#include "GeneratedTable.h"
#include "TableCsvJob.h"

namespace {

// Decodes every field of every record; prints "records id-sum qty-sum".
int DecodeJob(const std::string& path) {
  try {
    TDbfFile file(path);
    file.Open(TPagedFileMode::pfReadOnly);
    const int rs = file.RecordLength();
    const int fields = file.FieldCount();
    const std::int64_t records = file.RecordCount();
    constexpr std::int64_t kBatch = 2048;
    std::vector<char> batch(static_cast<std::size_t>(rs * kBatch));
    TVariant v;
    std::int64_t decoded = 0, id_sum = 0, qty_sum = 0;
    double other = 0;  // every other value goes into a sum, so that none is left undecoded
    for (std::int64_t n = 1; n <= records; n += kBatch) {
      const std::int64_t got = file.ReadRecords(n, std::min(kBatch, records - n + 1), batch.data());
      for (std::int64_t k = 0; k < got; ++k) {
        const char* rec = batch.data() + k * rs;
        for (int f = 0; f < fields; ++f) {
          if (!file.GetFieldData(f, rec, v)) continue;
          switch (v.kind()) {
            case TVariant::Kind::Integer:
              if (f == 0) id_sum += v.integer();
              else if (f == 3) qty_sum += v.integer();
              else other += static_cast<double>(v.integer());
              break;
            case TVariant::Kind::Float:
            case TVariant::Kind::DateTime: other += v.real(); break;
            case TVariant::Kind::String: other += static_cast<double>(v.str().size()); break;
            case TVariant::Kind::Boolean: other += v.boolean(); break;
            default: break;
          }
        }
        ++decoded;
      }
    }
    std::printf("%lld %lld %lld\n", static_cast<long long>(decoded), static_cast<long long>(id_sum),
                static_cast<long long>(qty_sum));
    return other >= 0 ? 0 : 4;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--decode") return DecodeJob(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--export") return ExportJob(argv[2], argv[3]);
  const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const std::string self = SelfPath();
  char tmpl[] = "/tmp/dbf_decode_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string table = dir + "/bench.dbf";
  std::printf("Writing %lld records ...\n", static_cast<long long>(records));
  WriteTenFieldTable(table, records);

  // What every decoder must report: the count and the sums of ID (i + 1) and QTY (i % 1000).
  long long want_qty = 0;
  for (std::int64_t i = 0; i < records; ++i) want_qty += i % 1000;
  char want[128];
  std::snprintf(want, sizeof want, "%lld %lld %lld\n", static_cast<long long>(records),
                static_cast<long long>(records) * (records + 1) / 2, want_qty);

  int status = 0;
  RunProcess({self, "--decode", table});  // the page cache warmed alike for every side
  SideRuns ours_decode, dbfread, ours_csv, ogr;
  const std::string dbfread_script =
      "import sys, dbfread\n"
      "n = ids = qty = 0\n"
      "for r in dbfread.DBF(sys.argv[1], load=False):\n"
      "    n += 1\n"
      "    ids += int(r['ID'])\n"
      "    qty += int(r['QTY'])\n"
      "print(n, ids, qty)\n";
  const std::string our_csv = dir + "/ours.csv", ogr_csv = dir + "/ogr.csv";
  for (int round = 0; round < kPairedRounds; ++round) {
    const ProcessRun o = RunProcess({self, "--decode", table}, dir + "/ours.txt");
    ours_decode.Add(o);
    if (o.ok && ReadText(dir + "/ours.txt") != want) {
      std::fprintf(stderr, "our decode reported %s, expected %s", ReadText(dir + "/ours.txt").c_str(), want);
      status = 1;
    }
    const ProcessRun py = RunProcess({"/usr/bin/python3", "-c", dbfread_script, table}, dir + "/dbfread.txt");
    dbfread.Add(py);
    if (py.ok && ReadText(dir + "/dbfread.txt") != want) {
      std::fprintf(stderr, "python3-dbfread reported %s, expected %s", ReadText(dir + "/dbfread.txt").c_str(), want);
      status = 1;
    }
    ours_csv.Add(OurExport(self, table, our_csv));
    std::filesystem::remove(ogr_csv);
    ogr.Add(RunProcess({"ogr2ogr", "-f", "CSV", ogr_csv, table}));
  }

  // Every side that failed is named, not only the first.
  const int failed = !Ran(ours_decode.ok(), "our decode") + !Ran(ours_csv.ok(), "our export") +
                     !Ran(dbfread.ok(), "python3-dbfread (installed by scripts/setup.sh)") +
                     !Ran(ogr.ok(), "ogr2ogr (gdal-bin, installed by scripts/setup.sh)");
  if (failed > 0) status = 1;
  if (status == 0 && !SameRows(our_csv, ogr_csv, RowReader::Format::Csv, "ogr2ogr", records)) status = 1;
  if (status == 0) {
    std::printf("%lld records x 10 fields; decoders agree, CSV files agree\n", static_cast<long long>(records));
    const ProcessRun od = ours_decode.Median(), py = dbfread.Median(), oc = ours_csv.Median(), g = ogr.Median();
    std::printf("decoding every field (whole process: start, open, decode every field, print the sums), medians of %d\n",
                kPairedRounds);
    PrintSide("dbfengine", od);
    PrintSide("python3-dbfread", py);
    CheckRatio("python3-dbfread", od.cpu, py.cpu, 1.0);
    std::printf("table file to CSV file (whole process: start, open, read, write the file), medians of %d\n",
                kPairedRounds);
    PrintSide("dbfengine + CSV writer", oc);
    PrintSide("ogr2ogr -f CSV", g);
    CheckRatio("ogr2ogr", oc.cpu, g.cpu, 0.1);
  }
  std::filesystem::remove_all(dir);
  return GoalStatus(status);
}
