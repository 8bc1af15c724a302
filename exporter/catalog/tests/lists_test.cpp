// SQL histories and the database list: the adding rules, clamps, moves and the workspace form,
// which keeps every published property and never a password.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "DBInfo.h"
#include "DataSet.h"
#include <map>
#include "SQLList.h"

namespace {

using enum TDBDrv;
using TBase = TDBInfoBaseType;
using TName = TDBInfoNameType;

// Collects the item texts in list order, including the empty slot that closes each list.
std::vector<std::string> Texts(const TmoxSQLList& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.Count(); ++i) out.push_back(l.Items(i).Text);
  return out;
}

// A new list holds only the empty slot, has no selection and is not marked modified.
TEST(SQLList, AddingTexts) {
  TmoxSQLList l;
  EXPECT_EQ(Texts(l), std::vector<std::string>{""});
  EXPECT_EQ(l.ItemIndex, -1);
  EXPECT_FALSE(l.Modified);
  // The second argument is the maximum count. "select 1 " counts as the same text as "select 1":
  // the older entry is dropped, and the newer spelling goes last before the empty slot.
  l.AddItem("select 1", 18);
  l.AddItem("select 2", 18);
  l.AddItem("select 1 ", 18);
  EXPECT_EQ(Texts(l), (std::vector<std::string>{"select 2", "select 1 ", ""}));

  TmoxSQLList eight;
  // With a maximum of 8, nine adds leave 9 items: eight texts plus the empty slot. The oldest
  // text, q1, is dropped.
  for (int i = 1; i <= 9; ++i) eight.AddItem("q" + std::to_string(i), 8);
  EXPECT_EQ(eight.Count(), 9);
  EXPECT_EQ(eight.Items(0).Text, "q2");
  EXPECT_EQ(eight.Items(7).Text, "q9");
  TmoxSQLList small, big;
  for (int i = 0; i < 70; ++i) {
    small.AddItem("q" + std::to_string(i), 3);
    big.AddItem("q" + std::to_string(i), 100);
  }
  EXPECT_EQ(small.Count(), 9);  // 3 acts as 8
  EXPECT_EQ(big.Count(), 61);   // 100 acts as 60

  // StartDateTime holds days in the whole part and the time of day in the fraction, so 45000.75
  // splits into 45000 and 0.75.
  TmoxSQL q;
  q.StartDateTime = 45000.75;
  EXPECT_EQ(q.StartDate(), 45000);
  EXPECT_EQ(q.StartTime(), 0.75);
}

TEST(SQLList, FileBindingAndStream) {
  char tmpl[] = "/tmp/sqllist-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  TmoxSQLList l;
  // A file that does not exist gives FileDate 0, but checking stays on. An existing file gives its
  // date as a day count, and an empty name turns checking off.
  l.SetFileName(dir + "/missing.sql");
  EXPECT_EQ(l.FileDate, 0);
  EXPECT_TRUE(l.CheckFileDate);
  std::ofstream(dir + "/there.sql") << "select 1";
  l.SetFileName(dir + "/there.sql");
  EXPECT_GT(l.FileDate, 40000);
  l.SetFileName("");
  EXPECT_FALSE(l.CheckFileDate);

  // Single quotes, a double quote and a line break in the text test the escaping on the way
  // through the stream.
  l.AddItem("select 'a\"b'\nfrom t", 18);
  l.Items(0).ExecTime = 12;
  l.Items(0).RowsAffected = "3";
  l.Items(0).StartDateTime = 45001.5;
  l.ItemIndex = 0;
  std::stringstream s;
  // The round trip keeps every item field but not ItemIndex, which loads as -1. Saving the loaded
  // list again must give the same bytes.
  l.SaveToStream(s);
  TmoxSQLList back;
  back.LoadFromStream(s);
  EXPECT_EQ(back.ItemIndex, -1);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Items(0), l.Items(0));
  std::stringstream again;
  back.SaveToStream(again);
  EXPECT_EQ(again.str(), s.str());

  // A stored list whose last text is not the empty slot gets one back: the next text is added,
  // never written over the newest stored one.
  std::string text = s.str();
  // Cuts from the last "    item" up to the closing "  >", which removes the stored empty slot.
  // This depends on the exact layout SaveToStream writes.
  text.erase(text.rfind("    item"), text.rfind("  >") - text.rfind("    item"));
  std::stringstream cut(text);
  TmoxSQLList repaired;
  repaired.LoadFromStream(cut);
  EXPECT_EQ(Texts(repaired), (std::vector<std::string>{"select 'a\"b'\nfrom t", ""}));
  std::filesystem::remove_all(dir);
}

