#include "Identifiers.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

#include "CodePage.h"
#include "SqlDialect.h"
#include "SqlQuote.h"
#include "StrUtil.h"

namespace {

using enum TDBDrv;
using TBase = TDBInfoBaseType;

bool In(TDBDrv k, std::initializer_list<TDBDrv> kinds) {
  return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

bool InSet(char32_t c, std::string_view set) {
  return c < 128 && set.find(static_cast<char>(c)) != std::string_view::npos;
}
bool Alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Character sets of the rules; code points from 128 on belong to none.
bool DBaseIllegal(char32_t c) { return InSet(c, " !\"#$%&'()*+,/:;<=>?@\\^`|~"); }
bool OracleLegal(char32_t c) { return Alnum(c) || InSet(c, "#$&_"); }
bool ParadoxIllegal(char32_t c) { return InSet(c, "\"-[]{}"); }
bool AccessIllegal(char32_t c) { return InSet(c, "!$%&()*+-./;<=>?[]^`{}~"); }
bool InterBaseLegal(char32_t c) { return Alnum(c) || c == '$' || c == '_'; }
bool PlainChar(char32_t c) { return Alnum(c) || c == '_'; }
bool Special(char32_t c) {
  return c < 32 || c == 127 || InSet(c, " !\"#%&'()*+,/:;<=>?@[\\]^`{|}~");
}
bool OracleNameChar(char32_t c) { return Alnum(c) || InSet(c, "#$._"); }

std::vector<char32_t> CodePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < s.size();) out.push_back(codepage::DecodeUtf8(s, pos));
  return out;
}

template <class Pred>
bool Any(std::string_view s, Pred p) {
  for (std::size_t pos = 0; pos < s.size();)
    if (p(codepage::DecodeUtf8(s, pos))) return true;
  return false;
}

bool StartsWithDigit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }
bool HasLower(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}
bool NonAscii(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
}
std::string Cut(std::string_view s, std::size_t chars) {
  return std::string(s.substr(0, codepage::Utf8PrefixBytes(s, chars)));
}

bool Letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The one rule for a single name (no qualifier): whether it must be quoted to be read as itself
// on the kind. Bare names are ASCII letters, digits and "_", not starting with a digit (Firebird
// and InterBase: a letter first, then "$" too) and no reserved word of the kind.
bool NeedsQuotes(std::string_view name, TDBDrv kind) {
  if (name.empty()) return true;
  if (In(kind, {ddIB, ddFB})) {
    if (!Letter(static_cast<unsigned char>(name[0])) ||
        Any(name, [](char32_t c) { return !PlainChar(c) && c != '$'; }))
      return true;
  } else if (StartsWithDigit(name) || Any(name, [](char32_t c) { return !PlainChar(c); })) {
    return true;
  }
  return IsReservedWord(name, kind);
}

// File kinds name tables by file names, whose dots and some symbols the drivers take bare: only
// what would be misread is quoted there.
bool MisreadBare(std::string_view s, TDBDrv kind) {
  return Any(s, Special) || s.find('-') != std::string_view::npos ||
         s.find('$') != std::string_view::npos || StartsWithDigit(s) || NonAscii(s) ||
         IsReservedWord(s, kind);
}

// A name holding a qualifier: the owner or schema and the table around the dot that follows a
// well-formed quoted first part, or around the first dot. Nothing when there is no such dot.
std::optional<std::pair<std::string_view, std::string_view>> SplitQualified(std::string_view name,
                                                                            TQuoteStyle style) {
  std::size_t dot = std::string_view::npos;
  const char open = style == TQuoteStyle::Backtick ? '`' : '"';
  if (!name.empty() && name[0] == open) {
    for (std::size_t k = name.find('.'); k != std::string_view::npos; k = name.find('.', k + 1))
      if (IsQuotedIdentifier(name.substr(0, k), style)) {
        dot = k;
        break;
      }
  } else {
    dot = name.find('.');
  }
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return std::pair{name.substr(0, dot), name.substr(dot + 1)};
}

