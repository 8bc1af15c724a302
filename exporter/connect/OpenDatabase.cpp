/*
 * Opens a connection for the IB, BDE and ADO layers, or takes one over from a list of known
 * databases. Each opener strips a name prefix and works out the name's kind (file, folder, alias,
 * connection string) and its drive kind. It then looks for a matching list entry whose connection
 * can be reused. When a connection is still needed and DoConnect is set, it makes one, tries it
 * with the login data it has, and then prompts through the args' callbacks until the connection
 * opens or the user cancels. On success the entry is moved to the end, appended or inserted at the
 * front, and given the connection, user, session password and driver. Passwords are removed from
 * stored strings and go to PasswordStore only when saving was asked for. All state, inputs and
 * outputs alike, travels in the args object.
 */
#include "OpenDatabase.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "AliasRegistry.h"
#include "ConStr.h"
#include "DriverDiscovery.h"
#include "FileConStr.h"
#include "FileName.h"
#include "SqlConnection.h"
#include "StrUtil.h"

const char* const kConErrFormatNotFound = "ConErr-00001: Format not found.";
const char* const kConErrUnknownDatabase = "ConErr-00002: Unknown database:";

namespace {

namespace fs = std::filesystem;
using enum TDBInfoNameType;
using enum TDBDrv;

bool IsFile(const std::string& name) {
  std::error_code ec;
  // The error_code overload turns a missing path or an access error into false instead of
  // throwing; an empty name is false too.
  return !name.empty() && fs::is_regular_file(name, ec);
}
bool IsFolder(const std::string& name) {
  std::error_code ec;
  return !name.empty() && fs::is_directory(name, ec);
}
// A name in URL form ("postgresql://...", "sqlite:/path"): never a file or folder name.
bool IsUrlName(const std::string& name) {
  const std::size_t colon = name.find(':');
  // The scheme must be at least two characters long, so a drive letter such as "C:\data" is never
  // taken for a URL.
  if (colon == std::string::npos || colon < 2) return false;
  for (std::size_t i = 0; i < colon; ++i)
    if (!std::isalpha(static_cast<unsigned char>(name[i])) && !(i > 0 && std::isdigit(static_cast<unsigned char>(name[i]))))
      return false;
  return name.compare(colon, 3, "://") == 0 || SameText(std::string_view(name).substr(0, colon), "sqlite");
}
// The extension includes its dot: "A.DBF" gives ".dbf", and a name without one gives "".
std::string LowerExt(const std::string& name) { return AsciiLowerCase(fs::path(name).extension().string()); }
std::string FolderOf(const std::string& name) {
  std::string f = fs::path(name).parent_path().string();
  // A bare file name such as "t.dbf" has no parent, so the current folder "." stands for it.
  return f.empty() ? std::string(".") : f;
}
bool ContainsText(std::string_view hay, std::string_view needle) {
  // Both sides are lower-cased in ASCII, so the search ignores case.
  return AsciiLowerCase(hay).find(AsciiLowerCase(needle)) != std::string::npos;
}
template <class... K>
bool InKinds(TDBDrv k, K... kinds) {
  return ((k == kinds) || ...);
}
bool In(const std::string& s, std::initializer_list<const char*> list) {
  for (const char* x : list)
    if (s == x) return true;
  return false;
}

// Removes a prefix of the name (first of the table that is found, any case); gives its kind.
bool StripPrefix(std::string& name, TDBInfoNameType& kind, bool ado, bool folder_and_alias,
                 std::string* con_str) {
  struct P {
    const char* text;
    TDBInfoNameType kind;
    bool ado_only;
    bool folder_alias;
  };
  static const P prefixes[] = {
      {"<CONSTR>", dntConString, true, false},    {"<CONSTRING>", dntConString, true, false},
      {"<CONNECTIONSTRING>", dntConString, true, false}, {"<FILE>", dntFile, false, false},
      {"<FOLDER>", dntFolder, false, true},       {"<DSN>", dntAlias, false, true},
      {"<ODBCDSN>", dntAlias, false, true},       {"<ALIAS>", dntAlias, false, true},
  };
  // The first matching prefix in table order wins. The ado flag allows the connection-string
  // prefixes, and folder_and_alias allows the folder, DSN and alias prefixes. Example:
  // "<dsn>Sales" with folder_and_alias set becomes "Sales" with kind dntAlias.
  for (const P& p : prefixes) {
    if ((p.ado_only && !ado) || (p.folder_alias && !folder_and_alias)) continue;
    const std::string_view t = p.text;
    if (name.size() >= t.size() && SameText(std::string_view(name).substr(0, t.size()), t)) {
      name.erase(0, t.size());
      kind = p.kind;
      // For a connection-string prefix, the rest of the name is also handed back as the connection
      // string.
      if (p.kind == dntConString && con_str) *con_str = name;
      return true;
    }
  }
  return false;
}

TmoxDBInfo* EntryAt(TmoxDBInfoList* list, int index) {
  // Gives null for a missing list or an index out of range, so callers can pass dbIndex unchecked.
  if (!list || index < 0 || index >= list->Count()) return nullptr;
  return &list->Items(index);
}

// The last entry (searching from the end) that `match` accepts, -1 when none.
template <class Match>
int FindEntry(TmoxDBInfoList* list, Match match) {
  if (!list) return -1;
  // The search runs from the end, so the most recently moved or added entry is found first.
  for (int i = list->Count() - 1; i >= 0; --i)
    if (match(list->Items(i))) return i;
  return -1;
}

// Step 2: the match's connection, or the given entry's (moved to the end with NeedSwap). A
// given index is only trusted for an entry of the layer with the same name: indexes shift as
// the list changes, and another database's connection must never be taken.
template <class Match>
void Reuse(TOpenDatabaseArgs& a, TDBInfoBaseType base, const std::string& name, Match match) {
  if (!a.DBList || a.DBList->Count() == 0) return;
  if (a.dbIndex >= 0) {
    TmoxDBInfo* e = EntryAt(a.DBList, a.dbIndex);
    // An index that names another layer or another name is dropped, and the entry is searched for
    // instead.
    if (!e || e->BaseType != base || !SameText(e->Name, name)) a.dbIndex = -1;
  }
  if (a.dbIndex < 0) {
    a.dbIndex = FindEntry(a.DBList, match);
    // An entry found by search lends its connection but stays where it is; an entry without a
    // connection leaves DBObj unchanged.
    if (TmoxDBInfo* e = EntryAt(a.DBList, a.dbIndex); e && e->Ref) a.DBObj = static_cast<TDBConnection*>(e->Ref);
    return;
  }
  TmoxDBInfo* e = EntryAt(a.DBList, a.dbIndex);
  if (e && e->Ref) {
    if (a.NeedSwap) {
      // With NeedSwap, an entry given by index is moved to the end and dbIndex follows it.
      a.DBList->MoveItem(a.dbIndex, a.DBList->Count() - 1);
      a.dbIndex = a.DBList->Count() - 1;
      e = EntryAt(a.DBList, a.dbIndex);
    }
    a.DBObj = static_cast<TDBConnection*>(e->Ref);
  }
}

TDBConnection* NewConnection(TOpenDatabaseArgs& a, TDBInfoBaseType layer) {
  auto c = std::make_unique<TSqlConnection>(layer);
  // With a parent form, the form owns the connection. Otherwise the caller owns the raw pointer,
  // and Abandon frees it through FreeConnection.
  if (a.ParentForm) return a.ParentForm->Adopt(std::move(c));
  return c.release();
}

// Opens; false with the message kept on failure.
bool TryOpen(TDBConnection* c, std::string& last_error) {
  try {
    c->Open();
    // Open may return without connecting, so success is read from Connected.
    return c->Connected();
  } catch (const std::exception& e) {
    last_error = RedactConStrPasswords(e.what());
    // An exception without text still leaves a message for the prompt and the error.
    if (last_error.empty()) last_error = "The connection failed";
    return false;
  }
}

// A prompt with SaveDBPassword and Cancelled starting false.
bool Ask(TOpenDatabaseArgs& a, TDBInfoBaseType dbe, const std::string& name, const std::string& last_error) {
  bool save = false, cancelled = false;
  // The callback can change the user name, password and relog flag through the references it is
  // given.
  a.OnGetConnectionParams(a.Sender, a.DBObj, dbe, name, last_error, a.NeedRelog, a.UserName, a.Password, save,
                          cancelled);
  // The save choice is kept only when the prompt was not cancelled.
  if (!cancelled) a.SaveDBPassword = save;
  return !cancelled;
}

// Gives up after a cancel: what the routine made is freed; a connection taken from an entry is
// only closed (the entry still points to it).
void Abandon(TOpenDatabaseArgs& a, bool created) {
  if (!a.DBObj) return;
  if (created) {
    // A connection made by this routine is freed here.
    FreeConnection(a.DBObj);
  } else {
    try {
      // Errors from closing are swallowed, so the cancel still ends with a clean return of false.
      a.DBObj->Close();
    } catch (...) {
    }
    a.DBObj = nullptr;
  }
}

// A password the user asked to keep goes to the keyring; without one (or when it refuses) it
// stays for the session only, and the user is told.
void StorePassword(TOpenDatabaseArgs& a, TmoxDBInfo& e, const std::string& password, bool save) {
  // Without a save, the entry's kept password is cleared, and nothing is sent to the keyring.
  e.SetPassword(save ? password : std::string());
  if (!save) return;
  std::string why;
  if (!PasswordStore.Save) {
    why = "No desktop keyring is available: the password is kept for this session only";
  } else {
    try {
      // The key comes from the entry, so each database and user pair has its own keyring item.
      PasswordStore.Save(PasswordStoreKey(e), password);
    } catch (const std::exception& x) {
      why = x.what();
    }
  }
  if (why.empty()) return;
  // A keyring failure withdraws the password from the entry again, and the reason goes to
  // OnPasswordNotSaved.
  e.SetPassword("");
  if (a.OnPasswordNotSaved) a.OnPasswordNotSaved(why);
}

// Common step 7 for the IB and BDE layers.
void Record(TOpenDatabaseArgs& a, TDBInfoBaseType base, const std::string& name, const std::string& user_before,
            const std::function<void(TmoxDBInfo&)>& extra) {
  if (!a.DBList) return;
  TmoxDBInfoList& list = *a.DBList;
  // An index counts only when it is in range and names an entry of this layer.
  const bool found = a.dbIndex >= 0 && EntryAt(a.DBList, a.dbIndex) && list.Items(a.dbIndex).BaseType == base;
  if (a.NeedSwap) {
    if (found) {
      // A relog as a different user adds a new entry and keeps the old one for the previous user;
      // otherwise the entry is moved to the end.
      if (a.NeedRelog && !SameText(a.UserName, user_before)) {
        list.AddItem(name, "", a.UserName, a.Password, "", a.DBKind, base);
      } else {
        list.MoveItem(a.dbIndex, list.Count() - 1);
      }
    } else {
      list.AddItem(name, "", "", "", "", a.DBKind, base);
    }
    a.dbIndex = list.Count() - 1;
  } else if (!found) {
    // Without NeedSwap, an unknown database is inserted at the front at index 0.
    list.InsertItem(0, name, "", "", "", "", a.DBKind, base);
    a.dbIndex = 0;
  }
  TmoxDBInfo& e = list.Items(a.dbIndex);
  e.Ref = a.DBObj;
  e.SetUserID(a.UserName);
  e.TempPassword = a.Password;
  if (a.SaveDBPassword) StorePassword(a, e, a.Password, true);
  if (extra) extra(e);
  // A drive kind that is still unknown is worked out from the entry's own data.
  if (e.DBDrv == ddNoMatter || e.DBDrv == ddUnknown) e.CalcDBDrv();
  a.DBDrv = e.DBDrv;
}

void SetLoginLines(TDBConnection* c, const char* user_key, const TOpenDatabaseArgs& a) {
  // The lines replace the whole parameter list, so no login from an earlier attempt is left
  // behind.
  c->Params.clear();
  c->Params.push_back(std::string(user_key) + "=" + a.UserName);
  c->Params.push_back("PASSWORD=" + a.Password);
}

// Steps 3 to 7 for the IB and BDE layers, which differ only in names and lines.
bool ConnectAndRecord(TOpenDatabaseArgs& a, TDBInfoBaseType base, const std::string& name,
                      const std::string& object_name, const char* user_key, const std::string& prompt_name,
                      const std::function<void(TmoxDBInfo&)>& extra) {
  // When the connection is already open or DoConnect is off, nothing is opened, and the result is
  // whether a connection is open.
  if (!((!a.DBObj || !a.DBObj->Connected()) && a.DoConnect)) return a.DBObj && a.DBObj->Connected();
  bool created = false;
  if (!a.DBObj) {
    a.DBObj = NewConnection(a, base);
    a.DBObj->DatabaseName = object_name;
    created = true;
  }
  a.DBObj->LoginPrompt = false;
  // Login data missing from the request are filled in from the chosen entry, but only from an
  // entry of the same layer.
  if (TmoxDBInfo* e = EntryAt(a.DBList, a.dbIndex); e && e->BaseType == base) {
    if (a.UserName.empty()) a.UserName = e->UserID();
    if (a.Password.empty()) a.Password = e->TempPassword;
  }
  std::string last_error;
  bool ok = false;
  SetLoginLines(a.DBObj, user_key, a);
  // With NeedRelog the automatic attempt is skipped, and the user is asked straight away.
  if (!a.NeedRelog) ok = TryOpen(a.DBObj, last_error);
  // The user name is taken before any prompt, so Record can tell whether the user relogged as
  // someone else.
  const std::string user_before = a.UserName;
  if (!ok) {
    // With no prompt callback, a failure throws. Under NeedRelog there is no error yet, so the
    // fixed text is used.
    if (!a.OnGetConnectionParams) throw EConnectError(last_error.empty() ? "Login data are needed" : last_error);
    // Prompts repeat until the connection opens or the user cancels.
    while (!ok) {
      if (!Ask(a, base, prompt_name, last_error)) {
        Abandon(a, created);
        return false;
      }
      SetLoginLines(a.DBObj, user_key, a);
      ok = TryOpen(a.DBObj, last_error);
    }
  }
  Record(a, base, name, user_before, extra);
  return true;
}

}  // namespace

