// The tables and views of a database, from the kind's system catalog where it has one, else from
// the connection's own listing; and whether a table exists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "CatalogQuery.h"
#include "DBKinds.h"

struct TTableNamesOptions {
  std::string UserName;  // taken from the connection when empty
  std::string DatabaseName;
  std::string Folder;  // of a file kind; else from ConnectionString
  std::string ConnectionString;
  bool IncludeSystem = false;
  bool OmitOwnSchema = false;
  std::string SortKey;  // "NAME" sorts by owner and name, anything else by type first
};

// Fills `list` (and, when given, `attrs` with one entry per name) and returns how many names the
// catalog query gave; 0 when the connection's own listing was used. Catalog errors are not
// raised: the listing takes over, whose errors propagate.
int GetTableNames(std::vector<std::string>& list, std::vector<TDBObjectAttrs>* attrs, ICatalogQuery& probe,
                  TDBDrv kind, TDBInfoBaseType base_type, const TTableNamesOptions& options);

// The catalog statement of a kind, as GetTableNames sends it (CRLF line ends).
std::string TableNamesSQL(TDBDrv kind, bool include_system, bool omit_own_schema, std::string_view sort_key,
                          bool information_schema = true);

// Through GetTableColDefs for the kinds with a column reader, else by the table list, where a
// name without owner also matches "catalog.name" and "user.name".
bool ADOTableExists(ICatalogQuery& probe, TDBDrv kind, std::string_view table_name,
                    std::string_view connection_string = {});

// The table files of a folder for a file kind: "*.dbf" (dBase, FoxPro), "*.db" (Paradox),
// "*.txt;*.csv;*.asc;*.tab" (text, with "Schema.ini" first when present), "*.xml"; extensions
// compared ignoring case, names in text order. Other kinds list every file.
std::vector<std::string> ListFolderTables(const std::string& folder, TDBDrv kind);
// The folder a file kind's connection string works in: its DefaultDir, DATABASE or Data Source
// (the folder of a file), or the folder of its ODBC data source.
std::string ConStrFolder(std::string_view con_str);

// Whether a table exists in the folder of a standard alias (the folder serves dBase, Paradox and
// text tables). `extension` (".dbf", ...) may be empty; `user_name` is the login of the alias.
bool BDETableExists(const std::string& folder, TDBDrv kind, std::string_view table_name, std::string_view extension,
                    std::string_view user_name = {});
