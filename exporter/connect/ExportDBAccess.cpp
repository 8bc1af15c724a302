/*
 * Writes exported rows into a database table over a Qt SQL connection, for three access layers
 * that differ only in how they connect and read the catalog. Rows arrive through
 * PrepareParameterizedQuery and ExecPrepared, and slot 0's plain INSERT can take one of three
 * paths. On PostgreSQL it becomes a COPY stream (StartCopyPath, CopyRow, EndCopy). On MariaDB it
 * becomes a multi-row INSERT (StartGroupPath, FlushGroup). Otherwise each row is bound to a
 * prepared QSqlQuery through ToQt. The in_transaction_ flag ties them together: CheckCommit ends
 * the COPY and flushes the group before committing, and CheckRollback aborts the COPY and drops
 * the group.
 */
#include "ExportDBAccess.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QTime>
#include <QVariant>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <libpq-fe.h>

#include "QtCatalogQuery.h"
#include "SqlConnection.h"
#include "StrUtil.h"
#include "TableColDefs.h"
#include "TableNames.h"
#include "ValueText.h"

namespace {

using enum TDBDrv;

// The explicit length keeps embedded zero bytes and needs no terminator.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The driver's own message wins; `what` is used only when the driver gives empty text.
[[noreturn]] void Fail(const QSqlError& error, const std::string& what) {
  std::string text = error.text().toStdString();
  if (text.empty()) text = what;
  throw EDatabaseError(text);
}

// The type a null carries, so the driver binds a null of the column's kind. Decimals, currency and
// strings fall to QString, and binary kinds to QByteArray.
QMetaType NullType(TFieldType t) {
  using enum TFieldType;
  switch (t) {
    case ftBoolean: return QMetaType(QMetaType::Bool);
    case ftSmallint: case ftInteger: case ftWord: case ftShortint: case ftByte: return QMetaType(QMetaType::Int);
    case ftLargeint: case ftAutoInc: case ftLongWord: return QMetaType(QMetaType::LongLong);
    case ftFloat: case ftSingle: case ftExtended: return QMetaType(QMetaType::Double);
    case ftDate: return QMetaType(QMetaType::QDate);
    case ftTime: return QMetaType(QMetaType::QTime);
    case ftDateTime: case ftTimeStamp: return QMetaType(QMetaType::QDateTime);
    default:
      if (IsBinaryType(t)) return QMetaType(QMetaType::QByteArray);
      return QMetaType(QMetaType::QString);
  }
}

// A value as the Qt driver binds it. Decimals and currency go as their exact text, which every
// server reads into a decimal column without a detour through a double.
QVariant ToQt(const TVariant& v, TFieldType source_type, TFieldType dest_type, const QString& driver) {
  using K = TVariant::Kind;
  switch (v.kind()) {
    case K::Null:
      // The destination column's type is preferred; the source field's type is used only when the
      // destination is ftUnknown.
      return QVariant(NullType(dest_type != TFieldType::ftUnknown ? dest_type : source_type));
    case K::Boolean:
      return QVariant(v.boolean());
    case K::Integer:
      return QVariant(static_cast<qlonglong>(v.integer()));
    case K::Float:
      if (driver == "QPSQL") {
        // Qt's PostgreSQL driver writes a double as a bare number, which the server reads as an
        // integer where it can ("-0" loses its sign): the shortest exact text, quoted, does not.
        char buf[64];
        // Without a precision, to_chars gives the shortest text that reads back as the same
        // double, e.g. -0.0 gives "-0" and 0.1 gives "0.1".
        const auto end = std::to_chars(buf, buf + sizeof buf, v.real()).ptr;
        return QVariant(QString::fromLatin1(buf, end - buf));
      }
      return QVariant(v.real());
    case K::Currency: {
      const std::int64_t c = v.currency();
      // The magnitude is taken in unsigned arithmetic so the most negative value negates without
      // overflow. The value is counted in ten-thousandths: -12345 gives 1 and "2345", so
      // "-1.2345"; 5 pads "5" to "0005", so "0.0005".
      const std::uint64_t a = c < 0 ? 0 - static_cast<std::uint64_t>(c) : static_cast<std::uint64_t>(c);
      std::string frac = std::to_string(a % 10000);
      frac.insert(0, 4 - frac.size(), '0');
      return QVariant(Q((c < 0 ? "-" : "") + std::to_string(a / 10000) + "." + frac));
    }
    case K::Decimal:
      return QVariant(Q(v.str()));
    case K::DateTime: {
      // Both halves are decoded every time; the source type then picks a date, a time or a full
      // time stamp.
      int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
      DecodeDate(v.datetime(), y, m, d);
      DecodeTime(v.datetime(), h, n, s, ms);
      const QDate date(y, m, d);
      const QTime time(h, n, s, ms);
      if (source_type == TFieldType::ftDate) return QVariant(date);
      if (source_type == TFieldType::ftTime) {
        // Qt's PostgreSQL driver and ODBC's time structure drop the fractions of a second.
        if (driver == "QPSQL" || driver == "QODBC") return QVariant(time.toString(u"hh:mm:ss.zzz"));
        return QVariant(time);
      }
      if (driver == "QSQLITE") {
        // SQLite keeps the text as given: the form its own date functions read.
        return QVariant(date.toString(u"yyyy-MM-dd") + ' ' + time.toString(ms ? u"hh:mm:ss.zzz" : u"hh:mm:ss"));
      }
      // Qt's PostgreSQL driver sends a time stamp as UTC: a wall time given as UTC arrives as it is.
      if (driver == "QPSQL") return QVariant(QDateTime(date, time, Qt::UTC));
      // Other drivers get a QDateTime in local time.
      return QVariant(QDateTime(date, time));
    }
    case K::String:
      // A string bound for a binary column is sent as its raw bytes.
      if (IsBinaryType(dest_type)) return QVariant(QByteArray(v.str().data(), static_cast<qsizetype>(v.str().size())));
      return QVariant(Q(v.str()));
    case K::Bytes:
      return QVariant(QByteArray(v.str().data(), static_cast<qsizetype>(v.str().size())));
  }
  // Reached only for a kind outside the enumeration.
  return {};
}

}  // namespace

