// The streaming record sources over server queries: a forward-only query on a server is read
// through the server's own client library, values of awkward types come back as the server's
// own client shows them, and the text a writer takes straight from the client's buffer is the
// text the value gives the general way, under more than one set of conventions.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSqlQuery>
#include <cstdlib>
#include <string>
#include <vector>

#include "ExportUtil.h"
#include "MyQueryDataSet.h"
#include "PgQueryDataSet.h"
#include "TestDatabases.h"
#include "UnixODBC.h"
#include "ValueText.h"

namespace {

// Starts the given client program and returns its standard output. If it does not start within 10
// seconds, a failure is recorded and an empty string comes back, which then cannot equal the
// expected text. A nonzero exit code also records a failure with the client's error output, but
// the standard output is still returned.
std::string RunClient(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(10000)) {
    ADD_FAILURE() << program.toStdString() << " did not start";
    return {};
  }
  // Closing standard input at once means a client that reads its input sees the end of it rather
  // than waiting for more.
  p.closeWriteChannel();
  p.waitForFinished(60000);
  if (p.exitCode() != 0) ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput().toStdString();
}

// Takes the value of `key` from an environment variable that holds space-separated key=value
// words. For "host=db port=5432", key "host" finds "host=" at 0, so from is 5, and the next space
// is at 7, giving "db". Key "port" finds it at 8, so from is 13 and no space follows, so the
// substring runs to the end, giving "5432". An unset variable or a missing key gives an empty
// string.
std::string Words(const char* variable, const std::string& key) {
  const char* env = std::getenv(variable);
  const std::string s = env ? env : "";
  const std::size_t at = s.find(key + "=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size() + 1;
  return s.substr(from, s.find(' ', from) - from);
}

// Every cell's text the general way (through the value) must equal the text the source
// appends straight from its buffer, wherever it takes that shortcut.
void ExpectShortcutsAgree(TDataSet& ds, const std::string& what) {
  // The second convention changes the decimal separator to a comma and the date format to
  // dd.MM.yyyy. Both paths are then compared under these settings as well as the defaults, so a
  // shortcut that fixes either convention differs in at least one pass.
  TFormatSettings comma = TFormatSettings::Default();
  comma.DecimalSeparator = ',';
  comma.ShortDateFormat = "dd.MM.yyyy";
  int taken = 0;
  for (const TFormatSettings& fs : {TFormatSettings::Default(), comma}) {
    std::vector<TValueTextFormat> formats;
    // The formats are rebuilt for each convention, one per column, from that column's data type.
    for (int i = 0; i < ds.FieldCount(); ++i) formats.emplace_back(ds.Fields(i).DataType(), fs, false);
    for (ds.First(); !ds.Eof(); ds.Next()) {
      for (int i = 0; i < ds.FieldCount(); ++i) {
        std::string general, fast;
        formats[static_cast<std::size_t>(i)].Append(general, ds.Fields(i).Value());
        // A false return means the source declined the shortcut for this cell. It must then leave
        // the buffer as it was, and `fast` starts empty to check this.
        if (!ds.AppendFieldText(i, formats[static_cast<std::size_t>(i)], fast)) {
          EXPECT_EQ(fast, "") << "a declined shortcut appended text";
          continue;
        }
        // `taken` counts over both conventions and all rows and columns. The final check fails
        // only when no cell at all took the shortcut.
        ++taken;
        EXPECT_EQ(fast, general) << what << ": column " << ds.Fields(i).FieldName() << " of row " << ds.RecNo();
      }
    }
  }
  EXPECT_GT(taken, 0) << what << ": no shortcut was taken";
}

// Opens `sql` forward-only through the connection utility.
bool OpenQuery(TmoxExportUtil& u, const std::string& connection, std::string sql, std::string& error) {
  // These are output arguments of ADOConnect. Their values are not looked at afterwards.
  TDBInfoNameType kind = TDBInfoNameType::dntUnknown;
  TDBDrv drv = TDBDrv::ddNoMatter;
  std::string cs, ext, text;
  int index = -1;
  TDBConnection* obj = nullptr;
  if (!u.ADOConnect(nullptr, connection, "", "", "", true, kind, drv, cs, index, obj, error)) return false;
  // On success the opened query is left in `u.DS`, which the tests then inspect.
  return u.OpenTable(sql, 1, "", nullptr, nullptr, nullptr, ext, text, error);
}

// Column `column` of every row, as "a|b|..." with "<null>" for null.
std::string Column(TDataSet& ds, int column) {
  // Calls First before reading, so each call walks every row from the start. The tests call it
  // several times on the same source after ExpectShortcutsAgree has already walked it.
  std::string out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    if (!out.empty()) out += '|';
    out += ds.Fields(column).IsNull() ? "<null>" : ds.Fields(column).AsString();
  }
  return out;
}

