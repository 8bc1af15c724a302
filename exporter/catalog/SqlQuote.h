// The one place where names and values become SQL text. Every identifier and literal that the
// export tool writes into a statement or script goes through these functions, so a name that
// holds the quote character can never end its quoting early and append SQL of its own.
#pragma once

#include <string>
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

// A string literal: '...' with every "'" doubled. With `mysql`, the literal reads the same
// whether or not the server treats backslashes as escapes (NO_BACKSLASH_ESCAPES): a value with
// backslashes is joined from quoted pieces and CHAR(92 USING utf8mb4), so no backslash ever
// stands inside the quotes. A NUL byte cannot be carried by a script and throws
// std::invalid_argument.
std::string QuoteLiteral(std::string_view value, bool mysql = false);
void AppendQuotedLiteral(std::string& out, std::string_view value, bool mysql = false);

// Text that may stand between "/*" and "*/": every "/*" and "*/" in it gets a blank between
// its two characters, so it can neither end the comment nor open a nested one.
std::string NeutralizeCommentText(std::string_view text);

// Words that no dialect accepts as a bare name (a table "Order" or a column "Select").
bool IsReservedWord(std::string_view name);
// Names that every dialect takes bare: ASCII letters, digits and "_", not starting with a
// digit, and no reserved word. Everything else is quoted where a target needs it.
bool IsPlainIdentifier(std::string_view name);
