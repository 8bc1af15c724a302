/*
 * Maps table names in one folder to files and opens them. A name is checked, then resolved
 * ignoring case to an existing file whose extension picks the reader. dBase files open as their
 * own read-only dataset. Text, HTML and XML files go through an ITableReader, which OpenTable
 * wraps in a TReaderDataSet.
 */
#include "LocalDatabase.h"

#include <filesystem>

#include "DBKinds.h"
#include "DbfTable.h"
#include "FileName.h"
#include "HtmlTableReader.h"
#include "ReaderDataSet.h"
#include "StrUtil.h"
#include "TableNames.h"
#include "TextReader.h"
#include "XmlRowsetReader.h"

namespace {

// Extension lists include the dot; the order of kTextExt is the order bare names are tried in.
constexpr std::string_view kDbfExt[] = {".dbf"};
constexpr std::string_view kTextExt[] = {".txt", ".csv", ".asc", ".tab"};
constexpr std::string_view kHtmlExt[] = {".htm", ".html"};
constexpr std::string_view kXmlExt[] = {".xml"};

// Tests case-insensitively whether ext appears in any list of string views.
bool In(std::string_view ext, auto const& list) {
  for (std::string_view e : list)
    if (SameText(e, ext)) return true;
  return false;
}

}  // namespace

bool IsLocalTableExtension(std::string_view ext) { return In(ext, kDbfExt) || In(ext, kTextExt) || In(ext, kHtmlExt) || In(ext, kXmlExt); }

TLocalDatabase::TLocalDatabase(std::string folder, const TFormatSettings& fs) : folder_(std::move(folder)), fs_(fs) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder_, ec)) throw ELocalTableError("The folder \"" + folder_ + "\" does not exist");
}

std::vector<std::string> TLocalDatabase::TableList() const {
  std::vector<std::string> names = ListFolderTables(folder_, TDBDrv::ddDBASE);
  // Schema.ini is left out of the list. HTML pages are not listed at all, though they can be
  // opened by their file name.
  for (std::string& n : ListFolderTables(folder_, TDBDrv::ddTXT))
    if (!SameText(n, "Schema.ini")) names.push_back(std::move(n));
  for (std::string& n : ListFolderTables(folder_, TDBDrv::ddXML)) names.push_back(std::move(n));
  return names;
}

std::string TLocalDatabase::TableFile(const std::string& name) const {
  // Any path separator, "." or ".." is refused, so a name can only pick a file directly inside the
  // folder.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." ||
      name == "..")
    throw ELocalTableError("The table name \"" + name + "\" does not name a file in " + folder_);
  std::error_code ec;
  // Finds a file in the folder ignoring case. Anything but a regular file, or an error from the
  // check, gives an empty string.
  auto existing = [&](const std::string& file) -> std::string {
    const std::string path = FindFileNoCase(folder_, file);
    return std::filesystem::is_regular_file(path, ec) ? path : std::string();
  };
  const std::string ext = ExtractFileExt(name);
  // A name that already carries a table extension is taken as the file name, and no other
  // extension is tried.
  if (IsLocalTableExtension(ext)) return existing(name);
  // A bare name tries .dbf first, then .txt, .csv, .asc and .tab. HTML and XML files must be named
  // with their extension.
  for (std::string_view e : kDbfExt)
    if (std::string p = existing(name + std::string(e)); !p.empty()) return p;
  for (std::string_view e : kTextExt)
    if (std::string p = existing(name + std::string(e)); !p.empty()) return p;
  // A "orders#csv" name of the text driver stands for orders.csv.
  if (const std::size_t hash = name.rfind('#'); hash != std::string::npos) {
    // Only the last '#' is turned into a dot, and only when the result ends in a table extension:
    // "orders#csv" resolves as orders.csv, while "a#b" finds nothing.
    const std::string dotted = name.substr(0, hash) + "." + name.substr(hash + 1);
    if (IsLocalTableExtension(ExtractFileExt(dotted))) return existing(dotted);
  }
  return {};
}

namespace {

std::unique_ptr<TDbfTable> OpenDbf(const std::string& file) {
    auto t = std::make_unique<TDbfTable>();
    t->SetTableName(file);
    // The dataset is named by the file name without folder or extension.
    t->Name = ChangeFileExt(ExtractFileName(file), "");
    // Reading never writes: the table file is not opened for writing or locked for it.
    t->SetReadOnly(true);
    try {
      t->Open();
    } catch (const std::exception& e) {
      // Open errors are rethrown with the file path in front.
      throw ELocalTableError(file + ": " + e.what());
    }
    return t;
}

}  // namespace

std::unique_ptr<ITableReader> TLocalDatabase::OpenReader(const std::string& name) const {
  const std::string file = TableFile(name);
  if (file.empty()) throw ELocalTableError("No table \"" + name + "\" in " + folder_);
  if (In(ExtractFileExt(file), kDbfExt)) return std::make_unique<TDataSetReader>(OpenDbf(file));
  if (In(ExtractFileExt(file), kHtmlExt)) return std::make_unique<THtmlTableReader>(file, 0, fs_);
  if (In(ExtractFileExt(file), kXmlExt)) return std::make_unique<TXmlRowsetReader>(file, fs_);
  // Any other extension reaching here is a text one, since TableFile returns only files with a
  // table extension.
  return std::make_unique<TTextReader>(file, fs_);
}

std::unique_ptr<TDataSet> TLocalDatabase::OpenTable(const std::string& name) const {
  const std::string file = TableFile(name);
  if (file.empty()) throw ELocalTableError("No table \"" + name + "\" in " + folder_);
  if (In(ExtractFileExt(file), kDbfExt)) return OpenDbf(file);
  auto ds = std::make_unique<TReaderDataSet>(OpenReader(name));
  // The name comes from the resolved file, so "orders" and "ORDERS.csv" both give that file's own
  // stem.
  ds->Name = ChangeFileExt(ExtractFileName(TableFile(name)), "");
  ds->Open();
  return ds;
}
