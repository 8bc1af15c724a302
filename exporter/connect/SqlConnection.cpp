/*
 * Opens one connection for any access layer and hands out its record sources. Open picks a path by
 * layer: ADO strings are resolved to a native Qt driver, ODBC, Firebird or a folder; InterBase
 * goes to QIBASE; BDE names are looked up as aliases or taken as folders, and two alias kinds
 * rewrite ConnectionString and then take the ADO path. Qt connections are registered under a
 * per-object name that lives until the destructor removes it. A folder keeps a table engine
 * database and, from its first query, an SQL layer over it. OpenQuery prefers streaming sources
 * for forward-only PostgreSQL and parameterless MariaDB queries and otherwise uses Qt's query
 * source.
 */
#include "SqlConnection.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>
#include <filesystem>

#include "AliasRegistry.h"
#include "ConStr.h"
#include "DbfTable.h"
#include "DBKinds.h"
#include "DriverDiscovery.h"
#include "Identifiers.h"
#include "LocalSql.h"
#include "MyQueryDataSet.h"
#include "PgQueryDataSet.h"
#include "ProviderResolver.h"
#include "QtCatalogQuery.h"
#include "QtQueryDataSet.h"
#include "StrUtil.h"

namespace {

// Each object gets its own name in Qt's process-wide connection registry; the atomic counter keeps
// the names distinct even when connections are made on several threads.
QString NextConnectionName() {
  static std::atomic<int> counter{0};
  return QString("vx_connection_%1").arg(counter++);
}

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Every error text passes through password redaction, because driver messages and connection
// strings can echo the login.
[[noreturn]] void Fail(const std::string& text) { throw EDatabaseError(RedactConStrPasswords(text)); }

// Any other driver, ODBC included, maps to ddNoMatter; OpenQt then takes ODBC's kind from the
// connection string instead.
TDBDrv KindOfQtDriver(const QString& driver) {
  if (driver == "QPSQL") return TDBDrv::ddPGSQL;
  if (driver == "QMYSQL") return TDBDrv::ddMYSQL;
  if (driver == "QSQLITE") return TDBDrv::ddSQLite;
  if (driver == "QIBASE") return TDBDrv::ddFB;
  return TDBDrv::ddNoMatter;
}

// A folder of tables: the table's file in it, found ignoring case when the exact name is
// missing; ".dbf" added to a name without extension.
std::string TableFile(const std::string& folder, std::string name) {
  namespace fs = std::filesystem;
  // E.g. "Orders" is looked for as "Orders.dbf". If that exact file is missing, the first entry
  // whose name matches ignoring case is used; when none matches, the exact path is returned.
  if (fs::path(name).extension().empty()) name += ".dbf";
  const fs::path exact = fs::path(folder) / name;
  if (fs::exists(exact)) return exact.string();
  // With the error_code overload, an unreadable folder does not throw here; the loop simply runs
  // no times.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (SameText(e.path().filename().string(), name)) return e.path().string();
  return exact.string();
}

// The record sources over a folder's tables: the table engine's data set, opened read-only.
class TFolderTable final : public TDbfTable {
 public:
  std::string_view AccessLayerName() const override { return layer; }
  std::string layer;
};

// MariaDB's client library: the connection handle of Qt's driver, or null.
st_mysql* MyHandle(const QSqlDatabase& db) {
  // Null unless this connection uses Qt's MariaDB driver and that driver object exists.
  if (db.driverName() != "QMYSQL" || !db.driver()) return nullptr;
  const QVariant handle = db.driver()->handle();
  const char* type = handle.isValid() ? handle.typeName() : nullptr;
  // The handle is cast only after its type name shows that it holds the client's connection
  // pointer; Qt may report either the struct name or the typedef.
  if (!type || (qstrcmp(type, "st_mysql*") != 0 && qstrcmp(type, "MYSQL*") != 0)) return nullptr;
  return *static_cast<st_mysql* const*>(handle.constData());
}

// Qt's driver runs a statement on a MariaDB connection: a result one of our sources still
// reads there is ended first.
void EndMyResult(const QSqlDatabase& db) {
  if (st_mysql* my = MyHandle(db)) EndStreamedResult(my);
}

}  // namespace

TSqlConnection::TSqlConnection(TDBInfoBaseType layer) : TDBConnection(layer), name_(NextConnectionName()) {}

