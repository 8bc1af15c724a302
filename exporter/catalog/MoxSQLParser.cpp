/*
 * Implements the tokenizer declared in MoxSQLParser.h. The constructor chooses character rules
 * from the start of the text: a UTF-8 mark, valid UTF-8, or otherwise the ANSI code page. ClassAt
 * sorts each character into name start, name part or other. NextToken skips blanks, validates
 * lines as it reaches them, and reads one token chosen by its first character. pos_ moves through
 * text_ while line_ and line_start_ count the newlines passed, and checked_to_ and checked_line_
 * track validation separately. DBDrv turns on dialect-only tokens: '#' comments and backquoted
 * names for MySQL, brace comments for Informix.
 */
#include "MoxSQLParser.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <iterator>
#include <mutex>

#include "CodePage.h"
#include "StrUtil.h"

namespace {

// Letters and letter numbers start a name; marks, format characters, digits and connector
// punctuation may continue one.
unsigned char UnicodeClass(UChar32 c) {
  // The return values are the TCharClass values (1 is ccStart, 2 is ccPart), because ClassAt casts
  // the result straight to the enum.
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_LETTER_NUMBER:
      return 1;
    case U_FORMAT_CHAR:
    case U_COMBINING_SPACING_MARK:
    case U_NON_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
      return 2;
    default:
      return 0;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The name classes of the upper half of a single-byte page, worked out once per page.
void AnsiClasses(const codepage::CodePage& page, unsigned char (&classes)[128]) {
  // These statics are shared by every parser and guarded by the mutex. Only one page's table is
  // kept, and it is rebuilt when a parser asks for a page with another number.
  static std::mutex mutex;
  static int number = 0;
  static unsigned char table[128];
  const std::lock_guard lock(mutex);
  if (number != page.Number()) {
    for (int b = 128; b < 256; ++b) {
      const std::string u = page.ToUtf8(std::string(1, static_cast<char>(b)));
      const auto* p = reinterpret_cast<const std::uint8_t*>(u.data());
      std::int32_t i = 0;
      UChar32 c;
      U8_NEXT(p, i, static_cast<std::int32_t>(u.size()), c);
      // A byte the page cannot turn into a well-formed character gets class 0 (ccOther).
      table[b - 128] = c < 0 ? 0 : UnicodeClass(c);
    }
    number = page.Number();
  }
  // The copy is taken under the lock, so a parser keeps a complete table even if another page
  // later replaces the shared one.
  std::copy(std::begin(table), std::end(table), std::begin(classes));
}

}  // namespace

TMoxSQLParser::TMoxSQLParser(std::string_view source) : text_(source) {
  const auto byte = [&](std::size_t i) { return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0x100u; };
  // Reading starts after the three mark bytes, so the mark is neither a token nor a blank,
  // although SourcePos offsets still count it.
  if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    pos_ = line_start_ = checked_to_ = 3;
  } else if ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF) ||
             (byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF)) {
    // The UTF-16 LE/BE and UTF-32 BE marks are refused. byte() returns 0x100 past the end, so a
    // short text never matches a mark.
    Error("ANSI or UTF8 encoding expected");
  } else if (!codepage::IsValidUtf8(text_)) {
    // A legacy script without a mark: its bytes are characters of the ANSI code page.
    utf8_ = false;
    const codepage::CodePage& ansi = codepage::Ansi();
    ansi_single_byte_ = ansi.IsSingleByte();
    // For a multibyte ANSI page no table is built. ClassAt then treats every byte at or above 128
    // as ccStart, so lead and trail bytes alike stay inside names.
    if (ansi_single_byte_) AnsiClasses(ansi, ansi_class_);
  }
}

TMoxSQLParser::TCharClass TMoxSQLParser::ClassAt(std::size_t at, std::size_t* len, int* cp) const {
  const auto c = static_cast<unsigned char>(text_[at]);
  *len = 1;
  *cp = c;
  if (c < 128) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '$' || c == '_') return ccStart;
    return IsDigit(static_cast<char>(c)) ? ccPart : ccOther;
  }
  if (!utf8_) return ansi_single_byte_ ? static_cast<TCharClass>(ansi_class_[c - 128]) : ccStart;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text_.data());
  auto i = static_cast<std::int32_t>(at);
  UChar32 u;
  U8_NEXT(p, i, static_cast<std::int32_t>(text_.size()), u);
  // When U8_NEXT reports an ill-formed sequence, *len stays 1, so the caller moves on by one byte.
  if (u < 0) return ccOther;  // lines are validated before they are read; kept for safety
  *len = static_cast<std::size_t>(i) - at;
  *cp = u;
  return static_cast<TCharClass>(UnicodeClass(u));
}

