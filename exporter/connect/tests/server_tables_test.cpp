// Table lists of real PostgreSQL, MariaDB, Firebird and SQLite databases: the catalog queries as
// sent, with their system and view bits, and the connections' own listings.
#include <gtest/gtest.h>

#include <algorithm>

#include "QtCatalogQuery.h"
#include "TableNames.h"
#include "TestDatabases.h"

namespace {

using enum TDBDrv;
using TBase = TDBInfoBaseType;

// Holds one GetTableNames result: names and attrs are filled side by side (same index), and found
// is the function's return value.
struct Listed {
  std::vector<std::string> names;
  std::vector<TDBObjectAttrs> attrs;
  int found = 0;
  // Linear search for an exact, case-sensitive name. It returns nullptr when the name is absent,
  // which is why the tests assert before dereferencing.
  const TDBObjectAttrs* Of(const std::string& name) const {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return &attrs[i];
    return nullptr;
  }
};

// Every listing is sorted by name; system decides whether catalog tables and views are included.
Listed List(TTestDatabase& db, TDBDrv kind, TBase base, bool system) {
  TQtCatalogQuery q(db.Db());
  Listed l;
  TTableNamesOptions o;
  o.IncludeSystem = system;
  o.SortKey = "NAME";
  l.found = GetTableNames(l.names, &l.attrs, q, kind, base, o);
  return l;
}

// A table and a view are created together, so each listing must tell them apart by the view bit.
void MakeTableAndView(TTestDatabase& db) {
  ASSERT_EQ(db.Exec("create table items (id integer)"), "");
  ASSERT_EQ(db.Exec("create view big_items as select id from items where id > 10"), "");
}

TEST(ServerTables, PostgreSQL) {
  TTestDatabase db(TTestServer::PostgreSQL);
  MakeTableAndView(db);
  const Listed l = List(db, ddPGSQL, TBase::dbtADO, false);
  EXPECT_EQ(l.found, 2);
  // PostgreSQL names carry their schema and sort by full name, so "public.big_items" comes before
  // "public.items".
  EXPECT_EQ(l.names, (std::vector<std::string>{"public.big_items", "public.items"}));
  ASSERT_TRUE(l.Of("public.items"));
  // A plain table has ObjectType 0, a view has kView, and catalog objects add kSystem.
  EXPECT_EQ(l.Of("public.items")->ObjectType, 0);
  EXPECT_EQ(l.Of("public.big_items")->ObjectType, TDBObjectAttrs::kView);
  EXPECT_EQ(l.Of("public.items")->ObjectOwner, "public");
  const Listed all = List(db, ddPGSQL, TBase::dbtADO, true);
  ASSERT_TRUE(all.Of("pg_catalog.pg_class"));
  EXPECT_EQ(all.Of("pg_catalog.pg_class")->ObjectType, TDBObjectAttrs::kSystem);
  ASSERT_TRUE(all.Of("information_schema.tables"));
  // information_schema.tables is both a system object and a view, so both bits are set.
  EXPECT_EQ(all.Of("information_schema.tables")->ObjectType, TDBObjectAttrs::kSystem | TDBObjectAttrs::kView);
  TQtCatalogQuery q(db.Db());
  EXPECT_TRUE(ADOTableExists(q, ddPGSQL, "items"));
  EXPECT_FALSE(ADOTableExists(q, ddPGSQL, "nope"));
}

TEST(ServerTables, MariaDB) {
  TTestDatabase db(TTestServer::MariaDB);
  MakeTableAndView(db);
  const Listed l = List(db, ddMYSQL, TBase::dbtADO, false);
  ASSERT_EQ(l.found, 2);
  // The MariaDB schema is the test database, whose name is not fixed, so it is read from the first
  // listed name.
  const std::string schema = l.names[0].substr(0, l.names[0].find('.'));
  EXPECT_EQ(l.names, (std::vector<std::string>{schema + ".big_items", schema + ".items"}));
  EXPECT_EQ(l.Of(schema + ".items")->ObjectType, 0);
  EXPECT_EQ(l.Of(schema + ".big_items")->ObjectType, TDBObjectAttrs::kView);
  const Listed all = List(db, ddMYSQL, TBase::dbtADO, true);
  ASSERT_TRUE(all.Of("information_schema.TABLES"));
  EXPECT_EQ(all.Of("information_schema.TABLES")->ObjectType, TDBObjectAttrs::kSystem | TDBObjectAttrs::kView);
  TQtCatalogQuery q(db.Db());
  // On MariaDB the existence check is given the schema-qualified name; the other servers here are
  // given the bare one.
  EXPECT_TRUE(ADOTableExists(q, ddMYSQL, schema + ".items"));
  EXPECT_FALSE(ADOTableExists(q, ddMYSQL, "nope"));
}

TEST(ServerTables, Firebird) {
  TTestDatabase db(TTestServer::Firebird);
  MakeTableAndView(db);
  // The catalog query (as sent through ODBC) on the real server...
  const Listed l = List(db, ddFB, TBase::dbtADO, false);
  EXPECT_EQ(l.found, 2);
  // Firebird names have no owner prefix and are upper case.
  EXPECT_EQ(l.names, (std::vector<std::string>{"BIG_ITEMS", "ITEMS"}));
  EXPECT_EQ(l.Of("ITEMS")->ObjectType, 0);
  EXPECT_EQ(l.Of("BIG_ITEMS")->ObjectType, TDBObjectAttrs::kView);
  const Listed all = List(db, ddFB, TBase::dbtADO, true);
  ASSERT_TRUE(all.Of("RDB$RELATIONS"));
  EXPECT_EQ(all.Of("RDB$RELATIONS")->ObjectType, TDBObjectAttrs::kSystem);
  // ...and through the Firebird client, the connection's own listing.
  Listed own = List(db, ddFB, TBase::dbtIB, false);
  // Through the Firebird client, found is 0 while names is still filled, and the order is not
  // fixed, so the names are sorted before comparing.
  EXPECT_EQ(own.found, 0);
  std::sort(own.names.begin(), own.names.end());
  EXPECT_EQ(own.names, (std::vector<std::string>{"BIG_ITEMS", "ITEMS"}));
  TQtCatalogQuery q(db.Db());
  EXPECT_TRUE(ADOTableExists(q, ddFB, "items"));
  EXPECT_FALSE(ADOTableExists(q, ddFB, "nope"));
}

TEST(ServerTables, SQLite) {
  TTestDatabase db(TTestServer::SQLite);
  MakeTableAndView(db);
  Listed l = List(db, ddSQLite, TBase::dbtADO, false);
  // SQLite behaves the same way: found is 0, and the names come unordered from the connection's
  // own listing.
  EXPECT_EQ(l.found, 0);
  std::sort(l.names.begin(), l.names.end());
  EXPECT_EQ(l.names, (std::vector<std::string>{"big_items", "items"}));
  TQtCatalogQuery q(db.Db());
  // The upper-case "ITEMS" finds the table made as items: the SQLite lookup ignores case.
  EXPECT_TRUE(ADOTableExists(q, ddSQLite, "ITEMS"));
  EXPECT_FALSE(ADOTableExists(q, ddSQLite, "nope"));
}

}  // namespace