TSqlConnection::~TSqlConnection() {
  // Close runs first so that the Qt connection is closed before its name is removed from the
  // registry.
  Close();
  if (has_qt_) QSqlDatabase::removeDatabase(name_);
}

QSqlDatabase TSqlConnection::Database() const {
  // Passing false fetches the registered connection without opening it.
  return has_qt_ ? QSqlDatabase::database(name_, false) : QSqlDatabase();
}

std::string TSqlConnection::LayerName() const { return std::string(BaseTypeName(Layer())); }

// The Qt registration is kept (has_qt_ stays set), so a later Open reuses the same name. The
// folder state, the SQL layer and the recorded ODBC string are dropped.
void TSqlConnection::Close() {
  if (has_qt_) {
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    db.close();
  }
  open_ = false;
  folder_.clear();
  local_sql_.reset();
  local_.reset();
  active_.clear();
}

void TSqlConnection::Open() {
  // A second Open on a connected object does nothing; to reconnect with changed settings, call
  // Close first.
  if (open_) return;
  switch (Layer()) {
    case TDBInfoBaseType::dbtIB: OpenInterBase(); break;
    case TDBInfoBaseType::dbtBDE: OpenBde(); break;
    default: OpenAdo(); break;
  }
}

// Returns the untrimmed value of the first "key=value" line whose trimmed key matches ignoring
// case. The result is empty when there is no such line, so a missing value and an empty value look
// alike.
std::string TSqlConnection::ParamLine(const std::string& key) const {
  for (const std::string& line : Params) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && SameText(Trim(line.substr(0, eq)), key)) return line.substr(eq + 1);
  }
  return {};
}

void TSqlConnection::OpenQt(const QString& driver, const std::string& database, const std::string& host, int port,
                            const std::string& user, const std::string& password, const std::string& options) {
  if (!QSqlDatabase::isDriverAvailable(driver)) Fail("The Qt SQL driver " + driver.toStdString() + " is not installed");
  QSqlDatabase db = has_qt_ ? QSqlDatabase::database(name_, false) : QSqlDatabase::addDatabase(driver, name_);
  // A name registered earlier under another driver cannot be reused. The local copy is released
  // before removeDatabase so the name holds no live handle, and then the name is registered again.
  if (db.driverName() != driver) {
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
    db = QSqlDatabase::addDatabase(driver, name_);
  }
  // Set before open, so that even a failed open leaves the registration for the destructor to
  // remove.
  has_qt_ = true;
  db.setDatabaseName(Q(database));
  db.setHostName(Q(host));
  db.setPort(port);
  db.setUserName(Q(user));
  db.setPassword(Q(password));
  db.setConnectOptions(Q(options));
  if (!db.open()) {
    std::string text = db.lastError().text().toStdString();
    // Some drivers fail without a message; the database name keeps the error readable.
    if (text.empty()) text = "cannot connect to " + database;
    Fail(text);
  }
  if (driver == "QMYSQL") {
    // Qt leaves MariaDB's client in latin1: texts would not come back as UTF-8.
    QSqlQuery q(db);
    if (!q.exec("SET NAMES utf8mb4")) Fail(q.lastError().text().toStdString());
  }
  kind_ = KindOfQtDriver(driver);
  // ODBC does not reveal the server kind, so it is taken from the driver named in the ADO string.
  if (driver == "QODBC") kind_ = KindFromDriverName(GetADODriverName(ConnectionString));
  open_ = true;
}

void TSqlConnection::OpenFolder(const std::string& path) {
  namespace fs = std::filesystem;
  std::string folder = path;
  // A path that names a file opens the folder containing that file.
  if (fs::is_regular_file(folder)) folder = fs::path(folder).parent_path().string();
  if (folder.empty() || !fs::is_directory(folder)) Fail("The folder " + path + " does not exist");
  try {
    local_ = std::make_shared<TLocalDatabase>(folder);
  } catch (const ELocalTableError& e) {
    Fail(e.what());
  }
  // An SQL layer made for an earlier folder would still read the old database, so it is dropped.
  local_sql_.reset();
  folder_ = folder;
  kind_ = TDBDrv::ddDBASE;
  open_ = true;
}

