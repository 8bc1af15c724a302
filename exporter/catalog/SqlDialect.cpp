#include "SqlDialect.h"

#include <algorithm>
#include <string>

#include "StrUtil.h"

namespace {

#include "ReservedWords.inc"

using enum TDBDrv;
using Parse = TLiteralForm::Parse;

TSqlDialect Common() {
  TSqlDialect d;
  d.reserved = k_common;
  return d;
}

TSqlDialect PostgreSQL() {
  TSqlDialect d;
  d.reserved = k_postgresql;
  d.merge = TMergeForm::MergeOnValues;  // MERGE came with PostgreSQL 15
  d.merge_source = "(SELECT 1 AS one)";
  // A literal -0 is a numeric zero, which has no sign.
  d.literals.negative_zero = "-CAST(0 AS DOUBLE PRECISION)";
  return d;
}

TSqlDialect MariaDB() {
  TSqlDialect d;
  d.reserved = k_mariadb;
  d.merge = TMergeForm::InsertIfAbsent;
  d.one_row_from = " FROM DUAL";
  // The mariadb client drops the CR of a CR LF inside a literal; a backslash may be an escape.
  d.literals = {.concat_function = true,
                .char_prefix = "CHAR(",
                .char_suffix = " USING utf8mb4)",
                .carriage_returns_by_code = true,
                .backslashes_by_code = true};
  return d;
}

TSqlDialect SQLite() {
  TSqlDialect d;
  d.reserved = k_sqlite;
  d.merge = TMergeForm::InsertIfAbsent;  // ON CONFLICT would need a unique key
  d.alias_with_as = true;
  // The sqlite3 shell drops the CR of a CR LF; SQLite's own reading of decimal texts rounds
  // some of them to a neighbouring double.
  d.literals = {.char_prefix = "char(",
                .char_suffix = ")",
                .carriage_returns_by_code = true,
                .double_parse = Parse::Approximate,
                .negative_zero = "-0.0"};
  return d;
}

TSqlDialect InterBase() {
  TSqlDialect d;
  d.reserved = k_firebird;
  d.merge = TMergeForm::InsertIfAbsent;
  d.one_row_from = " FROM RDB$DATABASE";
  return d;
}

TSqlDialect Firebird() {
  TSqlDialect d = InterBase();
  d.merge = TMergeForm::MergeOnValues;
  d.merge_source = "RDB$DATABASE";
  // isql drops the CR of a CR LF; no literal may hold more than 64 kB, and joined texts stay
  // texts up to 32 kB: a longer one is joined as a text blob. Decimal texts beyond 2^53 digits
  // or powers of ten beyond 1e22 are read back rounded wrongly or refused.
  d.literals = {.char_prefix = "ascii_char(",
                .char_suffix = ")",
                .carriage_returns_by_code = true,
                .max_piece_bytes = 4000,
                .long_text_type = "BLOB SUB_TYPE TEXT",
                .double_parse = Parse::SingleRounding,
                .double_type = "DOUBLE PRECISION"};
  return d;
}

TSqlDialect WithMerge(TSqlDialect d, std::string_view one_row_from) {
  d.merge = TMergeForm::Merge;
  d.one_row_from = one_row_from;
  return d;
}

}  // namespace

const TSqlDialect& SqlDialectOf(TDBDrv kind) {
  static const TSqlDialect common = Common(), pg = PostgreSQL(), my = MariaDB(), lite = SQLite(),
                           ib = InterBase(), fb = Firebird(), ora = WithMerge(Common(), " FROM dual"),
                           db2 = WithMerge(Common(), " FROM SYSIBM.SYSDUMMY1"),
                           mssql = WithMerge(Common(), "");
  switch (kind) {
    case ddPGSQL: return pg;
    case ddMYSQL: return my;
    case ddSQLite: return lite;
    case ddIB: return ib;
    case ddFB: return fb;
    case ddORA: return ora;
    case ddDB2: return db2;
    case ddMSSQL: case ddTeradata: return mssql;
    default: return common;
  }
}

bool IsReservedWord(std::string_view name, TDBDrv kind) {
  const auto words = SqlDialectOf(kind).reserved;
  if (name.empty() || name.size() > 40) return false;
  const std::string up = AsciiUpperCase(name);
  return std::binary_search(words.begin(), words.end(), std::string_view(up));
}
