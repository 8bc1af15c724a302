// Exports a generated ten-field table of 1 000 000 records (or the count given) to an Excel
// workbook and to JSON, each in a process of its own so that its peak memory is its own, and
// runs the peers on the same rows in the same run: python3-openpyxl in its write-only mode and
// headless LibreOffice (CSV to XLSX) for the workbook, `sqlite3 -json` for JSON. The outputs
// are compared value by value. Targets: the workbook in at most a tenth of openpyxl's time,
// JSON no slower than sqlite3 (processor time, which a busy machine disturbs least).
//
//   xlsx_json_bench [records]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "BenchProcess.h"
#include "CodePage.h"
#include "DbfTable.h"
#include "ExportJSON.h"
#include "ExportXLSX.h"
#include "GeneratedTable.h"

namespace {

// The table's rows as python3-dbfread reads them, into an SQLite table (dates as ISO text,
// logicals as 0 and 1) and a CSV file of them for LibreOffice; not timed.
constexpr const char* kPrepare = R"PY(
import sys, csv, sqlite3, dbfread
table, db, out_csv = sys.argv[1:4]
dbf = dbfread.DBF(table, encoding='cp1252')
names = [f.name for f in dbf.fields]
con = sqlite3.connect(db)
con.execute('create table t (%s)' % ', '.join('"%s"' % n for n in names))
def rows():
    for r in dbf:
        yield [v.isoformat() if hasattr(v, 'isoformat') else v for v in r.values()]
con.executemany('insert into t values (%s)' % ','.join('?' * len(names)), rows())
con.commit()
with open(out_csv, 'w', newline='', encoding='utf-8') as f:
    w = csv.writer(f)
    w.writerow(names)
    for r in con.execute('select * from t'):
        w.writerow(r)
)PY";

// The openpyxl peer: the same rows (read from the SQLite table, as fast as Python reads them)
// to a workbook in write-only mode, with a bold title row.
constexpr const char* kOpenpyxl = R"PY(
import sys, sqlite3, datetime, openpyxl
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Font
db, out = sys.argv[1:3]
con = sqlite3.connect(db)
book = openpyxl.Workbook(write_only=True)
sheet = book.create_sheet()
cur = con.execute('select * from t')
bold = Font(bold=True)
title = []
for d in cur.description:
    c = WriteOnlyCell(sheet, value=d[0])
    c.font = bold
    title.append(c)
sheet.append(title)
for r in cur:
    sheet.append([datetime.date.fromisoformat(v) if isinstance(v, str) and len(v) == 10 and v[4] == '-' else v for v in r])
book.save(out)
)PY";

// Compares two workbooks' first sheets (openpyxl, read-only): numbers as numbers, dates as
// dates, logicals as 0 and 1. Prints the number of cells compared.
constexpr const char* kCompareSheets = R"PY(
import sys, datetime, openpyxl
def cells(path):
    sheet = openpyxl.load_workbook(path, read_only=True).worksheets[0]
    for row in sheet.iter_rows(values_only=True):
        for v in row:
            if isinstance(v, bool):
                v = int(v)
            elif isinstance(v, (int, float)):
                v = round(float(v), 6)
            elif isinstance(v, datetime.datetime):
                v = v.date().isoformat()
            elif isinstance(v, str):
                v = v.strip()
            yield v
n = 0
for a, b in zip(cells(sys.argv[1]), cells(sys.argv[2]), strict=True):
    if a != b and not (a in (None, '') and b in (None, '')):
        print('differ at cell', n, repr(a), repr(b))
        sys.exit(1)
    n += 1
print(n)
)PY";

// Compares our JSON array with sqlite3's, object by object: numbers as numbers, logicals as 0
// and 1, texts without trailing blanks. Prints the number of values compared.
constexpr const char* kCompareJson = R"PY(
import sys, json
def records(path):
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.strip().rstrip(',')
            if line in ('', '[', ']'):
                continue
            yield json.loads(line.lstrip('[').rstrip(']'))
def norm(v):
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, (int, float)):
        return round(float(v), 6)
    if isinstance(v, str):
        return v.rstrip()
    return v
n = 0
for a, b in zip(records(sys.argv[1]), records(sys.argv[2]), strict=True):
    if list(a.keys()) != list(b.keys()):
        print('names differ', list(a.keys()), list(b.keys()))
        sys.exit(1)
    for k in a:
        if norm(a[k]) != norm(b[k]) and not (a[k] in (None, '') and b[k] in (None, '')):
            print('differ at value', n, k, repr(a[k]), repr(b[k]))
            sys.exit(1)
        n += 1
print(n)
)PY";

