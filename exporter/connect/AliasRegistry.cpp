/*
 * Keeps two kinds of alias. Lasting aliases come from the INI file, which is read again on every
 * lookup. Temporary aliases live in a list held by the session. Every lookup searches the
 * temporary list first, so a temporary alias hides a file alias of the same name. MakeTempBDEAlias
 * builds on these lookups: it reuses one of the caller's temporary aliases for the same file, or
 * adds a new one under the first free numbered name.
 */
#include "AliasRegistry.h"

#include <cstdlib>
#include <filesystem>

#include "IniFile.h"
#include "StrUtil.h"

// A request for "USERNAME" looks for "USER NAME", and a stored "USERNAME" key also answers a
// request for "USER NAME", so both spellings are read either way. The first matching pair wins. A
// missing key gives an empty string, the same as an empty value.
std::string TBDEAlias::Param(const std::string& name) const {
  const std::string wanted = SameText(name, "USERNAME") ? "USER NAME" : name;
  for (const auto& [k, v] : Params)
    if (SameText(k, wanted) || (SameText(wanted, "USER NAME") && SameText(k, "USERNAME"))) return v;
  return {};
}

TBDESession& TBDESession::Instance() {
  static TBDESession session;
  return session;
}

std::string TBDESession::DefaultAliasFile() {
  std::string base;
  // XDG_CONFIG_HOME counts only when it is an absolute path. Otherwise HOME plus "/.config" is
  // used, and "/tmp" when HOME is unset or empty. With HOME set to /h, the file is
  // /h/.config/vandrel/aliases.ini.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') base = x;
  else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.config";
  else base = "/tmp";
  return base + "/vandrel/aliases.ini";
}

std::vector<TBDEAlias> TBDESession::FileAliases() const {
  std::vector<TBDEAlias> out;
  // A missing file, or a path that is not a regular file, yields no lasting aliases rather than an
  // error.
  if (file_.empty() || !std::filesystem::is_regular_file(file_)) return out;
  const TIniFile ini(file_);
  for (const std::string& section : ini.ReadSections()) {
    TBDEAlias a;
    a.Name = section;
    for (const std::string& key : ini.ReadSection(section)) {
      if (SameText(key, "PASSWORD")) continue;  // never taken from a file
      const std::string value = ini.ReadString(section, key);
      // "TYPE" becomes the driver and is not kept as a parameter. A section without it is a
      // "STANDARD" alias.
      if (SameText(key, "TYPE")) a.Driver = value;
      else a.Params.emplace_back(key, value);
    }
    if (a.Driver.empty()) a.Driver = "STANDARD";
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<std::string> TBDESession::AliasNames() const {
  std::vector<std::string> out;
  // File aliases come before temporary ones, and a name found in both places is listed twice.
  for (const TBDEAlias& a : FileAliases()) out.push_back(a.Name);
  for (const TBDEAlias& a : temporary_) out.push_back(a.Name);
  return out;
}

// Temporary aliases are searched before the file, so a temporary alias of the same name shadows
// the lasting one.
std::optional<TBDEAlias> TBDESession::FindAlias(const std::string& name) const {
  for (const TBDEAlias& a : temporary_)
    if (SameText(a.Name, name)) return a;
  for (TBDEAlias& a : FileAliases())
    if (SameText(a.Name, name)) return std::move(a);
  return std::nullopt;
}

// An empty name is answered without reading the alias file.
bool TBDESession::IsAlias(const std::string& name) const { return !name.empty() && FindAlias(name).has_value(); }

std::optional<std::string> TBDESession::AliasDriver(const std::string& name) const {
  if (auto a = FindAlias(name)) return a->Driver;
  return std::nullopt;
}

// No check for an existing name is made. Since FindAlias returns the first match, an earlier
// temporary alias of the same name keeps winning.
void TBDESession::AddAlias(const std::string& name, const std::string& driver,
                           std::vector<std::pair<std::string, std::string>> params) {
  TBDEAlias a;
  a.Name = name;
  a.Driver = driver;
  a.Params = std::move(params);
  a.Temporary = true;
  temporary_.push_back(std::move(a));
}

// Only the first temporary alias matching the name (ignoring case) is removed. A file alias or an
// unknown name leaves the session unchanged.
void TBDESession::DeleteAlias(const std::string& name) {
  for (auto it = temporary_.begin(); it != temporary_.end(); ++it)
    if (SameText(it->Name, name)) {
      temporary_.erase(it);
      return;
    }
}

std::string MakeTempBDEAlias(const std::string& file_name, std::vector<std::string>* temp_aliases) {
  TBDESession& session = TBDESession::Instance();
  // The extension is lower-cased before the test, so "DB.MDB" counts as Access. Every other
  // extension, or none, is handled as an InterBase/Firebird file.
  const bool access = AsciiLowerCase(std::filesystem::path(file_name).extension().string()) == ".mdb";
  const std::string key = access ? "DATABASE NAME" : "SERVER NAME";
  // Reuse is limited to aliases named in the caller's list. The stored file name is compared
  // ignoring case.
  if (temp_aliases)
    for (const std::string& name : *temp_aliases)
      if (auto a = session.FindAlias(name); a && SameText(a->Param(key), file_name)) return a->Name;
  std::string base = access ? "MSAccessDatabase" : "InterBaseDatabase";
  if (base.size() > 29) base.resize(29);
  std::string name;
  // Counts up from 1 past every name already taken in the file or the session. If
  // "InterBaseDatabase1" exists, the result is "InterBaseDatabase2".
  for (int n = 1;; ++n) {
    name = base + std::to_string(n);
    if (!session.IsAlias(name)) break;
  }
  if (access) session.AddAlias(name, "MSACCESS", {{"DATABASE NAME", file_name}});
  else session.AddAlias(name, "INTRBASE", {{"SERVER NAME", file_name}, {"USER NAME", "SYSDBA"}});
  if (temp_aliases) temp_aliases->push_back(name);
  return name;
}
