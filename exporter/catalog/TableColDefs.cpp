/*
 * Fills a TmoxColDefs with the columns of one table by reading the server's catalog.
 * InterBase/Firebird, PostgreSQL, Oracle and SQL Server each have a reader that runs catalog
 * queries through ICatalogQuery. For each row it starts a column with NewColumn, reads type, size,
 * scale, default and nullability, and ends it with FinishColumn. GetTableColDefs prepares table
 * and owner names for the kind and runs the reader inside Trapped, so a failure keeps the columns
 * read so far. Only when no column was read does it fall back to an empty "select * ... where 1=2"
 * and copy that result's field definitions.
 */
#include "TableColDefs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "Identifiers.h"
#include "SqlQuote.h"
#include "StrUtil.h"

namespace catalog_sql {
// The Oracle and SQL Server texts stop in the middle of their WHERE clause: their readers append
// an owner condition and ORDER BY 1. Every text binds the table, and the owner or schema, as
// parameters.
const std::string_view kOracleColumns =
    "select c.column_id as FIELD_POSITION, c.column_name as FIELD_NAME, c.data_type as "
    "TYPE_NAME, c.CHAR_LENGTH as CHAR_LENGTH, c.data_length as FIELD_LENGTH, c.DATA_PRECISION as "
    "FIELD_PRECISION, c.DATA_SCALE as FIELD_SCALE, c.nullable as IS_NULLABLE, cast('' as "
    "char(1)) as COMPUTED_SOURCE, c.data_default as DEFAULT_SOURCE from sys.all_tab_columns c "
    "where c.table_name = :TableName";
// The runs of blanks belong to the text.
const std::string_view kInterBaseColumns =
    "select rf.RDB$FIELD_POSITION as FIELD_POSITION, rf.rdb$field_name as FIELD_NAME, "
    "f.rdb$field_type as FIELD_TYPE, t.rdb$type_name as TYPE_NAME, f.rdb$character_length as "
    "CHARACT_LENGTH, f.rdb$field_length as FIELD_LENGTH, f.RDB$FIELD_PRECISION as "
    "FIELD_PRECISION, f.RDB$FIELD_SCALE as FIELD_SCALE, cs.rdb$character_set_name as "
    "CHARACTER_SET, cs.rdb$BYTES_PER_CHARACTER as BYTES_PER_CHARACTER, (select "
    "rdb$collation_name from rdb$collations  where rdb$character_set_id = f.rdb$character_set_id "
    "   and rdb$collation_id = rf.rdb$collation_id) as COLLATION_NAME, rf.rdb$default_source as "
    "DEFAULT_SOURCE, rf.rdb$null_flag as NOT_NULL, f.RDB$FIELD_SUB_TYPE as FIELD_SUB_TYPE, "
    "f.RDB$SEGMENT_LENGTH as SEGMENT_LENGTH, f.rdb$computed_source as COMPUTED_SOURCE from "
    "rdb$types t join rdb$fields f on (t.rdb$type = f.rdb$field_type) left outer join "
    "rdb$character_sets cs on (cs.rdb$character_set_id = f.rdb$character_set_id) join "
    "rdb$relation_fields rf on (f.rdb$field_name = rf.rdb$field_source) where f.rdb$field_name = "
    "rf.rdb$field_source   and t.rdb$type = f.rdb$field_type   and t.RDB$FIELD_NAME = "
    "'RDB$FIELD_TYPE'   and rf.rdb$relation_name = :TableName order by 1";
// Table and owner are bound, never pasted into the text.
const std::string_view kSqlServerColumns =
    "SELECT c.colorder as FIELD_POSITION, cast(c.name as varchar(128)) AS FIELD_NAME, "
    "cast(t.name as varchar(128)) AS TYPE_NAME, c.prec as CHAR_LENGTH, c.length as FIELD_LENGTH, "
    "c.xprec as FIELD_PRECISION, c.xscale as FIELD_SCALE, cast(p.value as varchar(4000)) AS "
    "FIELD_DESCR, cast(co.text as varchar(4000)) as DEFAULT_SOURCE, (select cast(text as "
    "varchar(4000))  from syscomments  where id = c.id    and c.iscomputed = 1    and number = "
    "c.colid) as COMPUTED_SOURCE, cast(c.collation as varchar(128)) as COLLATION_NAME, "
    "c.isnullable as IS_NULLABLE FROM syscolumns c INNER JOIN systypes t ON c.xtype = t.xtype "
    "LEFT JOIN sysobjects o ON c.id = o.id LEFT OUTER JOIN sysproperties p ON (p.smallid = "
    "c.colid AND p.id = c.id) LEFT OUTER JOIN syscomments co ON c.cdefault = co.id, sysusers u "
    "WHERE t.name <> 'sysname'   AND u.uid = o.uid   AND o.name = :TableName ";
// The same on the catalog views of newer servers.
const std::string_view kSqlServerColumnsNew =
    "SELECT c.column_id as FIELD_POSITION, cast(c.name as varchar(128)) AS FIELD_NAME, "
    "cast(t.name as varchar(128)) AS TYPE_NAME, c.precision as CHAR_LENGTH, c.max_length as "
    "FIELD_LENGTH, c.precision as FIELD_PRECISION, c.scale as FIELD_SCALE, cast(p.value as "
    "varchar(4000)) AS FIELD_DESCR, cast(co.text as varchar(4000)) as DEFAULT_SOURCE, (select "
    "cast(text as varchar(4000))  from syscomments  where id = c.object_id    and c.is_computed "
    "= 1    and number = c.column_id) as COMPUTED_SOURCE, cast(c.collation_name as varchar(128)) "
    "as COLLATION_NAME, cast(c.is_nullable as varchar(1)) as IS_NULLABLE FROM sys.all_columns c "
    "INNER JOIN systypes t ON c.system_type_id = t.xtype LEFT JOIN sys.all_objects o ON "
    "c.object_id = o.object_id LEFT OUTER JOIN sys.extended_properties p ON (p.major_id = "
    "c.object_id AND p.minor_id = c.column_id) LEFT OUTER JOIN syscomments co ON "
    "c.default_object_id = co.id, sysusers u WHERE t.name <> 'sysname'   AND u.uid = o.schema_id "
    "  AND o.name = :TableName ";
// Defaults through pg_get_expr (adsrc is gone since PostgreSQL 12); dropped columns left out.
const std::string_view kPostgresColumns =
    "SELECT a.attnum as FIELD_POSITION, a.attname AS FIELD_NAME, CASE t.typname WHEN 'int2' THEN "
    "'smallint' WHEN 'int4' THEN 'integer' WHEN 'int8' THEN 'bigint' WHEN 'bpchar' THEN "
    "'character' WHEN 'varchar' THEN 'character varying' WHEN 'float4' THEN 'real' WHEN 'float8' "
    "THEN 'double precision' ELSE t.typname END AS FIELD_TYPE, NULL as DATA_TYPE, CASE WHEN "
    "a.atttypmod >= 0 THEN a.atttypmod - 4 ELSE a.attlen END as CHARACT_LENGTH, CASE atttypid "
    "WHEN 21 /*int2*/ THEN 16 WHEN 23 /*int4*/ THEN 32 WHEN 20 /*int8*/ THEN 64 WHEN 1700 "
    "/*numeric*/ THEN CASE WHEN atttypmod = -1 THEN null ELSE ((atttypmod - 4) >> 16) & 65535 "
    "END WHEN 700 /*float4*/ THEN 24 /*FLT_MANT_DIG*/ WHEN 701 /*float8*/ THEN 53 "
    "/*DBL_MANT_DIG*/ ELSE null END AS FIELD_PRECISION, CASE WHEN atttypid IN (21, 23, 20) THEN "
    "0 WHEN atttypid IN (1700) THEN CASE WHEN atttypmod = -1 THEN null ELSE (atttypmod - 4) & "
    "65535 END ELSE null END AS FIELD_SCALE, CASE WHEN a.attnotnull THEN 'NO' ELSE 'YES' END AS "
    "is_nullable, pg_get_expr(ad.adbin, ad.adrelid) AS DEFAULT_SOURCE, cd.description AS comment "
    "FROM pg_class c join pg_namespace nsp on nsp.oid = c.relnamespace INNER JOIN pg_attribute a "
    "ON (a.attnum > 0 AND NOT a.attisdropped AND a.attrelid = c.oid) INNER JOIN pg_type t ON "
    "(t.oid=a.atttypid) LEFT JOIN pg_attrdef ad ON (ad.adrelid = c.oid AND ad.adnum = a.attnum "
    "AND a.atthasdef) LEFT JOIN pg_description cd ON (cd.objoid = c.oid AND cd.objsubid = "
    "a.attnum) WHERE c.relname = :TableName AND nsp.nspname = :SchemaName ORDER BY a.attnum";
}  // namespace catalog_sql