bool OpenIBDatabase(TOpenDatabaseArgs& a) {
  std::string name = a.DBName;
  // A "<FILE>" prefix or an existing file makes the name a file. Otherwise the kind given by the
  // caller stays.
  if (StripPrefix(name, a.DBKind, false, false, nullptr) || IsFile(name)) a.DBKind = dntFile;
  // A reusable entry must match the layer, the name kind, the name and the user, with name and
  // user compared ignoring case.
  Reuse(a, TDBInfoBaseType::dbtIB, name, [&](const TmoxDBInfo& e) {
    return e.BaseType == TDBInfoBaseType::dbtIB && e.NameType == a.DBKind && SameText(e.Name, name) &&
           SameText(e.UserID(), a.UserName);
  });
  // The IB layer opens the name itself as its database name.
  return ConnectAndRecord(a, TDBInfoBaseType::dbtIB, name, name, "USER_NAME", name, [&](TmoxDBInfo& e) {
    e.Drv = "Interbase";
    e.NameType = a.DBKind;
  });
}

bool OpenBDEDatabase(TOpenBDEArgs& a) {
  TBDESession& session = TBDESession::Instance();
  std::string name = a.DBName;
  // Only the folder, DSN and alias prefixes apply here; a connection-string prefix is not
  // recognised.
  StripPrefix(name, a.DBKind, false, true, nullptr);
  std::string ext = LowerExt(name);
  // A table file stands for its folder. Example: "C:\data\t.dbf" becomes "C:\data", with kind
  // folder and drive kind ddNoMatter.
  if ((a.DBKind == dntUnknown || (a.DBKind == dntFile && IsFile(name))) && In(ext, {".txt", ".csv", ".dbf", ".db"})) {
    name = FolderOf(name);
    a.DBKind = dntFolder;
    a.DBDrv = ddNoMatter;
    ext.clear();
  }
  // The prompt shows the name after the folder step, before a temporary alias replaces it.
  const std::string prompt_name = name;
  // A name that is not a file and has no database-file extension is used directly as an alias or a
  // folder; a database file gets a temporary alias recorded in TempAliases.
  if (a.DBKind != dntFile && !In(ext, {".mdb", ".gdb", ".ib", ".fdb"})) {
    a.BDEDBName = name;
    a.DBKind = session.IsAlias(name) ? dntAlias : dntFolder;
  } else {
    a.BDEDBName = MakeTempBDEAlias(name, a.TempAliases);
    a.DBKind = dntFile;
  }
  // The BDE name must end up as a known alias or an existing folder; otherwise an error naming it
  // is thrown.
  if (!session.IsAlias(a.BDEDBName) && !IsFolder(a.BDEDBName))
    throw EConnectError(std::string(kConErrUnknownDatabase) + "\r\n" + a.BDEDBName);
  if (a.DBDrv == ddUnknown)
    a.DBDrv = KindOfBDEAlias(a.BDEDBName, [&](std::string_view n) { return session.AliasDriver(std::string(n)); });
  Reuse(a, TDBInfoBaseType::dbtBDE, name, [&](const TmoxDBInfo& e) {
    return e.BaseType == TDBInfoBaseType::dbtBDE && e.NameType == a.DBKind && SameText(e.Name, name) &&
           SameText(e.UserID(), a.UserName);
  });
  // The alias's user name is used only when no entry was found and the caller gave no user.
  if (a.dbIndex < 0 && a.UserName.empty())
    if (auto alias = session.FindAlias(a.BDEDBName)) a.UserName = alias->Param("USER NAME");
  const TDBDrv kind = a.DBDrv;
  return ConnectAndRecord(a, TDBInfoBaseType::dbtBDE, name, a.BDEDBName, "USER NAME", prompt_name,
                          [&](TmoxDBInfo& e) {
                            // The recorded driver falls back to the short name of the drive kind
                            // worked out before connecting.
                            if (e.Drv.empty()) e.Drv = std::string(KindShortName(kind));
                          });
}

