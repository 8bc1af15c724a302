// Exports generated tables of 100 000 and 1 000 000 records to an Excel workbook through the
// viewer's export, each in a process of its own so that its peak memory is its own, and has
// Python's xlsxwriter (in its constant-memory mode, reading the table with dbfread) write
// the same workbook in the same run. Both workbooks must hold the same cells; the export's
// peak memory must stay flat from the small table to the large one.
//
//   xlsx_export_bench [records...]     (default 100000 1000000)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "BenchProcess.h"
#include "CodePage.h"
#include "DbfTable.h"
#include "ExportWizard.h"
#include "GeneratedTable.h"

namespace {

// The peer: the same sheet (a bold title row, numbers with the field's decimals, dates,
// booleans, texts) from the same table.
constexpr const char* kPeer = R"PY(
import sys, datetime, dbfread, xlsxwriter
table, out = sys.argv[1], sys.argv[2]
dbf = dbfread.DBF(table, encoding='cp1252', char_decode_errors='replace')
book = xlsxwriter.Workbook(out, {'constant_memory': True})
sheet = book.add_worksheet()
bold = book.add_format({'bold': True})
date = book.add_format({'num_format': 'dd/mm/yyyy'})
formats = []
for f in dbf.fields:
    formats.append(book.add_format({'num_format': '0.' + '0' * min(f.decimal_count, 15)})
                   if f.type in 'NF' and f.decimal_count > 0 else None)
sheet.freeze_panes(1, 0)
for c, f in enumerate(dbf.fields):
    sheet.write_string(0, c, f.name, bold)
epoch = datetime.date(1899, 12, 30)
for r, rec in enumerate(dbf, start=1):
    for c, f in enumerate(dbf.fields):
        v = rec[f.name]
        if v is None or v == '':
            continue
        if f.type == 'L':
            sheet.write_boolean(r, c, v)
        elif f.type == 'D':
            sheet.write_number(r, c, (v - epoch).days, date)
        elif f.type in 'NF':
            sheet.write_number(r, c, v, formats[c])
        else:
            sheet.write_string(r, c, v)
book.close()
)PY";

// Reads both workbooks' sheet as a stream of (cell, value) and says whether they are equal;
// numbers compare as numbers, so "1.5" and "1.50" agree.
constexpr const char* kCompare = R"PY(
import sys, zipfile, re
from xml.etree.ElementTree import iterparse
NS = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
def cells(path):
    z = zipfile.ZipFile(path)
    shared = []
    if 'xl/sharedStrings.xml' in z.namelist():
        for _, el in iterparse(z.open('xl/sharedStrings.xml')):
            if el.tag == NS + 'si':
                shared.append(''.join(t.text or '' for t in el.iter(NS + 't')))
                el.clear()
    for _, el in iterparse(z.open('xl/worksheets/sheet1.xml')):
        if el.tag != NS + 'c':
            continue
        t = el.get('t')
        v = el.find(NS + 'v')
        if t == 'inlineStr':
            value = ''.join(x.text or '' for x in el.iter(NS + 't'))
        elif t == 's':
            value = shared[int(v.text)]
        elif t == 'str':
            value = v.text or ''
        elif t == 'b':
            value = bool(int(v.text))
        else:
            value = float(v.text)
        yield el.get('r'), value
        el.clear()
n = 0
for a, b in zip(cells(sys.argv[1]), cells(sys.argv[2])):
    if a != b:
        print('differ at', a, b)
        sys.exit(1)
    n += 1
print(n)
)PY";

int Job(const std::string& table_path, const std::string& out) {
  codepage::SetAnsiCodePage(1252);
  TDbfTable table;
  table.SetTableName(table_path);
  table.SetReadOnly(true);
  table.Open();
  TViewColumns columns;
  for (int i = 0; i < table.FieldCount(); ++i)
    columns.push_back({i, QString::fromStdString(table.Fields(i).FieldName()),
                       QString::fromStdString(table.Fields(i).FieldName()), 80});
  TExportRequest request;
  request.format = TExportFormat::Xlsx;
  request.file_name = QString::fromStdString(out);
  const TExportOutcome outcome = ExportTable(table, columns, request);
  if (outcome.status != TExportOutcome::Status::Done) {
    std::fprintf(stderr, "export failed: %s\n", outcome.error.toStdString().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--job") return Job(argv[2], argv[3]);
  std::vector<std::int64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty()) sizes = {100000, 1000000};

  char folder_template[] = "/tmp/vx_xlsx_bench_XXXXXX";
  const std::string dir = ::mkdtemp(folder_template);
  bool ok = true;
  std::vector<long> peaks;
  std::printf("%10s %12s %12s %8s %14s %14s\n", "records", "ours s", "xlsxwriter s", "ratio", "ours peak KB",
              "peer peak KB");
  for (const std::int64_t n : sizes) {
    const std::string table = dir + "/t.dbf";
    WriteGeneratedTable(table, TXBaseVersion::xBaseIV, OrderFieldDefs(), n, FillOrderFields);
    const ProcessRun ours = RunProcess({SelfPath(), "--job", table, dir + "/ours.xlsx"});
    const ProcessRun peer = RunProcess({"/usr/bin/python3", "-c", kPeer, table, dir + "/peer.xlsx"});
    if (!ours.ok || !peer.ok) {
      std::fprintf(stderr, "%lld records: %s failed\n", static_cast<long long>(n), ours.ok ? "the peer" : "our export");
      ok = false;
      break;
    }
    const std::string count_file = dir + "/count.txt";
    const ProcessRun compare =
        RunProcess({"/usr/bin/python3", "-c", kCompare, dir + "/ours.xlsx", dir + "/peer.xlsx"}, count_file);
    FILE* f = std::fopen(count_file.c_str(), "r");
    long long cells = 0;
    if (f) {
      if (std::fscanf(f, "%lld", &cells) != 1) cells = 0;
      std::fclose(f);
    }
    // A title row and seven fields a record, of which none is empty in the generated table.
    const long long want = (n + 1) * 7;
    if (!compare.ok || cells != want) {
      std::fprintf(stderr, "%lld records: the workbooks differ (%lld cells compared, %lld expected)\n",
                   static_cast<long long>(n), cells, want);
      ok = false;
    }
    std::printf("%10lld %12.2f %12.2f %8.2f %14ld %14ld\n", static_cast<long long>(n), ours.seconds, peer.seconds,
                peer.seconds / ours.seconds, ours.peak_kb, peer.peak_kb);
    peaks.push_back(ours.peak_kb);
    CheckRatio("Python xlsxwriter", ours.cpu, peer.cpu, 1.0);
  }
  std::filesystem::remove_all(dir);
  // Flat: the largest run may take at most a quarter more than the smallest, whatever the count.
  if (ok && peaks.size() >= 2)
    CheckAtMost("peak memory, last size / first size", static_cast<double>(peaks.back()) / static_cast<double>(peaks.front()),
                1.25);
  return GoalStatus(ok ? 0 : 1);
}
