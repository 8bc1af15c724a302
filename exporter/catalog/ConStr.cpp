#include "ConStr.h"

#include "DBKinds.h"
#include "DriverDiscovery.h"
#include "StrUtil.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace {

std::string Upper(std::string_view s) { return AsciiUpperCase(s); }
// One "key=value;" piece of one level of a string. A value that starts with "{" runs to the
// "}" that is not doubled, one that starts with a double quote to the quote that is not doubled;
// other values run to the next ";".
struct TPiece {
  std::size_t begin = 0, eq = std::string_view::npos, value = 0, value_end = 0, end = 0;
  char quote = 0;
};

std::size_t QuotedEnd(std::string_view s, std::size_t open, char close) {
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] != close) continue;
    if (i + 1 < s.size() && s[i + 1] == close) ++i;
    else return i + 1;
  }
  return s.size();
}

std::vector<TPiece> Pieces(std::string_view s) {
  std::vector<TPiece> out;
  for (std::size_t pos = 0; pos < s.size();) {
    TPiece p;
    p.begin = pos;
    const std::size_t stop = s.find_first_of("=;", pos);
    if (stop == std::string_view::npos || s[stop] == ';') {
      p.value = pos;
      p.value_end = stop == std::string_view::npos ? s.size() : stop;
    } else {
      p.eq = stop;
      p.value = stop + 1;
      if (p.value < s.size() && (s[p.value] == '{' || s[p.value] == '"')) {
        p.quote = s[p.value];
        p.value_end = QuotedEnd(s, p.value, p.quote == '{' ? '}' : '"');
      } else {
        p.value_end = s.find(';', p.value);
        if (p.value_end == std::string_view::npos) p.value_end = s.size();
      }
    }
    const std::size_t semi = s.find(';', p.value_end);
    p.end = semi == std::string_view::npos ? s.size() : semi + 1;
    out.push_back(p);
    pos = p.end;
  }
  return out;
}

std::string_view KeyOf(std::string_view s, const TPiece& p) {
  return p.eq == std::string_view::npos ? std::string_view() : Trim(s.substr(p.begin, p.eq - p.begin));
}

std::string Unquote(std::string_view raw) {
  if (raw.empty() || (raw[0] != '{' && raw[0] != '"')) return std::string(raw);
  const char close = raw[0] == '{' ? '}' : '"';
  std::string out;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == close) {
      if (i + 1 < raw.size() && raw[i + 1] == close) ++i;
      else break;
    }
    out += raw[i];
  }
  return out;
}

std::string_view RawValue(std::string_view s, const TPiece& p) { return s.substr(p.value, p.value_end - p.value); }

// The keys whose double-quoted value is itself a connection string (the Jet provider's
// "Extended Properties"); keys inside it count like keys of the outer string.
bool HoldsNestedString(std::string_view key) { return SameText(key, "Extended Properties"); }

std::string KeyName(std::string_view key) {
  if (!key.empty() && key.back() == '=') key.remove_suffix(1);
  return std::string(Trim(key));
}

std::optional<std::string> FindValue(std::string_view s, std::string_view key) {
  for (const TPiece& p : Pieces(s)) {
    const std::string_view k = KeyOf(s, p);
    if (!k.empty() && SameText(k, key)) return Unquote(RawValue(s, p));
    if (p.quote == '"' && HoldsNestedString(k))
      if (auto v = FindValue(Unquote(RawValue(s, p)), key)) return v;
  }
  return std::nullopt;
}

