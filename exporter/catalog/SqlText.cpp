/*
 * Reads query texts without running them. Every operation goes through one tokenizing loop over
 * TMoxSQLParser and rebuilds text by joining token texts, so spacing survives wherever tokens
 * carry the whitespace before them. The ORDER BY operations drop comments and one outer pair of
 * parentheses, then search backward for the last ORDER BY and check whether it is nested. Table
 * lookup first narrows the text to the statement at the cursor and upper-cases its tokens. It then
 * collects the table lists of FROM, INSERT INTO, UPDATE and MERGE INTO, splits them into
 * references and reads a name and an alias from each.
 */
#include "SqlText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <initializer_list>
#include <unordered_set>

#include "StrUtil.h"

namespace {

// Case mapping of names: whole characters in UTF-8 text, ASCII letters in anything else.
std::string MapCase(std::string_view s, bool upper) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t from = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT gives a negative c for an ill-formed sequence; those bytes, like ASCII ones, go
    // through the ASCII mapping one byte at a time instead of being dropped.
    if (c < 0 || c < 128) {
      for (std::int32_t k = from; k < i; ++k) out += upper ? AsciiUpper(s[k]) : AsciiLower(s[k]);
      continue;
    }
    // A simple one-to-one mapping of a code point (U+00C4 lowered gives U+00E4); the result is
    // re-encoded because its byte length may differ from the input's.
    const UChar32 m = upper ? u_toupper(c) : u_tolower(c);
    std::uint8_t buf[U8_MAX_LENGTH];
    std::int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, m);  // buf holds any one character
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
  return out;
}

// Concatenates the texts of tokens [from, to); with tokens listed with_blanks this restores the
// original spacing of that range.
std::string Join(const TSQLTokenList& list, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) s += list[i].Text;
  return s;
}

bool EntryIs(const TSQLToken& t, std::string_view word) { return SameText(Trim(t.Text), word); }

bool IsOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The tokens with blanks, comments replaced, and one outer pair of parentheses dropped.
TSQLTokenList OrderByTokens(std::string_view text, TDBDrv kind) {
  // Blanks are kept so Join can rebuild the text, and comments are dropped so an ORDER BY inside a
  // comment is never found.
  TSQLTokenList list;
  TokenizeSQL(text, kind, 0, false, list, true, false, false);
  // size > 2 leaves a lone "()" alone; in "(select a from t order by a)" the wrapping pair goes,
  // so that ORDER BY counts as top level.
  if (list.size() > 2 && EntryIs(list.front(), "(") && EntryIs(list.back(), ")")) {
    list.pop_back();
    list.erase(list.begin());
  }
  return list;
}

// Index of the last ORDER BY and whether it lies inside parentheses; npos without one.
std::size_t FindLastOrderBy(const TSQLTokenList& list, bool* nested) {
  // Walking backward, ")" enters a group and "(" leaves it. In "select * from (select a from t
  // order by a) x" the ORDER comes after one ")", so nested is true. Only the last ORDER BY is
  // looked at, and an earlier top-level one is never searched for.
  int depth = 0;
  for (std::size_t i = list.size(); i-- > 0;) {
    if (EntryIs(list[i], ")")) ++depth;
    else if (EntryIs(list[i], "(")) --depth;
    else if (EntryIs(list[i], "ORDER") && i + 1 < list.size() && EntryIs(list[i + 1], "BY")) {
      *nested = depth > 0;
      return i;
    }
  }
  return std::string::npos;
}

}  // namespace

