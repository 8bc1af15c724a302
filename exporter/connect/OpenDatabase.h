// Turning a database name, as the user, a setting or the command line gives it, into an open
// connection of one access layer: reuse of an open connection from the database list, a silent
// first attempt with the login data at hand, then the prompts (through events) until the
// connection opens or the user cancels, and the entry recorded in the list.
//
// Names may carry a prefix, any case: "<CONSTR>", "<CONSTRING>", "<CONNECTIONSTRING>" (ADO: the
// rest is a connection string), "<FILE>", "<FOLDER>" (ADO, BDE), "<DSN>", "<ODBCDSN>", "<ALIAS>"
// (ADO, BDE).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DBConnection.h"
#include "DBInfo.h"

// The errors of the opening routines. Messages name the database; no password is ever in them.
class EConnectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "ConErr-00001: Format not found."
extern const char* const kConErrFormatNotFound;
// "ConErr-00002: Unknown database:" followed by CR LF and the name.
extern const char* const kConErrUnknownDatabase;

// Asks for login data. SaveDBPassword and Cancelled arrive false.
using TGetConnectionParamsEvent = std::function<void(
    void* Sender, TDBConnection* DBObj, TDBInfoBaseType DBE, const std::string& DBName,
    const std::string& LastErrorMessage, bool NeedRelog, std::string& UserName, std::string& Password,
    bool& SaveDBPassword, bool& Cancelled)>;
// Asks for a driver: SelectedDriver comes back with "ODBC:  " or "Jet:   " in front.
using TGetADODriverEvent = std::function<void(void* Sender, int DriverListIndex, std::string& SelectedDriver,
                                              bool& IsJetDriver, bool& Cancelled)>;
// Asks for a connection string, showing the last error.
using TGetADOConnectionStringEvent = std::function<void(void* Sender, const std::string& LastErrorMessage,
                                                        std::string& ConnectionString, bool& Cancelled)>;

// The arguments the three routines share. "var" ones are read and written back.
struct TOpenDatabaseArgs {
  void* Sender = nullptr;
  TDBConnection* DBObj = nullptr;                      // var
  std::string DBName;                                  // in
  int dbIndex = -1;                                    // var
  std::string UserName;                                // var
  std::string Password;                                // var
  TDBInfoNameType DBKind = TDBInfoNameType::dntUnknown;  // var
  TDBDrv DBDrv = TDBDrv::ddNoMatter;                    // var
  bool NeedRelog = false;
  bool DoConnect = true;
  bool NeedSwap = true;
  std::vector<std::string>* ExtraParamList = nullptr;  // ADO and InterBase: not used
  TmoxDBInfoList* DBList = nullptr;
  TConnectionOwner* ParentForm = nullptr;              // owner of the connections made
  std::string ext;                                     // table-format hint
  TGetConnectionParamsEvent OnGetConnectionParams;
  // Set by a prompt whose "save password" box the user ticked (out).
  bool SaveDBPassword = false;
  // Told why a password to be saved is kept for the session only (no keyring, or it refused).
  std::function<void(const std::string& message)> OnPasswordNotSaved;
};

struct TOpenADOArgs : TOpenDatabaseArgs {
  std::string ConnectionString;  // var
  TGetADOConnectionStringEvent OnGetADOConnectionString;
  TGetADODriverEvent OnGetADODriver;
};

struct TOpenBDEArgs : TOpenDatabaseArgs {
  std::string BDEDBName;                             // var
  std::vector<std::string>* TempAliases = nullptr;  // in, grows
};

// Each returns true when a connection is open (or an XML folder was accepted without one);
// false when the user cancelled. Errors throw EConnectError (or the layer's EDatabaseError).
bool OpenADODatabase(TOpenADOArgs& a);
bool OpenBDEDatabase(TOpenBDEArgs& a);
bool OpenIBDatabase(TOpenDatabaseArgs& a);

// Whether an entry's driver suits a table-format hint (the ADO routine's match).
bool DriverFitsFormat(const std::string& Drv, std::string ext, TDBDrv entry_kind, TDBDrv requested_kind,
                      const std::string& DBName, TDBInfoNameType DBKind);
