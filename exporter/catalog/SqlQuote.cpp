#include "SqlQuote.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>
#include <stdexcept>

#include "SqlDialect.h"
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

namespace {

void AppendQuotedPiece(std::string& out, std::string_view piece) {
  out += '\'';
  for (std::size_t quote; (quote = piece.find('\'')) != std::string_view::npos;) {
    out.append(piece.data(), quote + 1);
    out += '\'';
    piece.remove_prefix(quote + 1);
  }
  out.append(piece);
  out += '\'';
}

// The value as digits s and a power of ten e (s * 10^e), trailing zeros of s moved into e.
struct TDecimal {
  unsigned long long s = 0;
  int e = 0;
  bool integer_text = false;  // written without point and exponent
  bool ok = false;
};

TDecimal ParseDecimal(std::string_view text) {
  TDecimal d;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  int digits = 0, fraction = 0;
  bool point = false;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] == '.') {
      point = true;
      continue;
    }
    if (++digits > 19) return d;
    d.s = d.s * 10 + static_cast<unsigned>(text[i] - '0');
    if (point) ++fraction;
  }
  int exp = 0;
  const bool has_exp = i < text.size();
  if (has_exp && std::from_chars(text.data() + i + 1 + (text[i + 1] == '+'), text.data() + text.size(), exp).ec !=
                     std::errc())
    return d;
  d.e = exp - fraction;
  d.integer_text = !point && !has_exp;
  while (d.s != 0 && d.s % 10 == 0) {
    d.s /= 10;
    ++d.e;
  }
  d.ok = true;
  return d;
}

// Whether a parser of the given kind reads `text` (the shortest text of a double) back exactly.
bool ReadsBackExactly(std::string_view text, TLiteralForm::Parse parse) {
  if (parse == TLiteralForm::Parse::Correct) return true;
  const TDecimal d = ParseDecimal(text);
  if (!d.ok) return false;
  if (d.integer_text) return true;  // at most 18 digits: an exact integer, then a double it equals
  constexpr unsigned long long kExactDigits = 1ULL << 53;
  if (d.s > kExactDigits || d.e < -22 || d.e > 22) return false;
  if (parse == TLiteralForm::Parse::SingleRounding) return true;
  // Approximate parsers may round twice: only a text whose value is the double itself is safe,
  // s * 10^e with s * 5^e below 2^53, or s / 10^k with 5^k dividing s.
  unsigned long long p5 = 1;
  for (int k = 0; k < (d.e < 0 ? -d.e : d.e); ++k) p5 *= 5;
  if (d.e >= 0) return d.s <= kExactDigits / p5;
  return d.s % p5 == 0;
}

// v as an odd integer times a power of two, the power written as factors of at most 2^53, so
// that every operation of the expression is exact.
void AppendBinaryDouble(std::string& out, double v, const TLiteralForm& form) {
  int exp = 0;
  const double frac = std::frexp(v, &exp);
  auto m = static_cast<long long>(std::ldexp(frac, 53));
  int e = exp - 53;
  while (m % 2 == 0) {
    m /= 2;
    ++e;
  }
  // Digits go through a buffer: a script holds millions of these, and a string per number
  // would cost more than the digits.
  char digits[24];
  auto append_number = [&out, &digits](auto n) {
    out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
  };
  const bool cast = !form.double_type.empty();
  out += '(';
  if (cast) {
    out += "CAST(";
    append_number(m);
    out += " AS ";
    out += form.double_type;
    out += ')';
  } else {
    append_number(m);
    out += ".0";
  }
  for (int n = e < 0 ? -e : e; n > 0;) {
    const int step = n < 53 ? n : 53;
    out += e < 0 ? " / " : " * ";
    append_number(1ULL << step);
    if (!cast) out += ".0";
    n -= step;
  }
  out += ')';
}

}  // namespace

namespace {

// The tokens of one text joined with ||: as a balanced tree, so that thousands of line breaks
// never nest deeper than a few levels (Firebird's parser crashes and SQLite stops at depth 1000
// on a long chain).
void AppendJoined(std::string& out, const std::vector<std::string>& tokens, std::size_t lo, std::size_t hi,
                  bool outer) {
  if (hi - lo == 1) {
    out += tokens[lo];
    return;
  }
  if (!outer) out += '(';
  const std::size_t mid = lo + (hi - lo) / 2;
  AppendJoined(out, tokens, lo, mid, false);
  out += " || ";
  AppendJoined(out, tokens, mid, hi, false);
  if (!outer) out += ')';
}

}  // namespace

