// The command line of the export tool: the option rule, the option table, parameter and action
// files, the export format and the naming of source and target, checked through the settings
// a list gives (their dump) against tables of argument lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BatchMessages.h"
#include "CodePage.h"
#include "CommandLine.h"
#include "RestoreOnExit.h"
#include "ScratchDir.h"
#include "SettingsDump.h"
#include "TextFile.h"

namespace {

// Writes the bytes exactly, replacing any file already there.
void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A byte string with NULs in it.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) { return std::string(literal, N - 1); }

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Data sources the tests pretend the driver manager knows.
const TDataSourceLookup kDataSources{[](std::string_view dsn) -> std::string {
  // Names match exactly, case included; "sales" and "ora" give driver names and any other name
  // gives an empty string.
  if (dsn == "sales") return "PostgreSQL Unicode";
  if (dsn == "ora") return "Oracle in XE";
  return {};
}};

TEST(BatchCommandLine, OptionRule) {
  struct Case {
    std::string entry;
    TNormalizedArg::Kind kind;
    std::string text;
  };
  using enum TNormalizedArg::Kind;
  // Entries starting with '-', '--' or '/' are options with a lower-cased key and the value kept
  // as written. After '/' only a known key makes an option, so "/tmp" and "/data=1" stay paths
  // while "-unknownword" is an option. Outer blanks and quotes are removed; lines starting with
  // ';', blank lines and empty quotes are skipped.
  const std::vector<Case> cases = {
      {"-Export", kOption, "export"},
      {"/EXPORT", kOption, "export"},
      {"--export", kOption, "export"},
      {"/e", kOption, "e"},
      {"/?", kOption, "?"},
      {"/home/user/orders.dbf", kPositional, "/home/user/orders.dbf"},
      {"/tmp", kPositional, "/tmp"},
      {"/SrcDB=/Data/X", kOption, "srcdb=/Data/X"},
      {"-SRCTABLENAME=Orders", kOption, "srctablename=Orders"},
      {"/data=1", kPositional, "/data=1"},           // unknown key: a path
      {"-unknownword", kOption, "unknownword"},      // unknown but an option: ignored later
      {"-LineTerminator=UNIX", kOption, "lineterminator=UNIX"},
      {"-=x", kOption, "=x"},                       // "=" first: no key, all lower-cased
      {"  \"-srcpassword=ab \"  ", kOption, "srcpassword=ab "},  // blanks in quotes kept
      {"\" -export\"", kOption, "export"},
      {"\"My File.dbf\"", kPositional, "My File.dbf"},
      {"\"", kPositional, "\""},
      {"orders.dbf", kPositional, "orders.dbf"},
      {"C:\\data\\x.dbf", kPositional, "C:\\data\\x.dbf"},
      {"; a comment", kSkip, ""},
      {"   ", kSkip, ""},
      {"\"\"", kSkip, ""},
  };
  for (const Case& c : cases) {
    const TNormalizedArg n = NormalizeArg(c.entry);
    EXPECT_EQ(n.kind, c.kind) << c.entry;
    EXPECT_EQ(n.text, c.text) << c.entry;
  }
  // HasOption looks only at option keys, so the path "/home/x" never matches; LastOptionValue
  // returns the value of the last option with that key, its case kept, and nullopt when no option
  // has it.
  const std::vector<std::string> args = {"/home/x", "-SILENT", "/sqlParamNames=a", "-sqlparamnames=B%#%c"};
  EXPECT_TRUE(HasOption(args, "silent"));
  EXPECT_FALSE(HasOption(args, "home/x"));
  EXPECT_EQ(LastOptionValue(args, "sqlparamnames="), "B%#%c");
  EXPECT_EQ(LastOptionValue(args, "sqlparamtypes="), std::nullopt);
}