std::size_t TMoxSQLParser::FindLineEnd(std::size_t from) const {
  const std::size_t nl = text_.find('\n', from);
  return nl == std::string_view::npos ? text_.size() : nl;
}

void TMoxSQLParser::CheckLinesUpTo(std::size_t at) {
  while (checked_to_ <= at && checked_to_ < text_.size()) {
    const std::size_t end = FindLineEnd(checked_to_);
    std::size_t len = end - checked_to_;
    if (len > 0 && text_[end - 1] == '\r') --len;
    const auto fail = [&](const char* message) {
      throw EParserError(std::string(message) + " on line " + std::to_string(checked_line_));
    };
    if (len > kMaxSQLLine) fail("Line too long");
    if (utf8_ && !codepage::IsValidUtf8(text_.substr(checked_to_, len))) fail("Invalid UTF8 Character");
    checked_to_ = end + 1;
    ++checked_line_;
  }
}

void TMoxSQLParser::CountLines(std::size_t from, std::size_t to) {
  // Newlines inside tokens, such as block comments and double-quoted names, are counted here so
  // that line_ and LinePos stay correct.
  for (std::size_t i = from; i < to; ++i)
    if (text_[i] == '\n') {
      ++line_;
      line_start_ = i + 1;
    }
}

bool TMoxSQLParser::TokenSymbolIs(std::string_view s) const {
  return token_ == toSymbol && SameText(TokenView(), s);
}

void TMoxSQLParser::Error(std::string_view message) const {
  throw EParserError(std::string(message) + " on line " + std::to_string(line_));
}

