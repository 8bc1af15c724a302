// Exports the ten-field table of the benchmarks (read through the table engine) to a binary
// Excel sheet and, in the same run, has headless LibreOffice convert the same rows from CSV to
// Excel: what a user would otherwise do. Both are whole processes (ours is this program
// started on the job), timed from start to exit with their peak memory, run in turns and
// reported by their medians. Both sheets are then read back by LibreOffice (converted to CSV)
// and must hold the same cells: different sheets end the run with status 1, a missed target
// with status 3. Our peak memory is printed for a tenth of the records and for all of them:
// it must not grow with the record count.
//
//   xls_export_bench [records]     (default 65000)
//   xls_export_bench --xls TABLE SHEET   (the job our side runs)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "BenchProcess.h"
#include "CodePage.h"
#include "ExportText.h"
#include "DbfTable.h"
#include "ExportXLS.h"
#include "GeneratedTable.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Headless LibreOffice with a private profile, as a process of its own.
ProcessRun Soffice(const std::string& profile, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"soffice", "-env:UserInstallation=file://" + profile, "--headless", "--norestore"};
  all.insert(all.end(), args.begin(), args.end());
  return RunProcess(all);
}

// Our side: the table as a binary Excel sheet.
int XlsJob(const std::string& table, const std::string& path) {
  try {
    codepage::SetAnsiCodePage(1252);
    TDbfTable t;
    t.SetTableName(table);
    t.Open();
    TMoxExport2XLS w;
    w.Dataset = &t;
    w.ExportMode = TExportMode::emReplaceInsert;
    w.ExportToFile(path);
    return w.RowsExported() == t.RecordCount() ? 0 : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--xls") return XlsJob(argv[2], argv[3]);
  const std::int64_t n = argc > 1 ? std::atoll(argv[1]) : 65000;
  if (n + 1 > TMoxExport2XLS::kMaxRows) {
    std::fprintf(stderr, "at most %d records fit a sheet\n", TMoxExport2XLS::kMaxRows - 1);
    return 2;
  }
  codepage::SetAnsiCodePage(1252);
  const std::string self = SelfPath();
  char folder_template[] = "/tmp/vx_xls_bench_XXXXXX";
  const std::string dir = ::mkdtemp(folder_template);
  const std::string profile = dir + "/profile";

  // The table, and the peer's input: the same rows as CSV in UTF-8 (not timed).
  const std::string table = dir + "/bench.dbf", small_table = dir + "/small.dbf";
  WriteTenFieldTable(small_table, n / 10);
  WriteTenFieldTable(table, n);
  {
    TDbfTable t;
    t.SetTableName(table);
    t.Open();
    TMoxExport2CSV csv;
    csv.Dataset = &t;
    csv.SetEncoding("utf8");
    csv.IncludeBOM = false;
    csv.ExportToFile(dir + "/peer.csv");
  }
  // LibreOffice's first start builds its profile; that is not part of a conversion.
  {
    std::ofstream(dir + "/warm.csv") << "a\n1\n";
    Soffice(profile, {"--convert-to", "xls", "--outdir", dir + "/warm", dir + "/warm.csv"});
  }

  int status = 0;
  const ProcessRun small = RunProcess({self, "--xls", small_table, dir + "/small.xls"});
  if (!Ran(small.ok, "our sheet of a tenth of the records")) status = 1;
  // Dates and logicals are read as texts, as the engine writes them; numbers as numbers.
  const std::string import_options = "CSV:44,34,76,1,1/1/2/2/3/2/4/1/5/1/6/2/7/2/8/1/9/1/10/2";
  SideRuns ours, peer;
  for (int round = 0; round < kPairedRounds; ++round) {
    std::filesystem::remove(dir + "/ours.xls");
    ours.Add(RunProcess({self, "--xls", table, dir + "/ours.xls"}));
    std::filesystem::remove(dir + "/peer/peer.xls");
    peer.Add(Soffice(profile, {"--infilter=" + import_options, "--convert-to", "xls:MS Excel 97", "--outdir",
                               dir + "/peer", dir + "/peer.csv"}));
  }
  const int failed = !Ran(ours.ok(), "our sheet") +
                     !Ran(peer.ok() && std::filesystem::exists(dir + "/peer/peer.xls"),
                          "LibreOffice converting the CSV (libreoffice-calc-nogui, installed by scripts/setup.sh)");
  if (failed > 0) status = 1;

  // Both sheets read back by LibreOffice: the same cells, shown the same way.
  if (status == 0) {
    std::filesystem::rename(dir + "/peer/peer.xls", dir + "/theirs.xls");
    Soffice(profile, {"--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,false,true", "--outdir",
                      dir + "/check", dir + "/ours.xls", dir + "/theirs.xls"});
    const std::string ours_cells = ReadFile(dir + "/check/ours.csv"), theirs = ReadFile(dir + "/check/theirs.csv");
    std::int64_t lines = 0;
    for (char c : ours_cells) lines += c == '\n';
    if (ours_cells.empty() || ours_cells != theirs || lines != n + 1) {
      std::fprintf(stderr, "the sheets differ: ours read back as %zu bytes (%lld lines), LibreOffice's as %zu\n",
                   ours_cells.size(), static_cast<long long>(lines), theirs.size());
      status = 1;
    }
  }
  std::filesystem::remove_all(dir);
  if (status == 0) {
    const ProcessRun o = ours.Median(), p = peer.Median();
    std::printf("a table as a binary Excel sheet, %lld records x 10 fields; both sheets hold the same cells\n",
                static_cast<long long>(n));
    std::printf("medians of %d rounds; ours: start, open the table, read every record, write the sheet; LibreOffice:\n"
                "start headless on a warm profile, read the same rows as CSV, write the sheet\n", kPairedRounds);
    PrintSide("ours", o);
    PrintSide("LibreOffice CSV to XLS", p);
    CheckRatio("LibreOffice", o.cpu, p.cpu, 0.1);
    std::printf("  our peak memory            %ld KB for %lld records, %ld KB for %lld\n", small.peak_kb,
                static_cast<long long>(n / 10), o.peak_kb, static_cast<long long>(n));
  }
  return GoalStatus(status);
}
