#include "PgQueryDataSet.h"

#include <libpq-fe.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "ConStr.h"
#include "QtQueryDataSet.h"
#include "ValueText.h"

namespace {

enum : unsigned {
  kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
  kJson = 114, kXml = 142, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082,
  kTime = 1083, kTimestamp = 1114, kTimestamptz = 1184, kTimetz = 1266, kNumeric = 1700, kUuid = 2950,
  kJsonb = 3802,
};

std::string NextCursorName() {
  static std::atomic<int> counter{0};
  return "vx_cursor_" + std::to_string(counter++);
}

bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  return std::from_chars(s.data() + at, s.data() + at + n, out).ec == std::errc();
}

// "HH:MM:SS[.ffffff]" from `at`; the fraction of the day.
bool ParseTime(std::string_view s, std::size_t at, double& out) {
  int h, m, sec;
  if (!Digits(s, at, 2, h) || !Digits(s, at + 3, 2, m) || !Digits(s, at + 6, 2, sec)) return false;
  std::int64_t micros = 0;
  std::size_t i = at + 8;
  if (i < s.size() && s[i] == '.') {
    int scale = 100000;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) micros += (s[i] - '0') * scale;
  }
  out = (static_cast<double>(h) * 3600e6 + m * 60e6 + sec * 1e6 + static_cast<double>(micros)) / 86400e6;
  return true;
}

