// Builds the viewer's sample table (dBase IV with a memo file and a production index with a
// tag per customer and per order date) from the committed sample text, with our own engine.
//
//   make_sample_table SAMPLE.tsv TABLE.dbf

#include <cstdio>
#include <exception>
#include <filesystem>

#include "DbfTable.h"
#include "MemDataSet.h"
#include "SampleText.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SAMPLE.tsv TABLE.dbf\n", argv[0]);
    return 2;
  }
  try {
    TMemDataSet source;
    LoadSampleText(argv[1], source);
    // A table made again starts without the files of the earlier one.
    for (const char* ext : {".dbf", ".dbt", ".mdx"})
      std::filesystem::remove(std::filesystem::path(argv[2]).replace_extension(ext));
    TDbfTable table;
    table.SetTableName(argv[2]);
    table.SetTableLevel(4);
    for (const TFieldDef& d : source.FieldDefs) table.FieldDefs.Add(d);
    table.CreateTableFile();
    table.Exclusive = true;
    table.Open();
    for (source.First(); !source.Eof(); source.Next()) {
      table.Append();
      for (int i = 0; i < source.FieldCount(); ++i) table.Fields(i).SetValue(source.Fields(i).Value());
      table.Post();
    }
    table.MakeIndex("CUSTOMER", "UPPER(CUSTOMER)");
    table.MakeIndex("ORDERED", "DTOS(ORDERED)");
    std::printf("%s: %lld records\n", argv[2], static_cast<long long>(table.RecordCount()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
