/*
 * Serialises a list of published properties into the binary TPF0 component stream and reads them
 * back into the same list. A small Writer and Reader wrap a TStream. They turn integers into
 * little-endian bytes and convert strings between UTF-8 and the ANSI code page. The Reader checks
 * every length against the bytes still left and throws EMoxExportError on any mismatch.
 * WriteComponentStream writes the signature, the class name, an empty component name, one
 * name/tag/value entry per stored property worth writing, and then two zero bytes.
 * ReadComponentStream walks the same layout, looks each name up in `props` and passes the decoded
 * value to that entry's Set.
 */
#include "PropertyStream.h"

#include <cstring>

#include "CodePage.h"
#include "MoxExport.h"

namespace {

// Value type tags of the component stream.
enum : std::uint8_t {
  vaNull = 0, vaList = 1, vaInt8 = 2, vaInt16 = 3, vaInt32 = 4, vaString = 6, vaIdent = 7,
  vaFalse = 8, vaTrue = 9, vaLString = 12, vaUTF8String = 20, vaInt64 = 19,
};

// These cap the byte length of one string at 16 MiB and the number of items in one string list, so
// a damaged length or an unterminated list makes the reader fail instead of allocating without
// bound.
constexpr std::size_t kMaxStreamString = 16u << 20;
constexpr std::size_t kMaxListItems = 1u << 20;

class Writer {
 public:
  explicit Writer(TStream& s) : s_(s) {}
  void Byte(std::uint8_t b) { s_.Write(&b, 1); }
  // Writes the low `n` bytes of `v`, least significant first; for a negative value cast to
  // unsigned these are its two's-complement bytes, so -2 with n=2 gives FE FF.
  void Le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) Byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // One length byte, then the raw bytes with no code-page conversion; names and enumeration
  // identifiers go out this way.
  void ShortStr(std::string_view s) {
    Byte(static_cast<std::uint8_t>(s.size()));
    s_.Write(s);
  }
  // Picks the smallest tag whose range holds `v`: 100 gives vaInt8 and byte 64, 200 gives vaInt16
  // and bytes C8 00, -129 gives vaInt16 and bytes 7F FF, and 70000 gives vaInt32.
  void Integer(std::int64_t v) {
    if (v >= -128 && v <= 127) { Byte(vaInt8); Le(static_cast<std::uint64_t>(v), 1); }
    else if (v >= -32768 && v <= 32767) { Byte(vaInt16); Le(static_cast<std::uint64_t>(v), 2); }
    else if (v >= INT32_MIN && v <= INT32_MAX) { Byte(vaInt32); Le(static_cast<std::uint64_t>(v), 4); }
    else { Byte(vaInt64); Le(static_cast<std::uint64_t>(v), 8); }
  }
  // The 255-byte limit of vaString applies to the converted ANSI bytes, not to the UTF-8 length;
  // anything longer becomes vaLString with a four-byte length.
  void String(std::string_view utf8) {
    const std::string bytes = codepage::Ansi().FromUtf8(utf8);
    if (bytes.size() <= 255) {
      Byte(vaString);
      ShortStr(bytes);
    } else {
      Byte(vaLString);
      Le(bytes.size(), 4);
      s_.Write(bytes);
    }
  }

 private:
  TStream& s_;
};

// Every read passes through Bytes, so a short read anywhere becomes the same "unexpected end of
// stream" failure.
class Reader {
 public:
  explicit Reader(TStream& s) : s_(s) {}
  [[noreturn]] void Fail(const std::string& what) const {
    throw EMoxExportError("Invalid settings stream: " + what);
  }
  void Bytes(void* p, std::size_t n) {
    if (s_.Read(p, n) != n) Fail("unexpected end of stream");
  }
  std::uint8_t Byte() {
    std::uint8_t b;
    Bytes(&b, 1);
    return b;
  }
  std::uint64_t Le(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(Byte()) << (8 * i);
    return v;
  }
  // The length is checked against the cap and against the bytes left before the string is
  // allocated, so a huge length from a damaged stream fails without reserving memory for it.
  std::string Raw(std::size_t n) {
    if (n > kMaxStreamString) Fail("string too long");
    const std::int64_t left = s_.Size() - s_.Position();
    if (static_cast<std::int64_t>(n) > left) Fail("unexpected end of stream");
    std::string s(n, '\0');
    Bytes(s.data(), n);
    return s;
  }
  // A zero length byte yields an empty string; this is how the vaNull after the last property is
  // read as the end of the list.
  std::string ShortStr() { return Raw(Byte()); }
  // Sign-extends through the narrow type: a vaInt8 byte FF reads as -1, and vaInt16 bytes 00 80
  // read as -32768.
  std::int64_t Integer(std::uint8_t tag) {
    switch (tag) {
      case vaInt8: return static_cast<std::int8_t>(Le(1));
      case vaInt16: return static_cast<std::int16_t>(Le(2));
      case vaInt32: return static_cast<std::int32_t>(Le(4));
      case vaInt64: return static_cast<std::int64_t>(Le(8));
      default: Fail("integer expected");
    }
  }
  // vaString and vaLString hold ANSI bytes and are converted to UTF-8, while vaUTF8String bytes
  // are returned unchanged; the Writer never emits that tag, but reading accepts it.
  std::string String(std::uint8_t tag) {
    switch (tag) {
      case vaString: return codepage::Ansi().ToUtf8(ShortStr());
      case vaLString: return codepage::Ansi().ToUtf8(Raw(Le(4)));
      case vaUTF8String: return Raw(Le(4));
      default: Fail("string expected");
    }
  }

