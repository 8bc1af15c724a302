/*
 * Runs read-only SQL over a folder's tables with an in-memory SQLite database. Each table file
 * becomes a virtual table of the vx_local module, registered under its file name and its bare name
 * on the first call to Handle or Prepared. Each scan of a virtual table opens a fresh ITableReader
 * and hands SQLite one cell at a time. A query is first rewritten so that dotted file names read
 * as one table name, then stepped by a TStatementReader as its TReaderDataSet moves. Every reader
 * shares the Engine, so the connection stays open while any result is in use.
 */
#include "LocalSql.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "FileName.h"
#include "ReaderDataSet.h"
#include "SqlQuote.h"
#include "StrUtil.h"
#include "ValueText.h"

// Holds the state behind the connection and is passed to the module as its aux pointer. registered
// makes table registration run once per connection.
struct TLocalSql::Engine {
  std::shared_ptr<const TLocalDatabase> db;
  sqlite3* handle = nullptr;
  bool registered = false;
  // Tables whose reader failed to open: the reason, told when a query names them.
  std::map<std::string, std::string> failed;
  // Closing the handle here ties the connection's life to the last shared owner of the Engine.
  ~Engine() {
    if (handle) sqlite3_close(handle);
  }
};

namespace {

using Engine = TLocalSql::Engine;

// These declared types are written into each virtual table's schema, and TypeOfDeclared maps them
// back when a query selects a column directly. Types come back coarser: ftSmallint returns as
// ftLargeint and ftCurrency as ftFloat.
std::string_view DeclaredType(TFieldType t) {
  using enum TFieldType;
  switch (t) {
    case ftSmallint: case ftWord: case ftInteger: case ftAutoInc: case ftLargeint: return "INTEGER";
    case ftBoolean: return "BOOLEAN";
    case ftFloat: case ftBCD: case ftFMTBcd: return "REAL";
    case ftCurrency: return "CURRENCY";
    case ftDate: case ftTime: case ftDateTime: return "DATETIME";
    case ftMemo: case ftWideMemo: case ftFmtMemo: return "MEMO";
    case ftBlob: case ftBytes: case ftVarBytes: case ftGraphic: return "BLOB";
    default: return "TEXT";
  }
}

// A declared type picks the field type. An expression has no declared type, so the storage class
// of its first row decides, and a text, null or missing first row gives ftMemo.
TFieldType TypeOfDeclared(const char* decl, int storage) {
  using enum TFieldType;
  if (decl) {
    const std::string d = AsciiUpperCase(decl);
    if (d == "INTEGER") return ftLargeint;
    if (d == "BOOLEAN") return ftBoolean;
    if (d == "REAL" || d == "CURRENCY") return ftFloat;
    if (d == "DATETIME") return ftDateTime;
    if (d == "MEMO") return ftMemo;
    if (d == "BLOB") return ftBlob;
    return ftString;
  }
  switch (storage) {
    case SQLITE_INTEGER: return ftLargeint;
    case SQLITE_FLOAT: return ftFloat;
    case SQLITE_BLOB: return ftBlob;
    default: return ftMemo;
  }
}

// Dates go to SQLite as ISO text, which sorts and compares in time order.
std::string IsoText(TDateTime dt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  char buf[40];
  // Midnight drops the time, and whole seconds drop the milliseconds: 13:05:09 plus 5 ms on
  // 2024-03-01 gives "2024-03-01 13:05:09.005".
  if (h == 0 && mi == 0 && s == 0 && ms == 0) std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
  else if (ms == 0) std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  else std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
  return buf;
}

// base must stay the first member, because SQLite hands back a sqlite3_vtab pointer that is cast
// to VTab. rows holds the reader's known count, or a negative value when it has none.
struct VTab {
  sqlite3_vtab base{};
  Engine* engine = nullptr;
  std::string table;
  std::vector<TFieldDef> fields;
  std::int64_t rows = -1;
};

// One scan of a table. It keeps its own reader, whether it has run past the last row, the rowid of
// the current row, and one TVariant reused for each cell.
struct VCursor {
  sqlite3_vtab_cursor base{};
  std::unique_ptr<ITableReader> reader;
  bool eof = true;
  sqlite3_int64 rowid = 0;
  TVariant value;
};

// Frees any earlier message before storing the new one in zErrMsg, where SQLite reads it.
int SetError(sqlite3_vtab* vtab, const std::string& text) {
  sqlite3_free(vtab->zErrMsg);
  vtab->zErrMsg = sqlite3_mprintf("%s", text.c_str());
  return SQLITE_ERROR;
}

// Serves as both xCreate and xConnect. argv[3] is the module's first argument, the file name as
// Register quoted it, and a doubled quote inside is undoubled, so 'o''brien.csv' opens
// o'brien.csv.
int Connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
  auto* engine = static_cast<Engine*>(aux);
  if (argc < 4) {
    *err = sqlite3_mprintf("the table name is missing");
    return SQLITE_ERROR;
  }
  std::string table = argv[3];
  if (table.size() >= 2 && table.front() == '\'') table = table.substr(1, table.size() - 2);
  std::string undoubled;
  for (std::size_t i = 0; i < table.size(); ++i) {
    undoubled += table[i];
    if (table[i] == '\'' && i + 1 < table.size() && table[i + 1] == '\'') ++i;
  }
  try {
    // This reader is opened only to learn the columns and the row count, then dropped; each cursor
    // opens its own.
    auto reader = engine->db->OpenReader(undoubled);
    auto vt = std::make_unique<VTab>();
    vt->engine = engine;
    vt->table = undoubled;
    vt->fields = reader->Fields();
    vt->rows = reader->KnownRecordCount();
    // The schema gives each field's quoted name and its DeclaredType. SQLite ignores the table
    // name x here.
    std::string decl = "CREATE TABLE x(";
    for (std::size_t i = 0; i < vt->fields.size(); ++i) {
      if (i) decl += ", ";
      decl += QuoteIdentifier(vt->fields[i].Name) + " " + std::string(DeclaredType(vt->fields[i].DataType));
    }
    decl += ")";
    if (int rc = sqlite3_declare_vtab(db, decl.c_str()); rc != SQLITE_OK) {
      *err = sqlite3_mprintf("%s", sqlite3_errmsg(db));
      return rc;
    }
    *out = &vt.release()->base;
    return SQLITE_OK;
  } catch (const std::exception& e) {
    *err = sqlite3_mprintf("%s", e.what());
    return SQLITE_ERROR;
  }
}

int BestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  auto* vt = reinterpret_cast<VTab*>(vtab);
  // Every scan reads the whole file; the planner only learns how large it is.
  const double rows = vt->rows >= 0 ? static_cast<double>(vt->rows) : 100000.0;
  info->estimatedCost = rows;
  info->estimatedRows = static_cast<sqlite3_int64>(rows);
  return SQLITE_OK;
}

// Serves as both xDisconnect and xDestroy; only the in-memory object is freed.
int Disconnect(sqlite3_vtab* vtab) {
  delete reinterpret_cast<VTab*>(vtab);
  return SQLITE_OK;
}

// Each cursor opens the file afresh, so two scans of one table in a query, as in a self-join, read
// independently.
int Open(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out) {
  auto* vt = reinterpret_cast<VTab*>(vtab);
  try {
    auto c = std::make_unique<VCursor>();
    c->reader = vt->engine->db->OpenReader(vt->table);
    *out = &c.release()->base;
    return SQLITE_OK;
  } catch (const std::exception& e) {
    return SetError(vtab, e.what());
  }
}

int Close(sqlite3_vtab_cursor* cur) {
  delete reinterpret_cast<VCursor*>(cur);
  return SQLITE_OK;
}

// rowid counts rows as they are reached, so the first row after Filter is 1. It also increments on
// reaching the end, where SQLite no longer reads it.
int Advance(VCursor* c) {
  try {
    c->eof = !c->reader->Next();
    ++c->rowid;
    return SQLITE_OK;
  } catch (const std::exception& e) {
    return SetError(c->base.pVtab, e.what());
  }
}

// Called at the start of every scan, including each rescan of an inner loop. All arguments are
// ignored, since BestIndex chose no index.
int Filter(sqlite3_vtab_cursor* cur, int, const char*, int, sqlite3_value**) {
  auto* c = reinterpret_cast<VCursor*>(cur);
  try {
    c->reader->Rewind();
  } catch (const std::exception& e) {
    return SetError(cur->pVtab, e.what());
  }
  c->rowid = 0;
  return Advance(c);
}

