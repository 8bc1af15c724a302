// Exports the bundled sample table with the export engine: CSV, a tab-separated text file
// with "Schema.ini", and a fixed-width text file with a ".sch" schema, into one folder.
//
//   sample_export SAMPLE.tsv OUTPUT_FOLDER

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "ExportText.h"
#include "MemDataSet.h"
#include "SampleText.h"


int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SAMPLE.tsv OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string out = argv[2];
  try {
    TMemDataSet ds;
    LoadSampleText(argv[1], ds);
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