// Each case: the arguments and lines that must be in the dump of what they give. "$D" stands
// for a scratch folder holding data/orders.dbf, data/customers.dbf, data/shop.fdb, queries/q.sql
// and an empty folder out.
struct SettingsCase {
  // Written with "$D" in place of the scratch folder.
  std::vector<std::string> args;
  // Each must appear in the dump followed by a newline.
  std::vector<std::string> lines;
};

// Fixture that lays out the scratch folder described above before each test.
class BatchArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"data", "queries", "out"}) std::filesystem::create_directory(dir_ / d);
    for (const char* f : {"data/orders.dbf", "data/customers.dbf", "data/shop.fdb", "queries/q.sql"})
      WriteFile(dir_ / f, "x");
  }
  // "$D" is replaced in arguments and expected lines, but the failure message shows the arguments
  // as written. Because the newline is part of the search, an expected line must end where a dump
  // line ends.
  void Check(const std::vector<SettingsCase>& cases) {
    for (const SettingsCase& c : cases) {
      std::vector<std::string> args;
      std::string shown;
      for (const std::string& a : c.args) {
        args.push_back(ReplaceAll(a, "$D", dir_.path()));
        shown += a + " ";
      }
      const TBatchRead read = ReadBatchSettings(args, kDataSources);
      // A read error ends the whole test at that case.
      ASSERT_FALSE(read.error) << shown << read.error->text;
      const std::string dump = DumpBatchSettings(read.settings);
      for (const std::string& line : c.lines)
        EXPECT_NE(dump.find(ReplaceAll(line, "$D", dir_.path()) + "\n"), std::string::npos)
            << shown << "\nmissing: " << line << "\n" << dump;
    }
  }
  ScratchDir dir_;
};

