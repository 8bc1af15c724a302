// Exports generated records to an HTML page and to an XML document (Standard layout) through
// the export engine and, in the same run, writes the same bytes with a minimal hand-written
// writer: the ratio shows what the engine's generality costs. Both outputs go into discarding
// streams and must be equal. Peak memory is printed after a small and a large run: it must
// not grow with the record count.
//
//   markup_export_bench [records]     (default 1000000)

#include <cstdlib>
#include <functional>
#include <string>

#include "BenchGoal.h"
#include "CodePage.h"
#include "ExportHTML.h"
#include "ExportXML.h"
#include "GeneratedRecords.h"

namespace {

using namespace benchdata;

// Column titles in field order; the index into this array is the field number that IsNumber,
// AppendFieldText and the XML attribute names all use.
const char* const kNames[10] = {"ID", "NAME", "CITY", "QTY", "PRICE", "TOTAL", "ORDERED", "STAMP", "PAID", "BIGNUM"};
// Fields 0, 3, 4, 5 and 9 (ID, QTY, PRICE, TOTAL, BIGNUM) get right-aligned HTML data cells, and
// every other field is left-aligned.
bool IsNumber(int f) { return f == 0 || f == 3 || f == 4 || f == 5 || f == 9; }

// The city is the only value that holds a character to escape (its double quotes).
void AppendEscapedCity(std::string& out, std::int64_t i) {
  for (const char* p = GeneratedDataSet::City(i); *p; ++p) {
    if (*p == '"') out += "&quot;";
    else out.push_back(*p);
  }
}

// Passes the buffer to the sink once it grows past 60000 bytes, or at once when forced. The
// hand-written side therefore holds about one buffer plus one record, whatever the record count.
// The final forced call writes the tail.
void Flush(std::string& buf, TStream& sink, bool force) {
  if (force || buf.size() > 60000) {
    sink.Write(buf);
    buf.clear();
  }
}

void HandHtml(std::int64_t n, TStream& sink) {
  // The same span wraps every cell, titles included. The hand-written bytes must equal the
  // engine's exactly, so the spacing and the CRLF line ends are part of the comparison.
  static const std::string kSpan = "<span style=\"color: #000000; font-size: 9pt; font-family: 'Sans Serif';\">";
  std::string out =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<HTML>\r\n<HEAD>\r\n"
      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1252\">\r\n</HEAD>\r\n"
      "<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#000000\">\r\n<TABLE BORDER=1 CELLSPACING=0 CELLPADDING=2>\r\n"
      "<TR style=\"background-color:#C0C0C0;\">\r\n";
  // Title cells are indented by two spaces and always left-aligned. Data cells below are indented
  // by one space and take their alignment from IsNumber.
  for (const char* name : kNames) out += "  <TD WIDTH=88 ALIGN=\"LEFT\">" + kSpan + name + "</span></TD>\r\n";
  out += "</TR>\r\n";
  for (std::int64_t i = 0; i < n; ++i) {
    out += "<TR>\r\n";
    for (int f = 0; f < 10; ++f) {
      out += IsNumber(f) ? " <TD WIDTH=88 ALIGN=\"RIGHT\">" : " <TD WIDTH=88 ALIGN=\"LEFT\">";
      out += kSpan;
      if (f == 2) AppendEscapedCity(out, i);
      else AppendFieldText(out, f, i);
      out += "</span></TD>\r\n";
    }
    out += "</TR>\r\n";
    // Checked only after a whole row, so a write to the sink never splits a record.
    Flush(out, sink, false);
  }
  out += "</TABLE>\r\n</BODY>\r\n</HTML>\r\n";
  Flush(out, sink, true);
}

void HandXml(std::int64_t n, TStream& sink) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n<DATAPACKET Version=\"2.0\">\r\n"
      "<METADATA>\r\n<FIELDS>\r\n"
      "<FIELD attrname=\"ID\" fieldtype=\"i4\"/>\r\n"
      "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"20\"/>\r\n"
      "<FIELD attrname=\"CITY\" fieldtype=\"string\" WIDTH=\"20\"/>\r\n"
      "<FIELD attrname=\"QTY\" fieldtype=\"i4\"/>\r\n"
      "<FIELD attrname=\"PRICE\" fieldtype=\"r8\"/>\r\n"
      "<FIELD attrname=\"TOTAL\" fieldtype=\"r8\" SUBTYPE=\"Money\"/>\r\n"
      "<FIELD attrname=\"ORDERED\" fieldtype=\"date\"/>\r\n"
      "<FIELD attrname=\"STAMP\" fieldtype=\"datetime\"/>\r\n"
      "<FIELD attrname=\"PAID\" fieldtype=\"boolean\"/>\r\n"
      "<FIELD attrname=\"BIGNUM\" fieldtype=\"string\" WIDTH=\"0\"/>\r\n"
      "</FIELDS>\r\n</METADATA>\r\n<ROWDATA>\r\n";
  for (std::int64_t i = 0; i < n; ++i) {
    // Each record is one empty ROW element with the ten fields as attributes, named by kNames and
    // in field order.
    out += "<ROW";
    for (int f = 0; f < 10; ++f) {
      out.push_back(' ');
      out += kNames[f];
      out += "=\"";
      if (f == 2) AppendEscapedCity(out, i);
      else AppendFieldText(out, f, i);
      out.push_back('"');
    }
    out += "/>\r\n";
    Flush(out, sink, false);
  }
  out += "</ROWDATA>\r\n</DATAPACKET>\r\n";
  Flush(out, sink, true);
}