int NextRow(sqlite3_vtab_cursor* cur) { return Advance(reinterpret_cast<VCursor*>(cur)); }

int Eof(sqlite3_vtab_cursor* cur) { return reinterpret_cast<VCursor*>(cur)->eof ? 1 : 0; }

// Reads one cell of the current row; a reader failure becomes the error of the SQL statement.
int Column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i) {
  auto* c = reinterpret_cast<VCursor*>(cur);
  TVariant& v = c->value;
  try {
    c->reader->Value(i, v);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
    return SQLITE_ERROR;
  }
  using K = TVariant::Kind;
  switch (v.kind()) {
    case K::Null: sqlite3_result_null(ctx); break;
    case K::Boolean: sqlite3_result_int(ctx, v.boolean() ? 1 : 0); break;
    case K::Integer: sqlite3_result_int64(ctx, v.integer()); break;
    case K::Float: sqlite3_result_double(ctx, v.real()); break;
    // Currency is held in ten-thousandths, so 12345 is passed as 1.2345.
    case K::Currency: sqlite3_result_double(ctx, static_cast<double>(v.currency()) / 10000.0); break;
    // A decimal's text goes through strtod, so digits beyond a double's precision are lost.
    case K::Decimal: sqlite3_result_double(ctx, std::strtod(v.str().c_str(), nullptr)); break;
    case K::DateTime: {
      const std::string t = IsoText(v.datetime());
      // SQLITE_TRANSIENT makes SQLite copy the bytes, since t and the reused variant change after
      // return.
      sqlite3_result_text(ctx, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      break;
    }
    case K::String:
      sqlite3_result_text(ctx, v.str().data(), static_cast<int>(v.str().size()), SQLITE_TRANSIENT);
      break;
    case K::Bytes:
      sqlite3_result_blob(ctx, v.str().data(), static_cast<int>(v.str().size()), SQLITE_TRANSIENT);
      break;
  }
  return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* out) {
  *out = reinterpret_cast<VCursor*>(cur)->rowid;
  return SQLITE_OK;
}

// Slots follow the order of sqlite3_module with iVersion 0. The null xUpdate makes the tables
// read-only, and the transaction and rename hooks are absent.
const sqlite3_module kModule = {
    0,       Connect, Connect, BestIndex, Disconnect, Disconnect, Open,    Close,   Filter,  NextRow, Eof,
    Column,  Rowid,   nullptr, nullptr,   nullptr,    nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr};

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw ELocalTableError(what + ": " + sqlite3_errmsg(db));
}

// The message from sqlite3_exec is preferred, and it is freed before the throw.
void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string text = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw ELocalTableError(text);
  }
}

// Runs once per connection, and registered is set first, so a table that fails is not retried. The
// taken set compares lowercase names, so a bare name shared by two files goes to the first one
// listed: with orders.dbf and orders.csv, orders opens orders.dbf.
void Register(Engine& e) {
  if (e.registered) return;
  e.registered = true;
  std::set<std::string> taken;
  auto lower = [](std::string s) { return AsciiLowerCase(s); };
  for (const std::string& file : e.db->TableList()) {
    std::string literal;
    AppendTextLiteral(literal, file, TLiteralForm{});
    const std::string bare = ChangeFileExt(file, "");
    // Each file is registered as "orders.csv" and as "orders"; both open the same file by its full
    // name.
    for (const std::string& name : {file, bare}) {
      if (!taken.insert(lower(name)).second) continue;
      try {
        Exec(e.handle, "CREATE VIRTUAL TABLE " + QuoteIdentifier(name) + " USING vx_local(" + literal + ")");
      } catch (const std::exception& ex) {
        // The reason is kept under the lowercase name so that OpenQuery can report it in place of
        // SQLite's no such table.
        e.failed[lower(name)] = ex.what();
      }
    }
  }
}