bool ParseDate(std::string_view s, TDateTime& out) {
  int y, m, d;
  if (s.size() < 10 || s[4] != '-' || !Digits(s, 0, 4, y) || !Digits(s, 5, 2, m) || !Digits(s, 8, 2, d)) return false;
  if (s.size() > 10 && s.substr(s.size() - 3) == " BC") return false;
  return EncodeDate(y, m, d, out);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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
    case TVariant::Kind::Float: std::snprintf(buf, sizeof buf, "%.17g", v.real()); return buf;
    case TVariant::Kind::Currency: {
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
      if (p.DataType == TFieldType::ftDate) std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
      else if (p.DataType == TFieldType::ftTime) std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, mi, s, ms);
      else std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, mi, s, ms);
      return buf;
    }
    case TVariant::Kind::String: return v.str();
    case TVariant::Kind::Bytes: {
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
    : conn_(connection), sql_(std::move(sql)), params_(std::move(params)), layer_(std::move(layer)) {}

TPgQueryDataSet::~TPgQueryDataSet() {
  if (Active()) {
    try {
      Close();
    } catch (...) {
    }
  }
  Finish();
}

void TPgQueryDataSet::Fail(const std::string& what) {
  std::string text = PQerrorMessage(conn_);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = what;
  Finish();
  throw EDatabaseError(RedactConStrPasswords(text));
}

void TPgQueryDataSet::Start() {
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
  const std::string text = params_.Count() > 0 ? PositionalSQL(sql_, TDBDrv::ddPGSQL, names, true) : sql_;
  const std::string declare = "DECLARE " + cursor_ + " NO SCROLL CURSOR FOR " + text;
  std::vector<std::string> values(names.size());
  std::vector<const char*> pointers(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool is_null = true;
    if (const TParam* p = params_.FindParam(names[i])) values[i] = ParamText(*p, is_null);
    pointers[i] = is_null ? nullptr : values[i].c_str();
  }
  PGresult* r = PQexecParams(conn_, declare.c_str(), static_cast<int>(names.size()), nullptr,
                             pointers.empty() ? nullptr : pointers.data(), nullptr, nullptr, 0);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  if (!ok) Fail("the query failed");
  pos_ = -1;
  row_ = -1;
  exhausted_ = false;
}

void TPgQueryDataSet::Finish() {
  if (batch_) {
    PQclear(batch_);
    batch_ = nullptr;
  }
  batch_rows_ = 0;
  if (!cursor_.empty() && PQtransactionStatus(conn_) == PQTRANS_INTRANS) PQclear(PQexec(conn_, ("CLOSE " + cursor_).c_str()));
  cursor_.clear();
  if (in_transaction_) {
    // A failed statement leaves the transaction aborted: it can only be rolled back.
    PQclear(PQexec(conn_, PQtransactionStatus(conn_) == PQTRANS_INERROR ? "ROLLBACK" : "COMMIT"));
    in_transaction_ = false;
  }
}

bool TPgQueryDataSet::FetchBatch() {
  if (exhausted_) return false;
  if (batch_) PQclear(batch_);
  const std::string fetch = "FETCH FORWARD " + std::to_string(BatchSize) + " FROM " + cursor_;
  batch_ = PQexec(conn_, fetch.c_str());
  if (PQresultStatus(batch_) != PGRES_TUPLES_OK) Fail("FETCH failed");
  batch_rows_ = PQntuples(batch_);
  row_ = 0;
  if (batch_rows_ < BatchSize) exhausted_ = true;
  return batch_rows_ > 0;
}

void TPgQueryDataSet::InternalOpen() {
  Start();
  // The first batch tells the columns (an empty result still describes them).
  exhausted_ = false;
  if (batch_) PQclear(batch_);
  const std::string fetch = "FETCH FORWARD " + std::to_string(BatchSize) + " FROM " + cursor_;
  batch_ = PQexec(conn_, fetch.c_str());
  if (PQresultStatus(batch_) != PGRES_TUPLES_OK) Fail("FETCH failed");
  batch_rows_ = PQntuples(batch_);
  exhausted_ = batch_rows_ < BatchSize;
  row_ = -1;
  FieldDefs.Clear();
  types_.clear();
  const int n = PQnfields(batch_);
  for (int i = 0; i < n; ++i) {
    TFieldDef d;
    d.Name = PQfname(batch_, i);
    const unsigned type = PQftype(batch_, i);
    const int mod = PQfmod(batch_, i);
    types_.push_back(type);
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
  pos_ = -1;
}

bool TPgQueryDataSet::InternalFirst() {
  if (pos_ == 0) return true;
  if (pos_ > 0 || cursor_.empty()) {
    Start();
    if (!FetchBatch()) return false;
  } else if (row_ < 0) {
    if (batch_rows_ == 0) return false;
    row_ = 0;
  }
  pos_ = 0;
  return true;
}

bool TPgQueryDataSet::InternalNext() {
  if (pos_ < 0) return InternalFirst();
  if (row_ + 1 < batch_rows_) {
    ++row_;
    ++pos_;
    return true;
  }
  if (exhausted_ || !FetchBatch()) {
    exhausted_ = true;
    return false;
  }
  ++pos_;
  return true;
}

bool TPgQueryDataSet::InternalLast() {
  if (pos_ < 0 && !InternalFirst()) return false;
  while (InternalNext()) {
  }
  return true;
}

bool TPgQueryDataSet::InternalPrior() { DatabaseError("Operation not allowed on a unidirectional dataset"); }

std::int64_t TPgQueryDataSet::RecordCount() const { return exhausted_ && row_ + 1 >= batch_rows_ ? pos_ + 1 : -1; }

bool TPgQueryDataSet::Cell(int index, std::string_view& text, bool& null) const {
  if (pos_ < 0 || !batch_ || row_ < 0 || row_ >= batch_rows_ || index < 0 || index >= static_cast<int>(types_.size()))
    return false;
  null = PQgetisnull(batch_, row_, index);
  if (!null) text = std::string_view(PQgetvalue(batch_, row_, index), static_cast<std::size_t>(PQgetlength(batch_, row_, index)));
  return true;
}

bool TPgQueryDataSet::AppendFieldText(int index, const TValueTextFormat& format, std::string& out) const {
  std::string_view s;
  bool null = false;
  if (!format.WritesTextAsIs() || !Cell(index, s, null)) return false;
  if (null) return true;
  // Each case appends what the general way appends for the value GetFieldValue makes of the
  // text, or declines and leaves the value to it.
  switch (types_[static_cast<std::size_t>(index)]) {
    case kBool: format.Append(out, TVariant::Boolean(s == "t")); return true;
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: return format.AppendStoredNumber(out, s, true);
    case kFloat4:
    case kFloat8: return format.AppendStoredNumber(out, s, false);
    case kNumeric: return s != "NaN" && format.AppendStoredDecimal(out, s);
    case kDate: {
      int y, m, d;
      if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !Digits(s, 0, 4, y) || !Digits(s, 5, 2, m) || !Digits(s, 8, 2, d))
        return false;
      return format.AppendDate(out, y, m, d);
    }
    case kTime:
    case kTimetz:
    case kTimestamp:
    case kTimestamptz:
    case kBytea: return false;
    default: out += s; return true;  // text as it is, as GetFieldValue gives it
  }
}

bool TPgQueryDataSet::GetFieldValue(int index, TVariant& out) const {
  std::string_view s;
  bool null = false;
  if (!Cell(index, s, null)) return false;
  if (null) {
    out.Clear();
    return true;
  }
  switch (types_[static_cast<std::size_t>(index)]) {
    case kBool: out.SetBoolean(s == "t"); break;
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: {
      std::int64_t v = 0;
      std::from_chars(s.data(), s.data() + s.size(), v);
      out.SetInteger(v);
      break;
    }
    case kFloat4:
    case kFloat8: {
      double v = 0;
      if (std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc()) {
        if (s == "NaN") v = std::nan("");
        else if (s == "Infinity") v = HUGE_VAL;
        else if (s == "-Infinity") v = -HUGE_VAL;
      }
      out.SetFloat(v);
      break;
    }
    case kNumeric:
      if (s == "NaN") out.SetFloat(std::nan(""));
      else out.SetDecimal(s);
      break;
    case kDate: {
      TDateTime d;
      if (ParseDate(s, d)) out.SetDateTime(d);
      else out.Clear();  // infinity or a date before the common era
      break;
    }
    case kTime:
    case kTimetz: {
      double t;
      if (ParseTime(s, 0, t)) out.SetDateTime(t);
      else out.Clear();
      break;
    }
    case kTimestamp:
    case kTimestamptz: {
      TDateTime d;
      double t;
      if (ParseDate(s, d) && s.size() >= 19 && ParseTime(s, 11, t)) out.SetDateTime(d < 0 ? d - t : d + t);
      else out.Clear();
      break;
    }
    case kBytea: {
      if (s.size() >= 2 && s[0] == '\\' && s[1] == 'x') {
        std::string b;
        b.reserve((s.size() - 2) / 2);
        for (std::size_t i = 2; i + 1 < s.size(); i += 2)
          b += static_cast<char>(HexDigit(s[i]) * 16 + HexDigit(s[i + 1]));
        out.SetBytes(b);
      } else {
        out.SetBytes(s);
      }
      break;
    }
    default: out.SetString(s); break;
  }
  return true;
}
