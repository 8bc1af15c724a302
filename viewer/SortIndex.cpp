/*
 * Builds the temporary sort index, meant for a thread of its own. BuildSortIndex opens the table
 * read-only, finds the requested field and asks SortKeyExpression for a key. It then has the index
 * file create one tag and fill it, and removes the file again if any step after its creation
 * throws.
 */
#include "SortIndex.h"

#include <cstdio>

#include "DbfFile.h"
#include "IndexFile.h"

std::string SortKeyExpression(char native_type, const std::string& field_name) {
  switch (native_type) {
    case 'C': case 'N': case 'F': case 'I': case 'O': case 'Y': case '+':
      return field_name;
    case 'D':
      // A date key would be a number only in some index kinds; its "yyyymmdd" text orders
      // the same everywhere.
      return "DTOS(" + field_name + ")";
    default:
      return {};
  }
}

void BuildSortIndex(const TSortRequest& request, const TDbfProgress& progress) {
  TDbfFile table(request.table_path);
  table.Open(TPagedFileMode::pfReadOnly);
  int field = -1;
  for (int i = 0; i < table.FieldCount(); ++i)
    if (table.FieldDefs()[i].FieldName() == request.field_name) field = i;
  if (field < 0) throw EDbfError("The field \"" + request.field_name + "\" is not in the table.", request.table_path);
  const std::string expression = SortKeyExpression(table.FieldDefs()[field].NativeFieldType(), request.field_name);
  if (expression.empty())
    throw EDbfError("Records cannot be sorted by the field \"" + request.field_name + "\".", request.table_path);
  TIndexFile index(request.index_path, table);
  try {
    // Created exclusively: a file already there is never overwritten.
    index.Create(TPagedFileMode::pfExclusiveCreate);
    TIndexOptions options;
    options.Descending = request.descending;
    index.AddTag(request.field_name, expression, options);
    index.RebuildAll(progress);
    index.Close();
  } catch (...) {
    index.Close();
    // The file is removed only after Close, and the same exception then travels on to the caller.
    std::remove(request.index_path.c_str());
    throw;
  }
  table.Close();
}