namespace {

bool IsStopChar(unsigned char c) {
  // These byte ranges are the characters accepted right after an extension found inside a driver
  // name.
  return (c >= 33 && c <= 45) || (c >= 47 && c <= 64) || (c >= 91 && c <= 95) || c >= 106;
}

bool FitsOnce(const std::string& Drv, const std::string& ext, TDBDrv entry_kind, TDBDrv requested_kind,
              const std::string& DBName) {
  // The quick checks are the same text, the same drive kind, or no extension with an existing
  // file.
  if (Drv == ext || entry_kind == requested_kind) return true;
  if (ext.empty() && IsFile(DBName)) return true;
  const std::string ld = AsciiLowerCase(Drv), le = AsciiLowerCase(ext);
  if (!le.empty() && le[0] == '.') {
    // Example: ".dbf" inside "microsoft dbase driver (*.dbf)" is followed by ")", a stop
    // character, so the driver fits.
    for (std::size_t pos = ld.find(le); pos != std::string::npos; pos = ld.find(le, pos + 1)) {
      const std::size_t end = pos + le.size();
      if (end == ld.size() || IsStopChar(static_cast<unsigned char>(ld[end]))) return true;
    }
  }
  // Family words match either way round: the extension ".db" or a "paradox…" format name fits a
  // driver that names Paradox, and likewise for dBase and text.
  if ((le == ".db" || le.starts_with("paradox")) && ld.find("paradox") != std::string::npos) return true;
  if ((le == ".dbf" || le.starts_with("dbase")) && ld.find("dbase") != std::string::npos) return true;
  if ((le == ".txt" || le.starts_with("text")) && ld.find("text") != std::string::npos) return true;
  for (const char* w : {"wk1", "wk3", "wk4", "wj2", "wj3"}) {
    // A Lotus code fits only when both the format and the driver name the same code.
    const bool e = le == std::string(".") + w || (le.starts_with("lotus") && le.find(w, 1) != std::string::npos);
    const bool d = ld.starts_with("lotus") && ld.find(w, 1) != std::string::npos;
    if (e && d) return true;
  }
  return false;
}

std::string DriverOf(const std::string& s) { return GetADODriverName(s); }

// The string with the login data put in (quoted, so no value adds a key).
std::string WithLogin(const std::string& s, const std::string& user, const std::string& password) {
  // A key is written only for a non-empty value, so an empty password leaves the string's own key
  // alone.
  return SetConStrLogin(s, user, password, !password.empty(), !user.empty());
}

// Whether a string already carries the login data: its own user and password keys say so
// (a search for "=" + the text would find a password "1" in "Port=1234").
bool HasLogin(const std::string& s, const std::string& user, const std::string& password) {
  // An empty requested value counts as already carried.
  const bool user_ok = user.empty() || SameText(GetConStrUserID(s), user);
  const bool password_ok = password.empty() || GetConStrPassword(s) == password;
  return user_ok && password_ok;
}

// ";PWD=" for ";PASSWORD=" or the other way round (after the first character); empty when the
// string has neither.
std::string OtherPasswordKeyword(const std::string& s) {
  const std::string up = AsciiUpperCase(s);
  // The search starts after the first character, so only keys that follow a ";" are seen.
  const std::size_t pw = up.find(";PASSWORD=", 1);
  const std::size_t pwd = up.find(";PWD=", 1);
  if (pw == std::string::npos && pwd == std::string::npos) return {};
  std::string out = s;
  // Only the first occurrence changes, and ";PASSWORD=" wins when both are present. Example:
  // "DSN=x;PWD=a" gives "DSN=x;PASSWORD=a".
  if (pw == std::string::npos) out.replace(pwd, 5, ";PASSWORD=");
  else out.replace(pw, 10, ";PWD=");
  return out;
}

bool SameButTrailingSemicolon(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Example: "DSN=x" and "DSN=x;" count as the same, so a retry with the same string is skipped.
  if (a.size() + 1 == b.size() && b.back() == ';' && b.compare(0, a.size(), a) == 0) return true;
  if (b.size() + 1 == a.size() && a.back() == ';' && a.compare(0, b.size(), b) == 0) return true;
  return false;
}

}  // namespace

