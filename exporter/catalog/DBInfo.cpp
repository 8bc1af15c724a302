/*
 * Keeps the list of known databases: each TmoxDBInfo entry holds a name, a connection string, a
 * login and SQL histories, and TmoxDBInfoList orders the entries oldest first, newest last.
 * AddItem, InsertItem and Fill build entries and work out the database kind through CalcDBDrv.
 * SaveToStream and LoadFromStream write and read the object-text workspace form, and the two must
 * list properties in the same order. The password is held XOR-scrambled with one key per process.
 * On load it comes back through the global PasswordStore, under the key PasswordStoreKey builds.
 */
#include "DBInfo.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "DataSet.h"
#include "DriverDiscovery.h"
#include "ObjectText.h"
#include "StrUtil.h"

TPasswordStore PasswordStore;

namespace {

// The password is kept scrambled in memory, so a dump of the list shows no plain text.
unsigned char ScrambleKey() {
  // The key is drawn once per process. The "| 1" makes it odd, so it is never zero.
  static const unsigned char key = static_cast<unsigned char>(std::random_device{}() | 1);
  return key;
}
// The key steps as k*5+1 mod 256 from the same start on every call, so the same byte stream is
// XORed each time. Applying Scramble twice gives back the input. Example: with key 3, 'a' (0x61)
// becomes 0x62, and the next key is 16.
std::string Scramble(std::string_view s) {
  std::string out(s);
  unsigned char k = ScrambleKey();
  for (char& c : out) {
    c = static_cast<char>(static_cast<unsigned char>(c) ^ k);
    k = static_cast<unsigned char>(k * 5 + 1);
  }
  return out;
}

// One pair of surrounding single quotes, then one pair of double quotes, removed.
std::string Unquoted(std::string v) {
  // The single quotes come off first, so "'\"x\"'" gives x. A one-character value such as "'" is
  // left as it is.
  for (char q : {'\'', '"'})
    if (v.size() >= 2 && v.front() == q && v.back() == q) v = v.substr(1, v.size() - 2);
  return v;
}

// The position of each word is the enumerator's ordinal, so this order must follow
// TDBInfoNameType. kBaseTypes must likewise follow TDBInfoBaseType.
constexpr std::array<std::string_view, 5> kNameTypes{"dntFolder", "dntFile", "dntAlias", "dntConString", "dntUnknown"};
constexpr std::array<std::string_view, 10> kBaseTypes{"dbtBDE", "dbtADO", "dbtODBC", "dbtMox", "dbtIB",
                                                      "dbtORA", "dbtDBISAM", "dbtAbsDB", "dbtFolderAndFile", "dbtUnknown"};

// Gives the enumerator whose ordinal is the position of the word read for `prop`. A word not in
// `names` is reported through r.Fail.
template <class E, std::size_t N>
E ValueNamed(TObjectTextReader& r, const std::array<std::string_view, N>& names, std::string_view prop) {
  const std::string w = r.Word(prop);
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == w) return static_cast<E>(i);
  r.Fail("unknown " + std::string(prop) + " " + w);
}

}  // namespace

// std::array::at throws std::out_of_range for an ordinal past the table.
std::string_view NameTypeName(TDBInfoNameType t) { return kNameTypes.at(static_cast<std::size_t>(t)); }
std::string_view BaseTypeValueName(TDBInfoBaseType t) { return kBaseTypes.at(static_cast<std::size_t>(t)); }

// Example: an ADO entry named sales with user bob gives "vandrex/ADO/sales/bob". The entry must
// have its base type, name and user id before the key is built.
std::string PasswordStoreKey(const TmoxDBInfo& info) {
  return "vandrex/" + std::string(BaseTypeName(info.BaseType)) + "/" + info.Name + "/" + info.UserID();
}

void TmoxDBInfo::SetConString(const std::string& value) {
  // An unchanged string keeps the current user id and password. Any other string replaces both
  // with what it carries.
  if (value == con_string_) return;
  con_string_ = value;
  user_id_ = Unquoted(GetConStrUserID(value));
  SetPassword(Unquoted(GetConStrPassword(value)));
}

void TmoxDBInfo::SetUserID(const std::string& value) {
  if (value == user_id_) return;
  user_id_ = value;
  // Only ADO entries carry the login inside the connection string. The password part is left
  // untouched (set_password false).
  if (BaseType == TDBInfoBaseType::dbtADO) con_string_ = SetConStrLogin(con_string_, value, "", false, true);
}

// Scrambling the scrambled text undoes it (see Scramble).
std::string TmoxDBInfo::Password() const { return Scramble(scrambled_password_); }
void TmoxDBInfo::SetPassword(std::string_view value) { scrambled_password_ = Scramble(value); }

