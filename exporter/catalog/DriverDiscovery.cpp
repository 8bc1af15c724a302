/*
 * Answers questions about installed data-access components from two sources: fixed tables of
 * file-provider formats and versions, and whatever ODBC manager SetODBCManager last installed. The
 * manager pointer is the only shared state. Each ODBC routine asks it anew and gives empty results
 * while it is null. The driver_search routines do the name matching on given lists, and the public
 * Find/List routines apply them to the fixed tables or to the manager's driver list. The order of
 * results differs: some keep the manager's order, some sort and take the last, and one reverses.
 */
#include "DriverDiscovery.h"

#include <algorithm>
#include <cstdlib>

#include "StrUtil.h"

namespace {

// Not owned. Each ODBC routine reads it at call time, so replacing it affects the next call.
IODBCManager* g_manager = nullptr;

// Prefix test that ignores case, and false when s is shorter than the prefix.
bool StartsWithText(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

// The built-in provider table. The local provider serves these formats of files and folders;
// the names are those a desktop installation lists, so stored connection strings keep working.
const std::vector<std::string>& JetISAMFormats() {
  static const std::vector<std::string> list = {
      "dBase 5.0", "dBase III", "dBase IV", "Excel 3.0", "Excel 4.0", "Excel 5.0", "Excel 8.0",
      "HTML Import", "Paradox 3.x", "Paradox 4.x", "Paradox 5.x", "Paradox 7.x", "Text"};
  return list;
}

const std::vector<std::string>& ACEISAMFormats() {
  static const std::vector<std::string> list = {
      "dBase 5.0", "dBase III", "dBase IV", "Excel 12.0", "Excel 12.0 Macro", "Excel 12.0 Xml",
      "Excel 8.0", "HTML Import", "Paradox 3.x", "Paradox 4.x", "Paradox 5.x", "Paradox 7.x", "Text"};
  return list;
}

const char* const kJetVersion = "4.0";
const char* const kACEVersion = "12.0";
// The Visual FoxPro provider: the table engine reads its tables and the .dbc container.
const char* const kOLEDBProviders[] = {"VFPOLEDB"};

}  // namespace

// Handing back the previous manager lets a caller restore it after a temporary swap.
IODBCManager* SetODBCManager(IODBCManager* manager) {
  IODBCManager* before = g_manager;
  g_manager = manager;
  return before;
}

std::vector<std::string> GetODBCDrivers() { return g_manager ? g_manager->Drivers() : std::vector<std::string>{}; }

std::vector<std::string> GetODBCDataSources() {
  std::vector<std::string> names;
  if (g_manager)
    for (auto& ds : g_manager->DataSources()) names.push_back(std::move(ds.Name));
  return names;
}

bool IsODBCDataSource(std::string_view name) {
  if (!g_manager) return false;
  for (const auto& ds : g_manager->DataSources())
    if (SameText(ds.Name, name)) return true;
  return false;
}

std::string GetODBCDataSourceDriver(std::string_view name) {
  if (!g_manager) return {};
  for (const auto& ds : g_manager->DataSources())
    if (SameText(ds.Name, name)) return ds.Driver;
  return {};
}

std::vector<std::string> GetODBCDataSourceParams(std::string_view name) {
  return g_manager ? g_manager->DataSourceParams(name) : std::vector<std::string>{};
}

std::string GetODBCDataSourceFolder(std::string_view name) {
  const std::vector<std::string> params = GetODBCDataSourceParams(name);
  // Every entry is searched for DBQ before any for DefaultDir, whatever their order in the list.
  // The key ignores case, and the value is what follows the "=".
  for (std::string_view key : {"DBQ=", "DefaultDir="})
    for (const auto& p : params)
      if (StartsWithText(p, key)) return p.substr(key.size());
  return {};
}

namespace driver_search {

// Only the end of each match is checked, not its start. Against "microsoft dbase driver (*.dbf)",
// "dbase" and "base" both match, because each is followed by a blank, while "micro" does not,
// because an "s" follows.
bool DriverHasWord(std::string_view driver, std::string_view word) {
  if (word.empty()) return false;
  const std::string d = AsciiLowerCase(driver);
  const std::string w = AsciiLowerCase(word);
  // Searching on from pos + 1 finds overlapping later matches when the first one is followed by a
  // letter.
  for (std::size_t pos = d.find(w); pos != std::string::npos; pos = d.find(w, pos + 1)) {
    const std::size_t after = pos + w.size();
    if (after == d.size()) return true;
    if (std::string_view(" \"'()/[]").find(d[after]) != std::string_view::npos) return true;
  }
  return false;
}

// With the ACE table and "Excel" there is no exact entry, and the entries with a blank after the
// name sort to "Excel 12.0", "Excel 12.0 Macro", "Excel 12.0 Xml", "Excel 8.0". An entry like
// "Excelx" is excluded by the blank test.
std::vector<std::string> ISAMCandidates(const std::vector<std::string>& formats, std::string_view name,
                                        bool& exact) {
  exact = false;
  for (const auto& f : formats)
    if (SameText(f, name)) {
      exact = true;
      return {f};
    }
  std::vector<std::string> found;
  for (const auto& f : formats)
    if (StartsWithText(f, name) && (f.size() == name.size() || f[name.size()] == ' ')) found.push_back(f);
  std::sort(found.begin(), found.end());
  return found;
}

std::string BestISAMFormat(const std::vector<std::string>& formats, std::string_view name) {
  bool exact = false;
  const auto found = ISAMCandidates(formats, name, exact);
  // The last entry in text order, not the highest version. "Excel" gives "Excel 8.0" and "dBase"
  // gives "dBase IV".
  return found.empty() ? std::string() : found.back();
}

std::string HighestVersionFormat(const std::vector<std::string>& formats, std::string_view name) {
  bool exact = false;
  const auto found = ISAMCandidates(formats, name, exact);
  // With zero or one candidate there is nothing to compare, so no version is parsed.
  if (found.size() <= 1) return found.empty() ? std::string() : found.front();
  const std::string* best = nullptr;
  double best_version = 0;
  for (const auto& f : found) {
    std::string_view rest = Trim(std::string_view(f).substr(name.size()));
    // Only the first word after the name counts, so "Excel 12.0 Macro" reads as 12.0. Because the
    // comparison is strictly greater, the first 12.0 entry in sorted order, "Excel 12.0", wins.
    rest = rest.substr(0, rest.find(' '));
    const std::string text(rest);
    char* end = nullptr;
    // Versions are written with "." whatever the locale; strtod of the C locale reads them.
    const double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    // A word that strtod does not consume fully is skipped. "3.x" stops at "x", so every Paradox
    // entry is skipped.
    if (text.empty() || end != text.c_str() + text.size()) continue;
    if (!best || v > best_version) {
      best = &f;
      best_version = v;
    }
  }
  // When no word parsed, this falls back to the last in text order, as BestISAMFormat does:
  // "Paradox 7.x".
  return best ? *best : found.back();
}

}  // namespace driver_search

std::string FindODBCDriver(std::string_view word) {
  const std::vector<std::string> drivers = GetODBCDrivers();
  for (const auto& d : drivers)
    if (SameText(d, word)) return d;
  std::vector<std::string> found;
  for (const auto& d : drivers)
    if (driver_search::DriverHasWord(d, word)) found.push_back(d);
  std::sort(found.begin(), found.end());
  // With several whole-word matches, the last in text order is chosen, not the first the manager
  // listed.
  return found.empty() ? std::string() : found.back();
}

bool ListODBCDrivers(std::string_view word, std::vector<std::string>& list) {
  list.clear();
  for (auto& d : GetODBCDrivers())
    if (driver_search::DriverHasWord(d, word)) list.push_back(std::move(d));
  return !list.empty();
}

bool ListODBCDriversWithWords(const std::vector<std::string>& words, std::vector<std::string>& list) {
  list.clear();
  for (auto& d : GetODBCDrivers()) {
    const std::string up = AsciiUpperCase(d);
    // Plain substring tests on upper-cased text with no word boundaries. An empty word list
    // matches every driver.
    if (std::all_of(words.begin(), words.end(),
                    [&](const std::string& w) { return up.find(AsciiUpperCase(w)) != std::string::npos; }))
      list.push_back(std::move(d));
  }
  return !list.empty();
}

std::string FindODBCDriverWithWords(const std::vector<std::string>& words) {
  std::vector<std::string> list;
  // The first match in the manager's order, unlike FindODBCDriver.
  return ListODBCDriversWithWords(words, list) ? list.front() : std::string();
}

std::string GetJetVersion() { return kJetVersion; }
std::string GetACEVersion() { return kACEVersion; }

bool GetACEVersions(std::vector<std::string>& list) {
  // The list starts as the single built-in version, and the find and swap then only make sure
  // "12.0" leads. The call always returns true.
  list = {kACEVersion};
  // "12.0" leads: the oldest engine reads the most formats.
  const auto it = std::find(list.begin(), list.end(), "12.0");
  if (it == list.end()) list.insert(list.begin(), "12.0");
  else std::iter_swap(list.begin(), it);
  return true;
}

void GetISAMFormats(bool use_jet, std::vector<std::string>& list) {
  // Copies the static table, so the caller may change the list freely.
  list = use_jet ? JetISAMFormats() : ACEISAMFormats();
}

std::string FindISAMFormat(std::string_view name) {
  std::string f = driver_search::BestISAMFormat(ACEISAMFormats(), name);
  // The Jet table is consulted only when the ACE table yields nothing for the name.
  return f.empty() ? driver_search::BestISAMFormat(JetISAMFormats(), name) : f;
}

std::string FindACEISAMFormat(std::string_view name) {
  return driver_search::HighestVersionFormat(ACEISAMFormats(), name);
}

bool ListACEISAMFormats(std::string_view name, std::vector<std::string>& list) {
  bool exact = false;
  list = driver_search::ISAMCandidates(ACEISAMFormats(), name, exact);
  // Reversed text order, so for "Excel" the list starts with "Excel 8.0" and ends with "Excel
  // 12.0".
  std::reverse(list.begin(), list.end());
  return !list.empty();
}

bool IsOLEDBProviderListed(std::string_view name) {
  // Case-insensitive test against a one-entry table.
  return std::any_of(std::begin(kOLEDBProviders), std::end(kOLEDBProviders),
                     [&](const char* p) { return SameText(p, name); });
}
