/*
 * Answers the driver-discovery interface from the unixODBC driver manager. Drivers and DataSources
 * each make a fresh ODBC 3 environment and walk the manager's list, SQL_FETCH_FIRST and then
 * SQL_FETCH_NEXT, until a call stops succeeding, turning every returned name into a std::string.
 * DataSourceParams reads the data source's odbc.ini section through the installer library instead,
 * under a mutex, because the configuration mode it switches is shared process state. UseUnixODBC
 * hands one static manager to SetODBCManager for the whole process.
 */
#include "UnixODBC.h"

#include <sql.h>
#include <sqlext.h>
#include <odbcinst.h>

#include <array>
#include <mutex>

namespace {

// One environment handle per enumeration: the manager re-reads its ini files for each, so a
// data source defined meanwhile is seen.
class TEnv {
 public:
  TEnv() {
    // When allocation fails the handle is reset to null, so get() reports SQL_NULL_HENV to callers
    // and the destructor frees nothing.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
      env_ = SQL_NULL_HENV;
      return;
    }
    // The version attribute is set before any enumeration on this handle; its result is not
    // checked.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  ~TEnv() {
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  TEnv(const TEnv&) = delete;
  TEnv& operator=(const TEnv&) = delete;
  SQLHENV get() const { return env_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
};

// Turns an ODBC output buffer into a string: a negative length gives an empty string, and a
// reported length past the buffer is clamped to cap - 1, the bytes before the terminator; len 1500
// with cap 1024 keeps 1023.
std::string Text(const SQLCHAR* buf, SQLSMALLINT len, std::size_t cap) {
  const std::size_t n = len < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(len), cap - 1);
  return std::string(reinterpret_cast<const char*>(buf), n);
}

// The configuration mode is process state of the installer library: one reader at a time, and
// the default (user, then system) is put back afterwards.
std::mutex g_config_mode;

// Asking with a null key returns the section's key names, each ended by a NUL, and each name is
// then looked up for its value, giving "key=value" strings; a missing or empty section gives no
// entries.
std::vector<std::string> SectionEntries(std::string_view name, UWORD mode) {
  std::vector<std::string> entries;
  const std::string section(name);
  std::array<char, 8192> keys{};
  SQLSetConfigMode(mode);
  const int n = SQLGetPrivateProfileString(section.c_str(), nullptr, "", keys.data(), static_cast<int>(keys.size()),
                                           "odbc.ini");
  // Stops at the returned count or at an empty name, whichever comes first; i moves past each name
  // and its NUL.
  for (int i = 0; n > 0 && i < n && keys[static_cast<std::size_t>(i)] != '\0';) {
    const std::string key(&keys[static_cast<std::size_t>(i)]);
    i += static_cast<int>(key.size()) + 1;
    std::array<char, 4096> value{};
    SQLGetPrivateProfileString(section.c_str(), key.c_str(), "", value.data(), static_cast<int>(value.size()),
                               "odbc.ini");
    entries.push_back(key + "=" + value.data());
  }
  return entries;
}

}  // namespace

// The attribute buffer is filled by each call but only the driver name is kept; an environment
// that cannot be made gives an empty list.
std::vector<std::string> TUnixODBCManager::Drivers() const {
  std::vector<std::string> list;
  TEnv env;
  if (env.get() == SQL_NULL_HENV) return list;
  std::array<SQLCHAR, 1024> name{};
  std::array<SQLCHAR, 4096> attrs{};
  SQLSMALLINT name_len = 0, attrs_len = 0;
  for (SQLUSMALLINT dir = SQL_FETCH_FIRST;
       SQL_SUCCEEDED(SQLDrivers(env.get(), dir, name.data(), static_cast<SQLSMALLINT>(name.size()), &name_len,
                                attrs.data(), static_cast<SQLSMALLINT>(attrs.size()), &attrs_len));
       dir = SQL_FETCH_NEXT)
    list.push_back(Text(name.data(), name_len, name.size()));
  return list;
}

std::vector<TODBCDataSource> TUnixODBCManager::DataSources() const {
  std::vector<TODBCDataSource> list;
  TEnv env;
  if (env.get() == SQL_NULL_HENV) return list;
  std::array<SQLCHAR, 1024> name{};
  std::array<SQLCHAR, 1024> driver{};
  SQLSMALLINT name_len = 0, driver_len = 0;
  for (SQLUSMALLINT dir = SQL_FETCH_FIRST;
       SQL_SUCCEEDED(SQLDataSources(env.get(), dir, name.data(), static_cast<SQLSMALLINT>(name.size()), &name_len,
                                    driver.data(), static_cast<SQLSMALLINT>(driver.size()), &driver_len));
       dir = SQL_FETCH_NEXT)
    list.push_back({Text(name.data(), name_len, name.size()), Text(driver.data(), driver_len, driver.size())});
  return list;
}

std::vector<std::string> TUnixODBCManager::DataSourceParams(std::string_view name) const {
  const std::lock_guard lock(g_config_mode);
  // The lock is held across both reads and the reset of the mode, so no other caller sees the mode
  // left at user-only or system-only.
  std::vector<std::string> entries = SectionEntries(name, ODBC_USER_DSN);
  // The system file is read only when the user file gives no keys, so a user definition hides the
  // system one instead of merging with it.
  if (entries.empty()) entries = SectionEntries(name, ODBC_SYSTEM_DSN);
  SQLSetConfigMode(ODBC_BOTH_DSN);
  return entries;
}

void UseUnixODBC() {
  // A function-local static lives to process exit, so the pointer passed to SetODBCManager stays
  // valid for every later call.
  static TUnixODBCManager manager;
  SetODBCManager(&manager);
}
