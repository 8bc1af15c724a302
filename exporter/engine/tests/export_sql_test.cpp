// The SQL script writer's texts for the kinds without a server here, its options and the
// rules that keep data inside its literals. Scripts are run on real databases by the
// round-trip tests beside the connection tests.
#include <gtest/gtest.h>

#include "ExportSQL.h"
#include "TestSupport.h"

using namespace testsupport;
using enum TFieldType;
using TStt = TSQLStatementType;

namespace {

// Builds a TDateTime from calendar parts: EncodeDate fills v with the day number, and the fraction
// from EncodeTime is added for the time of day. With the defaults the value is midnight.
TDateTime Date(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
  TDateTime v = 0;
  EncodeDate(y, m, d, v);
  return v + EncodeTime(h, n, s, 0);
}

// ID integer, NAME string(20).
void IdName(TMemDataSet& ds, std::vector<std::pair<std::int64_t, std::string>> rows) {
  // Field definitions come first and Open comes last, after every row is appended, as in the other
  // tests that fill a TMemDataSet.
  ds.FieldDefs.Add({"ID", ftInteger, 0});
  ds.FieldDefs.Add({"NAME", ftString, 20});
  // Each pair becomes one record in list order, so record 1 is the first pair.
  for (auto& [id, name] : rows) ds.AppendRow({TVariant::Integer(id), TVariant::String(name)});
  ds.Open();
}

// Runs one complete export into a fresh memory stream and returns its bytes. Tests call it again
// on the same writer after changing an option, so every call is a new run.
std::string Script(TMoxExport2SQL& w) {
  TMemoryStream out;
  w.ExportToStream(out);
  return out.Data();
}

class SqlWriter : public ::testing::Test {
 protected:
  // Fixing the ANSI code page before each test means text conversion does not depend on the
  // machine the tests run on.
  void SetUp() override { codepage::SetAnsiCodePage(1252); }
};

}  // namespace

// With no options set, the table is MYTABLE, the statement ends in ";" plus CRLF, and a single
// quote in the data is doubled, so O'Brien becomes 'O''Brien'.
TEST_F(SqlWriter, InsertWithDefaults) {
  TMemDataSet ds;
  IdName(ds, {{1, "O'Brien"}});
  TMoxExport2SQL w;
  w.Dataset = &ds;
  EXPECT_EQ(w.GetDescription(), "SQL INSERT");
  EXPECT_EQ(Script(w), "INSERT INTO MYTABLE(ID, NAME) VALUES (1, 'O''Brien');\r\n");
  // One source record gives one exported row.
  EXPECT_EQ(w.RowsExported(), 1);
}

// Oracle commits: with an interval of 2, a COMMIT follows every second INSERT. Four rows give
// COMMITs after rows 2 and 4 and nothing more. Five rows give an extra COMMIT after row 5 for the
// group that is left open.
TEST_F(SqlWriter, CommitLinesFollowTheInterval) {
  for (int rows : {4, 5}) {
    TMemDataSet ds;
    std::vector<std::pair<std::int64_t, std::string>> data;
    for (int i = 1; i <= rows; ++i) data.push_back({i, "n"});
    IdName(ds, data);
    TMoxExport2SQL w;
    w.Dataset = &ds;
    w.CommitInterval = 2;
    w.TargetDBType = TDBDrv::ddORA;
    std::string expected;
    for (int i = 1; i <= rows; ++i) {
      expected += "INSERT INTO MYTABLE(ID, NAME) VALUES (" + std::to_string(i) + ", 'n');\r\n";
      if (i % 2 == 0) expected += "COMMIT;\r\n";
    }
    // The final COMMIT is only added when the last group is incomplete; otherwise the COMMIT after
    // the last even row already ends the script.
    if (rows % 2 != 0) expected += "COMMIT;\r\n";
    EXPECT_EQ(Script(w), expected) << rows;
  }
  // Auto-commit scripts get none: a COMMIT without a transaction is an error there.
  for (TDBDrv kind : {TDBDrv::ddSQLite, TDBDrv::ddMSSQL, TDBDrv::ddNoMatter}) {
    TMemDataSet ds;
    IdName(ds, {{1, "a"}, {2, "b"}, {3, "c"}});
    TMoxExport2SQL w;
    w.Dataset = &ds;
    w.TargetDBType = kind;
    w.CommitInterval = 2;
    // npos means the text "COMMIT" appears nowhere in the script. The kind's name labels any
    // failure.
    EXPECT_EQ(Script(w).find("COMMIT"), std::string::npos) << DBDrvValueName(kind);
  }
}

