// A folder as a database: its table files (dBase and FoxPro tables, text tables, rowset XML)
// listed with the kinds' masks and opened by name, with or without their extension; the first
// table of an HTML page opens by the page's name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FormatSettings.h"
#include "TableReader.h"

class TLocalDatabase {
 public:
  // Throws ELocalTableError when `folder` is no folder.
  explicit TLocalDatabase(std::string folder, const TFormatSettings& fs = TFormatSettings::Default());
  const std::string& Folder() const { return folder_; }
  // File names of the tables: dBase tables, text tables, XML files, each kind in name order.
  std::vector<std::string> TableList() const;
  // The file a table name stands for: "orders.csv" names the file, "orders" the first of
  // orders.dbf, orders.txt, orders.csv, ... Found ignoring case; empty when there is none.
  // Throws ELocalTableError on a name that leaves the folder.
  std::string TableFile(const std::string& name) const;
  std::unique_ptr<ITableReader> OpenReader(const std::string& name) const;
  // The table as a read-only record source, named by its name without extension.
  std::unique_ptr<TDataSet> OpenTable(const std::string& name) const;

 private:
  std::string folder_;
  TFormatSettings fs_;
};

// Whether the local provider has a reader for files with this extension (with its dot).
bool IsLocalTableExtension(std::string_view ext);