class StreamedQueryTest : public ::testing::Test {
 protected:
  // Runs once, before any test in the suite.
  static void SetUpTestSuite() { UseUnixODBC(); }
};

TEST_F(StreamedQueryTest, PostgreSQLQueriesStreamThroughTheClientLibrary) {
  TTestDatabase db(TTestServer::PostgreSQL);
  // The rows cover limits such as the int2 minimum and the int8 maximum, NaN and infinity, a BC
  // date, empty strings, and a row that is mostly null.
  ASSERT_EQ(db.Exec("create table awkward(id int8, i2 int2, i4 int4, i8 int8, f4 float4, f8 float8, "
                    "n numeric(30,8), nn numeric, d date, ts timestamp(6), t time, b bool, s text, "
                    "v varchar(10), c char(4), u uuid, by bytea, j json)"),
            "");
  ASSERT_EQ(db.Exec("insert into awkward values "
                    "(1, -32768, 2147483647, 9223372036854775807, 0.1, 0.1, 12345678901234567890.12345678, 'NaN', "
                    "'2024-02-29', '1999-12-31 23:59:58.123456', '12:34:56.5', true, 'Käse; \"quoted\"', 'ab', 'x', "
                    "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '\\x00ff', '{\"k\": 1}'),"
                    "(2, 0, -1, -9000000000, 'NaN', 1e20, -0.5, 1e-30, 'infinity', 'infinity', '00:00:00', false, "
                    "'', '', '', null, '\\x', 'null'),"
                    "(3, null, null, null, null, -0.0, 0, 123.4500, '0044-03-15 BC', null, null, null, null, null, "
                    "null, null, null, null),"
                    "(4, 1, 2, 3, 1.5, 123456789012345.6, 0.0001, -7, '1899-12-29', '1899-12-29 06:00:00', null, true, "
                    "'x', 'y', 'z', null, null, null)"),
            "");
  // Host, port and user come from the VX_TEST_PG variable, and the database name comes from the
  // test database.
  const std::string conn = "host=" + Words("VX_TEST_PG", "host") + " port=" + Words("VX_TEST_PG", "port") +
                           " user=" + Words("VX_TEST_PG", "user") + " dbname=" + db.Db().databaseName().toStdString();
  TmoxExportUtil u;
  u.Silent = true;
  std::string err;
  ASSERT_TRUE(OpenQuery(u, conn, "select * from awkward order by id", err)) << err;
  // Checks that the query was opened by the PostgreSQL cursor source and not by another kind of
  // source.
  ASSERT_NE(dynamic_cast<TPgQueryDataSet*>(u.DS), nullptr) << "the query was not read through a cursor";
  ExpectShortcutsAgree(*u.DS, "PostgreSQL");
  // Exact numbers and texts read back as psql shows them.
  const std::string psql = RunClient("psql", {QString::fromStdString(conn), "-A", "-t", "-F", "|", "-P", "null=<null>",
                                              "-c", "select string_agg(coalesce(i8::text, '<null>'), '|' order by id), "
                                                    "string_agg(n::text, '|' order by id), "
                                                    "string_agg(coalesce(s, '<null>'), '|' order by id) from awkward"});
  // Columns 3, 6 and 12 are i8, n and s. psql prints the three aggregates on one line joined by
  // "|" and ending in a newline. i8 and s are coalesced because string_agg skips nulls, while n
  // has no null rows. Row 2's empty s gives two adjacent separators. Because n is numeric(30,8),
  // the source must give "-0.50000000" and "0.00010000" exactly as psql does.
  EXPECT_EQ(Column(*u.DS, 3) + "|" + Column(*u.DS, 6) + "|" + Column(*u.DS, 12) + "\n", psql);
}

