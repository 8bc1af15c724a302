// Exports the bundled sample table with the export engine: CSV, a tab-separated text file
// with "Schema.ini", and a fixed-width text file with a ".sch" schema, into one folder.
//
//   sample_export SAMPLE.tsv OUTPUT_FOLDER

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ExportText.h"
#include "MemDataSet.h"

namespace {

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = line.find(sep, start);
    parts.push_back(line.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

void LoadSample(const std::string& path, TMemDataSet& ds) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("Cannot open sample file \"" + path + "\"");
  std::string line;
  std::getline(in, line);
  for (const std::string& col : Split(line, '\t')) {
    const std::vector<std::string> def = Split(col, ':');
    const auto type = def.size() > 1 ? FieldTypeFromName(def[1]) : std::nullopt;
    if (!type) throw std::runtime_error("Bad column \"" + col + "\" in \"" + path + "\"");
    ds.FieldDefs.Add({def[0], *type, def.size() > 2 ? std::stoi(def[2]) : 0});
  }
  ds.Open();
  TFormatSettings iso;
  iso.ShortDateFormat = "yyyy-mm-dd";
  iso.DateSeparator = '-';
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> cells = Split(line, '\t');
    ds.Append();
    for (int i = 0; i < ds.FieldCount() && i < static_cast<int>(cells.size()); ++i)
      ds.Fields(i).SetValue(TextToValue(ds.Fields(i).DataType(), cells[static_cast<std::size_t>(i)], iso));
    ds.Post();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SAMPLE.tsv OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string out = argv[2];
  try {
    TMemDataSet ds;
    LoadSample(argv[1], ds);
    ::mkdir(out.c_str(), 0777);

    TMoxExport2CSV csv;
    csv.Dataset = &ds;
    csv.ExportMode = TExportMode::emReplaceInsert;
    csv.IncludeMemo = true;
    csv.SetEncoding("UTF-8");
    csv.ExportToFile(out + "/orders.csv");

    TMoxExport2Text tab;
    tab.Dataset = &ds;
    tab.ExportMode = TExportMode::emReplaceInsert;
    tab.SetSchema(TTextSchema::ttADO);
    tab.SetSeparator("\t");
    tab.ExportToFile(out + "/orders.txt");

    TMoxExport2Text fixed;
    fixed.Dataset = &ds;
    fixed.ExportMode = TExportMode::emReplaceInsert;
    fixed.SetSchema(TTextSchema::ttBDE);
    fixed.ExportToFile(out + "/orders_fixed.txt");

    std::printf("Exported %d records to %s: orders.csv, orders.txt with Schema.ini, "
                "orders_fixed.txt with orders_fixed.sch\n",
                csv.RowsExported(), out.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
