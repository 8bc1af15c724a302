// File-name helpers with the classic semantics the stored names were made with: the
// extension starts at the last "." after the last "/" (".profile" is all extension).
#pragma once

#include <string>
#include <string_view>

// "dir/name.ext" -> "dir/" (with the slash; empty when there is no folder).
std::string ExtractFilePath(std::string_view path);
// "dir/name.ext" -> "name.ext".
std::string ExtractFileName(std::string_view path);
// "dir/name.ext" -> ".ext" (empty when there is none).
std::string ExtractFileExt(std::string_view path);
std::string ChangeFileExt(std::string_view path, std::string_view ext);
// The file `name` in `folder`; when no file has exactly that name but one matches it
// case-insensitively, that one. Companion files written on other systems differ in case.
std::string FindFileNoCase(std::string_view folder, std::string_view name);
// Whether `path` is a regular file that holds an SQLite database, known by its header (its
// extension tells nothing: ".db" is also Paradox's).
bool IsSQLiteFile(const std::string& path);