TEST_F(StreamedQueryTest, MariaDBQueriesStreamThroughTheClientLibrary) {
  TTestDatabase db(TTestServer::MariaDB);
  ASSERT_EQ(db.Exec("create table awkward(id int, ti tinyint, si smallint unsigned, i int unsigned, "
                    "bi bigint, ub bigint unsigned, f float, d double, n decimal(30,8), un decimal(5,2) unsigned, "
                    "dt date, tm time(6), ts datetime(6), y year, b bit(10), s varchar(20), c char(3), "
                    "tx text, vb varbinary(8), bl blob, e enum('a','b'), j json) character set utf8mb4"),
            "");
  // Covers the bigint minimum, the bigint unsigned maximum, a time over 24 hours with a fraction,
  // a negative time, year, bit and binary values, and a row that is null in every column except
  // id.
  ASSERT_EQ(db.Exec("insert into awkward values "
                    "(1, -128, 65535, 4294967295, -9223372036854775808, 18446744073709551615, 0.1, 1e20, "
                    "12345678901234567890.12345678, 999.99, '2024-02-29', '838:59:59.5', '1999-12-31 23:59:58.123456', "
                    "2024, b'1010101010', 'Käse; \\\"q\\\"', 'x', 'long text', x'00ff', x'0102', 'b', '{\\\"k\\\": 1}'),"
                    "(2, 0, 0, 0, 0, 0, -0.5, 0.37, -0.5, 0.00, '1000-01-01', '-01:02:03', '1899-12-29 06:00:00', "
                    "1901, b'0', '', '', '', '', '', 'a', 'null'),"
                    "(3, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, "
                    "null, null, null, null, null, null),"
                    "(4, 1, 2, 3, 4, 5, 1.5, 123456789012345.6, 0.0001, 1, '9999-12-31', '12:00:00', "
                    "'2038-01-19 03:14:07', 2000, b'1', 'y', 'z', 'w', 'v', 'u', 'a', '[]')"),
            "");
  QSqlQuery current(db.Db());
  // The name of the test database is read through the Qt connection. `finish` releases that query
  // before the tested source opens its own connection.
  ASSERT_TRUE(current.exec("select database()") && current.next());
  const std::string name = current.value(0).toString().toStdString();
  current.finish();
  // Connects as root over the local socket named in VX_TEST_MARIADB.
  const std::string conn = "mysql://root@localhost/" + name +
                           "?socket=" + Words("VX_TEST_MARIADB", "socket");
  TmoxExportUtil u;
  u.Silent = true;
  std::string err;
  ASSERT_TRUE(OpenQuery(u, conn, "select * from awkward order by id", err)) << err;
  ASSERT_NE(dynamic_cast<TMyQueryDataSet*>(u.DS), nullptr) << "the query was not read through the client library";
  // The size must equal the declared length 20, even though the table uses utf8mb4.
  EXPECT_EQ(u.DS->FieldByName("s").Size(), 20);
  EXPECT_EQ(u.DS->FieldByName("n").DataType(), TFieldType::ftFMTBcd);
  EXPECT_EQ(u.DS->FieldByName("ub").DataType(), TFieldType::ftLargeint);
  ExpectShortcutsAgree(*u.DS, "MariaDB");
  // Exact numbers, bits and texts read back as the server's own client shows them.
  const std::string client =
      RunClient("mariadb", {"--no-defaults", "-S", QString::fromStdString(Words("VX_TEST_MARIADB", "socket")), "-u",
                            "root", "-N", "-B", "-r", QString::fromStdString(name), "-e",
                            "select concat_ws('|', group_concat(ifnull(ub, '<null>') order by id separator '|'), "
                            "group_concat(ifnull(n, '<null>') order by id separator '|'), "
                            "group_concat(ifnull(b + 0, '<null>') order by id separator '|'), "
                            "group_concat(ifnull(s, '<null>') order by id separator '|')) from awkward"});
  // The client runs with --no-defaults so option files are ignored, -N to drop column names, -B
  // for batch output, and -r to print raw values. Columns 5, 8, 14 and 15 are ub, n, b and s. `b +
  // 0` turns the bit value into an integer, so b'1010101010' must read back as 682, b'0' as 0 and
  // b'1' as 1. ub must give 18446744073709551615 in row 1.
  EXPECT_EQ(Column(*u.DS, 5) + "|" + Column(*u.DS, 8) + "|" + Column(*u.DS, 14) + "|" + Column(*u.DS, 15) + "\n", client);
  // The connection is free again once the source is closed before its last row.
  std::string again = "select count(*) from awkward";
  // After First the source is on its first row and not at its end. Opening a new query must still
  // succeed, and must then read the count 4 from the same connection.
  u.DS->First();
  std::string ext, text;
  ASSERT_TRUE(u.OpenTable(again, 1, "", nullptr, nullptr, nullptr, ext, text, err)) << err;
  EXPECT_EQ(Column(*u.DS, 0), "4");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
