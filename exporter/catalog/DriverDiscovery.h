// Which data-access components are installed: the file providers of the built-in provider table
// (Jet and ACE versions with their ISAM formats) and the ODBC drivers and data sources of the
// driver manager. Nothing is cached: every routine asks anew, and a missing component gives an
// empty answer, never an error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TODBCDataSource {
  std::string Name;
  std::string Driver;  // what the driver manager gives as the data source's description
};

// What the ODBC driver manager answers. The connection layer provides the unixODBC one
// (UseUnixODBC); until a manager is set, no driver and no data source exist.
class IODBCManager {
 public:
  virtual ~IODBCManager() = default;
  // In the manager's order.
  virtual std::vector<std::string> Drivers() const = 0;
  virtual std::vector<TODBCDataSource> DataSources() const = 0;
  // The "KEY=value" entries of a data source's definition: the user's, or when the user has
  // none, the system's.
  virtual std::vector<std::string> DataSourceParams(std::string_view name) const = 0;
};

// Sets the manager the routines below ask (not owned; null for none) and gives the one before.
IODBCManager* SetODBCManager(IODBCManager* manager);

// ODBC lists, in the driver manager's order.
std::vector<std::string> GetODBCDrivers();
std::vector<std::string> GetODBCDataSources();
// True when a data source has that name, ignoring case.
bool IsODBCDataSource(std::string_view name);
// The driver of the data source named so (ignoring case); empty when there is none.
std::string GetODBCDataSourceDriver(std::string_view name);
// The data source's "KEY=value" entries (user definition first, else system).
std::vector<std::string> GetODBCDataSourceParams(std::string_view name);
// The folder or file of a file-based data source: its DBQ, else its DefaultDir.
std::string GetODBCDataSourceFolder(std::string_view name);

// One driver for a word: a driver named exactly so (ignoring case), else the last in text order
// of those holding the word as a whole word (ListODBCDrivers).
std::string FindODBCDriver(std::string_view word);
// Every driver whose name holds the word (ignoring case) ending the name or followed by a blank,
// quote, apostrophe, parenthesis, "/" or square bracket; in the manager's order.
bool ListODBCDrivers(std::string_view word, std::vector<std::string>& list);
// Drivers whose name holds every word anywhere (ignoring case).
std::string FindODBCDriverWithWords(const std::vector<std::string>& words);
bool ListODBCDriversWithWords(const std::vector<std::string>& words, std::vector<std::string>& list);

// The built-in file providers, standing where Jet and ACE stand on the desktop: "4.0" and "12.0".
std::string GetJetVersion();
std::string GetACEVersion();
// Every ACE version, with "12.0" first; false when none.
bool GetACEVersions(std::vector<std::string>& list);
// The ISAM formats of the highest ACE version (use_jet false) or of Jet, in text order.
void GetISAMFormats(bool use_jet, std::vector<std::string>& list);
// The best format for a name such as "dBase": exact entry, else the last of the entries that
// continue the name with a blank; ACE list first, then Jet.
std::string FindISAMFormat(std::string_view name);
// The ACE format for a name with the highest version number ("Excel 12.0" over "Excel 8.0").
std::string FindACEISAMFormat(std::string_view name);
// The exact ACE entry, or every candidate from the last to the first; false when none.
bool ListACEISAMFormats(std::string_view name, std::vector<std::string>& list);
// True when the built-in provider table lists an OLE DB provider of that name ("VFPOLEDB").
bool IsOLEDBProviderListed(std::string_view name);

// The searches over given lists, for the routines above and for tests of other tables.
namespace driver_search {
// Entries equal to the name, else those that begin with it and end there or go on with a blank.
std::vector<std::string> ISAMCandidates(const std::vector<std::string>& formats, std::string_view name, bool& exact);
std::string BestISAMFormat(const std::vector<std::string>& formats, std::string_view name);
std::string HighestVersionFormat(const std::vector<std::string>& formats, std::string_view name);
// Whether a driver name holds the word as a whole word (ListODBCDrivers' test).
bool DriverHasWord(std::string_view driver, std::string_view word);
}  // namespace driver_search