// Assign copies the file name, the tag and the texts. TmoxSQLLists can be copied by value.
TEST(SQLList, Wrappers) {
  TmoxSQLListWrapper w;
  w.SQLList.AddItem("x", 8);
  w.SQLList.SetFileName("/nowhere/a.sql");
  w.Tag = 7;
  TmoxSQLListWrapper copy;
  copy.Assign(w);
  EXPECT_EQ(copy.FileName, "/nowhere/a.sql");
  EXPECT_EQ(copy.Tag, 7);
  EXPECT_EQ(Texts(copy.SQLList), Texts(w.SQLList));
  TmoxSQLLists lists;
  lists.AddItem(copy);
  TmoxSQLLists lists2 = lists;
  EXPECT_EQ(lists2.Count(), 1);
  EXPECT_EQ(lists2.Items(0).FileName, "/nowhere/a.sql");
}

// The default maximum is 60. Names are compared trimmed and without regard to case, together with
// the login. A repeated entry moves to the end and takes the new spelling, and DBDrv is derived
// from the file extension or the connection string.
TEST(DBInfoList, AddingMovingAndClamps) {
  TmoxDBInfoList list;
  EXPECT_EQ(list.MaxCount(), 60);
  EXPECT_EQ(list.ItemIndex(), -1);
  list.AddItem(" a.fdb ", "", "SYSDBA", "pw", "", TName::dntFile, TBase::dbtIB);
  list.AddItem("pg", "Provider=MSDASQL;Driver={PostgreSQL Unicode};", "u", "", "", TName::dntConString, TBase::dbtADO);
  list.AddItem("A.FDB", "", "SYSDBA", "pw", "", TName::dntFile, TBase::dbtIB);  // the same: moves to the end
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0).Name, "pg");
  EXPECT_EQ(list.Items(0).DBDrv, ddPGSQL);
  EXPECT_EQ(list.Items(1).Name, "A.FDB");
  EXPECT_EQ(list.Items(1).DBDrv, ddFB);
  EXPECT_EQ(list.Items(1).TempPassword, "pw");
  // The same name with a different password counts as a new entry.
  list.AddItem("A.FDB", "", "SYSDBA", "other", "", TName::dntFile, TBase::dbtIB);  // another password
  EXPECT_EQ(list.Count(), 3);

  // SetMaxCount clamps its argument into 4..254.
  list.SetMaxCount(2);
  EXPECT_EQ(list.MaxCount(), 4);
  list.SetMaxCount(1000);
  EXPECT_EQ(list.MaxCount(), 254);
  list.SetMaxCount(4);
  // Six adds with a maximum of 4 drop the three older entries and then db0 and db1, leaving
  // db2..db5.
  for (int i = 0; i < 6; ++i) list.AddItem("db" + std::to_string(i), "", "", "", "", TName::dntAlias, TBase::dbtBDE);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Items(0).Name, "db2");
  // SetItemIndex clamps its argument into -1..Count()-1.
  list.SetItemIndex(9);
  EXPECT_EQ(list.ItemIndex(), 3);
  list.SetItemIndex(-5);
  EXPECT_EQ(list.ItemIndex(), -1);

  // The out-of-range index 99 acts as the last index, 3, so db2 and db5 trade places.
  list.SwapItems(0, 99);
  EXPECT_EQ(list.Items(0).Name, "db5");
  EXPECT_EQ(list.Items(3).Name, "db2");
  // MoveItem takes the item out and reinserts it. From db5,db3,db4,db2, moving 3 to 1 gives
  // db5,db2,db3,db4.
  list.MoveItem(3, 1);
  EXPECT_EQ(list.Items(1).Name, "db2");
  EXPECT_EQ(list.Items(2).Name, "db3");
  list.MoveItem(0, 3);
  EXPECT_EQ(list.Items(3).Name, "db5");
  EXPECT_TRUE(list.KeepMaxCount);
  // InsertItem does not enforce the maximum, and an index past the end appends.
  list.InsertItem(1, "ins", "", "", "", "", TName::dntFolder, TBase::dbtBDE);
  EXPECT_EQ(list.Count(), 5);  // inserting keeps no maximum
  EXPECT_EQ(list.Items(1).Name, "ins");
  list.InsertItem(99, "end", "", "", "", "", TName::dntFolder, TBase::dbtBDE);
  EXPECT_EQ(list.Items(list.Count() - 1).Name, "end");

  EXPECT_EQ(list.IndexOf(list.Items(1)), 1);
  TmoxDBInfo other;
  other.Name = "nope";
  EXPECT_EQ(list.IndexOf(other), -1);
}

TEST(DBInfo, ConnectionStringSetters) {
  TmoxDBInfo e;
  e.BaseType = TBase::dbtADO;
  // The UID and PWD values are read with their quotes removed, so '"me"' becomes me. SetUserID
  // rewrites only the UID pair, without quotes, and leaves PWD as it was written.
  e.SetConString("Provider=MSDASQL;DSN=x;UID='\"me\"';PWD='p';");
  EXPECT_EQ(e.UserID(), "me");
  EXPECT_EQ(e.Password(), "p");
  e.SetUserID("you");
  EXPECT_EQ(e.ConString(), "Provider=MSDASQL;DSN=x;UID=you;PWD='p';");
  TmoxDBInfo copy;
  copy.Assign(e);
  EXPECT_TRUE(copy.SameAs(e));
  // SetToDefaults clears the connection string and the password, and resets both kinds.
  e.SetToDefaults();
  EXPECT_EQ(e.ConString(), "");
  EXPECT_EQ(e.Password(), "");
  EXPECT_EQ(e.DBDrv, ddNoMatter);
  EXPECT_EQ(e.NameType, TName::dntUnknown);
}

