/*
 * Turns a file path into a connection string chosen by its lower-cased extension, an out driver or
 * format name, and optionally a list of alternative strings. The function calls the discovery
 * routines to learn which ODBC drivers, ACE versions and ISAM formats exist, and quotes paths
 * through the ConStr helpers. TBuilder fixes the file and its folder at construction and appends
 * alternatives to the caller's vector; with a null vector its Add calls do nothing. Each extension
 * branch sets `s` and `drv` and returns, and an extension with no branch leaves `s` cleared.
 */
#include "FileConStr.h"

#include <algorithm>

#include "ConStr.h"
#include "DriverDiscovery.h"
#include "StrUtil.h"

namespace {

// The extension with its dot, lower-cased; a dot inside a folder name is no extension.
std::string Extension(const std::string& file) {
  // A dot before the last separator lies in a folder name. "C:\a.b\file" gives "" and "x.MDB"
  // gives ".mdb".
  const std::size_t dot = file.rfind('.');
  const std::size_t slash = file.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return AsciiLowerCase(file.substr(dot));
}

// The folder of the file without a trailing delimiter; the root keeps its own.
std::string Folder(const std::string& file) {
  // With no separator the folder is "." and with the separator first it is "/". "C:\x.mdb" gives
  // "C:".
  const std::size_t slash = file.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return file.substr(0, 1);
  return file.substr(0, slash);
}

std::string Odbc(std::string_view v) { return QuoteConStrValue(v, TConStrStyle::Odbc); }
std::string OleDb(std::string_view v) { return QuoteConStrValue(v, TConStrStyle::OleDb); }
// A driver name always goes between braces, with a "}" doubled.
std::string DriverPiece(std::string_view driver) {
  return "Driver=" + QuoteConStrValue(driver, TConStrStyle::Odbc, true) + ";";
}

// The word sets are tried in order, each needing all its words, and the first driver found in the
// manager's order is returned. The fallback name is used when no installed driver matches.
std::string FirstDriverWithWords(std::initializer_list<std::vector<std::string>> word_sets, const char* fallback) {
  for (const auto& words : word_sets)
    if (std::string d = FindODBCDriverWithWords(words); !d.empty()) return d;
  return fallback;
}

class TBuilder {
 public:
  // candidates is not owned and may be null, in which case Add and AddUnique do nothing.
  TBuilder(const std::string& file, std::vector<std::string>* candidates)
      : file_(file), folder_(Folder(file)), candidates_(candidates) {}

  void Add(const std::string& s) {
    if (candidates_) candidates_->push_back(s);
  }
  void AddUnique(const std::string& s) {
    // Linear search, so repeated strings are dropped however they reached the list.
    if (candidates_ && std::find(candidates_->begin(), candidates_->end(), s) == candidates_->end())
      candidates_->push_back(s);
  }

  // For each ACE version and each of its formats for `name`: the string on `path`.
  void AddACEStrings(std::string_view name, const std::string& path) {
    std::vector<std::string> versions, formats;
    GetACEVersions(versions);
    for (const auto& v : versions) {
      // For "Excel" each version gets four strings, from "Excel 8.0" down to "Excel 12.0", in the
      // order ListACEISAMFormats gives.
      ListACEISAMFormats(name, formats);
      for (const auto& f : formats)
        if (!(name == "HTML" && f == "HTML Export"))
          Add("Provider=Microsoft.ACE.OLEDB." + v + ";" + f + ";DATABASE=" + OleDb(path) + ";");
    }
  }
  void AddACEAccessStrings() {
    std::vector<std::string> versions;
    GetACEVersions(versions);
    for (const auto& v : versions) Add("Provider=Microsoft.ACE.OLEDB." + v + ";Data Source=" + OleDb(file_) + ";");
  }
  void AddODBCStrings(const std::vector<std::string>& words, const char* id) {
    std::vector<std::string> drivers;
    ListODBCDriversWithWords(words, drivers);
    for (const auto& d : drivers)
      Add("Provider=MSDASQL;" + DriverPiece(d) + "DefaultDir=" + Odbc(folder_) + ";" +
          (id ? std::string("DriverId=") + id + ";" : std::string()));
  }

