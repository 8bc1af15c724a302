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

#include "CodePage.h"
#include "DataSet.h"
#include "ExportText.h"
#include "ValueText.h"

namespace {

// Ten mixed fields computed from the record number, so memory does not grow with the count.
class GeneratedDataSet : public TDataSet {
 public:
  explicit GeneratedDataSet(std::int64_t n) : n_(n) {
    using enum TFieldType;
    FieldDefs.Add({"ID", ftInteger, 0});
    FieldDefs.Add({"NAME", ftString, 20});
    FieldDefs.Add({"CITY", ftString, 20});
    FieldDefs.Add({"QTY", ftSmallint, 0});
    FieldDefs.Add({"PRICE", ftFloat, 0});
    FieldDefs.Add({"TOTAL", ftCurrency, 0});
    FieldDefs.Add({"ORDERED", ftDate, 0});
    FieldDefs.Add({"STAMP", ftDateTime, 0});
    FieldDefs.Add({"PAID", ftBoolean, 0});
    FieldDefs.Add({"BIGNUM", ftLargeint, 0});
  }
  std::int64_t RecordCount() const override { return n_; }

  static const char* City(std::int64_t i) { return i % 7 == 0 ? "Paris, \"Left\" bank" : "Berlin"; }
  static double Price(std::int64_t i) { return static_cast<double>(i % 10000) / 4.0; }
  static std::int64_t Seconds(std::int64_t i) { return (i * 37) % 86400; }
  static double Day(std::int64_t i) { return 45000.0 + static_cast<double>(i % 3000); }

  bool GetFieldValue(int index, TVariant& out) const override {
    const std::int64_t i = cur_;
    switch (index) {
      case 0: out.SetInteger(i + 1); break;
      case 1: {
        std::string& s = out.mutable_str();
        s.assign("Customer ");
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, i % 1000);
        s.append(buf, r.ptr);
        out.SetString(std::string_view(s));  // keeps the buffer, marks the kind
        break;
      }
      case 2: out.SetString(City(i)); break;
      case 3: out.SetInteger(i % 500); break;
      case 4: out.SetFloat(Price(i)); break;
      case 5: out.SetCurrency(i * 125); break;
      case 6: out.SetDateTime(Day(i)); break;
      case 7: out.SetDateTime(Day(i) + static_cast<double>(Seconds(i)) / 86400.0); break;
      case 8: out.SetBoolean(i % 3 == 0); break;
      case 9: out.SetInteger(i * 1000003LL); break;
      default: return false;
    }
    return true;
  }

 protected:
  void InternalOpen() override { CreateFields(); }
  void InternalClose() override { DestroyFields(); }
  bool InternalFirst() override { cur_ = 0; return n_ > 0; }
  bool InternalLast() override { cur_ = n_ - 1; return n_ > 0; }
  bool InternalNext() override { if (cur_ + 1 >= n_) return false; ++cur_; return true; }
  bool InternalPrior() override { if (cur_ <= 0) return false; --cur_; return true; }
  TBookmark InternalGetBookmark() const override { return cur_; }
  bool InternalGotoBookmark(TBookmark b) override { cur_ = b; return true; }
  bool InternalBookmarkValid(TBookmark b) const override { return b >= 0 && b < n_; }

 private:
  std::int64_t n_;
  std::int64_t cur_ = 0;
};

// Counts and hashes what is written; nothing is kept.
class DiscardStream : public TStream {
 public:
  using TStream::Write;
  void Write(const void* data, std::size_t n) override {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) hash_ = (hash_ ^ p[i]) * 1099511628211ULL;
    size_ += static_cast<std::int64_t>(n);
  }
  std::size_t Read(void*, std::size_t) override { return 0; }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return size_; }
  std::int64_t Size() override { return size_; }
  std::uint64_t hash() const { return hash_; }

 private:
  std::int64_t size_ = 0;
  std::uint64_t hash_ = 1469598103934665603ULL;
};

void AppendNum(std::string& out, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void AppendDate(std::string& out, double day) {
  int y, m, d;
  DecodeDate(day, y, m, d);
  AppendNum(out, m);
  out.push_back('/');
  AppendNum(out, d);
  out.push_back('/');
  AppendNum(out, y);
}

// The same bytes as the engine, written directly: the fastest this output can be made.
void HandFormat(std::int64_t n, TStream& sink) {
  std::string line;
  line = "ID,NAME,CITY,QTY,PRICE,TOTAL,ORDERED,STAMP,PAID,BIGNUM";
  for (std::int64_t i = 0; i < n; ++i) {
    line += "\r\n";
    AppendNum(line, i + 1);
    line += ",\"Customer ";
    AppendNum(line, i % 1000);
    line += "\",";
    AppendQuoted(line, GeneratedDataSet::City(i));
    line.push_back(',');
    AppendNum(line, i % 500);
    line.push_back(',');
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, GeneratedDataSet::Price(i));
    line.append(buf, r.ptr);
    line.push_back(',');
    const long long cents = i * 125;
    AppendNum(line, cents / 10000);
    if (int frac = static_cast<int>(cents % 10000); frac != 0) {
      char f[5];
      std::snprintf(f, sizeof f, "%04d", frac);
      int len = 4;
      while (f[len - 1] == '0') --len;
      line.push_back('.');
      line.append(f, static_cast<std::size_t>(len));
    }
    line += ",\"";
    AppendDate(line, GeneratedDataSet::Day(i));
    line += "\",\"";
    AppendDate(line, GeneratedDataSet::Day(i));
    if (const std::int64_t s = GeneratedDataSet::Seconds(i); s != 0) {
      const int h = static_cast<int>(s / 3600), mi = static_cast<int>(s / 60 % 60), se = static_cast<int>(s % 60);
      line.push_back(' ');
      AppendNum(line, h % 12 == 0 ? 12 : h % 12);
      line.push_back(':');
      line.push_back(static_cast<char>('0' + mi / 10));
      line.push_back(static_cast<char>('0' + mi % 10));
      line.push_back(':');
      line.push_back(static_cast<char>('0' + se / 10));
      line.push_back(static_cast<char>('0' + se % 10));
      line += h < 12 ? " AM" : " PM";
    }
    line += "\",";
    line += i % 3 == 0 ? "\"True\"," : "\"False\",";
    AppendNum(line, i * 1000003LL);
    if (line.size() > 60000) {
      sink.Write(line);
      line.clear();
    }
  }
  if (n > 0) line += "\r\n";
  sink.Write(line);
}

// CPU time of this thread: other work on the machine does not count against either side.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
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
  std::printf("ratio engine/hand       %.2f (target: at most 2)\n", engine.seconds / hand.seconds);
  std::printf("peak memory             %ld KB after %lld records, %ld KB after %lld\n", rss_small,
              static_cast<long long>(n / 10), rss_large, static_cast<long long>(n));
  return 0;
}
