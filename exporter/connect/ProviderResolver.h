// Which backend serves a connection string: the routing of provider and driver names written for
// the desktop's data-access layers onto what this machine has. Dispatch only; the backends open.
#pragma once

#include <string>
#include <string_view>

enum class TBackendKind {
  None,         // an empty string
  ODBC,         // unixODBC's driver manager, with ConnectString
  LocalFiles,   // the local provider: Format over Path (folder or file)
  Firebird,     // the Firebird client library on the database name Path
  Native,       // one of Qt's own drivers (QtDriver) for PostgreSQL, MariaDB/MySQL or SQLite
  Unsupported,  // Reason says why
};

struct TProviderRoute {
  TBackendKind Backend = TBackendKind::None;
  // ODBC: the string for the driver manager (no OLE DB provider key; nested strings unwrapped).
  std::string ConnectString;
  // LocalFiles: "dBase", "FoxPro", "Paradox", "Text", "Excel" or "HTML".
  std::string Format;
  std::string Path;
  // LocalFiles: the provider's extended properties (HDR, FMT, IMEX, ...), as written.
  std::string Properties;
  std::string Reason;
  // Native: the Qt driver ("QPSQL", "QMYSQL", "QSQLITE") and what it connects to; Path is
  // the database (a file for SQLite). Options are the driver's connect options ("k=v;...").
  std::string QtDriver;
  std::string Host;
  int Port = -1;
  std::string UserName;
  std::string Password;
  std::string Options;
};

// The route of a connection string (a data link is resolved first). Besides ODBC and OLE DB
// strings, Qt's native drivers take: URLs "postgresql://user:pw@host:port/db?host=/socket/dir",
// "mysql://" or "mariadb://user:pw@host:port/db?socket=/path", "sqlite:/path/file.db"; libpq's
// "host=... port=... dbname=... user=... password=..."; and "Provider=QPSQL" (QMYSQL, QSQLITE)
// with "Data Source=" or "Database=", "Server=", "Port=", "User ID=", "Password=".
TProviderRoute ResolveProvider(std::string_view con_str);
