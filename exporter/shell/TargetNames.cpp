/*
 * Derives, for each source table of a multi-table export, a target table name and an output file
 * name, and matches table names against wildcard masks. ComposeTargetNames passes each source name
 * through TargetTableName, which adapts it to the target kind and base. It then builds the file
 * name from that result and the mask's extension. MakeUniqueName makes each name unique, ignoring
 * letter case, against the names already produced, and CutUtf8 keeps every shortened name made of
 * whole UTF-8 characters.
 */
#include "TargetNames.h"

#include "FileName.h"
#include "Identifiers.h"
#include "StrUtil.h"

namespace {

using enum TDBDrv;
using enum TDBInfoBaseType;

constexpr std::size_t kMaxName = 255;

bool Contains(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

std::string ReplaceDots(std::string s) {
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

bool InListNoCase(const std::vector<std::string>& list, std::string_view name) {
  for (const std::string& e : list)
    if (SameText(e, name)) return true;
  return false;
}

// An ADO source of these kinds lists its tables without their extension.
bool AdoListsWithoutExt(TDBDrv kind) {
  return kind == ddDBASE || kind == ddPDOX || kind == ddTXT || kind == ddLotus || kind == ddCSV ||
         kind == ddDBASESimple;
}

// The name is made legal for the target, its dotted part is dropped, kept or flattened, and then
// the target base may force an extension.
std::string TargetTableName(std::string n, TDBInfoBaseType source_base, TDBInfoBaseType target_base,
                            TDBDrv target_kind, TDBDrv source_kind, bool carry_ext, std::string_view target_table) {
  if (source_kind == target_kind) return n;
  const bool file_target = IsFileFormatKind(target_kind);
  n = file_target ? MakeFileSafe(n) : MakeTableNameLegal(n, target_kind);
  if (Contains(n, '.')) {
    // A carried extension is kept only for a file-format target, and not for a BDE source of no
    // particular kind or an ADO source whose kind lists tables without extensions; otherwise the
    // branch below cuts it off.
    const bool keep_ext = carry_ext && (source_base != dbtBDE || source_kind != ddNoMatter) &&
                          !(source_base == dbtADO && AdoListsWithoutExt(source_kind)) && file_target;
    if (carry_ext && !keep_ext) {
      n = ChangeFileExt(n, "");
    } else if (KindUsesSchemaNames(source_kind)) {
      // Erases up to and including the first dot: "dbo.orders" becomes "orders" when both kinds
      // use schema names, and "dbo_orders" when only the source does.
      if (KindUsesSchemaNames(target_kind)) n.erase(0, n.find('.') + 1);
      else n = ReplaceDots(n);
    }
  }
  // ADO text and CSV targets get ".txt". With an unknown base, the target table's own extension
  // wins, lower-cased, so "*.CSV" gives ".csv". A bare name or ".*" falls back to the kind's
  // default extension, except for server, Access and SQL targets.
  if (target_base == dbtADO && (target_kind == ddTXT || target_kind == ddCSV)) {
    n = ChangeFileExt(n, ".txt");
  } else if (target_base == dbtUnknown) {
    if (KindUsesSchemaNames(source_kind) && Contains(n, '.')) n = ReplaceDots(n);
    const std::string ext = AsciiLowerCase(ExtractFileExt(target_table));
    if (!ext.empty() && ext != ".*") n = ChangeFileExt(n, ext);
    else if (!(IsServerKind(target_kind) || target_kind == ddACCESS || target_kind == ddSQL))
      n = ChangeFileExt(n, KindDefaultExt(target_kind));
  } else if (target_base == dbtBDE && (target_kind == ddNoMatter || target_kind == ddSQL)) {
    n = ChangeFileExt(n, ".db");
  }
  return n;
}

}  // namespace

std::string MakeFileSafe(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '<' || c == '>' || c == '|' || c == '"')
      c = '_';
  return out;
}

// `s` cut to at most `max` bytes, never inside a UTF-8 character.
void CutUtf8(std::string& s, std::size_t max) {
  if (s.size() <= max) return;
  // s[max] exists because the size exceeds max. The cut backs up while that byte is a UTF-8
  // continuation byte (10xxxxxx), so it lands before a lead byte. Example: "aé" is 61 C3 A9; with
  // max 2, A9 is a continuation and C3 is not, so the result is "a".
  std::size_t at = max;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  s.resize(at);
}

std::string MakeUniqueName(std::string_view name, std::string_view ext, const std::vector<std::string>& list) {
  std::string base(name);
  if (!base.empty() && (base.front() == '"' || base.front() == '[')) base.erase(0, 1);
  if (!base.empty() && (base.back() == ']' || base.back() == '"')) base.pop_back();
  if (base.empty()) base = "t";
  // A file name holds at most 255 bytes, its extension included.
  const std::size_t max = ext.size() < kMaxName ? kMaxName - ext.size() : 1;
  CutUtf8(base, max);
  std::string candidate = base;
  // The bare name is tried first; after that, each candidate is the name cut to leave room for the
  // counter's digits, followed by the counter. Example: with "Orders.dbf" already in the list,
  // "orders" and ".dbf" give "orders1.dbf".
  for (int counter = 1; InListNoCase(list, candidate + std::string(ext)); ++counter) {
    const std::string number = std::to_string(counter);
    std::string stem = base;
    CutUtf8(stem, max > number.size() ? max - number.size() : 0);
    candidate = stem + number;
  }
  return candidate + std::string(ext);
}

void ComposeTargetNames(TDBInfoBaseType source_base, TDBInfoBaseType target_base,
                        const std::vector<std::string>& source_tables, std::vector<std::string>& file_names,
                        std::vector<std::string>& table_names, std::string_view target_mask, TDBDrv target_kind,
                        TDBDrv source_kind, std::string_view target_table) {
  const bool carry_ext = IsFileFormatKind(source_kind) || (source_base == dbtBDE && source_kind == ddNoMatter);
  const bool file_target = IsFileFormatKind(target_kind);
  const std::string mask_ext = ExtractFileExt(target_mask);
  file_names.clear();
  table_names.clear();
  for (const std::string& source : source_tables) {
    const std::string n =
        TargetTableName(source, source_base, target_base, target_kind, source_kind, carry_ext, target_table);
    std::string f;
    if (carry_ext && file_target) {
      f = MakeFileSafe(ChangeFileExt(n, mask_ext));
    } else {
      f = MakeFileSafe(n);
      // For a non-file target, dots become underscores before the mask's extension is set, so
      // "dbo.orders" with "*.csv" gives "dbo_orders.csv" and the schema part is not taken for an
      // extension.
      if (!mask_ext.empty() && Contains(f, '.') && !file_target) f = ReplaceDots(f);
      if (!mask_ext.empty()) f = ChangeFileExt(f, mask_ext);
    }
    // "." and ".." would name a folder, not a file in the target folder.
    if (f == "." || f == "..") f = "_";

    // Only a file target splits the table name's extension off, so that a counter goes before it.
    const std::string n_ext = file_target ? ExtractFileExt(n) : std::string();
    const std::string f_ext = ExtractFileExt(f);
    table_names.push_back(MakeUniqueName(std::string_view(n).substr(0, n.size() - n_ext.size()), n_ext, table_names));
    file_names.push_back(MakeUniqueName(std::string_view(f).substr(0, f.size() - f_ext.size()), f_ext, file_names));
  }
}

// Example, name "orders" with mask "o*s": "o" matches and the star records name position 1. "s"
// then fails against "r", "d", "e" and "r" as the restart point moves on. It matches the last "s",
// the mask is used up, and the result is true.
bool MatchesTableMask(std::string_view name, std::string_view mask) {
  // Iterative wildcard match with one backtracking point for the last "*".
  std::size_t n = 0, m = 0, star = std::string_view::npos, resume = 0;
  const auto match_one = [&](std::size_t& mi, char c) -> bool {
    if (mask[mi] == '?') {
      ++mi;
      return true;
    }
    if (mask[mi] == '[') {
      const std::size_t close = mask.find(']', mi + 1);
      if (close != std::string_view::npos) {
        std::string_view set = mask.substr(mi + 1, close - mi - 1);
        const bool negate = !set.empty() && set.front() == '^';
        if (negate) set.remove_prefix(1);
        const bool in = set.find(c) != std::string_view::npos;
        mi = close + 1;
        return in != negate;
      }
    }
    if (mask[mi] == c) {
      ++mi;
      return true;
    }
    return false;
  };
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
      continue;
    }
    std::size_t mi = m;
    if (m < mask.size() && match_one(mi, name[n])) {
      m = mi;
      ++n;
      continue;
    }
    // On a mismatch, the last star swallows one more name character and matching restarts just
    // after it; with no star, the match has failed.
    if (star == std::string_view::npos) return false;
    m = star + 1;
    n = ++resume;
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}
