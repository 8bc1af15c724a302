/*
 * Serves a batch export's source from a folder of dBase and FoxPro table files.
 * LocalTableConnector checks each request with LocalTablesServe and that its database is an
 * existing folder, then hands back a TLocalTables over that folder. TLocalTables opens .dbf tables
 * itself through TDbfTable, read-only and ordered by an index key built from ParseSortFields. It
 * passes other local table files and every query to one TLocalDatabase, created on first need and
 * shared with TLocalSql. Each opening drops the record source of the one before. IsSafeFilterText
 * judges a filter text token by token.
 */
#include "BatchSource.h"

#include <filesystem>
#include <stdexcept>

#include "BatchMessages.h"
#include "ConStr.h"
#include "SettingsDump.h"
#include "DbfTable.h"
#include "FileName.h"
#include "LocalSql.h"
#include "MoxSQLParser.h"
#include "StrUtil.h"
#include "TableNames.h"

namespace {

using enum TDBDrv;

bool IsLocalTableKind(TDBDrv kind) {
  // ddUnknown and ddNoMatter count as local, so a request that names no kind is still served here.
  return kind == ddDBASE || kind == ddFoxPro || kind == ddVFoxPro || kind == ddDBASESimple || kind == ddUnknown ||
         kind == ddNoMatter;
}

class TLocalTables : public IBatchConnection {
 public:
  explicit TLocalTables(std::string folder) : folder_(std::move(folder)) {}
  // Reports ddDBASE for every folder, also when it holds FoxPro tables.
  TDBDrv Kind() const override { return ddDBASE; }
  std::vector<std::string> TableList() override { return ListFolderTables(folder_, ddDBASE); }
  TDataSet& OpenTable(const std::string& table, const std::string& sort) override {
    const std::string ext = ExtractFileExt(table);
    // A name ending in .dbf, or with no extension, takes the dBase path below, and so does an
    // extension that IsLocalTableExtension does not know, which is kept as written.
    if (!ext.empty() && !SameText(ext, ".dbf") && IsLocalTableExtension(ext)) {
      // Text tables come from the local provider, which reads them as their schema says.
      if (!Trim(sort).empty()) throw std::runtime_error("A text table cannot be sorted: " + table);
      // Both holders are emptied before the new open, so a reference from an earlier call is
      // invalid from here on, even when this open throws.
      table_.reset();
      other_.reset();
      try {
        other_ = Local()->OpenTable(table);
      } catch (const ELocalTableError& e) {
        // Rethrown as std::runtime_error so that callers of the connection catch one exception
        // type for every failure.
        throw std::runtime_error(e.what());
      }
      return *other_;
    }
    std::string name = table;
    // "CUSTOMERS" becomes "CUSTOMERS.dbf", while "CUSTOMERS.dbf" stays as it is.
    if (ExtractFileExt(name).empty()) name += ".dbf";
    // Any "/" is refused, so only a file directly inside folder_ can be opened.
    if (name.find('/') != std::string::npos)
      throw std::runtime_error("Table names a file outside the folder: " + table);
    table_.reset();
    other_.reset();
    auto t = std::make_unique<TDbfTable>();
    t->SetFilePath(folder_);
    t->SetTableName(FindFileNoCase(folder_, name));
    // Name drops the extension: "CUSTOMERS.dbf" gives "CUSTOMERS".
    t->Name = ChangeFileExt(name, "");
    // Exporting only reads: the table file is never written or locked for writing.
    t->SetReadOnly(true);
    // The table must be open before the sort is parsed, because ParseSortFields looks each name up
    // among its fields.
    t->Open();
    if (!Trim(sort).empty()) {
      // A table is ordered by one of its indexes whose key is the fields in turn; descending
      // keys have no such index.
      std::vector<TSortField> fields;
      if (!ParseSortFields(sort, *t, fields)) throw std::runtime_error(FileNameDetail(172, sort));
      std::string key;
      for (const TSortField& f : fields) {
        if (f.Descending) throw std::runtime_error("A dBase table cannot be sorted descending by " + f.Name + ".");
        // "NAME, CITY" gives the index key "NAME+CITY"; a single DESC anywhere refuses the whole
        // sort.
        key += (key.empty() ? "" : "+") + f.Name;
      }
      t->SetIndexFieldNames(key);
    }
    // Stored only after everything succeeded; on a throw the new table is destroyed and table_
    // stays empty.
    table_ = std::move(t);
    return *table_;
  }
  TDataSet& OpenQuery(const std::string& sql) override {
    // SQLite answers the query, reading the folder's table files through virtual tables.
    table_.reset();
    other_.reset();
    try {
      // Made once and reused by later queries; it shares the same TLocalDatabase that OpenTable
      // uses for text tables.
      if (!sql_) sql_ = std::make_unique<TLocalSql>(Local());
      other_ = sql_->OpenQuery(sql);
    } catch (const ELocalTableError& e) {
      throw std::runtime_error(e.what());
    }
    return *other_;
  }