void TmoxDBInfo::SetToDefaults() {
  Options.clear();
  SQLLists.Clear();
  Alias.clear();
  Name.clear();
  con_string_.clear();
  user_id_.clear();
  scrambled_password_ = Scramble("");
  TempPassword.clear();
  Drv.clear();
  Description.clear();
  DBDrv = TDBDrv::ddNoMatter;
  NameType = TDBInfoNameType::dntUnknown;
  BaseType = TDBInfoBaseType::dbtUnknown;
  Ref = nullptr;
}

void TmoxDBInfo::Assign(const TmoxDBInfo& source) {
  if (this == &source) return;
  Alias = source.Alias;
  Name = source.Name;
  // Clearing first keeps SetConString's equality check from skipping the copy. The user id and
  // scrambled password parsed from the string are then overwritten by the source's own. Those may
  // differ, since Fill stores them apart from the string. Copying scrambled bytes works because
  // the key is the same for every entry.
  con_string_.clear();
  SetConString(source.con_string_);
  user_id_ = source.user_id_;
  scrambled_password_ = source.scrambled_password_;
  Drv = source.Drv;
  DBDrv = source.DBDrv;
  Description = source.Description;
  NameType = source.NameType;
  BaseType = source.BaseType;
  SQLLists = source.SQLLists;
  Options = source.Options;
  Ref = source.Ref;
  TempPassword = source.TempPassword;
}

bool TmoxDBInfo::SameAs(const TmoxDBInfo& o) const {
  // Two entries' SQL histories match when they have equal counts, and each pair of lists at the
  // same position has the same file name and equal items in order.
  auto same_lists = [&] {
    if (SQLLists.Count() != o.SQLLists.Count()) return false;
    for (int i = 0; i < SQLLists.Count(); ++i) {
      const TmoxSQLList& a = SQLLists.Items(i).SQLList;
      const TmoxSQLList& b = o.SQLLists.Items(i).SQLList;
      if (a.Count() != b.Count() || a.FileName() != b.FileName()) return false;
      for (int k = 0; k < a.Count(); ++k)
        if (!(a.Items(k) == b.Items(k))) return false;
    }
    return true;
  };
  // Ref and TempPassword are not compared.
  return Alias == o.Alias && Name == o.Name && con_string_ == o.con_string_ && user_id_ == o.user_id_ &&
         Password() == o.Password() && Drv == o.Drv && DBDrv == o.DBDrv && Description == o.Description &&
         NameType == o.NameType && BaseType == o.BaseType && Options == o.Options && same_lists();
}

void TmoxDBInfo::CalcDBDrv() {
  using enum TDBDrv;
  switch (BaseType) {
    case TDBInfoBaseType::dbtADO: {
      // An alias Name is either a data source name or a text holding "DSN=". In the second case
      // the DSN value is taken out before its driver is asked for.
      if (NameType == TDBInfoNameType::dntAlias) {
        std::string dsn = Name;
        if (!IsODBCDataSource(dsn) && AsciiLowerCase(dsn).find("dsn=") != std::string::npos) dsn = GetConStrValue(dsn, "DSN=");
        DBDrv = KindFromDriverName(GetODBCDataSourceDriver(dsn));
      } else {
        DBDrv = KindOfADOConnection(nullptr, con_string_);
      }
      // When the string gives no kind, the Drv text is tried. Only with no Drv text does a file
      // entry fall back to its extension.
      if (DBDrv == ddNoMatter || DBDrv == ddUnknown) {
        if (!Drv.empty()) DBDrv = KindOfADOConnection(nullptr, Drv);
        else if (NameType == TDBInfoNameType::dntFile)
          // The file connection string is chosen by the file's extension.
          DBDrv = KindFromExtension(std::filesystem::path(Name).extension().string());
      }
      break;
    }
    case TDBInfoBaseType::dbtIB:
      // Case is ignored, so "DATA.FDB" gives ddFB. Any other extension, or none, gives ddIB.
      DBDrv = AsciiLowerCase(std::filesystem::path(Name).extension().string()) == ".fdb" ? ddFB : ddIB;
      break;
    case TDBInfoBaseType::dbtBDE:
      DBDrv = KindOfBDEAlias(Name);
      break;
    // Other access layers keep DBDrv as it was.
    default:
      break;
  }
}

// ---- the list ------------------------------------------------------------------------------

