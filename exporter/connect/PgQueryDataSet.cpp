/*
 * Streams a PostgreSQL query's rows through libpq by declaring a server-side NO SCROLL cursor and
 * fetching it in batches of BatchSize rows. InternalOpen calls Execute, which begins a transaction
 * when the connection is idle, declares the cursor with parameters sent as server text, and
 * fetches a first batch whose column descriptions become the field definitions. FetchRow steps
 * through the current batch and calls FetchBatch when it runs out. Cell returns views into the
 * current batch's result. Finish frees the batch, closes the cursor and ends only a transaction
 * this object began; Fail calls it before throwing.
 */
#include "PgQueryDataSet.h"

#include <libpq-fe.h>

#include <atomic>
#include <cstdio>

#include "ConStr.h"
#include "QtQueryDataSet.h"
#include "ValueText.h"

namespace {

// Built-in PostgreSQL type OIDs as PQftype reports them; any other OID falls to the default branch
// of the switches below.
enum : unsigned {
  kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
  kJson = 114, kXml = 142, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082,
  kTime = 1083, kTimestamp = 1114, kTimestamptz = 1184, kTimetz = 1266, kNumeric = 1700, kUuid = 2950,
  kJsonb = 3802,
};

// The shared atomic counter gives each cursor in the process its own name (vx_cursor_0, then
// vx_cursor_1), so data sets on one connection do not declare the same cursor twice.
std::string NextCursorName() {
  static std::atomic<int> counter{0};
  return "vx_cursor_" + std::to_string(counter++);
}

// Chooses how a column's text is read; text, json, uuid and any unlisted type are read as plain
// Text.
TStreamedQueryDataSet::TTextKind TextKindOfOid(unsigned type) {
  using K = TStreamedQueryDataSet::TTextKind;
  switch (type) {
    case kBool: return K::Boolean;
    case kInt2: case kInt4: case kInt8: case kOid: return K::Integer;
    case kFloat4: case kFloat8: return K::Float;
    case kNumeric: return K::Decimal;
    case kDate: return K::Date;
    case kTime: case kTimetz: return K::Time;
    case kTimestamp: case kTimestamptz: return K::DateTime;
    case kBytea: return K::HexBytes;
    default: return K::Text;
  }
}

// The server's text of a parameter value (ISO dates, "." decimals).
std::string ParamText(const TParam& p, bool& is_null) {
  const TVariant& v = p.Value;
  is_null = v.IsNull();
  char buf[64];
  switch (v.kind()) {
    case TVariant::Kind::Null: return {};
    case TVariant::Kind::Boolean: return v.boolean() ? "true" : "false";
    case TVariant::Kind::Integer: return std::to_string(v.integer());
    // Seventeen significant digits are enough for the server to rebuild the same double.
    case TVariant::Kind::Float: std::snprintf(buf, sizeof buf, "%.17g", v.real()); return buf;
    case TVariant::Kind::Currency: {
      // Currency is an integer scaled by 10000: -123456 gives magnitude 123456, split into 12 and
      // 3456, printed "-12.3456"; splitting the magnitude keeps the sign off both parts.
      const std::int64_t c = v.currency(), a = c < 0 ? -c : c;
      std::snprintf(buf, sizeof buf, "%s%lld.%04lld", c < 0 ? "-" : "", static_cast<long long>(a / 10000),
                    static_cast<long long>(a % 10000));
      return buf;
    }
    case TVariant::Kind::Decimal: return v.str();
    case TVariant::Kind::DateTime: {
      int y, m, d, h, mi, s, ms;
      DecodeDate(v.datetime(), y, m, d);
      DecodeTime(v.datetime(), h, mi, s, ms);
      // The parameter's declared DataType decides which parts of the date-time are sent.
      if (p.DataType == TFieldType::ftDate) std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
      else if (p.DataType == TFieldType::ftTime) std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, mi, s, ms);
      else std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, mi, s, ms);
      return buf;
    }
    case TVariant::Kind::String: return v.str();
    case TVariant::Kind::Bytes: {
      // Bytes go in bytea hex form: bytes 0x01 0xAB become "\x01ab".
      static const char* hex = "0123456789abcdef";
      std::string out = "\\x";
      for (unsigned char c : v.str()) {
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      return out;
    }
  }
  return {};
}

}  // namespace

