/*
 * Turns each record into one JSON object, built in line_ and written as soon as the record is
 * done, so output grows record by record. The base run calls WriteHeader, then WriteRecord for
 * each record (which calls WriteCell for each column), then WriteFooter. ExportToStream resets the
 * per-run state first and, after the run, turns the counts in as_string_ into notes. Column names
 * are quoted once and cached in names_, keyed on the mapping resolution. AppendValue chooses a
 * JSON form from the variant's kind.
 */
#include "ExportJSON.h"

#include <charconv>
#include <cmath>

#include "ExactNumbers.h"
#include "ValueText.h"

namespace {

// Writes v in decimal, zero-padded to `digits` digits after any minus sign: (987, 4) gives "0987"
// and (-5, 2) gives "-05"; longer numbers are not cut.
void AppendPadded(std::string& out, int v, int digits) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const auto n = static_cast<int>(r.ptr - buf);
  if (n < digits) out.append(static_cast<std::size_t>(digits - n), '0');
  out.append(buf, r.ptr);
}

// 24 bytes hold any 64-bit value, whose longest form with its sign is 20 characters.
void AppendInteger(std::string& out, std::int64_t v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The JSON string of UTF-8 text: quotes, backslashes and control characters escaped, the rest
// as it is. False (nothing appended past `out`'s old end) when the text is no valid UTF-8.
bool AppendJsonString(std::string& out, std::string_view text) {
  // The whole text is checked before anything is appended, which is what leaves `out` untouched on
  // failure.
  if (!codepage::IsValidUtf8(text)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Plain bytes are copied in runs: 0x7F and every byte of a multi-byte UTF-8 sequence are among
  // them. Only a byte that needs escaping flushes the run before it.
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
  return true;
}

// Standard base64 with padding, inside quotes: each 3 bytes become 4 digits, and an empty input
// gives "".
void AppendBase64(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out += '"';
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  // A tail of one byte gives two digits and "==", and a tail of two bytes gives three digits and
  // "=". The output length is therefore always a multiple of four.
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  out += '"';
}

// ISO 8601: "yyyy-mm-dd" for dates, "hh:mm:ss" for times, both joined by "T" for date-times;
// milliseconds only when there are some.
void AppendIsoDateTime(std::string& out, TDateTime dt, TFieldType type) {
  out += '"';
  // ftTime values get no date part and ftDate values get no time part; every other type gets both.
  if (type != TFieldType::ftTime) {
    int y, mo, d;
    DecodeDate(dt, y, mo, d);
    AppendPadded(out, y, 4);
    out += '-';
    AppendPadded(out, mo, 2);
    out += '-';
    AppendPadded(out, d, 2);
  }
  if (type != TFieldType::ftDate) {
    int h, mi, s, ms;
    DecodeTime(dt, h, mi, s, ms);
    if (type != TFieldType::ftTime) out += 'T';
    AppendPadded(out, h, 2);
    out += ':';
    AppendPadded(out, mi, 2);
    out += ':';
    AppendPadded(out, s, 2);
    // 250 ms appends ".250", while 0 ms adds nothing, so whole seconds end at "ss".
    if (ms) {
      out += '.';
      AppendPadded(out, ms, 3);
    }
  }
  out += '"';
}

}  // namespace

// DescribeProperties marks LineTerminator as not stored, so this "\n" holds for every run.
TMoxExport2JSON::TMoxExport2JSON() { SetLineTerminator("\n"); }

void TMoxExport2JSON::ExportToStream(TStream& stream) {
  // Per-run state is reset so the same object can export more than once.
  record_ = 0;
  names_for_ = 0;
  as_string_.clear();
  // One record is one object.
  SetDestCols(1);
  TMoxExport::ExportToStream(stream);
  // as_string_ is sized only by the first WriteRecord, so a run without records has no counts and
  // adds no notes.
  for (int i = 0; i < MappingCount() && i < static_cast<int>(as_string_.size()); ++i)
    if (const std::int64_t n = as_string_[static_cast<std::size_t>(i)])
      AddNote("Column '" + std::string(DestName(i)) + "': " + std::to_string(n) +
              (n == 1 ? " number was" : " numbers were") +
              " written as a string: a JSON number read as a double would not give it back exactly.");
}

void TMoxExport2JSON::WriteHeader() {
  // Titles must be text a JSON reader takes.
  for (int i = 0; i < MappingCount(); ++i) {
    std::string quoted;
    // This check runs before "[" is written, so a bad title stops the run with nothing of the
    // array out. It is also why WriteRecord can ignore AppendJsonString's result when it builds
    // the names.
    if (!AppendJsonString(quoted, DestName(i)))
      throw EMoxExportError("ExpErr-00070: The column title '" + std::string(DestName(i)) +
                            "' is no valid UTF-8 text; a JSON file cannot hold it.");
  }
  if (!JsonLines) WriteBytes("[");
}

void TMoxExport2JSON::WriteFooter() {
  if (JsonLines) return;
  // With records the output ends "\n]\n" after the last object; without any it is "[]\n".
  WriteBytes(record_ ? LineTerminator() + "]" + LineTerminator() : "]" + LineTerminator());
}

void TMoxExport2JSON::WriteRecord() {
  const unsigned resolution = MappingsResolution();
  // Names are rebuilt only when the mapping resolution changes. The resize keeps counts already
  // gathered and starts any new columns at zero.
  if (names_for_ != resolution) {
    names_.clear();
    for (int i = 0; i < MappingCount(); ++i) {
      std::string name;
      AppendJsonString(name, DestName(i));
      name += ':';
      names_.push_back(std::move(name));
    }
    as_string_.resize(names_.size(), 0);
    names_for_ = resolution;
  }
  line_.clear();
  // The first object starts on a new line after "[" and each later one after ",\n". JSON Lines
  // objects get no separator but end with the terminator.
  if (!JsonLines) line_ += record_ ? "," + LineTerminator() : LineTerminator();
  line_ += '{';
  TMoxExport::WriteRecord();
  line_ += '}';
  if (JsonLines) line_ += LineTerminator();
  WriteBytes(line_);
  ++record_;
}

void TMoxExport2JSON::WriteCell(const TColumn*, int index) {
  if (index > 0) line_ += ',';
  line_ += names_[static_cast<std::size_t>(index)];
  AppendValue(MappingField(index), index);
}

void TMoxExport2JSON::NoteAsString(int index) { ++as_string_[static_cast<std::size_t>(index)]; }

void TMoxExport2JSON::AppendValue(const TField& field, int index) {
  using K = TVariant::Kind;
  const TVariant& v = field.Value();
  const TFieldType type = field.DataType();
  std::string& out = line_;
  switch (v.kind()) {
    case K::Null:
      out += "null";
      return;
    case K::Boolean:
      out += v.boolean() ? "true" : "false";
      return;
    case K::Integer:
      // An integer a double cannot hold exactly goes out quoted and is counted for the end-of-run
      // note.
      if (exactnumbers::IntegerFitsDouble(v.integer())) {
        AppendInteger(out, v.integer());
      } else {
        out += '"';
        AppendInteger(out, v.integer());
        out += '"';
        NoteAsString(index);
      }
      return;
    case K::Float:
    case K::DateTime:
      if (IsDateTimeType(type) || v.kind() == K::DateTime) {
        AppendIsoDateTime(out, v.real(), type);
      } else if (std::isfinite(v.real())) {
        char buf[32];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v.real()).ptr);
      } else {
        // JSON has no NaN or infinity, so these go out as strings and count like the other quoted
        // numbers.
        out += std::isnan(v.real()) ? "\"NaN\"" : v.real() < 0 ? "\"-Infinity\"" : "\"Infinity\"";
        NoteAsString(index);
      }
      return;
    case K::Currency:
    case K::Decimal: {
      const std::string text = v.kind() == K::Currency ? exactnumbers::CurrencyText(v.currency())
                                                       : exactnumbers::CanonicalDecimal(v.str());
      // Empty text, or text a double would not give back exactly, goes out quoted. When the text
      // is empty, the variant's own string is quoted instead.
      if (!text.empty() && exactnumbers::DecimalFitsDouble(text)) {
        out += text;
      } else {
        out += '"';
        out += text.empty() ? v.str() : text;
        out += '"';
        NoteAsString(index);
      }
      return;
    }
    case K::String:
      // record_ counts from zero, so the message numbers records from 1.
      if (!AppendJsonString(out, v.str()))
        throw EMoxExportError("ExpErr-00070: Record " + std::to_string(record_ + 1) + ", field '" +
                              field.FieldName() +
                              "': the text holds bytes that are no valid UTF-8 (characters the source cannot "
                              "give); a JSON file cannot hold them.");
      return;
    case K::Bytes:
      AppendBase64(out, v.str());
      return;
  }
}

void TMoxExport2JSON::DescribeProperties(TPropertyList& list) {
  TMoxExport::DescribeProperties(list);
  // The bytes are always UTF-8 with "\n" between lines; the framework's byte rules do not apply.
  std::erase_if(list, [](const TPropInfo& p) { return p.Name == "DestCols" || p.Name == "Encoding"; });
  for (TPropInfo& p : list)
    if (p.Name == "LineTerminator") p.Stored = false;
  list.push_back({"JsonLines", TPropKind::Boolean, [this] { return TPropValue(JsonLines); },
                  [this](const TPropValue& v) { JsonLines = std::get<bool>(v); }, TPropValue(false)});
}

std::unique_ptr<TMoxExport> TMoxExport2JSON::NewOfFamily() const { return std::make_unique<TMoxExport2JSON>(); }
