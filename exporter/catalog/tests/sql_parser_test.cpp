// The SQL tokenizer and the text operations on it: token rules per dialect, positions, the
// encodings and line limits it accepts, and the operations' results on the awkward cases
// (comments, casts, nested ORDER BY, several statements).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePage.h"
#include "MoxSQLParser.h"
#include "SqlText.h"

namespace {

using enum TDBDrv;

// "code:text|code:text..." of every token.
std::string Tokens(std::string_view text, TDBDrv kind) {
  // The dialect is set before the first NextToken call. Tokens are read until toEOF. A
  // one-character token carries its character's code, such as 40 for '(' and 8364 for the euro
  // sign.
  TMoxSQLParser p(text);
  p.DBDrv = kind;
  std::string out;
  for (int t; (t = p.NextToken()) != toEOF;) {
    if (!out.empty()) out += '|';
    out += std::to_string(t) + ":" + p.TokenString();
  }
  return out;
}

// Tokenizes the text as ddNoMatter and returns the EParserError message, or "no error" when
// nothing is thrown.
std::string ParserError(std::string_view text) {
  try {
    Tokens(text, ddNoMatter);
  } catch (const EParserError& e) {
    return e.what();
  }
  return "no error";
}

struct TTokenCase {
  const char* text;
  TDBDrv kind;
  const char* tokens;
};

// Some rules belong to one dialect: '#' comments and backquotes to MySQL, brace comments to
// Informix, and <<label>> to Oracle. In PostgreSQL, "::" splits into two ':' tokens and a slice
// such as "[1:2]" stays one token. A single-quoted string left open ends at the line break, while
// double quotes, brackets and block comments run on to the end of the text.
TEST(SQLParser, TokenRules) {
  const TTokenCase cases[] = {
      {"select a -- note\r\nfrom t", ddNoMatter, "1:select|1:a|5:-- note|1:from|1:t"},
      {"# c\n`my table`", ddMYSQL, "5:# c|2:`my table`"},
      {"# c\n`my table`", ddNoMatter, "35:#|1:c|96:`|1:my|1:table|96:`"},
      {"`a``b` `c`", ddMYSQL, "2:`a``b`|2:`c`"},
      {"x := 1", ddORA, "1:x|58::|61:=|3:1"},
      {"f(a := 1)", ddPGSQL, "1:f|40:(|1:a|58::|61:=|3:1|41:)"},
      {"x::text", ddPGSQL, "1:x|58::|58::|1:text"},
      {":p::int", ddPGSQL, "6::p|58::|58::|1:int"},
      {"a[1:2]", ddPGSQL, "1:a|1:[1:2]"},
      {"a : b", ddNoMatter, "1:a|58::|1:b"},
      {"where x = :p1 and y=:p1", ddNoMatter, "1:where|1:x|61:=|6::p1|1:and|1:y|61:=|6::p1"},
      {"values (:a,:b)", ddNoMatter, "1:values|40:(|6::a|44:,|6::b|41:)"},
      {":'quoted name' x", ddNoMatter, "6::'quoted name'|1:x"},
      {"1.5e3 12d 7F -", ddNoMatter, "4:1.5e3|4:12d|4:7F|3:-"},
      {"-5 x-y 1--c", ddNoMatter, "3:-5|1:x|3:-|1:y|3:1|5:--c"},
      {"'a''b' 'c' 'it''s''x'", ddNoMatter, "2:'a''b'|2:'c'|2:'it''s''x'"},
      {"'open\nx", ddNoMatter, "2:'open|1:x"},
      {"\"two\nlines\" \"open", ddNoMatter, "2:\"two\nlines\"|2:\"open"},
      {"[x y].[z] [open", ddNoMatter, "1:[x y]|46:.|1:[z]|1:[open"},
      {"<<outer>> a << b <<c d>>", ddORA, "7:<<outer>>|1:a|60:<|60:<|1:b|60:<|60:<|1:c|1:d|62:>|62:>"},
      {"/* x\n y */z /* open", ddNoMatter, "5:/* x\n y */|1:z|5:/* open"},
      {"{c}x", ddINFORMIX, "5:{c}|1:x"},
      {"{c}x", ddNoMatter, "123:{|1:c|125:}|1:x"},
      {"Größe_1 $v é\xCC\x81x \xE2\x82\xAC", ddNoMatter, "1:Größe_1|1:$v|1:é\xCC\x81x|8364:\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.text, c.kind), c.tokens) << c.text;
}

// SourceLine counts from 1. SourcePos is the byte offset of the token from the start of the text
// (10 for "12d"), and LinePos is its offset within its line. After the end, NextToken keeps
// returning toEOF, and Error adds the current line number.
TEST(SQLParser, PositionsLinesAndFloatType) {
  TMoxSQLParser p("select\r\n  12d /* a\nb */ x");
  EXPECT_EQ(p.NextToken(), toSymbol);
  EXPECT_TRUE(p.TokenSymbolIs("SELECT"));
  EXPECT_EQ(p.NextToken(), toFloat);
  EXPECT_EQ(p.FloatType(), 'd');
  EXPECT_EQ(p.SourceLine(), 2);
  EXPECT_EQ(p.SourcePos(), 10u);
  EXPECT_EQ(p.LinePos(), 2u);
  EXPECT_EQ(p.TokenBlanks(), "\r\n  ");
  EXPECT_EQ(p.NextToken(), toComment);
  EXPECT_EQ(p.NextToken(), toSymbol);
  EXPECT_EQ(p.SourceLine(), 3);
  EXPECT_EQ(p.LinePos(), 5u);
  EXPECT_EQ(p.NextToken(), toEOF);
  EXPECT_EQ(p.NextToken(), toEOF);
  EXPECT_THROW(p.Error("Bad"), EParserError);
  try {
    p.Error("Bad");
  } catch (const EParserError& e) {
    EXPECT_STREQ(e.what(), "Bad on line 3");
  }
}

// A UTF-16 byte-order mark in either byte order is rejected.
TEST(SQLParser, Encodings) {
  EXPECT_EQ(ParserError("\xFF\xFEs\0"), "ANSI or UTF8 encoding expected on line 1");
  EXPECT_EQ(ParserError(std::string_view("\xFE\xFF\0s", 4)), "ANSI or UTF8 encoding expected on line 1");
  // A marked UTF-8 text with a broken sequence fails on that line, after the lines before it.
  const std::string marked = "\xEF\xBB\xBFselect\nx \xC3(";
  TMoxSQLParser m(marked);
  EXPECT_TRUE(m.IsUtf8());
  EXPECT_EQ(m.NextToken(), toSymbol);
  // SourcePos counts the three bytes of the UTF-8 mark, but LinePos does not.
  EXPECT_EQ(m.SourcePos(), 3u);
  EXPECT_EQ(m.LinePos(), 0u);
  EXPECT_THROW(m.NextToken(), EParserError);
  EXPECT_EQ(ParserError(marked), "Invalid UTF8 Character on line 2");
  EXPECT_EQ(ParserError("\xEF\xBB\xBFx \xE2\x82"), "Invalid UTF8 Character on line 1");
  // Without a mark, legacy bytes are characters of the ANSI code page.
  codepage::SetAnsiCodePage(1252);
  const std::string legacy = "select n\xE4me, \xAB from t";
  EXPECT_FALSE(TMoxSQLParser(legacy).IsUtf8());
  // The byte inside "n\xE4me" counts as part of the name, while \xAB becomes a one-character
  // token.
  EXPECT_EQ(Tokens(legacy, ddNoMatter), "1:select|1:n\xE4me|44:,|171:\xAB|1:from|1:t");
  EXPECT_EQ(SQLParameters("select * from t where a = :n\xE4me", ddNoMatter),
            std::vector<std::string>{":n\xE4me"});
}

TEST(SQLParser, LineLimit) {
  const std::string fits(kMaxSQLLine, 'a');
  EXPECT_EQ(Tokens("select\r\n" + fits + "\r\n", ddNoMatter), "1:select|1:" + fits);
  EXPECT_EQ(ParserError("select\n" + fits + "b\nx"), "Line too long on line 2");
  EXPECT_EQ(ParserError("x\n'" + std::string(1 << 20, 'q')), "Line too long on line 2");
  // Lines before the long one are read; the operations report it as an error, never crash.
  const std::string long_comment = "a\n-- " + std::string(5000, '-');  // the parser reads it in place
  // The first token comes back before the over-long comment line raises its error.
  TMoxSQLParser p(long_comment);
  EXPECT_EQ(p.NextToken(), toSymbol);
  EXPECT_THROW(p.NextToken(), EParserError);
  // The text operations pass the parser's error on to the caller.
  EXPECT_THROW(DeleteSQLComments("/*\n" + std::string(5000, ' ') + "x*/", ddNoMatter), EParserError);
}

TEST(SQLParser, TokenizeOptions) {
  TSQLTokenList list;
  // With the two true flags, comments are dropped and their blanks are merged into the text of the
  // next token. Each call replaces the contents of list.
  TokenizeSQL("select a -- note\r\nfrom /* 1\n2 */ t", ddNoMatter, 0, false, list, true, true, false);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[2].Text, "  \r\nfrom");  // the comment's blank, then one space for it
  EXPECT_EQ(list[3].Text, " \n t");       // its one line break
  EXPECT_EQ(list[3].Kind, toSymbol);
  // With the fourth argument true, the comment is kept and its kind is 0.
  TokenizeSQL("select a -- note\n", ddNoMatter, 0, true, list, false, false, false);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].Text, "-- note");
  EXPECT_EQ(list[2].Kind, 0);
  // With the filter toSymbol and the last flag true, symbols repeated without regard to case are
  // kept once, giving a, b and c.
  TokenizeSQL("a b A a c", ddNoMatter, toSymbol, false, list, false, false, true);
  EXPECT_EQ(list.size(), 3u);

