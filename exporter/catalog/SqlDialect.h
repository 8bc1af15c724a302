// What differs between the SQL of the database kinds, kept as data: the words that cannot stand
// as a bare name, how literals are written so that the kind's own client and parser read back
// exactly the value, and how a script writes an append-or-update of one row.
#pragma once

#include <span>
#include <string_view>

#include "DBKinds.h"
#include "SqlQuote.h"

// The statement of a script that updates a row or inserts it when its key is not there yet.
enum class TMergeForm {
  Merge,           // MERGE ... USING (SELECT the values FROM a one-row table) q ...
  MergeOnValues,   // MERGE over a one-row source with the values in its actions
  InsertIfAbsent,  // UPDATE, then INSERT ... SELECT the values ... WHERE NOT EXISTS (the key)
  CommentedInsert, // UPDATE, then the INSERT as a comment: the kind has no statement for it
};

struct TSqlDialect {
  // Upper case, sorted: words that are quoted wherever they name a table or column.
  std::span<const std::string_view> reserved;
  TMergeForm merge = TMergeForm::CommentedInsert;
  // What a SELECT of values without a table needs after them (" FROM dual"), and the source of a
  // MergeOnValues statement.
  std::string_view one_row_from;
  std::string_view merge_source;
  // The kind's UPDATE and DELETE name the table's alias with AS ("UPDATE t AS a").
  bool alias_with_as = false;
  TLiteralForm literals;
};

const TSqlDialect& SqlDialectOf(TDBDrv kind);
// `name` (any case) is a reserved word of the kind.
bool IsReservedWord(std::string_view name, TDBDrv kind);
