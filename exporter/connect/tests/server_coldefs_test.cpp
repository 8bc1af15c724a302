// Column definitions read from the catalogs of real PostgreSQL, Firebird and MariaDB tables.
#include <gtest/gtest.h>

#include "QtCatalogQuery.h"
#include "TableColDefs.h"
#include "TestDatabases.h"

namespace {

// The same PostgreSQL table is read under three spellings of its name. Each must give the same six
// columns in table order. The checks cover name, catalog type, field type, size, precision,
// default, comment and the not-null flag.
TEST(ServerColDefs, PostgreSQLCatalog) {
  TTestDatabase db(TTestServer::PostgreSQL);
  ASSERT_EQ(db.Exec("create table \"MixedCase\" (\"Id\" integer not null default 7, "
                    "\"Name\" varchar(40) default 'x', gone integer, amount numeric(10, 2), "
                    "note text, flag boolean not null, big bigint)"), "");
  ASSERT_EQ(db.Exec("comment on column \"MixedCase\".\"Name\" is 'Who it is'"), "");
  // PostgreSQL keeps a dropped column in its catalog with a gap in the attribute numbers. The
  // listing must skip it, so "amount" moves to index 2 and the count is 6 rather than 7.
  ASSERT_EQ(db.Exec("alter table \"MixedCase\" drop column gone"), "");
  TQtCatalogQuery q(db.Db());
  // The bare name, the schema-qualified name and the quoted name must all reach the mixed-case
  // table. The bare "MixedCase" is not folded to lower case the way the server's own SQL would
  // fold it.
  for (const char* name : {"MixedCase", "public.MixedCase", "\"MixedCase\""}) {
    TmoxColDefs defs;
    GetTableColDefs(name, TDBDrv::ddPGSQL, q, defs);
    ASSERT_EQ(defs.Count(), 6) << name;  // the dropped column is left out
    EXPECT_EQ(defs.Items(0).Name, "Id");
    EXPECT_EQ(defs.Items(0).SQLType, "integer");
    EXPECT_EQ(defs.Items(0).DataType, TFieldType::ftInteger);
    // A type without a length reports Size -1. A varchar reports its character limit (40), and a
    // numeric reports its precision as Size (10) and its scale as Prec (2).
    EXPECT_EQ(defs.Items(0).Size, -1);
    EXPECT_EQ(defs.Items(0).DefaultValue, "7");
    EXPECT_TRUE(defs.Items(0).Required);
    EXPECT_EQ(defs.Items(1).Name, "Name");
    EXPECT_EQ(defs.Items(1).SQLType, "character varying");
    EXPECT_EQ(defs.Items(1).Size, 40);
    // The default comes back as the catalog stores it, with PostgreSQL's cast appended, not as
    // written in CREATE TABLE.
    EXPECT_EQ(defs.Items(1).DefaultValue, "'x'::character varying");
    EXPECT_EQ(defs.Items(1).Comment, "Who it is");
    EXPECT_FALSE(defs.Items(1).Required);
    EXPECT_EQ(defs.Items(2).Name, "amount");
    EXPECT_EQ(defs.Items(2).SQLType, "numeric");
    EXPECT_EQ(defs.Items(2).Size, 10);
    EXPECT_EQ(defs.Items(2).Prec, 2);
    EXPECT_EQ(defs.Items(3).SQLType, "text");
    // Boolean is reported under its short internal name "bool", while varchar is reported as
    // "character varying".
    EXPECT_EQ(defs.Items(4).SQLType, "bool");
    EXPECT_TRUE(defs.Items(4).Required);
    EXPECT_EQ(defs.Items(5).SQLType, "bigint");
  }
  // A table the catalog does not know: the empty select on it fails and says so.
  TmoxColDefs none;
  // An unknown table raises ECatalogQueryError rather than giving an empty list.
  EXPECT_THROW(GetTableColDefs("nope", TDBDrv::ddPGSQL, q, none), ECatalogQueryError);
}

// Firebird folds unquoted names to upper case, so the column names and SQLType values are upper
// case.
TEST(ServerColDefs, FirebirdCatalog) {
  TTestDatabase db(TTestServer::Firebird);
  ASSERT_EQ(db.Exec("create table items (id integer not null, name varchar(20) default 'x', "
                    "price numeric(10, 2), rate decimal(9, 3), note blob sub_type 1, "
                    "pic blob sub_type 0, code char(3), made timestamp, twice computed by (id * 2))"), "");
  TQtCatalogQuery q(db.Db());
  TmoxColDefs defs;
  GetTableColDefs("items", TDBDrv::ddFB, q, defs);
  ASSERT_EQ(defs.Count(), 9);
  auto at = [&](int i) { return defs.Items(i); };
  EXPECT_EQ(at(0).Name, "ID");
  EXPECT_EQ(at(0).SQLType, "INTEGER");
  EXPECT_TRUE(at(0).Required);
  EXPECT_EQ(at(1).SQLType, "VARCHAR");
  EXPECT_EQ(at(1).Size, 20);  // characters, not the UTF-8 bytes the catalog stores
  EXPECT_EQ(at(1).DefaultValue, "'x'");
  EXPECT_FALSE(at(1).Required);
  EXPECT_EQ(at(2).SQLType, "NUMERIC");
  EXPECT_EQ(at(2).Size, 10);
  EXPECT_EQ(at(2).Prec, 2);
  EXPECT_EQ(at(3).SQLType, "DECIMAL");
  EXPECT_EQ(at(3).Size, 9);
  EXPECT_EQ(at(3).Prec, 3);
  // The blob sub_type stays part of SQLType, keeping text blobs (1) apart from binary ones (0).
  EXPECT_EQ(at(4).SQLType, "BLOB SUB_TYPE 1");
  EXPECT_EQ(at(5).SQLType, "BLOB SUB_TYPE 0");
  EXPECT_EQ(at(6).SQLType, "CHAR");
  EXPECT_EQ(at(6).Size, 3);
  EXPECT_EQ(at(7).SQLType, "TIMESTAMP");
  EXPECT_EQ(at(8).Name, "TWICE");
  // A computed column carries its expression in Computed, parentheses included.
  EXPECT_EQ(at(8).Computed, "(id * 2)");
}

// MariaDB columns come from an empty select, so only field types are checked here, not catalog
// type names.
TEST(ServerColDefs, MariaDBThroughTheEmptySelect) {
  TTestDatabase db(TTestServer::MariaDB);
  ASSERT_EQ(db.Exec("create table `My Tab` (id int not null, name varchar(20), amount double, "
                    "made date, big bigint, pic blob)"), "");
  TQtCatalogQuery q(db.Db());
  TmoxColDefs defs;
  // The table name contains a blank, so it only works if the select quotes it.
  GetTableColDefs("My Tab", TDBDrv::ddMYSQL, q, defs);
  ASSERT_EQ(defs.Count(), 6);
  EXPECT_EQ(defs.Items(0).Name, "id");
  EXPECT_EQ(defs.Items(0).DataType, TFieldType::ftInteger);
  EXPECT_TRUE(defs.Items(0).Required);
  EXPECT_EQ(defs.Items(1).DataType, TFieldType::ftString);
  // The check is only a lower bound: any length of at least the declared 20 passes.
  EXPECT_GE(defs.Items(1).Size, 20);
  EXPECT_EQ(defs.Items(2).DataType, TFieldType::ftFloat);
  EXPECT_EQ(defs.Items(3).DataType, TFieldType::ftDate);
  EXPECT_EQ(defs.Items(4).DataType, TFieldType::ftLargeint);
  EXPECT_EQ(defs.Items(5).DataType, TFieldType::ftBlob);
}

}  // namespace
