// The language drivers of dBase and FoxPro tables: the 256-entry table that maps a language
// driver ID to a code page, a Windows locale and a driver-name suffix, the names that level-7
// tables store instead of an ID, and the converters for the code pages these drivers use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "CodePage.h"

namespace langdriver {

struct TLanguageEntry {
  int code_page;
  std::uint32_t locale;
  const char* suffix;  // empty: no name can be built from the entry
};

const TLanguageEntry& Entry(int id);
// IDs 0 and 0x05..0x5D belong to dBase, 0x01..0x04 and 0x5E..0xFF to FoxPro.
bool IsDbaseRange(int id);
inline int CodePageOfId(int id) { return Entry(id).code_page; }

// The code page named by a level-7 language driver name; 0 when it names none.
int CodePageFromName(std::string_view name);
// The code page a ".cpg" file beside a table names, as GDAL and shapefile tools write it
// ("1251", "CP1251", "windows-1251", "UTF-8", "ISO-8859-5", ...); 0 when it names none.
int CodePageFromCpg(std::string_view text);
// The ID for a code page and a locale (only the locale's low 16 bits count); 0 when none.
int FindId(int code_page, std::uint32_t locale, bool foxpro);
// The ID a level-7 language driver name stands for; 0 when none.
int IdFromName(std::string_view name);
// "DBWINUS0", "DB437US0", "FOXDEWIN", "BGDB868"; empty when the ID found has no suffix.
std::string BuildName(int code_page, std::uint32_t locale, bool foxpro);

// The Windows locale of the process's language (from LC_ALL, LC_CTYPE or LANG), 0x409 when
// the language is not one a driver is made for.
std::uint32_t DefaultLocale();
// The ID new tables get when none is chosen: the process ANSI code page and locale.
int DefaultLanguageId();
void SetDefaultLanguageId(int id);  // for callers that choose their own default; -1 resets

// The converter for a driver's code page, or nullptr when it cannot be converted correctly.
// The xBase numbers are not those of the character-set registries: 867 and 895 are
// Kamenicky and 620 is Mazovia (tables of our own), and 868 is the dBase Bulgarian driver,
// whose table is not known here, so it counts as not installed.
const codepage::CodePage* Converter(int code_page);

}  // namespace langdriver
