// The one place where names and values become SQL text. Every identifier and literal that the
// export tool writes into a statement or script goes through these functions, so a name that
// holds the quote character can never end its quoting early and append SQL of its own.
#pragma once

#include <string>
#include <cstddef>
#include <string_view>

// Identifier delimiters: "..." (standard), `...` (MySQL), [...] (Access, SQL Server).
enum class TQuoteStyle { Double, Backtick, Bracket };

// Encloses `name` in the style's delimiters, doubling every closing delimiter inside it.
std::string QuoteIdentifier(std::string_view name, TQuoteStyle style = TQuoteStyle::Double);
// True when `text` is exactly one well-formed quoted identifier of the style: it opens and closes
// with the delimiters and every closing delimiter inside is doubled.
bool IsQuotedIdentifier(std::string_view text, TQuoteStyle style = TQuoteStyle::Double);
// The name inside a well-formed quoted identifier (doubled delimiters made single); any other
// text comes back unchanged.
std::string UnquoteIdentifier(std::string_view text, TQuoteStyle style = TQuoteStyle::Double);
// True when `text` is one or two well-formed quoted identifiers of the style joined by a dot
// ("owner"."table").
bool IsQuotedQualifiedName(std::string_view text, TQuoteStyle style = TQuoteStyle::Double);

// How a kind's scripts write literals so that its own client and parser read back exactly the
// value: which characters leave the quotes (a client changes them while loading a script), how
// pieces of one text are joined, how long a single literal may be, and how far its parser can be
// trusted with decimal texts of doubles.
struct TLiteralForm {
  bool concat_function = false;  // CONCAT(a, b) instead of a || b
  // A character written by its code: prefix + code + suffix ("CHAR(13 USING utf8mb4)").
  std::string_view char_prefix = {}, char_suffix = {};
  bool carriage_returns_by_code = false;  // the client turns CR LF into LF while reading a script
  bool backslashes_by_code = false;       // the server may take a backslash as an escape
  // Texts of more bytes are joined from pieces of at most this many bytes, the first one cast to
  // `long_text_type`; 0 keeps every text in one literal.
  std::size_t max_piece_bytes = 0;
  std::string_view long_text_type = {};
  // How the server turns a decimal text into a double.
  enum class Parse {
    Correct,         // correctly rounded: the shortest text is read back exactly
    SingleRounding,  // exact digits (up to 2^53) and power of ten (up to 1e22), one rounding
    Approximate,     // only texts whose decimal value is the double itself come back exactly
  } double_parse = Parse::Correct;
  // The integer of an exact binary form is cast to this type (empty: written with ".0").
  std::string_view double_type = {};
  std::string_view negative_zero = "-0e0";
};

// A string literal: '...' with every "'" doubled, or pieces joined by the form's operator where
// characters leave the quotes or the text is long. A NUL byte cannot be carried by a script and
// throws std::invalid_argument.
void AppendTextLiteral(std::string& out, std::string_view value, const TLiteralForm& form);
// The shortest text that reads back as the same double (sign of zero kept), or, where the kind's
// parser would round it wrongly, an exact product or quotient of an integer and powers of two.
// Not finite values are not written: false.
bool AppendDoubleLiteral(std::string& out, double value, const TLiteralForm& form);

// A string literal in the plain form; with `mysql`, backslashes leave the quotes, so the literal
// reads the same whether or not the server treats them as escapes (NO_BACKSLASH_ESCAPES).
std::string QuoteLiteral(std::string_view value, bool mysql = false);
void AppendQuotedLiteral(std::string& out, std::string_view value, bool mysql = false);

// Text that may stand between "/*" and "*/": every "/*" and "*/" in it gets a blank between
// its two characters, so it can neither end the comment nor open a nested one.
std::string NeutralizeCommentText(std::string_view text);

// Words that no dialect accepts as a bare name (a table "Order" or a column "Select"). The
// words of each kind are in SqlDialect.
bool IsReservedWord(std::string_view name);
// Names that every dialect takes bare: ASCII letters, digits and "_", not starting with a
// digit, and no reserved word. Everything else is quoted where a target needs it.
bool IsPlainIdentifier(std::string_view name);