// With DDL on, Firebird gets its CREATE TABLE committed before the first INSERT, and there is
// another COMMIT at the end. The ftString size of 20 becomes VARCHAR(20).
TEST_F(SqlWriter, FirebirdDdlIsCommittedBeforeTheInserts) {
  TMemDataSet ds;
  IdName(ds, {{7, "x"}});
  TMoxExport2SQL w;
  w.Dataset = &ds;
  w.TargetDBType = TDBDrv::ddFB;
  w.IncludeDDL = true;
  EXPECT_EQ(Script(w),
            "create table MYTABLE (\r\n  ID INTEGER,\r\n  NAME VARCHAR(20)\r\n);\r\nCOMMIT;\r\n"
            "INSERT INTO MYTABLE(ID, NAME) VALUES (7, 'x');\r\nCOMMIT;\r\n");
}

// Key conditions: a null key value is written as "is null", never as "= null". Conditions follow
// the order of the key list, and the same two keys in the other order swap the clauses. A field
// name with a space is uppercased and double-quoted. A key field stays out of SET.
TEST_F(SqlWriter, UpdateDeleteAndKeyConditions) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"ID", ftInteger, 0});
  ds.FieldDefs.Add({"K2", ftString, 5});
  ds.FieldDefs.Add({"first name", ftString, 20});
  // A default TVariant is the null that K2 holds in this record.
  ds.AppendRow({TVariant::Integer(3), TVariant(), TVariant::String("Ann")});
  ds.Open();
  struct Case {
    TStt type;
    TDBDrv kind;
    std::vector<std::string> keys;
    std::string expected;
  } cases[] = {
      {TStt::sttUpdate, TDBDrv::ddPGSQL, {"ID"},
       "UPDATE MYTABLE t\r\nSET\r\n  K2 = null,\r\n  \"FIRST NAME\" = 'Ann'\r\nWHERE t.ID = 3;\r\n"},
      {TStt::sttDelete, TDBDrv::ddPGSQL, {"K2", "ID"}, "DELETE FROM MYTABLE t WHERE t.K2 is null AND t.ID = 3;\r\n"},
      {TStt::sttDelete, TDBDrv::ddPGSQL, {"ID", "K2"}, "DELETE FROM MYTABLE t WHERE t.ID = 3 AND t.K2 is null;\r\n"},
      {TStt::sttDelete, TDBDrv::ddSQLite, {"ID"}, "DELETE FROM MYTABLE AS t WHERE t.ID = 3;\r\n"},
      {TStt::sttDelete, TDBDrv::ddMSSQL, {"ID"}, "DELETE t FROM MYTABLE t WHERE t.ID = 3;\r\n"},
      {TStt::sttUpdate, TDBDrv::ddMSSQL, {"ID", "K2"},
       "UPDATE t\r\nSET\r\n  \"FIRST NAME\" = 'Ann'\r\nFROM MYTABLE t\r\nWHERE t.ID = 3 AND t.K2 is null;\r\n"},
      {TStt::sttDelete, TDBDrv::ddORA, {}, "DELETE FROM MYTABLE t WHERE t.<no key field> = ?;\r\n"},
  };
  for (const Case& c : cases) {
    TMoxExport2SQL w;
    w.Dataset = &ds;
    w.SQLStatementType = c.type;
    w.TargetDBType = c.kind;
    w.SetKeyFields(c.keys);
    w.CommitInterval = 0;
    std::string out = Script(w);
    // Kinds that commit, other than SQLite and MSSQL, still end with one COMMIT even with an
    // interval of 0. The last 9 characters, "COMMIT;" plus CRLF, are checked and cut off so that
    // only the statement is compared.
    if (KindSupportsCommit(c.kind) && c.kind != TDBDrv::ddSQLite && c.kind != TDBDrv::ddMSSQL) {
      ASSERT_GE(out.size(), 9u);
      EXPECT_EQ(out.substr(out.size() - 9), "COMMIT;\r\n");
      out.resize(out.size() - 9);
    }
    EXPECT_EQ(out, c.expected) << DBDrvValueName(c.kind);
  }
  // A key that is a field but not mapped.
  TMoxExport2SQL w;
  w.Dataset = &ds;
  w.SetMappings({"ID=ID"});
  w.SQLStatementType = TStt::sttDelete;
  // Blanks around names are trimmed and empty entries are dropped, so " ID , K2,, " gives exactly
  // ID and K2.
  w.SetKeyFieldsCommaSeparated(" ID , K2,, ");
  EXPECT_EQ(w.KeyFields(), (TStringList{"ID", "K2"}));
  // The unmapped key is written as a placeholder condition instead of a value.
  EXPECT_EQ(Script(w), "DELETE FROM MYTABLE t WHERE t.ID = 3 AND t.<wrong key field> = ?;\r\n");
  // A key that is no field fails before anything is written.
  w.SetKeyFields({"NOPE"});
  // A key name that matches no field stops the run with EMoxExportError.
  EXPECT_THROW(Script(w), EMoxExportError);
}

