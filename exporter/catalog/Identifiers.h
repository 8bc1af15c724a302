// Identifier rules of each database kind: legal target names, and table and column names as
// they are written into statements. Quoting itself is done by SqlQuote, so a name holding a
// quote character is escaped, and a name is taken as already quoted only when it is one
// well-formed quoted identifier.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ColDefs.h"
#include "DBKinds.h"

// Starts and ends with a double quote and is one well-formed quoted identifier.
bool IsDoubleQuoted(std::string_view name);

// Rewrites the target names of "target=source" lines in place: cut to the kind's length, illegal
// characters replaced (Oracle: the name quoted), changed or clashing names made unique.
void LegalizeMappingNames(std::vector<std::string>& mappings, TDBDrv kind);
// The legal table name for a target derived from a source name.
std::string MakeTableNameLegal(std::string_view name, TDBDrv kind);
// A table name as written into DML and probe statements; `force` quotes names that would
// otherwise be left bare where the kind allows it.
std::string QuoteTableName(std::string_view name, bool force, TDBDrv kind, TDBInfoBaseType base_type);
// A table name as written after "create table ".
std::string CreateTableName(std::string_view name, TDBInfoBaseType base_type, TDBDrv kind);
// A column name inside CREATE TABLE; `table_name` is the statement's table name and
// `table_ext` its extension (".dbf"), which some kinds put in front of a quoted column.
std::string QuoteColumnName(std::string_view name, std::string_view table_name,
                            std::string_view table_ext, TDBInfoBaseType base_type, TDBDrv kind);

// The CREATE TABLE statement, without terminator, lines ended by CRLF. Columns come from the
// mapping list ("target=source", legalised in place first) matched against the source's field
// definitions or, without a source, against `col_defs`; without mappings from all of them.
// Throws EDatabaseError when a mapping names a field or column that does not exist.
std::string GetCreateTableSQL(TDBDrv kind, TDataSet* source, const TmoxColDefs* col_defs,
                              std::string_view table_name, std::vector<std::string>* mappings,
                              TDBInfoBaseType base_type);