  const std::string& file() const { return file_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string file_;
  std::string folder_;
  std::vector<std::string>* candidates_;
};

// Firebird names: "host:/path" and "host/port:path" stay as they are; a Windows network path
// "\\server\c\dir\x.gdb" reads as "server:c:\dir\x.gdb"; anything else is on this machine.
void FirebirdServerAndDatabase(const std::string& file, std::string& server, std::string& database) {
  // When the server name has no separator after it, the path is empty, so "\\srv" gives server
  // "srv" and database "srv:".
  if (file.starts_with("\\\\")) {
    const std::size_t slash = file.find('\\', 2);
    server = file.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    std::string path = slash == std::string::npos ? std::string() : file.substr(slash + 1);
    if (const std::size_t b = path.find('\\'); b != std::string::npos) path.insert(b, ":");
    database = server + ":" + path;
    return;
  }
  const std::size_t colon = file.find(':');
  // colon > 1 excludes a drive letter, so "C:\db\x.fdb" becomes "localhost:C:\db\x.fdb". For
  // "host/3050:/db/x.fdb" the server is "host".
  if (colon != std::string::npos && colon > 1) {
    // "host:path" or "host/port:path"; a colon after a drive letter or inside a path is none.
    const std::string head = file.substr(0, colon);
    // A head starting with "/", holding a backslash or holding two or more "/" is a local path
    // with a colon in it.
    if (head.front() != '/' && head.find('\\') == std::string::npos && std::count(head.begin(), head.end(), '/') <= 1) {
      server = head.substr(0, head.find('/'));
      database = file;
      return;
    }
  }
  server = "localhost";
  database = server + ":" + file;
}

}  // namespace

void BuildFileConnectionString(const std::string& file_name, std::vector<std::string>* candidates,
                               std::string& drv, std::string& s, std::string& password,
                               std::string& user_name) {
  // Cleared first, so an unknown extension leaves `s` empty while `drv` keeps the caller's hint.
  s.clear();
  const std::string ext = Extension(file_name);
  const bool isam = SameText(drv, "ISAM");
  TBuilder b(file_name, candidates);
  const std::string& file = b.file();
  const std::string& folder = b.folder();
  const std::string jet = "Provider=Microsoft.Jet.OLEDB." + GetJetVersion() + ";";

  if (ext == ".udl") {
    // No error pointer is passed, so a data link that cannot be read gives an empty `s` and an
    // empty driver without any message.
    s = ResolveDataLink("File Name=" + OleDb(file_name) + ";");
    drv = GetConStrDriver(s);
    if (user_name.empty()) user_name = GetConStrUserID(s);
    if (password.empty()) password = GetConStrPassword(s);
    return;
  }
  if (ext == ".gdb" || ext == ".ib" || ext == ".fdb") {
    const bool fdb = ext == ".fdb";
    // The file's own family is preferred, .fdb for one and .gdb or .ib for the other, and the
    // other family is tried when none is installed.
    drv = FindODBCDriver(fdb ? "Firebird" : "Interbase");
    if (drv.empty()) drv = FindODBCDriver(fdb ? "Interbase" : "Firebird");
    std::string server, database;
    FirebirdServerAndDatabase(file_name, server, database);
    auto string_for = [&](const std::string& driver) {
      return "Provider=MSDASQL;" + DriverPiece(driver) + "Server=" + Odbc(server) + ";Database=" + Odbc(database) + ";";
    };
    s = string_for(drv);
    std::vector<std::string> drivers;
    // Alternatives list the other family's drivers first, then the file's own. AddUnique keeps a
    // driver matching both words only once.
    const char* const words[] = {fdb ? "Interbase" : "Firebird", fdb ? "Firebird" : "Interbase"};
    for (const char* word : words) {
      ListODBCDrivers(word, drivers);
      for (const auto& d : drivers) b.AddUnique(string_for(d));
    }
    return;
  }
  if (ext == ".dbf" || ext == ".db" || ext == ".txt" || ext == ".csv" || ext == ".asc" || ext == ".tab") {
    const bool dbf = ext == ".dbf", db = ext == ".db";
    const char* format_name = dbf ? "dBase" : db ? "Paradox" : "Text";
    const std::string format = FindISAMFormat(format_name);
    const std::string jet_string = format.empty() ? std::string()
        : jet + format + ";DATABASE=" + OleDb(folder) + ";" + (dbf || db ? "" : "Extensions=asc,csv,tab,txt;");
    if (isam) {
      drv = format;
      s = jet_string;
    } else {
      // A DriverId goes only into the dBase and Paradox strings; the text string has none.
      const char* id = dbf ? "277" : db ? "26" : nullptr;
      // The text kind tries drivers holding both "text" and "txt" before any holding " text", then
      // falls back to the fixed name.
      drv = dbf  ? FirstDriverWithWords({{"dBase", ".dbf"}}, "Microsoft dBase Driver (*.dbf)")
            : db ? FirstDriverWithWords({{"Paradox", ".db"}}, "Microsoft Paradox Driver (*.db )")
                 : FirstDriverWithWords({{"text", "txt"}, {" text"}}, "Microsoft Text Driver (*.txt; *.csv)");
      s = "Provider=MSDASQL;" + DriverPiece(drv) + (id ? std::string("DriverId=") + id + ";" : std::string()) +
          "DefaultDir=" + Odbc(folder) + ";";
    }
    // Alternatives follow this order: ACE strings, matching ODBC drivers, the VFPOLEDB strings for
    // .dbf, and the Jet string last.
    if (dbf) {
      b.AddACEStrings("dBase", folder);
      b.AddODBCStrings({"dBase", ".dbf"}, "277");
      if (IsOLEDBProviderListed("VFPOLEDB")) {
        // The provider is offered both on the folder, under the versioned name, and on the file
        // itself.
        b.Add("Provider=VFPOLEDB.1;Data Source=" + OleDb(folder) + ";");
        b.Add("Provider=VFPOLEDB;Data Source=" + OleDb(file) + ";");
      }
    } else if (db) {
      b.AddACEStrings("Paradox", folder);
      b.AddODBCStrings({"Paradox", ".db"}, "26");
    } else {
      // All three words must appear, so drivers matching only one of the primary search's sets are
      // not offered here.
      b.AddODBCStrings({"text", "txt", " text"}, nullptr);
    }
    if (!jet_string.empty()) b.Add(jet_string);
    return;
  }
  if (ext == ".xml") {
    drv = FindODBCDriverWithWords({"XML"});
    // Without an installed XML driver, `s` stays empty and `drv` is empty.
    if (!drv.empty()) s = "Provider=MSDASQL;" + DriverPiece(drv) + "DefaultDir=" + Odbc(folder) + ";";
    b.AddODBCStrings({"XML"}, nullptr);
    return;
  }
  // Shared by the .xls and newer-workbook branches, which both add it as an alternative.
  const std::string odbc_excel_all =
      "Provider=MSDASQL;Driver={Microsoft Excel Driver (*.xls, *.xlsx, *.xlsm, *.xlsb)};DBQ=" + Odbc(file) + ";";
  if (ext == ".xls") {
    const std::string format = FindISAMFormat("Excel");
    const std::string jet_string = format.empty() ? std::string() : jet + format + ";DATABASE=" + OleDb(file) + ";";
    const std::string odbc_driver = FirstDriverWithWords({{"excel", "xls"}}, "Microsoft Excel Driver (*.xls)");
    const std::string odbc_string = "Provider=MSDASQL;" + DriverPiece(odbc_driver) + "DriverId=790;DBQ=" +
                                    Odbc(file) + ";DefaultDir=" + Odbc(folder) + ";";
    // "ISAM" selects the Jet form and otherwise the ODBC one, but both are still appended as
    // alternatives after the ACE strings.
    if (isam) {
      drv = format;
      s = jet_string;
    } else {
      drv = odbc_driver;
      s = odbc_string;
    }
    b.AddACEStrings("Excel", file);
    b.Add(odbc_excel_all);
    b.Add(odbc_string);
    if (!jet_string.empty()) b.Add(jet_string);
    return;
  }
  if (ext == ".dbc") {
    // Drivers with "foxpro" and "visual" are tried before "foxpro" with "dbc". No alternatives are
    // offered.
    drv = FirstDriverWithWords({{"foxpro", "visual"}, {"foxpro", "dbc"}}, "Microsoft Visual FoxPro Driver");
    s = "Provider=MSDASQL;" + DriverPiece(drv) + "SourceType=DBC;SourceDB=" + Odbc(file) + ";";
    return;
  }
  const std::string odbc_access_all =
      "Provider=MSDASQL;Driver={Microsoft Access Driver (*.mdb, *.accdb)};DBQ=" + Odbc(file) + ";";
  if (ext == ".mdb") {
    const std::string jet_string = jet + "Data Source=" + OleDb(file) + ";";
    const std::string odbc_driver = FirstDriverWithWords({{"access", "mdb"}}, "Microsoft Access Driver (*.mdb)");
    const std::string odbc_string = "Provider=MSDASQL;" + DriverPiece(odbc_driver) + "DBQ=" + Odbc(file) + ";";
    if (isam) {
      // The Jet form for an .mdb reports the fixed name "Microsoft Access" rather than an ISAM
      // format.
      drv = "Microsoft Access";
      s = jet_string;
    } else {
      drv = odbc_driver;
      s = odbc_string;
    }
    b.AddACEAccessStrings();
    b.Add(odbc_access_all);
    b.Add(jet_string);
    b.Add(odbc_string);
    return;
  }
  if (ext == ".xlsx" || ext == ".xlsb" || ext == ".xlsm") {
    // `drv` becomes the highest-version workbook format, "Excel 12.0", and `s` uses the single ACE
    // version. Without such a format both are empty.
    drv = FindACEISAMFormat("Excel");
    if (!drv.empty()) s = "Provider=Microsoft.ACE.OLEDB." + GetACEVersion() + ";" + drv + ";DATABASE=" + OleDb(file) + ";";
    b.AddACEStrings("Excel", file);
    b.Add(odbc_excel_all);
    return;
  }
  if (ext == ".accdb") {
    drv = "Microsoft Access";
    if (candidates) {
      const std::size_t first = candidates->size();
      b.AddACEAccessStrings();
      b.Add(odbc_access_all);
      // GetACEVersions always yields at least one version, so index first exists. With three
      // entries already present, first is 3, and `s` is the ACE string just appended, the same
      // string as the branch without candidates.
      s = (*candidates)[first];
    } else {
      s = "Provider=Microsoft.ACE.OLEDB." + GetACEVersion() + ";Data Source=" + OleDb(file) + ";";
    }
    return;
  }
  if (ext == ".htm" || ext == ".html") {
    drv = "HTML Import";
    s = jet + "HTML Import;DATABASE=" + OleDb(file) + ";";
    // "HTML" matches "HTML Import" in the ACE table, and the Jet string is then added after those
    // ACE strings.
    b.AddACEStrings("HTML", file);
    b.Add(s);
    return;
  }
  if (ext == ".sdf") {
    // The string names a fixed provider version, and no alternatives are added.
    drv = "SQL Server CE";
    s = "Provider=Microsoft.SQLSERVER.CE.OLEDB.3.5;Data Source=" + OleDb(file) + ";";
  }
}