// Which value wins depends on the option: the first action given, -bde over -srcdbinterface in
// either order, and the first record limit (25 over 7), but the last separator. Non-numbers and
// negatives give a record limit of 0; for rows per sheet "x" is passed over and 1000, the first
// number, is kept.
TEST_F(BatchArgs, OptionTable) {
  // A '#' with a number gives that character code, "#9" a tab and "#59" a ';', while "#x", "#0"
  // and a lone '#' stay as text. Quotes keep a blank separator that would otherwise be trimmed, as
  // " | " becomes "|". An empty later -sqlseparator leaves GO in place, -columns is upper-cased,
  // -keyfields and -filter are only trimmed, and one prompt option turns off both prompts.
  Check({
      {{"/export", "/copy"}, {"action: export"}},
      {{"/copy", "/export"}, {"action: copy"}},
      {{"-e"}, {"action: export"}},
      {{"-c", "-e"}, {"action: copy"}},
      {{"/srcdbinterface=ado", "/bde"}, {"source interface: BDE (aliases and table folders)"}},
      {{"/bde", "/srcdbinterface=ado"}, {"source interface: BDE (aliases and table folders)"}},
      {{"-srcdbinterface=interbase"}, {"source interface: InterBase/Firebird"}},
      {{"-srcdbinterface=BDE"}, {"source interface: ADO (ODBC, connection strings and table files)"}},  // compared as written
      {{"-trgdbinterface= BDE "}, {"target interface: BDE (aliases and table folders)"}},
      {{"-trgdbinterface=odbc"}, {"target interface: ADO (ODBC, connection strings and table files)"}},
      {{"/sqlstatementtype=merge"}, {"SQL statement type: \"MERGE\""}},
      {{"-lineterminator=unix"}, {"line terminator: \"\\n\""}},
      {{"-LINETERMINATOR=UNIX"}, {"line terminator: \"\\n\""}},
      {{"-lineterminator=windows"}, {"line terminator: \"\\r\\n\""}},
      {{}, {"separator: \"\\t\"", "line terminator: \"\\r\\n\"", "prompt before drop: yes",
            "rows per sheet: 65536", "records per line: 1", "commit interval: 0", "record limit: -1",
            "include column names: no", "target kind: any", "source kind: not known"}},
      {{"-separator=#9"}, {"separator: \"\\t\""}},
      {{"-separator=#59"}, {"separator: \";\""}},
      {{"-separator=#x"}, {"separator: \"#x\""}},
      {{"-separator=#0"}, {"separator: \"#0\""}},
      {{"-separator=#"}, {"separator: \"#\""}},
      {{"\"-separator= \""}, {"separator: \" \""}},
      {{"-separator= | "}, {"separator: \"|\""}},
      {{"-separator=;", "-separator=,"}, {"separator: \",\""}},  // last wins
      {{"-fixedfieldlength"}, {"separator: \"\""}},
      {{"-sqlseparator=SQLPlus"}, {"SQL separator: \"\\r\\n/\""}},
      {{"-sqlseparator=#10"}, {"SQL separator: \"\\n\""}},
      {{"-sqlseparator=GO", "-sqlseparator="}, {"SQL separator: \"GO\""}},
      {{"-limitrecordcount=abc"}, {"record limit: 0"}},
      {{"-limitrecordcount=-3"}, {"record limit: 0"}},
      {{"-limitrecordcount=25", "-limitrecordcount=7"}, {"record limit: 25"}},
      {{"-rowspersheet=x", "-rowspersheet=1000", "-rowspersheet=5"}, {"rows per sheet: 1000"}},
      {{"-recordsperline=3"}, {"records per line: 3"}},
      {{"-commitinterval=500"}, {"commit interval: 500"}},
      {{"-fieldmappings=a=&quot;B c&quot;;d=e"}, {"field mappings: \"a=\\\"B c\\\";d=e\""}},
      {{"-columns= name;2 "}, {"columns: \"NAME;2\""}},
      {{"-keyfields= id, code "}, {"key fields: \"id, code\""}},
      {{"-srcdb=", "-srcdb= $D/data ", "-srcdb=/other"}, {"source database: \"$D/data\""}},  // first wins
      {{"-sqlparamnames=a", "-sqlparamnames= b ", "-sqlparamvalues=1", "-sqlparamtypes=integer"},
       {"SQL parameter names: \"b\""}},  // last wins
      {{"-filter=Name = 'A b' ", "-filter=other"}, {"filter: \"Name = 'A b'\""}},
      {{"-sort=name DESC;drop table x"}, {"sort: \"name DESC;drop table x\""}},  // data only
      {{"-suppressoverwriteordeleteprompt"}, {"prompt before drop: no", "prompt before empty: no"}},
      {{"-alternaterowcolor=#ffeedd"}, {"alternate row colour: \"#FFEEDD\""}},
      {{"-colnames", "-memo", "-images", "-delimitallfields", "-xmlusecdataattr", "-addddl",
        "-memorysaving", "-usesqlparameters", "-filterpartial", "-filtersensitive"},
       {"include column names: yes", "include memo: yes", "include images: yes",
        "delimit all fields: yes", "XML use CDATA: yes", "add DDL: yes", "memory saving: yes",
        "use SQL parameters: yes", "filter partial: yes", "filter case-sensitive: yes"}},
      {{"-closeafter", "-minimize", "-closeonerror", "-appendlog", "-opendestination", "-logfile= r.log "},
       {"close when done: yes", "minimize: yes", "close on error: yes", "append log: yes",
        "open target: yes", "log file: \"r.log\""}},
      {{"-nosuchoption", "/nosuchpath"}, {"ignored: \"-nosuchoption\"", "positional 1: \"/nosuchpath\""}},
  });
}

