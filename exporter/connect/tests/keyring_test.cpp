// Saved passwords go to the desktop keyring and nowhere else. The keyring is a gnome-keyring
// daemon of the test's own, in a private D-Bus session (dbus-run-session), with a scratch HOME:
// each keyring test starts this program again inside such a session on one job and reads its
// verdict. libsecret's own secret-tool is the peer that finds what we stored.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <unistd.h>

#include "ConStr.h"
#include "DBInfo.h"
#include "ExportUtil.h"
#include "KeyringPasswords.h"
#include "ScratchDir.h"
#include "TestDatabases.h"

namespace {

// Path of this binary, set in main and used to start it again inside the private session.
std::string self_path;

// Reads the whole file as bytes; a missing file gives "".
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs secret-tool and gives its stdout; one that hasn't finished after 30 s gives a marker text
// instead.
std::string Peer(const QStringList& args) {
  QProcess p;
  p.start("secret-tool", args);
  if (!p.waitForFinished(30000)) return "<secret-tool did not finish>";
  return p.readAllStandardOutput().toStdString();
}

// The jobs run inside the private session; each gives "" when all is well, else what failed.
std::string RoundTripJob() {
  // secret-tool looks this key up under the attributes user=key and server=vandrex, so
  // KeyringWrite must store it that way.
  const std::string key = "vandrex/ADO/roundtrip/bob";
  // The secret holds a space, ';' and '}', and must come back byte for byte.
  KeyringWrite(key, "Kw-Geheim 1;}");
  if (KeyringRead(key) != std::optional<std::string>("Kw-Geheim 1;}")) return "read back differs";
  const std::string found = Peer({"lookup", "user", QString::fromStdString(key), "server", "vandrex"});
  if (found != "Kw-Geheim 1;}") return "secret-tool found \"" + found + "\"";
  KeyringDelete(key);
  // KeyringRead gives an empty optional once the entry is gone.
  if (KeyringRead(key)) return "still there after delete";
  return {};
}

std::string WorkspaceJob(const std::string& scratch) {
  // VX_TEST_MARIADB holds space-separated key=value words; only "socket" is used below.
  const char* env = std::getenv("VX_TEST_MARIADB");
  if (!env) return "VX_TEST_MARIADB is not set";
  UseDesktopKeyring();
  TTestDatabase db(TTestServer::MariaDB);
  // The user name carries the process id, and any leftover account of that name is dropped first.
  const std::string user = "vx_kr_" + std::to_string(::getpid());
  const std::string secret = "Kr-Secret-77";
  db.Exec("drop user if exists '" + user + "'@'localhost'");
  if (const std::string e = db.Exec("create user '" + user + "'@'localhost' identified by '" + secret + "'"); !e.empty())
    return e;
  std::map<std::string, std::string> w;
  std::istringstream in(env);
  // Each word is split at its first '='; words without one are skipped, and a missing socket gives
  // an empty value.
  for (std::string x; in >> x;)
    if (const auto eq = x.find('='); eq != std::string::npos) w[x.substr(0, eq)] = x.substr(eq + 1);
  // The name carries no password, so connecting has to ask LoginDialog for one.
  const std::string name = "mysql://" + user + "@localhost/?socket=" + w["socket"];
  std::string verdict;
  {
    TmoxExportUtil u;
    std::vector<std::string> told;
    // Messages are collected instead of shown; any message counts as a failure below.
    u.ShowMessage = [&](const std::string& m) { told.push_back(m); };
    int asked = 0;
    // Answers with the new user and its password and asks to save it; exactly one call is
    // expected.
    u.LoginDialog = [&](const std::string&, const std::vector<std::string>&, const std::string&, std::string& usr,
                        std::string& pw, bool& save) {
      ++asked;
      usr = user;
      pw = secret;
      save = true;
      return true;
    };
    TDBInfoNameType kind = TDBInfoNameType::dntUnknown;
    TDBDrv drv = TDBDrv::ddNoMatter;
    std::string cs, err;
    int index = -1;
    TDBConnection* obj = nullptr;
    // verdict keeps only the first failure, which is why each later check first tests
    // verdict.empty().
    if (!u.ADOConnect(nullptr, name, "", "", "", true, kind, drv, cs, index, obj, err)) verdict = "connect: " + err;
    else if (asked != 1) verdict = "asked " + std::to_string(asked) + " times";
    else if (!told.empty()) verdict = "told: " + told[0];
    const std::string workspace = scratch + "/vandrex.dat";
    // The saved workspace is searched for the secret text, which must not be there.
    u.DBInfoList.SaveToFile(workspace);
    if (verdict.empty() && FileText(workspace).find(secret) != std::string::npos) verdict = "the workspace holds the password";
    if (verdict.empty() && cs.find(secret) != std::string::npos) verdict = "the connection string given back holds it";
    // Read back: the password comes from the keyring.
    TmoxDBInfoList again;
    again.LoadFromFile(workspace);
    if (verdict.empty() && (again.Count() != 1 || again.Items(0).Password() != secret))
      verdict = "the loaded entry has no password from the keyring";
    // search --all prints each match with a "secret = ..." line; the stored password must appear
    // there.
    const std::string peer = Peer({"search", "--all", "server", "vandrex"});
    if (verdict.empty() && peer.find("secret = " + secret) == std::string::npos)
      verdict = "secret-tool finds no such entry: " + peer;
    // A wrong password's error text never shows it.
    TmoxExportUtil v;
    v.Silent = true;
    kind = TDBInfoNameType::dntUnknown;
    index = -1;
    obj = nullptr;
    if (verdict.empty() && v.ADOConnect(nullptr, name, user, "Wrong-Kr-9", "", true, kind, drv, cs, index, obj, err))
      verdict = "a wrong password connected";
    if (verdict.empty() && (err.empty() || err.find("Wrong-Kr-9") != std::string::npos)) verdict = "error text: " + err;
  }
  // After both utils are gone, every regular file under the scratch home outside keyring paths is
  // searched for the secret.
  for (const auto& e : std::filesystem::recursive_directory_iterator(scratch))
    if (e.is_regular_file() && e.path().string().find("keyrings") == std::string::npos &&
        FileText(e.path().string()).find(secret) != std::string::npos && verdict.empty())
      verdict = "the password is in " + e.path().string();
  // The key is derived from an entry with the same base type, name and user as the connection, so
  // it matches the stored password.
  KeyringDelete(PasswordStoreKey([&] {
    TmoxDBInfo i;
    i.BaseType = TDBInfoBaseType::dbtADO;
    i.Name = name;
    i.SetUserID(user);
    return i;
  }()));
  db.Exec("drop user if exists '" + user + "'@'localhost'");
  return verdict;
}

// Runs this program on a job inside a private D-Bus session with its own unlocked keyring.
std::string InPrivateKeyring(const std::string& job) {
  ScratchDir home;
  QProcess p;
  // The child inherits this environment plus HOME and the XDG data, config and runtime dirs set to
  // a scratch dir, so keyring files land there.
  QStringList env = QProcess::systemEnvironment();
  env << QString::fromStdString("HOME=" + home.path()) << QString::fromStdString("XDG_DATA_HOME=" + home / "data")
      << QString::fromStdString("XDG_CONFIG_HOME=" + home / "config")
      << QString::fromStdString("XDG_RUNTIME_DIR=" + home.path());
  p.setEnvironment(env);
  // In a new session bus the daemon is unlocked with a password piped to it and its eval'd
  // settings exported; exec then replaces sh with this binary in job mode, with self_path as $0
  // and job and home as $1 and $2.
  p.start("dbus-run-session",
          {"--", "sh", "-c",
           "eval \"$(printf vx-keyring | gnome-keyring-daemon --unlock --components=secrets)\" && "
           "export GNOME_KEYRING_CONTROL && exec \"$0\" --keyring-job \"$1\" \"$2\"",
           QString::fromStdString(self_path), QString::fromStdString(job), QString::fromStdString(home.path())});
  if (!p.waitForStarted(10000)) return "dbus-run-session did not start (packages dbus, gnome-keyring)";
  p.waitForFinished(120000);
  const std::string out = p.readAllStandardOutput().toStdString();
  // A nonzero exit reports code, stdout and stderr; otherwise only exactly "ok\n" is success and
  // any other output is the verdict.
  if (p.exitCode() != 0) return "job failed (" + std::to_string(p.exitCode()) + "): " + out + p.readAllStandardError().toStdString();
  return out == "ok\n" ? std::string() : out;
}

TEST(Keyring, RoundTripInAPrivateSession) { EXPECT_EQ(InPrivateKeyring("roundtrip"), ""); }

TEST(Keyring, SavedPasswordGoesToTheKeyringOnly) { EXPECT_EQ(InPrivateKeyring("workspace"), ""); }

TEST(Keyring, WithoutAKeyringThePasswordStaysForTheSession) {
  ScratchDir dir;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir / "no-bus").c_str(), 1);
  // The bus address points at a socket that doesn't exist, so the desktop keyring can't be
  // reached.
  UseDesktopKeyring();
  TmoxDBInfoList list;
  TConnectionOwner owner;
  TOpenADOArgs a;
  a.DBName = "sqlite:" + dir / "k.sqlite";
  a.DBList = &list;
  a.ParentForm = &owner;
  a.NeedRelog = true;
  // The callback supplies credentials and asks to save them.
  a.OnGetConnectionParams = [](void*, TDBConnection*, TDBInfoBaseType, const std::string&, const std::string&, bool,
                               std::string& user, std::string& pw, bool& save, bool&) {
    user = "u";
    pw = "Session-Only-5";
    save = true;
  };
  std::vector<std::string> told;
  // The notice that the password wasn't saved is captured; exactly one is expected, mentioning
  // "session".
  a.OnPasswordNotSaved = [&](const std::string& m) { told.push_back(m); };
  ASSERT_TRUE(OpenADODatabase(a));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("session"), std::string::npos) << told[0];
  // The stored password stays empty while TempPassword keeps it for this process.
  EXPECT_EQ(list.Items(0).Password(), "");
  EXPECT_EQ(list.Items(0).TempPassword, "Session-Only-5");
  // Resets the global PasswordStore to its default value after UseDesktopKeyring changed it.
  PasswordStore = {};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  self_path = QCoreApplication::applicationFilePath().toStdString();
  // Started as "--keyring-job <job> <home>", the binary runs one job instead of the tests; any job
  // other than "roundtrip" runs the workspace job.
  if (argc == 4 && std::string(argv[1]) == "--keyring-job") {
    std::string verdict;
    try {
      verdict = std::string(argv[2]) == "roundtrip" ? RoundTripJob() : WorkspaceJob(argv[3]);
    } catch (const std::exception& e) {
      verdict = e.what();
    }
    // The verdict goes to stdout with exit code 0, so a failed job is told by its text and a
    // nonzero exit means the job never got here.
    std::printf("%s\n", verdict.empty() ? "ok" : verdict.c_str());
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
