// Builds the viewer's sample table (dBase IV with a memo file and a production index with a
// tag per customer and per order date) from the committed sample text, with our own engine.
//
//   make_sample_table SAMPLE.tsv TABLE.dbf

#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "DbfTable.h"
#include "MemDataSet.h"
#include "SampleText.h"

namespace {

// Characters of a UTF-8 text.
std::size_t CharCount(const std::string& s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A text longer than its field would be cut by the table without a word: the sample is
// refused instead, naming the value, so that its field gets widened.
void CheckFits(const TField& source, int size, long long record) {
  if (!IsTextType(source.DataType()) || size <= 0 || source.IsNull()) return;
  const std::string text = source.AsString();
  if (CharCount(text) > static_cast<std::size_t>(size))
    throw std::runtime_error("record " + std::to_string(record) + ": " + source.FieldName() + " \"" + text +
                             "\" has " + std::to_string(CharCount(text)) + " characters; the field holds " +
                             std::to_string(size));
}

}  // namespace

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
    long long record = 0;
    for (source.First(); !source.Eof(); source.Next()) {
      ++record;
      for (int i = 0; i < source.FieldCount(); ++i) CheckFits(source.Fields(i), table.Fields(i).Size(), record);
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
