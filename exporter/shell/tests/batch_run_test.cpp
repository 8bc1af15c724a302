// The batch run against a database that the connection utility would open, played by tables in
// memory: masks over a server's table list, a cancelled login, a connection error, and the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "BatchRun.h"
#include "MemDataSet.h"
#include "ScratchDir.h"

namespace {

// Reads the file's bytes unchanged, CRLF line ends included.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A connection whose server lists four fixed tables; each OpenTable appends the name to the
// caller's vector and opens a new two-row data set, freeing the one opened before.
class TServerTables : public IBatchConnection {
 public:
  explicit TServerTables(std::vector<std::string>* opened) : opened_(opened) {}
  TDBDrv Kind() const override { return TDBDrv::ddPGSQL; }
  std::vector<std::string> TableList() override { return {"ORDERS", "OLD_ORDERS", "CUSTS", "public.Items"}; }
  TDataSet& OpenTable(const std::string& table, const std::string& sort) override {
    // Throws for any non-empty sort, so these runs pass only when tables are opened unsorted.
    if (!sort.empty()) throw std::runtime_error("no sort here");
    opened_->push_back(table);
    ds_ = std::make_unique<TMemDataSet>();
    ds_->Name = table;
    ds_->FieldDefs.Add({"ID", TFieldType::ftInteger, 0});
    ds_->FieldDefs.Add({"NAME", TFieldType::ftString, 8});
    ds_->AppendRow({TVariant::Integer(1), TVariant::String("a")});
    ds_->AppendRow({TVariant::Integer(2), TVariant::String("b")});
    ds_->Open();
    return *ds_;
  }
  TDataSet& OpenQuery(const std::string&) override { throw std::runtime_error("no queries"); }

 private:
  std::vector<std::string>* opened_;
  std::unique_ptr<TMemDataSet> ds_;
};

// One batch run: the test sets connect, Go runs the command line, and the request passed to
// Connect and the outcome are kept for the checks.
struct BatchCall {
  ScratchDir dir;
  std::vector<std::string> opened;
  TBatchSourceRequest request;
  std::function<std::unique_ptr<IBatchConnection>()> connect;
  TBatchOutcome outcome;