namespace {

// One value in COPY's text form.
void AppendCopyValue(std::string& out, const TVariant& v, TFieldType source_type) {
  using K = TVariant::Kind;
  // COPY text form: \N for null, t or f for booleans, columns split by tabs and rows ended by
  // newlines. Those characters inside text must therefore be escaped.
  switch (v.kind()) {
    case K::Null: out += "\\N"; return;
    case K::Boolean: out += v.boolean() ? 't' : 'f'; return;
    case K::Integer: out += std::to_string(v.integer()); return;
    case K::Float: {
      const double d = v.real();
      // PostgreSQL's spellings; to_chars would write "nan" or "inf".
      if (std::isnan(d)) out += "NaN";
      else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
      else {
        char buf[64];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
      }
      return;
    }
    // Reuses ToQt's exact decimal text. The empty driver name takes none of its driver branches.
    case K::Currency: out += ToQt(v, source_type, TFieldType::ftUnknown, {}).toString().toStdString(); return;
    case K::Decimal: out += v.str(); return;
    case K::DateTime: {
      int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
      DecodeDate(v.datetime(), y, m, d);
      DecodeTime(v.datetime(), h, n, s, ms);
      char buf[48];
      // Times and full stamps always carry three digits of milliseconds, zero included.
      if (source_type == TFieldType::ftDate) std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
      else if (source_type == TFieldType::ftTime) std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, n, s, ms);
      else std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s, ms);
      out += buf;
      return;
    }
    case K::String:
      // Only backslash, newline, carriage return and tab are escaped; other bytes pass through as
      // they are.
      for (char c : v.str()) {
        switch (c) {
          case '\\': out += "\\\\"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          default: out += c;
        }
      }
      return;
    case K::Bytes: {
      static const char* hex = "0123456789abcdef";
      // bytea hex form. COPY unescapes "\\x" to "\x", and each byte follows as two lowercase
      // digits, e.g. 0xA5 as "a5".
      out += "\\\\x";
      for (unsigned char c : v.str()) {
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      return;
    }
  }
}

// The number after `key` in a server message ("line 230"), 0 when there is none.
int NumberAfter(const std::string& text, const std::string& key) {
  const std::size_t at = text.rfind(key);
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
}

}  // namespace

