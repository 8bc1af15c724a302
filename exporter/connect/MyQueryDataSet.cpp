/*
 * Streams the rows of one MariaDB/MySQL query through the client library's unbuffered result, one
 * row at a time. InternalOpen runs the query and turns each result column into a field definition
 * plus a text kind that tells the base class how to convert the cell. FetchRow copies the current
 * row out of the client's buffer, and Cell hands out views into that copy. A process-wide map
 * records which source is reading on each connection. Before a new query, Execute frees the result
 * of whichever source is still reading, because a connection carries one unbuffered result at a
 * time.
 */
#include "MyQueryDataSet.h"

#include <mysql.h>

#include <cstring>
#include <map>

#include "ConStr.h"

namespace {

using TKind = TStreamedQueryDataSet::TTextKind;

constexpr unsigned kBinaryCharset = 63;

// The source reading a result on each connection.
std::map<st_mysql*, TMyQueryDataSet*>& Readers() {
  // One entry per connection at most. An entry is removed only by the source it names, in Finish.
  static std::map<st_mysql*, TMyQueryDataSet*> readers;
  return readers;
}

// The record source's field of a result column, and how its text becomes a value.
TFieldDef MapColumn(const MYSQL_FIELD& f, TKind& kind) {
  TFieldDef d;
  d.Name = std::string(f.name, f.name_length);
  // Required follows the column's NOT NULL flag.
  d.Required = (f.flags & NOT_NULL_FLAG) != 0;
  const bool is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
  const bool binary = f.charsetnr == kBinaryCharset;
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
      d.DataType = TFieldType::ftSmallint;
      kind = TKind::Integer;
      break;
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
      // An unsigned 32-bit value can exceed the signed range, so it needs the 64-bit type. INT24
      // and YEAR fit in ftInteger either way.
      d.DataType = is_unsigned && f.type == MYSQL_TYPE_LONG ? TFieldType::ftLargeint : TFieldType::ftInteger;
      kind = TKind::Integer;
      break;
    case MYSQL_TYPE_LONGLONG:
      d.DataType = TFieldType::ftLargeint;
      kind = TKind::Integer;
      break;
    case MYSQL_TYPE_BIT:
      d.DataType = TFieldType::ftLargeint;
      kind = TKind::Bits;
      break;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      d.DataType = TFieldType::ftFloat;
      kind = TKind::Float;
      break;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: {
      // The display width counts the point and, unless unsigned, the sign.
      const long digits = static_cast<long>(f.length) - (f.decimals > 0 ? 1 : 0) - (is_unsigned ? 0 : 1);
      d.DataType = TFieldType::ftFMTBcd;
      d.Size = digits > 0 ? static_cast<int>(digits) : 32;
      d.Precision = static_cast<int>(f.decimals);
      kind = TKind::Decimal;
      break;
    }
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      d.DataType = TFieldType::ftDate;
      kind = TKind::Date;
      break;
    case MYSQL_TYPE_TIME:
      d.DataType = TFieldType::ftTime;
      kind = TKind::Time;
      break;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      d.DataType = TFieldType::ftDateTime;
      kind = TKind::DateTime;
      break;
    case MYSQL_TYPE_GEOMETRY:
      d.DataType = TFieldType::ftBlob;
      kind = TKind::Bytes;
      break;
    default: {
      // Texts and blobs; the display width is in bytes of the column's character set.
      const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(f.charsetnr);
      // A multi-byte charset divides the byte width by its widest character. Binary data, or a
      // charset the library cannot look up, counts one byte per character.
      const unsigned long per_char = !binary && cs && cs->char_maxlen > 0 ? cs->char_maxlen : 1;
      // Example: VARCHAR(100) in utf8mb4 reports 400 bytes; 400 / 4 gives a width of 100.
      const unsigned long width = f.length / per_char;
      // JSON, a zero width and any width above 8000 are read as large objects even without the
      // blob flag.
      const bool blob = (f.flags & BLOB_FLAG) != 0 || f.type == MYSQL_TYPE_JSON || width == 0 || width > 8000;
      if (binary) {
        // A binary column is ftVarBytes only if it is at most 255 bytes wide, so VARBINARY(16)
        // gives size 16. Anything larger or blob-flagged becomes ftBlob with size 0.
        d.DataType = !blob && width <= 255 ? TFieldType::ftVarBytes : TFieldType::ftBlob;
        d.Size = d.DataType == TFieldType::ftVarBytes ? static_cast<int>(width) : 0;
        kind = TKind::Bytes;
      } else {
        d.DataType = blob ? TFieldType::ftMemo : TFieldType::ftString;
        d.Size = blob ? 0 : static_cast<int>(width);
        kind = TKind::Text;
      }
      break;
    }
  }
  return d;
}

}  // namespace