TEST_F(SqlWriter, MergeStatementsAndTheirEmulation) {
  TMemDataSet ds;
  IdName(ds, {{1, "A"}});
  // Each kind gets a fresh writer keyed on ID. RowsExported stays 1 per record even where one
  // record produces two statements.
  auto merge = [&](TDBDrv kind) {
    TMoxExport2SQL w;
    w.Dataset = &ds;
    w.SQLStatementType = TStt::sttMerge;
    w.TargetDBType = kind;
    w.SetKeyFields({"ID"});
    w.CommitInterval = 0;
    std::string out = Script(w);
    EXPECT_EQ(w.RowsExported(), 1) << DBDrvValueName(kind);
    return out;
  };
  // Where the kind has no MERGE: the update, then an insert that looks for the key itself (no
  // unique index is needed for it).
  EXPECT_EQ(merge(TDBDrv::ddMYSQL),
            "UPDATE MYTABLE t\r\nSET\r\n  `NAME` = 'A'\r\nWHERE t.`ID` = 1;\r\n"
            "INSERT INTO MYTABLE(`ID`, `NAME`)\r\nSELECT 1, 'A' FROM DUAL\r\n"
            "WHERE NOT EXISTS (SELECT 1 FROM MYTABLE t WHERE t.`ID` = 1);\r\nCOMMIT;\r\n");
  // The SQLite emulation aliases the table with AS and selects the values without a FROM clause.
  // Like SQLite's other scripts, it has no COMMIT.
  EXPECT_EQ(merge(TDBDrv::ddSQLite),
            "UPDATE MYTABLE AS t\r\nSET\r\n  NAME = 'A'\r\nWHERE t.ID = 1;\r\n"
            "INSERT INTO MYTABLE(ID, NAME)\r\nSELECT 1, 'A'\r\n"
            "WHERE NOT EXISTS (SELECT 1 FROM MYTABLE AS t WHERE t.ID = 1);\r\n");
  // PostgreSQL 15 and Firebird: MERGE with the values in its actions.
  EXPECT_EQ(merge(TDBDrv::ddPGSQL),
            "/* The MERGE statements need PostgreSQL 15 or later. */\r\n"
            "MERGE INTO MYTABLE t\r\nUSING (SELECT 1 AS one) q\r\nON (t.ID = 1)\r\n"
            "WHEN MATCHED THEN\r\nUPDATE SET\r\n  NAME = 'A'\r\n"
            "WHEN NOT MATCHED THEN\r\nINSERT (\r\n  ID, NAME\r\n)\r\nVALUES (1, 'A');\r\nCOMMIT;\r\n");
  // Firebird uses RDB$DATABASE as the one-row source of its MERGE, where PostgreSQL uses a
  // one-column SELECT.
  EXPECT_EQ(merge(TDBDrv::ddFB),
            "MERGE INTO MYTABLE t\r\nUSING RDB$DATABASE q\r\nON (t.ID = 1)\r\n"
            "WHEN MATCHED THEN\r\nUPDATE SET\r\n  NAME = 'A'\r\n"
            "WHEN NOT MATCHED THEN\r\nINSERT (\r\n  ID, NAME\r\n)\r\nVALUES (1, 'A');\r\nCOMMIT;\r\n");
  // Kinds without any such statement show the insert as a comment and say so first.
  EXPECT_EQ(merge(TDBDrv::ddACCESS),
            "/* Microsoft Access has no statement that inserts a row only where its key is missing: each "
            "row is written as an UPDATE, followed by its INSERT inside a comment. */\r\n"
            "UPDATE MYTABLE t\r\nSET\r\n  NAME = 'A'\r\nWHERE t.ID = 1;\r\n"
            "/*INSERT INTO MYTABLE(ID, NAME) VALUES (1, 'A');*/\r\nCOMMIT;\r\n");
  // The MERGE shared by Oracle, MSSQL and DB2 selects the row's values into q. The "FROM" plus
  // CRLF right after the last value marks where each kind's own source clause goes.
  const std::string merge_text =
      "MERGE INTO MYTABLE t\r\nUSING (\r\n  SELECT\r\n    1 as \"ID\",\r\n    'A' as \"NAME\""
      "FROM\r\n) q\r\nON (t.ID = q.\"ID\")\r\nWHEN NOT MATCHED THEN\r\nINSERT (\r\n  ID, NAME\r\n)\r\n"
      "VALUES (\r\n  q.\"ID\", q.\"NAME\"\r\n)\r\nWHEN MATCHED THEN\r\nUPDATE SET\r\n"
      "  t.NAME = q.\"NAME\"\r\n;\r\n";
  // Only the first "FROM" plus CRLF is replaced. Its 6 characters are the marker in the SELECT,
  // because it comes before any other occurrence.
  auto with_from = [&](const std::string& from) {
    std::string s = merge_text;
    s.replace(s.find("FROM\r\n"), 6, from);
    return s;
  };
  EXPECT_EQ(merge(TDBDrv::ddORA), with_from("\r\n  FROM dual\r\n") + "COMMIT;\r\n");
  // MSSQL gets no FROM clause at all and, being auto-commit, no trailing COMMIT.
  EXPECT_EQ(merge(TDBDrv::ddMSSQL), with_from("\r\n"));
  EXPECT_EQ(merge(TDBDrv::ddDB2), with_from("\r\n  FROM SYSIBM.SYSDUMMY1\r\n") + "COMMIT;\r\n");
}

