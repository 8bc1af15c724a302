// How a batch run reaches its source: connect to a database, list its tables, open a table or a
// query as a record source. The connection utility of the export tool answers for every kind of
// database; the run itself only sees this interface, and tests give their own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBKinds.h"
#include "DataSet.h"

struct TBatchSourceRequest {
  TDBInfoBaseType Interface = TDBInfoBaseType::dbtADO;
  TDBInfoNameType NameKind = TDBInfoNameType::dntUnknown;
  TDBDrv Kind = TDBDrv::ddUnknown;
  std::string Database;
  std::string UserName;
  std::string Password;
  std::string Extension;  // of the table files, for the file kinds
};

struct TSortField {
  std::string Name;
  bool Descending = false;
};

class IBatchConnection {
 public:
  virtual ~IBatchConnection() = default;
  // The kind of the connected database as far as it can tell.
  virtual TDBDrv Kind() const = 0;
  // The tables of the database, as the table masks and lists name them. Throws on error.
  virtual std::vector<std::string> TableList() = 0;
  // An open record source over the table, ordered by `sort` when it is not empty: field names
  // of the table, each optionally followed by ASC or DESC (anything else is refused). The
  // connection keeps the source until the next opening. Throws on error.
  virtual TDataSet& OpenTable(const std::string& table, const std::string& sort) = 0;
  // An open record source over the query, kept likewise. Throws on error.
  virtual TDataSet& OpenQuery(const std::string& sql) = 0;
};

// Connects, or throws with the reason. A null result means the user cancelled the login.
using TBatchConnector = std::function<std::unique_ptr<IBatchConnection>(const TBatchSourceRequest&)>;

// dBase and FoxPro tables of a folder (or one table file), through our own table engine, opened
// read-only; the folder's text tables and queries over its tables through the local provider.
// Other databases are refused with a message that says what is missing.
TBatchConnector LocalTableConnector();
// True when `LocalTableConnector` serves the request: dBase and FoxPro tables named by a file or
// a folder, not through the Firebird client.
bool LocalTablesServe(const TBatchSourceRequest& r);

// Sort fields ("NAME, CITY DESC") of `source`: each a field of the source, optionally followed by
// ASC or DESC. False when the text is anything else; `fields` then unchanged.
bool ParseSortFields(std::string_view text, const TDataSet& source, std::vector<TSortField>& fields);

// A filter text that a source may put into a WHERE clause: one condition, no ";", comments,
// statement keywords or unbalanced parentheses (read with the SQL tokenizer). False otherwise.
bool IsSafeFilterText(std::string_view text, TDBDrv kind);
