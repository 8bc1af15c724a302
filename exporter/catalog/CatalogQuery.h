// The small query interface through which the catalog reads a live database: the readers of
// column definitions and table lists run their statements here. The connection layer implements
// it over Qt SQL; tests drive the readers with fakes.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DataSet.h"
#include "DBKinds.h"

// A statement failed; what() is the database's own message text.
class ECatalogQueryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Named parameters (":TableName" in the text, "TableName" here), always bound as text.
using TQueryParams = std::vector<std::pair<std::string, std::string>>;

class ICatalogQuery {
 public:
  virtual ~ICatalogQuery() = default;
  // Runs a statement that returns rows; throws ECatalogQueryError on failure. Values are bound,
  // never pasted into the text.
  virtual void Open(std::string_view sql, const TQueryParams& params = {}) = 0;
  // Moves to the next row (the first after Open); false after the last.
  virtual bool Next() = 0;
  // The value of a column of the current row as text, NULL as "". Column names match ignoring
  // case, as servers fold unquoted aliases to lower (PostgreSQL) or upper (Firebird) case.
  // Throws ECatalogQueryError for a column the row does not have.
  virtual std::string Value(std::string_view column) const = 0;
  // The columns of the statement last opened, as a record source's field definitions.
  virtual std::vector<TFieldDef> FieldDefs() const = 0;
  // The access layer this query goes through (what quoting and retries depend on).
  virtual TDBInfoBaseType BaseType() const = 0;
  // The connection's own list of tables and views (the listing when there is no catalog query).
  virtual std::vector<std::string> ListTables(bool include_system) { (void)include_system; return {}; }
  // The user the connection logged in as.
  virtual std::string UserName() const { return {}; }
  // The database (catalog) the connection works in; empty when the connection cannot tell.
  virtual std::string CurrentCatalog() const { return {}; }
};
