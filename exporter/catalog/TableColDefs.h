// Column definitions of an existing table, read from the database's system catalog, or from
// the columns of an empty select on the table where the kind has no catalog reader.
#pragma once

#include <string>
#include <string_view>

#include "CatalogQuery.h"
#include "ColDefs.h"

// Fills `col_defs` with the columns of `table_name`. Catalog readers never fail: a failing
// catalog query leaves the rows read so far. The empty-select fallback's own errors propagate.
void GetTableColDefs(std::string_view table_name, TDBDrv kind, ICatalogQuery& probe,
                     TmoxColDefs& col_defs);

// An Oracle table name with the parts that need it in double quotes ("owner"."table").
std::string NormalizeOracleName(std::string_view name);

// The catalog statements, kept here so tests can hold them against the texts they expect.
namespace catalog_sql {
extern const std::string_view kOracleColumns;
extern const std::string_view kInterBaseColumns;
extern const std::string_view kSqlServerColumns;
extern const std::string_view kSqlServerColumnsNew;
extern const std::string_view kPostgresColumns;
}  // namespace catalog_sql