// The target's extension picks the format and an upper-cased type name (.Htm gives HTM), unless
// -exporttype names one; an unknown type or a target without an extension gives TEXT. A target
// database kind or driver makes it a database export even for x.csv.
TEST_F(BatchArgs, ExportFormat) {
  // Schema and version options take a name or a number, and the dump shows the number with the
  // text lower-cased; 7 is out of range for both and gives 1 for XML and 3 for DBF. -xmlscheme=3
  // sets the XML schema as well.
  Check({
      {{"-e", "a", "b.csv"}, {"export type name: \"CSV\"", "export format: CSV"}},
      {{"-e", "a", "b.Htm"}, {"export type name: \"HTM\"", "export format: HTML"}},
      {{"-e", "a", "b.dbf", "-encoding=DB866"},
       {"export format: dBase table", "DBF language name: \"DB866\""}},
      {{"-e", "a", "b.csv", "-exporttype=xls"}, {"export type name: \"XLS\"", "export format: Excel (XLS)"}},
      {{"-exporttype=excelxml"}, {"export format: Excel XML"}},
      {{"-exporttype=insert"}, {"export format: SQL script"}},
      {{"-exporttype=whatever"}, {"export type name: \"TEXT\"", "export format: text"}},
      {{"-e", "a", "out"}, {"export type name: \"TEXT\""}},
      {{"-trgdbkind=dsn", "-trgdb=x.csv"}, {"export type name: \"DATABASE\"", "export format: database table"}},
      {{"-trgdbdriver=PostgreSQL"}, {"export type name: \"DATABASE\"", "target kind: PostgreSQL"}},
      {{"-xmlschema=ADO", "-textschema=bde", "-dbfversion=dBaseIV"},
       {"XML schema: 0 \"ado\"", "text schema: .sch file \"bde\"", "DBF version: 4 \"dbaseiv\""}},
      {{"-xmlscheme=3", "-textschema=1", "-dbfversion=5"},
       {"XML schema: 3 \"3\"", "text schema: Schema.ini \"1\"", "DBF version: 5 \"5\""}},
      {{"-xmlschema=simple"}, {"XML schema: 2 \"simple\""}},
      {{"-xmlschema=7", "-dbfversion=7"}, {"XML schema: 1 \"7\"", "DBF version: 3 \"7\""}},
  });
}

