// The database writers bound to this system's access layers: the ADO layer (connection
// strings and ODBC data sources through the provider resolver, Qt's native drivers and
// unixODBC), the BDE layer (aliases of our registry that name a database) and the InterBase
// layer (the Firebird client). Connections come from the opening routines of OpenDatabase.h,
// or an open connection is handed in.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <memory>
#include <string>
#include <vector>

#include "DBConnection.h"
#include <functional>

#include "ExportDB.h"
#include "OpenDatabase.h"

// What the three layers share: statements, transactions and catalog look-ups on a Qt SQL
// connection.
class TMoxExportQtSql : public TMoxExport2DB {
 public:
  ~TMoxExportQtSql() override;

  std::string DBName;
  TGetConnectionParamsEvent OnGetConnectionParams;
  // The database list the opening routine records its entry in (optional).
  TmoxDBInfoList* DBList = nullptr;
  // An open connection to write through instead of opening DBName (borrowed; never freed).
  void SetConnection(TDBConnection* connection);
  TDBConnection* Connection() const { return connection_; }

  void CloseTarget() override {}

 protected:
  explicit TMoxExportQtSql(TDBInfoBaseType layer) : layer_(layer) {}
  bool CheckInTransaction() override { return in_transaction_; }
  void StartTransaction() override;
  void CheckCommit() override;
  void CheckRollback() override;
  TDBDrv CheckTargetDatabaseType() override;
  void ExecSQL(const std::string& sql, long long& rows_affected) override;
  void PrepareParameterizedQuery(int slot, const TBoundStatement& statement) override;
  void ExecPrepared(int slot, long long& rows_affected) override;
  bool TargetExists(const std::string& name) override;
  std::vector<TTargetColumn> TargetColumns(const std::string& name) override;
  TDBInfoBaseType BaseType() const override { return layer_; }

  QSqlDatabase Db() const;
  // The connection was made by this writer (and is freed with it when DestrojDBObjOnFree).
  void Adopt(TDBConnection* connection);
  // Whether the connection can hold rows in a transaction.
  virtual bool TransactionsPossible() const;
  // Opens DBName through an opening routine (`open`, over `a`): fills the arguments every
  // layer shares, adopts the connection and takes back the login the user gave. `taken_back`
  // reads the layer's own results before the caller hears of the connection's list entry.
  bool OpenThrough(TOpenDatabaseArgs& a, const std::function<bool()>& open, const std::function<void()>& taken_back);
  // The server kind when the user named none: the opening routine's, else the connection's.
  void TakeTargetType(TDBDrv from_routine);
  TConnectionOwner owner_;

 private:
  // PostgreSQL: a plain INSERT of each row becomes one COPY per transaction, sent in large
  // pieces; the transaction's commit ends it.
  struct CopyState {
    void* conn = nullptr;  // the driver's PGconn
    std::string command;
    bool open = false;
    int first_row = 0;  // RowsExported when the COPY began
    std::string buffer;
  };
  bool StartCopyPath(const TBoundStatement& statement);
  void CopyRow(const TBoundStatement& statement);
  void EndCopy(bool abort);
  std::unique_ptr<CopyState> copy_;
  // MariaDB: the rows of a plain INSERT go in groups, many rows to a statement (one round trip
  // each); a group the server refuses is written again row by row to find the record.
  struct RowGroup {
    std::size_t size = 0;  // rows to a full group
    int first_row = 0;     // RowsExported when the group began
    std::vector<std::vector<QVariant>> rows;
    std::unique_ptr<QSqlQuery> full;
  };
  bool StartGroupPath(const TBoundStatement& statement);
  void FlushGroup();
  std::unique_ptr<RowGroup> group_;
  TDBInfoBaseType layer_;
  TDBConnection* connection_ = nullptr;
  bool owned_ = false;
  bool in_transaction_ = false;
  struct Prepared {
    TBoundStatement statement;
    std::unique_ptr<QSqlQuery> query;
  };
  std::vector<Prepared> prepared_;
};

class TMoxExportADO final : public TMoxExportQtSql {
 public:
  TMoxExportADO() : TMoxExportQtSql(TDBInfoBaseType::dbtADO) {}
  std::string AdditionalOptions;
  // Never stored with the settings, never logged.
  std::string ConnectionString;
  TGetADODriverEvent OnGetADODriver;
  TGetADOConnectionStringEvent OnGetADOConnectionString;

  bool Connect() override;
  std::string GetDescription() const override;
  void DescribeProperties(TPropertyList& list) override;
  std::unique_ptr<TMoxExport> NewOfFamily() const override { return std::make_unique<TMoxExportADO>(); }
};

// Aliases of the registry: an alias that names a server database is written like the ADO
// layer; a standard alias (a folder of dBase, Paradox or text tables) is no database table
// target here and is refused with a message.
class TMoxExportBDE final : public TMoxExportQtSql {
 public:
  TMoxExportBDE() : TMoxExportQtSql(TDBInfoBaseType::dbtBDE) {}
  std::string BDEDBName;  // filled by the connection step
  std::vector<std::string> TempAliases;

  bool Connect() override;
  std::string GetDescription() const override;
  std::unique_ptr<TMoxExport> NewOfFamily() const override { return std::make_unique<TMoxExportBDE>(); }
};

class TMoxExportIB final : public TMoxExportQtSql {
 public:
  TMoxExportIB() : TMoxExportQtSql(TDBInfoBaseType::dbtIB) {}

  bool Connect() override;
  std::unique_ptr<TMoxExport> NewOfFamily() const override { return std::make_unique<TMoxExportIB>(); }

 protected:
  TDBDrv CheckTargetDatabaseType() override { return TDBDrv::ddIB; }
  bool TargetExists(const std::string& name) override;
  std::vector<TTargetColumn> TargetColumns(const std::string& name) override;
  // Qt's Firebird driver passes a decimal through a double: the exact text goes as a string
  // that the server converts.
  std::string ParamPlaceholder(const TField& field) const override;
  // Any failed CREATE TABLE gets the second attempt with DATE columns.
  std::string CreateRetryText(const std::string& sql) const override;
  bool TransactionsPossible() const override { return true; }
};

// A database writer of the access layer `layer` (dbtADO when unknown).
std::unique_ptr<TMoxExportQtSql> NewDatabaseWriter(TDBInfoBaseType layer);