// From an opening quote: doubled quotes stay inside, and literals written directly after one
// another make one token. A line break or the end of the text ends an unterminated one.
void TMoxSQLParser::ReadQuoted(char quote) {
  const std::size_t n = text_.size();
  ++pos_;
  for (;;) {
    while (pos_ < n && text_[pos_] != quote && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
    if (pos_ >= n || text_[pos_] != quote) return;
    ++pos_;
    if (pos_ >= n || text_[pos_] != quote) return;
    ++pos_;
  }
}

int TMoxSQLParser::NextToken() {
  const std::size_t n = text_.size();
  const std::size_t blanks_from = pos_;
  // Every byte up to and including space counts as a blank, control bytes too. The skipped run is
  // kept for TokenBlanks.
  for (; pos_ < n && static_cast<unsigned char>(text_[pos_]) <= ' '; ++pos_)
    if (text_[pos_] == '\n') {
      ++line_;
      line_start_ = pos_ + 1;
    }
  blanks_.assign(text_.substr(blanks_from, pos_ - blanks_from));
  CheckLinesUpTo(pos_);
  token_pos_ = pos_;
  token_line_start_ = line_start_;
  // At the end the token is toEOF and its view is empty.
  if (pos_ >= n) return token_ = toEOF;

  const auto at = [&](std::size_t i) { return i < n ? text_[i] : '\0'; };
  const bool mysql = DBDrv == TDBDrv::ddMYSQL;
  const auto to_line_end = [&] {
    pos_ = FindLineEnd(pos_);
    // The comment stops before a CR, so "\r\n" becomes part of the next token's blanks.
    if (pos_ > token_pos_ && text_[pos_ - 1] == '\r') --pos_;
  };
  const auto to_after = [&](std::string_view close, std::size_t from) {
    const std::size_t f = text_.find(close, from);
    pos_ = f == std::string_view::npos ? n : f + close.size();
  };

  const char c = text_[pos_];
  std::size_t len = 0;
  int cp = 0;
  // Names are tried first, so a word that starts with a letter never becomes a number.
  if (ClassAt(pos_, &len, &cp) == ccStart) {
    pos_ += len;
    while (pos_ < n && ClassAt(pos_, &len, &cp) != ccOther) pos_ += len;
    token_ = toSymbol;
  } else if (c == '-' && at(pos_ + 1) == '-') {
    to_line_end();
    token_ = toComment;
  } else if (IsDigit(c) || c == '-') {
    token_ = toInteger;
    float_type_ = 0;
    ++pos_;
    while (pos_ < n && IsDigit(text_[pos_])) ++pos_;
    // The exponent run stops before "--": a comment may follow a number directly.
    for (; pos_ < n; ++pos_) {
      const char d = text_[pos_];
      // Example: in "3.0f", "3" is read, ".0" turns the token into toFloat, and 'f' is then taken
      // as the suffix, giving the token "3.0f" with FloatType 'f'.
      if (!(IsDigit(d) || d == '+' || d == '.' || d == 'E' || d == 'e' || (d == '-' && at(pos_ + 1) != '-')))
        break;
      token_ = toFloat;
    }
    // float_type_ was reset at the start of this number, so a number without a suffix leaves it at
    // 0.
    const char t = at(pos_);
    if (t == 'C' || t == 'D' || t == 'F' || t == 'S' || t == 'c' || t == 'd' || t == 'f' || t == 's') {
      token_ = toFloat;
      float_type_ = t;
      ++pos_;
    }
  } else if (c == '#' && mysql) {
    to_line_end();
    token_ = toComment;
  } else if (c == '\'') {
    // Single-quoted literals stop at a line break. Double-quoted names below ignore doubled
    // quotes, may cross lines, and run to the end of the text when left unclosed.
    ReadQuoted('\'');
    token_ = toString;
  } else if (c == '"') {
    to_after("\"", pos_ + 1);
    token_ = toString;
  } else if (c == '`' && mysql) {
    ReadQuoted('`');
    token_ = toString;
  } else if (c == '<' && at(pos_ + 1) == '<') {
    // If no ">>" closes the "<<" within the same run of non-blank bytes, only the first '<' is
    // used. For example, "a << b" gives '<' and then '<'.
    token_ = '<';
    ++pos_;
    for (std::size_t j = pos_ + 1; j < n && static_cast<unsigned char>(text_[j]) > ' '; ++j)
      if (text_[j] == '>' && at(j + 1) == '>') {
        pos_ = j + 2;
        token_ = toLabel;
        break;
      }
  } else if (c == ':') {
    // ":=" (assignment, named argument) and "::" (cast) are never parameters, nor is a colon
    // without a name (an array slice "a[1:2]" is inside a bracket token anyway).
    const char next = at(pos_ + 1);
    // For "x::int", the first colon gives ':'. The second colon then sees a colon before it and
    // also gives ':', so no parameter starts there.
    const bool after_colon = pos_ > 0 && text_[pos_ - 1] == ':';
    if (next == '=' || next == ':' || after_colon) {
      ++pos_;
      token_ = ':';
    } else if (next == '\'') {
      ++pos_;
      ReadQuoted('\'');
      token_ = toParameter;
    } else {
      std::size_t j = pos_ + 1;
      // A name runs up to a blank, a quote, ')', ',', ';', a backquote or "::". So ":id::int"
      // gives the parameter ":id" followed by two ':' tokens.
      for (; j < n; ++j) {
        const char d = text_[j];
        if (static_cast<unsigned char>(d) <= ' ' || d == '"' || d == '\'' || d == ')' || d == ',' || d == ';' ||
            d == '`' || (d == ':' && at(j + 1) == ':'))
          break;
      }
      if (j == pos_ + 1) {
        ++pos_;
        token_ = ':';
      } else {
        pos_ = j;
        token_ = toParameter;
      }
    }
  } else if (c == '/' && at(pos_ + 1) == '*') {
    // An unclosed block comment, brace comment or bracket name runs to the end of the text.
    to_after("*/", pos_ + 2);
    token_ = toComment;
  } else if (c == '{' && DBDrv == TDBDrv::ddINFORMIX) {
    to_after("}", pos_ + 1);
    token_ = toComment;
  } else if (c == '[') {
    to_after("]", pos_ + 1);
    token_ = toSymbol;
  } else {
    // The token code is the character's code point, its whole UTF-8 sequence consumed (40 for
    // "("). Bytes up to space were skipped as blanks, so codes 0 to 7 never come from here and
    // cannot clash with token codes.
    pos_ += len;
    token_ = cp;
  }
  // Newlines inside the token are counted first. Then any line the token reached is validated
  // before the token is returned.
  CountLines(token_pos_, pos_);
  CheckLinesUpTo(pos_);
  return token_;
}
