// The column type of every field type on every database kind, as a table of expected texts.
// Rows marked `widened` or `valid` differ from the plain kind-by-type rule on purpose: widened
// where that rule loses data, valid where it gives a type the target rejects; `part` keeps the
// text the plain rule would give, so the change stays visible.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "ColDefs.h"

namespace {

using enum TFieldType;
using enum TDBDrv;
using TBase = TDBInfoBaseType;

TDBDrv KindNamed(std::string_view short_value) {
  for (int i = 0; i < kDBDrvCount; ++i)
    if (DBDrvValueName(static_cast<TDBDrv>(i)).substr(2) == short_value) return static_cast<TDBDrv>(i);
  ADD_FAILURE() << "no kind " << short_value;
  return ddUnknown;
}

enum class Why { plain, widened, valid };

struct Cell {
  std::string kinds;  // kind names without "dd", blank-separated
  std::string text;
  Why why = Why::plain;
  std::string part = {};  // the plain rule's text where `why` is not plain
};

struct Row {
  std::vector<TFieldType> types;
  std::vector<Cell> cells;
  std::string others;
  Why others_why = Why::plain;
  std::string others_part = {};
};

std::string Type(TFieldType t, TDBDrv k, int size, int prec, TBase base = TBase::dbtODBC) {
  TmoxColDef d;
  d.DataType = t;
  d.Size = size;
  d.Prec = prec;
  return GetColumnSQLType(k, nullptr, &d, base);
}

// Size 20, scale unknown (-1), reached through ODBC so that no access-layer rule applies.
const std::vector<Row>& Table() {
  static const std::vector<Row> rows = {
      {{ftString, ftWideString},
       {{"DBASE PDOX TXT HTML Lotus Excel XML CSV", "CHAR(20)"}, {"ACCESS", "TEXT(20)"},
        {"ORA", "VARCHAR2(20)"}, {"MSSQL SYBASE", "NVARCHAR(20)"}, {"VFoxPro", "CHAR(20)"}},
       "VARCHAR(20)"},
      {{ftFixedChar, ftFixedWideChar},
       {{"DBASE PDOX TXT HTML Lotus Excel XML CSV", "CHAR(20)"}, {"ACCESS", "TEXT(20)"}},
       "CHAR(20)"},
      {{ftSmallint}, {{"VFoxPro", "INTEGER"}}, "SMALLINT"},
      {{ftInteger}, {}, "INTEGER"},
      {{ftWord},
       {{"MSSQL SYBASE", "INTEGER", Why::widened, "TINYINT"}, {"VFoxPro", "INTEGER"}},
       "INTEGER", Why::widened, "SMALLINT"},
      {{ftBoolean},
       {{"TXT CSV", "TEXT(1)"}, {"IB FB ORA", "VARCHAR(1)"}, {"PGSQL", "BOOLEAN"},
        {"MSSQL SYBASE", "BIT"}, {"MYSQL", "TINYINT(1)"}, {"INFORMIX", "INTEGER"}, {"DB2", "SMALLINT"}},
       "LOGICAL"},
      {{ftBCD}, {{"IB FB PGSQL ORA MSSQL MYSQL INFORMIX DB2", "FLOAT(20)"}}, "FLOAT"},
      {{ftFloat},
       {{"IB FB", "DOUBLE PRECISION", Why::widened, "FLOAT(20)"}, {"MYSQL", "DOUBLE", Why::widened, "FLOAT(20)"},
        {"PGSQL ORA MSSQL INFORMIX DB2", "FLOAT", Why::widened, "FLOAT(20)"}},
       "FLOAT"},
      {{ftFMTBcd},
       {{"ORA", "NUMBER(20)", Why::widened, "FLOAT(20)"}},
       "DECIMAL(20)", Why::widened, "FLOAT(20) on servers, FLOAT elsewhere"},
      {{ftCurrency},
       {{"IB FB", "NUMERIC(18, 4)"}, {"ORA VFoxPro", "FLOAT"}, {"MYSQL DB2", "DECIMAL(19, 4)"},
        {"INFORMIX", "MONEY(20)"}},
       "MONEY"},
      {{ftDate}, {{"MSSQL SYBASE", "DATETIME"}}, "DATE"},
      {{ftTime}, {{"DBASE", "TEXT(12)"}, {"ORA", "DATE"}, {"VFoxPro", "DATETIME"}}, "TIME"},
      {{ftDateTime},
       {{"DBASE ORA", "DATE"}, {"MSSQL MYSQL SYBASE VFoxPro", "DATETIME"}},
       "TIMESTAMP"},
      {{ftBytes},
       {{"DBASE TXT HTML Lotus Excel XML CSV", "VARCHAR(20)"}, {"ACCESS", "BINARY(20)"},
        {"MSSQL MYSQL SYBASE", "BINARY(20)"}, {"VFoxPro", "CHAR(20)"},
        {"PGSQL", "bytea", Why::valid, "BYTES(20)"},
        {"IB FB", "CHAR(20) CHARACTER SET OCTETS", Why::valid, "BYTES(20)"}},
       "BYTES(20)"},
      {{ftVarBytes},
       {{"DBASE TXT HTML Lotus Excel XML CSV", "VARCHAR(20)"}, {"ORA", "RAW(20)"},
        {"VFoxPro", "CHAR(20)"}, {"PGSQL", "bytea", Why::valid, "VARBINARY(20)"},
        {"IB FB", "VARCHAR(20) CHARACTER SET OCTETS", Why::valid, "VARBINARY(20)"}},
       "VARBINARY(20)"},
      {{ftAutoInc},
       {{"DBASE TXT HTML MYSQL INFORMIX DB2 Lotus Excel XML CSV", "INTEGER"},
        {"IB FB", "INTEGER", Why::widened, "FLOAT"}, {"ORA MSSQL SYBASE", "FLOAT"},
        {"PGSQL", "INTEGER", Why::valid, "COUNTER"}},
       "COUNTER"},
      {{ftBlob, ftGraphic, ftTypedBinary},
       {{"TXT HTML Lotus Excel XML CSV VFoxPro", "TEXT(255)"}, {"ACCESS MSSQL SYBASE", "IMAGE"},
        {"IB FB", "BLOB SUB_TYPE 0"}, {"PGSQL", "bytea"}},
       "BLOB"},
      {{ftMemo, ftWideMemo},
       {{"DBASE TXT ACCESS Lotus CSV VFoxPro", "MEMO"},
        {"PDOX HTML Excel XML", "MEMO", Why::widened, "TEXT(255)"}, {"IB FB", "BLOB SUB_TYPE 1"},
        {"PGSQL", "TEXT"}, {"ORA", "CLOB"}, {"MSSQL", "NVARCHAR(MAX)", Why::widened, "VARCHAR(255)"},
        {"SYBASE", "TEXT", Why::widened, "VARCHAR(255)"}, {"MYSQL", "MEDIUMTEXT"}, {"DB2", "CLOB"}},
       "BLOB"},
      {{ftFmtMemo},
       {{"TXT HTML Lotus Excel XML CSV VFoxPro", "TEXT(255)"}, {"ACCESS", "LONGBINARY"},
        {"IB FB", "BLOB SUB_TYPE 0"}, {"MSSQL", "VARBINARY(MAX)", Why::widened, "BINARY"},
        {"SYBASE", "IMAGE", Why::widened, "BINARY"}, {"PGSQL", "bytea", Why::valid, "BLOB"}},
       "BLOB"},
      {{ftLargeint},
       {{"PGSQL MSSQL SYBASE", "BIGINT"}, {"DB2", "DECIMAL(19, 0)"}, {"SQLite", "INTEGER"},
        {"ORA", "NUMBER(19)", Why::widened, "INTEGER"}, {"IB", "NUMERIC(18, 0)", Why::widened, "INTEGER"},
        {"DBASE PDOX ASCII TXT HTML SQL ACCESS Lotus Excel ExcelOLE WordOLE ExcelXML XML CSV RTF "
         "DBASESimple FoxPro VFoxPro XLSX JSON",
         "DECIMAL(19, 0)", Why::widened, "INTEGER"}},
       "BIGINT", Why::widened, "INTEGER"},
      {{ftOraBlob}, {{"ORA", "BLOB"}}, "VARCHAR(254)"},
      {{ftOraClob}, {{"ORA", "CLOB"}}, "VARCHAR(254)"},
      {{ftGuid},
       {{"MSSQL SYBASE", "UNIQUEIDENTIFIER"}, {"PGSQL", "UUID", Why::widened, "INTEGER"},
        {"DBASE PDOX TXT HTML Lotus Excel XML CSV", "CHAR(38)", Why::widened, "INTEGER"},
        {"ACCESS", "TEXT(38)", Why::widened, "INTEGER"}},
       "CHAR(38)", Why::widened, "INTEGER"},
      {{ftUnknown, ftParadoxOle, ftDBaseOle, ftCursor, ftADT, ftArray, ftReference, ftDataSet,
        ftVariant, ftInterface, ftIDispatch, ftTimeStamp, ftOraTimeStamp, ftOraInterval,
        ftLongWord, ftShortint, ftByte, ftExtended, ftConnection, ftParams, ftStream,
        ftTimeStampOffset, ftObject, ftSingle},
       {},
       "VARCHAR(254)"},
  };
  return rows;
}

TEST(ColumnType, EveryTypeOnEveryKind) {
  std::map<int, int> covered;
  int widened_or_valid = 0;
  for (const Row& row : Table()) {
    std::map<TDBDrv, const Cell*> by_kind;
    for (const Cell& c : row.cells) {
      std::istringstream names(c.kinds);
      for (std::string n; names >> n;) by_kind[KindNamed(n)] = &c;
      widened_or_valid += c.why != Why::plain;
    }
    widened_or_valid += row.others_why != Why::plain;
    for (TFieldType t : row.types) {
      ++covered[static_cast<int>(t)];
      for (int k = 0; k < kDBDrvCount; ++k) {
        const TDBDrv kind = static_cast<TDBDrv>(k);
        const auto it = by_kind.find(kind);
        const std::string& want = it == by_kind.end() ? row.others : it->second->text;
        EXPECT_EQ(Type(t, kind, 20, -1), want)
            << FieldTypeName(t) << " on " << DBDrvValueName(kind);
      }
    }
  }
  EXPECT_EQ(covered.size(), static_cast<std::size_t>(kFieldTypeCount)) << "every type has a row";
  for (const auto& [t, n] : covered) EXPECT_EQ(n, 1) << "type " << t << " in one row only";
  EXPECT_GT(widened_or_valid, 10);
}

TEST(ColumnType, ScaleAndSpacing) {
  // Exact numbers with a scale: "(n, s)" with one blank after the comma.
  for (TDBDrv k : {ddIB, ddFB, ddPGSQL, ddMSSQL, ddMYSQL, ddINFORMIX, ddDB2})
    EXPECT_EQ(Type(ftBCD, k, 12, 2), "DECIMAL(12, 2)") << DBDrvValueName(k);
  EXPECT_EQ(Type(ftBCD, ddORA, 12, 2), "NUMBER(12, 2)");
  EXPECT_EQ(Type(ftFloat, ddPGSQL, 0, 2), "FLOAT");
  EXPECT_EQ(Type(ftFloat, ddPGSQL, 12, 2), "DECIMAL(12, 2)");
  EXPECT_EQ(Type(ftFloat, ddSQLite, 12, 2), "FLOAT");
  EXPECT_EQ(Type(ftCurrency, ddINFORMIX, 12, 2), "MONEY(12, 2)");
  EXPECT_EQ(Type(ftCurrency, ddINFORMIX, 0, 2), "MONEY(19, 4)");
  // The scale never exceeds the digits.
  EXPECT_EQ(Type(ftBCD, ddPGSQL, 5, 9), "DECIMAL(5, 5)");
  EXPECT_EQ(Type(ftFMTBcd, ddPGSQL, 18, 4), "DECIMAL(18, 4)");
  // Widened: an exact decimal of unknown digits stays exact.
  EXPECT_EQ(Type(ftFMTBcd, ddPGSQL, 0, -1), "NUMERIC");
  EXPECT_EQ(Type(ftFMTBcd, ddORA, 0, -1), "NUMBER");
  EXPECT_EQ(Type(ftFMTBcd, ddFB, 0, -1), "DECIMAL(18, 4)");
  // Widened: a long Oracle memo is a CLOB (the plain rule gave VARCHAR2(300)).
  EXPECT_EQ(Type(ftMemo, ddORA, 300, -1), "CLOB");
}

TEST(ColumnType, FileCharacterRule) {
  EXPECT_EQ(Type(ftString, ddDBASE, 255, -1), "CHAR(254)");
  EXPECT_EQ(Type(ftString, ddDBASE, 254, -1), "CHAR(254)");
  EXPECT_EQ(Type(ftString, ddDBASE, 300, -1), "MEMO");
  EXPECT_EQ(Type(ftString, ddACCESS, 255, -1), "TEXT(255)");
  EXPECT_EQ(Type(ftString, ddACCESS, 256, -1), "MEMO");
  EXPECT_EQ(Type(ftString, ddPDOX, 256, -1, TBase::dbtBDE), "MEMO");
  EXPECT_EQ(Type(ftString, ddPDOX, 256, -1, TBase::dbtADO), "CHAR(256)");
  EXPECT_EQ(Type(ftFixedChar, ddCSV, 300, -1), "CHAR(300)");
  EXPECT_EQ(Type(ftBytes, ddACCESS, 300, -1), "BINARY(255)");
}

TEST(ColumnType, UnknownSizesNeverGiveEmptyTypes) {
  // Widened: a text of size 0 or -1 (unbounded, as drivers report it) becomes the kind's
  // unbounded text type, bytes its binary type; the plain rule gave VARCHAR(0)/VARCHAR(-1).
  for (int n : {0, -1}) {
    EXPECT_EQ(Type(ftString, ddPGSQL, n, -1), "TEXT");
    EXPECT_EQ(Type(ftWideString, ddMYSQL, n, -1), "MEDIUMTEXT");
    EXPECT_EQ(Type(ftFixedChar, ddFB, n, -1), "BLOB SUB_TYPE 1");
    EXPECT_EQ(Type(ftString, ddDBASE, n, -1), "MEMO");
    EXPECT_EQ(Type(ftVarBytes, ddPGSQL, n, -1), "bytea");
    EXPECT_EQ(Type(ftBytes, ddMYSQL, n, -1), "BLOB");
  }
}

TEST(ColumnType, AccessLayerRules) {
  // Native types of the BDE's local SQL for dBase and Paradox.
  const TBase bde = TBase::dbtBDE;
  EXPECT_EQ(Type(ftBoolean, ddDBASE, 0, -1, bde), "BOOLEAN");
  EXPECT_EQ(Type(ftBCD, ddPDOX, 0, 2, bde), "DECIMAL(12, 2)");
  EXPECT_EQ(Type(ftAutoInc, ddPDOX, 0, -1, bde), "AUTOINC");
  EXPECT_EQ(Type(ftBlob, ddDBASE, 10, -1, bde), "BLOB(10, 2)");
  EXPECT_EQ(Type(ftTypedBinary, ddDBASE, 10, -1, bde), "BLOB(10, 2)");
  EXPECT_EQ(Type(ftMemo, ddDBASE, 10, -1, bde), "BLOB(10, 1)");
  EXPECT_EQ(Type(ftWideMemo, ddPDOX, 10, -1, bde), "BLOB(10, 1)");
  EXPECT_EQ(Type(ftGraphic, ddDBASE, 10, -1, bde), "BLOB(10, 5)");
  EXPECT_EQ(Type(ftFmtMemo, ddDBASE, 10, -1, bde), "BLOB(10, 3)");
  EXPECT_EQ(Type(ftDBaseOle, ddDBASE, 10, -1, bde), "BLOB(10, 4)");
  EXPECT_EQ(Type(ftString, ddDBASE, 255, -1, bde), "CHAR(254)");
  EXPECT_EQ(Type(ftDate, ddDBASE, 0, -1, bde), "DATE");  // not native: the general table
  // dBase through ADO keeps binary data as text.
  for (TFieldType t : {ftBlob, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary})
    EXPECT_EQ(Type(t, ddDBASE, 10, -1, TBase::dbtADO), "TEXT(254)");
  EXPECT_EQ(Type(ftMemo, ddDBASE, 10, -1, TBase::dbtADO), "MEMO");
}

TEST(ColumnType, FieldDefinitionPathAndSuffixes) {
  TFieldDef bcd{"Amount", ftBCD, 2, false, 0};
  EXPECT_EQ(GetColumnSQLType(ddMSSQL, &bcd, nullptr, TBase::dbtADO), "DECIMAL(12, 2)");
  EXPECT_EQ(GetColumnSQLType(ddORA, &bcd, nullptr, TBase::dbtADO), "NUMBER(12, 2)");
  // Widened: a double is FLOAT where that is a double, DOUBLE (PRECISION) where FLOAT is single.
  TFieldDef fl{"X", ftFloat, 0, false, 0};
  for (int k = 0; k < kDBDrvCount; ++k) {
    const TDBDrv kind = static_cast<TDBDrv>(k);
    const char* want = kind == ddIB || kind == ddFB ? "DOUBLE PRECISION" : kind == ddMYSQL ? "DOUBLE" : "FLOAT";
    EXPECT_EQ(GetColumnSQLType(kind, &fl, nullptr, TBase::dbtODBC), want) << DBDrvValueName(kind);
  }
  TFieldDef name{"Name", ftString, 30, true, 0};
  EXPECT_EQ(GetColumnSQLType(ddPGSQL, &name, nullptr, TBase::dbtADO), "VARCHAR(30) NOT NULL");
  // Widened: an FMTBcd field keeps its digits and decimals instead of becoming FLOAT(n).
  TFieldDef fmt{"Exact", ftFMTBcd, 4, false, 15};
  EXPECT_EQ(GetColumnSQLType(ddPGSQL, &fmt, nullptr, TBase::dbtADO), "DECIMAL(15, 4)");

  TmoxColDef memo;
  memo.DataType = ftMemo;
  memo.DefaultValue = "''";
  memo.Required = true;
  EXPECT_EQ(GetColumnSQLType(ddFB, nullptr, &memo, TBase::dbtIB), "BLOB SUB_TYPE 1 DEFAULT '' NOT NULL");
  // A column definition wins over a field definition.
  EXPECT_EQ(GetColumnSQLType(ddFB, &name, &memo, TBase::dbtIB), "BLOB SUB_TYPE 1 DEFAULT '' NOT NULL");
  TmoxColDef autoinc;
  autoinc.DataType = ftAutoInc;
  EXPECT_EQ(GetColumnSQLType(ddMSSQL, nullptr, &autoinc, TBase::dbtADO), "FLOAT");
  EXPECT_EQ(GetColumnSQLType(ddMYSQL, nullptr, &autoinc, TBase::dbtADO), "INTEGER");
  EXPECT_EQ(GetColumnSQLType(ddACCESS, nullptr, &autoinc, TBase::dbtADO), "COUNTER");
}

}  // namespace