// When every field is a key, nothing is left for SET. No UPDATE is written, only the insert, and
// the record still counts as exported.
TEST_F(SqlWriter, MergeOfKeysOnlyWritesNoEmptyUpdate) {
  TMemDataSet ds;
  IdName(ds, {{1, "A"}});
  for (TDBDrv kind : {TDBDrv::ddMYSQL, TDBDrv::ddPGSQL, TDBDrv::ddORA}) {
    TMoxExport2SQL w;
    w.Dataset = &ds;
    w.SQLStatementType = TStt::sttMerge;
    w.TargetDBType = kind;
    w.SetKeyFields({"ID", "NAME"});
    w.CommitInterval = 0;
    const std::string out = Script(w);
    EXPECT_EQ(out.find("UPDATE"), std::string::npos) << out;
    EXPECT_EQ(out.find("SET"), std::string::npos) << out;
    EXPECT_NE(out.find("INSERT"), std::string::npos) << out;
    EXPECT_EQ(w.RowsExported(), 1);
  }
}

// With seven columns, the MSSQL INSERT name list breaks its line after the fifth name, leaving ",
// " before the break. The last SET item has no comma and is followed by ";" on its own line.
TEST_F(SqlWriter, MergeNameListsComeInGroupsOfFive) {
  TMemDataSet ds;
  std::vector<TVariant> row;
  for (int i = 1; i <= 7; ++i) {
    ds.FieldDefs.Add({"C" + std::to_string(i), ftInteger, 0});
    row.push_back(TVariant::Integer(i));
  }
  ds.AppendRow(row);
  ds.Open();
  TMoxExport2SQL w;
  w.Dataset = &ds;
  w.SQLStatementType = TStt::sttMerge;
  w.TargetDBType = TDBDrv::ddMSSQL;
  w.SetKeyFields({"C1"});
  const std::string out = Script(w);
  EXPECT_NE(out.find("INSERT (\r\n  C1, C2, C3, C4, C5, \r\n  C6, C7\r\n)\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  t.C6 = q.\"C6\",\r\n  t.C7 = q.\"C7\"\r\n;\r\n"), std::string::npos) << out;
}