namespace {

using enum TDBDrv;

std::string Trimmed(std::string_view s) { return std::string(Trim(s)); }
// Lowering only ASCII keeps the byte length, which ReplaceAllNoCase relies on.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

// A catalog value that should be a number; anything else aborts the reader like a failed query.
int Number(const std::string& text) {
  const std::string t = Trimmed(text);
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(t.c_str(), &end, 10);
  if (t.empty() || *end != 0 || errno != 0 || v < INT32_MIN || v > INT32_MAX)
    throw ECatalogQueryError("catalog value '" + t + "' is not a number");
  return static_cast<int>(v);
}

// Empty and "0" both count as not given, so a scale of 0 leaves Prec at -1.
bool Given(const std::string& v) { return !v.empty() && v != "0"; }

// The position of the first dot outside double quotes, npos when none.
std::size_t FirstDot(std::string_view name, std::size_t from = 0) {
  bool quoted = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '"') quoted = !quoted;
    else if (name[i] == '.' && !quoted && i >= from) return i;
  }
  return std::string_view::npos;
}

// Matches are found in a lowered copy, whose positions match `text` because lowering keeps
// lengths. The search resumes after the inserted text, so a replacement containing `what` is not
// replaced again.
std::string ReplaceAllNoCase(std::string text, std::string_view what, std::string_view with) {
  const std::string lw = Lower(what);
  for (std::size_t pos = 0;;) {
    pos = Lower(text).find(lw, pos);
    if (pos == std::string::npos) return text;
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
}

// Starts a column definition from the common fields of a catalog row.
TmoxColDef& NewColumn(TmoxColDefs& defs, const ICatalogQuery& q, bool has_computed) {
  TmoxColDef& d = defs.Add();
  d.Name = Trimmed(q.Value("FIELD_NAME"));
  if (has_computed) d.Computed = Trimmed(q.Value("COMPUTED_SOURCE"));
  // -1 marks a size or scale the catalog did not give; the readers overwrite them only when it
  // does.
  d.Size = -1;
  d.Prec = -1;
  return d;
}

void FinishColumn(TmoxColDef& d, std::string type) {
  // DataType is derived before type is moved into SQLType; swapping the two lines would read a
  // moved-from string.
  d.DataType = SQLTypeToFieldType(type);
  d.SQLType = std::move(type);
}

void ReadOracle(ICatalogQuery& q, std::string table, std::string owner, TmoxColDefs& defs) {
  std::string sql(catalog_sql::kOracleColumns);
  // Without an owner the session user is asked for. If even that is empty, the query switches to
  // the current user's tables view and gets no owner condition.
  if (owner.empty()) {
    q.Open("select user from dual");
    if (q.Next()) owner = Trimmed(q.Value("USER"));
  }
  if (!owner.empty()) sql += " and c.OWNER = :Owner";
  else sql = ReplaceAllNoCase(sql, "sys.all_tab_columns", "sys.user_tab_columns");
  sql += " ORDER BY 1";
  // run reports whether any row came back, so the caller can retry with another spelling.
  auto run = [&](const std::string& t) {
    TQueryParams params{{"TableName", t}};
    if (!owner.empty()) params.emplace_back("Owner", owner);
    q.Open(sql, params);
    bool any = false;
    while (q.Next()) {
      any = true;
      TmoxColDef& d = NewColumn(defs, q, true);
      std::string type = Trimmed(q.Value("TYPE_NAME"));
      const std::string char_length = q.Value("CHAR_LENGTH");
      const std::string field_length = q.Value("FIELD_LENGTH");
      const std::string precision = q.Value("FIELD_PRECISION");
      const std::string scale = q.Value("FIELD_SCALE");
      // A non-zero CHAR_LENGTH is the size in characters, and RAW takes FIELD_LENGTH. Otherwise
      // precision and scale are used: "10" and "2" give Size 10, Prec 2.
      if (Given(char_length)) d.Size = Number(char_length);
      else if (type == "RAW" && !field_length.empty()) d.Size = Number(field_length);
      else if (Given(precision)) {
        d.Size = Number(precision);
        if (Given(scale)) d.Prec = Number(scale);
      }
      const std::string def = Trimmed(q.Value("DEFAULT_SOURCE"));
      if (!def.empty()) d.DefaultValue = def;
      // Anything but "Y" makes the column required.
      d.Required = AsciiUpperCase(q.Value("IS_NULLABLE")) != "Y";
      FinishColumn(d, std::move(type));
    }
    return any;
  };
  // Oracle keeps unquoted names upper-cased, so a lower-case name that finds nothing is retried
  // upper-cased; the comment query below then uses that spelling.
  if (!run(table) && table != AsciiUpperCase(table)) {
    table = AsciiUpperCase(table);
    run(table);
  }
  // Comments are a bonus: their query may fail alone.
  try {
    std::string csql =
        "SELECT cc.column_name, cc.comments FROM sys.all_col_comments cc, sys.all_tab_columns c "
        "WHERE c.table_name = :TableName and c.column_name = cc.column_name "
        "and cc.comments is not null and cc.table_name = :TableName ";
    // Here the owner is compared upper-cased, unlike the column query, which binds it as given.
    csql += owner.empty() ? "AND c.owner = USER AND cc.owner = USER "
                          : "AND c.owner = upper(:Owner) and cc.owner = upper(:Owner) ";
    csql += "ORDER BY c.column_id";
    TQueryParams params{{"TableName", table}};
    if (!owner.empty()) params.emplace_back("Owner", owner);
    q.Open(csql, params);
    // Comments are matched to columns by name; rows with no matching column are ignored.
    while (q.Next())
      if (TmoxColDef* d = defs.ColDefByName(Trimmed(q.Value("COLUMN_NAME"))))
        d->Comment = Trimmed(q.Value("COMMENTS"));
  } catch (const std::exception&) {
  }
}

void ReadInterBase(ICatalogQuery& q, const std::string& table, TmoxColDefs& defs) {
  std::string sql(catalog_sql::kInterBaseColumns);
  try {
    q.Open(sql, {{"TableName", table}});
  } catch (const ECatalogQueryError& e) {
    // Servers without RDB$FIELD_PRECISION.
    if (std::string_view(e.what()).find("RDB$FIELD_PRECISION") == std::string_view::npos) throw;
    // Every occurrence becomes the literal -1, which the NUMERIC/DECIMAL branch below reads as no
    // precision.
    for (std::size_t p; (p = sql.find("f.RDB$FIELD_PRECISION")) != std::string::npos;)
      sql.replace(p, std::string_view("f.RDB$FIELD_PRECISION").size(), "-1");
    q.Open(sql, {{"TableName", table}});
  }
  while (q.Next()) {
    TmoxColDef& d = NewColumn(defs, q, true);
    // FIELD_TYPE is a code that the switch turns into a type name; a missing FIELD_SUB_TYPE counts
    // as 0.
    const int field_type = Number(q.Value("FIELD_TYPE"));
    const std::string sub_text = Trimmed(q.Value("FIELD_SUB_TYPE"));
    const int sub = sub_text.empty() ? 0 : Number(sub_text);
    std::string type;
    switch (field_type) {
      case 7: case 8: case 16: {
        static const char* const kWhole[] = {"SMALLINT", "INTEGER", "BIGINT"};
        // Sub-types 1 and 2 turn an integer storage type into NUMERIC or DECIMAL; any other
        // sub-type keeps the integer name.
        type = sub == 1 ? "NUMERIC" : sub == 2 ? "DECIMAL" : kWhole[field_type == 7 ? 0 : field_type == 8 ? 1 : 2];
        const std::string precision = Trimmed(q.Value("FIELD_PRECISION"));
        // DECIMAL keeps its digits and scale as NUMERIC does.
        if ((sub == 1 || sub == 2) && precision != "-1") {
          d.Size = Number(precision);
          // The catalog scale is negated: a FIELD_SCALE of -2 gives Prec 2.
          d.Prec = -Number(q.Value("FIELD_SCALE"));
        }
        break;
      }
      case 9: type = "QUAD"; break;
      case 10: type = "FLOAT"; break;
      case 12: type = "DATE"; break;
      case 13: type = "TIME"; break;
      case 14: case 37: case 40:
        type = field_type == 14 ? "CHAR" : field_type == 37 ? "VARCHAR" : "CSTRING";
        // Size in characters is bytes divided by bytes per character, with a divisor of at least
        // 1: 40 bytes at 4 per character give 10.
        d.Size = Number(q.Value("FIELD_LENGTH")) / std::max(1, Number(q.Value("BYTES_PER_CHARACTER")));
        break;
      case 27: type = "DOUBLE PRECISION"; break;
      case 35: type = "TIMESTAMP"; break;
      case 45: type = "BLOB_ID"; break;
      // A blob keeps its sub-type number in the type name.
      case 261: type = "BLOB SUB_TYPE " + std::to_string(sub); break;
      default: type = "?";
    }
    // Computed columns get neither a default nor a NOT NULL flag.
    if (d.Computed.empty()) {
      std::string def = Trimmed(q.Value("DEFAULT_SOURCE"));
      // The source text includes the DEFAULT keyword, matched ignoring case: "DEFAULT 0" gives
      // "0".
      if (SameText(std::string_view(def).substr(0, 8), "default ")) def = Trimmed(def.substr(8));
      d.DefaultValue = def;
      d.Required = Trimmed(q.Value("NOT_NULL")) == "1";
    }
    FinishColumn(d, std::move(type));
  }
}

void ReadSqlServer(ICatalogQuery& q, const std::string& table, const std::string& owner, TmoxColDefs& defs) {
  // Appends the same owner condition and ORDER BY 1 to either query text, so one params list
  // serves both.
  auto text = [&](std::string_view head) {
    std::string sql(head);
    if (!owner.empty()) sql += "and u.name = :Owner ";
    return sql + "ORDER BY 1";
  };
  TQueryParams params{{"TableName", table}};
  if (!owner.empty()) params.emplace_back("Owner", owner);
  try {
    q.Open(text(catalog_sql::kSqlServerColumns), params);
  } catch (const ECatalogQueryError& e) {
    // Only a missing sysproperties table selects the catalog-view query; any other error goes up
    // to Trapped.
    if (std::string_view(e.what()).find("Invalid object name 'sysproperties'") == std::string_view::npos) throw;
    q.Open(text(catalog_sql::kSqlServerColumnsNew), params);
  }
  // Types whose CHAR_LENGTH is not a declared size; their columns keep Size -1.
  static constexpr std::string_view kNoSize[] = {
      "datetime", "smalldatetime", "timestamp", "int", "tinyint", "smallint", "bigint", "real",
      "money", "smallmoney", "sql_variant", "bit", "sysname", "uniqueidentifier"};
  while (q.Next()) {
    TmoxColDef& d = NewColumn(defs, q, true);
    std::string type;
    // A computed column keeps an empty type and gets no size, default or nullability.
    if (d.Computed.empty()) {
      type = Trimmed(q.Value("TYPE_NAME"));
      const std::string char_length = Trimmed(q.Value("CHAR_LENGTH"));
      const bool sized = std::none_of(std::begin(kNoSize), std::end(kNoSize),
                                      [&](std::string_view t) { return SameText(t, type); });
      if (Given(char_length) && sized) {
        d.Size = Number(char_length);
        const std::string scale = Trimmed(q.Value("FIELD_SCALE"));
        if (Given(scale)) d.Prec = Number(scale);
      }
      // The default text is kept untrimmed.
      const std::string def = q.Value("DEFAULT_SOURCE");
      if (!def.empty()) d.DefaultValue = def;
      const std::string nullable = Trimmed(q.Value("IS_NULLABLE"));
      // Both queries are read the same way: a value starting with "1" or "T" is nullable, and
      // anything else, empty included, makes the column required.
      d.Required = !(nullable.starts_with("1") || nullable.starts_with("T"));
    }
    FinishColumn(d, std::move(type));
  }
}

void ReadPostgres(ICatalogQuery& q, std::string_view name, TmoxColDefs& defs) {
  std::string schema, table;
  // The search starts at 1, so a leading dot is never the schema separator, and dots inside quotes
  // are skipped; both parts lose their quotes.
  const std::size_t dot = FirstDot(name, 1);
  if (dot != std::string_view::npos) {
    schema = UnquoteIdentifier(name.substr(0, dot));
    table = UnquoteIdentifier(name.substr(dot + 1));
  } else {
    table = UnquoteIdentifier(name);
    // Without a schema, the session's current schema is bound.
    q.Open("select current_schema()");
    if (q.Next()) schema = q.Value("current_schema");
  }
  q.Open(catalog_sql::kPostgresColumns, {{"TableName", table}, {"SchemaName", schema}});
  // Type names of other kinds are mapped to PostgreSQL names; the query itself already renamed
  // int2, int4 and the like.
  static constexpr std::pair<std::string_view, std::string_view> kRenames[] = {
      {"tinyint", "smallint"}, {"bit", "bool"}, {"datetime", "timestamp"},
      {"uniqueidentifier", "uuid"}, {"nvarchar", "varchar"}, {"nchar", "char"},
      {"ntext", "text"}, {"money", "numeric"}, {"decimal", "numeric"},
      {"float", "double precision"}, {"image", "bytea"}};
  // Types without a length; only types outside this list read precision, scale or length.
  static constexpr std::string_view kNoSize[] = {
      "bytea", "text", "bool", "regproc", "double precision", "real", "int", "smallint",
      "integer", "bigint", "oid", "name", "abstime", "date"};
  while (q.Next()) {
    TmoxColDef& d = NewColumn(defs, q, false);
    std::string type = Lower(Trim(q.Value("FIELD_TYPE")));
    for (const auto& [from, to] : kRenames)
      if (type == from) { type = to; break; }
    if (std::find(std::begin(kNoSize), std::end(kNoSize), type) == std::end(kNoSize)) {
      const std::string precision = q.Value("FIELD_PRECISION"), scale = q.Value("FIELD_SCALE");
      const std::string length = Trimmed(q.Value("CHARACT_LENGTH"));
      // When the query gives both, they are digits and scale: numeric(10,2) yields Size 10, Prec
      // 2.
      if (!precision.empty() && !scale.empty()) {
        d.Size = Number(precision);
        d.Prec = Number(scale);
      } else if (!length.empty() && length != "-1") {
        d.Size = Number(length);
      }
    }
    const std::string def = Trimmed(q.Value("DEFAULT_SOURCE"));
    if (!def.empty()) d.DefaultValue = def;
    // The query writes 'YES' or 'NO'; anything but YES makes the column required.
    d.Required = AsciiUpperCase(Trim(q.Value("is_nullable"))) != "YES";
    d.Comment = Trimmed(q.Value("comment"));
    FinishColumn(d, std::move(type));
  }
}

// Runs a reader; whatever it read before a failure stays.
template <class Reader>
void Trapped(Reader&& reader) {
  try {
    reader();
  } catch (const std::exception&) {
  }
}

// Kinds for which the ADO bracket retry in GetTableColDefs is allowed.
bool FileKind(TDBDrv k) {
  switch (k) {
    case ddDBASE: case ddPDOX: case ddTXT: case ddHTML: case ddACCESS: case ddLotus:
    case ddExcel: case ddCSV: case ddVFoxPro: return true;
    default: return false;
  }
}

}  // namespace