TPgQueryDataSet::TPgQueryDataSet(pg_conn* connection, std::string sql, TParams params, std::string layer)
    : TStreamedQueryDataSet(std::move(sql), std::move(params), std::move(layer)), conn_(connection) {}

// Finish acts only on what is still set, so it does nothing more if CloseQuietly already closed
// everything.
TPgQueryDataSet::~TPgQueryDataSet() {
  CloseQuietly();
  Finish();
}

void TPgQueryDataSet::Fail(const std::string& what) {
  // libpq's message ends with a newline, which is trimmed; the caller's text is used only when
  // libpq gives none, and passwords are redacted before throwing.
  std::string text = PQerrorMessage(conn_);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = what;
  Finish();
  throw EDatabaseError(RedactConStrPasswords(text));
}

void TPgQueryDataSet::Execute() {
  Finish();
  cursor_ = NextCursorName();
  // A cursor lives in a transaction; one the connection already has is used as it is.
  if (PQtransactionStatus(conn_) == PQTRANS_IDLE) {
    PGresult* r = PQexec(conn_, "BEGIN");
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok) Fail("BEGIN failed");
    in_transaction_ = true;
  }
  std::vector<std::string> names;
  // With parameters, the SQL is rewritten to positional placeholders and names receives the
  // parameter names in order; without them names stays empty and no values are sent.
  const std::string text = params_.Count() > 0 ? PositionalSQL(sql_, TDBDrv::ddPGSQL, names, true) : sql_;
  const std::string declare = "DECLARE " + cursor_ + " NO SCROLL CURSOR FOR " + text;
  std::vector<std::string> values(names.size());
  std::vector<const char*> pointers(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool is_null = true;
    if (const TParam* p = params_.FindParam(names[i])) values[i] = ParamText(*p, is_null);
    // A parameter that is missing or null is passed as a null pointer, which libpq sends as SQL
    // NULL.
    pointers[i] = is_null ? nullptr : values[i].c_str();
  }
  // Null type and format arrays let the server infer every parameter type and read all values as
  // text; results come back as text.
  PGresult* r = PQexecParams(conn_, declare.c_str(), static_cast<int>(names.size()), nullptr,
                             pointers.empty() ? nullptr : pointers.data(), nullptr, nullptr, 0);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  if (!ok) Fail("the query failed");
  // The first batch tells the columns (an empty result still describes them).
  const std::string fetch = "FETCH FORWARD " + std::to_string(BatchSize) + " FROM " + cursor_;
  batch_ = PQexec(conn_, fetch.c_str());
  if (PQresultStatus(batch_) != PGRES_TUPLES_OK) Fail("FETCH failed");
  batch_rows_ = PQntuples(batch_);
  // A short batch means the cursor is drained: with BatchSize 100 and 40 rows, no later FETCH is
  // sent.
  exhausted_ = batch_rows_ < BatchSize;
  row_ = -1;
}

void TPgQueryDataSet::Finish() {
  if (batch_) {
    PQclear(batch_);
    batch_ = nullptr;
  }
  batch_rows_ = 0;
  row_ = -1;
  // CLOSE is sent only inside a healthy transaction; an aborted one would reject it, and the
  // rollback below ends the cursor anyway.
  if (!cursor_.empty() && PQtransactionStatus(conn_) == PQTRANS_INTRANS) PQclear(PQexec(conn_, ("CLOSE " + cursor_).c_str()));
  cursor_.clear();
  if (in_transaction_) {
    // A failed statement leaves the transaction aborted: it can only be rolled back.
    PQclear(PQexec(conn_, PQtransactionStatus(conn_) == PQTRANS_INERROR ? "ROLLBACK" : "COMMIT"));
    in_transaction_ = false;
  }
}

