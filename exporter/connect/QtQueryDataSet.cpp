/*
 * Runs a SQL statement through a Qt SQL connection and presents its rows as a data set. Execute
 * rewrites named parameters as positional markers and binds them in order. InternalOpen maps each
 * column to a field definition and a converter, and Fetch turns one row of QVariants into
 * TVariants with them. A Browse cursor keeps every fetched row in rows_ so Prior, Last and
 * bookmarks work; other cursors hold only current_ and run the statement again to return to the
 * first row.
 */
#include "QtQueryDataSet.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QTime>
#include <QUuid>
#include <cmath>

#include "ConStr.h"
#include "MoxSQLParser.h"
#include "StrUtil.h"
#include "ValueText.h"

namespace {

// One converter per column is chosen at open, so Fetch need not inspect each value's type.
enum Converter { cvString, cvInteger, cvFloat, cvDecimal, cvBoolean, cvDate, cvTime, cvDateTime, cvBytes };

// Native type codes that mark exact decimals: PostgreSQL's numeric, MySQL's (new) decimal,
// ODBC's SQL_NUMERIC and SQL_DECIMAL, Firebird's scaled integers.
bool IsExactDecimal(const QString& driver, const QSqlField& f) {
  const int id = f.typeID();
  if (driver == "QPSQL") return id == 1700;
  if (driver == "QMYSQL") return id == 0 || id == 246;
  if (driver == "QODBC") return id == 2 || id == 3;
  // For Firebird a positive precision alone counts, whatever the type code.
  if (driver == "QIBASE") return f.precision() > 0 || id == 580 || id == 496 || id == 500;
  return false;
}

TDateTime DateOf(const QDate& d) {
  TDateTime out = 0;
  EncodeDate(d.year(), d.month(), d.day(), out);
  return out;
}

// Milliseconds since midnight as a fraction of a day. Example: 06:00 gives 21600000 / 86400000 =
// 0.25.
double TimeOf(const QTime& t) { return t.msecsSinceStartOfDay() / 86400000.0; }

// The value as TDateTime: days since 1899-12-30 with the time as the fraction (before that
// day, the fraction still counts forward from midnight, as the model writes it).
TDateTime DateTimeOf(const QDate& d, const QTime& t) {
  const TDateTime day = DateOf(d);
  const double frac = TimeOf(t);
  // Example: 1899-12-29 06:00 has day -1 and fraction 0.25, giving -1.25.
  return day < 0 ? day - frac : day + frac;
}

std::string Utf8(const QString& s) {
  const QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

[[noreturn]] void Fail(const std::string& what, const QSqlError& e) {
  std::string text = Utf8(e.text());
  // An empty driver message still produces text, and any passwords in the final message are
  // redacted.
  if (text.empty()) text = "failed";
  throw EDatabaseError(RedactConStrPasswords(what + text));
}

QVariant ParamValue(const TParam& p) {
  const TVariant& v = p.Value;
  switch (v.kind()) {
    case TVariant::Kind::Null: return QVariant();
    case TVariant::Kind::Boolean: return QVariant(v.boolean());
    case TVariant::Kind::Integer: return QVariant(static_cast<qlonglong>(v.integer()));
    case TVariant::Kind::Float: return QVariant(v.real());
    case TVariant::Kind::Currency: {
      // Exact: the units and the four decimals as text.
      const std::int64_t c = v.currency();
      // Example: c = -12345 gives a = 12345, then units 1 and decimals 2345, so "-1.2345".
      const std::int64_t a = c < 0 ? -c : c;
      char buf[40];
      std::snprintf(buf, sizeof buf, "%s%lld.%04lld", c < 0 ? "-" : "", static_cast<long long>(a / 10000),
                    static_cast<long long>(a % 10000));
      return QVariant(QString::fromLatin1(buf));
    }
    case TVariant::Kind::Decimal: return QVariant(QString::fromStdString(v.str()));
    case TVariant::Kind::DateTime: {
      int y, m, d, h, mi, s, ms;
      DecodeDate(v.datetime(), y, m, d);
      DecodeTime(v.datetime(), h, mi, s, ms);
      // The parameter's declared DataType picks date or time; any other type binds the full
      // date-time.
      if (p.DataType == TFieldType::ftDate) return QVariant(QDate(y, m, d));
      if (p.DataType == TFieldType::ftTime) return QVariant(QTime(h, mi, s, ms));
      return QVariant(QDateTime(QDate(y, m, d), QTime(h, mi, s, ms)));
    }
    case TVariant::Kind::String: return QVariant(QString::fromUtf8(v.str().data(), static_cast<qsizetype>(v.str().size())));
    case TVariant::Kind::Bytes: return QVariant(QByteArray(v.str().data(), static_cast<qsizetype>(v.str().size())));
  }
  return QVariant();
}

}  // namespace

// Copies the SQL and replaces each parameter token the parser finds with '?', or with "$1", "$2",
// ... in order when dollar_numbers is set. Each name is recorded without its first character and
// without surrounding single quotes. A name used twice gets two markers and two entries. Example:
// "a = :x or b = :x" gives "a = ? or b = ?" with names {x, x}.
std::string PositionalSQL(const std::string& sql, TDBDrv kind, std::vector<std::string>& names, bool dollar_numbers) {
  names.clear();
  TMoxSQLParser parser(sql);
  parser.DBDrv = kind;
  std::string out;
  std::size_t copied = 0;
  for (int token; (token = parser.NextToken()) != toEOF;) {
    if (token != toParameter) continue;
    out.append(sql, copied, parser.SourcePos() - copied);
    out += dollar_numbers ? "$" + std::to_string(names.size() + 1) : std::string("?");
    copied = parser.EndPos();
    std::string name = parser.TokenString().substr(1);
    if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') name = name.substr(1, name.size() - 2);
    names.push_back(std::move(name));
  }
  // Without parameters the original text is returned, so out is used only once a marker has been
  // written.
  if (names.empty()) return sql;
  out.append(sql, copied, std::string::npos);
  return out;
}

// Picks the field definition and converter from the value type Qt reports, refined by the driver's
// type codes. Exact decimals become ftFMTBcd with the decimal converter, so their digits do not
// pass through a double.
TQtColumnMapping MapQtColumn(const QSqlDatabase& db, const QSqlField& f) {
  const QString driver = db.driverName();
  TQtColumnMapping m;
  m.Def.Name = Utf8(f.name());
  m.Def.Required = f.requiredStatus() == QSqlField::Required;
  const int length = f.length();
  switch (f.metaType().id()) {
    case QMetaType::Bool:
      m.Def.DataType = TFieldType::ftBoolean;
      m.Converter = cvBoolean;
      break;
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
      m.Def.DataType = TFieldType::ftSmallint;
      m.Converter = cvInteger;
      break;
    case QMetaType::Int:
      m.Def.DataType = TFieldType::ftInteger;
      m.Converter = cvInteger;
      break;
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      // Integers become ftFMTBcd only for Firebird columns with a positive precision; every other
      // wide or unsigned integer is ftLargeint.
      m.Def.DataType = IsExactDecimal(driver, f) && driver == "QIBASE" && f.precision() > 0 ? TFieldType::ftFMTBcd
                                                                                             : TFieldType::ftLargeint;
      m.Converter = m.Def.DataType == TFieldType::ftFMTBcd ? cvDecimal : cvInteger;
      break;
    case QMetaType::Double:
    case QMetaType::Float:
      if (IsExactDecimal(driver, f)) {
        m.Def.DataType = TFieldType::ftFMTBcd;
        m.Def.Size = length > 0 ? length : 0;
        m.Def.Precision = f.precision() > 0 ? f.precision() : 0;
        m.Converter = cvDecimal;
      } else {
        m.Def.DataType = TFieldType::ftFloat;
        m.Converter = cvFloat;
      }
      break;
    case QMetaType::QDate:
      m.Def.DataType = TFieldType::ftDate;
      m.Converter = cvDate;
      break;
    case QMetaType::QTime:
      m.Def.DataType = TFieldType::ftTime;
      m.Converter = cvTime;
      break;
    case QMetaType::QDateTime:
      m.Def.DataType = TFieldType::ftDateTime;
      m.Converter = cvDateTime;
      break;
    case QMetaType::QByteArray:
      // Byte columns of 1 to 255 bytes are ftVarBytes of that size; unknown or longer lengths are
      // blobs.
      m.Def.DataType = length > 0 && length <= 255 ? TFieldType::ftVarBytes : TFieldType::ftBlob;
      m.Def.Size = length > 0 && length <= 255 ? length : 0;
      m.Converter = cvBytes;
      break;
    case QMetaType::QUuid:
      m.Def.DataType = TFieldType::ftGuid;
      m.Def.Size = 38;
      m.Converter = cvString;
      break;
    default:
      // Other types read as text. PostgreSQL type code 2950 is marked ftGuid with the QUuid case's
      // size. Otherwise a known length of 1 to 8000 gives ftString of that size, and the rest
      // become ftMemo.
      if (driver == "QPSQL" && f.typeID() == 2950) {
        m.Def.DataType = TFieldType::ftGuid;
        m.Def.Size = 38;
      } else if (length > 0 && length <= 8000) {
        m.Def.DataType = TFieldType::ftString;
        m.Def.Size = length;
      } else {
        m.Def.DataType = TFieldType::ftMemo;
      }
      m.Converter = cvString;
      break;
  }
  // A decimal whose size is unknown gets 32.
  if (m.Converter == cvDecimal && m.Def.Size <= 0) m.Def.Size = 32;
  return m;
}

TQtQueryDataSet::TQtQueryDataSet(QSqlDatabase db, std::string sql, TParams params, TCursorKind cursor,
                                 std::string layer)
    : db_(std::move(db)), sql_(std::move(sql)), params_(std::move(params)), cursor_(cursor), layer_(std::move(layer)) {}

TQtQueryDataSet::~TQtQueryDataSet() {
  if (Active()) {
    // Errors from Close are swallowed, since an exception leaving a destructor would terminate the
    // program.
    try {
      Close();
    } catch (...) {
    }
  }
}

void TQtQueryDataSet::Execute() {
  query_ = std::make_unique<QSqlQuery>(db_);
  // Forward-only lets the drivers stream (PostgreSQL's single-row mode, ODBC's cursor);
  // high precision gives exact decimals as text.
  query_->setForwardOnly(true);
  query_->setNumericalPrecisionPolicy(QSql::HighPrecision);
  // Parameters are found by our parser (literals and comments are never mistaken for one) and
  // bound by position, whatever their names hold.
  std::vector<std::string> names;
  const std::string text = params_.Count() > 0 ? PositionalSQL(sql_, Dialect, names) : sql_;
  if (names.empty()) {
    // Without parameters the text runs as it is: drivers stream a plain statement's rows
    // (a prepared one may be read whole first).
    if (!query_->exec(QString::fromStdString(text))) Fail("", query_->lastError());
  } else {
    if (!query_->prepare(QString::fromStdString(text))) Fail("", query_->lastError());
    for (const std::string& name : names) {
      const TParam* p = params_.FindParam(name);
      // A name with no matching parameter binds NULL; markers and names line up one to one, so
      // binding goes by position.
      query_->addBindValue(p ? ParamValue(*p) : QVariant());
    }
    if (!query_->exec()) Fail("", query_->lastError());
  }
  // Resets the position state, so InternalFirst and RecordCount start over after a re-execute.
  pos_ = -1;
  exhausted_ = false;
  fetched_ = 0;
}

void TQtQueryDataSet::InternalOpen() {
  Execute();
  const QSqlRecord rec = query_->record();
  FieldDefs.Clear();
  converters_.clear();
  for (int i = 0; i < rec.count(); ++i) {
    const TQtColumnMapping m = MapQtColumn(db_, rec.field(i));
    FieldDefs.Add(m.Def);
    converters_.push_back(m.Converter);
  }
  // Fields are created from the new FieldDefs, and current_ is sized to the converters to hold one
  // row.
  CreateFields();
  current_.assign(converters_.size(), TVariant());
  rows_.clear();
}

void TQtQueryDataSet::InternalClose() {
  // Releasing the query frees the driver's result, and shrink_to_fit gives back the memory of the
  // kept rows.
  query_.reset();
  DestroyFields();
  rows_.clear();
  rows_.shrink_to_fit();
  pos_ = -1;
}

bool TQtQueryDataSet::Fetch(std::vector<TVariant>& row) {
  if (exhausted_) return false;
  // A false next() means either the end or an error. exhausted_ is set before any throw, so later
  // calls return false without touching the query.
  if (!query_->next()) {
    exhausted_ = true;
    if (query_->lastError().isValid()) Fail("", query_->lastError());
    return false;
  }
  row.resize(converters_.size());
  for (std::size_t i = 0; i < converters_.size(); ++i) {
    const QVariant v = query_->value(static_cast<int>(i));
    TVariant& out = row[i];
    if (v.isNull()) {
      out.Clear();
      continue;
    }
    switch (converters_[i]) {
      case cvInteger: out.SetInteger(v.toLongLong()); break;
      case cvFloat: out.SetFloat(v.toDouble()); break;
      case cvDecimal: {
        const QString t = v.toString();
        // A "NaN" text becomes a float NaN instead of decimal text.
        if (t.compare("NaN", Qt::CaseInsensitive) == 0) {
          out.SetFloat(std::nan(""));
          break;
        }
        // Qt's Firebird driver gives a scaled number through a double, in its shortest form
        // ("-1e-04"): written again with the column's scale, it reads as the number it is.
        const int scale = FieldDefs[static_cast<int>(i)].Precision;
        if (scale > 0 && scale <= 18 && t.contains(QLatin1Char('e'), Qt::CaseInsensitive)) {
          bool ok = false;
          const double d = t.toDouble(&ok);
          if (ok && std::isfinite(d)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*f", scale, d);
            out.SetDecimal(buf);
            break;
          }
        }
        out.SetDecimal(Utf8(t));
        break;
      }
      case cvBoolean: out.SetBoolean(v.toBool()); break;
      case cvDate: out.SetDateTime(DateOf(v.toDate())); break;
      case cvTime: out.SetDateTime(TimeOf(v.toTime())); break;
      case cvDateTime: {
        const QDateTime dt = v.toDateTime();
        out.SetDateTime(DateTimeOf(dt.date(), dt.time()));
        break;
      }
      case cvBytes: {
        const QByteArray b = v.toByteArray();
        out.SetBytes(std::string_view(b.constData(), static_cast<std::size_t>(b.size())));
        break;
      }
      default: {
        const QByteArray b = v.toString().toUtf8();
        out.SetString(std::string_view(b.constData(), static_cast<std::size_t>(b.size())));
        break;
      }
    }
  }
  ++fetched_;
  return true;
}

bool TQtQueryDataSet::InternalFirst() {
  // Browse fetches the first row once and keeps it; later calls just move back to it.
  if (cursor_ == TCursorKind::Browse) {
    if (rows_.empty()) {
      std::vector<TVariant> row;
      if (!Fetch(row)) return false;
      rows_.push_back(std::move(row));
    }
    pos_ = 0;
    return true;
  }
  // Already on the first row: nothing read past it yet.
  if (pos_ == 0) return true;
  // A forward-only query cannot rewind, so once past the first row or at the end the statement
  // runs again, and fetched_ restarts with it.
  if (pos_ > 0 || exhausted_) Execute();
  if (!Fetch(current_)) return false;
  pos_ = 0;
  return true;
}

bool TQtQueryDataSet::InternalNext() {
  if (cursor_ == TCursorKind::Browse) {
    if (pos_ + 1 < static_cast<std::int64_t>(rows_.size())) {
      ++pos_;
      return true;
    }
    std::vector<TVariant> row;
    if (!Fetch(row)) return false;
    rows_.push_back(std::move(row));
    ++pos_;
    return true;
  }
  // Before the first row, Next acts as First.
  if (pos_ < 0) return InternalFirst();
  if (!Fetch(current_)) return false;
  ++pos_;
  return true;
}

bool TQtQueryDataSet::InternalLast() {
  if (cursor_ == TCursorKind::Browse) {
    // Browse reads every remaining row into memory before moving to the last one.
    for (std::vector<TVariant> row; Fetch(row);) rows_.push_back(std::move(row));
    if (rows_.empty()) return false;
    pos_ = static_cast<std::int64_t>(rows_.size()) - 1;
    return true;
  }
  if (pos_ < 0 && !InternalFirst()) return false;
  while (Fetch(current_)) ++pos_;
  return true;
}

bool TQtQueryDataSet::InternalPrior() {
  // Only Browse keeps earlier rows; other cursors raise a database error.
  if (cursor_ != TCursorKind::Browse) DatabaseError("Operation not allowed on a unidirectional dataset");
  if (pos_ <= 0) return false;
  --pos_;
  return true;
}

std::int64_t TQtQueryDataSet::RecordCount() const {
  // The count is known only once the cursor is exhausted, and is -1 until then.
  if (cursor_ == TCursorKind::Browse) return exhausted_ ? static_cast<std::int64_t>(rows_.size()) : -1;
  return exhausted_ ? fetched_ : -1;
}

bool TQtQueryDataSet::GetFieldValue(int index, TVariant& out) const {
  if (pos_ < 0 || index < 0 || index >= static_cast<int>(converters_.size())) return false;
  const std::vector<TVariant>& row =
      cursor_ == TCursorKind::Browse ? rows_[static_cast<std::size_t>(pos_)] : current_;
  out = row[static_cast<std::size_t>(index)];
  return true;
}

TBookmark TQtQueryDataSet::InternalGetBookmark() const {
  // Bookmarks are indexes into rows_, so only Browse cursors hand them out.
  return cursor_ == TCursorKind::Browse && pos_ >= 0 ? pos_ : kNoBookmark;
}

bool TQtQueryDataSet::InternalGotoBookmark(TBookmark b) {
  if (!InternalBookmarkValid(b)) return false;
  pos_ = b;
  return true;
}

bool TQtQueryDataSet::InternalBookmarkValid(TBookmark b) const {
  return cursor_ == TCursorKind::Browse && b >= 0 && b < static_cast<TBookmark>(rows_.size());
}