  // Parameters are listed in order of appearance and kept once without regard to case, in their
  // first spelling. Casts, slices, strings, comments and quoted names give no parameters.
  EXPECT_EQ(SQLParameters("select * from t where x = :p1 and y = :p1 or z = :P1", ddNoMatter),
            std::vector<std::string>{":p1"});
  EXPECT_EQ(SQLParameters("insert into t values (:a,:b)", ddNoMatter), (std::vector<std::string>{":a", ":b"}));
  EXPECT_TRUE(SQLParameters("select x::text, a[1:2], ':no' from t -- :c\n/* :d */", ddPGSQL).empty());
  EXPECT_TRUE(SQLParameters("select 1 as \"a:b\"", ddNoMatter).empty());

  // Oracle block labels are loop names, not labels to fill in; elsewhere they are listed.
  const char* block = "declare x int; begin <<l1>> null; end;";
  // Labels inside an Oracle block are not listed; in other dialects, and in Oracle outside a
  // block, they are.
  TokenizeSQL(block, ddORA, toLabel, false, list, false, false, false);
  EXPECT_TRUE(list.empty());
  TokenizeSQL(block, ddNoMatter, toLabel, false, list, false, false, false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Text, "<<l1>>");
  TokenizeSQL("select <<l1>> from t", ddORA, toLabel, false, list, false, false, false);
  EXPECT_EQ(list.size(), 1u);
}