// Taken only for a plain INSERT (InsertTarget set) on QPSQL with a raw libpq handle, and only
// while VX_NO_COPY is unset. Nothing is sent yet: CopyRow opens the COPY with the first row.
bool TMoxExportQtSql::StartCopyPath(const TBoundStatement& statement) {
  if (statement.InsertTarget.empty() || std::getenv("VX_NO_COPY")) return false;
  QSqlDatabase db = Db();
  if (db.driverName() != "QPSQL") return false;
  const QVariant handle = db.driver()->handle();
  // The driver registers the handle under the struct's own name ("pg_conn*") or the typedef's.
  if (!handle.isValid() ||
      (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
    return false;
  // handle.data() points at the stored PGconn*. The pointer is borrowed and the Qt driver keeps
  // the connection.
  PGconn* conn = *static_cast<PGconn* const*>(handle.data());
  if (!conn) return false;
  copy_ = std::make_unique<CopyState>();
  copy_->conn = conn;
  copy_->command = "COPY " + statement.InsertTarget + " FROM STDIN";
  return true;
}

void TMoxExportQtSql::CopyRow(const TBoundStatement& statement) {
  CopyState& c = *copy_;
  if (!c.open) {
    // PGRES_COPY_IN means the server now waits for row data; any other status carries the server's
    // error.
    PGresult* r = PQexec(static_cast<PGconn*>(c.conn), c.command.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COPY_IN;
    const std::string error = ok ? std::string() : PQresultErrorMessage(r);
    PQclear(r);
    if (!ok) throw EDatabaseError(error);
    c.open = true;
    // Kept so a line number the server reports maps back to a record, as in EndCopy.
    c.first_row = RowsExported();
  }
  bool first = true;
  for (const TSQLParam& p : statement.Params) {
    if (!first) c.buffer += '\t';
    first = false;
    AppendCopyValue(c.buffer, ParamValue(p), p.SrcField->DataType());
  }
  c.buffer += '\n';
  // Rows collect until 256 KiB (1 << 18 bytes) and then go in one PQputCopyData. Anything smaller
  // waits for EndCopy.
  if (c.buffer.size() >= (1u << 18)) {
    // libpq returns 1 when the data is queued; every other result counts as failure.
    if (PQputCopyData(static_cast<PGconn*>(c.conn), c.buffer.data(), static_cast<int>(c.buffer.size())) != 1)
      throw EDatabaseError(PQerrorMessage(static_cast<PGconn*>(c.conn)));
    c.buffer.clear();
  }
}

// Does nothing without an open COPY. open is cleared first so a throw below never ends the same
// COPY twice.
void TMoxExportQtSql::EndCopy(bool abort) {
  if (!copy_ || !copy_->open) return;
  CopyState& c = *copy_;
  c.open = false;
  bool sent = abort || c.buffer.empty() ||
              PQputCopyData(static_cast<PGconn*>(c.conn), c.buffer.data(), static_cast<int>(c.buffer.size())) == 1;
  c.buffer.clear();
  // An error text passed to PQputCopyEnd makes the server fail the COPY. It is sent on abort, and
  // also when the last piece did not go, so no partial COPY is kept.
  sent = PQputCopyEnd(static_cast<PGconn*>(c.conn), abort || !sent ? "the export stopped" : nullptr) == 1 && sent;
  std::string error, context, column;
  // Every result must be drained until null before the connection takes another command. Only the
  // first failing one is kept.
  while (PGresult* r = PQgetResult(static_cast<PGconn*>(c.conn))) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK && error.empty()) {
      error = PQresultErrorMessage(r);
      if (const char* ctx = PQresultErrorField(r, PG_DIAG_CONTEXT)) context = ctx;
      if (const char* col = PQresultErrorField(r, PG_DIAG_COLUMN_NAME)) column = col;
    }
    PQclear(r);
  }
  // On abort the forced failure is expected and ignored.
  if (abort) return;
  if (!sent && error.empty()) error = PQerrorMessage(static_cast<PGconn*>(c.conn));
  if (error.empty()) return;
  // The server names the line of the COPY, and the column where it can.
  const int line = NumberAfter(context, ", line ");
  if (column.empty()) {
    const std::size_t at = context.find(", column ");
    if (at != std::string::npos) {
      const std::size_t start = at + 9, end = context.find(':', start);
      column = context.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
  }
  // The column as the mapping names it (the server folds names it was given bare).
  if (!prepared_.empty())
    for (const TSQLParam& p : prepared_.front().statement.Params)
      if (SameText(p.TrgColumn, column)) column = p.TrgColumn;
  while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
  // COPY lines count from 1, so first_row + line is the failing record's number.
  if (line > 0) FailRecord(c.first_row + line, column, error);
  throw EDatabaseError(error);
}

namespace {

// For 3 parameters and 2 rows: "INSERT INTO t VALUES (?, ?, ?), (?, ?, ?)".
std::string GroupText(const TBoundStatement& statement, std::size_t rows) {
  std::string tuple = "(";
  for (std::size_t i = 0; i < statement.Params.size(); ++i) tuple += i ? ", ?" : "?";
  tuple += ")";
  std::string text = "INSERT INTO " + statement.InsertTarget + " VALUES ";
  for (std::size_t r = 0; r < rows; ++r) text += (r ? ", " : "") + tuple;
  return text;
}

}  // namespace

bool TMoxExportQtSql::StartGroupPath(const TBoundStatement& statement) {
  // Uses the same VX_NO_COPY switch as the COPY path.
  if (statement.InsertTarget.empty() || std::getenv("VX_NO_COPY") || Db().driverName() != "QMYSQL") return false;
  group_ = std::make_unique<RowGroup>();
  // The server takes at most 65535 parameters in one statement.
  group_->size = std::max<std::size_t>(1, std::min<std::size_t>(500, 65535 / std::max<std::size_t>(1, statement.Params.size())));
  // Prepared once and reused for every full group.
  group_->full = std::make_unique<QSqlQuery>(Db());
  if (!group_->full->prepare(Q(GroupText(statement, group_->size)))) Fail(group_->full->lastError(), statement.Text);
  return true;
}

// Does nothing without pending rows. Slot 0's single-row query must exist, which
// PrepareParameterizedQuery guarantees on the group path.
void TMoxExportQtSql::FlushGroup() {
  if (!group_ || group_->rows.empty()) return;
  RowGroup& g = *group_;
  std::unique_ptr<QSqlQuery> partial;
  const Prepared& single = prepared_.front();
  QSqlQuery* q = g.full.get();
  // A short group (the last, or any flushed outside a transaction) needs a statement prepared for
  // its exact row count.
  if (g.rows.size() != g.size) {
    partial = std::make_unique<QSqlQuery>(Db());
    if (!partial->prepare(Q(GroupText(single.statement, g.rows.size())))) Fail(partial->lastError(), single.statement.Text);
    q = partial.get();
  }
  int i = 0;
  // Positions run on across rows, row by row, in the order GroupText laid out the tuples.
  for (const auto& row : g.rows)
    for (const QVariant& v : row) q->bindValue(i++, v);
  const bool ok = q->exec();
  const QSqlError group_error = q->lastError();
  std::vector<std::vector<QVariant>> rows;
  // The rows are moved out first, so the group is empty however this returns or throws.
  rows.swap(g.rows);
  if (ok) return;
  // Row by row, to name the record the server refuses.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    int k = 0;
    for (const QVariant& v : rows[r]) single.query->bindValue(k++, v);
    if (single.query->exec()) continue;
    const std::string message = single.query->lastError().text().toStdString();
    std::string column;
    for (const TSQLParam& p : single.statement.Params)
      if (message.find("'" + p.TrgColumn + "'") != std::string::npos) column = p.TrgColumn;
    FailRecord(g.first_row + static_cast<int>(r) + 1, column, message);
  }
  // Reached even if every row succeeded alone; the group's error is thrown.
  Fail(group_error, "the rows were not written");
}

// Ends an open COPY without sending it; errors are swallowed because a destructor must not throw.
TMoxExportQtSql::~TMoxExportQtSql() {
  if (copy_) {
    try {
      EndCopy(true);
    } catch (...) {
    }
  }
  // Queries are released before the rollback and before the connection can be freed.
  prepared_.clear();
  if (in_transaction_) {
    // A writer freed in the middle of a run keeps what it committed, nothing else.
    Db().rollback();
    in_transaction_ = false;
  }
  // Only a connection this writer opened (Adopt) is freed, and only when DestrojDBObjOnFree is
  // set.
  if (owned_ && DestrojDBObjOnFree) {
    FreeConnection(connection_);
    owner_.FreeAll();
  }
}

// Borrowed: the destructor leaves it open.
void TMoxExportQtSql::SetConnection(TDBConnection* connection) {
  connection_ = connection;
  owned_ = false;
}

void TMoxExportQtSql::Adopt(TDBConnection* connection) {
  connection_ = connection;
  owned_ = true;
}

// Any connection other than an open TSqlConnection with a valid database throws, naming the target
// table.
QSqlDatabase TMoxExportQtSql::Db() const {
  auto* sql = dynamic_cast<TSqlConnection*>(connection_);
  if (!sql || !sql->Connected() || !sql->Database().isValid())
    throw EDatabaseError("No database connection for the target table '" + TargetTableName + "'.");
  return sql->Database();
}

bool TMoxExportQtSql::TransactionsPossible() const {
  const TDBDrv kind = TargetKind();
  // File-table kinds never use transactions, whatever the driver reports.
  if (kind == ddDBASE || kind == ddPDOX || kind == ddTXT) return false;
  return Db().driver()->hasFeature(QSqlDriver::Transactions);
}

void TMoxExportQtSql::StartTransaction() {
  // Does nothing when already inside a transaction or when transactions are impossible.
  if (in_transaction_ || !TransactionsPossible()) return;
  QSqlDatabase db = Db();
  if (!db.transaction()) Fail(db.lastError(), "cannot start a transaction");
  in_transaction_ = true;
  // Firebird's statements belong to the transaction they were prepared in.
  if (db.driverName() == "QIBASE")
    for (Prepared& p : prepared_)
      if (p.query)
      if (!p.query->prepare(Q(p.statement.Text))) Fail(p.query->lastError(), p.statement.Text);
}

// Outside a transaction, rows were already written one by one. Only a pending group remains,
// flushed here.
void TMoxExportQtSql::CheckCommit() {
  if (!in_transaction_) {
    FlushGroup();
    CommittedPending();
    return;
  }
  QSqlDatabase db = Db();
  // The COPY must be finished before the commit, or its rows would be lost or the commit refused.
  EndCopy(false);
  FlushGroup();
  for (Prepared& p : prepared_)
    if (p.query) p.query->finish();
  if (!db.commit()) Fail(db.lastError(), "commit failed");
  in_transaction_ = false;
  CommittedPending();
}

// The flag and the pending count are cleared first, so a failing rollback below still leaves the
// writer outside a transaction.
void TMoxExportQtSql::CheckRollback() {
  if (!in_transaction_) return;
  in_transaction_ = false;
  DroppedPending();
  QSqlDatabase db = Db();
  EndCopy(true);
  if (group_) group_->rows.clear();
  for (Prepared& p : prepared_)
    if (p.query) p.query->finish();
  if (!db.rollback()) Fail(db.lastError(), "rollback failed");
}

// The connection's own kind, unless it reports ddNoMatter; then the configured type.
TDBDrv TMoxExportQtSql::CheckTargetDatabaseType() {
  const TDBDrv kind = connection_ ? connection_->Kind() : ddNoMatter;
  return kind == ddNoMatter ? TargetDatabaseType : kind;
}

// Runs an unprepared statement. Only one starting with "delete " reports affected rows; substr
// copes with shorter text.
void TMoxExportQtSql::ExecSQL(const std::string& sql, long long& rows_affected) {
  QSqlQuery q(Db());
  if (!q.exec(Q(sql))) Fail(q.lastError(), sql);
  // Table definitions affect no rows (and some drivers complain when asked).
  rows_affected = SameText(sql.substr(0, 7), "delete ") ? std::max(0, q.numRowsAffected()) : 0;
}

// Slot 0 is the row insert. Preparing it drops any COPY or group state, and when COPY is taken
// slot 0 gets no QSqlQuery, hence the null checks elsewhere.
void TMoxExportQtSql::PrepareParameterizedQuery(int slot, const TBoundStatement& statement) {
  const auto index = static_cast<std::size_t>(slot);
  if (prepared_.size() <= index) prepared_.resize(index + 1);
  Prepared& p = prepared_[index];
  p.statement = statement;
  if (slot == 0) {
    copy_.reset();
    group_.reset();
    if (StartCopyPath(statement)) return;
  }
  p.query = std::make_unique<QSqlQuery>(Db());
  p.query->setForwardOnly(true);
  if (!p.query->prepare(Q(statement.Text))) Fail(p.query->lastError(), statement.Text);
  // The grouped path keeps the single-row query for FlushGroup's row-by-row retry.
  if (slot == 0) StartGroupPath(statement);
}

// On the COPY path a transaction is started so the COPY spans it. Each row counts as one affected
// row before the server has seen it.
void TMoxExportQtSql::ExecPrepared(int slot, long long& rows_affected) {
  Prepared& p = prepared_.at(static_cast<std::size_t>(slot));
  if (copy_ && slot == 0) {
    if (!in_transaction_) StartTransaction();
    CopyRow(p.statement);
    rows_affected = 1;
    return;
  }
  const QString driver = Db().driverName();
  if (group_ && slot == 0) {
    // first_row is set only as a group begins, so FlushGroup numbers its records from there.
    if (group_->rows.empty()) group_->first_row = RowsExported();
    std::vector<QVariant>& row = group_->rows.emplace_back();
    row.reserve(p.statement.Params.size());
    for (const TSQLParam& param : p.statement.Params)
      row.push_back(ToQt(ParamValue(param), param.SrcField->DataType(), param.TrgDatatype, driver));
    rows_affected = 1;
    // Outside a transaction each row is flushed at once, as a group of one.
    if (group_->rows.size() >= group_->size || !in_transaction_) FlushGroup();
    if (!in_transaction_) CommittedPending();
    return;
  }
  int i = 0;
  for (const TSQLParam& param : p.statement.Params)
    p.query->bindValue(i++, ToQt(ParamValue(param), param.SrcField->DataType(), param.TrgDatatype, driver));
  // Each bound row runs alone; a negative count from the driver is reported as 0.
  if (!p.query->exec()) Fail(p.query->lastError(), "the statement failed");
  rows_affected = std::max(0, p.query->numRowsAffected());
  if (!in_transaction_) CommittedPending();
}

// A catalog probe on the same connection, with the connection string where there is one.
bool TMoxExportQtSql::TargetExists(const std::string& name) {
  TQtCatalogQuery probe(Db());
  return ADOTableExists(probe, TargetKind(), name, connection_ ? connection_->ActiveConnectionString() : std::string());
}

// The extra-parameter handler may add options, ask for a swap and pick a list index. open() must
// set a.DBObj, or false is returned with nothing adopted.
bool TMoxExportQtSql::OpenThrough(TOpenDatabaseArgs& a, const std::function<bool()>& open,
                                  const std::function<void()>& taken_back) {
  std::vector<std::string> extra;
  bool need_swap = false;
  int db_index = -1;
  if (OnGetExtraConnectionParams) OnGetExtraConnectionParams(*this, extra, need_swap, db_index);
  a.Sender = this;
  a.DBName = DBName;
  a.dbIndex = db_index;
  a.UserName = UserName;
  a.Password = Password;
  a.DBKind = DBInfoNameType;
  a.DBDrv = TargetDatabaseType;
  a.NeedSwap = need_swap;
  a.ExtraParamList = &extra;
  a.DBList = DBList;
  a.ParentForm = &owner_;
  a.OnGetConnectionParams = OnGetConnectionParams;
  if (!open() || !a.DBObj) return false;
  // Adopted before taken_back runs, so a throw there still leaves the connection owned and freed
  // with the writer.
  Adopt(a.DBObj);
  UserName = a.UserName;
  Password = a.Password;
  DBInfoNameType = a.DBKind;
  taken_back();
  if (OnReturnExtraConnectionParams) OnReturnExtraConnectionParams(*this, a.dbIndex);
  return true;
}

// The configured type first, then the opening routine's, then the connection's own.
void TMoxExportQtSql::TakeTargetType(TDBDrv from_routine) {
  if (TargetDatabaseType == ddNoMatter || TargetDatabaseType == ddUnknown) TargetDatabaseType = from_routine;
  if (TargetDatabaseType == ddNoMatter || TargetDatabaseType == ddUnknown) TargetDatabaseType = CheckTargetDatabaseType();
}

// Catalog definitions first. Any std::exception drops a partial list and falls back to the
// driver's record.
std::vector<TTargetColumn> TMoxExportQtSql::TargetColumns(const std::string& name) {
  QSqlDatabase db = Db();
  std::vector<TTargetColumn> out;
  // The catalog tells declared types and sizes in characters; the driver's record is the
  // fallback (MariaDB's driver counts a text's size in bytes).
  try {
    TQtCatalogQuery probe(db);
    TmoxColDefs defs;
    GetTableColDefs(name, TargetKind(), probe, defs);
    for (int i = 0; i < defs.Count(); ++i) {
      const TmoxColDef& d = defs.Items(i);
      TTargetColumn c;
      c.Name = d.Name;
      c.DataType = d.DataType;
      c.AutoInc = d.DataType == TFieldType::ftAutoInc;
      if ((c.DataType == TFieldType::ftString || c.DataType == TFieldType::ftWideString) && d.Size > 0) c.Size = d.Size;
      out.push_back(std::move(c));
    }
  } catch (const std::exception&) {
    out.clear();
  }
  // On QMYSQL, ftString sizes are replaced by the character counts; values of 65536 and above are
  // ignored.
  if (!out.empty() && db.driverName() == "QMYSQL") {
    // MariaDB's sizes from its catalog, in characters.
    QSqlQuery q(db);
    q.prepare("select COLUMN_NAME, CHARACTER_MAXIMUM_LENGTH from information_schema.COLUMNS "
              "where TABLE_SCHEMA = database() and TABLE_NAME = ?");
    q.addBindValue(Q(name));
    if (q.exec())
      while (q.next())
        for (TTargetColumn& c : out)
          if (c.Name == q.value(0).toString().toStdString() && c.DataType == TFieldType::ftString &&
              !q.value(1).isNull() && q.value(1).toLongLong() < 65536)
            c.Size = static_cast<int>(q.value(1).toLongLong());
  }
  if (!out.empty()) return out;
  // The driver's record; QMYSQL sizes are skipped there because they count bytes.
  QSqlRecord record = db.record(Q(name));
  if (record.isEmpty()) {
    // Qt looks a name up as written; servers that fold case keep it folded.
    const QStringList tables = db.tables(QSql::Tables);
    for (const QString& t : tables)
      if (t.compare(Q(name), Qt::CaseInsensitive) == 0) {
        record = db.record(t);
        break;
      }
  }
  for (int i = 0; i < record.count(); ++i) {
    const QSqlField f = record.field(i);
    TTargetColumn c;
    c.Name = f.name().toStdString();
    c.DataType = FieldTypeOfQt(f.metaType());
    c.AutoInc = f.isAutoValue();
    if (c.DataType == TFieldType::ftString && f.length() > 0 && f.length() < 65536 && db.driverName() != "QMYSQL")
      c.Size = f.length();
    out.push_back(std::move(c));
  }
  return out;
}

// The ADO layer.

bool TMoxExportADO::Connect() {
  // An already open connection is reused. A given connection string opens directly with no login
  // prompt, and owner_ holds the new connection.
  if (Connection() && Connection()->Connected()) return true;
  if (!ConnectionString.empty()) {
    auto connection = std::make_unique<TSqlConnection>(TDBInfoBaseType::dbtADO);
    connection->LoginPrompt = false;
    connection->ConnectionString = ConnectionString;
    connection->Open();
    Adopt(owner_.Adopt(std::move(connection)));
    if (TargetDatabaseType == ddNoMatter || TargetDatabaseType == ddUnknown) TargetDatabaseType = CheckTargetDatabaseType();
    return true;
  }
  TOpenADOArgs a;
  a.ConnectionString = ConnectionString;
  a.OnGetADODriver = OnGetADODriver;
  a.OnGetADOConnectionString = OnGetADOConnectionString;
  // Without a string the opening routine asks, and the string and server kind it found are taken
  // back.
  return OpenThrough(a, [&] { return OpenADODatabase(a); }, [&] {
    ConnectionString = a.ConnectionString;
    TakeTargetType(a.DBDrv);
  });
}

std::string TMoxExportADO::GetDescription() const {
  // The base description with " (ADO)", trimmed.
  return std::string(Trim(TMoxExport2DB::GetDescription() + " (ADO)"));
}

// Adds DBName and AdditionalOptions, both strings defaulting to empty, to the base list.
void TMoxExportADO::DescribeProperties(TPropertyList& list) {
  TMoxExportQtSql::DescribeProperties(list);
  list.push_back({"DBName", TPropKind::String, [this] { return TPropValue(DBName); },
                  [this](const TPropValue& v) { DBName = std::get<std::string>(v); }, TPropValue(std::string())});
  list.push_back({"AdditionalOptions", TPropKind::String, [this] { return TPropValue(AdditionalOptions); },
                  [this](const TPropValue& v) { AdditionalOptions = std::get<std::string>(v); },
                  TPropValue(std::string())});
}

// The BDE layer.

bool TMoxExportBDE::Connect() {
  // An alias naming a folder is refused after the connection is adopted, so it is freed with the
  // writer.
  if (Connection() && Connection()->Connected()) return true;
  TOpenBDEArgs a;
  a.BDEDBName = BDEDBName;
  a.TempAliases = &TempAliases;
  return OpenThrough(a, [&] { return OpenBDEDatabase(a); }, [&] {
    BDEDBName = a.BDEDBName;
    if (!a.DBObj->Folder().empty())
      throw EMoxExportError("ExpErr-00044: '" + DBName +
                            "' is a folder of table files: export into its tables with the dBase, text or "
                            "other file formats.");
    TakeTargetType(a.DBDrv);
  });
}

std::string TMoxExportBDE::GetDescription() const {
  // The base description with " (BDE)", trimmed.
  return std::string(Trim(TMoxExport2DB::GetDescription() + " (BDE)"));
}

// The InterBase layer.

bool TMoxExportIB::Connect() {
  // The server kind defaults to ddFB when none was set.
  if (Connection() && Connection()->Connected()) return true;
  TOpenDatabaseArgs a;
  return OpenThrough(a, [&] { return OpenIBDatabase(a); }, [&] {
    if (TargetDatabaseType == ddNoMatter || TargetDatabaseType == ddUnknown) TargetDatabaseType = ddFB;
  });
}

bool TMoxExportIB::TargetExists(const std::string& name) {
  // Compared case-insensitively; AllTables includes views and system tables.
  const QStringList tables = Db().tables(QSql::AllTables);
  return std::any_of(tables.begin(), tables.end(),
                     [&](const QString& t) { return t.compare(Q(name), Qt::CaseInsensitive) == 0; });
}

std::vector<TTargetColumn> TMoxExportIB::TargetColumns(const std::string& name) {
  // The catalog by the exact name first (a quoted name keeps its case), then as Firebird folds
  // a bare one.
  QSqlDatabase db = Db();
  // Firebird stores unquoted names in upper case. A failed query or one with no columns moves to
  // the next spelling, then to the base look-up.
  for (const std::string& look : {name, AsciiUpperCase(name)}) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare("select trim(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, f.RDB$CHARACTER_LENGTH, rf.RDB$IDENTITY_TYPE "
              "from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
              "where rf.RDB$RELATION_NAME = ? order by rf.RDB$FIELD_POSITION");
    q.addBindValue(Q(look));
    if (!q.exec()) continue;
    std::vector<TTargetColumn> out;
    while (q.next()) {
      TTargetColumn c;
      c.Name = q.value(0).toString().toStdString();
      // Codes outside this switch leave DataType at its default; only the two text codes carry a
      // size.
      switch (q.value(1).toInt()) {
        case 14: case 37: c.DataType = TFieldType::ftString; c.Size = q.value(2).toInt(); break;
        case 7: c.DataType = TFieldType::ftSmallint; break;
        case 8: c.DataType = TFieldType::ftInteger; break;
        case 16: c.DataType = TFieldType::ftLargeint; break;
        case 10: case 27: c.DataType = TFieldType::ftFloat; break;
        case 12: c.DataType = TFieldType::ftDate; break;
        case 13: c.DataType = TFieldType::ftTime; break;
        case 35: c.DataType = TFieldType::ftDateTime; break;
        case 23: c.DataType = TFieldType::ftBoolean; break;
        case 261: c.DataType = TFieldType::ftMemo; break;
        default: break;
      }
      // Any identity type counts as auto-increment.
      c.AutoInc = !q.value(3).isNull();
      out.push_back(std::move(c));
    }
    q.finish();
    if (!out.empty()) return out;
  }
  return TMoxExportQtSql::TargetColumns(name);
}