// A source file given alone is split into its folder and its file name, and -e takes the next
// positional argument as the target. With -c a single name is only the source, and the target
// stays empty.
TEST_F(BatchArgs, SourceAndTargetNames) {
  // "$D/out/a|b.csv" stays whole with an empty target table, while "$D/out|*.csv" splits into
  // folder and mask. A connection string's PWD value is masked in the dump. With -interbase,
  // host:path, host/port:alias and host:drive path are usable but a bare drive path is not, and
  // host:path without -interbase is not.
  Check({
      // Positional arguments: source and target for an export; the source alone for a copy.
      {{"-e", "$D/data/orders.dbf", "$D/out/o.csv"},
       {"source database: \"$D/data\"", "source table: \"orders.dbf\"", "source name kind: file",
        "source usable: yes", "target database: \"$D/out/o.csv\""}},
      {{"-c", "$D/data/orders.dbf"}, {"action: copy", "source table: \"orders.dbf\"", "target database: \"\""}},
      // No action: a filter makes the first argument the source; otherwise a name with blanks
      // that the shell split is put back together.
      {{"-filter=a=1", "My", "File.dbf"}, {"source database: \"My\""}},
      {{"My", "File.dbf", "-minimize"}, {"source database: \"My File.dbf\""}},
      // Options win over positional arguments.
      {{"-e", "-srcdb=$D/data/customers.dbf", "-trgdb=$D/out/c.xml", "$D/data/orders.dbf", "x.csv"},
       {"source table: \"customers.dbf\"", "target database: \"$D/out/c.xml\"", "export format: XML"}},
      // A database file stays the database.
      {{"-srcdb=$D/data/shop.fdb", "-srctablename=ITEMS"},
       {"source database: \"$D/data/shop.fdb\"", "source table: \"ITEMS\"", "source name kind: file"}},
      {{"-srcdb=$D/data"}, {"source name kind: folder", "source usable: yes"}},
      {{"-srcdb=$D/missing.dbf"}, {"source usable: no", "source name kind: not known"}},
      // Prefixes set the name kind and win over -srcdbkind.
      {{"-srcdbkind=file", "-srcdb=<DSN>sales"},
       {"source database: \"sales\"", "source name kind: ODBC data source (or alias)", "source kind: PostgreSQL", "source usable: yes"}},
      {{"-srcdbkind=odbcdsn", "-srcdb=sales"}, {"source name kind: ODBC data source (or alias)", "source kind: PostgreSQL"}},
      {{"-srcdb=sales"}, {"source name kind: ODBC data source (or alias)", "source kind: PostgreSQL"}},  // found as a data source
      {{"-srcdb=<dsn>sales", "-srcdbdriver=MySQL"}, {"source kind: MySQL"}},
      {{"-srcdb=<dsn>nosuch"}, {"source name kind: ODBC data source (or alias)", "source usable: no", "source kind: not known"}},
      {{"-srcdb=<folder>$D/data"}, {"source database: \"$D/data\"", "source name kind: folder"}},
      {{"-srcdb=<ConnectionString>Driver={SQLite3};Database=x.db;PWD=topsecret"},
       {"source name kind: connection string", "source usable: yes",
        "source database: \"Driver={SQLite3};Database=x.db;PWD=***\"", "source interface: ADO (ODBC, connection strings and table files)"}},
      // Oracle table names are upper-cased unless quoted.
      {{"-srcdb=<dsn>ora", "-srctablename=orders"}, {"source kind: Oracle", "source table: \"ORDERS\""}},
      {{"-srcdb=<dsn>ora", "-srctablename=\"Mixed\""}, {"source table: \"\\\"Mixed\\\"\""}},
      // Database and table in one name.
      {{"-srcdb=<folder>$D/data|orders.dbf"}, {"source database: \"$D/data\"", "source table: \"orders.dbf\""}},
      {{"-e", "-srcdb=<dsn>sales|public.orders", "-trgdb=$D/out/a|b.csv"},
       {"source table: \"public.orders\"", "target database: \"$D/out/a|b.csv\"", "target table: \"\""}},
      // Masks.
      {{"-e", "$D/data/*.dbf", "$D/out"},
       {"source database: \"$D/data\"", "source table: \"*.dbf\"", "source is a mask: yes",
        "source usable: yes", "target is a mask: yes", "target usable: yes", "target name kind: folder"}},
      {{"-e", "-srcdb=$D/data", "-srctablename=<mask>cust", "-trgdb=$D/out|*.csv"},
       {"source table: \"cust\"", "source is a mask: yes", "target database: \"$D/out\"",
        "target table: \"*.csv\"", "target is a mask: yes"}},
      {{"-e", "-srcdb=$D/nowhere/*.dbf", "-trgdb=$D/out"}, {"source is a mask: yes", "source usable: no"}},
      // Lists.
      {{"-e", "-srcdb=$D/data", "-srctablename=<LIST>orders.dbf;customers.dbf", "-trgdb=$D/out"},
       {"source table: \"orders.dbf;customers.dbf\"", "source is a list: yes", "target is a list: yes",
        "source is a mask: no"}},
      {{"-e", "-srcdb=$D/data", "-srctablename= <list>a;b", "-trgdb=<x>", "-trgtablename=<LIST>c;d"},
       {"source table: \"a;b\"", "target table: \"c;d\"", "target is a list: yes"}},
      // The SQL table name stands in for a missing target table.
      {{"-sqltablename=T1"}, {"target table: \"T1\"", "SQL table name: \"T1\""}},
      {{"-sqltablename=T1", "-trgtablename=T2"}, {"target table: \"T2\""}},
      // Firebird server names as Linux writes them.
      {{"-interbase", "-srcdb=db.example.com:/srv/shop.fdb"}, {"source usable: yes"}},
      {{"-interbase", "-srcdb=db.example.com/3051:employee"}, {"source usable: yes"}},
      {{"-interbase", "-srcdb=srv:C:\\db\\shop.gdb"}, {"source usable: yes"}},
      {{"-interbase", "-srcdb=C:\\db\\shop.gdb"}, {"source usable: no"}},
      {{"-srcdb=db.example.com:/srv/shop.fdb"}, {"source usable: no"}},
      {{"-srcsqlfile=$D/queries/q.sql", "-sqlmacronames=a%#%b", "-sqlmacrovalues=1%#%2"},
       {"source SQL file: \"$D/queries/q.sql\""}},
  });
}