TEST(SQLParser, FirstWord) {
  // Comments and opening parentheses are skipped. The word is lowercased, including non-ASCII
  // letters. An encoding error gives "", and a long line after the first word does not hide it.
  EXPECT_EQ(SQLFirstWord("-- c\n /* d */ ((SELECT 1))", ddNoMatter), "select");
  EXPECT_EQ(SQLFirstWord("", ddNoMatter), "");
  EXPECT_EQ(SQLFirstWord("  Insert into", ddNoMatter), "insert");
  EXPECT_EQ(SQLFirstWord("ÄNDERN x", ddNoMatter), "ändern");
  EXPECT_EQ(SQLFirstWord("\xFF\xFE", ddNoMatter), "");
  EXPECT_EQ(SQLFirstWord("Update\n" + std::string(5000, 'x'), ddNoMatter), "update");
}

TEST(SQLParser, Comments) {
  // A line comment is removed but its line break is kept. A block comment is replaced by its line
  // breaks. '#' starts a comment only for MySQL, and comment markers inside strings and quoted
  // names are left alone.
  EXPECT_EQ(DeleteSQLComments("select a -- note\r\nfrom t\n", ddNoMatter), "select a  \r\nfrom t\n");
  EXPECT_EQ(DeleteSQLComments("select /* a\n b */1#x\n", ddNoMatter), "select \n1#x\n");
  EXPECT_EQ(DeleteSQLComments("select 1 # x\n, `a`", ddMYSQL), "select 1  \n, `a`");
  EXPECT_EQ(DeleteSQLComments("select '--no', \"/*no*/\" -- yes", ddNoMatter), "select '--no', \"/*no*/\"");
  // UncommentSQL removes only the comment markers and keeps what they enclosed.
  EXPECT_EQ(UncommentSQL("select 1 --, 2\n/* , 3 */ from t  ", ddNoMatter), "select 1 , 2\n , 3  from t  ");
  EXPECT_EQ(UncommentSQL("select 1 #, 2\n", ddMYSQL), "select 1 , 2\n");
  EXPECT_EQ(UncommentSQL("select 1 /*, 2", ddNoMatter), "select 1 , 2");
  // A comment left open at the end keeps its trailing blanks once.
  EXPECT_EQ(DeleteSQLComments("select 1 /* open  ", ddNoMatter), "select 1");
  EXPECT_EQ(UncommentSQL("select 1 /*, 2  ", ddNoMatter), "select 1 , 2  ");
}