// The current batch stays in place until a FETCH returns rows, so an empty FETCH returns false
// without discarding it.
bool TPgQueryDataSet::FetchBatch() {
  if (exhausted_) return false;
  const std::string fetch = "FETCH FORWARD " + std::to_string(BatchSize) + " FROM " + cursor_;
  PGresult* next = PQexec(conn_, fetch.c_str());
  if (PQresultStatus(next) != PGRES_TUPLES_OK) {
    // The failed result is cleared here because Fail frees only batch_.
    PQclear(next);
    Fail("FETCH failed");
  }
  const int rows = PQntuples(next);
  exhausted_ = rows < BatchSize;
  if (rows == 0) {
    PQclear(next);
    return false;
  }
  PQclear(batch_);
  batch_ = next;
  batch_rows_ = rows;
  row_ = -1;
  return true;
}

bool TPgQueryDataSet::FetchRow() {
  // With batch_rows_ 3 and row_ 2 a new batch is fetched; it sets row_ to -1, and the increment
  // makes it 0.
  if (row_ + 1 >= batch_rows_ && !FetchBatch()) return false;
  ++row_;
  return true;
}

void TPgQueryDataSet::InternalOpen() {
  Execute();
  ResetPosition();
  FieldDefs.Clear();
  kinds_.clear();
  const int n = PQnfields(batch_);
  for (int i = 0; i < n; ++i) {
    TFieldDef d;
    d.Name = PQfname(batch_, i);
    const unsigned type = PQftype(batch_, i);
    const int mod = PQfmod(batch_, i);
    kinds_.push_back(TextKindOfOid(type));
    switch (type) {
      case kBool: d.DataType = TFieldType::ftBoolean; break;
      case kInt2: d.DataType = TFieldType::ftSmallint; break;
      case kInt4: d.DataType = TFieldType::ftInteger; break;
      case kInt8:
      case kOid: d.DataType = TFieldType::ftLargeint; break;
      case kFloat4:
      case kFloat8: d.DataType = TFieldType::ftFloat; break;
      case kNumeric:
        d.DataType = TFieldType::ftFMTBcd;
        // A numeric typmod is ((precision << 16) | scale) + 4: numeric(10,2) gives 655366, so Size
        // 10 and Precision 2; an unconstrained column (mod -1) gets Size 32 and Precision 0.
        d.Size = mod >= 4 ? ((mod - 4) >> 16) & 0xffff : 32;
        d.Precision = mod >= 4 ? (mod - 4) & 0xffff : 0;
        break;
      case kDate: d.DataType = TFieldType::ftDate; break;
      case kTime:
      case kTimetz: d.DataType = TFieldType::ftTime; break;
      case kTimestamp:
      case kTimestamptz: d.DataType = TFieldType::ftDateTime; break;
      case kUuid: d.DataType = TFieldType::ftGuid; d.Size = 38; break;
      case kBytea: d.DataType = TFieldType::ftBlob; break;
      case kChar: d.DataType = TFieldType::ftString; d.Size = 1; break;
      case kName: d.DataType = TFieldType::ftString; d.Size = 63; break;
      case kBpchar:
      case kVarchar:
        // The typmod is the declared length plus 4: varchar(20) gives 24, so Size 20; an unbounded
        // column (mod -1) becomes a memo.
        if (mod > 4) {
          d.DataType = TFieldType::ftString;
          d.Size = mod - 4;
        } else {
          d.DataType = TFieldType::ftMemo;
        }
        break;
      default: d.DataType = TFieldType::ftMemo; break;
    }
    FieldDefs.Add(d);
  }
  CreateFields();
}

void TPgQueryDataSet::InternalClose() {
  Finish();
  DestroyFields();
  ResetPosition();
}

// Returns false when there is no current row or the index is out of range; the view points into
// batch_ and is valid only until the next batch replaces it or Finish frees it.
bool TPgQueryDataSet::Cell(int index, std::string_view& text, bool& null) const {
  if (!OnRow() || !batch_ || row_ < 0 || row_ >= batch_rows_ || index < 0 || index >= static_cast<int>(kinds_.size()))
    return false;
  null = PQgetisnull(batch_, row_, index);
  if (!null) text = std::string_view(PQgetvalue(batch_, row_, index), static_cast<std::size_t>(PQgetlength(batch_, row_, index)));
  return true;
}