 private:
  TStream& s_;
};

}  // namespace

void WriteComponentStream(TStream& out, std::string_view class_name, std::string_view prefix,
                          const TPropertyList& props) {
  Writer w(out);
  out.Write("TPF0", 4);
  w.ShortStr(class_name);
  w.ShortStr("");
  // Properties that are not Stored produce nothing at all, neither a name nor a value.
  for (const TPropInfo& p : props) {
    if (!p.Stored) continue;
    const TPropValue v = p.Get();
    switch (p.Kind) {
      case TPropKind::Boolean:
      case TPropKind::Integer:
      case TPropKind::Enum:
        // An ordinal is skipped only when it has a Default equal to its current value; without a
        // Default it is always written.
        if (p.Default && *p.Default == v) continue;
        break;
      case TPropKind::String:
        // Empty strings and lists are left out, so reading such a stream leaves those properties
        // at whatever value they already had.
        if (std::get<std::string>(v).empty()) continue;
        break;
      case TPropKind::StringList:
        if (std::get<TStringList>(v).empty()) continue;
        break;
    }
    const std::string name = std::string(prefix) + "." + p.Name;
    switch (p.Kind) {
      case TPropKind::Boolean:
        w.ShortStr(name);
        w.Byte(std::get<bool>(v) ? vaTrue : vaFalse);
        break;
      case TPropKind::Integer:
        w.ShortStr(name);
        w.Integer(std::get<std::int64_t>(v));
        break;
      case TPropKind::Enum:
        w.ShortStr(name);
        w.Byte(vaIdent);
        w.ShortStr(std::get<std::string>(v));
        break;
      case TPropKind::String:
        w.ShortStr(name);
        w.String(std::get<std::string>(v));
        break;
      case TPropKind::StringList:
        // A list is named with a ".Strings" suffix, then written as vaList, one string value per
        // line, and vaNull; the reader uses that suffix to tell lists from plain strings.
        w.ShortStr(name + ".Strings");
        w.Byte(vaList);
        for (const std::string& line : std::get<TStringList>(v)) w.String(line);
        w.Byte(vaNull);
        break;
    }
  }
  w.Byte(vaNull);  // end of properties
  w.Byte(vaNull);  // end of child components
}

// Follows the order of WriteComponentStream step by step; the component name is read and ignored.
void ReadComponentStream(TStream& in, std::string_view class_name, std::string_view prefix,
                         const TPropertyList& props) {
  Reader r(in);
  char sig[4];
  r.Bytes(sig, 4);
  if (std::memcmp(sig, "TPF0", 4) != 0) r.Fail("no TPF0 signature");
  const std::string cls = r.ShortStr();
  if (cls != class_name) r.Fail("class '" + cls + "' where '" + std::string(class_name) + "' was expected");
  r.ShortStr();  // component name
  const std::string head = std::string(prefix) + ".";
  // The loop ends at the first empty name, which is the vaNull written after the last property, so
  // a stream with no properties is valid.
  for (;;) {
    std::string name = r.ShortStr();
    if (name.empty()) break;
    if (name.compare(0, head.size(), head) != 0) r.Fail("unknown property '" + name + "'");
    std::string prop = name.substr(head.size());
    bool list = false;
    // For example, MoxExport.Lines.Strings gives prop "Lines" with list set to true.
    if (prop.size() > 8 && prop.compare(prop.size() - 8, 8, ".Strings") == 0) {
      prop.resize(prop.size() - 8);
      list = true;
    }
    const TPropInfo* info = nullptr;
    // This is a linear search; if `props` holds the same name twice, the last entry wins.
    for (const TPropInfo& p : props)
      if (p.Name == prop) info = &p;
    // A ".Strings" name must match a StringList property, and a plain name must match any other
    // kind; otherwise the name is reported as unknown.
    if (!info || (list != (info->Kind == TPropKind::StringList)))
      r.Fail("unknown property '" + name + "'");
    const std::uint8_t tag = r.Byte();
    TPropValue value;
    switch (info->Kind) {
      case TPropKind::Boolean:
        if (tag != vaTrue && tag != vaFalse) r.Fail("boolean expected for '" + name + "'");
        value = tag == vaTrue;
        break;
      case TPropKind::Integer:
        value = r.Integer(tag);
        break;
      case TPropKind::Enum:
        if (tag != vaIdent) r.Fail("identifier expected for '" + name + "'");
        // Identifiers are read as raw bytes without code-page conversion, matching the way they
        // are written; an unknown identifier is rejected by Set.
        value = r.ShortStr();
        break;
      case TPropKind::String:
        value = r.String(tag);
        break;
      case TPropKind::StringList: {
        if (tag != vaList) r.Fail("list expected for '" + name + "'");
        TStringList lines;
        for (;;) {
          const std::uint8_t t = r.Byte();
          if (t == vaNull) break;
          // The check comes before each push, so a list of exactly kMaxListItems lines is accepted
          // and one more line fails.
          if (lines.size() >= kMaxListItems) r.Fail("list too long");
          lines.push_back(r.String(t));
        }
        value = std::move(lines);
        break;
      }
    }
    // Each value is set as soon as it is read, so a failure later in the stream leaves the earlier
    // properties already changed.
    info->Set(value);
  }
  // This is the second vaNull written by WriteComponentStream; any other byte here would begin a
  // child component.
  if (r.Byte() != vaNull) r.Fail("child components are not supported");
}