// ReadBatchSettings must fail with exactly the expected text; most errors are wrapped by
// ParamsErrorText, while both cases of message 142 come back bare.
TEST_F(BatchArgs, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // "$D" is replaced in both the arguments and the expected text before they are compared.
  const std::vector<Case> cases = {
      {{"-srcsqlfile=$D/queries/none.sql"}, ParamsErrorText(FileNameDetail(117, "$D/queries/none.sql"))},
      {{"-sqlmacronames=a%#%b", "-sqlmacrovalues=1"}, ParamsErrorText(BatchMessage(159))},
      {{"-sqlparamnames=a%#%b", "-sqlparamvalues=1", "-sqlparamtypes=integer%#%string"},
       ParamsErrorText(BatchMessage(160))},
      {{"-sqlparamnames=a%#%b", "-sqlparamvalues=1%#%2"}, ParamsErrorText(BatchMessage(161))},
      {{"-sqlparamnames=a%#%b", "-sqlparamvalues=1%#%2", "-sqlparamtypes=integer"},
       ParamsErrorText(BatchMessage(161))},
      {{"-bde", "-srcdb=<constr>Driver={SQLite3};Database=x.db"}, BatchMessage(142)},
      {{"-srcdbinterface=interbase", "-srcdbkind=constr", "-srcdb=x"}, BatchMessage(142)},
      // An unquoted mask that the shell expanded: more names than an export uses.
      {{"-e", "$D/data/customers.dbf", "$D/data/orders.dbf", "$D/out"},
       ParamsErrorText(FileNameDetail(168, "$D/out"))},
      {{"-c", "a.dbf", "b.dbf"}, ParamsErrorText(FileNameDetail(168, "b.dbf"))},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(ReplaceAll(a, "$D", dir_.path()));
    const TBatchRead read = ReadBatchSettings(args, kDataSources);
    ASSERT_TRUE(read.error) << c.args.front();
    EXPECT_EQ(read.error->text, ReplaceAll(c.error, "$D", dir_.path()));
  }
  // Every message used has a text of its own.
  for (const int n : {103, 117, 142, 159, 160, 161, 168}) EXPECT_FALSE(BatchMessage(n).empty()) << n;
}