 private:
  // The provider is created on the first text table or query and then kept for the life of the
  // connection.
  std::shared_ptr<TLocalDatabase> Local() {
    if (!local_) local_ = std::make_shared<TLocalDatabase>(folder_);
    return local_;
  }

  std::string folder_;
  std::unique_ptr<TDbfTable> table_;
  std::unique_ptr<TDataSet> other_;
  std::shared_ptr<TLocalDatabase> local_;
  std::unique_ptr<TLocalSql> sql_;
};

}  // namespace

bool LocalTablesServe(const TBatchSourceRequest& r) {
  const bool file_or_folder = r.NameKind == TDBInfoNameType::dntFolder || r.NameKind == TDBInfoNameType::dntFile ||
                              r.NameKind == TDBInfoNameType::dntUnknown;
  // dbtIB is refused even for a local table kind and a folder name.
  return file_or_folder && IsLocalTableKind(r.Kind) && r.Interface != TDBInfoBaseType::dbtIB;
}

TBatchConnector LocalTableConnector() {
  return [](const TBatchSourceRequest& r) -> std::unique_ptr<IBatchConnection> {
    if (!LocalTablesServe(r))
      throw std::runtime_error(BatchMessage(173) + "\r\n\r\n" + EscapeControlChars(RedactConStrPasswords(r.Database)));
    std::error_code ec;
    // The error_code overload makes a failed check read as "not a folder" instead of throwing
    // std::filesystem::filesystem_error.
    if (!std::filesystem::is_directory(r.Database, ec))
      throw std::runtime_error(FileNameDetail(118, r.Database));
    return std::make_unique<TLocalTables>(r.Database);
  };
}

// Splits at each comma and reads every part as a name with an optional blank and ASC or DESC:
// "NAME, CITY desc" gives {NAME, ascending} and {CITY, descending}. Each name is stored as the
// source spells its field. An empty part, as in "NAME,", fails. Results collect in `out` and reach
// `fields` only on success.
bool ParseSortFields(std::string_view text, const TDataSet& source, std::vector<TSortField>& fields) {
  std::vector<TSortField> out;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view part = Trim(text.substr(0, comma));
    std::string_view name = part;
    bool desc = false;
    const std::size_t blank = part.find(' ');
    if (blank != std::string_view::npos) {
      // Whatever follows the first blank must be exactly ASC or DESC in any case; "CITY DESC X"
      // leaves "DESC X" and fails.
      const std::string_view dir = Trim(part.substr(blank));
      if (SameText(dir, "DESC")) desc = true;
      else if (!SameText(dir, "ASC")) return false;
      name = Trim(part.substr(0, blank));
    }
    const TField* f = name.empty() ? nullptr : source.FindField(name);
    if (!f) return false;
    out.push_back({f->FieldName(), desc});
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  fields = std::move(out);
  return true;
}

// Refuses a filter at the first comment, label, ";", statement word or unmatched ")", and when the
// tokenizer throws. "(A = 1) OR B = 2" passes, while "A = 1; DROP" stops at ";" and "X IN (SELECT
// ...)" stops at SELECT.
bool IsSafeFilterText(std::string_view text, TDBDrv kind) {
  static constexpr std::string_view kStatementWords[] = {
      "SELECT", "INSERT", "UPDATE", "DELETE", "DROP", "CREATE", "ALTER", "TRUNCATE", "MERGE", "EXEC",
      "EXECUTE", "CALL", "GRANT", "REVOKE", "UNION", "INTO", "COMMIT", "ROLLBACK", "BEGIN", "DECLARE",
      "SET", "ATTACH", "DETACH", "PRAGMA", "COPY", "LOAD", "HANDLER", "DO", "INTERSECT", "EXCEPT"};
  try {
    TMoxSQLParser parser(text);
    parser.DBDrv = kind;
    int depth = 0;
    for (int token = parser.NextToken(); token != toEOF; token = parser.NextToken()) {
      if (token == toComment || token == toLabel || token == ';') return false;
      if (token == '(') ++depth;
      // A ")" before its "(" drives the depth below zero and fails at once: ") A = 1 (" is
      // refused.
      if (token == ')' && --depth < 0) return false;
      if (token == toSymbol)
        for (std::string_view w : kStatementWords)
          if (parser.TokenSymbolIs(w)) return false;
    }
    // Every "(" must be closed by the end: "(A = 1" leaves depth 1 and fails.
    return depth == 0;
  } catch (const std::exception&) {
    return false;
  }
}
