// Exports a table file to a CSV file (open the table, read every record, write the file) and,
// in the same run, has pgdbf and GDAL's "ogr2ogr -f CSV" do the same job on the same file.
// Every side is a whole process started the same way (ours is this program started on the
// job), timed from start to exit, with its peak memory. The outputs are compared value by
// value before any ratio is printed: a wrong output ends the run with status 1; the ratios
// never change the status. Our peak memory is shown for a tenth of the records and for all
// of them: it must not grow with the record count.
//
//   dbf_csv_bench [records]     (default 1000000; a table of 10 fields)
//   dbf_csv_bench --export TABLE CSV     (the job our side runs)
//   dbf_csv_bench --table TABLE RECORDS  (writes the table only, for a profiler)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "GeneratedTable.h"
#include "TableCsvJob.h"

namespace {

// Times of a side, and its ratio to ours by processor time (wall time on a busy machine
// measures the machine more than the programs).
void Report(const char* who, const ProcessRun& run, double ours, double target) {
  std::printf("  %-22s %8.3f s CPU %8.3f s wall %8ld KB peak", who, run.cpu, run.seconds, run.peak_kb);
  PrintSpeedup(run.cpu, ours, target);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--export") return ExportJob(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--table") {  // the benchmark's table alone, for a profiler
    WriteTenFieldTable(argv[2], std::atoll(argv[3]));
    return 0;
  }
  const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const std::string self = SelfPath();
  char tmpl[] = "/tmp/dbf_csv_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string small = dir + "/small.dbf", table = dir + "/bench.dbf";
  std::printf("Writing %lld and %lld records of 10 fields ...\n", static_cast<long long>(records / 10),
              static_cast<long long>(records));
  WriteTenFieldTable(small, records / 10);
  WriteTenFieldTable(table, records);

  int status = 0;
  const ProcessRun small_run = OurExport(self, small, dir + "/small.csv");
  const ProcessRun small_pg = RunProcess({"pgdbf", "-P", "-s", "cp1252", small}, dir + "/small.sql");
  if (!small_run.ok || !small_pg.ok ||
      !SameRows(dir + "/small.csv", dir + "/small.sql", RowReader::Format::PgCopy, "pgdbf", records / 10))
    status = 1;

  // Best of three for ours and pgdbf, taken in turns; ogr2ogr, much slower, once.
  BestRun ours, pgdbf;
  const std::string our_csv = dir + "/ours.csv", pg_out = dir + "/pgdbf.sql", ogr_csv = dir + "/ogr.csv";
  OurExport(self, table, our_csv);  // the page cache warmed alike for every side
  for (int round = 0; round < 3; ++round) {
    ours.Add(OurExport(self, table, our_csv));
    // -s: the table's text converted to UTF-8, as ours is; -P: no progress bar.
    pgdbf.Add(RunProcess({"pgdbf", "-P", "-s", "cp1252", table}, pg_out));
  }
  std::filesystem::remove(ogr_csv);
  const ProcessRun ogr = RunProcess({"ogr2ogr", "-f", "CSV", ogr_csv, table});

  // Every side that failed is named, not only the first.
  const int failed = !Ran(ours.ok(), "our export") +
                     !Ran(pgdbf.ok(), "pgdbf (installed by scripts/setup.sh)") +
                     !Ran(ogr.ok, "ogr2ogr (gdal-bin, installed by scripts/setup.sh)");
  if (failed > 0) status = 1;
  if (status == 0 && (!SameRows(our_csv, pg_out, RowReader::Format::PgCopy, "pgdbf", records) ||
                      !SameRows(our_csv, ogr_csv, RowReader::Format::Csv, "ogr2ogr", records)))
    status = 1;
  if (status == 0) {
    std::printf("table to CSV file, %lld records x 10 fields, %.1f MB of table; outputs agree\n",
                static_cast<long long>(records), static_cast<double>(std::filesystem::file_size(table)) / 1e6);
    Report("ours", ours.run, 0, 0);
    Report("pgdbf", pgdbf.run, ours.run.cpu, 1.5);
    Report("ogr2ogr -f CSV", ogr, ours.run.cpu, 10);
    std::printf("  our peak memory        %ld KB for %lld records, %ld KB for %lld\n", small_run.peak_kb,
                static_cast<long long>(records / 10), ours.run.peak_kb, static_cast<long long>(records));
  }
  std::filesystem::remove_all(dir);
  return status;
}