struct TOrderCase {
  const char* text;
  const char* clause;
  const char* removed;
};

// Only the ORDER BY of the outermost statement counts, after its enclosing parentheses are taken
// off. An ORDER BY inside a subquery, a string or a comment is ignored. RemoveOrderByClause also
// drops the parentheses, a trailing comment and trailing blanks.
TEST(SQLParser, OrderBy) {
  const TOrderCase cases[] = {
      {"select * from t order by a, b", "a, b", "select * from t"},
      {"SELECT * FROM t\nOrder  By a desc\n", "a desc", "SELECT * FROM t"},
      {"(select * from t order by a)", "a", "select * from t"},
      {"select * from (select * from t order by a)", "", "select * from (select * from t order by a)"},
      {"select * from (select * from t order by a) x order by 1", "1", "select * from (select * from t order by a) x"},
      {"select 'order by' from t -- order by x", "", "select 'order by' from t"},
      {"select * from t order /* c */ by b", "b", "select * from t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetOrderByClause(c.text, ddNoMatter), c.clause) << c.text;
    EXPECT_EQ(RemoveOrderByClause(c.text, ddNoMatter), c.removed) << c.text;
  }
}

struct TTablesCase {
  const char* text;
  TDBDrv kind;
  std::size_t cursor;
  const char* aliases;
  const char* names;
};

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

// With false the list holds ALIAS=TABLE pairs; with true it holds table names. Both are uppercased
// and quotes are kept. The cursor picks the statement, split at the separator or at a set
// operator.
TEST(SQLParser, StatementTables) {
  const std::size_t end = std::string::npos;
  const TTablesCase cases[] = {
      {"select * from orders o join customers c on o.id = c.id", ddNoMatter, 10, "O=ORDERS,C=CUSTOMERS",
       "ORDERS,CUSTOMERS"},
      {"select * from a x left outer join b as y on (x.i = y.i, 1) , c where 1=1 group by 1", ddNoMatter, end,
       "X=A,Y=B", "A,B,C"},
      {"select * from s.t u, \"Q\".\"R\" where x in (select 1 from v w)", ddPGSQL, end, "U=S.T,W=V",
       "S.T,\"Q\".\"R\",V"},
      // the cursor picks the statement
      {"select * from a x; select * from b y; delete from c", ddNoMatter, 25, "Y=B", "B"},
      {"select * from a x; select * from b y; delete from c", ddNoMatter, 2, "X=A", "A"},
      {"select * from a x; select * from b y; delete from c", ddNoMatter, end, "", "C"},
      {"select * from a x union select * from b y", ddNoMatter, 3, "X=A", "A"},
      {"select * from a x union select * from b y", ddNoMatter, 30, "Y=B", "B"},
      {"select * from a x minus select * from b y", ddORA, 30, "Y=B", "B"},
      {"select * from a x except select * from b y", ddPGSQL, 20, "", ""},
      {"select * from a x except select * from b y", ddNoMatter, 20, "X=A", "A"},
      {"update t1 u set a = 1 where b = 2", ddNoMatter, 3, "U=T1", "T1"},
      {"insert into t2 (a) values (1)", ddNoMatter, 3, "", "T2"},
      {"merge into t m using s n on (m.i = n.i) when matched then update set a = 1", ddORA, 3, "M=T,N=S", "T,S"},
      {"select * from a natural join b cross join c z", ddNoMatter, 3, "Z=C", "A,B,C"},
      {"select * from a straight_join `b c` d", ddMYSQL, 3, "D=`B C`", "A,`B C`"},
      {"select * from t limit 5", ddPGSQL, 3, "", "T"},
      {"select * from a join b using (i) where 1", ddPGSQL, 3, "", "A,B"},
  };
  for (const auto& c : cases) {
    const std::string_view text = c.text;
    // The npos marker stands for a cursor at the end of the text.
    const std::size_t cursor = c.cursor == end ? text.size() : c.cursor;
    std::vector<std::string> list;
    GetStatementTables(text, ";", c.kind, list, false, cursor);
    EXPECT_EQ(Joined(list), c.aliases) << c.text;
    GetStatementTables(text, ";", c.kind, list, true, cursor);
    EXPECT_EQ(Joined(list), c.names) << c.text;
  }
  std::vector<std::string> list;
  // The separator can be a whole word, such as the GO line used by SQL Server scripts.
  GetStatementTables("select * from a x\nGO\nselect * from b y", "GO", ddMSSQL, list, false, 30);
  EXPECT_EQ(Joined(list), "Y=B");
  // A string left open after b does not lose the tables read before it.
  GetStatementTables("select * from a x, b 'open\n", ";", ddNoMatter, list, true, 3);
  EXPECT_EQ(Joined(list), "A,B");
  GetStatementTables("select * from a, b\n" + std::string(5000, ' ') + "x", ";", ddNoMatter, list, true, 3);
  EXPECT_EQ(Joined(list), "A,B");  // the tokens before the long line still count
}

TEST(SQLParser, FromTable) {
  // The single table of a simple SELECT comes back uppercased, with its schema. A subquery or a
  // missing FROM gives "", and "from" inside strings or comments is ignored.
  EXPECT_EQ(GetFromTable("select * from orders", ";", ddNoMatter), "ORDERS");
  EXPECT_EQ(GetFromTable("select * from dbo.orders o where x = 1", ";", ddMSSQL), "DBO.ORDERS");
  EXPECT_EQ(GetFromTable("select * from a where x in (select y from b)", ";", ddNoMatter), "");
  EXPECT_EQ(GetFromTable("select 1", ";", ddNoMatter), "");
  EXPECT_EQ(GetFromTable("select 'from' from t -- from\n", ";", ddNoMatter), "T");
}

}  // namespace