  void Go(std::vector<std::string> args) {
    TBatchEnvironment env;
    env.ProcessArgs = std::move(args);
    // The request is stored before connect runs, so it is kept even when connect throws or returns
    // null.
    env.Connect = [this](const TBatchSourceRequest& r) {
      request = r;
      return connect();
    };
    TExportRunState state;
    TBatchFlags flags;
    outcome = ProcessCommandLine({}, true, state, flags, TBatchHooks{}, env);
    EXPECT_FALSE(flags.ParamProcessing);
  }
};

// The mask *ORDERS matches ORDERS and OLD_ORDERS but not CUSTS or public.Items, and each match
// goes to its own CSV file named after the table; the password given both in the connection string
// and in -srcpassword must not reach the log.
TEST(BatchRun, ServerTablesByMaskGoToOneFileEach) {
  BatchCall r;
  r.connect = [&] { return std::make_unique<TServerTables>(&r.opened); };
  std::filesystem::create_directory(r.dir / "out");
  r.Go({"-export", "-srcdb=<constr>Driver={PostgreSQL Unicode};Server=h;PWD=Pw0rd9;", "-srctablename=*ORDERS",
        "-trgdb=" + (r.dir / "out"), "-exporttype=CSV", "-srcusername=u", "-srcpassword=Pw0rd9",
        "-logfile=" + (r.dir / "run.log")});
  ASSERT_FALSE(r.outcome.Failed) << r.outcome.Message;
  EXPECT_EQ(r.outcome.ExitCode, 0);
  EXPECT_EQ(r.opened, (std::vector<std::string>{"ORDERS", "OLD_ORDERS"}));
  EXPECT_EQ(r.request.UserName, "u");
  EXPECT_EQ(r.request.Password, "Pw0rd9");
  EXPECT_EQ(r.request.NameKind, TDBInfoNameType::dntConString);
  // No column names by default; the string is quoted, the number bare, and each row ends in CRLF.
  EXPECT_EQ(ReadFile(r.dir / "out/ORDERS.csv"), "1,\"a\"\r\n2,\"b\"\r\n");
  EXPECT_TRUE(std::filesystem::exists(r.dir / "out/OLD_ORDERS.csv"));
  const std::string log = ReadFile(r.dir / "run.log");
  EXPECT_EQ(log.find("Pw0rd9"), std::string::npos) << log;
  EXPECT_NE(log.find("ORDERS -> " + (r.dir / "out/ORDERS.csv") + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("2 tables exported.\r\n----\r\n"), std::string::npos) << log;
}

// A null connection is a cancelled login: the run ends without failure and with exit code 0, logs
// Aborted. and writes no target.
TEST(BatchRun, CancelledLoginEndsWithoutAnError) {
  BatchCall r;
  r.connect = [] { return std::unique_ptr<IBatchConnection>(); };
  r.Go({"-export", "-srcdb=<constr>DSN=x", "-srctablename=T",
        "-trgdb=" + (r.dir / "t.csv"), "-logfile=" + (r.dir / "run.log")});
  EXPECT_FALSE(r.outcome.Failed) << r.outcome.Message;
  EXPECT_EQ(r.outcome.ExitCode, 0);
  EXPECT_NE(ReadFile(r.dir / "run.log").find("\r\nAborted.\r\n----\r\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(r.dir / "t.csv"));
}

// A throwing connect fails the run with exit code 1; the log holds one error naming the source and
// one with the exception text.
TEST(BatchRun, ConnectionErrorEndsWithExitCodeOne) {
  BatchCall r;
  r.connect = []() -> std::unique_ptr<IBatchConnection> { throw std::runtime_error("server said no"); };
  r.Go({"-export", "-srcdb=<constr>DSN=x", "-srctablename=T", "-trgdb=" + (r.dir / "t.csv"),
        "-logfile=" + (r.dir / "run.log")});
  EXPECT_TRUE(r.outcome.Failed);
  EXPECT_EQ(r.outcome.ExitCode, 1);
  EXPECT_EQ(r.outcome.Message, "server said no");
  const std::string log = ReadFile(r.dir / "run.log");
  EXPECT_NE(log.find("\r\nError:\r\nUnable to connect 'DSN=x'.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nError:\r\nserver said no\r\n----\r\n"), std::string::npos) << log;
}

// With an update statement type and a key field, the SQL target must contain an UPDATE.
TEST(BatchRun, KeyFieldsOfAnUpdateScript) {
  BatchCall r;
  r.connect = [&] { return std::make_unique<TServerTables>(&r.opened); };
  r.Go({"-export", "-srcdb=<constr>DSN=x", "-srctablename=T", "-trgdb=" + (r.dir / "t.sql"),
        "-sqlstatementtype=update", "-keyfields=ID"});
  EXPECT_FALSE(r.outcome.Failed) << r.outcome.Message;
  EXPECT_NE(ReadFile(r.dir / "t.sql").find("UPDATE"), std::string::npos);
}

TEST(BatchRun, MappingsFromFilesAndOptions) {
  // After a [Destination_Field_Name=Source_Field_Name] line the pairs are turned round (B=A gives
  // A=B) and a later bracketed line is skipped; without that line the pairs stay as written.
  EXPECT_EQ(MappingsFromFileText("[Destination_Field_Name=Source_Field_Name]\r\nB=A\r\n\r\n[x]\r\nD=C\r\n"),
            (TStringList{"A=B", "C=D"}));
  EXPECT_EQ(MappingsFromFileText("A=B\n[Source]\nC=D\n"), (TStringList{"A=B", "C=D"}));
  // Option entries split at ';' and are trimmed at the ends only, so "E = F" keeps its inner
  // blanks while "=C" and "D" are dropped. Key fields split at ',' with blanks and empty parts
  // dropped.
  EXPECT_EQ(MappingsFromOption(" A=B ; =C;D; E = F"), (TStringList{"A=B", "E = F"}));
  EXPECT_EQ(SplitKeyFields(" ID , ,NAME,"), (std::vector<std::string>{"ID", "NAME"}));
}

}  // namespace
