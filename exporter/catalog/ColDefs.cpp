#include "ColDefs.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "StrUtil.h"

void TmoxColDef::Assign(const TFieldDef& source) {
  *this = TmoxColDef{};
  Name = source.Name;
  DataType = source.DataType;
  Size = source.Size;
  Prec = 0;
  Required = source.Required;
}

TmoxColDef& TmoxColDefs::AddItem(std::string_view name, std::string_view sql_type,
                                 std::string_view default_value, std::string_view computed,
                                 TFieldType data_type, int size, int prec, bool required,
                                 bool primary_flag) {
  TmoxColDef& d = Add();
  d.Name = name;
  d.SQLType = sql_type;
  d.DefaultValue = default_value;
  d.Computed = computed;
  d.DataType = data_type;
  d.Size = size;
  d.Prec = prec;
  d.Required = required;
  d.PrimaryFlag = primary_flag;
  return d;
}

TmoxColDef* TmoxColDefs::ColDefByName(std::string_view field_name) {
  for (TmoxColDef& d : items_)
    if (SameText(d.Name, field_name)) return &d;
  return nullptr;
}

// ---- stream form ---------------------------------------------------------------------------
// object TmoxColDefsWrapper / ColDefs / item, one "Property = value" line per property, strings
// in double quotes with C escapes, types by their stored names.

namespace {

constexpr std::string_view kHeader = "object TmoxColDefsWrapper";

std::string Escaped(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 32 || c == 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + '"';
}

[[noreturn]] void Malformed(int line, std::string_view why) {
  throw EDatabaseError("Column definitions stream, line " + std::to_string(line) + ": " +
                       std::string(why));
}

std::string Unescaped(std::string_view v, int line) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') Malformed(line, "string expected");
  const std::string_view s = v.substr(1, v.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') Malformed(line, "unescaped quote in a string");
    if (s[i] != '\\') { out += s[i]; continue; }
    if (++i >= s.size()) Malformed(line, "escape at the end of a string");
    const char c = s[i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 'x') {
      if (i + 3 > s.size()) Malformed(line, "short \\x escape");
      const std::string hex(s.substr(i + 1, 2));
      char* end = nullptr;
      const long code = std::strtol(hex.c_str(), &end, 16);
      if (end != hex.c_str() + 2) Malformed(line, "bad \\x escape");
      out += static_cast<char>(code);
      i += 2;
    } else if (c == '"' || c == '\\') out += c;
    else Malformed(line, "unknown escape");
  }
  return out;
}

int Integer(std::string_view v, int line) {
  const std::string s(v);
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != 0 || errno != 0 || n < INT32_MIN || n > INT32_MAX)
    Malformed(line, "integer expected");
  return static_cast<int>(n);
}

bool Boolean(std::string_view v, int line) {
  if (v == "True") return true;
  if (v == "False") return false;
  Malformed(line, "True or False expected");
}

}  // namespace

void TmoxColDefs::SaveToStream(std::ostream& out) const {
  TmoxColDefsWrapper wrapper;
  wrapper.ColDefs = *this;
  out << kHeader << "\n  ColDefs = <\n";
  for (const TmoxColDef& d : wrapper.ColDefs.items_) {
    out << "    item\n"
        << "      Name = " << Escaped(d.Name) << "\n"
        << "      DataType = " << ::FieldTypeName(d.DataType) << "\n"
        << "      SQLType = " << Escaped(d.SQLType) << "\n"
        << "      Size = " << d.Size << "\n"
        << "      Prec = " << d.Prec << "\n"
        << "      Required = " << (d.Required ? "True" : "False") << "\n"
        << "      DefaultValue = " << Escaped(d.DefaultValue) << "\n"
        << "      Computed = " << Escaped(d.Computed) << "\n"
        << "      PrimaryFlag = " << (d.PrimaryFlag ? "True" : "False") << "\n"
        << "      Comment = " << Escaped(d.Comment) << "\n"
        << "    end\n";
  }
  out << "  >\nend\n";
}