int Job(const std::string& kind, const std::string& table_path, const std::string& out) {
  codepage::SetAnsiCodePage(1252);
  TDbfTable table;
  table.SetTableName(table_path);
  table.SetReadOnly(true);
  table.Open();
  try {
    if (kind == "--xlsx") {
      TMoxExport2XLSX w;
      w.Dataset = &table;
      w.ExportToFile(out);
    } else {
      TMoxExport2JSON w;
      w.Dataset = &table;
      w.ExportToFile(out);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "export failed: %s\n", e.what());
    return 1;
  }
  return 0;
}

long long Count(const ProcessRun& run, const std::string& file) {
  long long n = 0;
  if (FILE* f = std::fopen(file.c_str(), "r")) {
    if (std::fscanf(f, "%lld", &n) != 1) n = 0;
    std::fclose(f);
  }
  return run.ok ? n : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && (std::string(argv[1]) == "--xlsx" || std::string(argv[1]) == "--json"))
    return Job(argv[1], argv[2], argv[3]);
  const std::int64_t n = argc > 1 ? std::atoll(argv[1]) : 1000000;

  char folder_template[] = "/tmp/vx_xlsx_json_bench_XXXXXX";
  const std::string dir = ::mkdtemp(folder_template);
  const std::string table = dir + "/t.dbf", db = dir + "/t.sqlite", csv = dir + "/peer.csv";
  WriteTenFieldTable(table, n);
  bool ok = Ran(RunProcess({"/usr/bin/python3", "-c", kPrepare, table, db, csv}).ok, "preparing the peers' rows");
  std::printf("%lld records of 10 fields\n", static_cast<long long>(n));

  // The workbook.
  const ProcessRun ours_xlsx = RunProcess({SelfPath(), "--xlsx", table, dir + "/ours.xlsx"});
  const ProcessRun openpyxl = RunProcess({"/usr/bin/python3", "-c", kOpenpyxl, db, dir + "/openpyxl.xlsx"});
  // The CSV file is UTF-8 (76), comma-separated, quoted with '"'.
  const std::string profile = dir + "/lo-profile";
  const ProcessRun office =
      RunProcess({"soffice", "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
                  "--infilter=CSV:44,34,76,1", "--convert-to", "xlsx", "--outdir", dir + "/lo", csv});
  ok = Ran(ours_xlsx.ok, "our workbook export") && Ran(openpyxl.ok, "openpyxl") && Ran(office.ok, "LibreOffice") && ok;
  PrintSide("ours (XLSX)", ours_xlsx);
  PrintSide("openpyxl write-only", openpyxl);
  PrintSide("LibreOffice CSV to XLSX", office);
  const long long want = (n + 1) * 10;
  for (const std::string& peer : {dir + "/openpyxl.xlsx", dir + "/lo/peer.xlsx"}) {
    const std::string count = dir + "/count.txt";
    const long long cells =
        Count(RunProcess({"/usr/bin/python3", "-c", kCompareSheets, dir + "/ours.xlsx", peer}, count), count);
    if (cells != want) {
      std::fprintf(stderr, "the workbooks differ from %s (%lld cells compared, %lld expected)\n", peer.c_str(), cells,
                   want);
      ok = false;
    }
  }
  std::printf("  ratio openpyxl / ours %.2f, LibreOffice / ours %.2f (wall time)\n", openpyxl.seconds / ours_xlsx.seconds,
              office.seconds / ours_xlsx.seconds);
  CheckRatio("openpyxl (XLSX)", ours_xlsx.cpu, openpyxl.cpu, 0.1);

  // JSON.
  const ProcessRun ours_json = RunProcess({SelfPath(), "--json", table, dir + "/ours.json"});
  const ProcessRun sqlite = RunProcess({"sqlite3", "-json", db, "select * from t"}, dir + "/sqlite.json");
  ok = Ran(ours_json.ok, "our JSON export") && Ran(sqlite.ok, "sqlite3 -json") && ok;
  PrintSide("ours (JSON)", ours_json);
  PrintSide("sqlite3 -json", sqlite);
  {
    const std::string count = dir + "/count.txt";
    const long long values =
        Count(RunProcess({"/usr/bin/python3", "-c", kCompareJson, dir + "/ours.json", dir + "/sqlite.json"}, count),
              count);
    if (values != n * 10) {
      std::fprintf(stderr, "the JSON files differ (%lld values compared, %lld expected)\n", values,
                   static_cast<long long>(n * 10));
      ok = false;
    }
  }
  CheckRatio("sqlite3 -json", ours_json.cpu, sqlite.cpu, 1.0);
  std::printf("  peak memory: XLSX %ld KB, JSON %ld KB\n", ours_xlsx.peak_kb, ours_json.peak_kb);
  std::filesystem::remove_all(dir);
  return GoalStatus(ok ? 0 : 1);
}
