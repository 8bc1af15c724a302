// Tables and walks shared by the index tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DbfTable.h"
#include "TestUtil.h"

namespace indextest {

// The driver the tables of these tests get unless they ask for another: DBWINUS0, which sorts
// by bytes, so that expected orders do not depend on the driver this machine gives new tables.
inline constexpr int kByteOrderDriver = 0x57;

// cities.dbf: NAME C(12), CITY C(12), AGE N(5,1), BORN D, at the given level and language
// driver ID (0: the machine's default).
struct City {
  const char* name;
  const char* city;
  double age;
  const char* born;  // YYYYMMDD or ""
};
std::string MakeCities(const testutil::TempDir& dir, const std::vector<City>& rows, int level = 4,
                       int language_id = kByteOrderDriver);

// Opens the table exclusively, makes each (name, expression) index on it and closes it.
struct IndexToMake {
  const char* name;
  const char* expression;
};
void MakeIndexes(const std::string& table, const std::vector<IndexToMake>& indexes);

// Physical record numbers in the order the table's current index shows them.
std::vector<std::int64_t> BrowseOrder(TDbfTable& t);
// Record numbers in the order Perl's XBase::Index walks an index file (tag for .mdx).
std::vector<std::int64_t> PerlOrder(const std::string& index_file, const std::string& tag);

}  // namespace indextest