// Literal forms per kind. A year below 1000 keeps four digits with a leading zero. A time-only
// value carries the day-zero date 1899-12-30 where the kind wants a full date. A boolean is 'T', 1
// or True. Memo and blob are null here because memos are off and blobs are never written.
TEST_F(SqlWriter, ValueLiteralsPerKind) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"DT", ftDateTime, 0});
  ds.FieldDefs.Add({"D", ftDate, 0});
  ds.FieldDefs.Add({"T", ftTime, 0});
  ds.FieldDefs.Add({"B", ftBoolean, 0});
  ds.FieldDefs.Add({"F", ftFloat, 0});
  ds.FieldDefs.Add({"V", ftVariant, 0});
  ds.FieldDefs.Add({"M", ftMemo, 0});
  ds.FieldDefs.Add({"BL", ftBlob, 0});
  ds.AppendRow({TVariant::DateTime(Date(2024, 3, 15, 10, 30, 0)), TVariant::DateTime(Date(812, 1, 2)),
                TVariant::DateTime(EncodeTime(0, 0, 5, 0)), TVariant::Boolean(true), TVariant::Float(1.5),
                TVariant::String("1); DROP TABLE x; --"), TVariant::String("memo"), TVariant::Bytes("\x01")});
  TMoxExport2SQL probe;  // ANSI code page for the memo text
  TFormatSettings comma = TFormatSettings::Default();
  // The dataset formats numbers with a decimal comma, yet every kind writes 1.5, so literals do
  // not follow the dataset's format settings.
  comma.DecimalSeparator = ',';
  ds.FormatSettings = comma;
  ds.Open();
  struct Case {
    TDBDrv kind;
    std::string values;
  } cases[] = {
      {TDBDrv::ddNoMatter, "'2024-03-15 10:30:00', '0812-01-02', '00:00:05', 'T', 1.5, '1); DROP TABLE x; --', null, null"},
      {TDBDrv::ddACCESS, "#2024-03-15 10.30.00#, #0812-01-02#, #1899-12-30 00.00.05#, 'T', 1.5, '1); DROP TABLE x; --', null, null"},
      {TDBDrv::ddORA, "to_date('15/03/2024 10:30:00', 'DD/MM/RRRR HH24:MI:SS'), to_date('02/01/0812', 'DD/MM/RRRR'), "
                      "to_date('30/12/1899 00:00:05', 'DD/MM/RRRR HH24:MI:SS'), 'T', 1.5, '1); DROP TABLE x; --', null, null"},
      {TDBDrv::ddMSSQL, "'20240315 10:30:00', '08120102 00:00:00', '18991230 00:00:05', 'T', 1.5, '1); DROP TABLE x; --', null, null"},
      {TDBDrv::ddSQL, "'03/15/2024 10:30:00', '01/02/0812', '00:00:05', 'T', 1.5, '1); DROP TABLE x; --', null, null"},
      {TDBDrv::ddFB, "'2024-03-15 10:30:00', '0812-01-02', '00:00:05', 'T', 1.5, '1); DROP TABLE x; --', null, null"},
      {TDBDrv::ddMYSQL, "'2024-03-15 10:30:00', '0812-01-02', '00:00:05', 1, 1.5, '1); DROP TABLE x; --', null, null"},
      {TDBDrv::ddDBASE, "'2024-03-15 10:30:00', '0812-01-02', '00:00:05', True, 1.5, '1); DROP TABLE x; --', null, null"},
  };
  for (const Case& c : cases) {
    TMoxExport2SQL w;
    w.Dataset = &ds;
    w.TargetDBType = c.kind;
    // Every field is mapped explicitly, so the memo and blob columns appear in the statement even
    // though their values are null.
    w.SetMappings({"DT=DT", "D=D", "T=T", "B=B", "F=F", "V=V", "M=M", "BL=BL"});
    w.CommitInterval = 0;
    const std::string out = Script(w);
    // Adding 8 skips "VALUES (". The compared text ends before the last ");", so it holds just the
    // comma-separated literals.
    const std::size_t open = out.find("VALUES (") + 8;
    EXPECT_EQ(out.substr(open, out.rfind(");") - open), c.values) << DBDrvValueName(c.kind);
  }
  // Memos go out when asked for; blobs never do.
  TMoxExport2SQL w;
  w.Dataset = &ds;
  w.IncludeMemo = true;
  w.SetMappings({"M=M", "BL=BL"});
  // The memo comes out once IncludeMemo is set, while the blob stays null.
  EXPECT_EQ(Script(w), "INSERT INTO MYTABLE(M, BL) VALUES ('memo', null);\r\n");
}

