// Exports generated records to CSV through the export engine and, in the same run, formats
// the same values with a minimal hand-written formatter: the ratio shows what the engine's
// generality costs. Both write into the same discarding stream and must produce the same
// bytes. Peak memory is printed after a small and a large run: it must not grow with the
// record count.
//
//   csv_export_bench [records]     (default 1000000)

#include <sys/resource.h>

#include <charconv>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchGoal.h"
#include "CodePage.h"
#include "DataSet.h"
#include "ExportText.h"
#include "GeneratedRecords.h"
#include "ValueText.h"

namespace {

using namespace benchdata;

// The same bytes as the engine, written directly: the fastest this output can be made.
void HandFormat(std::int64_t n, TStream& sink) {
  std::string line;
  line = "ID,NAME,CITY,QTY,PRICE,TOTAL,ORDERED,STAMP,PAID,BIGNUM";
  for (std::int64_t i = 0; i < n; ++i) {
    line += "\r\n";
    for (int f = 0; f < 10; ++f) {
      if (f) line.push_back(',');
      // Numbers go out bare, texts quoted; only the city holds quotes to double.
      if (f == 0 || f == 3 || f == 4 || f == 5 || f == 9) {
        AppendFieldText(line, f, i);
      } else if (f == 2) {
        AppendQuoted(line, GeneratedDataSet::City(i));
      } else {
        line.push_back('"');
        AppendFieldText(line, f, i);
        line.push_back('"');
      }
    }
    if (line.size() > 60000) {
      sink.Write(line);
      line.clear();
    }
  }
  if (n > 0) line += "\r\n";
  sink.Write(line);
}

struct Result {
  double seconds;
  std::int64_t bytes;
  std::uint64_t hash;
};

Result EngineRun(std::int64_t n) {
  GeneratedDataSet ds(n);
  ds.Open();
  TMoxExport2CSV w;
  w.Dataset = &ds;
  DiscardStream sink;
  const double t0 = CpuSeconds();
  w.ExportToStream(sink);
  return {CpuSeconds() - t0, sink.Size(), sink.hash()};
}

Result HandRun(std::int64_t n) {
  DiscardStream sink;
  const double t0 = CpuSeconds();
  HandFormat(n, sink);
  return {CpuSeconds() - t0, sink.Size(), sink.hash()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t n = argc > 1 ? std::atoll(argv[1]) : 1000000;
  codepage::SetAnsiCodePage(1252);

  EngineRun(n / 10);
  const long rss_small = PeakRssKb();
  // Best of three for each side, taken in turns.
  Result engine{1e30, 0, 0}, hand{1e30, 0, 0};
  long rss_large = 0;
  for (int round = 0; round < 3; ++round) {
    const Result e = EngineRun(n);
    if (round == 0) rss_large = PeakRssKb();
    const Result h = HandRun(n);
    if (e.seconds < engine.seconds) engine = e;
    if (h.seconds < hand.seconds) hand = h;
  }

  if (engine.bytes != hand.bytes || engine.hash != hand.hash) {
    std::fprintf(stderr, "outputs differ: engine %lld bytes, hand-written %lld bytes\n",
                 static_cast<long long>(engine.bytes), static_cast<long long>(hand.bytes));
    return 1;
  }
  std::printf("records                 %lld x 10 fields, %.1f MB of CSV\n",
              static_cast<long long>(n), static_cast<double>(engine.bytes) / 1e6);
  std::printf("export engine           %.0f records/s (%.3f s CPU)\n", static_cast<double>(n) / engine.seconds, engine.seconds);
  std::printf("hand-written formatter  %.0f records/s (%.3f s CPU)\n", static_cast<double>(n) / hand.seconds, hand.seconds);
  std::printf("peak memory             %ld KB after %lld records, %ld KB after %lld\n", rss_small,
              static_cast<long long>(n / 10), rss_large, static_cast<long long>(n));
  CheckAtMost("CPU engine / hand-written", engine.seconds / hand.seconds, 2.0);
  return GoalStatus(0);
}