std::string NormalizeOracleName(std::string_view name) {
  // A part needs quotes when it starts with a digit or holds a character other than ASCII letters,
  // digits, #, $, _ and the dot. A dot alone never forces quotes, so scott.emp stays as it is.
  auto needs = [](std::string_view p) {
    if (!p.empty() && p[0] >= '0' && p[0] <= '9') return true;
    return std::any_of(p.begin(), p.end(), [](char c) {
      return !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               c == '#' || c == '$' || c == '.' || c == '_');
    });
  };
  auto part = [&](std::string_view p) {
    return IsDoubleQuoted(p) || !needs(p) ? std::string(p) : QuoteIdentifier(p);
  };
  if (IsDoubleQuoted(name)) {
    // "owner.table" in one pair of quotes becomes two quoted parts.
    const std::string inner = UnquoteIdentifier(name);
    const std::size_t dot = inner.find('.');
    // The split needs text on both sides of the dot and no quote inside; otherwise the quoted name
    // is returned as given.
    if (dot != std::string::npos && dot >= 1 && dot + 1 < inner.size() && inner.find('"') == std::string::npos)
      return QuoteIdentifier(inner.substr(0, dot)) + "." + QuoteIdentifier(inner.substr(dot + 1));
    return std::string(name);
  }
  if (!needs(name)) return std::string(name);
  // The name is split at the first dot outside quotes and each part is quoted only if it needs it.
  // So scott.my-tab gives scott."my-tab", and a part already in quotes is kept.
  const std::size_t dot = FirstDot(name);
  // With no dot, the whole name is quoted.
  if (dot == std::string_view::npos) return QuoteIdentifier(name);
  return part(name.substr(0, dot)) + "." + part(name.substr(dot + 1));
}