// Kinds whose tables ADO reaches through a file driver that takes [names].
bool AdoFileKind(TDBDrv k, TBase base) {
  return base == TBase::dbtADO &&
         In(k, {ddNoMatter, ddDBASE, ddPDOX, ddASCII, ddTXT, ddHTML, ddACCESS, ddExcel, ddDBASESimple});
}

// One part of a MySQL name: kept when already a well-formed `name`, "name" turned into `name`.
std::string MySqlPart(std::string_view part) {
  if (IsQuotedIdentifier(part, TQuoteStyle::Backtick)) return std::string(part);
  if (IsQuotedIdentifier(part, TQuoteStyle::Double))
    return QuoteIdentifier(UnquoteIdentifier(part), TQuoteStyle::Backtick);
  return QuoteIdentifier(part, TQuoteStyle::Backtick);
}

// A double-quoted part is kept when well-formed; otherwise quoted when `needs` says so.
template <class Needs>
std::string DoublePart(std::string_view part, Needs needs) {
  if (IsDoubleQuoted(part) || !needs(part)) return std::string(part);
  return QuoteIdentifier(part);
}

std::string OracleUpper(std::string_view s) { return AsciiUpperCase(s); }

}  // namespace

bool IsDoubleQuoted(std::string_view name) { return IsQuotedIdentifier(name, TQuoteStyle::Double); }

void LegalizeMappingNames(std::vector<std::string>& mappings, TDBDrv kind) {
  if (mappings.empty() || kind == ddNoMatter) return;
  const std::size_t limit = static_cast<std::size_t>(MaxIdentifierLength(kind));
  auto target_of = [](std::string_view line) { return line.substr(0, line.find('=')); };
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    const std::string line = mappings[i];
    const std::size_t eq = line.find('=');
    const std::string target(target_of(line));
    const std::string source = eq == std::string::npos ? std::string() : line.substr(eq + 1);

    std::string name = Cut(target, limit);
    if (kind != ddASCII) {
      if (kind == ddORA) {
        if (Any(name, [](char32_t c) { return !OracleLegal(c); }) && !IsDoubleQuoted(name))
          name = QuoteIdentifier(name);
      } else {
        auto illegal = [kind](char32_t c) {
          if (In(kind, {ddDBASE, ddLotus})) return DBaseIllegal(c);
          if (kind == ddPDOX) return ParadoxIllegal(c);
          if (kind == ddACCESS) return AccessIllegal(c);
          if (In(kind, {ddIB, ddFB})) return !InterBaseLegal(c);
          return false;
        };
        const std::vector<char32_t> cps = CodePoints(name);
        std::string fixed;
        for (std::size_t k = 0; k < cps.size(); ++k) {
          if (illegal(cps[k])) fixed += (k == 0 && cps.size() > 1) ? 'X' : '_';
          else codepage::AppendUtf8(fixed, cps[k]);
        }
        name = fixed;
      }
    }
    // Targets compare column names ignoring case (or fold bare ones), so "Name" and "NAME"
    // clash: a name that clashes with an earlier line is made unique as a changed one is.
    auto clashes = [&](const std::string& n, bool earlier_only) {
      for (std::size_t j = 0; j < (earlier_only ? i : mappings.size()); ++j)
        if (j != i && SameText(target_of(mappings[j]), n)) return true;
      return false;
    };
    if (name != target || clashes(name, true)) {
      for (int counter = 1; clashes(name, false); ++counter) {
        const bool quoted = IsDoubleQuoted(name);
        std::string bare = quoted ? UnquoteIdentifier(name) : name;
        const std::string digits = std::to_string(counter);
        const std::size_t room = limit > digits.size() ? limit - digits.size() : 0;
        bare = Cut(bare, room) + digits;
        name = quoted ? QuoteIdentifier(bare) : bare;
      }
    }
    mappings[i] = name + "=" + source;
  }
}

std::string MakeTableNameLegal(std::string_view name, TDBDrv kind) {
  const bool quoted = IsDoubleQuoted(name);
  std::string out(name);
  if (!quoted && (kind == ddACCESS || In(kind, {ddUnknown, ddIB, ddFB}))) {
    out.clear();
    for (char32_t c : CodePoints(name)) {
      const bool bad = kind == ddACCESS ? AccessIllegal(c) : !PlainChar(c);
      if (bad) out += '_';
      else codepage::AppendUtf8(out, c);
    }
  }
  if (In(kind, {ddIB, ddFB}) || (kind == ddORA && !quoted)) out = AsciiUpperCase(out);
  return out;
}

