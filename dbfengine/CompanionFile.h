// Companion files (memo, production index) sit beside a table under its base name. Tables
// from DOS and Windows often come as PEOPLE.DBF with PEOPLE.DBT, or in mixed case, so a
// missing exact name is looked up without regard to case.
#pragma once

#include <string>

// The table's path with its extension replaced by `ext` (".dbt"), in the case of the table's
// own extension (".DBT" beside ".DBF").
std::string CompanionName(const std::string& table_path, const std::string& ext);
// The existing file that matches `path` exactly, or else one in the same folder whose name
// matches without regard to ASCII case; empty when there is none.
std::string FindFileNoCase(const std::string& path);
