// The backend each kind of connection string goes to, over a fixed list of installed drivers.
#include <gtest/gtest.h>

#include "FakeODBCManager.h"
#include "FileConStr.h"
#include "ProviderResolver.h"

namespace {

struct Case {
  std::string con_str;
  TBackendKind backend;
  std::string detail;  // ConnectString, "Format|Path|Properties", Path or a piece of Reason
};

std::string Detail(const TProviderRoute& r) {
  switch (r.Backend) {
    case TBackendKind::ODBC: return r.ConnectString;
    case TBackendKind::LocalFiles: return r.Format + "|" + r.Path + "|" + r.Properties;
    case TBackendKind::Firebird: return r.Path;
    case TBackendKind::Native:
      return r.QtDriver + "|" + r.Host + "|" + std::to_string(r.Port) + "|" + r.Path + "|" + r.UserName + "|" +
             r.Password + "|" + r.Options;
    case TBackendKind::Unsupported: return r.Reason;
    case TBackendKind::None: return {};
  }
  return {};
}

TEST(ProviderResolver, Table) {
  TFakeODBCManager odbc({"PostgreSQL Unicode", "SQLite3", "MDBTools"}, {{"sales", "PostgreSQL Unicode"}});
  const Case cases[] = {
      {"", TBackendKind::None, ""},
      {"DSN=sales;UID=me;", TBackendKind::ODBC, "DSN=sales;UID=me;"},
      {"Provider=MSDASQL.1;DSN=sales;", TBackendKind::ODBC, "DSN=sales;"},
      // OLE DB's login keys become the driver manager's own.
      {"Provider=MSDASQL;Extended Properties=\"DSN=sales;PWD={a\"\"b}\";User ID=u;", TBackendKind::ODBC,
       "DSN=sales;PWD={a\"b};UID=u;"},
      {"sales;User ID=bob;Password=x y;", TBackendKind::ODBC, "DSN=sales;UID=bob;PWD=x y;"},
      {"Provider=MSDASQL;Driver={SQLite3};Database=/d/a.db;", TBackendKind::ODBC, "Driver={SQLite3};Database=/d/a.db;"},
      {"Driver={sqlite3};Database=/d/a.db", TBackendKind::ODBC, "Driver={sqlite3};Database=/d/a.db"},
      {"DSN=unknown;", TBackendKind::ODBC, "DSN=unknown;"},  // the driver manager names the fault
      // The desktop's file drivers that this machine lacks go to the local provider.
      {"Provider=MSDASQL;Driver={Microsoft dBase Driver (*.dbf)};DriverId=277;DefaultDir=/d;", TBackendKind::LocalFiles,
       "dBase|/d|"},
      {"Provider=MSDASQL;Driver={Microsoft Paradox Driver (*.db )};DriverId=26;DefaultDir=/p;", TBackendKind::LocalFiles,
       "Paradox|/p|"},
      {"Provider=MSDASQL;Driver={Microsoft Text Driver (*.txt; *.csv)};DefaultDir={/t;x};", TBackendKind::LocalFiles,
       "Text|/t;x|"},
      {"Provider=MSDASQL;Driver={Microsoft Excel Driver (*.xls)};DriverId=790;DBQ=/x/b.xls;DefaultDir=/x;",
       TBackendKind::LocalFiles, "Excel|/x/b.xls|"},
      {"Provider=MSDASQL;Driver={Microsoft Visual FoxPro Driver};SourceType=DBC;SourceDB=/v/d.dbc;",
       TBackendKind::LocalFiles, "FoxPro|/v/d.dbc|"},
      {"Provider=MSDASQL;Driver={Microsoft Access Driver (*.mdb)};DBQ=/a/b.mdb;", TBackendKind::ODBC,
       "Driver={MDBTools};DBQ=/a/b.mdb;"},
      {"Provider=MSDASQL;Driver={};Server=localhost;Database=localhost:/f/x.fdb;", TBackendKind::Firebird,
       "localhost:/f/x.fdb"},
      {"Provider=MSDASQL;Driver={Firebird/InterBase(r) driver};Server=h;Database=h:/f/x.fdb;", TBackendKind::Firebird,
       "h:/f/x.fdb"},
      {"Provider=MSDASQL;Driver={Oracle in OraHome};DBQ=x;", TBackendKind::Unsupported, "\"Oracle in OraHome\" is not installed"},
      // Qt's native drivers: URLs, libpq strings, Qt's driver names as providers.
      {"postgresql://bob:p%40w@db.example:5433/shop?sslmode=require", TBackendKind::Native,
       "QPSQL|db.example|5433|shop|bob|p@w|sslmode=require"},
      {"postgres:///shop?host=/run/postgresql", TBackendKind::Native, "QPSQL|/run/postgresql|-1|shop|||"},
      {"mysql://root@localhost/vx?socket=/tmp/my.sock", TBackendKind::Native,
       "QMYSQL|localhost|-1|vx|root||UNIX_SOCKET=/tmp/my.sock"},
      {"mariadb://u:pw@h/d;PWD=override;", TBackendKind::Native, "QMYSQL|h|-1|d|u|override|"},
      {"sqlite:/data/shop.db", TBackendKind::Native, "QSQLITE||-1|/data/shop.db|||"},
      {"host=/tmp/pg port=5432 user=vx dbname=shop password='a b'", TBackendKind::Native,
       "QPSQL|/tmp/pg|5432|shop|vx|a b|"},
      {"host=x dbname=y;UID=u;PWD=p;", TBackendKind::Native, "QPSQL|x|-1|y|u|p|"},
      {"Provider=QSQLITE;Data Source=/d/x.sqlite;", TBackendKind::Native, "QSQLITE||-1|/d/x.sqlite|||"},
      {"Provider=PostgreSQL;Server=h;Port=6000;Database=d;User ID=u;Password=p;", TBackendKind::Native,
       "QPSQL|h|6000|d|u|p|"},
      // Jet and ACE with an ISAM format, in the string or its extended properties.
      {"Provider=Microsoft.Jet.OLEDB.4.0;dBase IV;DATABASE=/d;", TBackendKind::LocalFiles, "dBase|/d|"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/t;Extended Properties=\"text;HDR=Yes;FMT=Delimited\";",
       TBackendKind::LocalFiles, "Text|/t|text;HDR=Yes;FMT=Delimited"},
      {"Provider=Microsoft.ACE.OLEDB.12.0;Excel 12.0 Xml;DATABASE=/x/b.xlsx;", TBackendKind::LocalFiles,
       "Excel|/x/b.xlsx|"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;HTML Import;DATABASE=/h/p.html;", TBackendKind::LocalFiles, "HTML|/h/p.html|"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/a/b.mdb;", TBackendKind::ODBC, "Driver={MDBTools};DBQ=/a/b.mdb;"},
      {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=\"/a/b c;d.accdb\";", TBackendKind::ODBC,
       "Driver={MDBTools};DBQ={/a/b c;d.accdb};"},
      {"Provider=VFPOLEDB.1;Data Source=/v;", TBackendKind::LocalFiles, "FoxPro|/v|"},
      {"Provider=Microsoft.SQLSERVER.CE.OLEDB.3.5;Data Source=/c.sdf;", TBackendKind::Unsupported,
       "\"Microsoft.SQLSERVER.CE.OLEDB.3.5\" is not available"},
      {"Provider=SQLOLEDB.1;Data Source=srv;", TBackendKind::Unsupported, "\"SQLOLEDB.1\" is not available"},
      {"File Name=/nowhere/x.udl;", TBackendKind::Unsupported, "/nowhere/x.udl"},
  };
  for (const auto& c : cases) {
    const TProviderRoute r = ResolveProvider(c.con_str);
    EXPECT_EQ(r.Backend, c.backend) << c.con_str;
    if (c.backend == TBackendKind::Unsupported) EXPECT_NE(Detail(r).find(c.detail), std::string::npos) << Detail(r);
    else EXPECT_EQ(Detail(r), c.detail) << c.con_str;
  }
}

// Every string the file builder makes for a file kind reaches a backend other than "unsupported"
// (SQL Server Compact has none here).
TEST(ProviderResolver, BuilderStringsHaveABackend) {
  TFakeODBCManager odbc({"MDBTools"});
  for (const char* file : {"/d/t.dbf", "/d/p.db", "/d/x.csv", "/d/b.xls", "/d/b.xlsx", "/d/v.dbc", "/d/a.mdb",
                           "/d/a.accdb", "/d/p.html", "/d/x.fdb"})
    for (const char* hint : {"", "ISAM"}) {
      std::string drv = hint, s, password, user;
      std::vector<std::string> candidates;
      BuildFileConnectionString(file, &candidates, drv, s, password, user);
      candidates.push_back(s);
      for (const auto& c : candidates)
        EXPECT_NE(ResolveProvider(c).Backend, TBackendKind::Unsupported) << file << " " << c << ": " << ResolveProvider(c).Reason;
    }
}

}  // namespace