void TSqlConnection::OpenAdo() {
  const TProviderRoute r = ResolveProvider(ConnectionString);
  switch (r.Backend) {
    // Fail never returns, so these cases do not fall through.
    case TBackendKind::None: Fail("No connection string is given");
    case TBackendKind::Unsupported: Fail(r.Reason);
    case TBackendKind::ODBC: {
      // MariaDB's ODBC driver refuses a string that ends in ";".
      std::string s = r.ConnectString;
      // ActiveConnectionString reports the resolver's string as it was before the rearranging
      // below.
      active_ = s;
      // Qt's driver passes a string on whole only when it names a driver or server; otherwise
      // it puts "DSN=" in front itself, so the data source's value leads the string.
      const std::string up = AsciiUpperCase(s);
      if (up.find("DRIVER=") == std::string::npos && up.find("SERVER=") == std::string::npos) {
        const std::string dsn = GetConStrValue(s, "DSN=");
        if (!dsn.empty()) {
          RemoveConStrKey("DSN", s);
          // E.g. "DSN=Sales;UID=u" becomes the quoted DSN value followed by ";UID=u"; a string
          // that holds only the DSN becomes the bare value.
          s = QuoteConStrValue(dsn, TConStrStyle::Odbc) + (Trim(s).empty() ? std::string() : ";" + s);
        }
      }
      while (!s.empty() && (s.back() == ';' || s.back() == ' ')) s.pop_back();
      // Host, port and login stay empty, because ODBC takes them all from the string.
      OpenQt("QODBC", s, {}, -1, {}, {}, {});
      return;
    }
    case TBackendKind::Native:
      OpenQt(Q(r.QtDriver), r.Path, r.Host, r.Port, r.UserName, r.Password, r.Options);
      return;
    case TBackendKind::Firebird:
      // Firebird's login comes from the ADO string's user and password keys, not from the
      // resolver's route.
      OpenQt("QIBASE", r.Path, {}, -1, GetConStrUserID(ConnectionString), GetConStrPassword(ConnectionString), {});
      return;
    case TBackendKind::LocalFiles:
      // dBase, FoxPro and text tables are all served as a folder; a text format only changes the
      // reported kind.
      if (r.Format == "dBase" || r.Format == "FoxPro" || r.Format == "Text") {
        OpenFolder(r.Path);
        if (r.Format == "Text") kind_ = TDBDrv::ddTXT;
        return;
      }
      Fail("Tables of the format " + r.Format + " cannot be read here yet");
  }
}

void TSqlConnection::OpenInterBase() {
  // InterBase takes DatabaseName as it is and the login from the USER_NAME and PASSWORD lines of
  // Params.
  OpenQt("QIBASE", DatabaseName, {}, -1, ParamLine("USER_NAME"), ParamLine("PASSWORD"), {});
}

void TSqlConnection::OpenBde() {
  const auto alias = TBDESession::Instance().FindAlias(DatabaseName);
  const std::string user = ParamLine("USER NAME");
  const std::string password = ParamLine("PASSWORD");
  if (!alias) {
    // A name that is not an alias is taken as a folder path, and OpenFolder fails when it is not a
    // folder.
    OpenFolder(DatabaseName);
    return;
  }
  const std::string driver = AsciiUpperCase(alias->Driver);
  if (driver == "STANDARD") {
    OpenFolder(alias->Param("PATH"));
  } else if (driver == "INTRBASE" || driver == "FIREBIRD") {
    OpenQt("QIBASE", alias->Param("SERVER NAME"), {}, -1, user, password, {});
  } else if (driver == "MSACCESS") {
    // Access and ODBC aliases overwrite ConnectionString and then take the ADO path, so the string
    // stays changed after the open.
    ConnectionString = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" +
                       QuoteConStrValue(alias->Param("DATABASE NAME"), TConStrStyle::OleDb) + ";";
    OpenAdo();
  } else {
    std::string dsn = alias->Param("ODBC DSN");
    // An alias without an ODBC DSN parameter uses its own name as the data source.
    if (dsn.empty()) dsn = alias->Name;
    ConnectionString = SetConStrLogin("DSN=" + QuoteConStrValue(dsn, TConStrStyle::Odbc) + ";", user, password,
                                      !password.empty(), !user.empty());
    OpenAdo();
  }
}