namespace {

// TokenizeSQL that also gives the whitespace after the last token: the text's trailing blanks,
// except that an unterminated comment or string at the end keeps its own.
void Tokenize(std::string_view text, TDBDrv kind, int only_token, bool keep_comments, TSQLTokenList& list,
              bool with_blanks, bool with_kinds, bool unique, std::string* tail) {
  // The list is cleared first; if the parser throws, it keeps the entries read before the error,
  // which GetStatementTables uses.
  list.clear();
  TMoxSQLParser parser(text);
  parser.DBDrv = kind;
  std::string first_word;
  bool have_first = false;
  std::string pending;  // blanks and line breaks of removed comments
  std::unordered_set<std::string> seen;  // listed entries, upper-cased, for `unique`
  for (;;) {
    const int token = parser.NextToken();
    if (token == toEOF) {
      if (tail) *tail = parser.TokenBlanks();
      break;
    }
    // first_word is the first token that is neither a comment nor a label, lower-cased; only the
    // Oracle label rule below uses it.
    if (!have_first && token != toComment && token != toLabel) {
      first_word = MapCase(parser.TokenView(), false);
      have_first = true;
    }
    if (token == toComment && !keep_comments) {
      const std::string_view body = parser.TokenView();
      const auto breaks = std::count(body.begin(), body.end(), '\n');
      pending += parser.TokenBlanks();
      pending += breaks > 0 ? std::string(static_cast<std::size_t>(breaks), '\n') : std::string(" ");
      continue;
    }
    // A token left out drops the pending comment blanks too, so they don't land in front of the
    // next kept token.
    if (only_token != 0 && token != only_token) {
      pending.clear();
      continue;
    }
    // Labels in an Oracle block or CREATE text are not listed.
    if (only_token == toLabel && kind == TDBDrv::ddORA &&
        (first_word == "declare" || first_word == "begin" || first_word == "create"))
      continue;
    TSQLToken entry;
    // Comment replacements go before the token's own blanks, keeping the order in which they stood
    // in the text.
    if (with_blanks) entry.Text = pending + parser.TokenBlanks();
    pending.clear();
    entry.Text += parser.TokenView();
    if (with_kinds) entry.Kind = token;
    // The key is the whole entry text, blanks included when with_blanks is set.
    if (unique && !seen.insert(AsciiUpperCase(entry.Text)).second) continue;
    list.push_back(std::move(entry));
  }
}

}  // namespace

void TokenizeSQL(std::string_view text, TDBDrv kind, int only_token, bool keep_comments, TSQLTokenList& list,
                 bool with_blanks, bool with_kinds, bool unique) {
  Tokenize(text, kind, only_token, keep_comments, list, with_blanks, with_kinds, unique, nullptr);
}

// Parameter tokens only, no blanks, unique; later duplicates are skipped, so the order is that of
// first use.
std::vector<std::string> SQLParameters(std::string_view text, TDBDrv kind) {
  TSQLTokenList list;
  TokenizeSQL(text, kind, toParameter, false, list, false, false, true);
  std::vector<std::string> names;
  for (auto& t : list) names.push_back(std::move(t.Text));
  return names;
}

// Comments and "(" are skipped, so "(select ...)" gives "select"; the first other token returns at
// once, and a parser error before it gives an empty string.
std::string SQLFirstWord(std::string_view text, TDBDrv kind) {
  try {
    TMoxSQLParser parser(text);
    parser.DBDrv = kind;
    for (int token; (token = parser.NextToken()) != toEOF;)
      if (token != toComment && token != '(') return MapCase(parser.TokenView(), false);
  } catch (const EParserError&) {
  }
  return {};
}

// at + 2 skips ORDER and BY: "select a from t order by a desc" gives "a desc".
std::string GetOrderByClause(std::string_view text, TDBDrv kind) {
  const TSQLTokenList list = OrderByTokens(text, kind);
  bool nested = false;
  const std::size_t at = FindLastOrderBy(list, &nested);
  // An ORDER BY of a subquery does not order the statement.
  if (at == std::string::npos || nested) return {};
  return std::string(Trim(Join(list, at + 2, list.size())));
}

std::string RemoveOrderByClause(std::string_view text, TDBDrv kind) {
  const TSQLTokenList list = OrderByTokens(text, kind);
  bool nested = false;
  const std::size_t at = FindLastOrderBy(list, &nested);
  // Even without ORDER BY the result is the re-joined tokens: comments are gone and an outer pair
  // of parentheses is dropped.
  if (at == std::string::npos) return Join(list, 0, list.size());
  // A nested last ORDER BY returns the input exactly as given, comments included.
  if (nested) return std::string(text);
  // Tokens carry their preceding blanks, so the result ends at the last token before ORDER with no
  // trailing blank.
  return Join(list, 0, at);
}

std::string DeleteSQLComments(std::string_view text, TDBDrv kind) {
  TSQLTokenList list;
  std::string tail;
  Tokenize(text, kind, 0, false, list, true, false, false, &tail);
  return Join(list, 0, list.size()) + tail;
}