// A -paramsfile option, its value trimmed, replaces every other argument before or after it, so
// -minimize and -copy are lost. Lines are kept as written, leading blanks and quotes included, but
// comment lines, even indented ones, and blank or tab-only lines are dropped; a last line without
// a line end still counts.
TEST(BatchCommandLine, ParameterFileReplacesTheCommandLine) {
  ScratchDir dir;
  const std::string file = dir / "run params.txt";
  WriteFile(file, "; exported every night\r\n\r\n  -export\r\n   ; indented comment\r\n"
                  "\"-srcdb=/data/My Shop\"\r\n-srctablename=orders\r\n\t\r\n-trgdb=/out/orders.csv");
  const TCommandLineParams p =
      GetCommandLineParams({"-minimize", "-PARAMSFILE= " + file + " ", "-copy", "-srcdb=/elsewhere"});
  ASSERT_FALSE(p.failed) << p.error;
  const std::vector<std::string> expected = {"  -export", "\"-srcdb=/data/My Shop\"", "-srctablename=orders",
                                             "-trgdb=/out/orders.csv"};
  EXPECT_EQ(p.list, expected);
  // The kept lines are normalized only when the settings are read.
  const TBatchRead read = ReadBatchSettings(p.list, kDataSources);
  // Settings come only from the file: action export, the quoted source path with its blank, and no
  // minimize.
  EXPECT_EQ(read.settings.Action, TBatchAction::baExport);
  EXPECT_EQ(read.settings.SrcDatabase, "/data/My Shop");
  EXPECT_FALSE(read.settings.Minimize);

  // "/paramsfile=" is an option too; the list before it is dropped.
  const TCommandLineParams q = GetCommandLineParams({"/home/x.dbf", "/paramsfile=" + file});
  EXPECT_EQ(q.list, expected);

  // A missing file and a folder as the parameter file both fail; the missing one with the
  // file-name detail of message 117.
  const TCommandLineParams missing = GetCommandLineParams({"-e", "-paramsfile=" + dir / "none.txt"});
  EXPECT_TRUE(missing.failed);
  EXPECT_EQ(missing.error, FileNameDetail(117, dir / "none.txt"));
  const TCommandLineParams folder = GetCommandLineParams({"-paramsfile=" + dir.path()});
  EXPECT_TRUE(folder.failed);

  // Without a parameter file the arguments pass through, minus the blank and ';' entries.
  const TCommandLineParams plain = GetCommandLineParams({"-e", " ", ";x", "/home/a b.dbf", "out.csv"});
  EXPECT_EQ(plain.list, (std::vector<std::string>{"-e", "/home/a b.dbf", "out.csv"}));

  // One byte over kMaxArgumentFileBytes is refused, and the error names the file.
  WriteFile(file, std::string(kMaxArgumentFileBytes + 1, 'x'));
  const TCommandLineParams big = GetCommandLineParams({"-paramsfile=" + file});
  EXPECT_TRUE(big.failed);
  EXPECT_NE(big.error.find(file), std::string::npos);
}

TEST(BatchCommandLine, ArgumentFileEncodings) {
  // Files without a mark that are no UTF-8 were written in the ANSI code page.
  const RestoreOnExit<int> ansi(codepage::AnsiCodePage(), codepage::SetAnsiCodePage);
  // Fixed so that unmarked non-UTF-8 bytes decode the same on every machine; the RestoreOnExit
  // above puts the earlier code page back when the test ends.
  codepage::SetAnsiCodePage(1252);
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF-e\n-srcdb=\xC3\x96l\n", {"-e", "-srcdb=\xC3\x96l"}},
      {Bytes("\xFF\xFE-\0e\0\r\0\n\0;\0x\0\r\0\n\0\xD6\0"), {"-e", "\xC3\x96"}},
      {Bytes("\xFE\xFF\0-\0c\0\n\0\xD6\xD8\x3D\xDE\x00"), {"-c", "\xC3\x96\xF0\x9F\x98\x80"}},
      {"-srcdb=\xD6l.dbf\r-e", {"-srcdb=\xC3\x96l.dbf", "-e"}},  // ANSI bytes, lone CR
      {"\n\n   \n;only comments\n", {}},
  };
  // Decoding and splitting run together; expected lines are UTF-8 with comment and blank lines
  // dropped, so input holding only those gives an empty list.
  for (const Case& c : cases) EXPECT_EQ(ArgumentLines(DecodeTextBytes(c.bytes)), c.lines) << c.bytes;
}