void GetTableColDefs(std::string_view table_name, TDBDrv kind, ICatalogQuery& probe, TmoxColDefs& col_defs) {
  std::string name(table_name);
  // InterBase and Firebird keep unquoted names upper-cased, so the upper-cased name is used both
  // for the lookup and for the fallback.
  if (kind == ddIB || kind == ddFB) {
    name = AsciiUpperCase(name);
    Trapped([&] { ReadInterBase(probe, name, col_defs); });
  } else if (kind == ddPGSQL) {
    Trapped([&] { ReadPostgres(probe, name, col_defs); });
  } else if (kind == ddORA) {
    name = NormalizeOracleName(name);
    std::string owner, table = name;
    // The owner is split off at a dot from position 1 and outside quotes. A quoted owner loses its
    // quotes, and an unquoted one is upper-cased to match the catalog.
    const std::size_t dot = FirstDot(name, 1);
    if (dot != std::string::npos) {
      owner = name.substr(0, dot);
      owner = IsDoubleQuoted(owner) ? UnquoteIdentifier(owner) : AsciiUpperCase(owner);
      table = name.substr(dot + 1);
    }
    // The catalog holds the name without its quotes.
    table = UnquoteIdentifier(table);
    Trapped([&] { ReadOracle(probe, table, owner, col_defs); });
  } else if (kind == ddMSSQL) {
    std::string owner, table = name;
    // The name is split at its first dot without regard to quotes, and both parts are bound as
    // given.
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) {
      owner = name.substr(0, dot);
      table = name.substr(dot + 1);
    }
    Trapped([&] { ReadSqlServer(probe, table, owner, col_defs); });
  }
  // Any column read ends the work here. The fallback runs for kinds without a reader and for
  // readers that found nothing or failed before the first row.
  if (col_defs.Count() > 0) return;

  // No catalog reader, or it found nothing: the columns of an empty select on the table.
  const TDBInfoBaseType base = probe.BaseType();
  const bool ado = base == TDBInfoBaseType::dbtADO;
  try {
    // 1=2 returns no rows, so only the field definitions are read, using the name as prepared
    // above.
    probe.Open("select * from " + QuoteTableName(name, true, kind, base) + " where 1=2");
  } catch (const ECatalogQueryError& e) {
    const bool bracketed = name.size() >= 2 && name.front() == '[' && name.back() == ']';
    // The retry happens only for ADO on a file kind whose error mentions FROM; every other failure
    // goes to the caller.
    if (!(ado && !bracketed && FileKind(kind) &&
          std::string_view(e.what()).find("FROM") != std::string_view::npos))
      throw;
    try {
      // The name loses its double quotes and gets brackets instead: "my table" becomes [my table].
      const std::string bare = IsDoubleQuoted(name) ? UnquoteIdentifier(name) : name;
      probe.Open("select * from " + QuoteIdentifier(bare, TQuoteStyle::Bracket) + " where 1=2");
    } catch (const std::exception&) {
      // If the bracketed retry fails too, the result is an empty column list rather than an error.
      return;
    }
  }
  // Each field definition of the empty result becomes a column.
  for (const TFieldDef& def : probe.FieldDefs()) col_defs.Add().Assign(def);
}