void AppendTextLiteral(std::string& out, std::string_view value, const TLiteralForm& form) {
  if (value.find('\0') != std::string_view::npos)
    throw std::invalid_argument("a NUL character cannot be written into an SQL literal");
  auto by_code = [&form](char c) {
    return (c == '\r' && form.carriage_returns_by_code) || (c == '\\' && form.backslashes_by_code);
  };
  const bool long_text = form.max_piece_bytes > 0 && value.size() > form.max_piece_bytes;
  const std::string_view coded = form.carriage_returns_by_code ? (form.backslashes_by_code ? "\r\\" : "\r")
                                                               : (form.backslashes_by_code ? "\\" : "");
  if (!long_text && (coded.empty() || value.find_first_of(coded) == std::string_view::npos)) {
    AppendQuotedPiece(out, value);
    return;
  }
  // Tokens: quoted pieces and characters by code, each with the bytes it stands for.
  std::vector<std::string> tokens;
  std::vector<std::size_t> bytes;
  for (std::size_t i = 0; i < value.size();) {
    std::string token;
    std::size_t j = i + 1;
    if (by_code(value[i])) {
      token = std::string(form.char_prefix) + std::to_string(static_cast<unsigned char>(value[i])) +
              std::string(form.char_suffix);
    } else {
      j = i;
      while (j < value.size() && !by_code(value[j])) ++j;
      if (long_text && j - i > form.max_piece_bytes) {
        j = i + form.max_piece_bytes;
        // Never inside a character: back to the start of the one that would be cut.
        while (j > i + 1 && (static_cast<unsigned char>(value[j]) & 0xC0) == 0x80) --j;
      }
      AppendQuotedPiece(token, value.substr(i, j - i));
    }
    tokens.push_back(std::move(token));
    bytes.push_back(j - i);
    i = j;
  }
  if (form.concat_function) {
    out += "CONCAT(";
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      if (k > 0) out += ", ";
      out += tokens[k];
    }
    out += ')';
    return;
  }
  if (!long_text) {
    AppendJoined(out, tokens, 0, tokens.size(), true);
    return;
  }
  // A long text: runs of tokens of at most max_piece_bytes (and a few dozen tokens) stay short
  // texts, each cast to the long type, and those are joined.
  std::vector<std::string> chunks;
  for (std::size_t k = 0; k < tokens.size();) {
    std::size_t end = k, size = 0;
    while (end < tokens.size() && end - k < 32 && (end == k || size + bytes[end] <= form.max_piece_bytes))
      size += bytes[end++];
    std::string chunk = "CAST(";
    AppendJoined(chunk, tokens, k, end, true);
    chunk += " AS ";
    chunk += form.long_text_type;
    chunk += ')';
    chunks.push_back(std::move(chunk));
    k = end;
  }
  AppendJoined(out, chunks, 0, chunks.size(), true);
}

bool AppendDoubleLiteral(std::string& out, double value, const TLiteralForm& form) {
  if (!std::isfinite(value)) return false;
  if (value == 0) {
    if (std::signbit(value)) out += form.negative_zero;
    else out += '0';
    return true;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  // An integer beyond 18 digits is no integer literal to every server: the exponent form then.
  if (text.find_first_of(".e") == std::string_view::npos && text.size() - (text[0] == '-') > 18) {
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    text = std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
  }
  if (ReadsBackExactly(text, form.double_parse)) out += text;
  else AppendBinaryDouble(out, value, form);
  return true;
}

void AppendQuotedLiteral(std::string& out, std::string_view value, bool mysql) {
  static constexpr TLiteralForm kPlain{};
  static constexpr TLiteralForm kMySql{.concat_function = true,
                                       .char_prefix = "CHAR(",
                                       .char_suffix = " USING utf8mb4)",
                                       .backslashes_by_code = true};
  AppendTextLiteral(out, value, mysql ? kMySql : kPlain);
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

bool IsReservedWord(std::string_view name) { return IsReservedWord(name, TDBDrv::ddNoMatter); }

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!ok) return false;
  }
  return !IsReservedWord(name);
}