std::string TMoxExportIB::ParamPlaceholder(const TField& field) const {
  const TFieldType t = field.DataType();
  // Decimal and currency parameters are cast from text on the server, keeping their exact digits.
  if (t == TFieldType::ftBCD || t == TFieldType::ftFMTBcd || t == TFieldType::ftCurrency)
    return "CAST(? AS VARCHAR(64))";
  return "?";
}

// Replaces " TIMESTAMP", " TIME" and " DATETIME" followed by a comma or carriage return with "
// DATE", in any case; e.g. "d TIMESTAMP," becomes "d DATE,". A column followed by ')' keeps its
// type.
std::string TMoxExportIB::CreateRetryText(const std::string& sql) const {
  std::string out = sql;
  for (const char* type : {" TIMESTAMP", " TIME", " DATETIME"}) {
    for (const char* tail : {",", "\r"}) {
      const std::string from = std::string(type) + tail;
      const std::string to = std::string(" DATE") + tail;
      for (std::size_t pos = 0;;) {
        // ASCII upper-casing keeps the length, so positions found in the upper-cased copy hold in
        // `out`.
        pos = AsciiUpperCase(out).find(from, pos);
        if (pos == std::string::npos) break;
        out.replace(pos, from.size(), to);
        pos += to.size();
      }
    }
  }
  // Empty means nothing changed and no retry is made.
  return out == sql ? std::string() : out;
}

// Any layer other than dbtIB or dbtBDE gets the ADO writer.
std::unique_ptr<TMoxExportQtSql> NewDatabaseWriter(TDBInfoBaseType layer) {
  if (layer == TDBInfoBaseType::dbtIB) return std::make_unique<TMoxExportIB>();
  if (layer == TDBInfoBaseType::dbtBDE) return std::make_unique<TMoxExportBDE>();
  return std::make_unique<TMoxExportADO>();
}
