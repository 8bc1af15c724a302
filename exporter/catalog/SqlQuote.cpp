#include "SqlQuote.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "StrUtil.h"

namespace {

char OpenOf(TQuoteStyle s) { return s == TQuoteStyle::Backtick ? '`' : s == TQuoteStyle::Bracket ? '[' : '"'; }
char CloseOf(TQuoteStyle s) { return s == TQuoteStyle::Backtick ? '`' : s == TQuoteStyle::Bracket ? ']' : '"'; }

// Length of the well-formed quoted identifier at the start of `text`, 0 when there is none.
std::size_t QuotedPrefix(std::string_view text, TQuoteStyle style) {
  const char open = OpenOf(style), close = CloseOf(style);
  if (text.size() < 2 || text[0] != open) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] != close) continue;
    if (i + 1 < text.size() && text[i + 1] == close) { ++i; continue; }
    return i + 1;
  }
  return 0;
}

}  // namespace

std::string QuoteIdentifier(std::string_view name, TQuoteStyle style) {
  const char close = CloseOf(style);
  std::string out(1, OpenOf(style));
  for (char c : name) {
    out += c;
    if (c == close) out += c;
  }
  out += close;
  return out;
}

bool IsQuotedIdentifier(std::string_view text, TQuoteStyle style) {
  return !text.empty() && QuotedPrefix(text, style) == text.size();
}

std::string UnquoteIdentifier(std::string_view text, TQuoteStyle style) {
  if (!IsQuotedIdentifier(text, style)) return std::string(text);
  const char close = CloseOf(style);
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    out += text[i];
    if (text[i] == close) ++i;
  }
  return out;
}

bool IsQuotedQualifiedName(std::string_view text, TQuoteStyle style) {
  const std::size_t first = QuotedPrefix(text, style);
  if (first == 0) return false;
  if (first == text.size()) return true;
  return text[first] == '.' && IsQuotedIdentifier(text.substr(first + 1), style);
}

void AppendQuotedLiteral(std::string& out, std::string_view value, bool mysql) {
  if (value.find('\0') != std::string_view::npos)
    throw std::invalid_argument("a NUL character cannot be written into an SQL literal");
  const bool pieces = mysql && value.find('\\') != std::string_view::npos;
  if (pieces) out += "CONCAT(";
  out += '\'';
  for (char c : value) {
    if (pieces && c == '\\') {
      out += "', CHAR(92 USING utf8mb4), '";
      continue;
    }
    out += c;
    if (c == '\'') out += c;
  }
  out += '\'';
  if (pieces) out += ')';
}

std::string QuoteLiteral(std::string_view value, bool mysql) {
  std::string out;
  AppendQuotedLiteral(out, value, mysql);
  return out;
}

std::string NeutralizeCommentText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    const bool pair = i + 1 < text.size() && ((text[i] == '/' && text[i + 1] == '*') ||
                                              (text[i] == '*' && text[i + 1] == '/'));
    if (pair) out += ' ';
  }
  return out;
}

bool IsReservedWord(std::string_view name) {
  // Reserved in the SQL standard and in PostgreSQL, MySQL, Firebird, Oracle and SQL Server alike.
  static constexpr std::array<std::string_view, 52> kWords{
      "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "BETWEEN", "BY", "CASE", "CHECK", "COLUMN",
      "CONSTRAINT", "CREATE", "CROSS", "DEFAULT", "DELETE", "DESC", "DISTINCT", "DROP", "ELSE",
      "END", "EXISTS", "FOR", "FOREIGN", "FROM", "GRANT", "GROUP", "HAVING", "IN", "INSERT",
      "INTO", "IS", "JOIN", "LIKE", "NOT", "NULL", "ON", "OR", "ORDER", "PRIMARY", "REFERENCES",
      "SELECT", "SET", "TABLE", "THEN", "TO", "UNION", "UNIQUE", "UPDATE", "VALUES", "WHEN",
      "WHERE"};
  if (name.size() > 10) return false;
  const std::string up = AsciiUpperCase(name);
  return std::binary_search(kWords.begin(), kWords.end(), std::string_view(up));
}

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!ok) return false;
  }
  return !IsReservedWord(name);
}