// One reader per result: the statement, stepped as the record source moves.
class TStatementReader final : public ITableReader {
 public:
  TStatementReader(std::shared_ptr<Engine> engine, const std::string& sql) : engine_(std::move(engine)) {
    sqlite3* db = engine_->handle;
    const char* tail = nullptr;
    // The whole SQL text is prepared. A nonblank tail means a second statement, and a null
    // statement means only blanks or comments were given.
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, &tail) != SQLITE_OK)
      Fail(db, "The query cannot be run");
    if (!stmt_) throw ELocalTableError("The query is empty");
    if (!Trim(tail ? std::string_view(tail) : std::string_view()).empty())
      throw ELocalTableError("The query holds more than one statement");
    // A statement that SQLite reports as writing is refused.
    if (!sqlite3_stmt_readonly(stmt_)) throw ELocalTableError("Only queries can be run over the tables of a folder");
    const int n = sqlite3_column_count(stmt_);
    bool stepped = false;
    for (int i = 0; i < n; ++i) {
      const char* decl = sqlite3_column_decltype(stmt_, i);
      int storage = SQLITE_NULL;
      if (!decl) {
        // An expression: its type is the first row's.
        if (!stepped) {
          stepped = true;
          has_row_ = Step();
        }
        // With no rows, the storage stays SQLITE_NULL, which TypeOfDeclared maps to ftMemo.
        if (has_row_) storage = sqlite3_column_type(stmt_, i);
      }
      TFieldDef def;
      def.Name = sqlite3_column_name(stmt_, i);
      def.DataType = TypeOfDeclared(decl, storage);
      def.Size = def.DataType == TFieldType::ftString ? 255 : 0;
      fields_.push_back(def);
    }
    // The trial step is undone, so the first Next returns the first row again.
    if (stepped) sqlite3_reset(stmt_);
    has_row_ = false;
  }
  ~TStatementReader() override { sqlite3_finalize(stmt_); }
  const std::vector<TFieldDef>& Fields() const override { return fields_; }
  // Step throws on a SQLite error; has_row_ records whether a row is current.
  bool Next() override { return has_row_ = Step(); }
  void Rewind() override {
    sqlite3_reset(stmt_);
    has_row_ = false;
  }
  void Value(int index, TVariant& out) override {
    using enum TFieldType;
    // The cell's own storage class leads, and the field type only refines it. An integer in a
    // BOOLEAN column reads as a boolean, and one in a REAL or CURRENCY column as a float.
    switch (sqlite3_column_type(stmt_, index)) {
      case SQLITE_NULL: out.Clear(); return;
      case SQLITE_INTEGER:
        if (fields_[index].DataType == ftBoolean) out.SetBoolean(sqlite3_column_int64(stmt_, index) != 0);
        else if (fields_[index].DataType == ftFloat) out.SetFloat(static_cast<double>(sqlite3_column_int64(stmt_, index)));
        else out.SetInteger(sqlite3_column_int64(stmt_, index));
        return;
      case SQLITE_FLOAT: out.SetFloat(sqlite3_column_double(stmt_, index)); return;
      case SQLITE_BLOB:
        out.SetBytes(std::string_view(static_cast<const char*>(sqlite3_column_blob(stmt_, index)),
                                      static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))));
        return;
      default: {
        // The text is fetched before its length, so the length counts the UTF-8 text.
        const std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index)),
                                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
        TDateTime dt = 0;
        // A DATETIME column's text is parsed as ISO, and text that does not parse is kept as a
        // string.
        if (fields_[index].DataType == ftDateTime && ParseDateTimeIso(text, dt)) out.SetDateTime(dt);
        else out.SetString(text);
      }
    }
  }

 private:
  static bool ParseDateTimeIso(std::string_view text, TDateTime& out);
  // Any result other than a row or the end resets the statement and throws SQLite's message.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    const std::string text = sqlite3_errmsg(engine_->handle);
    sqlite3_reset(stmt_);
    throw ELocalTableError(text);
  }
  std::shared_ptr<Engine> engine_;
  sqlite3_stmt* stmt_ = nullptr;
  std::vector<TFieldDef> fields_;
  bool has_row_ = false;
};

}  // namespace

#include "DateText.h"

bool TStatementReader::ParseDateTimeIso(std::string_view text, TDateTime& out) { return ParseIsoDateTime(text, out); }

