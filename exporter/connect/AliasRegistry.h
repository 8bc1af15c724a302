// The BDE's aliases, kept by us: a session of named aliases, each with a driver and parameters.
// Lasting aliases come from an INI file in the user's config folder
// ($XDG_CONFIG_HOME/vandrel/aliases.ini): one section per alias, the key "TYPE" for its driver
// ("STANDARD": a folder of dBase, Paradox or text tables in "PATH"; "ODBC": the ODBC data source
// in "ODBC DSN"; "INTRBASE": the Firebird database in "SERVER NAME"; "MSACCESS": the file in
// "DATABASE NAME") and further keys such as "USER NAME". Temporary aliases live in the session
// only. The file never holds a password: a "PASSWORD" key in it is ignored.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TBDEAlias {
  std::string Name;
  std::string Driver;  // "STANDARD", "ODBC", "INTRBASE", "MSACCESS", ...
  std::vector<std::pair<std::string, std::string>> Params;
  bool Temporary = false;
  // A parameter's value, names compared ignoring case; "USERNAME" reads "USER NAME".
  std::string Param(const std::string& name) const;
};

class TBDESession {
 public:
  // The process's session, reading the user's alias file.
  static TBDESession& Instance();

  // The alias file (tests point it elsewhere); read anew on every lookup.
  const std::string& AliasFile() const { return file_; }
  void SetAliasFile(std::string file) { file_ = std::move(file); }
  static std::string DefaultAliasFile();

  std::vector<std::string> AliasNames() const;
  bool IsAlias(const std::string& name) const;
  std::optional<TBDEAlias> FindAlias(const std::string& name) const;
  // The driver of an alias, nothing when the name is no alias.
  std::optional<std::string> AliasDriver(const std::string& name) const;
  // Adds a temporary alias to the session.
  void AddAlias(const std::string& name, const std::string& driver,
                std::vector<std::pair<std::string, std::string>> params);
  // Removes a temporary alias; lasting ones stay in their file.
  void DeleteAlias(const std::string& name);
  std::vector<TBDEAlias> TemporaryAliases() const { return temporary_; }

 private:
  std::vector<TBDEAlias> FileAliases() const;
  std::string file_ = DefaultAliasFile();
  std::vector<TBDEAlias> temporary_;
};

// The temporary alias through which the BDE reaches an Access (".mdb") or InterBase/Firebird
// database file: one of `temp_aliases` (may be null: then a new one every call) for the same
// file, else a new "MSAccessDatabaseN" / "InterBaseDatabaseN" added to the session and the list.
std::string MakeTempBDEAlias(const std::string& file_name, std::vector<std::string>* temp_aliases);