std::string QuoteTableName(std::string_view name, bool force, TDBDrv kind, TBase base_type) {
  if (Trim(name).empty()) return std::string(name);
  if (kind == ddMYSQL) {
    if (IsQuotedQualifiedName(name, TQuoteStyle::Backtick)) return std::string(name);
    if (IsDoubleQuoted(name)) return MySqlPart(name);
    const auto parts = SplitQualified(name, name[0] == '"' ? TQuoteStyle::Double : TQuoteStyle::Backtick);
    if (parts) return MySqlPart(parts->first) + "." + MySqlPart(parts->second);
    return force || NeedsQuotes(name, kind) ? MySqlPart(name) : std::string(name);
  }
  if (kind == ddORA && !IsQuotedQualifiedName(name, TQuoteStyle::Double)) {
    auto needs = [force](std::string_view p) {
      return (force && HasLower(p)) || StartsWithDigit(p) ||
             Any(p, [](char32_t c) { return !OracleNameChar(c); }) || IsReservedWord(p, ddORA);
    };
    if (!needs(name)) return std::string(name);
    if (const auto parts = SplitQualified(name, TQuoteStyle::Double))
      return DoublePart(parts->first, needs) + "." + DoublePart(parts->second, needs);
    // Only lower-case letters: the name Oracle folds it to.
    if (!StartsWithDigit(name) && !Any(name, [](char32_t c) { return !PlainChar(c); }) &&
        !IsReservedWord(name, ddORA))
      return OracleUpper(name);
    return QuoteIdentifier(name);
  }
  if (AdoFileKind(kind, base_type)) {
    if (IsQuotedIdentifier(name, TQuoteStyle::Bracket)) return std::string(name);
    static constexpr std::string_view kWords[] = {"TABLE", "SELECT", "INSERT", "DELETE", "CREATE", "UPDATE"};
    const bool word = std::any_of(std::begin(kWords), std::end(kWords),
                                  [&](std::string_view w) { return SameText(w, name); });
    return word || MisreadBare(name, kind) ? QuoteIdentifier(name, TQuoteStyle::Bracket) : std::string(name);
  }
  if (IsQuotedQualifiedName(name, TQuoteStyle::Double)) return std::string(name);
  // Where the kind has schemas a dot qualifies the table; both parts are quoted when one needs it.
  if (KindUsesSchemaNames(kind) || kind == ddSQLAnywhere) {
    if (const auto parts = SplitQualified(name, TQuoteStyle::Double)) {
      auto part_needs = [kind](std::string_view p) { return !IsDoubleQuoted(p) && NeedsQuotes(p, kind); };
      if (!part_needs(parts->first) && !part_needs(parts->second)) return std::string(name);
      auto always = [](std::string_view) { return true; };
      return DoublePart(parts->first, always) + "." + DoublePart(parts->second, always);
    }
  }
  bool needs = false;
  if (IsServerKind(kind)) {
    // A server without schemas reads a dot as a qualifier of a name that has none: it is part of
    // the name. Firebird and InterBase fold bare names to upper case.
    needs = NeedsQuotes(name, kind) || (In(kind, {ddIB, ddFB}) && HasLower(name));
  } else {
    needs = MisreadBare(name, kind) ||
            (In(kind, {ddNoMatter, ddDBASE, ddPDOX, ddASCII, ddSQL}) && base_type == TBase::dbtBDE &&
             name.find('.') != std::string_view::npos);
  }
  return needs ? QuoteIdentifier(name) : std::string(name);
}

std::string CreateTableName(std::string_view name, TBase base_type, TDBDrv kind) {
  // The name every other statement uses: a table is created under the name it is found by.
  std::string out = QuoteTableName(name, false, kind, base_type);
  if (kind == ddORA && !out.empty() && out.back() != '"') {
    // The table part of a bare Oracle name is written as Oracle folds it.
    const std::size_t dot = out.rfind('.');
    const std::size_t from = dot == std::string::npos ? 0 : dot + 1;
    out = out.substr(0, from) + OracleUpper(std::string_view(out).substr(from));
  }
  return out;
}