TMyQueryDataSet::TMyQueryDataSet(st_mysql* connection, std::string sql, std::string layer)
    : TStreamedQueryDataSet(std::move(sql), {}, std::move(layer)), conn_(connection) {}

TMyQueryDataSet::~TMyQueryDataSet() {
  // The close runs before Finish so the base class is shut down before the result is freed and the
  // connection released.
  CloseQuietly();
  Finish();
}

void TMyQueryDataSet::Fail(const std::string& what) {
  // The client's own message is preferred. The caller's text is used only when the client reports
  // none.
  std::string text = mysql_error(conn_);
  if (text.empty()) text = what;
  // The result is freed before throwing, which leaves the connection usable for the next
  // statement.
  Finish();
  // Passwords are removed from the message, in case it echoes a connection string.
  throw EDatabaseError(RedactConStrPasswords(text));
}

void TMyQueryDataSet::Finish() {
  // Freeing a result the server is still sending reads the rest of it off the connection,
  // which is then free for the next statement.
  if (result_) {
    mysql_free_result(result_);
    result_ = nullptr;
    const auto it = Readers().find(conn_);
    // The map entry is erased only if it still names this source, so another source's claim on the
    // connection is kept.
    if (it != Readers().end() && it->second == this) Readers().erase(it);
  }
}

void TMyQueryDataSet::Execute() {
  // Any previous result of this source is freed, and then any result another source is still
  // reading on the same connection.
  Finish();
  EndStreamedResult(conn_);
  if (mysql_real_query(conn_, sql_.data(), sql_.size()) != 0) Fail("the query failed");
  // Rows are fetched from the server on demand, not stored on the client.
  result_ = mysql_use_result(conn_);
  // This source is registered as the connection's reader only when there is a result to read.
  if (result_) Readers()[conn_] = this;
  // A statement without rows has no result: the source has no columns and no rows.
  if (!result_ && mysql_errno(conn_) != 0) Fail("the query failed");
}

bool TMyQueryDataSet::FetchRow() {
  if (!result_) return false;
  MYSQL_ROW row = mysql_fetch_row(result_);
  if (!row) {
    // A null row means either the end of the rows or a read error; mysql_errno tells the two
    // apart.
    if (mysql_errno(conn_) != 0) Fail("reading the rows failed");
    return false;
  }
  const unsigned long* lengths = mysql_fetch_lengths(result_);
  // The column count comes from kinds_, which InternalOpen filled; starts_ and lengths_ must
  // already hold that many slots.
  const std::size_t n = kinds_.size();
  row_.clear();
  // Example: cells "ab", NULL and "c" give row_ = "abc", starts_ = {0, -1, 2} and lengths_ = {2,
  // 0, 1}.
  for (std::size_t i = 0; i < n; ++i) {
    lengths_[i] = row[i] ? lengths[i] : 0;
    starts_[i] = row[i] ? static_cast<std::ptrdiff_t>(row_.size()) : -1;
    // The length is used instead of a terminator, so cells containing zero bytes are copied whole.
    if (row[i]) row_.append(row[i], lengths[i]);
  }
  return true;
}

void TMyQueryDataSet::InternalOpen() {
  Execute();
  ResetPosition();
  FieldDefs.Clear();
  kinds_.clear();
  // A statement that returns no rows leaves the source with zero columns.
  const unsigned n = result_ ? mysql_num_fields(result_) : 0;
  const MYSQL_FIELD* fields = result_ ? mysql_fetch_fields(result_) : nullptr;
  for (unsigned i = 0; i < n; ++i) {
    TKind kind = TKind::Text;
    FieldDefs.Add(MapColumn(fields[i], kind));
    // kinds_ runs parallel to FieldDefs, one kind per column in result order.
    kinds_.push_back(kind);
  }
  // These slots are sized before any FetchRow writes into them by index.
  starts_.assign(n, -1);
  lengths_.assign(n, 0);
  CreateFields();
}

void TMyQueryDataSet::InternalClose() {
  // The result is freed first, so the connection can run another statement once the source is
  // closed.
  Finish();
  DestroyFields();
  ResetPosition();
}

bool TMyQueryDataSet::Cell(int index, std::string_view& text, bool& null) const {
  // Gives false when no row is current or the index is outside the columns.
  if (!OnRow() || index < 0 || static_cast<std::size_t>(index) >= starts_.size()) return false;
  const auto i = static_cast<std::size_t>(index);
  null = starts_[i] < 0;
  // The view points into row_ and stays valid only until the next FetchRow replaces it.
  if (!null) text = std::string_view(row_.data() + starts_[i], lengths_[i]);
  return true;
}

void EndStreamedResult(st_mysql* connection) {
  const auto it = Readers().find(connection);
  // Finish also erases the map entry, so a second call on the same connection does nothing.
  if (it != Readers().end()) it->second->Finish();
}