void TmoxColDefs::LoadFromStream(std::istream& in) {
  static constexpr std::array<std::string_view, 10> kProps{
      "Name", "DataType", "SQLType", "Size", "Prec", "Required", "DefaultValue", "Computed",
      "PrimaryFlag", "Comment"};
  TmoxColDefsWrapper wrapper;
  std::string raw;
  int line = 0;
  auto next = [&]() -> std::string_view {
    if (!std::getline(in, raw)) Malformed(line + 1, "unexpected end");
    ++line;
    return Trim(raw);
  };
  if (next() != kHeader) Malformed(line, "not a column definitions stream");
  if (next() != "ColDefs = <") Malformed(line, "ColDefs expected");
  for (;;) {
    std::string_view l = next();
    if (l == ">") break;
    if (l != "item") Malformed(line, "item expected");
    TmoxColDef& d = wrapper.ColDefs.Add();
    for (std::string_view prop : kProps) {
      l = next();
      const std::size_t eq = l.find(" = ");
      if (eq == std::string_view::npos || l.substr(0, eq) != prop)
        Malformed(line, std::string(prop) + " expected");
      const std::string_view v = l.substr(eq + 3);
      if (prop == "Name") d.Name = Unescaped(v, line);
      else if (prop == "DataType") {
        const auto t = FieldTypeFromName(v);
        if (!t) Malformed(line, "unknown field type");
        d.DataType = *t;
      } else if (prop == "SQLType") d.SQLType = Unescaped(v, line);
      else if (prop == "Size") d.Size = Integer(v, line);
      else if (prop == "Prec") d.Prec = Integer(v, line);
      else if (prop == "Required") d.Required = Boolean(v, line);
      else if (prop == "DefaultValue") d.DefaultValue = Unescaped(v, line);
      else if (prop == "Computed") d.Computed = Unescaped(v, line);
      else if (prop == "PrimaryFlag") d.PrimaryFlag = Boolean(v, line);
      else d.Comment = Unescaped(v, line);
    }
    if (next() != "end") Malformed(line, "end of item expected");
  }
  if (next() != "end") Malformed(line, "end expected");
  *this = std::move(wrapper.ColDefs);
}

void TmoxColDefs::SaveToFile(const std::string& file_name) const {
  std::ostringstream text;
  SaveToStream(text);
  const std::string data = text.str();
  std::string tmp = file_name + ".tmp-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw EDatabaseError("Cannot create file '" + file_name + "': " + std::strerror(errno));
  bool ok = true;
  for (std::size_t done = 0; ok && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), file_name.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    std::remove(tmp.c_str());
    throw EDatabaseError("Cannot write file '" + file_name + "': " + why);
  }
}

void TmoxColDefs::LoadFromFile(const std::string& file_name) {
  std::ifstream in(file_name, std::ios::binary);
  if (!in) throw EDatabaseError("Cannot open file '" + file_name + "'");
  LoadFromStream(in);
}

// ---- type names and classes ---------------------------------------------------------------

namespace MoxTblUtils {
std::string FieldTypeName(TFieldType data_type) {
  static constexpr std::array<std::string_view, 49> kNames{
      "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
      "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
      "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Unknown", "FixedChar", "WideString",
      "LargeInt", "ADT (abstract)", "Array", "Reference", "DataSet", "OraBlob", "OraClob",
      "Variant", "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd", "FixedWideChar",
      "WideMemo", "OraTimeStamp", "OraInterval", "LongWord", "Shortint", "Byte", "Extended",
      "Connection", "Params", "Stream"};
  const int i = static_cast<int>(data_type);
  return std::string(i >= 0 && i < 49 ? kNames[static_cast<std::size_t>(i)] : "Unknown");
}
}  // namespace MoxTblUtils

TFieldType SQLTypeToFieldType(std::string_view name) {
  using enum TFieldType;
  struct Row { std::string_view name; TFieldType type; };
  static constexpr Row kRows[] = {
      {"string", ftString}, {"varchar", ftString}, {"varchar2", ftString},
      {"smallint", ftSmallint}, {"integer", ftInteger}, {"word", ftWord},
      {"boolean", ftBoolean}, {"float", ftFloat}, {"number", ftFloat},
      {"currency", ftCurrency}, {"bcd", ftBCD}, {"date", ftDate}, {"time", ftTime},
      {"datetime", ftDateTime}, {"bytes", ftBytes}, {"varbytes", ftVarBytes},
      {"bytea", ftVarBytes}, {"autoinc", ftAutoInc}, {"blob", ftBlob}, {"memo", ftMemo},
      {"graphic", ftGraphic}, {"fmtmemo", ftFmtMemo}, {"paradoxole", ftParadoxOle},
      {"dbaseole", ftDBaseOle}, {"typedbinary", ftTypedBinary}, {"fixedchar", ftFixedChar},
      {"widestring", ftWideString}, {"largeint", ftLargeint}, {"adt", ftADT},
      {"array", ftArray}, {"reference", ftReference}, {"dataset", ftDataSet},
      {"orablob", ftOraBlob}, {"oraclob", ftOraClob}, {"variant", ftVariant},
      {"interface", ftInterface}, {"idispatch", ftIDispatch}, {"guid", ftGuid},
      {"timestamp", ftTimeStamp}, {"fmtbcd", ftFMTBcd}};
  std::string key(Trim(name));
  for (char& c : key) c = AsciiLower(c);
  for (const Row& r : kRows)
    if (r.name == key) return r.type;
  return ftUnknown;
}

bool IsBlobFieldType(TFieldType t) {
  using enum TFieldType;
  switch (t) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle:
    case ftDBaseOle: case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo:
      return true;
    default: return false;
  }
}

bool IsBinaryBlobFieldType(TFieldType t) {
  using enum TFieldType;
  switch (t) {
    case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary:
    case ftOraBlob: return true;
    default: return false;
  }
}

void ReadColDefsFromFieldDefs(TDataSet& source, TmoxColDefs& col_defs) {
  source.FieldDefs.Update();
  for (const TFieldDef& def : source.FieldDefs) col_defs.Add().Assign(def);
}