TEST_F(SqlWriter, DataNeverLeavesItsLiteral) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"ID", ftInteger, 0});
  ds.FieldDefs.Add({"NAME", ftString, 60});
  ds.AppendRow({TVariant::Integer(1), TVariant::String("x*/ DELETE FROM MYTABLE; /* \\' --")});
  ds.Open();
  TMoxExport2SQL w;
  w.Dataset = &ds;
  w.TargetDBType = TDBDrv::ddACCESS;
  w.SQLStatementType = TStt::sttMerge;
  w.SetKeyFields({"ID"});
  w.CommitInterval = 0;
  const std::string out = Script(w);
  EXPECT_NE(out.find("/*INSERT INTO MYTABLE(ID, NAME) VALUES (1, 'x* / DELETE FROM MYTABLE; / * \\'' --');*/\r\n"),
            std::string::npos)
      << out;
  // MySQL: no backslash inside quotes, whatever the server's escape mode.
  w.TargetDBType = TDBDrv::ddMYSQL;
  w.SQLStatementType = TStt::sttInsert;
  // For MySQL a backslash never appears between quotes. The literal is split around it with
  // CONCAT, and the backslash is added as CHAR(92 USING utf8mb4).
  EXPECT_EQ(Script(w),
            "INSERT INTO MYTABLE(`ID`, `NAME`) VALUES (1, CONCAT('x*/ DELETE FROM MYTABLE; /* ', "
            "CHAR(92 USING utf8mb4), ''' --'));\r\nCOMMIT;\r\n");
}

