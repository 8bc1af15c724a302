// Exports generated records to a binary Excel sheet through the export engine and, in the same
// run, has headless LibreOffice convert the same records from CSV to Excel: what a user would
// otherwise do. Both sheets are then read back by LibreOffice (converted to CSV) and must hold
// the same cells. Peak memory of the engine is printed after a small and a large run: it must
// not grow with the record count.
//
//   xls_export_bench [records]     (default 65000)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CodePage.h"
#include "ExportText.h"
#include "ExportXLS.h"
#include "GeneratedRecords.h"

namespace {

using benchdata::GeneratedDataSet;

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

long PeakRssKb(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_maxrss;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs headless LibreOffice with a private profile; returns its exit status.
int Soffice(const std::string& profile, const std::vector<std::string>& args) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<std::string> all = {"soffice", "-env:UserInstallation=file://" + profile, "--headless",
                                    "--norestore"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
    execvp("soffice", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double EngineRun(std::int64_t n, const std::string& path) {
  GeneratedDataSet ds(n);
  ds.Open();
  TMoxExport2XLS w;
  w.Dataset = &ds;
  w.ExportMode = TExportMode::emReplaceInsert;
  const double t0 = Now();
  w.ExportToFile(path);
  return Now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t n = argc > 1 ? std::atoll(argv[1]) : 65000;
  if (n + 1 > TMoxExport2XLS::kMaxRows) {
    std::fprintf(stderr, "at most %d records fit a sheet\n", TMoxExport2XLS::kMaxRows - 1);
    return 2;
  }
  codepage::SetAnsiCodePage(1252);
  char folder_template[] = "/tmp/vx_xls_bench_XXXXXX";
  const std::string dir = ::mkdtemp(folder_template);
  const std::string profile = dir + "/profile";

  // The peer's input: the same records as CSV (not timed).
  {
    GeneratedDataSet ds(n);
    ds.Open();
    TMoxExport2CSV csv;
    csv.Dataset = &ds;
    csv.ExportToFile(dir + "/peer.csv");
  }
  // LibreOffice's first start builds its profile; that is not part of a conversion.
  {
    std::ofstream(dir + "/warm.csv") << "a\n1\n";
    Soffice(profile, {"--convert-to", "xls", "--outdir", dir + "/warm", dir + "/warm.csv"});
  }

  EngineRun(n / 10, dir + "/small.xls");
  const long rss_small = PeakRssKb(RUSAGE_SELF);
  double engine = 1e30;
  for (int round = 0; round < 3; ++round) engine = std::min(engine, EngineRun(n, dir + "/ours.xls"));
  const long rss_large = PeakRssKb(RUSAGE_SELF);

  // Dates, times and booleans are read as texts, as the engine writes them; numbers as numbers.
  const std::string import_options = "CSV:44,34,76,1,1/1/2/2/3/2/4/1/5/1/6/1/7/2/8/2/9/2/10/1";
  const double t0 = Now();
  const int rc = Soffice(profile, {"--infilter=" + import_options, "--convert-to", "xls:MS Excel 97", "--outdir",
                                   dir + "/peer", dir + "/peer.csv"});
  const double peer = Now() - t0;
  const long rss_peer = PeakRssKb(RUSAGE_CHILDREN);
  if (rc != 0 || !std::filesystem::exists(dir + "/peer/peer.xls")) {
    std::fprintf(stderr, "LibreOffice did not convert the CSV (status %d)\n", rc);
    return 1;
  }

  // Both sheets read back by LibreOffice: the same cells, shown the same way.
  std::filesystem::rename(dir + "/peer/peer.xls", dir + "/theirs.xls");
  Soffice(profile, {"--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,false,true", "--outdir",
                    dir + "/check", dir + "/ours.xls", dir + "/theirs.xls"});
  const std::string ours = ReadFile(dir + "/check/ours.csv"), theirs = ReadFile(dir + "/check/theirs.csv");
  std::int64_t lines = 0;
  for (char c : ours) lines += c == '\n';
  const bool same = !ours.empty() && ours == theirs && lines == n + 1;
  std::filesystem::remove_all(dir);
  if (!same) {
    std::fprintf(stderr, "the sheets differ: ours read back as %zu bytes (%lld lines), LibreOffice's as %zu\n",
                 ours.size(), static_cast<long long>(lines), theirs.size());
    return 1;
  }

  std::printf("records                  %lld x 10 fields\n", static_cast<long long>(n));
  std::printf("export engine            %.3f s (best of 3)\n", engine);
  std::printf("LibreOffice CSV to XLS   %.3f s (warm profile)\n", peer);
  std::printf("ratio LibreOffice/engine %.1f (target: at least 10)\n", peer / engine);
  std::printf("engine peak memory       %ld KB after %lld records, %ld KB after %lld\n", rss_small,
              static_cast<long long>(n / 10), rss_large, static_cast<long long>(n));
  std::printf("LibreOffice peak memory  %ld KB\n", rss_peer);
  return 0;
}
