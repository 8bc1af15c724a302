// Naming the source and the target of a batch run: positional arguments, name prefixes, masks
// and lists, "database|table" names, and which named databases are usable.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "BatchSettings.h"

// What a batch run needs to know of the ODBC data sources: the driver of a data source name,
// empty when there is no such data source. The program asks the ODBC driver manager; tests
// give a table of their own.
struct TDataSourceLookup {
  std::function<std::string(std::string_view dsn)> DriverOf;
  bool IsDataSource(std::string_view name) const { return DriverOf && !DriverOf(name).empty(); }
};
// The driver manager's answers (GetODBCDataSourceDriver of the catalog's discovery).
TDataSourceLookup SystemDataSources();

// The extension (with its dot, any case) names a file that is a database of tables rather than
// one table.
bool IsDatabaseFileExt(std::string_view ext);

// Takes a leading "<folder>", "<dsn>", "<alias>", "<odbcdsn>", "<constr>", "<constring>",
// "<connectionstring>" or "<file>" (any case) off `name` and sets `name_type` by it. False, and
// nothing changed, when the name has no such prefix.
bool ParseSourceNamePrefix(std::string& name, TDBInfoNameType& name_type);

// A name an InterBase/Firebird client opens on a server: "host:path", "host/port:path" or
// "host:alias" (a drive letter before the colon is a local path, not a host).
bool IsServerDatabaseName(std::string_view name);

// Fills the source and target database from the positional arguments where the options left
// them out. Fails when there are more positional arguments than the action uses.
std::optional<TBatchError> AssignPositionalNames(TBatchSettings& s);

// Everything else of naming: prefixes, masks and lists, "database|table", usability, the kind
// of a data source, the default interface. Fails when a connection string is to be opened
// through an interface other than ADO.
std::optional<TBatchError> ResolveBatchNames(TBatchSettings& s, const TDataSourceLookup& dsn);
