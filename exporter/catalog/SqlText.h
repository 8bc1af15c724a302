// What the export tool reads out of a query text without running it: its parameters, its first
// keyword, the tables and aliases of a statement, its ORDER BY clause, and the text without (or
// with uncommented) comments. Everything is built on TMoxSQLParser, so the rules for quotes,
// comments and dialects are the same in every operation. Texts are UTF-8 (legacy bytes are read
// in the ANSI code page, see TMoxSQLParser); results are pieces of the same text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "DBKinds.h"
#include "MoxSQLParser.h"

struct TSQLToken {
  std::string Text;
  int Kind = 0;  // the token code, when asked for
};
using TSQLTokenList = std::vector<TSQLToken>;

// Replaces `list` with the tokens of `text`. only_token != 0 keeps tokens of that code only
// (labels of an Oracle block are left out: there they are loop and block names). Without
// keep_comments a comment becomes its line breaks (one space when it has none) in front of the
// next listed token, so that line numbers stay. with_blanks puts each token's preceding
// whitespace in front of it; with_kinds fills Kind; unique skips an entry already listed
// (compared ignoring ASCII case). Throws EParserError.
void TokenizeSQL(std::string_view text, TDBDrv kind, int only_token, bool keep_comments, TSQLTokenList& list,
                 bool with_blanks = false, bool with_kinds = false, bool unique = false);

// The distinct parameters (":name") of the text in order of first use. Throws EParserError.
std::vector<std::string> SQLParameters(std::string_view text, TDBDrv kind);

// The first keyword, lower-cased, skipping comments and opening parentheses; empty for an empty
// text. A text the parser gives up on yields the word found before.
std::string SQLFirstWord(std::string_view text, TDBDrv kind);

// The text after the last top-level ORDER BY, trimmed; empty without one. Throws EParserError.
std::string GetOrderByClause(std::string_view text, TDBDrv kind);
// The text before the last ORDER BY (comments removed, one outer pair of parentheses dropped);
// the text unchanged when that ORDER BY is inside parentheses. Throws EParserError.
std::string RemoveOrderByClause(std::string_view text, TDBDrv kind);

// The text with its comments replaced by their line breaks. Throws EParserError.
std::string DeleteSQLComments(std::string_view text, TDBDrv kind);
// The text with the comment marks taken away, the comments' own text left as SQL. Throws
// EParserError.
std::string UncommentSQL(std::string_view text, TDBDrv kind);

// Tables of the statement at byte offset `cursor_pos` of `text` (statements are told apart by
// `separator`, ";" and the statement keywords; an empty separator takes the whole text). With
// names_only the table names, upper-cased, in order; otherwise "ALIAS=TABLE" for each table
// that has an alias. Parser errors end the search with what was found.
void GetStatementTables(std::string_view text, std::string_view separator, TDBDrv kind,
                        std::vector<std::string>& list, bool names_only, std::size_t cursor_pos);
// The table of a query with exactly one FROM; empty otherwise. Throws EParserError.
std::string GetFromTable(std::string_view text, std::string_view separator, TDBDrv kind);