bool DriverFitsFormat(const std::string& Drv, std::string ext, TDBDrv entry_kind, TDBDrv requested_kind,
                      const std::string& DBName, TDBInfoNameType DBKind) {
  if (FitsOnce(Drv, ext, entry_kind, requested_kind, DBName)) return true;
  // A second chance is given only when the entry names a driver and no extension was given.
  if (Drv.empty() || !ext.empty()) return false;
  if (DBKind == dntConString) {
    // For a connection-string name, the driver named inside the string stands in for the
    // extension.
    ext = DriverOf(DBName);
    if (FitsOnce(Drv, ext, entry_kind, requested_kind, DBName)) return true;
  }
  if (ext.empty() && IsODBCDataSource(DBName)) {
    ext = GetODBCDataSourceDriver(DBName);
    if (FitsOnce(Drv, ext, entry_kind, requested_kind, DBName)) return true;
    // For an ODBC data source, the data source's driver is compared, and finally the drive kinds
    // of the two driver names.
    return KindFromDriverName(Drv) == KindFromDriverName(ext);
  }
  return false;
}

bool OpenADODatabase(TOpenADOArgs& a) {
  const TDBInfoBaseType ado = TDBInfoBaseType::dbtADO;
  // 1. Format hint.
  if (In(AsciiLowerCase(a.ext), {".csv", ".tab", ".asc"})) a.ext = ".txt";
  // 2. Prefixes.
  std::string name = a.DBName;
  // A connection-string prefix also fills ConnectionString, which then drives step 9.
  StripPrefix(name, a.DBKind, true, true, &a.ConnectionString);
  const std::string fext = LowerExt(name);
  // 3.
  if (fext.empty() && a.DBKind == dntFile && !IsFile(name) && IsFolder(name)) a.DBKind = dntFolder;
  // 4. A table file names its folder; a database file's extension tells its kind. An SQLite
  // file is known by its header whatever its extension; a URL is no file name.
  const bool sqlite_file = IsSQLiteFile(name);
  if (sqlite_file && (a.DBKind == dntUnknown || a.DBKind == dntFile)) {
    a.DBKind = dntFile;
    if (a.DBDrv == ddNoMatter || a.DBDrv == ddUnknown) a.DBDrv = ddSQLite;
  } else if (!IsUrlName(name) && (a.DBKind == dntUnknown || (a.DBKind == dntFile && IsFile(name)))) {
    // Example: "C:\d\sales.csv" becomes the folder "C:\d" with ddTXT; ".dbf" gives ddDBASE and
    // ".db" gives ddPDOX.
    if (In(fext, {".txt", ".csv", ".asc", ".tab", ".wj2", ".wk1", ".dbf", ".db"})) {
      name = FolderOf(name);
      a.DBKind = dntFolder;
      a.DBDrv = fext == ".dbf" ? ddDBASE : fext == ".db" ? ddPDOX : ddTXT;
    } else if (a.DBDrv == ddNoMatter || a.DBDrv == ddUnknown) {
      TDBDrv k = ddNoMatter;
      if (In(fext, {".htm", ".html"})) k = ddHTML;
      else if (In(fext, {".mdb", ".accdb"})) k = ddACCESS;
      else if (In(fext, {".ib", ".gdb"})) k = ddIB;
      else if (In(fext, {".xls", ".xlsx", ".xlsm", ".xlsb"})) k = ddExcel;
      else if (fext == ".dbc") k = ddVFoxPro;
      else if (fext == ".fdb") k = ddFB;
      else if (fext == ".sdf") k = ddMSSQLCE;
      if (k != ddNoMatter) {
        a.DBDrv = k;
        // A database name that is not an existing file is made absolute, so the entry and the
        // driver see the same path.
        if (!IsFile(name)) name = fs::absolute(name).string();
      }
    }
  }
  // 5. Reuse.
  const std::string requested_user = a.UserName;
  // Reuse is the same as in Reuse, except that the driver must also fit the format and the user is
  // compared only when one was requested.
  if (a.DBList && a.DBList->Count() > 0) {
    if (a.dbIndex >= 0) {
      TmoxDBInfo* e = EntryAt(a.DBList, a.dbIndex);
      if (!e || e->BaseType != ado || !SameText(e->Name, name)) a.dbIndex = -1;
    }
    if (a.dbIndex < 0) {
      a.dbIndex = FindEntry(a.DBList, [&](const TmoxDBInfo& e) {
        return e.BaseType == ado && SameText(e.Name, name) &&
               DriverFitsFormat(e.Drv, a.ext, e.DBDrv, a.DBDrv, name, a.DBKind) &&
               (requested_user.empty() || SameText(e.UserID(), requested_user));
      });
      if (TmoxDBInfo* e = EntryAt(a.DBList, a.dbIndex); e && e->Ref) {
        a.DBObj = static_cast<TDBConnection*>(e->Ref);
        // When the reused connection is open, its driver, user and password replace the request's,
        // so later steps describe that connection.
        if (a.DBObj->Connected()) {
          a.ext = DriverOf(e->ConString());
          a.UserName = e->UserID();
          a.Password = e->Password();
        }
      }
    } else if (TmoxDBInfo* e = EntryAt(a.DBList, a.dbIndex); e && e->Ref) {
      if (a.NeedSwap) {
        a.DBList->MoveItem(a.dbIndex, a.DBList->Count() - 1);
        a.dbIndex = a.DBList->Count() - 1;
        e = EntryAt(a.DBList, a.dbIndex);
      }
      a.DBObj = static_cast<TDBConnection*>(e->Ref);
      a.ext = DriverOf(e->ConString());
    }
  }
  // Common step 3.
  if (!((!a.DBObj || !a.DBObj->Connected()) && a.DoConnect)) {
    // Nothing is opened here, and the result is whether the connection is open. The string is
    // handed back without passwords.
    const bool open = a.DBObj && a.DBObj->Connected();
    if (open) a.ConnectionString = StripConStrPasswords(a.DBObj->ConnectionString);
    return open;
  }
  // 7. Taking over a found entry.
  std::string S, Drv;
  // s_from_entry marks S as taken from the found entry; xml_mode marks a database opened without a
  // connection object.
  bool s_from_entry = false, xml_mode = false, temp_password = false;
  // Only an ADO entry can be taken over.
  TmoxDBInfo* found = EntryAt(a.DBList, a.dbIndex);
  if (found && found->BaseType != ado) found = nullptr;
  // Entries whose driver names Excel give neither their string nor their kinds and login.
  if (found && !ContainsText(found->Drv, "excel")) {
    // For an ODBC data source the stored string is not taken, and an HTML string is taken only if
    // it contains the name.
    if (!IsODBCDataSource(name)) {
      const std::string cs = found->ConString();
      if (!(a.DBDrv == ddHTML && !ContainsText(cs, name)) && !cs.empty()) {
        S = cs;
        s_from_entry = true;
      }
      if (found->DBDrv == ddXML && cs.empty()) xml_mode = true;
      if (ContainsText(S, "lotus"))
        if (const std::size_t p = S.find("Jet OLEDB:Engine Type=66;"); p != std::string::npos) S.erase(p, 25);
    }
    a.DBKind = found->NameType;
    a.DBDrv = found->DBDrv;
    if (a.UserName.empty()) a.UserName = found->UserID();
    // A missing password comes first from the entry's saved password and then from its
    // session-only one.
    if (a.Password.empty()) {
      a.Password = found->Password();
      if (a.Password.empty()) {
        a.Password = found->TempPassword;
        temp_password = !a.Password.empty();
      }
    }
  }
  // 8. The connection object.
  bool created = false;
  // An XML entry without a string needs no connection object.
  if (!a.DBObj && !(a.DBDrv == ddXML && found && found->ConString().empty())) {
    a.DBObj = NewConnection(a, ado);
    created = true;
  }
  // A connection made in this call is freed before the error is thrown.
  auto fail = [&](const std::string& text) {
    if (created) FreeConnection(a.DBObj);
    throw EConnectError(text);
  };
  // 9. The working string and its driver.
  std::vector<std::string> candidates;
  const std::string folder = name;
  // An explicit string, or a connection-string name, is resolved first. Missing user and password
  // are read from the result, and a "DSN=" string makes the name an alias.
  if (!a.ConnectionString.empty() || a.DBKind == dntConString) {
    std::string error;
    S = ResolveDataLink(a.ConnectionString.empty() ? name : a.ConnectionString, &error);
    if (!error.empty()) fail(error);
    Drv = DriverOf(S);
    if (a.UserName.empty()) a.UserName = GetConStrUserID(S);
    if (a.Password.empty()) a.Password = GetConStrPassword(S);
    if (a.DBKind == dntUnknown && ContainsText(S, "DSN=")) a.DBKind = dntAlias;
  } else if (s_from_entry || xml_mode) {
    Drv = xml_mode && a.DBDrv == ddXML ? "XML" : DriverOf(S);
  } else if (a.DBKind == dntAlias || (a.DBKind == dntUnknown && IsODBCDataSource(name))) {
    a.DBKind = dntAlias;
    S = name;
    const std::string dsn = QuoteConStrValue(name, TConStrStyle::Odbc);
    // For the plain name "Sales" these are "DSN=Sales;", the same inside Extended Properties, and
    // the same through the MSDASQL provider. They are tried only when the name alone fails.
    candidates = {"DSN=" + dsn + ";", "Extended Properties=\"DSN=" + dsn + ";\"",
                  "Provider=MSDASQL.1;Data Source=" + dsn + ";"};
  } else if (a.DBKind == dntFolder || (a.DBKind == dntUnknown && IsFolder(name))) {
    a.DBKind = dntFolder;
    int format_index = -1;
    bool in_format_list = false;
    const std::string qfolder = QuoteConStrValue(folder, TConStrStyle::Odbc);
    const auto simple = [](const std::string& e) { return In(e, {".dbf", ".db", ".txt"}); };
    const auto file_kind = [](TDBDrv k) { return k == ddDBASE || k == ddPDOX || k == ddASCII || k == ddTXT || k == ddCSV; };
    bool chosen = false;
    // A format hint that is neither a plain table extension nor a file drive kind chooses the
    // folder's driver.
    if (!a.ext.empty() && !simple(a.ext) && !file_kind(a.DBDrv)) {
      // Lotus extensions are turned into the format name, for example ".wk1" into "Lotus wk1".
      if (In(AsciiLowerCase(a.ext), {".wk1", ".wk3", ".wk4", ".wj2", ".wj3"})) a.ext = "Lotus " + a.ext.substr(1);
      const std::string isam = FindISAMFormat(a.ext);
      std::vector<std::string> xml_drivers;
      if (!isam.empty()) {
        Drv = a.ext = isam;
        // An ISAM format found for the hint gives a Jet provider string on the folder.
        S = "Provider=Microsoft.Jet.OLEDB." + GetJetVersion() + ";" + isam + ";DATABASE=" + qfolder + ";";
        chosen = true;
      } else if (AsciiLowerCase(a.ext) == ".xml") {
        std::string xml_driver;
        // The first ODBC driver whose name contains "XML" is taken.
        for (const std::string& d : GetODBCDrivers())
          if (ContainsText(d, "XML")) {
            xml_driver = d;
            break;
          }
        if (!xml_driver.empty()) {
          Drv = a.ext = xml_driver;
          S = "Driver={" + xml_driver + "};DefaultDir=" + qfolder + ";";
        } else {
          // Without an XML driver, the folder is handled in XML mode: no connection object is
          // kept, and an existing XML entry for the name is reused by index.
          xml_mode = true;
          if (created) FreeConnection(a.DBObj);
          created = false;
          a.DBDrv = ddXML;
          Drv = "XML";
          if (a.DBList)
            for (int i = 0; i < a.DBList->Count(); ++i) {
              const TmoxDBInfo& e = a.DBList->Items(i);
              if (e.BaseType == ado && SameText(e.Name, name) && e.Drv == "XML" && e.DBDrv == ddXML) {
                a.dbIndex = i;
                break;
              }
            }
        }
        chosen = true;
      } else {
        const std::string le = AsciiLowerCase(a.ext);
        // dBase, Paradox and text format names are turned back into their plain extensions and
        // handled by the defaults below.
        if (le == "text") a.ext = ".txt";
        else if (le.starts_with("dbase")) a.ext = ".dbf";
        else if (le.starts_with("paradox")) a.ext = ".db";
        else {
          std::vector<std::string> formats = {"Microsoft dBase Driver (*.dbf)", "Microsoft Paradox Driver (*.db )",
                                              "Microsoft Text Driver (*.txt; *.csv)"};
          std::vector<std::string> isams;
          GetISAMFormats(true, isams);
          formats.insert(formats.end(), isams.begin(), isams.end());
          // The last matching position is remembered, so the driver prompt can preselect that
          // format; a hint that is not in the list fails.
          for (std::size_t i = 0; i < formats.size(); ++i)
            if (SameText(formats[i], a.ext)) format_index = static_cast<int>(i);
          if (format_index < 0) fail(kConErrFormatNotFound);
          in_format_list = true;
        }
      }
    }
    if (!chosen) {
      // The driver prompt is shown when there is no usable hint, or when the hint was found in the
      // format list.
      if (!simple(a.ext) && !file_kind(a.DBDrv) && (a.ext.empty() || in_format_list)) {
        if (!a.OnGetADODriver) fail(kConErrFormatNotFound);
        std::string selected;
        bool is_jet = false, cancelled = false;
        a.OnGetADODriver(a.Sender, format_index, selected, is_jet, cancelled);
        if (cancelled) {
          Abandon(a, created);
          return false;
        }
        const bool odbc = selected.starts_with("ODBC:");
        const std::string picked = selected.size() > 7 ? selected.substr(7) : std::string();
        std::string driver_id;
        if (!odbc) {
          Drv = a.ext = picked;
        } else if (picked == "Microsoft dBase Driver (*.dbf)") {
          Drv = picked;
          driver_id = "277";
          a.ext = ".dbf";
        } else if (picked == "Microsoft Paradox Driver (*.db )") {
          Drv = picked;
          driver_id = "26";
          a.ext = ".db";
        } else if (picked == "Microsoft Text Driver (*.txt; *.csv)") {
          Drv = picked;
          a.ext = ".txt";
        } else {
          Drv = a.ext = picked;
          S = "Driver=" + QuoteConStrValue(picked, TConStrStyle::Odbc, true) + ";DefaultDir=" + qfolder + ";";
        }
        // A non-plain choice gets a Jet string only when the prompt marked it as Jet; otherwise
        // the ODBC "Driver=" string built above is used.
        if (!simple(a.ext)) {
          if (is_jet) S = "Provider=Microsoft.Jet.OLEDB." + GetJetVersion() + ";" + a.ext + ";DATABASE=" + qfolder + ";";
        } else {
          S = "Driver={" + Drv + "};" + (driver_id.empty() ? "" : "DriverID=" + driver_id + ";") + "DefaultDir=" +
              qfolder + ";";
        }
        // An entry already using this folder and driver is taken, and its connection replaces any
        // connection made here.
        if (a.DBList)
          for (int i = 0; i < a.DBList->Count(); ++i) {
            const TmoxDBInfo& e = a.DBList->Items(i);
            if (e.BaseType == ado && SameText(e.Name, name) && e.Drv == Drv) {
              a.dbIndex = i;
              if (e.Ref) {
                if (created) FreeConnection(a.DBObj);
                created = false;
                a.DBObj = static_cast<TDBConnection*>(e.Ref);
              }
              break;
            }
          }
      } else {
        std::string driver_id;
        // Without a prompt, the extension or drive kind picks the dBase, Paradox or text driver;
        // text is the fallback.
        if (a.ext == ".dbf" || a.DBDrv == ddDBASE) {
          Drv = "Microsoft dBase Driver (*.dbf)";
          driver_id = "277";
        } else if (a.ext == ".db" || a.DBDrv == ddPDOX) {
          Drv = "Microsoft Paradox Driver (*.db )";
          driver_id = "26";
        } else {
          Drv = "Microsoft Text Driver (*.txt; *.csv)";
        }
        S = "Driver={" + Drv + "};" + (driver_id.empty() ? "" : "DriverID=" + driver_id + ";") + "DefaultDir=" +
            qfolder + ";";
        // Example: a ".txt" folder gets the text driver string with DefaultDir set to the folder
        // and "Extensions=asc,csv,tab,txt;" appended.
        if (a.ext == ".txt") S += "Extensions=asc,csv,tab,txt;";
      }
    }
  } else if (a.DBKind == dntFile || (a.DBKind == dntUnknown && IsFile(name))) {
    a.DBKind = dntFile;
    if (sqlite_file) {
      // SQLite opens through an "sqlite:" name with the absolute path.
      S = "sqlite:" + fs::absolute(name).string();
      Drv = "SQLite";
    } else if (!In(fext, {".xls", ".xlsx", ".xlsb", ".xlsm", ".mdb", ".accdb", ".udl", ".dbc", ".sdf", ".gdb", ".ib", ".fdb",
                   ".htm", ".html"}))
      fail(kConErrFormatNotFound);
    // Access and old Excel files first try a string built with the ISAM driver.
    if (!sqlite_file && (fext == ".mdb" || fext == ".xls")) {
      Drv = "ISAM";
      BuildFileConnectionString(name, &candidates, Drv, S, a.Password, a.UserName);
    }
    // When that built nothing, the string and its candidates are rebuilt without a driver preset.
    if (S.empty() && !sqlite_file) {
      Drv.clear();
      candidates.clear();
      BuildFileConnectionString(name, &candidates, Drv, S, a.Password, a.UserName);
    }
  } else {
    // Example: "Host=a;Db=b" has "=" after the first character and a ";", so it is a connection
    // string; "Sales" lacks both, so it is an alias.
    a.DBKind = (name.find('=', 1) == std::string::npos || name.find(';') == std::string::npos) ? dntAlias : dntConString;
    S = name;
  }
  // 10. The string to use, with the login data put in when the string does not carry them.
  std::string use = S;
  // Login data are added only when the string does not already carry them; XML mode has no string
  // to change.
  if (!xml_mode && !HasLogin(S, a.UserName, a.Password)) use = WithLogin(S, a.UserName, a.Password);
  // HTML strings are stored as built rather than as the driver reports them.
  bool keep_built = a.DBDrv == ddHTML || In(fext, {".htm", ".html"});
  std::string last_error;
  // XML mode counts as open without any attempt.
  bool ok = xml_mode;
  auto attempt = [&](const std::string& s) {
    a.DBObj->ConnectionString = s;
    if (TryOpen(a.DBObj, last_error)) {
      // On success, the string that worked becomes the one that is recorded.
      use = s;
      return true;
    }
    return false;
  };
  if (!xml_mode) {
    a.DBObj->ConnectionString = use;
    a.DBObj->LoginPrompt = false;
    // 11. First attempt, then the candidates and the other password keyword.
    if (!a.NeedRelog) {
      // With NeedRelog all automatic attempts are skipped, and the prompts in step 13 follow.
      ok = attempt(use);
      if (!ok && a.DBKind == dntAlias && !candidates.empty()) {
        for (const std::string& c : candidates)
          if ((ok = attempt(WithLogin(c, a.UserName, a.Password)))) break;
      } else if (!ok) {
        // The retry forces the login into S even when HasLogin found it there, then tries the
        // other password keyword.
        const std::string again = WithLogin(S, a.UserName, a.Password);
        if (!SameButTrailingSemicolon(again, use)) ok = attempt(again);
        if (!ok)
          if (const std::string other = OtherPasswordKeyword(again); !other.empty()) ok = attempt(other);
      }
    }
  }
  // 12. A password given (not one kept for the session only) is offered for saving; it is
  // saved only when a prompt's box asks for it.
  a.SaveDBPassword = false;
  (void)temp_password;
  // 13.
  const std::string user_before = a.UserName;
  if (!ok && !xml_mode) {
    const bool file_kinds = a.DBDrv == ddExcel || In(fext, {".xls", ".xlsx", ".xlsb", ".xlsm", ".mdb"}) ||
                            AsciiLowerCase(a.ext) == ".accdb";
    // File kinds that produced more than one candidate try each one; the one that opens names the
    // driver as Access or Excel.
    if (file_kinds && candidates.size() > 1) {
      for (const std::string& c : candidates)
        if ((ok = attempt(WithLogin(c, a.UserName, a.Password)))) {
          Drv = fext == ".mdb" || AsciiLowerCase(a.ext) == ".accdb" ? "Microsoft Access" : "Excel";
          break;
        }
    }
  }
  if (!ok && !xml_mode) {
    const TDBDrv dk = KindFromDriverName(Drv);
    // File-like formats ask for a whole connection string; other databases ask for a user and
    // password.
    const bool ask_string =
        InKinds(a.DBDrv, ddDBASE, ddPDOX, ddASCII, ddTXT, ddHTML, ddLotus, ddExcel, ddCSV, ddVFoxPro) ||
        In(fext, {".xls", ".xlsx", ".xlsb", ".xlsm", ".htm", ".html", ".dbc"}) ||
        In(AsciiLowerCase(a.ext), {".dbf", ".db", ".txt", ".wk1", ".wk3", ".wk4", ".wj2", ".wj3"}) ||
        dk == ddDBASE || dk == ddPDOX || dk == ddTXT || dk == ddLotus || dk == ddExcel;
    if (ask_string) {
      // Each prompt starts from the last string tried, and the prompts repeat until the connection
      // opens or the user cancels.
      if (!a.OnGetADOConnectionString) throw EConnectError(last_error);
      while (!ok) {
        bool cancelled = false;
        std::string cs = a.DBObj->ConnectionString;
        a.OnGetADOConnectionString(a.Sender, last_error, cs, cancelled);
        if (cancelled) {
          Abandon(a, created);
          return false;
        }
        ok = attempt(cs);
      }
    } else {
      if (!a.OnGetConnectionParams) fail(last_error);
      const bool had_error = !last_error.empty();
      while (!ok) {
        if (!Ask(a, ado, name, last_error)) {
          Abandon(a, created);
          return false;
        }
        // Without any login data, the bare string is tried.
        const std::string s = a.UserName.empty() && a.Password.empty() ? S : WithLogin(S, a.UserName, a.Password);
        ok = attempt(s);
        if (ok) break;
        const std::string low = AsciiLowerCase(last_error);
        // Alias candidates are retried only when no error existed before the prompts and the new
        // error does not mention the user name or the password. Otherwise the other password
        // keyword is tried.
        if (!had_error && a.DBKind == dntAlias && !candidates.empty() && low.find("user name") == std::string::npos &&
            low.find("password") == std::string::npos) {
          for (const std::string& c : candidates)
            if ((ok = attempt(WithLogin(c, a.UserName, a.Password)))) break;
        } else if (const std::string other = OtherPasswordKeyword(s); !other.empty()) {
          ok = attempt(other);
        }
      }
    }
  }
  // 14.
  if (!xml_mode && Drv.empty()) {
    // The driver comes from the string the open connection reports. When that names none, the
    // string used is kept as built.
    Drv = DriverOf(a.DBObj->ActiveConnectionString());
    if (Drv.empty()) {
      Drv = DriverOf(use);
      keep_built = true;
    }
  }
  // Any string with "DSN=" marks an alias, and aliases keep the string as built.
  if (ContainsText(S, "DSN=")) a.DBKind = dntAlias;
  if (a.DBKind == dntAlias) keep_built = true;
  if (!xml_mode && !keep_built) {
    const std::string active = a.DBObj->ActiveConnectionString();
    // The driver's fuller string is stored only when it is at least as long as the one used and
    // the driver is not Lotus.
    if (active.size() >= use.size() && a.DBDrv != ddLotus && !ContainsText(Drv, "lotus")) use = active;
  }
  // 15. Recording.
  if (a.DBList) {
    TmoxDBInfoList& list = *a.DBList;
    // Recording follows Record: with NeedSwap the entry is moved or appended, or a new one is
    // added for a different relogged user; without NeedSwap, a new entry goes to the front.
    const bool exists = EntryAt(a.DBList, a.dbIndex) && list.Items(a.dbIndex).BaseType == ado;
    if (a.NeedSwap) {
      if (exists) {
        if (a.NeedRelog && !SameText(a.UserName, user_before))
          list.AddItem(name, SetConStrLogin(use, "", "", true, true), a.UserName, a.SaveDBPassword ? a.Password : "",
                       Drv, a.DBKind, ado);
        else
          list.MoveItem(a.dbIndex, list.Count() - 1);
      } else {
        list.AddItem(name, use, "", "", Drv, a.DBKind, ado);
      }
      a.dbIndex = list.Count() - 1;
    } else if (!exists) {
      list.InsertItem(0, name, use, "", "", Drv, a.DBKind, ado);
      a.dbIndex = 0;
    }
    TmoxDBInfo& e = list.Items(a.dbIndex);
    // An XML entry keeps no connection.
    e.Ref = xml_mode ? nullptr : a.DBObj;
    e.SetConString(use);
    e.SetUserID(a.UserName);
    e.TempPassword = a.Password;
    e.Drv = Drv;
    if (xml_mode) e.DBDrv = ddXML;
    else if (e.DBDrv == ddNoMatter || e.DBDrv == ddUnknown) e.CalcDBDrv();
    // Names the desktop's kinds do not know (a libpq string, a URL) are told by the open
    // connection.
    if (!xml_mode && (e.DBDrv == ddNoMatter || e.DBDrv == ddUnknown) && a.DBObj) e.DBDrv = a.DBObj->Kind();
    if (e.Drv.empty()) e.Drv = std::string(KindShortName(e.DBDrv));
    std::string stored = e.ConString();
    // The stored string loses every password key; the password itself goes only through
    // StorePassword.
    for (const char* key : {"Jet OLEDB:Database Password", "PASSWORD", "PWD"}) RemoveConStrKey(key, stored);
    e.SetConString(stored);
    // The password reaches the keyring only when a prompt's box asked for it; otherwise the
    // entry's kept password is cleared.
    StorePassword(a, e, a.Password, a.SaveDBPassword);
    // A connection-string name belonging to the same user also loses its password keys, because
    // the name is shown and stored.
    if (e.NameType == dntConString && SameText(GetConStrUserID(e.Name), a.UserName)) {
      std::string n = e.Name;
      for (const char* key : {"Jet OLEDB:Database Password", "PASSWORD", "PWD"}) RemoveConStrKey(key, n);
      e.Name = n;
    }
    a.DBDrv = e.DBDrv;
  }
  // 16.
  // Given back without its password: callers show, log and store it; the login data stay in
  // the entry (and the open connection).
  a.ConnectionString = StripConStrPasswords(keep_built || xml_mode ? use : a.DBObj->ActiveConnectionString());
  // Every path that gets here has an open connection or XML mode.
  return true;
}