// Runs `edit` on the piece of `key` (possibly inside a nested string) and re-quotes the
// nested strings it passes through. False when the key is absent.
bool EditPiece(std::string& s, std::string_view key, const std::function<void(std::string&, const TPiece&)>& edit) {
  for (const TPiece& p : Pieces(s)) {
    const std::string_view k = KeyOf(s, p);
    if (!k.empty() && SameText(k, key)) {
      edit(s, p);
      return true;
    }
    if (p.quote == '"' && HoldsNestedString(k)) {
      std::string inner = Unquote(RawValue(s, p));
      if (EditPiece(inner, key, edit)) {
        s.replace(p.value, p.value_end - p.value, QuoteConStrValue(inner, TConStrStyle::OleDb, true));
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::string QuoteConStrValue(std::string_view value, TConStrStyle style, bool always) {
  const bool needs = always || value.find_first_of(";{}\"'=") != std::string_view::npos ||
                     (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!needs) return std::string(value);
  const char open = style == TConStrStyle::Odbc ? '{' : '"';
  const char close = style == TConStrStyle::Odbc ? '}' : '"';
  std::string out(1, open);
  for (char c : value) {
    out += c;
    if (c == close) out += c;
  }
  out += close;
  return out;
}

std::string GetConStrValue(std::string_view s, std::string_view key) {
  const std::string name = KeyName(key);
  if (name.empty()) return {};
  return FindValue(s, name).value_or(std::string());
}

bool RemoveConStrKey(std::string_view key, std::string& s) {
  s = ResolveDataLink(s);
  return EditPiece(s, KeyName(key), [](std::string& text, const TPiece& p) { text.erase(p.begin, p.end - p.begin); });
}

std::string GetConStrUserID(std::string_view s) {
  const std::string r = ResolveDataLink(s);
  auto v = FindValue(r, "USER ID");
  if (!v) v = FindValue(r, "UID");
  return v.value_or(std::string()).substr(0, 255);
}

std::string GetConStrPassword(std::string_view s) {
  const std::string r = ResolveDataLink(s);
  auto v = FindValue(r, "PASSWORD");
  if (!v) v = FindValue(r, "PWD");
  return v.value_or(std::string()).substr(0, 255);
}

std::string SetConStrLogin(std::string_view s, std::string_view user_name, std::string_view password,
                           bool set_password, bool set_user) {
  std::string result(s);
  if (result.empty()) return result;
  const std::string up = Upper(result);
  const bool long_keys = up.find("USER ID=") != std::string::npos ||
                         up.find("PASSWORD=") != std::string::npos ||
                         (up.find("DRIVER=") == std::string::npos && up.find("DSN=") == std::string::npos);
  std::string user_key = long_keys ? "USER ID=" : "UID=";
  std::string pass_key = long_keys ? "PASSWORD=" : "PWD=";
  if (result.back() != ';' && result.back() != '"') result += ';';
  const std::string low = AsciiLowerCase(result);
  const bool access = (low.find(".jet.") != std::string::npos && low.find(".mdb") != std::string::npos) ||
                      low.find(".ace.") != std::string::npos || low.find(".accdb") != std::string::npos;
  const bool workgroup = low.find(".mdw") != std::string::npos;
  if (access) {
    user_key = "USER ID=";
    pass_key = workgroup ? "PASSWORD=" : "Jet OLEDB:Database Password=";
  }
  // A value never adds or changes keys: UID/PWD take the ODBC quoting, the OLE DB keys theirs.
  auto put = [&](const std::string& key, std::string_view value) {
    const TConStrStyle style = key == "UID=" || key == "PWD=" ? TConStrStyle::Odbc : TConStrStyle::OleDb;
    const std::string piece_value = QuoteConStrValue(value, style);
    if (EditPiece(result, KeyName(key), [&](std::string& text, const TPiece& p) {
          text.replace(p.value, p.value_end - p.value, piece_value);
        }))
      return;
    if (value.empty()) return;
    const std::string piece = key + piece_value + ";";
    const std::vector<TPiece> pieces = Pieces(result);
    const TPiece* last = pieces.empty() ? nullptr : &pieces.back();
    if (last && last->quote == '"' && last->value_end == result.size() && result.back() == '"') {
      // The pair goes inside the closing quoted part.
      std::string inner = Unquote(RawValue(result, *last));
      if (!inner.empty() && inner.back() != ';') inner += ';';
      inner += piece;
      result.replace(last->value, last->value_end - last->value, QuoteConStrValue(inner, TConStrStyle::OleDb, true));
      return;
    }
    if (result.back() != ';') result += ';';
    result += piece;
  };
  if (set_user && (!access || (workgroup && !user_name.empty()))) put(user_key, user_name);
  if (set_password) put(pass_key, password);
  return result;
}

std::string StripConStrPasswords(std::string_view s) {
  std::string out(s);
  for (std::string_view key : {"Jet OLEDB:Database Password", "PASSWORD", "PWD"})
    while (RemoveConStrKey(key, out)) {
    }
  return out;
}

namespace {

// Whether a Jet ISAM format is named in the string: as a piece of its own, or in its Extended
// Properties as the whole text, the first piece or a later one.
bool NamesISAMFormat(std::string_view s, std::string_view ep, std::string_view format) {
  const std::string low = AsciiLowerCase(s), f = AsciiLowerCase(format);
  for (std::size_t pos = low.find(f); pos != std::string::npos; pos = low.find(f, pos + 1)) {
    const std::size_t after = pos + f.size();
    if ((pos > 0 && low[pos - 1] == ';') || (after + 1 < low.size() && low[after] == ';')) return true;
  }
  const std::string e = AsciiLowerCase(ep);
  if (e == f || e.rfind(f + ";", 0) == 0) return true;
  for (std::size_t pos = e.find(";" + f); pos != std::string::npos; pos = e.find(";" + f, pos + 1)) {
    const std::size_t after = pos + 1 + f.size();
    if (after == e.size() || e[after] == ';') return true;
  }
  return false;
}

}  // namespace

std::string GetConStrDriver(std::string_view str) {
  const std::string s = ResolveDataLink(str);
  for (const TPiece& p : Pieces(s))
    if (KeyOf(s, p) == "Driver" && p.quote == '{') {
      std::string d = Unquote(RawValue(s, p));
      if (!d.empty()) return d;
    }
  const std::string raw_id = GetConStrValue(s, "DriverId=");
  const std::string id(Trim(raw_id));
  if (id == "533" || id == "277") return "Microsoft dBase Driver (*.dbf)";
  if (id == "26" || id == "538") return "Microsoft Paradox Driver (*.db )";
  if (id == "790") return "Microsoft Excel Driver (*.xls)";
  if (id == "281") return "Microsoft Access Driver (*.mdb)";
  if (id == "27") return "text";
  const std::string low = AsciiLowerCase(s);
  if (low.find(".jet.") != std::string::npos) {
    std::string ep(Trim(GetConStrValue(s, "Extended Properties=")));
    if (ep.size() >= 2 && ep.front() == '"' && ep.back() == '"') ep = ep.substr(1, ep.size() - 2);
    std::vector<std::string> formats;
    GetISAMFormats(true, formats);
    for (const auto& f : formats)
      if (NamesISAMFormat(s, ep, f)) return f;
    if (low.find(".mdb") != std::string::npos) return "Microsoft Access";
    std::string engine(Trim(GetConStrValue(s, "Jet OLEDB:Engine Type=")));
    std::erase(engine, '\'');
    if (engine == "96") return "text";
  }
  if (low.find(".ace.oledb") != std::string::npos && low.find(".accdb") != std::string::npos)
    return "Microsoft Access";
  return std::string(KindDisplayName(KindFromDriverName(s)));
}

std::string GetADODriverName(std::string_view str) {
  const std::string s = ResolveDataLink(str);
  if (AsciiLowerCase(s).find("dsn=") != std::string::npos) {
    const std::string d = GetODBCDataSourceDriver(GetConStrValue(s, "DSN="));
    if (!d.empty()) return d;
  }
  return GetConStrDriver(s);
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// URLs ("postgresql://bob:secret@host/db"): the password between the user's ":" and the "@".
void RedactUrlPasswords(std::string& out) {
  for (std::size_t scheme = out.find("://"); scheme != std::string::npos; scheme = out.find("://", scheme + 3)) {
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(out.find_first_of("/?#; \t", start), out.size());
    const std::size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start) continue;
    const std::size_t colon = out.find(':', start);
    if (colon == std::string::npos || colon > at) continue;
    out.replace(colon + 1, at - colon - 1, "***");
  }
}

// Where a password value that starts at `start` ends: a quoted value as a whole ("{...}" with
// "}}" inside, "\"...\"" with the quote doubled, '...' with backslash escapes as libpq writes
// them), else at the piece's separator.
std::size_t PasswordValueEnd(const std::string& out, std::size_t start, bool blank_separated, bool url_query) {
  if (start < out.size() && (out[start] == '{' || out[start] == '"')) {
    const char close = out[start] == '{' ? '}' : '"';
    std::size_t i = start + 1;
    while (i < out.size()) {
      if (out[i] == close) {
        if (i + 1 < out.size() && out[i + 1] == close) { i += 2; continue; }
        return i + 1;
      }
      ++i;
    }
    return out.size();
  }
  if (start < out.size() && out[start] == '\'') {
    std::size_t i = start + 1;
    while (i < out.size() && out[i] != '\'') i += out[i] == '\\' ? 2 : 1;
    return std::min(i + 1, out.size());
  }
  std::size_t i = start;
  while (i < out.size()) {
    const char c = out[i];
    if (c == ';' || (url_query && (c == '&' || c == '#')) || (blank_separated && IsBlank(c))) break;
    ++i;
  }
  return i;
}

}  // namespace

std::string RedactConStrPasswords(std::string_view s) {
  std::string out(s);
  RedactUrlPasswords(out);
  // libpq's "host=x password=y dbname=z" separates its pieces by blanks and has no ";".
  const bool blank_pieces = out.find(';') == std::string::npos;
  for (std::string_view key : {"Jet OLEDB:Database Password=", "PASSWORD=", "PWD="}) {
    const std::string k = Upper(key);
    for (std::size_t pos = Upper(out).find(k); pos != std::string::npos; pos = Upper(out).find(k, pos + 1)) {
      // A key starts the string or a piece: after ";" (ODBC, OLE DB, JDBC), a quote, "?" or "&"
      // (URL queries) or a blank (libpq); "MYPWD=" is no password key.
      std::size_t before = pos;
      while (before > 0 && IsBlank(out[before - 1])) --before;
      const bool after_blank = before != pos;
      const char prev = before == 0 ? ';' : out[before - 1];
      const bool url_query = prev == '?' || prev == '&';
      if (prev != ';' && prev != '"' && !url_query && !(after_blank && blank_pieces)) continue;
      const std::size_t start = pos + k.size();
      const std::size_t end = PasswordValueEnd(out, start, blank_pieces, url_query);
      out.replace(start, end - start, "***");
    }
  }
  return out;
}
