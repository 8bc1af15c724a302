// The order a click on a column title asks for: an index file of the table's records by one
// field, made in a private scratch folder by the engine's own index build (bounded memory,
// sorted runs merged from temporary files). The user's table and index files are only read.
// Qt-free, so that it can run on a worker thread while the window goes on.
#pragma once

#include <cstdint>
#include <string>

#include "DbfError.h"

struct TSortRequest {
  std::string table_path;  // the table file, read through a handle of its own
  std::string field_name;
  bool descending = false;
  std::string index_path;  // the index file to make; must not exist
};

// The key expression that orders by the field: the field itself where the engine indexes
// it directly (text, numbers), DTOS() for dates. Empty when no index can order by it (memo,
// binary and logical fields).
std::string SortKeyExpression(char native_type, const std::string& field_name);

// Makes the index; `progress` may cancel (EDbfCancelled) while the keys are read. A failed
// or cancelled build leaves no file behind. Throws EDbfError naming what went wrong.
void BuildSortIndex(const TSortRequest& request, const TDbfProgress& progress);
