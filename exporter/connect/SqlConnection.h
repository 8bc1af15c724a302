// The connection object of every access layer: ADO strings go through the provider resolver to
// unixODBC (QODBC), Qt's native PostgreSQL, MariaDB and SQLite drivers, the Firebird client
// (QIBASE) or a folder of tables served by our table engine; InterBase names go to the Firebird
// client; BDE names are aliases of our registry or folders.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <memory>

#include "DBConnection.h"

class TLocalDatabase;
class TLocalSql;

class TSqlConnection final : public TDBConnection {
 public:
  explicit TSqlConnection(TDBInfoBaseType layer);
  ~TSqlConnection() override;

  bool Connected() const override { return open_; }
  void Open() override;
  void Close() override;
  TDBDrv Kind() const override { return kind_; }
  // ODBC: the string the driver manager got (a bare data source name as "DSN=name").
  std::string ActiveConnectionString() const override { return active_.empty() ? ConnectionString : active_; }
  std::unique_ptr<TDataSet> OpenQuery(const std::string& sql, const TParams& params, TCursorKind cursor) override;
  std::unique_ptr<TDataSet> OpenTable(const std::string& table_name, TCursorKind cursor) override;
  std::unique_ptr<ICatalogQuery> CatalogQuery() override;
  std::string Folder() const override { return folder_; }

  // The Qt connection (invalid for a folder of tables).
  QSqlDatabase Database() const;
  // How many queries this connection ran (a table opened again without a query shows).
  int QueriesRun() const { return queries_run_; }

 private:
  void OpenQt(const QString& driver, const std::string& database, const std::string& host, int port,
              const std::string& user, const std::string& password, const std::string& options);
  void OpenFolder(const std::string& path);
  void OpenAdo();
  void OpenInterBase();
  void OpenBde();
  std::string ParamLine(const std::string& key) const;
  std::string LayerName() const;

  QString name_;
  bool open_ = false;
  bool has_qt_ = false;
  std::string folder_;
  // A folder's tables (dBase through the table engine, text through the local provider) and
  // the SQL over them, made on the first query.
  std::shared_ptr<TLocalDatabase> local_;
  std::unique_ptr<TLocalSql> local_sql_;
  std::string active_;
  TDBDrv kind_ = TDBDrv::ddNoMatter;
  int queries_run_ = 0;
};