// Comment tokens stay in the list marked toComment, each with the blanks before it.
std::string UncommentSQL(std::string_view text, TDBDrv kind) {
  TSQLTokenList list;
  std::string tail;
  Tokenize(text, kind, 0, true, list, true, true, false, &tail);
  std::string out;
  for (const TSQLToken& t : list) {
    if (t.Kind != toComment) {
      out += t.Text;
      continue;
    }
    const std::size_t body = t.Text.find_first_not_of(" \t\r\n");
    std::string_view mark = std::string_view(t.Text).substr(body);
    std::string_view inner;
    if (mark.starts_with("--")) {
      inner = mark.substr(2);
    } else if (mark.starts_with("#")) {
      inner = mark.substr(1);
    } else if (mark.starts_with("/*")) {
      inner = mark.substr(2);
      if (inner.ends_with("*/")) inner.remove_suffix(2);
    } else {
      inner = mark;  // an Informix "{...}" comment has no mark to take away
    }
    out.append(t.Text, 0, body);
    out += inner;
  }
  return out + tail;
}

namespace {

bool IsNameKind(int kind) { return kind == toSymbol || kind == toString; }

// Statement keywords that start a new statement (or a new part of a compound one).
bool StartsStatement(std::string_view word, TDBDrv kind, bool after_paren) {
  const std::string up = AsciiUpperCase(word);
  if (IsOneOf(up, {"UNION", "MERGE", "UPDATE", "INSERT", "DELETE"})) return true;
  if (up == "SELECT") return !after_paren;
  if (kind == TDBDrv::ddORA && IsOneOf(up, {"MINUS", "INTERSECT"})) return true;
  return (kind == TDBDrv::ddPGSQL || kind == TDBDrv::ddDB2) && up == "EXCEPT";
}

// The byte range of the statement that holds `cursor`.
std::string_view StatementAt(std::string_view text, std::string_view separator, TDBDrv kind, std::size_t cursor) {
  if (separator.empty()) return text;
  std::size_t start = 0, end = text.size();
  bool after_paren = false;
  try {
    TMoxSQLParser parser(text);
    parser.DBDrv = kind;
    for (int token; (token = parser.NextToken()) != toEOF;) {
      if (token == toComment) continue;
      const std::string_view s = parser.TokenView();
      // A string token never ends a statement, even when its text equals the separator. The
      // separator is trimmed and compared ignoring case.
      const bool ends = token != toString && (token == ';' || SameText(s, Trim(separator)));
      const bool begins = !ends && token == toSymbol && StartsStatement(s, kind, after_paren);
      after_paren = token == '(';
      if (!ends && !begins) continue;
      // The first boundary at or after the cursor ends the range.
      if (parser.SourcePos() >= cursor) {
        end = parser.SourcePos();
        break;
      }
      // After a separator the next statement starts past it; at a keyword it starts at the
      // keyword. So in "select 1; select 2", a cursor in the second half gives "select 2".
      start = ends ? parser.EndPos() : parser.SourcePos();
    }
  } catch (const EParserError&) {
  }
  // After a parser error the range runs from the last start found to the end of the text.
  return text.substr(start, end - start);
}

bool IsJoinWord(std::string_view up) {
  // CROSS and NATURAL join in every dialect that knows them; as aliases they would be wrong.
  return IsOneOf(up, {"LEFT", "RIGHT", "FULL", "INNER", "OUTER", "JOIN", "STRAIGHT_JOIN", "NATURAL", "CROSS"});
}

}  // namespace

