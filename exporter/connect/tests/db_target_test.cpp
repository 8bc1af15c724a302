// Export into database tables on real servers: every export mode with key fields, on
// PostgreSQL, MariaDB, Firebird, SQLite and PostgreSQL through an ODBC driver. The table is read
// back by each server's own command-line client (psql, mariadb, isql-fb, sqlite3) and must hold
// exactly the awkward values sent, under table and column names made to break statements.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "ExportDBAccess.h"
#include "MemDataSet.h"
#include "SqlConnection.h"
#include "SqlQuote.h"
#include "TestDatabases.h"
#include "UnixODBC.h"
#include "ValueText.h"

using enum TFieldType;
using TEM = TExportMode;

namespace {

// Where the writer goes: a server through its native driver, or PostgreSQL through ODBC.
struct Target {
  TTestServer server;
  // Writer reads this only for PostgreSQL, and the instantiation pairs ODBC only with PostgreSQL.
  bool odbc = false;
};

// The suffix tells the two PostgreSQL cases apart in test names, e.g. PostgreSQLODBC.
std::string TargetName(const Target& t) { return std::string(ServerName(t.server)) + (t.odbc ? "ODBC" : ""); }

// Unlike the helper in TestDatabases, only an unset variable throws here; a set but empty one
// gives an empty map, and at() then throws on the missing key.
std::map<std::string, std::string> Words(const char* variable) {
  const char* v = std::getenv(variable);
  if (!v) throw std::runtime_error(std::string(variable) + " is not set");
  std::map<std::string, std::string> out;
  std::istringstream in(v);
  for (std::string w; in >> w;)
    if (auto eq = w.find('='); eq != std::string::npos) out[w.substr(0, eq)] = w.substr(eq + 1);
  return out;
}

// The MariaDB connection was opened on the configured database and then switched with use, so its
// recorded name is not the private one and the server is asked; the other servers report the name
// or file they opened.
std::string DbName(TTestDatabase& db) {
  if (db.Server() != TTestServer::MariaDB) return db.Db().databaseName().toStdString();
  QSqlQuery q(db.Db());
  q.exec("select database()");
  q.next();
  return q.value(0).toString().toStdString();
}

// A writer of the target's layer, connected to the test database.
std::unique_ptr<TMoxExportQtSql> Writer(const Target& t, TTestDatabase& db) {
  // The name is looked up before the writer is built, because every branch below pastes it into
  // its connection settings.
  const std::string name = DbName(db);
  std::unique_ptr<TMoxExportQtSql> w;
  if (t.server == TTestServer::Firebird) {
    w = NewDatabaseWriter(TDBInfoBaseType::dbtIB);
    w->DBName = name;
    w->UserName = "SYSDBA";
    w->DBInfoNameType = TDBInfoNameType::dntFile;
  } else {
    auto ado = std::make_unique<TMoxExportADO>();
    switch (t.server) {
      case TTestServer::PostgreSQL: {
        const auto pg = Words("VX_TEST_PG");
        // The ODBC form names the driver for the driver manager that main registers with
        // UseUnixODBC; the other form is space-separated keyword=value pairs.
        ado->ConnectionString =
            t.odbc ? "Driver={PostgreSQL Unicode};Servername=" + pg.at("host") + ";Port=" + pg.at("port") +
                         ";Database=" + name + ";UID=" + pg.at("user")
                   : "host=" + pg.at("host") + " port=" + pg.at("port") + " dbname=" + name + " user=" + pg.at("user");
        break;
      }
      case TTestServer::MariaDB:
        ado->ConnectionString = "mariadb://root@localhost/" + name + "?socket=" + Words("VX_TEST_MARIADB").at("socket");
        break;
      case TTestServer::SQLite:
        ado->ConnectionString = "sqlite:" + name;
        break;
      default:
        break;
    }
    w = std::move(ado);
  }
  w->PromptDropTarget = w->PromptEmptyTarget = false;
  return w;
}

// One source row: an empty optional becomes a NULL cell in Source and "~" in Expected. amount is
// decimal text, so its exact digits reach the decimal field.
struct Row {
  std::int64_t id;
  std::optional<std::string> name, note;
  std::optional<double> price;
  std::optional<std::string> amount;
  std::optional<TDateTime> d, t, dt;
  std::optional<bool> ok;
};

TDateTime Day(int y, int m, int d) {
  TDateTime v = 0;
  EncodeDate(y, m, d, v);
  return v;
}
TDateTime Clock(int h, int n, int s, int ms) { return EncodeTime(h, n, s, ms); }
// A date-time whose time part adds to the day (dates before 1899-12-30 count backwards).
TDateTime At(int y, int m, int d, int h, int n, int s, int ms) {
  // With Day(1899, 12, 29) = -1 and a 12:00 time of 0.5, the result is -1 - 0.5 = -1.5, not -0.5.
  const TDateTime day = Day(y, m, d);
  return day < 0 ? day - Clock(h, n, s, ms) : day + Clock(h, n, s, ms);
}

// Grows numbered lines until at least 20000 bytes, each carrying quotes, backslashes, comment and
// statement markers, a tab and multi-byte UTF-8, ending in turn with CRLF, LF and CR (i % 3 = 0,
// 1, 2), so any line-ending conversion shows in the hex comparison.
std::string LongText() {
  std::string out;
  for (int i = 0; out.size() < 20000; ++i)
    out += "line " + std::to_string(i) + " 'q' \"dq\" \\ \\' */ /* -- # ; \t \xF0\x9F\x98\x80 Gr\xC3\xBC\xC3\x9F" "e" +
           (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
  return out;
}

// NUL goes only to servers whose texts hold it.
bool HoldsNul(TTestServer s) { return s == TTestServer::MariaDB || s == TTestServer::SQLite; }

std::vector<Row> AwkwardRows(TTestServer server) {
  // The string has length 3 with its middle NUL on the servers that keep one, and is plain ab
  // elsewhere, so the sent and the expected value agree on every server.
  const std::string nul = HoldsNul(server) ? std::string("a\0b", 3) : std::string("ab");
  // Row 4 is NULL in every column but its key; row 5 has empty texts, which must stay apart from
  // NULL; rows 1 and 2 have dates before 1899-12-30, and row 2 has a negative zero price.
  return {
      {123456789012345678, "O'Brien \\' \t \"dq\" -- x /* y */ ;", LongText(), 0.30000000000000004,
       "12345678901234.5678", Day(1850, 6, 15), Clock(12, 34, 56, 250), At(1899, 12, 31, 12, 34, 56, 250), true},
      {-2, "ends with a backslash\\", "<moxExportRowBreak> '); DROP TABLE x; --", -0.0, "-0.0001", Day(1000, 1, 1),
       Clock(0, 0, 0, 0), At(1000, 1, 1, 0, 0, 0, 0), false},
      {3, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83 \xF0\x9F\x98\x80 " + nul, "{{{NAME}}} ? :A1 $1 %s", 1e300, "0",
       Day(9999, 12, 31), Clock(23, 59, 59, 0), At(2024, 2, 29, 23, 59, 59, 0), false},
      {4, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {5, "", "", -123456789012345.0, "99999999999999.9999", Day(1970, 1, 1), Clock(1, 2, 3, 0),
       At(1970, 1, 1, 0, 0, 1, 0), true},
  };
}

// The order of these fields is the column order that ReadBack and Expected use by index: ID, NAME,
// NOTE, PRICE, AMOUNT, D, T, DT, OK.
std::unique_ptr<TMemDataSet> Source(const std::vector<Row>& rows) {
  auto ds = std::make_unique<TMemDataSet>();
  ds->FieldDefs.Add({"ID", ftLargeint, 0});
  ds->FieldDefs.Add({"NAME", ftString, 60});
  ds->FieldDefs.Add({"NOTE", ftMemo, 0});
  ds->FieldDefs.Add({"PRICE", ftFloat, 0});
  ds->FieldDefs.Add({"AMOUNT", ftFMTBcd, 4, false, 18});
  ds->FieldDefs.Add({"D", ftDate, 0});
  ds->FieldDefs.Add({"T", ftTime, 0});
  ds->FieldDefs.Add({"DT", ftDateTime, 0});
  ds->FieldDefs.Add({"OK", ftBoolean, 0});
  // Both lambdas map an empty optional to a default TVariant, the NULL cell.
  auto text = [](const std::optional<std::string>& s) { return s ? TVariant::String(*s) : TVariant(); };
  auto date = [](const std::optional<TDateTime>& v) { return v ? TVariant::DateTime(*v) : TVariant(); };
  for (const Row& r : rows)
    ds->AppendRow({TVariant::Integer(r.id), text(r.name), text(r.note),
                   r.price ? TVariant::Float(*r.price) : TVariant(),
                   r.amount ? TVariant::Decimal(*r.amount) : TVariant(), date(r.d), date(r.t), date(r.dt),
                   r.ok ? TVariant::Boolean(*r.ok) : TVariant()});
  ds->Open();
  return ds;
}

// Destination names that break statements which paste them: quotes of every dialect,
// comment and statement markers, a placeholder, blanks, a reserved word.
const char* const kTable = "t'x \"y\";--";
// The source side of each pair is a field of Source, in the same order; only the destination names
// are hostile.
TStringList AdversarialMappings() {
  return {"ID=ID",        "NAME=it's \"name\"", "NOTE=select", "PRICE=a?b",  "AMOUNT=:A1",
          "D=date",       "T=x`y",              "DT=[dt]",     "OK=ok -- c"};
}

// Upper-case hex of each byte, high nibble first: byte 0x27 gives "27". Comparing as hex makes
// NUL, CR and trailing blanks visible and exact.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// These two predicates carry the per-server differences that Expected predicts and ReadBack
// observes: the sign of a zero double, and milliseconds in times.
bool KeepsNegativeZero(TTestServer s) { return s == TTestServer::PostgreSQL || s == TTestServer::Firebird; }
bool KeepsFractions(TTestServer s) { return s != TTestServer::MariaDB; }

std::string Two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }
std::string DateText(TDateTime v) {
  int y, m, d;
  DecodeDate(v, y, m, d);
  std::string year = std::to_string(y);
  // Pads short years to four digits so they match the clients' output: 999 becomes 0999, while
  // 1000 stays as it is.
  year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
  return year + "-" + Two(m) + "-" + Two(d);
}
std::string TimeText(TDateTime v, bool fractions) {
  int h, n, s, ms;
  DecodeTime(v, h, n, s, ms);
  std::string out = Two(h) + ":" + Two(n) + ":" + Two(s);
  // Milliseconds are added only when the server keeps them and they are nonzero, matching
  // ReadBack, which drops a .000 fraction.
  if (fractions && ms) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03d", ms);
    out += buf;
  }
  return out;
}

// A decimal text without trailing zeros after its point ("1.5000" -> "1.5", "2.0" -> "2").
std::string Canonical(std::string s) {
  // Zeros are stripped only when there is a point, so "100" stays "100"; "-0.0000" strips to "-0"
  // and then becomes "0", while "-0.0001" is unchanged.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

// One row in the form both sides are compared in: exact texts (hex), dates and times as text,
// numbers by value where the client prints them rounded.
struct Seen {
  std::vector<std::string> cells;
  bool operator==(const Seen&) const = default;
};
// Cells longer than 80 bytes print their first 80 and their length, so failures involving the
// 20000-byte note stay readable.
std::ostream& operator<<(std::ostream& o, const Seen& s) {
  for (const std::string& c : s.cells) o << (c.size() > 80 ? c.substr(0, 80) + "...(" + std::to_string(c.size()) + ")" : c) << "|";
  return o;
}

// Doubles the client printed with fewer digits compare by value.
std::string PriceCell(double v, TTestServer server) {
  // Zero is handled first because %.15g would print a negative zero as -0, and only PostgreSQL and
  // Firebird are expected to keep its sign. Other values go to 15 significant digits on both
  // sides, so 0.30000000000000004 becomes 0.3 whatever the client printed.
  if (v == 0) return KeepsNegativeZero(server) && std::signbit(v) ? "-0" : "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

Seen Expected(const Row& r, TTestServer server) {
  const std::string null = "~";
  Seen s;
  s.cells.push_back(std::to_string(r.id));
  s.cells.push_back(r.name ? Hex(*r.name) : null);
  s.cells.push_back(r.note ? Hex(*r.note) : null);
  s.cells.push_back(r.price ? PriceCell(*r.price, server) : null);
  // For SQLite the amount is compared as a double, the way ReadBack reparses its printf output;
  // the other servers compare the decimal text without trailing zeros.
  s.cells.push_back(r.amount ? (server == TTestServer::SQLite ? PriceCell(std::strtod(r.amount->c_str(), nullptr), server)
                                                              : Canonical(*r.amount))
                             : null);
  s.cells.push_back(r.d ? DateText(*r.d) : null);
  s.cells.push_back(r.t ? TimeText(*r.t, KeepsFractions(server)) : null);
  s.cells.push_back(r.dt ? DateText(*r.dt) + " " + TimeText(*r.dt, KeepsFractions(server)) : null);
  // Booleans compare as 1 and 0, the form that finish in ReadBack reduces every server's spelling
  // to.
  s.cells.push_back(r.ok ? (*r.ok ? "1" : "0") : null);
  return s;
}

// The rows are taken by value and sorted by ID, because every readback query orders by its first
// column.
std::vector<Seen> Expected(std::vector<Row> rows, TTestServer server) {
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  std::vector<Seen> out;
  for (const Row& r : rows) out.push_back(Expected(r, server));
  return out;
}

// Each inner single quote is closed, escaped and reopened: it's becomes 'it'\''s'.
std::string Shell(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `sql` with the server's own client; the lines it printed.
std::vector<std::string> Client(TTestDatabase& db, const std::string& sql) {
  // One directory per process keeps concurrent test programs apart; it is removed after each call,
  // once the log has been read.
  const std::string dir = std::filesystem::temp_directory_path() / ("vx_dbt_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/q.sql", log = dir + "/out.txt";
  std::ofstream(file, std::ios::binary) << sql;
  const std::string name = DbName(db);
  std::string cmd;
  switch (db.Server()) {
    case TTestServer::SQLite:
      // -nullvalue '~' here and null=~ for psql print NULL as the marker Expected uses; MariaDB
      // and Firebird print their own words, which finish maps to ~.
      cmd = "sqlite3 -bail -separator '|' -nullvalue '~' " + Shell(name) + " < " + Shell(file);
      break;
    case TTestServer::PostgreSQL: {
      const auto pg = Words("VX_TEST_PG");
      cmd = "psql -X -q -A -t -F '|' -P null=~ -v ON_ERROR_STOP=1 " +
            Shell("host=" + pg.at("host") + " port=" + pg.at("port") + " user=" + pg.at("user") + " dbname=" + name) +
            " -f " + Shell(file);
      break;
    }
    case TTestServer::MariaDB:
      cmd = "mariadb --no-defaults -S " + Shell(Words("VX_TEST_MARIADB").at("socket")) +
            " -u root --default-character-set=utf8mb4 --batch --skip-column-names " + name + " < " + Shell(file);
      break;
    case TTestServer::Firebird:
      cmd = "isql-fb -q -bail -user SYSDBA -ch UTF8 -i " + Shell(file) + " " + Shell(name);
      break;
  }
  const bool fb = db.Server() == TTestServer::Firebird;
  // The test's connection to the Firebird file is closed while the client runs and reopened
  // afterwards, so only one process holds the file at a time.
  if (fb) db.Db().close();
  // Standard output and error go to one log, so a nonzero exit throws with the client's own
  // messages.
  const int rc = std::system((cmd + " > " + Shell(log) + " 2>&1").c_str());
  if (fb) db.Db().open();
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::filesystem::remove_all(dir);
  if (rc != 0) {
    std::string all;
    for (auto& l : lines) all += l + "\n";
    throw std::runtime_error("client failed: " + all);
  }
  return lines;
}

std::string QuoteFor(TTestServer s, const std::string& name) {
  // MariaDB gets backticks and every other server double quotes, matching how each query below
  // names the columns.
  return QuoteIdentifier(name, s == TTestServer::MariaDB ? TQuoteStyle::Backtick : TQuoteStyle::Double);
}

// The table as the client prints it: one Seen per row, in ID order. The columns are found in
// the catalog (the writer may have made the names legal for the server).
std::vector<Seen> ReadBack(TTestDatabase& db, const std::string& table) {
  const TTestServer s = db.Server();
  const std::vector<std::string> cols = db.Columns(table);
  // One column per mapping; the fixed positions below rely on the catalog order following Source's
  // field order.
  if (cols.size() != 9) throw std::runtime_error("the table has " + std::to_string(cols.size()) + " columns");
  std::vector<std::string> c;
  for (const std::string& name : cols) c.push_back(QuoteFor(s, name));
  const std::string t = QuoteFor(s, table);
  std::string sql;
  switch (s) {
    case TTestServer::PostgreSQL:
      // Texts are converted to UTF-8 and hex-encoded by the server, numbers are cast to text,
      // dates and date-times are formatted with to_char down to milliseconds, and the Boolean is
      // cast to int.
      sql = "select " + c[0] + ", encode(convert_to(" + c[1] + ", 'UTF8'), 'hex'), encode(convert_to(" + c[2] +
            ", 'UTF8'), 'hex'), " + c[3] + "::text, " + c[4] + "::text, to_char(" + c[5] + ", 'YYYY-MM-DD'), " + c[6] +
            "::text, to_char(" + c[7] + ", 'YYYY-MM-DD HH24:MI:SS.MS'), " + c[8] + "::int from " + t + " order by 1;\n";
      break;
    case TTestServer::MariaDB:
      // hex() gives the text bytes, and adding 0 prints the last column as a number.
      sql = "select " + c[0] + ", hex(" + c[1] + "), hex(" + c[2] + "), " + c[3] + ", " + c[4] + ", " + c[5] + ", " +
            c[6] + ", " + c[7] + ", " + c[8] + "+0 from " + t + " order by 1;\n";
      break;
    case TTestServer::SQLite:
    {
      // hex() and printf() of NULL give an empty text: NULL is asked for first.
      auto nz = [&](const std::string& expr, const std::string& col) {
        // The CASE keeps a NULL text or number NULL, so it prints as ~ instead of an empty cell
        // that would look like an empty text.
        return "case when " + col + " is null then null else " + expr + " end";
      };
      // %.17g prints every digit of a double, so number() can reparse it exactly.
      sql = "select " + c[0] + ", " + nz("hex(" + c[1] + ")", c[1]) + ", " + nz("hex(" + c[2] + ")", c[2]) + ", " +
            nz("printf('%.17g', " + c[3] + ")", c[3]) + ", " + nz("printf('%.17g', " + c[4] + ")", c[4]) + ", " + c[5] +
            ", " + c[6] + ", " + c[7] + ", " + c[8] + " from " + t + " order by 1;\n";
    }
      break;
    case TTestServer::Firebird:
      // set list on prints each column on its own line as alias and value; the aliases C0 to C8
      // are what the parser below looks for. Texts are cast to the octets character set to come
      // out as bytes.
      sql = "set list on;\nselect " + c[0] + " as C0, cast(" + c[1] + " as varchar(400) character set octets) as C1, cast(" +
            c[2] + " as varchar(32000) character set octets) as C2, " + c[3] + " as C3, " + c[4] + " as C4, " + c[5] +
            " as C5, " + c[6] + " as C6, " + c[7] + " as C7, " + c[8] + " as C8 from " + t + " order by 1;\n";
      break;
  }
  const std::vector<std::string> lines = Client(db, sql);
  std::vector<Seen> out;
  // Reparses a printed double and prints it again as PriceCell does, so the client's "0.3" and
  // "0.30000000000000004" both become 0.3.
  auto number = [&](std::string v) {
    if (v == "~") return v;
    const double x = std::strtod(v.c_str(), nullptr);
    return PriceCell(x, s);
  };
  auto finish = [&](std::vector<std::string> cells) {
    // Maps MariaDB's and Firebird's spellings of NULL to the common ~.
    for (std::string& v : cells)
      if (v == "NULL" || v == "<null>") v = "~";
    // Hex texts: an empty text is empty hex, NULL stays NULL.
    for (int i : {1, 2}) {
      // Upper-cased to match Hex, since PostgreSQL's encode prints lower case.
      std::string& v = cells[static_cast<std::size_t>(i)];
      for (char& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    cells[3] = number(cells[3]);
    // SQLite's amount went out as a double and is compared like the price; the others are compared
    // as decimal text without trailing zeros.
    cells[4] = s == TTestServer::SQLite ? number(cells[4]) : Canonical(cells[4]);
    // Times: whole seconds print without fractions, milliseconds with three digits.
    for (int i : {6, 7}) {
      std::string& v = cells[static_cast<std::size_t>(i)];
      if (v == "~") continue;
      const std::size_t dot = v.find('.');
      // A fraction is padded or cut to three digits: .25 becomes .250, .2500 becomes .250, and
      // .000 is dropped entirely.
      if (dot != std::string::npos) {
        std::string frac = v.substr(dot + 1);
        frac.resize(3, '0');
        v = v.substr(0, dot) + (frac == "000" ? "" : "." + frac);
      }
    }
    std::string& ok = cells[8];
    // Firebird 3 tables keep a Boolean as its first letter (the type the table was made with).
    if (ok == "t" || ok == "T" || ok == "true" || ok == "TRUE" || ok == "<true>") ok = "1";
    // Each server's spelling of false becomes 0, matching Expected.
    if (ok == "f" || ok == "F" || ok == "false" || ok == "FALSE" || ok == "<false>") ok = "0";
    out.push_back({cells});
  };
  if (s == TTestServer::Firebird) {
    std::vector<std::string> cells;
    for (const std::string& line : lines) {
      // Only lines starting with C and a digit hold a column; the two-character alias is skipped
      // along with the padding blanks after it, and every nine values close one record.
      if (line.size() < 3 || line[0] != 'C' || !std::isdigit(static_cast<unsigned char>(line[1]))) continue;
      std::string v = line.substr(2);
      const std::size_t start = v.find_first_not_of(' ');
      v = start == std::string::npos ? std::string() : v.substr(start);
      cells.push_back(v);
      if (cells.size() == 9) {
        finish(cells);
        cells.clear();
      }
    }
    return out;
  }
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    std::vector<std::string> cells;
    // mariadb --batch separates columns with tabs; psql and sqlite3 were told to use '|'.
    const char sep = s == TTestServer::MariaDB ? '\t' : '|';
    std::size_t pos = 0;
    for (;;) {
      const std::size_t next = line.find(sep, pos);
      // Empty fields are kept, so an empty hex text is an empty cell, not a missing one; at the
      // last field next is npos, and the count takes the rest of the line.
      cells.push_back(line.substr(pos, next - pos));
      if (next == std::string::npos) break;
      pos = next + 1;
    }
    // Texts are read back as hex precisely so that no separator inside a value can change the
    // count.
    if (cells.size() != 9) throw std::runtime_error("unreadable line: " + line);
    finish(cells);
  }
  return out;
}

// The table name as the catalog holds it (the one the writer created).
std::string StoredTable(TTestDatabase& db) {
  // Exactly one table is expected, so the name the writer made for kTable is found without knowing
  // how it was made legal.
  const std::vector<std::string> tables = db.Tables();
  if (tables.size() != 1) throw std::runtime_error("expected one table, found " + std::to_string(tables.size()));
  return tables.front();
}

struct RunResult {
  bool created = false;
  unsigned affected = 0;
};

// One run of a writer: connect, create or clear, then the rows.
RunResult Export(const Target& target, TTestDatabase& db, TEM mode, const std::vector<Row>& rows,
              bool sql_commands = true, int commit_interval = 2) {
  // Each run builds a fresh data set and writer. With the default CommitInterval of 2, the five
  // awkward rows span three commits: 2, 2 and 1.
  auto ds = Source(rows);
  auto w = Writer(target, db);
  w->ExportMode = mode;
  w->TargetTableName = kTable;
  w->SetMappings(AdversarialMappings());
  // Blanks and a trailing comma in the key list check that the writer still finds the single key
  // ID.
  w->SetKeyFieldsCommaSeparated(" ID ,");
  w->CommitInterval = commit_interval;
  w->SQLCommandExport = sql_commands;
  w->Dataset = ds.get();
  if (!w->Connect()) throw std::runtime_error("no connection");
  bool skip = false, cancel = false;
  RunResult r;
  // When CreateTarget returns false no rows are written and created stays false; the create-only
  // and replace steps of the test expect exactly that.
  if (w->CreateTarget(skip, cancel)) {
    w->OpenTarget();
    w->ExportToDB();
    r.created = true;
  }
  r.affected = w->RowsAffected();
  return r;
}

class DBTarget : public ::testing::TestWithParam<Target> {};

}  // namespace

TEST_P(DBTarget, EveryModeLeavesTheRowsSent) {
  const Target target = GetParam();
  const TTestServer server = target.server;
  TTestDatabase db(server);
  const std::vector<Row> rows = AwkwardRows(server);

  // Create: the table and no rows.
  RunResult r = Export(target, db, TEM::emCreate, rows);
  // Create only: the writer must not go on to write rows, and the table must exist and be empty.
  EXPECT_FALSE(r.created);
  const std::string table = StoredTable(db);
  EXPECT_EQ(db.CountRows(QuoteFor(server, table)), 0);

  // Create and insert into a table that exists: the server's own error, nothing written.
  EXPECT_ANY_THROW(Export(target, db, TEM::emCreateInsert, rows));

  // Append every awkward row.
  r = Export(target, db, TEM::emAppend, rows);
  // Append writes all five rows, and the readback must match them byte for byte.
  EXPECT_EQ(r.affected, rows.size());
  EXPECT_EQ(ReadBack(db, table), Expected(rows, server));

  // Update: each row gets the values of the next one, keyed by ID.
  std::vector<Row> changed = rows;
  // Row i takes row i+1's values and keeps its own ID, and the last wraps to the first: the row
  // with ID 5 gets row 1's values.
  for (std::size_t i = 0; i < changed.size(); ++i) {
    changed[i] = rows[(i + 1) % rows.size()];
    changed[i].id = rows[i].id;
  }
  r = Export(target, db, TEM::emUpdate, changed);
  EXPECT_EQ(r.affected, rows.size());
  EXPECT_EQ(ReadBack(db, table), Expected(changed, server));

  // Append or update: one row changed back, one new.
  std::vector<Row> merge = {rows[0], rows[1]};
  // merge[0] puts row 1's original values back under its own ID, and merge[1] carries row 2's
  // values under the new ID 99, so two rows count and the table gains one.
  merge[1].id = 99;
  r = Export(target, db, TEM::emAppendUpdate, merge);
  EXPECT_EQ(r.affected, 2u);
  std::vector<Row> after = changed;
  after[0] = rows[0];
  after.push_back(merge[1]);
  EXPECT_EQ(ReadBack(db, table), Expected(after, server));

  // Delete two rows and one whose key matches none.
  std::vector<Row> gone = {after[1], after[3], rows[0]};
  // after[1] and after[3] have IDs -2 and 4; rows[0] under ID 777 matches nothing, so only two
  // deletions count.
  gone[2].id = 777;
  r = Export(target, db, TEM::emDelete, gone);
  EXPECT_EQ(r.affected, 2u);
  std::vector<Row> left;
  for (const Row& x : after)
    if (x.id != after[1].id && x.id != after[3].id) left.push_back(x);
  EXPECT_EQ(ReadBack(db, table), Expected(left, server));

  // Empty and insert, through the target's own record (cell rules).
  r = Export(target, db, TEM::emEmptyInsert, rows, false);
  // Passing false for sql_commands sends this run through the writer's record path rather than SQL
  // commands.
  EXPECT_EQ(r.affected, rows.size());
  EXPECT_EQ(ReadBack(db, table), Expected(rows, server));

  // Replace and insert: the table made again, the rows once.
  r = Export(target, db, TEM::emReplaceInsert, rows, true, 0);
  // A commit interval of 0 is passed for this run, and all five rows must still arrive exactly
  // once.
  EXPECT_EQ(r.affected, rows.size());
  EXPECT_EQ(ReadBack(db, table), Expected(rows, server));

  // Replace: a new empty table.
  r = Export(target, db, TEM::emReplace, rows);
  // Replace alone, like create, must leave an empty table.
  EXPECT_FALSE(r.created);
  EXPECT_EQ(db.CountRows(QuoteFor(server, StoredTable(db))), 0);
}

// A row the target refuses in the middle of the run: the batches before it stay, the message
// names the record and the column, and RowsAffected counts the committed rows only.
TEST_P(DBTarget, FailedRowLeavesWholeBatches) {
  const Target target = GetParam();
  const TTestServer server = target.server;
  TTestDatabase db(server);
  // SQLite does not enforce a varchar length, so a check constraint makes it refuse the long name
  // like the other servers do.
  const std::string check = server == TTestServer::SQLite ? " check (length(NAME) <= 10)" : "";
  ASSERT_EQ(db.Exec("create table TEN (ID integer, NAME varchar(10)" + check + ")"), "");
  std::vector<Row> rows;
  for (int i = 1; i <= 250; ++i) {
    Row r{i, "n" + std::to_string(i), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
          std::nullopt, std::nullopt};
    // The 20-character name does not fit the 10-character column. With commits every 100 rows,
    // rows 1 to 200 are committed and rows 201 to 229 share the failing batch, so 200 remain.
    if (i == 230) r.name = "a name much too long";
    rows.push_back(r);
  }
  auto ds = Source(rows);
  auto w = Writer(target, db);
  w->ExportMode = TEM::emAppend;
  w->TargetTableName = "TEN";
  w->SetMappings({"ID=ID", "NAME=NAME"});
  w->CommitInterval = 100;
  w->Dataset = ds.get();
  ASSERT_TRUE(w->Connect());
  bool skip = false, cancel = false;
  ASSERT_TRUE(w->CreateTarget(skip, cancel));
  w->OpenTarget();
  try {
    w->ExportToDB();
    FAIL() << "the run went through";
  } catch (const std::exception& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("Record 230"), std::string::npos) << what;
    EXPECT_NE(what.find("column 'NAME'"), std::string::npos) << what;
  }
  EXPECT_EQ(w->RowsAffected(), 200u);
  w.reset();
  const std::string count_sql = "select count(*), min(ID), max(ID) from TEN;\n";
  const std::vector<std::string> lines = Client(db, server == TTestServer::Firebird ? "set list on;\n" + count_sql : count_sql);
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  // The server's own client has to see the 200 rows as well, not just the Qt connection.
  EXPECT_NE(all.find("200"), std::string::npos) << all;
  EXPECT_EQ(db.CountRows("TEN"), 200);
}

// Record-source mode cuts a text to its column and writes a Boolean into a number as 1 or 0.
TEST_P(DBTarget, CellRulesOfTheTargetRecord) {
  const Target target = GetParam();
  const TTestServer server = target.server;
  TTestDatabase db(server);
  ASSERT_EQ(db.Exec("create table CELLS (ID integer, NAME varchar(255), FLAG integer)"), "");
  auto ds = std::make_unique<TMemDataSet>();
  ds->FieldDefs.Add({"ID", ftInteger, 0});
  ds->FieldDefs.Add({"NAME", ftString, 400});
  ds->FieldDefs.Add({"FLAG", ftBoolean, 0});
  // 300 x's plus three blanks exceed 255. Servers that enforce the size keep 255 and report one
  // cut; "short   " reads back as 5, so trailing blanks are removed before the length counts.
  ds->AppendRow({TVariant::Integer(1), TVariant::String(std::string(300, 'x') + "   "), TVariant::Boolean(true)});
  ds->AppendRow({TVariant::Integer(2), TVariant::String("short   "), TVariant::Boolean(false)});
  ds->AppendRow({TVariant::Integer(3), TVariant(), TVariant()});
  ds->Open();
  auto w = Writer(target, db);
  w->ExportMode = TEM::emAppend;
  w->TargetTableName = "CELLS";
  w->SetMappings({"ID=ID", "NAME=NAME", "FLAG=FLAG"});
  w->SQLCommandExport = false;
  w->Dataset = ds.get();
  std::vector<std::string> cut;
  w->OnValueTruncated = [&](TMoxExport2DB&, const std::string& column, int row) {
    cut.push_back(column + "@" + std::to_string(row));
  };
  ASSERT_TRUE(w->Connect());
  bool skip = false, cancel = false;
  ASSERT_TRUE(w->CreateTarget(skip, cancel));
  w->OpenTarget();
  w->ExportToDB();
  EXPECT_EQ(w->RowsAffected(), 3u);
  w.reset();
  // Length functions differ by server, and char_length counts characters on MariaDB and Firebird.
  const std::string sql = "select ID, " + std::string(server == TTestServer::PostgreSQL ? "length(NAME)" :
                                                      server == TTestServer::MariaDB  ? "char_length(NAME)" :
                                                      server == TTestServer::Firebird ? "char_length(NAME)" : "length(NAME)") +
                          ", FLAG from CELLS order by ID;\n";
  std::vector<std::string> lines = Client(db, server == TTestServer::Firebird ? "set list on;\n" + sql : sql);
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  // Each server prints its own layout; the values in order are what counts.
  std::vector<std::string> values;
  std::istringstream in(all);
  // Header words and lone separators are dropped, so the three output layouts reduce to the same
  // value sequence.
  for (std::string word; in >> word;)
    if (word != "ID" && word != "FLAG" && word.find("LENGTH") == std::string::npos && word != "|") values.push_back(word);
  std::string joined;
  for (const std::string& v : values) joined += v + " ";
  // Separators still inside words become blanks, so the second pass splits "1|255|1" into three
  // values.
  for (char& c : joined)
    if (c == '|' || c == '\t') c = ' ';
  std::istringstream again(joined);
  values.clear();
  for (std::string word; again >> word;) values.push_back(word == "NULL" || word == "<null>" ? "~" : word);
  // SQLite keeps a text of any length whatever size a column declares: nothing is cut there.
  const bool sized = server != TTestServer::SQLite;
  // Each row reads ID, length, flag: 1 255 1, then 2 5 0, then 3 ~ ~ for the NULL name and flag.
  EXPECT_EQ(values, (std::vector<std::string>{"1", sized ? "255" : "300", "1", "2", "5", "0", "3", "~", "~"})) << all;
  EXPECT_EQ(cut, sized ? std::vector<std::string>{"NAME@1"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Servers, DBTarget,
                         ::testing::Values(Target{TTestServer::SQLite}, Target{TTestServer::PostgreSQL},
                                           Target{TTestServer::MariaDB}, Target{TTestServer::Firebird},
                                           Target{TTestServer::PostgreSQL, true}),
                         [](const auto& info) { return TargetName(info.param); });

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Registered before any test runs, so the PostgreSQL ODBC target's driver discovery goes to
  // unixODBC.
  UseUnixODBC();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
