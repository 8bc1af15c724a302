// A dBase export run on its own, for tests that kill it at chosen moments: replaces TARGET
// with ROWS records tagged TAG, with memo texts unless MEMO is 0.
//   dbf_replace_child TARGET TAG ROWS MEMO
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "CodePage.h"
#include "ExportDBF.h"
#include "MemDataSet.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s TARGET TAG ROWS MEMO\n", argv[0]);
    return 2;
  }
  const std::string target = argv[1], tag = argv[2];
  const int rows = std::atoi(argv[3]);
  const bool memo = std::atoi(argv[4]) != 0;
  try {
    codepage::SetAnsiCodePage(1252);
    TMemDataSet ds;
    ds.FieldDefs.Add({"NAME", TFieldType::ftString, 20});
    if (memo) ds.FieldDefs.Add({"NOTE", TFieldType::ftMemo, 0});
    for (int i = 0; i < rows; ++i) {
      const std::string name = tag + " " + std::to_string(i);
      if (memo)
        ds.AppendRow({TVariant::String(name),
                      TVariant::String(tag + " memo " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 700), '.'))});
      else
        ds.AppendRow({TVariant::String(name)});
    }
    ds.Open();
    TMoxExport2DBF w;
    w.Dataset = &ds;
    w.ExportMode = TExportMode::emReplaceInsert;
    w.ExportToFile(target);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