// The Engine is the module's aux data. It outlives every call the module gets, since it owns the
// handle and readers share it.
TLocalSql::TLocalSql(std::shared_ptr<const TLocalDatabase> database) : engine_(std::make_shared<Engine>()) {
  engine_->db = std::move(database);
  if (sqlite3_open_v2(":memory:", &engine_->handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    throw ELocalTableError("SQLite cannot start");
  // Queries read the folder's tables and nothing else: no other database file is attached.
  sqlite3_limit(engine_->handle, SQLITE_LIMIT_ATTACHED, 0);
  if (sqlite3_create_module(engine_->handle, "vx_local", &kModule, engine_.get()) != SQLITE_OK)
    Fail(engine_->handle, "SQLite cannot start");
}

TLocalSql::~TLocalSql() = default;

// Tables are registered on first use, so a caller running SQL directly on the handle sees them
// too.
sqlite3* TLocalSql::Handle() {
  Register(*engine_);
  return engine_->handle;
}

// Quoted text ('...', "...", `...`, [...]), line comments and block comments are copied unchanged,
// and a doubled closing quote stays inside. An unclosed one runs to the end of the text.
std::string TLocalSql::Prepared(const std::string& sql) {
  Register(*engine_);
  // Bare "orders.csv" reads as table csv of schema orders: such pairs that name a table file are
  // quoted as one name. Literals, quoted names and comments are passed over as they are.
  std::string out;
  const std::size_t n = sql.size();
  // Bytes 0x80 and above count as name characters, so UTF-8 names stay whole.
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80); };
  for (std::size_t i = 0; i < n;) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      std::size_t j = i + 1;
      for (; j < n; ++j) {
        if (sql[j] != close) continue;
        if (close != ']' && j + 1 < n && sql[j + 1] == close) {
          ++j;
          continue;
        }
        break;
      }
      out.append(sql, i, std::min(j + 1, n) - i);
      i = j + 1;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const std::size_t j = sql.find('\n', i);
      const std::size_t end = j == std::string::npos ? n : j;
      out.append(sql, i, end - i);
      i = end;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t j = sql.find("*/", i + 2);
      const std::size_t end = j == std::string::npos ? n : j + 2;
      out.append(sql, i, end - i);
      i = end;
    } else if (ident(c) && !(c >= '0' && c <= '9')) {
      std::size_t j = i;
      while (j < n && ident(sql[j])) ++j;
      std::size_t k = j;
      if (k < n && sql[k] == '.' && k + 1 < n && ident(sql[k + 1])) {
        ++k;
        while (k < n && ident(sql[k])) ++k;
        const std::string dotted = sql.substr(i, k - i);
        // After a '.', the pair is part of a qualified name such as t.orders.csv and is left
        // alone.
        const bool prev_dot = !out.empty() && out.back() == '.';
        // Only a pair with a table extension and an existing file is quoted, so FROM orders.csv
        // becomes one quoted name, while a column reference such as o.id stays as it is.
        if (!prev_dot && IsLocalTableExtension(ExtractFileExt(dotted)) && !engine_->db->TableFile(dotted).empty()) {
          out += QuoteIdentifier(dotted);
          i = k;
          continue;
        }
      }
      out.append(sql, i, j - i);
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::unique_ptr<TDataSet> TLocalSql::OpenQuery(const std::string& sql) {
  const std::string text = Prepared(sql);
  std::unique_ptr<TStatementReader> reader;
  try {
    reader = std::make_unique<TStatementReader>(engine_, text);
  } catch (const ELocalTableError& e) {
    // A table whose file could not be read is missing to SQLite; the reason is the file's.
    const std::string what = e.what();
    // "no such table: " is 15 characters long. The rest is the name SQLite looked up, lowercased
    // to match Register's keys, with any temp. prefix dropped.
    const std::size_t at = what.find("no such table: ");
    if (at != std::string::npos) {
      std::string name = AsciiLowerCase(what.substr(at + 15));
      if (name.starts_with("temp.")) name = name.substr(5);
      if (auto f = engine_->failed.find(name); f != engine_->failed.end()) throw ELocalTableError(f->second);
    }
    // Any other failure passes on unchanged.
    throw;
  }
  auto ds = std::make_unique<TReaderDataSet>(std::move(reader));
  ds->Name = "query";
  ds->Open();
  return ds;
}