TEST_F(SqlWriter, RefusesWhatCannotBeWrittenSafely) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"ID", ftInteger, 0});
  ds.FieldDefs.Add({"NAME", ftString, 20});
  ds.FieldDefs.Add({"NOTE", ftMemo, 0});
  // The NAME value holds an embedded NUL byte; the length of 3 keeps it inside the std::string.
  ds.AppendRow({TVariant::Integer(1), TVariant::String(std::string("a\0b", 3)), TVariant::String("n")});
  ds.Open();
  TMoxExport2SQL w;
  w.Dataset = &ds;
  try {
    Script(w);
    // Reached only if no exception was thrown.
    ADD_FAILURE() << "a NUL was written";
  } catch (const EMoxExportError& e) {
    // The error names both the field and the 1-based record number.
    EXPECT_NE(std::string(e.what()).find("'NAME' in record 1"), std::string::npos) << e.what();
  }
  // A left-out memo as key would turn into "is null" and hit every such row.
  w.SetMappings({"ID=ID", "NOTE=NOTE"});
  w.SQLStatementType = TStt::sttDelete;
  w.SetKeyFields({"NOTE"});
  EXPECT_THROW(Script(w), EMoxExportError);
  // A left-out memo stays out of SET: the row keeps it. With nothing else to set there is no
  // UPDATE to write: the run fails before writing anything.
  w.SQLStatementType = TStt::sttUpdate;
  w.SetKeyFields({"ID"});
  TMemoryStream nothing;
  // The run fails before any byte reaches the stream.
  EXPECT_THROW(w.ExportToStream(nothing), EMoxExportError);
  EXPECT_EQ(nothing.Data(), "");
  w.IncludeMemo = true;
  // With memos included, NOTE is the one value left to set, so the UPDATE is written.
  EXPECT_EQ(Script(w), "UPDATE MYTABLE t\r\nSET\r\n  NOTE = 'n'\r\nWHERE t.ID = 1;\r\n");
}

TEST_F(SqlWriter, SeparatorAndLineTerminator) {
  TMemDataSet ds;
  IdName(ds, {{1, "a"}});
  TMoxExport2SQL w;
  w.Dataset = &ds;
  // The separator replaces ";" at the end of each statement, before the line terminator.
  w.SetSeparator("^");
  EXPECT_EQ(Script(w), "INSERT INTO MYTABLE(ID, NAME) VALUES (1, 'a')^\r\n");
  w.SetSeparator("");
  // An empty separator falls back to ";".
  EXPECT_EQ(w.Separator(), ";");
  // The SQL*Plus separator follows the line terminator.
  w.SetSeparator("\r\n/");
  w.SetLineTerminator("\n");
  // The SQL*Plus "/" separator is rewritten to use the current line terminator, and switching back
  // to CRLF restores it.
  EXPECT_EQ(w.Separator(), "\n/");
  EXPECT_EQ(Script(w), "INSERT INTO MYTABLE(ID, NAME) VALUES (1, 'a')\n/\n");
  w.SetLineTerminator("\r\n");
  EXPECT_EQ(w.Separator(), "\r\n/");
}

// CheckMappings builds default mappings without exporting. Both names legalize to FIRST_NAME for
// Firebird, so "first name" gets the suffix 1 and First_Name keeps the plain name.
TEST_F(SqlWriter, DefaultMappingsAreLegalizedForTheTarget) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"first name", ftString, 10});
  ds.FieldDefs.Add({"First_Name", ftString, 10});
  ds.AppendRow({TVariant::String("a"), TVariant::String("b")});
  ds.Open();
  TMoxExport2SQL w;
  w.Dataset = &ds;
  w.TargetDBType = TDBDrv::ddFB;
  w.CommitInterval = 0;
  w.CheckMappings();
  EXPECT_EQ(w.Mappings(), (TStringList{"first name=FIRST_NAME1", "First_Name=FIRST_NAME"}));
}

