/*
 * Builds the batch connector that opens sources through the connection utility. The returned
 * function hands folders and files of known table kinds to the local connector. For everything
 * else it sets up the utility and connects by interface: BDE, InterBase, or ADO for any other. The
 * resulting connection is wrapped in TUtilConnection, whose listing and opening calls go back
 * through the same utility object.
 */
#include "UtilConnector.h"

#include <filesystem>
#include <stdexcept>

#include "ExportUtil.h"

namespace {

class TUtilConnection : public IBatchConnection {
 public:
  TUtilConnection(TmoxExportUtil& util, TDBConnection* connection, TDBDrv kind, TDBInfoNameType name_kind,
                  std::string name, TDBInfoBaseType base)
      : util_(util), connection_(connection), kind_(kind), name_kind_(name_kind), name_(std::move(name)), base_(base) {}

  TDBDrv Kind() const override { return kind_; }

  // The utility reports failure through its error text, which is turned into an exception here.
  std::vector<std::string> TableList() override {
    std::vector<std::string> tables;
    std::string error;
    util_.GetTableList(connection_, kind_, name_kind_, name_, base_, tables, error);
    if (!error.empty()) throw std::runtime_error(error);
    return tables;
  }

  TDataSet& OpenTable(const std::string& table, const std::string& sort) override { return Open(table, 0, sort); }
  TDataSet& OpenQuery(const std::string& sql) override { return Open(sql, 1, {}); }

 private:
  // Each open returns the utility's DS, a data set held by the shared utility rather than by this
  // connection. A false result, or a null DS, with no error text counts as cancelled.
  TDataSet& Open(const std::string& text, int kind, const std::string& sort) {
    std::string t = text, ext, sql, error;
    if (!util_.OpenTable(t, kind, sort, nullptr, nullptr, nullptr, ext, sql, error) || !util_.DS)
      throw std::runtime_error(error.empty() ? "The opening was cancelled." : error);
    return *util_.DS;
  }

  TmoxExportUtil& util_;
  TDBConnection* connection_;
  TDBDrv kind_;
  TDBInfoNameType name_kind_;
  std::string name_;
  TDBInfoBaseType base_;
};

}  // namespace

TBatchConnector UtilConnector(TmoxExportUtil& util, std::vector<std::string> arguments, TBatchConnector local) {
  return [&util, arguments, local](const TBatchSourceRequest& r) -> std::unique_ptr<IBatchConnection> {
    // A file of no known kind may still be a database the utility recognises (an SQLite
    // file); only a folder of such files is left to the table engine.
    const bool unknown_kind = r.Kind == TDBDrv::ddUnknown || r.Kind == TDBDrv::ddNoMatter;
    std::error_code ec;
    // A file of unknown kind goes to the local connector only when it is a directory; the
    // error-code form of is_directory keeps a failed check from throwing.
    if (LocalTablesServe(r) && (!unknown_kind || std::filesystem::is_directory(r.Database, ec))) return local(r);
    // The utility's flags and argument list are set anew on each request, before the connect call
    // reads them.
    util.Silent = true;
    util.ParamProcessing = true;
    util.CommandLineArgs = arguments;
    TDBInfoNameType name_kind = r.NameKind;
    TDBDrv kind = r.Kind;
    std::string resolved, error;
    int index = -1;
    TDBConnection* connection = nullptr;
    bool ok = false;
    switch (r.Interface) {
      case TDBInfoBaseType::dbtBDE:
        ok = util.BDEConnect(nullptr, r.Database, r.UserName, r.Password, r.Extension, true, name_kind, kind, resolved,
                             index, connection, error);
        break;
      case TDBInfoBaseType::dbtIB:
        ok = util.IBConnect(nullptr, r.Database, r.UserName, r.Password, r.Extension, true, name_kind, kind, index,
                            connection, error);
        break;
      default:
        ok = util.ADOConnect(nullptr, r.Database, r.UserName, r.Password, r.Extension, true, name_kind, kind, resolved,
                             index, connection, error);
        break;
    }
    if (!ok) {
      if (error.empty()) return nullptr;  // the user cancelled the login
      throw std::runtime_error(error);
    }
    return std::make_unique<TUtilConnection>(util, connection, kind, name_kind, r.Database, r.Interface);
  };
}
