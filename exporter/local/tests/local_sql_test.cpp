/*
 * Tests the local SQL layer on a folder of files against an outside reference. A dBase table
 * written by a Python dbf script and a CSV file described by Schema.ini are queried through
 * TLocalSql, while the same rows are loaded into the sqlite3 shell to give the expected output.
 * Shell runs a command and flags a nonzero exit, Lines splits its output, and RowsOf prints a
 * dataset's rows with "|" between values and "<null>" for NULL, as the shell does once Peer sets
 * .separator and .nullvalue. Further tests cover the folder's table list, opening tables by name,
 * and errors on bad files and on statements other than one query.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "CodePage.h"
#include "LocalSql.h"
#include "LocalTestUtil.h"
#include "RestoreOnExit.h"
#include "ScratchDir.h"

using namespace localtest;

namespace {

// Returns the command's whole standard output; a failed exit status counts as a test failure, but
// the output read so far is still returned. If popen fails, the result is empty and no failure is
// recorded.
std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) ADD_FAILURE() << "failed: " << cmd << "\n" << out;
  }
  return out;
}

// Splits at '\n' and drops it, so "a\nb\n" gives "a" and "b": a trailing newline adds no empty
// line, and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

// Values go through Show, so NULL prints as "<null>", the same text Peer sets with .nullvalue.
std::vector<std::string> RowsOf(TDataSet& ds) {
  std::vector<std::string> rows;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::string line;
    for (int i = 0; i < ds.FieldCount(); ++i) line += (i ? "|" : "") + Show(ds.Fields(i).Value());
    rows.push_back(line);
  }
  return rows;
}

// A folder with a dBase table written by python3-dbf (an independent writer) and a CSV file
// described by Schema.ini; the same rows as CSV files for sqlite3's .import.
class LocalSql : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dbf file's text is in cp1252, so the ANSI code page is fixed to 1252; ansi_ restores the
    // previous code page when the test ends.
    codepage::SetAnsiCodePage(1252);
    Put(dir / "make.py", R"(import csv, datetime, dbf, sys
folder = sys.argv[1]
t = dbf.Table(folder + '/orders.dbf', 'id N(6,0); cust C(10); amount N(10,2); day D', dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
rows = []
for i in range(1, 301):
    row = (i, 'c%d' % (i % 7), (i * 37 % 1000) / 4, datetime.date(2024, 1, 1) + datetime.timedelta(days=i))
    t.append(row)
    rows.append(row)
t.close()
with open(folder + '/peer/orders.csv', 'w', newline='') as f:
    w = csv.writer(f)
    w.writerow(['id', 'cust', 'amount', 'day'])
    for r in rows:
        w.writerow([r[0], r[1], '%.2f' % r[2], r[3].isoformat()])
)");
    // The peer folder must exist before the script writes orders.csv into it.
    std::filesystem::create_directory(dir / "peer");
    // The script writes 300 orders with customer codes c0 to c6 from i % 7 and amounts (i * 37 %
    // 1000) / 4, so i = 3 gives 111 / 4 = 27.75. Code c6 has no customer, so its orders drop out
    // of the inner join.
    Shell(std::string(VX_SYSTEM_PYTHON) + " " + dir / "make.py" + " " + dir.path());
    // The rows include a quoted separator, doubled quotes, multibyte UTF-8 bytes and an empty last
    // value.
    const std::string customers =
        "cust,name,city\r\nc0,\"Smith, J.\",Oslo\r\nc1,Zo\xC3\xAB,Bergen\r\nc2,\"say \"\"hi\"\"\",Rome\r\n"
        "c3,Ann,Rome\r\nc4,Bob,\r\nc5,Cy,Oslo\r\n";
    Put(dir / "customers.csv", customers);
    Put(dir / "peer/customers.csv", customers);
    // CharacterSet=65001 declares the file as UTF-8, overriding the 1252 ANSI code page set above.
    Put(dir / "Schema.ini",
        "[customers.csv]\r\nColNameHeader=True\r\nFormat=CSVDelimited\r\nCharacterSet=65001\r\n"
        "Col1=cust Char Width 10\r\nCol2=name Char Width 30\r\nCol3=city Char Width 20\r\n");
    db = std::make_shared<TLocalDatabase>(dir.path());
  }

  // The query run by sqlite3 over the same rows loaded with .import.
  std::vector<std::string> Peer(const std::string& sql) {
    // Both CSV copies skip their header row; amount is REAL so that printf('%.2f') formats it the
    // same way on both sides.
    Put(dir / "peer/load.sql",
        "CREATE TABLE orders(id INTEGER, cust TEXT, amount REAL, day TEXT);\n"
        "CREATE TABLE customers(cust TEXT, name TEXT, city TEXT);\n"
        ".import --csv --skip 1 " + dir / "peer/orders.csv" + " orders\n"
        ".import --csv --skip 1 " + dir / "peer/customers.csv" + " customers\n"
        // The text driver reads an empty value as NULL; .import keeps it as an empty text.
        "UPDATE customers SET city = NULL WHERE city = '';\n"
        ".nullvalue <null>\n.separator |\n" + sql + ";\n");
    // The shell reads the script from standard input against an in-memory database; its output
    // lines are the expected rows.
    return Lines(Shell("sqlite3 -batch :memory: < " + dir / "peer/load.sql"));
  }

  RestoreOnExit<int> ansi_{codepage::AnsiCodePage(), codepage::SetAnsiCodePage};
  ScratchDir dir;
  std::shared_ptr<TLocalDatabase> db;
};

}  // namespace

TEST_F(LocalSql, JoinOfADbaseTableAndACsvFileGivesSqlite3sRows) {
  // Appending '' makes day a text value in both engines, so the two sides compare the same form.
  const std::string select =
      "SELECT o.id, c.name, printf('%.2f', o.amount) AS amount, o.day || '' AS day, c.city FROM ";
  const std::string rest =
      " WHERE o.amount > 100 AND (c.city IS NULL OR c.city <> 'Oslo') ORDER BY c.name, o.amount DESC, o.id";
  const std::vector<std::string> want = Peer(select + "orders o JOIN customers c ON c.cust = o.cust" + rest);
  // Guards against a vacuous comparison if the peer gave few or no rows.
  ASSERT_GT(want.size(), 50u);
  TLocalSql sql(db);
  // The same join written with file names, with quoted and bracketed names, and with bare table
  // names must resolve to the same two files.
  for (const std::string from : {"orders.dbf o JOIN customers.csv c ON c.cust = o.cust",
                                 "\"orders.dbf\" o JOIN [customers.csv] c ON c.cust = o.cust",
                                 "orders o JOIN customers c ON c.cust = o.cust"}) {
    SCOPED_TRACE(from);
    auto ds = sql.OpenQuery(select + from + rest);
    const std::vector<std::string> got = RowsOf(*ds);
    EXPECT_EQ(got.size(), want.size());
    // Rows are compared one by one so that a mismatch names its index; the loop stops at the
    // shorter list, and the size check above reports a difference in length.
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "row " << i;
  }
  auto grouped = sql.OpenQuery("SELECT cust, count(*), sum(id) FROM orders.dbf GROUP BY cust ORDER BY 1");
  EXPECT_EQ(RowsOf(*grouped), Peer("SELECT cust, count(*), sum(id) FROM orders GROUP BY cust ORDER BY 1"));
}

TEST_F(LocalSql, TablesOfTheFolderAreRecordSources) {
  // The expected list names each table with its extension, in this order.
  EXPECT_EQ(db->TableList(), (std::vector<std::string>{"orders.dbf", "customers.csv"}));
  // The lookup ignores case and the missing extension, and the opened table's Name is given
  // without the extension.
  auto t = db->OpenTable("CUSTOMERS");
  EXPECT_EQ(t->Name, "customers");
  EXPECT_EQ(t->RecordCount(), 6);
  t->Last();
  EXPECT_EQ(t->FieldByName("name").AsString(), "Cy");
  t->Prior();
  // The record before the last is c4, whose empty city reads as NULL.
  EXPECT_TRUE(t->FieldByName("city").IsNull());
  t->First();
  EXPECT_EQ(t->FieldByName("name").AsString(), "Smith, J.");
  auto o = db->OpenTable("orders");
  EXPECT_EQ(o->RecordCount(), 300);
  // A name that leads out of the folder is refused.
  EXPECT_THROW(db->OpenTable("../orders.dbf"), ELocalTableError);
}

TEST_F(LocalSql, AnUnreadableTableIsNamedAndLeavesTheOthersUsable) {
  Put(dir / "bad.csv", "a,b\n1,\"open\n");
  TLocalSql sql(db);
  try {
    auto ds = sql.OpenQuery("SELECT * FROM bad");
    RowsOf(*ds);
    ADD_FAILURE() << "bad.csv was read";
  } catch (const ELocalTableError& e) {
    EXPECT_NE(std::string(e.what()).find("bad.csv, line 2: a quoted value is not closed"), std::string::npos) << e.what();
  }
  EXPECT_EQ(RowsOf(*sql.OpenQuery("SELECT count(*) FROM customers")), std::vector<std::string>{"6"});
  // A write statement, two statements at once and ATTACH all throw, and ATTACH leaves no file
  // behind.
  EXPECT_THROW(sql.OpenQuery("DELETE FROM customers"), ELocalTableError);
  EXPECT_THROW(sql.OpenQuery("SELECT 1; SELECT 2"), ELocalTableError);
  EXPECT_THROW(sql.OpenQuery("ATTACH '" + dir / "x.db" + "' AS x"), ELocalTableError);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.db"));
}
