// A connection object of one access layer ("ADO", "BDE", "Interbase"), as the database list's
// entries hold it in `Ref`, and the owner that frees the connections it was given.
//
// Connections are made by the opening routines (OpenDatabase.h); each backend (Qt SQL drivers,
// the local folder of tables) derives from TDBConnection. Errors are thrown as EDatabaseError
// whose text has passed the password redaction.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CatalogQuery.h"
#include "DBKinds.h"
#include "DataSet.h"
#include "Params.h"

class TConnectionOwner;

// How a query's record source may move: exports read forward once, grids browse.
enum class TCursorKind { ForwardOnly, Browse };

class TDBConnection {
 public:
  explicit TDBConnection(TDBInfoBaseType layer) : layer_(layer) {}
  virtual ~TDBConnection();
  TDBConnection(const TDBConnection&) = delete;
  TDBConnection& operator=(const TDBConnection&) = delete;

  TDBInfoBaseType Layer() const { return layer_; }
  TConnectionOwner* Owner() const { return owner_; }

  // What the connection opens. ADO reads ConnectionString; the InterBase and BDE layers read
  // DatabaseName and the parameter lines ("USER_NAME=..." / "USER NAME=...", "PASSWORD=...").
  std::string ConnectionString;
  std::string DatabaseName;
  std::vector<std::string> Params;
  // Never a prompt from the connection itself: the opening routines ask through their events.
  bool LoginPrompt = false;

  virtual bool Connected() const = 0;
  // Throws EDatabaseError with the layer's message (passwords redacted).
  virtual void Open() = 0;
  virtual void Close() = 0;
  // The connection string in force after opening; the string as set when the layer cannot tell.
  virtual std::string ActiveConnectionString() const { return ConnectionString; }
  // The kind of database behind the open connection; ddNoMatter when it cannot tell.
  virtual TDBDrv Kind() const { return TDBDrv::ddNoMatter; }

  // A record source over a query's rows, already open. `params` are bound by name (":name" in
  // the text), never pasted into it. Throws EDatabaseError.
  virtual std::unique_ptr<TDataSet> OpenQuery(const std::string& sql, const TParams& params,
                                              TCursorKind cursor) = 0;
  // A record source over a whole table (a file of a folder, or "select * from" the quoted name).
  virtual std::unique_ptr<TDataSet> OpenTable(const std::string& table_name, TCursorKind cursor) = 0;
  // The catalog's view of the connection, for table lists and column definitions.
  virtual std::unique_ptr<ICatalogQuery> CatalogQuery() = 0;
  // The folder of a folder database; empty for servers.
  virtual std::string Folder() const { return {}; }

 private:
  friend class TConnectionOwner;
  friend void FreeConnection(TDBConnection*& connection);
  TDBInfoBaseType layer_;
  TConnectionOwner* owner_ = nullptr;
};

// Owns connections until it goes or they are freed (the component that owns them).
class TConnectionOwner {
 public:
  TConnectionOwner() = default;
  ~TConnectionOwner();
  TConnectionOwner(const TConnectionOwner&) = delete;
  TConnectionOwner& operator=(const TConnectionOwner&) = delete;

  // Takes ownership; returns the connection.
  TDBConnection* Adopt(std::unique_ptr<TDBConnection> connection);
  const std::vector<TDBConnection*>& Connections() const { return items_; }
  // Closes and frees every connection it owns.
  void FreeAll();

 private:
  friend void FreeConnection(TDBConnection*& connection);
  std::vector<TDBConnection*> items_;
};

// Closes (errors ignored) and frees a connection, with or without an owner; sets it to null.
void FreeConnection(TDBConnection*& connection);