// One timed side: CPU seconds, plus the byte count and hash from the discarding sink that the two
// sides are checked on.
struct Result {
  double seconds;
  std::int64_t bytes;
  std::uint64_t hash;
};

// Only the export call is timed; building and opening the generated dataset fall outside it.
Result EngineRun(TMoxExport& w, std::int64_t n) {
  GeneratedDataSet ds(n);
  ds.Open();
  w.Dataset = &ds;
  DiscardStream sink;
  const double t0 = CpuSeconds();
  w.ExportToStream(sink);
  return {CpuSeconds() - t0, sink.Size(), sink.hash()};
}

// Uses the same sink type as EngineRun, so the byte counts and hashes compare directly.
Result HandRun(const std::function<void(std::int64_t, TStream&)>& hand, std::int64_t n) {
  DiscardStream sink;
  const double t0 = CpuSeconds();
  hand(n, sink);
  return {CpuSeconds() - t0, sink.Size(), sink.hash()};
}

// Best of three for each side, taken in turns; false when the outputs differ.
bool Compare(const char* what, const std::function<std::unique_ptr<TMoxExport>()>& make,
             const std::function<void(std::int64_t, TStream&)>& hand, std::int64_t n) {
  {
    // Warm-up at a tenth of the records, in its own scope so the exporter is destroyed before the
    // small peak is read. With n = 1000000 it exports 100000 records.
    auto w = make();
    EngineRun(*w, n / 10);
  }
  const long rss_small = PeakRssKb();
  // Starting at 1e30 seconds makes the first round replace both.
  Result engine{1e30, 0, 0}, best_hand{1e30, 0, 0};
  long rss_large = 0;
  for (int round = 0; round < 3; ++round) {
    auto w = make();
    const Result e = EngineRun(*w, n);
    // Read after the first large engine run and before any hand-written run, so this peak cannot
    // include the hand-written side.
    if (round == 0) rss_large = PeakRssKb();
    const Result h = HandRun(hand, n);
    if (e.seconds < engine.seconds) engine = e;
    if (h.seconds < best_hand.seconds) best_hand = h;
  }
  // Size and hash of each side's fastest round are checked before any timing is printed.
  if (engine.bytes != best_hand.bytes || engine.hash != best_hand.hash) {
    std::fprintf(stderr, "%s outputs differ: engine %lld bytes, hand-written %lld bytes\n", what,
                 static_cast<long long>(engine.bytes), static_cast<long long>(best_hand.bytes));
    return false;
  }
  std::printf("%s: %lld x 10 fields, %.1f MB\n", what, static_cast<long long>(n), static_cast<double>(engine.bytes) / 1e6);
  std::printf("  export engine           %.0f records/s (%.3f s CPU)\n", static_cast<double>(n) / engine.seconds,
              engine.seconds);
  std::printf("  hand-written writer     %.0f records/s (%.3f s CPU)\n", static_cast<double>(n) / best_hand.seconds,
              best_hand.seconds);
  std::printf("  peak memory             %ld KB after %lld records, %ld KB after %lld\n", rss_small,
              static_cast<long long>(n / 10), rss_large, static_cast<long long>(n));
  // Engine CPU must be at most twice the hand-written writer's. For example, 3.0 s against 1.2 s
  // gives 2.5 and misses the goal.
  CheckAtMost("CPU engine / hand-written", engine.seconds / best_hand.seconds, 2.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t n = argc > 1 ? std::atoll(argv[1]) : 1000000;
  // The hand writers hard-code windows-1252 as the charset and the encoding, so the process runs
  // under code page 1252 to match.
  codepage::SetAnsiCodePage(1252);
  const bool html = Compare("HTML", [] { return std::make_unique<TMoxExport2HTML>(); }, HandHtml, n);
  // Both comparisons run even when HTML fails, because each result is stored before they are
  // combined.
  const bool xml = Compare("XML", [] { return std::make_unique<TMoxExport2XML>(); }, HandXml, n);
  return GoalStatus(html && xml ? 0 : 1);
}
