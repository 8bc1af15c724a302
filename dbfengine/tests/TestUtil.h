// Helpers shared by the engine's tests: scratch folders, running peer tools, and the
// canonical text of a table's values that dbfread_dump.py prints for python3-dbfread.
#pragma once

#include <string>
#include <vector>

#include "DbfFile.h"
#include "RestoreOnExit.h"
#include "ScratchDir.h"
#include "WaitUntil.h"

namespace testutil {

// A fresh empty folder under the system's temporary folder, removed by the destructor.
using TempDir = ::ScratchDir;

std::string TestData(const std::string& name);
// Copies a fixture (and nothing else) into dir.
std::string CopyFixture(const std::string& name, const TempDir& dir);

// Runs a shell command; returns its standard output, and its exit status in *status.
std::string Run(const std::string& command, int* status = nullptr);
bool HavePerlXBase();
// The message of a check that fails when the Perl XBase oracle is missing: the setup script
// installs it, so a missing peer is a broken machine, never a reason to check less.
inline constexpr const char* kPerlXBaseMissing = "Perl XBase (libdbd-xbase-perl, installed by scripts/setup.sh)";

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// "record|FIELD|value" lines for every record, as dbfread_dump.py prints them.
std::string CanonicalDump(TDbfFile& file, bool skip_deleted = false);
// The output of dbfread_dump.py on a table.
std::string DbfreadDump(const std::string& path, bool dbase4_memo = false);

}  // namespace testutil
