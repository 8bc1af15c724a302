/*
 * Holds the cursor logic and text-to-value conversion shared by the streamed sources. Derived
 * classes supply Execute, FetchRow and Cell, and InternalFirst, InternalNext and InternalLast
 * drive them through pos_ and ended_. A row is never revisited: returning to the first row after
 * moving past it runs the query again. GetFieldValue and AppendFieldText read each cell by its
 * column's kind in kinds_, so kinds_ must be filled before any cell is read.
 */
#include "StreamedQueryDataSet.h"

#include <charconv>
#include <cmath>

#include "ServerValueText.h"
#include "ValueText.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Meant for destructors: an inactive source is left alone, and any exception from Close is
// swallowed.
void TStreamedQueryDataSet::CloseQuietly() noexcept {
  if (!Active()) return;
  try {
    Close();
  } catch (...) {
  }
}

bool TStreamedQueryDataSet::InternalFirst() {
  // Already on the first row: nothing read past it yet.
  if (pos_ == 0) return true;
  // pos_ above 0 or a finished read means rows were consumed, so the query runs again. pos_ below
  // 0 without ended_ is a fresh open whose first row is still to come. E.g. after five rows (pos_
  // 4), First re-executes and then reads row 0.
  if (pos_ > 0 || ended_) {
    Execute();
    ResetPosition();
  }
  if (!FetchRow()) {
    // An empty result ends with pos_ at -1, so RecordCount reports 0.
    ended_ = true;
    return false;
  }
  pos_ = 0;
  return true;
}

bool TStreamedQueryDataSet::InternalNext() {
  if (pos_ < 0) return InternalFirst();
  if (ended_) return false;
  if (!FetchRow()) {
    // pos_ stays on the last row, so RecordCount becomes pos_ + 1.
    ended_ = true;
    return false;
  }
  ++pos_;
  return true;
}

bool TStreamedQueryDataSet::InternalLast() {
  // False only for an empty result; otherwise every remaining row is read and the last one stays
  // current.
  if (pos_ < 0 && !InternalFirst()) return false;
  while (InternalNext()) {
  }
  return true;
}

bool TStreamedQueryDataSet::InternalPrior() { DatabaseError("Operation not allowed on a unidirectional dataset"); }

bool TStreamedQueryDataSet::AppendFieldText(int index, const TValueTextFormat& format, std::string& out) const {
  std::string_view s;
  bool null = false;
  if (!format.WritesTextAsIs() || !Cell(index, s, null)) return false;
  // A null cell succeeds with nothing appended.
  if (null) return true;
  // Each case appends what the general way appends for the value GetFieldValue makes of the
  // text, or declines and leaves the value to it.
  switch (kinds_[static_cast<std::size_t>(index)]) {
    case TTextKind::Integer: return format.AppendStoredNumber(out, s, true);
    case TTextKind::Float: return format.AppendStoredNumber(out, s, false);
    // NaN is declined, because GetFieldValue turns it into a float rather than a decimal.
    case TTextKind::Decimal: return s != "NaN" && format.AppendStoredDecimal(out, s);
    case TTextKind::Boolean: format.Append(out, TVariant::Boolean(s == "t" || s == "1")); return true;
    // Only a bare 10-character date is written directly.
    case TTextKind::Date: return AppendServerDateText(format, s, out);
    case TTextKind::Text: out += s; return true;
    // Times, time stamps and the byte and bit kinds always go the general way.
    default: return false;
  }
}

bool TStreamedQueryDataSet::GetFieldValue(int index, TVariant& out) const {
  std::string_view s;
  bool null = false;
  if (!Cell(index, s, null)) return false;
  if (null) {
    out.Clear();
    return true;
  }
  switch (kinds_[static_cast<std::size_t>(index)]) {
    case TTextKind::Integer: {
      std::int64_t v = 0;
      const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      // An unsigned value beyond the signed range stays exact as decimal text.
      if (r.ec != std::errc() || r.ptr != s.data() + s.size()) out.SetDecimal(s);
      else out.SetInteger(v);
      break;
    }
    case TTextKind::Float: {
      double v = 0;
      if (std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc()) {
        // These three texts are checked only when from_chars rejects the text.
        if (s == "NaN") v = std::nan("");
        else if (s == "Infinity") v = HUGE_VAL;
        else if (s == "-Infinity") v = -HUGE_VAL;
      }
      out.SetFloat(v);
      break;
    }
    case TTextKind::Decimal:
      if (s == "NaN") out.SetFloat(std::nan(""));
      else out.SetDecimal(s);
      break;
    case TTextKind::Boolean: out.SetBoolean(s == "t" || s == "1"); break;
    case TTextKind::Date: {
      TDateTime d;
      if (ParseServerDate(s, d)) out.SetDateTime(d);
      else out.Clear();
      break;
    }
    case TTextKind::Time: {
      double t;
      // Unlike a date that does not parse, a time that does not parse keeps its text as a string.
      if (ParseServerTime(s, 0, t)) out.SetDateTime(t);
      else out.SetString(s);
      break;
    }
    case TTextKind::DateTime: {
      TDateTime d;
      if (ParseServerDateTime(s, d)) out.SetDateTime(d);
      else out.Clear();
      break;
    }
    case TTextKind::HexBytes:
      if (s.size() >= 2 && s[0] == '\\' && s[1] == 'x') {
        std::string b;
        b.reserve((s.size() - 2) / 2);
        // E.g. "\x0aff" gives the bytes 0x0a and 0xff; a trailing odd digit is skipped.
        for (std::size_t i = 2; i + 1 < s.size(); i += 2)
          b += static_cast<char>(HexDigit(s[i]) * 16 + HexDigit(s[i + 1]));
        out.SetBytes(b);
      } else {
        out.SetBytes(s);
      }
      break;
    case TTextKind::Bytes: out.SetBytes(s); break;
    case TTextKind::Bits: {
      std::uint64_t v = 0;
      // Big-endian: the bytes 01 02 give 258. With more than eight bytes, the earliest ones are
      // shifted out.
      for (unsigned char c : s) v = v << 8 | c;
      out.SetInteger(static_cast<std::int64_t>(v));
      break;
    }
    case TTextKind::Text: out.SetString(s); break;
  }
  return true;
}