TmoxDBInfo& TmoxDBInfoList::Fill(TmoxDBInfo& e, std::string_view name, std::string_view con_string,
                                 std::string_view user_id, std::string_view password, std::string_view drv,
                                 TDBInfoNameType name_type, TDBInfoBaseType base_type) {
  e.Name = std::string(name);
  // The password goes in scrambled, and TempPassword gets the plain text for this session.
  // CalcDBDrv runs last because it reads Name, the connection string, Drv and both types set
  // above.
  e.con_string_ = std::string(con_string);  // as given: the setter would take the login out again
  e.user_id_ = std::string(user_id);
  e.SetPassword(password);
  e.TempPassword = std::string(password);
  e.Drv = std::string(drv);
  e.NameType = name_type;
  e.BaseType = base_type;
  e.CalcDBDrv();
  return e;
}

TmoxDBInfo& TmoxDBInfoList::AddItem(std::string_view name, std::string_view con_string, std::string_view user_id,
                                    std::string_view password, std::string_view drv, TDBInfoNameType name_type,
                                    TDBInfoBaseType base_type) {
  // Only the name and connection string are trimmed. The user id, password and Drv must match
  // exactly, except that Drv, like the name, is compared ignoring case.
  name = Trim(name);
  con_string = Trim(con_string);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const TmoxDBInfo& e = *items_[i];
    if (SameText(e.Name, name) && e.ConString() == con_string && e.UserID() == user_id &&
        e.Password() == password && SameText(e.Drv, drv) && e.NameType == name_type && e.BaseType == base_type) {
      // At most one identical entry is removed, the first found.
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  TmoxDBInfo& e = Fill(*items_.emplace_back(std::make_unique<TmoxDBInfo>()), name, con_string, user_id,
                       password, drv, name_type, base_type);
  // Trimming drops entries from the front, and MaxCount is at least 4, so the entry just appended
  // survives. Example: MaxCount 4 with 4 entries; adding a fifth drops entry 0.
  if (KeepMaxCount) TrimToMaxCount();
  return items_.empty() ? e : *items_.back();
}

TmoxDBInfo& TmoxDBInfoList::InsertItem(int index, std::string_view name, std::string_view con_string,
                                       std::string_view user_id, std::string_view password, std::string_view drv,
                                       TDBInfoNameType name_type, TDBInfoBaseType base_type) {
  index = std::max(index, -1);
  // Indices at or past the end go through AddItem, with its duplicate removal and trimming. An
  // insert inside the list does neither. Example: with 3 entries, index 5 appends, and index -7
  // becomes -1 and inserts at 0.
  if (index >= Count()) return AddItem(name, con_string, user_id, password, drv, name_type, base_type);
  // -1 puts the entry in front, as the first place there is.
  const auto at = items_.begin() + std::max(index, 0);
  TmoxDBInfo& e = **items_.insert(at, std::make_unique<TmoxDBInfo>());
  return Fill(e, name, con_string, user_id, password, drv, name_type, base_type);
}

void TmoxDBInfoList::Delete(int index) {
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  // Deleting the only entry leaves item_index_ at -1.
  item_index_ = std::min(item_index_, Count() - 1);
}

void TmoxDBInfoList::SwapItems(int index1, int index2) {
  // Example: with 3 entries, SwapItems(1, 9) clamps 9 to 2 and swaps entries 1 and 2. A negative
  // index changes nothing.
  index1 = std::clamp(index1, -1, Count() - 1);
  index2 = std::clamp(index2, -1, Count() - 1);
  if (index1 == index2 || index1 < 0 || index2 < 0) return;
  std::swap(items_[static_cast<std::size_t>(index1)], items_[static_cast<std::size_t>(index2)]);
}

void TmoxDBInfoList::MoveItem(int index1, int index2) {
  index1 = std::clamp(index1, -1, Count() - 1);
  index2 = std::clamp(index2, -1, Count() - 1);
  if (index1 == index2 || index1 < 0 || index2 < 0) return;
  auto e = std::move(items_[static_cast<std::size_t>(index1)]);
  items_.erase(items_.begin() + index1);
  // index2 counts in the list after the removal. Example: [A,B,C] with MoveItem(0, 2) gives
  // [B,C,A].
  items_.insert(items_.begin() + index2, std::move(e));
}

int TmoxDBInfoList::IndexOf(const TmoxDBInfo& info) const {
  // The search runs from the end, so among equal entries the newest one's index is returned.
  for (int i = Count() - 1; i >= 0; --i)
    if (items_[static_cast<std::size_t>(i)]->SameAs(info)) return i;
  return -1;
}

// With an empty list the index is always -1.
void TmoxDBInfoList::SetItemIndex(int value) { item_index_ = std::clamp(value, -1, Count() - 1); }

void TmoxDBInfoList::SetMaxCount(int value) {
  // This is the same 4..254 range LoadFromStream accepts. Trimming happens here even when
  // KeepMaxCount is false.
  value = std::clamp(value, 4, 254);
  if (value == max_count_) return;
  max_count_ = value;
  TrimToMaxCount();
}

void TmoxDBInfoList::TrimToMaxCount() {
  while (Count() > max_count_) items_.erase(items_.begin());
  item_index_ = std::min(item_index_, Count() - 1);
}

// ---- the workspace form --------------------------------------------------------------------

void TmoxDBInfoList::SaveToStream(std::ostream& out) {
  TObjectTextWriter w(out);
  w.Open("object TmoxDBListWrapper");
  // LoadFromStream expects each property in exactly this order, so both must change together.
  w.Integer("DBInfoList.MaxCount", max_count_);
  w.Open("DBInfoList = <");
  for (auto& e : items_) {
    w.Open("item");
    w.String("Alias", e->Alias);
    w.String("Name", e->Name);
    // No password is written: the connection string is stripped and the password field is left
    // out.
    w.String("ConString", e->StoredConString());
    w.String("UserID", e->UserID());
    w.String("Drv", e->Drv);
    w.Word("DBDrv", DBDrvValueName(e->DBDrv));
    w.String("Description", e->Description);
    w.Word("NameType", NameTypeName(e->NameType));
    w.Word("BaseType", BaseTypeValueName(e->BaseType));
    w.Open("SQLLists = <");
    for (int i = 0; i < e->SQLLists.Count(); ++i) {
      TmoxSQLListWrapper& lw = e->SQLLists.Items(i);
      // The wrapper's FileName is refreshed from its list before writing, so the saved name is the
      // list's current one.
      lw.FileName = lw.SQLList.FileName();
      w.Open("item");
      w.String("FileName", lw.FileName);
      lw.SQLList.Write(w);
      w.Close("end");
    }
    w.Close(">");
    w.Strings("Options", e->Options);
    w.Close("end");
  }
  w.Close(">");
  w.Close("end");
}

void TmoxDBInfoList::LoadFromStream(std::istream& in) {
  TObjectTextReader r(in, "Database list stream");
  r.Expect("object TmoxDBListWrapper");
  // The new entries are built in `fresh` and replace the list only after the closing "end". The
  // current list stays as it was until the whole stream has been read.
  const int max_count = static_cast<int>(r.Integer("DBInfoList.MaxCount", 4, 254));
  std::vector<std::unique_ptr<TmoxDBInfo>> fresh;
  r.Expect("DBInfoList = <");
  while (!r.Accept(">")) {
    r.Expect("item");
    auto e = std::make_unique<TmoxDBInfo>();
    e->Alias = r.String("Alias");
    e->Name = r.String("Name");
    // The string is stripped again on load, so an older file holding passwords does not bring them
    // back into memory.
    e->con_string_ = StripConStrPasswords(r.String("ConString"));
    e->user_id_ = r.String("UserID");
    e->Drv = r.String("Drv");
    const std::string drv = r.Word("DBDrv");
    bool known = false;
    // Each DBDrv is matched by its value name across all kDBDrvCount ordinals.
    for (int k = 0; k < kDBDrvCount && !known; ++k)
      if (DBDrvValueName(static_cast<TDBDrv>(k)) == drv) {
        e->DBDrv = static_cast<TDBDrv>(k);
        known = true;
      }
    if (!known) r.Fail("unknown DBDrv " + drv);
    e->Description = r.String("Description");
    e->NameType = ValueNamed<TDBInfoNameType>(r, kNameTypes, "NameType");
    e->BaseType = ValueNamed<TDBInfoBaseType>(r, kBaseTypes, "BaseType");
    r.Expect("SQLLists = <");
    while (!r.Accept(">")) {
      r.Expect("item");
      TmoxSQLListWrapper lw;
      lw.FileName = r.String("FileName");
      lw.SQLList.Read(r);
      r.Expect("end");
      TmoxSQLListWrapper& added = e->SQLLists.AddItem(lw);
      // Bound afresh, so that the file's date and the date check are current.
      added.SQLList.SetFileName("");
      added.SQLList.SetFileName(added.FileName);
    }
    e->Options = r.Strings("Options");
    r.Expect("end");
    // The password is not stored; a kept one comes from the keyring.
    if (PasswordStore.Load) e->SetPassword(PasswordStore.Load(PasswordStoreKey(*e)));
    e->TempPassword = e->Password();
    fresh.push_back(std::move(e));
  }
  r.Expect("end");
  items_ = std::move(fresh);
  max_count_ = max_count;
  item_index_ = -1;
}

// Mode 0600 makes the file readable and writable by its owner only.
void TmoxDBInfoList::SaveToFile(const std::string& file_name) { SaveObjectTextFile(*this, file_name, 0600); }

void TmoxDBInfoList::LoadFromFile(const std::string& file_name) { LoadObjectTextFile(*this, file_name); }