std::unique_ptr<TDataSet> TSqlConnection::OpenQuery(const std::string& sql, const TParams& params, TCursorKind cursor) {
  if (!open_) Fail("The database is not connected");
  if (!folder_.empty() && local_) {
    // A folder's tables answer queries through SQLite reading the files themselves.
    if (params.Count() > 0) Fail("Queries over a folder of tables take no parameters");
    // The counter is raised before the open, so a query that fails still counts.
    ++queries_run_;
    try {
      if (!local_sql_) local_sql_ = std::make_unique<TLocalSql>(local_);
      return local_sql_->OpenQuery(sql);
    } catch (const ELocalTableError& e) {
      Fail(e.what());
    }
  }
  if (!has_qt_) Fail("The database is not connected");
  ++queries_run_;
  QSqlDatabase db = Database();
  if (cursor == TCursorKind::ForwardOnly && db.driverName() == "QPSQL") {
    // PostgreSQL's results stream through a cursor of the connection's own client library.
    const QVariant handle = db.driver()->handle();
    // Qt names the handle's type by the library's struct ("pg_conn*") or by its typedef.
    const char* type = handle.isValid() ? handle.typeName() : nullptr;
    if (type && (qstrcmp(type, "pg_conn*") == 0 || qstrcmp(type, "PGconn*") == 0)) {
      // The source is given the raw client handle that Qt's driver holds for this connection.
      auto pg = std::make_unique<TPgQueryDataSet>(*static_cast<pg_conn* const*>(handle.constData()), sql, params,
                                                  LayerName());
      try {
        pg->Open();
        return pg;
      } catch (const EDatabaseError&) {
        // Not a query a cursor can hold (SHOW, EXPLAIN, ... RETURNING): run it as it is.
      }
    }
  }
  if (cursor == TCursorKind::ForwardOnly && db.driverName() == "QMYSQL" && params.Count() == 0) {
    // MariaDB's rows stream through the connection's own client library; Qt's driver reads
    // a whole result before the first row. A query with parameters stays with Qt's prepared
    // statements.
    if (st_mysql* handle = MyHandle(db)) {
      auto my = std::make_unique<TMyQueryDataSet>(handle, sql, LayerName());
      // Unlike the PostgreSQL path, an error here reaches the caller with no fallback.
      my->Open();
      return my;
    }
  }
  // Every query that reaches Qt's driver first ends any streamed MariaDB result, including a
  // forward-only query with parameters.
  EndMyResult(db);
  auto ds = std::make_unique<TQtQueryDataSet>(db, sql, params, cursor, LayerName());
  ds->Dialect = kind_;
  ds->Open();
  return ds;
}

std::unique_ptr<TDataSet> TSqlConnection::OpenTable(const std::string& table_name, TCursorKind cursor) {
  namespace fs = std::filesystem;
  if (!open_) Fail("The database is not connected");
  // A table whose file in the folder is not a .dbf, such as a text table, opens through the local
  // database. A name with .dbf, or one the local database does not know, goes to the table engine
  // below.
  if (!folder_.empty() && local_ && !SameText(fs::path(table_name).extension().string(), ".dbf") &&
      !local_->TableFile(table_name).empty() && !SameText(fs::path(local_->TableFile(table_name)).extension().string(), ".dbf")) {
    try {
      return local_->OpenTable(table_name);
    } catch (const ELocalTableError& e) {
      Fail(e.what());
    }
  }
  // Opening a table file this way does not count as a query.
  if (!folder_.empty()) {
    auto t = std::make_unique<TFolderTable>();
    t->layer = LayerName();
    t->SetTableName(TableFile(folder_, table_name));
    t->SetReadOnly(true);
    t->Open();
    return t;
  }
  // On a server the table is read through a query, with its name quoted for the connection's kind
  // and layer; this counts as a query.
  return OpenQuery("select * from " + QuoteTableName(table_name, false, kind_, Layer()), {}, cursor);
}

std::unique_ptr<ICatalogQuery> TSqlConnection::CatalogQuery() {
  // A folder or an unconnected object has no catalog, and the caller gets null.
  if (!has_qt_ || !folder_.empty()) return nullptr;
  // Catalog statements run on the same MariaDB connection, so a streamed result is ended before
  // they run.
  EndMyResult(Database());
  return std::make_unique<TQtCatalogQuery>(Database());
}
