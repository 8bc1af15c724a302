// The known databases: one entry per database the user opened, with its connection data and SQL
// histories, in a most-recently-used list that the workspace file keeps between runs.
//
// No secret reaches a file: the stream leaves out the password and strips PASSWORD=, PWD= and
// the Jet database password from every stored connection string. A password the user asks to
// keep goes to the desktop keyring through `PasswordStore`.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ConStr.h"
#include "DBKinds.h"
#include "SQLList.h"

class TmoxDBInfo {
 public:
  TmoxDBInfo() { SetToDefaults(); }

  std::string Alias;
  std::string Name;
  const std::string& ConString() const { return con_string_; }
  // A different string is stored and the user id and password are taken from it.
  void SetConString(const std::string& value);
  const std::string& UserID() const { return user_id_; }
  // A different user id is stored and, for ADO entries, written into the connection string.
  void SetUserID(const std::string& value);
  std::string Password() const;
  void SetPassword(std::string_view value);
  std::string Drv;
  TDBDrv DBDrv = TDBDrv::ddNoMatter;
  std::string Description;
  TDBInfoNameType NameType = TDBInfoNameType::dntUnknown;
  TDBInfoBaseType BaseType = TDBInfoBaseType::dbtUnknown;
  TmoxSQLLists SQLLists;
  std::vector<std::string> Options;

  void* Ref = nullptr;       // the open connection; not owned
  std::string TempPassword;  // as typed in this session; never stored

  void SetToDefaults();
  void Assign(const TmoxDBInfo& source);
  // Works out DBDrv from the entry's names, connection string and access layer.
  void CalcDBDrv();
  // Every field alike (the password compared as text).
  bool SameAs(const TmoxDBInfo& other) const;

  // The connection string as it may be stored: without passwords.
  std::string StoredConString() const { return StripConStrPasswords(con_string_); }

 private:
  friend class TmoxDBInfoList;
  std::string con_string_;
  std::string user_id_;
  std::string scrambled_password_;
};

class TmoxDBInfoList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TmoxDBInfo& Items(int i) { return *items_.at(static_cast<std::size_t>(i)); }
  const TmoxDBInfo& Items(int i) const { return *items_.at(static_cast<std::size_t>(i)); }

  // Appends an entry (names trimmed), first removing an identical one, so that a database used
  // again moves to the end; the oldest entries go while there are more than MaxCount.
  TmoxDBInfo& AddItem(std::string_view name, std::string_view con_string, std::string_view user_id,
                      std::string_view password, std::string_view drv, TDBInfoNameType name_type,
                      TDBInfoBaseType base_type);
  TmoxDBInfo& InsertItem(int index, std::string_view name, std::string_view con_string,
                         std::string_view user_id, std::string_view password, std::string_view drv,
                         TDBInfoNameType name_type, TDBInfoBaseType base_type);
  void Delete(int index);
  void SwapItems(int index1, int index2);
  void MoveItem(int index1, int index2);
  int IndexOf(const TmoxDBInfo& info) const;

  bool KeepMaxCount = true;
  int ItemIndex() const { return item_index_; }
  void SetItemIndex(int value);
  int MaxCount() const { return max_count_; }
  void SetMaxCount(int value);

  // The workspace form; see the header comment for what it leaves out.
  void SaveToStream(std::ostream& out);
  void LoadFromStream(std::istream& in);
  // Written beside the old file and renamed over it, mode 0600.
  void SaveToFile(const std::string& file_name);
  void LoadFromFile(const std::string& file_name);

 private:
  void TrimToMaxCount();
  TmoxDBInfo& Fill(TmoxDBInfo& e, std::string_view name, std::string_view con_string,
                   std::string_view user_id, std::string_view password, std::string_view drv,
                   TDBInfoNameType name_type, TDBInfoBaseType base_type);

  std::vector<std::unique_ptr<TmoxDBInfo>> items_;
  int item_index_ = -1;
  int max_count_ = 60;
};

// Where a password the user asked to keep goes (the desktop keyring, in the shell layer), keyed
// by the entry's name and user. Without one, a password lives for the session only.
struct TPasswordStore {
  std::function<void(const std::string& key, const std::string& password)> Save;
  std::function<std::string(const std::string& key)> Load;
};
extern TPasswordStore PasswordStore;
std::string PasswordStoreKey(const TmoxDBInfo& info);

std::string_view NameTypeName(TDBInfoNameType t);
std::string_view BaseTypeValueName(TDBInfoBaseType t);
