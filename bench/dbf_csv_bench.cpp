// Exports a table file to a CSV file (open the table, read every record, write the file) and,
// in the same run, has pgdbf and GDAL's "ogr2ogr -f CSV" do the same job on the same file.
// Every side is a whole process started the same way (ours is this program started on the
// job), timed from start to exit, with its peak memory; the sides run in turns and are
// reported by their medians. The outputs are compared value by value before any ratio is
// printed: a wrong output ends the run with status 1, a missed target with status 3. Our
// peak memory is shown for a tenth of the records and for all of them: it must not grow
// with the record count.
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

#include "BenchGoal.h"
#include "BenchProcess.h"
#include "GeneratedTable.h"
#include "TableCsvJob.h"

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

  // Every side once per round, after one run of ours that warms the page cache for all.
  SideRuns ours, pgdbf, ogr;
  const std::string our_csv = dir + "/ours.csv", pg_out = dir + "/pgdbf.sql", ogr_csv = dir + "/ogr.csv";
  OurExport(self, table, our_csv);
  for (int round = 0; round < kPairedRounds; ++round) {
    ours.Add(OurExport(self, table, our_csv));
    // -s: the table's text converted to UTF-8, as ours is; -P: no progress bar.
    pgdbf.Add(RunProcess({"pgdbf", "-P", "-s", "cp1252", table}, pg_out));
    std::filesystem::remove(ogr_csv);
    ogr.Add(RunProcess({"ogr2ogr", "-f", "CSV", ogr_csv, table}));
  }

  // Every side that failed is named, not only the first.
  const int failed = !Ran(ours.ok(), "our export") +
                     !Ran(pgdbf.ok(), "pgdbf (installed by scripts/setup.sh)") +
                     !Ran(ogr.ok(), "ogr2ogr (gdal-bin, installed by scripts/setup.sh)");
  if (failed > 0) status = 1;
  if (status == 0 && (!SameRows(our_csv, pg_out, RowReader::Format::PgCopy, "pgdbf", records) ||
                      !SameRows(our_csv, ogr_csv, RowReader::Format::Csv, "ogr2ogr", records)))
    status = 1;
  if (status == 0) {
    std::printf("table to CSV file, %lld records x 10 fields, %.1f MB of table; outputs agree\n",
                static_cast<long long>(records), static_cast<double>(std::filesystem::file_size(table)) / 1e6);
    const ProcessRun o = ours.Median(), p = pgdbf.Median(), g = ogr.Median();
    std::printf("medians of %d rounds, each a whole process: start, open the table, read every record, write the file\n",
                kPairedRounds);
    PrintSide("ours", o);
    PrintSide("pgdbf", p);
    PrintSide("ogr2ogr -f CSV", g);
    CheckRatio("pgdbf", o.cpu, p.cpu, 0.67);
    CheckRatio("ogr2ogr", o.cpu, g.cpu, 0.1);
    std::printf("  our peak memory        %ld KB for %lld records, %ld KB for %lld\n", small_run.peak_kb,
                static_cast<long long>(records / 10), o.peak_kb, static_cast<long long>(records));
  }
  std::filesystem::remove_all(dir);
  return GoalStatus(status);
}