// With a Parent set, nothing is written to the stream. The statements are kept in Statements() as
// text pieces plus parameter names.
TEST_F(SqlWriter, ParentGetsStatementsAsStructure) {
  TMemDataSet ds;
  IdName(ds, {{1, "{{{ID}}} <moxExportRowBreak>"}});
  struct Host : TMoxExport2SQL {} host;
  TMoxExport2SQL w;
  w.Parent = &host;
  w.Dataset = &ds;
  w.SQLStatementType = TStt::sttMerge;
  w.TargetDBType = TDBDrv::ddPGSQL;
  w.SetKeyFields({"ID"});
  w.UseParameterizedQueries = true;
  TMemoryStream out;
  w.ExportToStream(out);
  EXPECT_EQ(out.Data(), "");
  ASSERT_EQ(w.Statements().size(), 2u);
  const TSqlStatement& update = w.Statements()[0];
  // Parameters follow their order in the text: the SET value NAME first, then the key ID in WHERE.
  EXPECT_EQ(update.Params, (std::vector<std::string>{"NAME", "ID"}));
  // Compose calls the callback with each parameter's index and name, so the same statement can use
  // numbered markers or "?".
  EXPECT_EQ(update.Compose([](int i, const std::string&) { return "$" + std::to_string(i + 1); }),
            "UPDATE MYTABLE t\r\nSET\r\n  NAME = $1\r\nWHERE t.ID = $2");
  EXPECT_EQ(w.Statements()[1].Compose([](int, const std::string&) { return "?"; }),
            "INSERT INTO MYTABLE(ID, NAME) VALUES (?, ?)");
  // Values themselves travel as parameters; without them the marker texts stay data.
  w.UseParameterizedQueries = false;
  w.ExportToStream(out);
  EXPECT_EQ(w.Statements()[1].Params.size(), 0u);
  // Without parameters the list is empty. The brace and marker text of the value stays inside its
  // quoted literal in the first piece.
  EXPECT_NE(w.Statements()[1].Pieces[0].find("'{{{ID}}} <moxExportRowBreak>'"), std::string::npos);
}

TEST_F(SqlWriter, BlankTableNamesFailBeforeWriting) {
  TMemDataSet ds;
  IdName(ds, {{1, "a"}});
  // Empty, blank, or quoted but empty names fail for every statement type before anything is
  // written.
  for (const char* name : {"", "  ", "\"\"", "\" \"", "``", "[ ]"})
    for (TStt type : {TStt::sttInsert, TStt::sttUpdate, TStt::sttDelete, TStt::sttMerge}) {
      TMoxExport2SQL w;
      w.Dataset = &ds;
      w.TableName = name;
      w.SQLStatementType = type;
      w.SetKeyFields({"ID"});
      TMemoryStream out;
      EXPECT_THROW(w.ExportToStream(out), EMoxExportError) << "'" << name << "'";
      EXPECT_EQ(out.Data(), "");
    }
}

TEST_F(SqlWriter, DoublesAndTimeStampsKeepTheirValue) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"F", ftFloat, 0});
  ds.FieldDefs.Add({"DT", ftDateTime, 0});
  // 0.30000000000000004 is not the double nearest 0.3, and -0.0 has a sign that a plain "0" would
  // lose.
  ds.AppendRow({TVariant::Float(0.30000000000000004), TVariant::DateTime(Date(2024, 3, 15))});
  ds.AppendRow({TVariant::Float(-0.0), TVariant::DateTime(Date(2024, 3, 15, 0, 0, 1))});
  ds.Open();
  struct Case {
    TDBDrv kind;
    std::string want;
  } cases[] = {
      {TDBDrv::ddPGSQL, "(0.30000000000000004, '2024-03-15')|(-CAST(0 AS DOUBLE PRECISION), '2024-03-15 00:00:01')|"},
      {TDBDrv::ddSQLite, "((1351079888211149.0 / 4503599627370496.0), '2024-03-15 00:00:00')|"
                         "(-0.0, '2024-03-15 00:00:01')|"},
      {TDBDrv::ddFB, "((CAST(1351079888211149 AS DOUBLE PRECISION) / 4503599627370496), '2024-03-15')|"
                     "(-0e0, '2024-03-15 00:00:01')|"},
  };
  for (const Case& c : cases) {
    TMoxExport2SQL w;
    w.Dataset = &ds;
    w.TargetDBType = c.kind;
    w.CommitInterval = 0;
    const std::string out = Script(w);
    std::string values;
    // Collects the text after each "VALUES " up to its ";", ending each list with "|", so the two
    // records can be compared in one string.
    for (std::size_t pos = 0; (pos = out.find("VALUES ", pos)) != std::string::npos;) {
      const std::size_t end = out.find(";", pos);
      values += out.substr(pos + 7, end - pos - 7) + "|";
      pos = end;
    }
    EXPECT_EQ(values, c.want) << DBDrvValueName(c.kind);
  }
}