void GetStatementTables(std::string_view text, std::string_view separator, TDBDrv kind,
                        std::vector<std::string>& list, bool names_only, std::size_t cursor_pos) {
  list.clear();
  TSQLTokenList tokens;
  try {
    TokenizeSQL(StatementAt(text, separator, kind, cursor_pos), kind, 0, false, tokens, false, true, false);
  } catch (const EParserError&) {
    // the tokens read before the error still name tables
  }
  // Token texts have no blanks here, so "(" is compared exactly.
  if (tokens.size() > 2 && tokens.front().Text == "(" && tokens.back().Text == ")") {
    tokens.pop_back();
    tokens.erase(tokens.begin());
  }
  // Upper-casing turns keyword tests into plain comparisons, and it is why names come back
  // upper-cased.
  for (TSQLToken& t : tokens) t.Text = MapCase(t.Text, true);
  if (tokens.empty()) return;

  // Clause scan: collect the table parts, each closed by a ",".
  const std::string& first = tokens.front().Text;
  // tables opens after FROM, INSERT INTO or a leading UPDATE. merge_into opens after MERGE INTO
  // and also takes the USING source.
  enum { none, tables, merge_into } part = none;
  TSQLTokenList collected;
  const auto next_is = [&](std::size_t i, std::string_view w) { return i + 1 < tokens.size() && tokens[i + 1].Text == w; };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i].Text;
    const std::string prev = i > 0 ? tokens[i - 1].Text : std::string();
    if (part == none) {
      // Outside a part only these words open one, so a FROM in a WHERE subquery opens a new part
      // and its tables are listed too.
      if (t == "FROM" || (t == "INTO" && prev == "INSERT") || (t == "UPDATE" && i == 0)) part = tables;
      else if (t == "INTO" && prev == "MERGE") part = merge_into;
      continue;
    }
    if (part == merge_into && t == "USING") {
      collected.push_back({",", ','});
      continue;
    }
    // Clauses after the table list end it too, so their words are never taken for aliases.
    const bool ends = t == "WHERE" || ((t == "GROUP" || t == "ORDER") && next_is(i, "BY")) ||
                      (t == "SET" && first == "UPDATE") || (t == "(" && first == "INSERT") ||
                      (t == "WHEN" && first == "MERGE") || (t == "ON" && part == merge_into) ||
                      (part == tables && tokens[i].Kind == toSymbol &&
                       IsOneOf(t, {"HAVING", "LIMIT", "OFFSET", "FETCH", "FOR", "RETURNING", "WINDOW", "VALUES", "SELECT"}));
    // The pushed "," with Kind ',' closes the last reference; a MERGE scan stops for good at its
    // first ending word.
    if (ends) {
      collected.push_back({",", ','});
      if (part == merge_into) break;
      part = none;
      continue;
    }
    if (t == "FROM" && tokens[i].Kind == toSymbol) {  // a FROM inside the list starts another part
      collected.push_back({",", ','});
      continue;
    }
    collected.push_back(tokens[i]);
  }

  // Split into references; a reference is TABLE[.PART...] [AS] [ALIAS].
  std::vector<TSQLTokenList> refs(1);
  // skipping runs from ON or USING to the next split at depth zero, so names in a join condition
  // are never taken for tables; commas inside its parentheses don't end it.
  bool skipping = false;
  int depth = 0;
  for (const TSQLToken& t : collected) {
    if (t.Text == ";") break;
    // A comma splits only as the separator token (Kind ','), and join words split only as bare
    // symbols, so a quoted "LEFT" can still be a name.
    const bool split = (t.Text == "," && t.Kind == ',') || (t.Kind == toSymbol && IsJoinWord(t.Text));
    if (skipping) {
      if (t.Text == "(") ++depth;
      else if (t.Text == ")") --depth;
      if (!(split && depth <= 0)) continue;
      skipping = false;
    }
    if (split) {
      if (!refs.back().empty()) refs.emplace_back();
    } else if (t.Kind == toSymbol && (t.Text == "ON" || t.Text == "USING")) {
      skipping = true;
      depth = 0;
    } else {
      refs.back().push_back(t);
    }
  }
  for (const TSQLTokenList& ref : refs) {
    if (ref.empty() || !IsNameKind(ref[0].Kind)) continue;  // a derived table or stray word
    std::string table = ref[0].Text;
    std::size_t i = 1;
    // Dotted parts are joined: SCOTT . EMP gives "SCOTT.EMP".
    while (i + 1 < ref.size() && ref[i].Text == "." && IsNameKind(ref[i + 1].Kind)) {
      table += "." + ref[i + 1].Text;
      i += 2;
    }
    if (i < ref.size() && ref[i].Kind == toSymbol && ref[i].Text == "AS") ++i;
    // "FROM SCOTT.EMP AS E" yields "E=SCOTT.EMP"; without names_only, a table with no alias adds
    // nothing.
    const std::string alias = i < ref.size() && IsNameKind(ref[i].Kind) ? ref[i].Text : std::string();
    if (names_only) list.push_back(table);
    else if (!alias.empty()) list.push_back(alias + "=" + table);
  }
}

std::string GetFromTable(std::string_view text, std::string_view separator, TDBDrv kind) {
  TSQLTokenList tokens;
  TokenizeSQL(text, kind, toSymbol, false, tokens, false, false, false);
  // FROM symbols are counted over the whole text, subqueries included and ignoring case, so a
  // query with a subquery in its WHERE has two and gives an empty result.
  const auto froms = std::count_if(tokens.begin(), tokens.end(), [](const TSQLToken& t) { return SameText(t.Text, "FROM"); });
  if (froms != 1) return {};
  std::vector<std::string> tables;
  // A cursor at the text's end picks the last statement, and the first table found there is
  // returned, upper-cased.
  GetStatementTables(text, separator, kind, tables, true, text.size());
  return tables.empty() ? std::string() : tables.front();
}