TEST(BatchCommandLine, ActionFiles) {
  struct Case {
    std::string text;
    bool action;
  };
  // The cases show that one name, or two absolute paths, before the first option still give an
  // action file, while three names, or a comment and a blank line, do not.
  const std::vector<Case> cases = {
      {"/export\n/srcdb=/data\n", true},
      {"-export\n-srcdb=/data\n", true},
      {"; comment\n\n/export\n", false},
      {"orders.dbf\n", false},
      {"orders.dbf\n/export\n", true},
      {"/home/a.dbf\n/home/b.csv\n", false},     // absolute paths are no option lines
      {"/home/a.dbf\n/home/b.csv\n/e\n/c\n", true},
      {"a\nb\nc\n/export\n/e\n/c\n", false},     // three names before any option
      {"  /e\n  /srcdb=x\n", true},
      {"", false},
      // Several tables in one action.
      {"/export\n/srcdb=<folder>/data\n/srctablename=<LIST>orders.dbf;customers.dbf;items.dbf\n"
       "/trgdb=/out\n/exporttype=CSV\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsActionText(c.text), c.action) << c.text;

  // IsActionFile is false for a file that does not exist; the last case, saved as a file, is
  // loaded and read into settings with both list flags, three tables and CSV as the format.
  ScratchDir dir;
  EXPECT_FALSE(IsActionFile(dir / "none.txt"));
  WriteFile(dir / "multi.vxa", cases.back().text);
  ASSERT_TRUE(IsActionFile(dir / "multi.vxa"));
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(LoadArgumentFile(dir / "multi.vxa", lines, error)) << error;
  std::filesystem::create_directory(dir / "out");
  const TBatchRead read = ReadBatchSettings(lines, kDataSources);
  ASSERT_FALSE(read.error);
  EXPECT_TRUE(read.settings.SrcIsList);
  EXPECT_TRUE(read.settings.TrgIsList);
  EXPECT_EQ(read.settings.SrcTable, "orders.dbf;customers.dbf;items.dbf");
  EXPECT_EQ(read.settings.ExportFormat, TDBDrv::ddCSV);
}

// Settings keep the passwords as given, but the dump hides them: option passwords, a mistyped
// password option, and Password= or PWD= values in connection strings, where braces hide
// everything up to the closing brace, ';' included.
TEST(BatchCommandLine, SecretsAreNotShown) {
  const std::vector<std::string> args = {
      "-e", "-srcpassword=topsecret1", "\"-SRCDBPASSWORD=topsecret2\"", "-trgpassword=topsecret3",
      "-srcpasword=topsecret4",  // mistyped: ignored, but still not shown
      "-srcdb=<constr>Provider=X;User ID=me;Password=topsecret5;Data Source=db",
      "Driver={PG};PWD={top;secret6};UID=me"};
  const TBatchRead read = ReadBatchSettings(args, kDataSources);
  ASSERT_FALSE(read.error);
  EXPECT_EQ(read.settings.SrcPassword, "topsecret1");
  EXPECT_EQ(read.settings.TrgPassword, "topsecret3");
  const std::string dump = DumpBatchSettings(read.settings);
  EXPECT_EQ(dump.find("topsecret"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("secret6"), std::string::npos) << dump;
  EXPECT_NE(dump.find("source password: ***\n"), std::string::npos);
  EXPECT_NE(dump.find("Password=***;Data Source=db"), std::string::npos) << dump;

  struct Case {
    std::string arg, shown;
  };
  // RedactArgument keeps an option's name, case included, and masks its value; PWD is matched in
  // any case, "Jet OLEDB:Database Password" is masked too, MYPWD is not taken as PWD, and a user
  // name stays visible.
  const std::vector<Case> cases = {
      {"-srcpassword=abc", "-srcpassword=***"},
      {"/TrgDBPassword=abc", "/TrgDBPassword=***"},
      {"DSN=x;PWD=abc;UID=u", "DSN=x;PWD=***;UID=u"},
      {"DSN=x; pwd=abc", "DSN=x; pwd=***"},
      {"Data Source=a.mdb;Jet OLEDB:Database Password=abc;", "Data Source=a.mdb;Jet OLEDB:Database Password=***;"},
      {"\"Driver={X};PWD={a;b}\"", "\"Driver={X};PWD=***\""},
      {"MYPWD=abc;x", "MYPWD=abc;x"},
      {"-srcusername=abc", "-srcusername=abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactArgument(c.arg), c.shown) << c.arg;
}

}  // namespace