// Three passwords are stored in three different places: a PWD pair, a Jet database password and a
// plain login. None of them, and neither key name, may reach the file.
TEST(DBInfoList, WorkspaceHoldsNoPassword) {
  char tmpl[] = "/tmp/workspace-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string file = std::string(tmpl) + "/vandrex.dat";
  TmoxDBInfoList list;
  list.SetMaxCount(40);
  TmoxDBInfo& a = list.AddItem("sales", "Provider=MSDASQL;DSN=sales;UID=me;PWD=Secret1;", "me", "Secret1",
                               "MariaDB Unicode", TName::dntAlias, TBase::dbtADO);
  a.Alias = "Sales \"db\"";
  a.Description = "line one\nline two";
  a.Options = {"x=1", "y="};
  TmoxSQLListWrapper w;
  w.SQLList.AddItem("select * from t", 18);
  w.SQLList.SetFileName(std::string(tmpl) + "/h.sql");
  a.SQLLists.AddItem(w);
  list.AddItem("/data/a.mdb", "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/data/a.mdb;Jet OLEDB:Database Password=Secret2;",
               "", "Secret2", "", TName::dntFile, TBase::dbtADO);
  list.AddItem("/data/b.fdb", "", "SYSDBA", "Secret3", "", TName::dntFile, TBase::dbtIB);
  list.SaveToFile(file);

  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* secret : {"Secret1", "Secret2", "Secret3", "PWD", "Password"})
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Only the owner's read and write bits may be set on the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TmoxDBInfoList back;
  back.LoadFromFile(file);
  EXPECT_EQ(back.MaxCount(), 40);  // written although it is the streaming default
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.Items(0).Alias, "Sales \"db\"");
  // The PWD pair is gone from the loaded connection string, so the password is empty as well.
  EXPECT_EQ(back.Items(0).ConString(), "Provider=MSDASQL;DSN=sales;UID=me;");
  EXPECT_EQ(back.Items(0).UserID(), "me");
  EXPECT_EQ(back.Items(0).Password(), "");
  EXPECT_EQ(back.Items(0).Drv, "MariaDB Unicode");
  EXPECT_EQ(back.Items(0).DBDrv, list.Items(0).DBDrv);
  EXPECT_EQ(back.Items(0).Description, "line one\nline two");
  EXPECT_EQ(back.Items(0).Options, (std::vector<std::string>{"x=1", "y="}));
  EXPECT_EQ(back.Items(0).NameType, TName::dntAlias);
  ASSERT_EQ(back.Items(0).SQLLists.Count(), 1);
  EXPECT_EQ(back.Items(0).SQLLists.Items(0).SQLList.FileName(), std::string(tmpl) + "/h.sql");
  // Checking stays on because the file name is not empty, even though h.sql was never written.
  EXPECT_TRUE(back.Items(0).SQLLists.Items(0).SQLList.CheckFileDate);
  EXPECT_EQ(Texts(back.Items(0).SQLLists.Items(0).SQLList), (std::vector<std::string>{"select * from t", ""}));
  EXPECT_EQ(back.Items(2).DBDrv, ddFB);
  EXPECT_EQ(back.Items(2).BaseType, TBase::dbtIB);

  // Written again by this build, the stream is byte-identical.
  std::stringstream again;
  // A loaded list written again must match the file byte for byte, so the format round-trips
  // exactly.
  back.SaveToStream(again);
  EXPECT_EQ(again.str(), bytes);

  // A saved password comes back from the keyring, never from the file.
  std::map<std::string, std::string> keyring;
  // While these hooks are set, loading asks PasswordStore.Load under the key that PasswordStoreKey
  // gives for an entry.
  PasswordStore.Save = [&](const std::string& k, const std::string& p) { keyring[k] = p; };
  PasswordStore.Load = [&](const std::string& k) { return keyring.count(k) ? keyring[k] : std::string(); };
  PasswordStore.Save(PasswordStoreKey(list.Items(2)), "Secret3");
  TmoxDBInfoList kept;
  kept.LoadFromFile(file);
  EXPECT_EQ(kept.Items(2).Password(), "Secret3");
  EXPECT_EQ(kept.Items(2).TempPassword, "Secret3");
  // Resets the global hooks, so later tests run with no keyring.
  PasswordStore = {};

  // The stream ends after one property. Loading it throws, and the list keeps its three earlier
  // entries.
  std::ofstream(file, std::ios::trunc) << "object TmoxDBListWrapper\n  DBInfoList.MaxCount = 2\n";
  EXPECT_THROW(back.LoadFromFile(file), EDatabaseError);
  EXPECT_EQ(back.Count(), 3);
  std::filesystem::remove_all(tmpl);
}

}  // namespace
