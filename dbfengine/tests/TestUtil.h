// Helpers shared by the engine's tests: scratch folders, running peer tools, and the
// canonical text of a table's values that dbfread_dump.py prints for python3-dbfread.
#pragma once

#include <string>
#include <vector>

#include "DbfFile.h"

namespace testutil {

// A fresh empty folder under the system's temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string TestData(const std::string& name);
// Copies a fixture (and nothing else) into dir.
std::string CopyFixture(const std::string& name, const TempDir& dir);

// Runs a shell command; returns its standard output, and its exit status in *status.
std::string Run(const std::string& command, int* status = nullptr);
bool HavePerlXBase();

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// "record|FIELD|value" lines for every record, as dbfread_dump.py prints them.
std::string CanonicalDump(TDbfFile& file, bool skip_deleted = false);
// The output of dbfread_dump.py on a table.
std::string DbfreadDump(const std::string& path, bool dbase4_memo = false);

}  // namespace testutil
