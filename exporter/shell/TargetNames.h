// The target table and file name of every source table of a multi-table export, and the table
// masks that choose the source tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "DBKinds.h"

// Fills `file_names` and `table_names` with one entry per source table. `target_mask` gives
// the files their extension; `target_table` is the target table text of the command line.
// File names are file-safe (no "/", "\", ":", "*", "?", "<", ">", "|" or double quote, never
// "." or ".."), so every file stays inside the target folder; names that differ only in letter
// case get a counter.
void ComposeTargetNames(TDBInfoBaseType source_base, TDBInfoBaseType target_base,
                        const std::vector<std::string>& source_tables, std::vector<std::string>& file_names,
                        std::vector<std::string>& table_names, std::string_view target_mask, TDBDrv target_kind,
                        TDBDrv source_kind, std::string_view target_table);

// Each of "\", "/", ":", "*", "?", "<", ">", "|" and double quote replaced with "_".
std::string MakeFileSafe(std::string_view name);

// `name` (without quotes and brackets around it, "t" when empty, cut so that it and `ext` fit in
// the 255 bytes of a file name) made unique in `list` by a counter before `ext`, ignoring letter case; the result with `ext`.
std::string MakeUniqueName(std::string_view name, std::string_view ext, const std::vector<std::string>& list);

// A case-sensitive wildcard match: "*" any run of characters, "?" one character, "[abc]" one of
// the set and "[^abc]" one character not in it.
bool MatchesTableMask(std::string_view name, std::string_view mask);