std::string QuoteColumnName(std::string_view name, std::string_view table_name,
                            std::string_view table_ext, TBase base_type, TDBDrv kind) {
  if (kind == ddMYSQL) {
    if (IsQuotedIdentifier(name, TQuoteStyle::Backtick)) return std::string(name);
    return MySqlPart(name);
  }
  const bool quoted = IsDoubleQuoted(name);
  const std::string inner = quoted ? UnquoteIdentifier(name) : std::string(name);
  if (!NeedsQuotes(inner, kind)) return std::string(name);
  const std::string q = quoted ? std::string(name) : QuoteIdentifier(name);
  const bool ado = base_type == TBase::dbtADO;
  if (kind == ddNoMatter) {
    if (ado) return IsQuotedIdentifier(name, TQuoteStyle::Bracket) ? std::string(name)
                                                                  : QuoteIdentifier(name, TQuoteStyle::Bracket);
    std::string ext = AsciiUpperCase(table_ext);
    if (!table_name.empty() && (ext == ".DB" || ext == ".DBF")) return std::string(table_name) + "." + q;
    return q;
  }
  if (In(kind, {ddDBASE, ddPDOX}) && !ado && !table_name.empty()) return std::string(table_name) + "." + q;
  return q;
}

std::string GetCreateTableSQL(TDBDrv kind, TDataSet* source, const TmoxColDefs* col_defs,
                              std::string_view table_name, std::vector<std::string>* mappings,
                              TBase base_type) {
  const std::string plain = IsDoubleQuoted(table_name) ? UnquoteIdentifier(table_name) : std::string(table_name);
  const std::size_t dot = plain.rfind('.');
  std::string ext;
  if (dot != std::string::npos)
    for (char c : plain.substr(dot)) ext += AsciiLower(c);
  const std::string tn = CreateTableName(table_name, base_type, kind);
  std::string sql = "create table " + tn + " (";
  if (source) source->FieldDefs.Update();

  auto column = [&](std::string_view target, const std::string& type) {
    sql += "\r\n  " + QuoteColumnName(target, tn, ext, base_type, kind) + " " + type + ",";
  };
  auto find_def = [&](std::string_view field) -> const TFieldDef* {
    const int i = source->FieldDefs.IndexOf(field);
    return i < 0 ? nullptr : &source->FieldDefs[i];
  };
  static const TmoxColDefs kNone;
  const TmoxColDefs& defs = col_defs ? *col_defs : kNone;

  if (mappings) {
    LegalizeMappingNames(*mappings, kind);
    for (const std::string& line : *mappings) {
      const std::size_t eq = line.find('=');
      const std::string target = line.substr(0, eq);
      const std::string field = eq == std::string::npos ? std::string() : line.substr(eq + 1);
      if (source) {
        const TFieldDef* def = find_def(field);
        if (!def && field.size() >= 2) {
          const char open = field.front(), close = field.back();
          if ((open == '"' && close == '"') || (open == '`' && close == '`') || (open == '[' && close == ']'))
            def = find_def(std::string_view(field).substr(1, field.size() - 2));
        }
        if (!def) throw EDatabaseError("Field '" + field + "' not found");
        column(target, GetColumnSQLType(kind, def, nullptr, base_type));
      } else {
        const TmoxColDef* def = nullptr;
        for (const TmoxColDef& d : defs)
          if (SameText(d.Name, target)) { def = &d; break; }
        if (!def) throw EDatabaseError("Column '" + target + "' not found");
        column(target, GetColumnSQLType(kind, nullptr, def, base_type));
      }
    }
  } else if (source) {
    for (const TFieldDef& def : source->FieldDefs) column(def.Name, GetColumnSQLType(kind, &def, nullptr, base_type));
  } else {
    for (const TmoxColDef& d : defs) column(d.Name, GetColumnSQLType(kind, nullptr, &d, base_type));
  }
  if (sql.back() == ',') sql.pop_back();
  return sql + "\r\n)";
}
