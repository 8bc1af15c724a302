// The SQL tokenizer every look into a query text rests on: parameters, first keyword, tables,
// ORDER BY and comments. It returns tokens together with the whitespace before them, so callers
// can rebuild the text exactly, with the dialect's own comment and quoting rules.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "DBKinds.h"

// "<message> on line <n>": every failure of the tokenizer.
class EParserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Token codes of NextToken; any other code is the single character read (40 for "(").
inline constexpr int toEOF = 0;
inline constexpr int toSymbol = 1;     // identifier, keyword or [bracketed name]
inline constexpr int toString = 2;     // 'literal', "quoted name", `name` (MySQL)
inline constexpr int toInteger = 3;
inline constexpr int toFloat = 4;
inline constexpr int toComment = 5;
inline constexpr int toParameter = 6;  // ":" and a name
inline constexpr int toLabel = 7;      // <<name>>

// Lines longer than this many bytes (without their line break) are refused, so that a text
// accepted here is accepted by every reader of the same scripts.
inline constexpr std::size_t kMaxSQLLine = 4095;

class TMoxSQLParser {
 public:
  // `source` holds the whole text and must outlive the parser. A UTF-8 byte-order mark or valid
  // UTF-8 selects UTF-8 rules; other BOM-less bytes are read in the ANSI code page (legacy
  // script files); a UTF-16/32 mark fails with "ANSI or UTF8 encoding expected".
  explicit TMoxSQLParser(std::string_view source);

  TDBDrv DBDrv = TDBDrv::ddNoMatter;

  int NextToken();
  int Token() const { return token_; }
  std::string TokenString() const { return std::string(TokenView()); }
  std::string_view TokenView() const { return text_.substr(token_pos_, pos_ - token_pos_); }
  const std::string& TokenBlanks() const { return blanks_; }
  // The token is a symbol equal to `s`, ASCII letters compared ignoring case.
  bool TokenSymbolIs(std::string_view s) const;
  // Byte offset of the token in the source (a byte-order mark counts).
  std::size_t SourcePos() const { return token_pos_; }
  // Byte offset of the token within its line.
  std::size_t LinePos() const { return token_pos_ - token_line_start_; }
  // Byte offset just after the last token read.
  std::size_t EndPos() const { return pos_; }
  int SourceLine() const { return line_; }
  // 'c', 'd', 'f' or 's' (as written) after the last float that carried one, else 0.
  char FloatType() const { return float_type_; }
  bool IsUtf8() const { return utf8_; }

  [[noreturn]] void Error(std::string_view message) const;
  [[noreturn]] void ErrorStr(std::string_view message) const { Error(message); }

 private:
  enum TCharClass : unsigned char { ccOther, ccStart, ccPart };
  // Class of the character at `at` and its length in bytes; code point in *cp.
  TCharClass ClassAt(std::size_t at, std::size_t* len, int* cp) const;
  void CountLines(std::size_t from, std::size_t to);
  // Lines are checked (length, UTF-8) when the parser first reaches them, so the tokens before
  // a bad line are still read and the error names the bad line.
  void CheckLinesUpTo(std::size_t at);
  void ReadQuoted(char quote);
  std::size_t FindLineEnd(std::size_t from) const;

  std::string_view text_;
  bool utf8_ = true;
  bool ansi_single_byte_ = true;
  unsigned char ansi_class_[128] = {};  // TCharClass of bytes 128..255 in the ANSI code page
  std::size_t pos_ = 0;
  std::size_t token_pos_ = 0;
  std::size_t token_line_start_ = 0;
  std::size_t line_start_ = 0;
  std::size_t checked_to_ = 0;  // lines starting before this offset passed the line checks
  int checked_line_ = 1;        // number of the line that starts at checked_to_
  int line_ = 1;
  int token_ = toEOF;
  char float_type_ = 0;
  std::string blanks_;
};
