// The column type of a field type on each database kind.
//
// Where the plain kind-by-type rule would lose data or give a type the target rejects, a wider
// or valid type is chosen; each such place says so (the table test marks these rows).
#include <algorithm>
#include <initializer_list>

#include "ColDefs.h"

namespace {

using enum TDBDrv;
using enum TFieldType;

bool In(TDBDrv k, std::initializer_list<TDBDrv> kinds) {
  return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

std::string Num(int v) { return std::to_string(v); }

// Kinds whose text columns follow the file-database character rule.
bool FileCharKind(TDBDrv k) {
  return In(k, {ddDBASE, ddPDOX, ddTXT, ddHTML, ddACCESS, ddLotus, ddExcel, ddXML, ddCSV});
}

std::string FileCharType(TDBDrv k, int n, TDBInfoBaseType base) {
  if (k == ddACCESS) return n > 255 ? "MEMO" : "TEXT(" + Num(n) + ")";
  if (k == ddPDOX && base != TDBInfoBaseType::dbtADO) return n > 255 ? "MEMO" : "CHAR(" + Num(n) + ")";
  if (k == ddDBASE) {
    if (n == 255) return "CHAR(254)";
    if (n > 255) return "MEMO";
  }
  return "CHAR(" + Num(n) + ")";
}

// "(n)" when the scale is unknown, else "(n, s)".
std::string SizeSuffix(int n, int s) {
  return s < 0 ? "(" + Num(n) + ")" : "(" + Num(n) + ", " + Num(s) + ")";
}

std::string BdeNativeType(TFieldType t, TDBDrv k, int n, int s, TDBInfoBaseType base) {
  switch (t) {
    case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar:
      return FileCharType(k, n, base);
    case ftBoolean: return "BOOLEAN";
    case ftBCD: case ftFMTBcd: return "DECIMAL(" + Num(n) + ", " + Num(s) + ")";
    case ftAutoInc: return "AUTOINC";
    case ftBlob: case ftTypedBinary: return "BLOB(" + Num(n) + ", 2)";
    case ftMemo: case ftWideMemo: return "BLOB(" + Num(n) + ", 1)";
    case ftGraphic: return "BLOB(" + Num(n) + ", 5)";
    case ftFmtMemo: return "BLOB(" + Num(n) + ", 3)";
    case ftParadoxOle: case ftDBaseOle: return "BLOB(" + Num(n) + ", 4)";
    default: return {};
  }
}

std::string GeneralType(TFieldType t, TDBDrv k, int n, int s, TDBInfoBaseType base) {
  switch (t) {
    case ftString: case ftWideString:
      if (FileCharKind(k)) return FileCharType(k, n, base);
      if (k == ddORA) return "VARCHAR2(" + Num(n) + ")";
      if (In(k, {ddMSSQL, ddSYBASE})) return "NVARCHAR(" + Num(n) + ")";
      if (k == ddVFoxPro) return "CHAR(" + Num(n) + ")";
      return "VARCHAR(" + Num(n) + ")";
    case ftFixedChar: case ftFixedWideChar:
      if (FileCharKind(k)) return FileCharType(k, n, base);
      return "CHAR(" + Num(n) + ")";
    case ftSmallint: return k == ddVFoxPro ? "INTEGER" : "SMALLINT";
    case ftInteger: return "INTEGER";
    case ftWord: return "INTEGER";  // 0..65535 fits neither SMALLINT nor TINYINT
    case ftBoolean:
      if (In(k, {ddTXT, ddCSV})) return "TEXT(1)";
      if (In(k, {ddIB, ddFB, ddORA})) return "VARCHAR(1)";
      if (k == ddPGSQL) return "BOOLEAN";
      if (In(k, {ddMSSQL, ddSYBASE})) return "BIT";
      if (k == ddMYSQL) return "TINYINT(1)";
      if (k == ddINFORMIX) return "INTEGER";
      if (k == ddDB2) return "SMALLINT";
      return "LOGICAL";
    case ftFMTBcd:
      // Exact decimals stay exact: never FLOAT.
      if (n > 0) return (k == ddORA ? "NUMBER" : "DECIMAL") + SizeSuffix(n, s);
      if (k == ddORA) return "NUMBER";
      if (k == ddPGSQL) return "NUMERIC";
      return "DECIMAL(18, 4)";
    case ftFloat:
      if (In(k, {ddIB, ddFB, ddPGSQL, ddORA, ddMSSQL, ddMYSQL, ddINFORMIX, ddDB2}) && n > 0 && s >= 0)
        return (k == ddORA ? "NUMBER" : "DECIMAL") + SizeSuffix(n, s);
      // A double stays a double: FLOAT alone is single precision on MariaDB, Firebird and
      // InterBase, and FLOAT(n) is for n up to 24 on most servers.
      if (In(k, {ddIB, ddFB})) return "DOUBLE PRECISION";
      if (k == ddMYSQL) return "DOUBLE";
      return "FLOAT";
    case ftBCD:
      if (In(k, {ddIB, ddFB, ddPGSQL, ddORA, ddMSSQL, ddMYSQL, ddINFORMIX, ddDB2}) && n > 0)
        return (s < 0 ? "FLOAT" : k == ddORA ? "NUMBER" : "DECIMAL") + SizeSuffix(n, s);
      return "FLOAT";
    case ftCurrency:
      if (In(k, {ddIB, ddFB})) return "NUMERIC(18, 4)";
      if (In(k, {ddORA, ddVFoxPro})) return "FLOAT";
      if (In(k, {ddMYSQL, ddDB2})) return "DECIMAL(19, 4)";
      if (k == ddINFORMIX) return "MONEY" + (n > 0 ? SizeSuffix(n, s) : "(19, 4)");
      return "MONEY";
    case ftDate: return In(k, {ddMSSQL, ddSYBASE}) ? "DATETIME" : "DATE";
    case ftTime:
      if (k == ddDBASE) return "TEXT(12)";
      if (k == ddORA) return "DATE";
      if (k == ddVFoxPro) return "DATETIME";
      return "TIME";
    case ftDateTime:
      if (In(k, {ddDBASE, ddORA})) return "DATE";
      if (In(k, {ddMSSQL, ddMYSQL, ddSYBASE, ddVFoxPro})) return "DATETIME";
      return "TIMESTAMP";
    case ftBytes:
      if (In(k, {ddDBASE, ddTXT, ddHTML, ddLotus, ddExcel, ddXML, ddCSV})) return "VARCHAR(" + Num(n) + ")";
      if (k == ddACCESS) return "BINARY(" + Num(std::min(n, 255)) + ")";
      if (In(k, {ddMSSQL, ddMYSQL, ddSYBASE})) return "BINARY(" + Num(n) + ")";
      if (k == ddVFoxPro) return "CHAR(" + Num(n) + ")";
      // BYTES(n) is no type of PostgreSQL or Firebird.
      if (k == ddPGSQL) return "bytea";
      if (In(k, {ddIB, ddFB})) return "CHAR(" + Num(n) + ") CHARACTER SET OCTETS";
      return "BYTES(" + Num(n) + ")";
    case ftVarBytes:
      if (In(k, {ddDBASE, ddTXT, ddHTML, ddLotus, ddExcel, ddXML, ddCSV})) return "VARCHAR(" + Num(n) + ")";
      if (k == ddORA) return "RAW(" + Num(n) + ")";
      if (k == ddVFoxPro) return "CHAR(" + Num(n) + ")";
      // Neither PostgreSQL nor Firebird 3 knows VARBINARY.
      if (k == ddPGSQL) return "bytea";
      if (In(k, {ddIB, ddFB})) return "VARCHAR(" + Num(n) + ") CHARACTER SET OCTETS";
      return "VARBINARY(" + Num(n) + ")";
    case ftAutoInc:
      if (In(k, {ddDBASE, ddTXT, ddHTML, ddMYSQL, ddINFORMIX, ddDB2, ddLotus, ddExcel, ddXML, ddCSV}))
        return "INTEGER";
      // Firebird's FLOAT is single precision: ids above 2^24 would change.
      if (In(k, {ddIB, ddFB})) return "INTEGER";
      if (In(k, {ddORA, ddMSSQL, ddSYBASE})) return "FLOAT";
      if (k == ddPGSQL) return "INTEGER";  // COUNTER is no PostgreSQL type
      return "COUNTER";
    case ftBlob: case ftGraphic: case ftTypedBinary:
      if (In(k, {ddTXT, ddHTML, ddLotus, ddExcel, ddXML, ddCSV, ddVFoxPro})) return "TEXT(255)";
      if (In(k, {ddACCESS, ddMSSQL, ddSYBASE})) return "IMAGE";
      if (In(k, {ddIB, ddFB})) return "BLOB SUB_TYPE 0";
      if (k == ddPGSQL) return "bytea";
      return "BLOB";
    case ftMemo: case ftWideMemo:
      if (In(k, {ddDBASE, ddTXT, ddACCESS, ddLotus, ddCSV, ddVFoxPro})) return "MEMO";
      // TEXT(255), VARCHAR(255) and VARCHAR2(n) would cut longer memos: unbounded text instead.
      if (In(k, {ddPDOX, ddHTML, ddExcel, ddXML})) return "MEMO";
      if (In(k, {ddIB, ddFB})) return "BLOB SUB_TYPE 1";
      if (k == ddPGSQL) return "TEXT";
      if (k == ddORA) return "CLOB";
      if (k == ddMSSQL) return "NVARCHAR(MAX)";
      if (k == ddSYBASE) return "TEXT";
      if (k == ddMYSQL) return "MEDIUMTEXT";
      if (k == ddDB2) return "CLOB";
      return "BLOB";
    case ftFmtMemo:
      if (In(k, {ddTXT, ddHTML, ddLotus, ddExcel, ddXML, ddCSV, ddVFoxPro})) return "TEXT(255)";
      if (k == ddACCESS) return "LONGBINARY";
      if (In(k, {ddIB, ddFB})) return "BLOB SUB_TYPE 0";
      // BINARY alone holds one byte.
      if (k == ddMSSQL) return "VARBINARY(MAX)";
      if (k == ddSYBASE) return "IMAGE";
      if (k == ddPGSQL) return "bytea";  // BLOB is no PostgreSQL type
      return "BLOB";
    case ftLargeint:
      if (In(k, {ddPGSQL, ddMSSQL, ddSYBASE})) return "BIGINT";
      if (k == ddDB2) return "DECIMAL(19, 0)";
      // 64-bit values need a 64-bit type: INTEGER holds 32 bits except on SQLite.
      if (k == ddSQLite) return "INTEGER";
      if (k == ddORA) return "NUMBER(19)";
      if (k == ddIB) return "NUMERIC(18, 0)";
      if (IsFileFormatKind(k) || In(k, {ddACCESS, ddFoxPro, ddVFoxPro})) return "DECIMAL(19, 0)";
      return "BIGINT";
    case ftOraBlob: return k == ddORA ? "BLOB" : "VARCHAR(254)";
    case ftOraClob: return k == ddORA ? "CLOB" : "VARCHAR(254)";
    case ftGuid:
      if (In(k, {ddMSSQL, ddSYBASE})) return "UNIQUEIDENTIFIER";
      // A GUID is 38 characters of text; INTEGER cannot hold it.
      if (k == ddPGSQL) return "UUID";
      if (FileCharKind(k)) return FileCharType(k, 38, base);
      return "CHAR(38)";
    default: return "VARCHAR(254)";
  }
}

bool IsCharType(TFieldType t) {
  return t == ftString || t == ftWideString || t == ftFixedChar || t == ftFixedWideChar;
}

}  // namespace

std::string GetColumnSQLType(TDBDrv kind, const TFieldDef* field_def, const TmoxColDef* col_def,
                             TDBInfoBaseType base_type) {
  TFieldType t = ftUnknown;
  int n = 0, s = -1;
  bool required = false;
  std::string default_value;
  if (col_def) {
    t = col_def->DataType;
    n = col_def->Size;
    s = col_def->Prec;
    required = col_def->Required;
    default_value = col_def->DefaultValue;
  } else if (field_def) {
    t = field_def->DataType;
    n = field_def->Size;
    required = field_def->Required;
    if (t == ftBCD) {
      s = field_def->Size;  // a BCD field's size is its number of decimals
      n = 12;
    } else if (t == ftFMTBcd) {
      // Its digits and decimals, so the column stays exact.
      s = field_def->Size;
      n = field_def->Precision > 0 ? field_def->Precision : 18;
    }
  }
  if (t == ftBCD && In(kind, {ddDBASE, ddPDOX}) && n <= 0) n = 12;
  if (s > n) s = n;
  // A text or byte column of unknown length (0 or less) is unbounded, never VARCHAR(0).
  if (n <= 0 && IsCharType(t)) t = ftMemo;
  if (n <= 0 && (t == ftBytes || t == ftVarBytes)) t = ftBlob;

  std::string type;
  if (base_type == TDBInfoBaseType::dbtBDE && In(kind, {ddDBASE, ddPDOX}))
    type = BdeNativeType(t, kind, n, s, base_type);
  if (type.empty() && base_type == TDBInfoBaseType::dbtADO && kind == ddDBASE &&
      (t == ftBlob || t == ftGraphic || t == ftFmtMemo || t == ftParadoxOle || t == ftDBaseOle ||
       t == ftTypedBinary))
    type = "TEXT(254)";
  if (type.empty()) type = GeneralType(t, kind, n, s, base_type);
  if (!default_value.empty()) type += " DEFAULT " + default_value;
  if (required) type += " NOT NULL";
  return type;
}
