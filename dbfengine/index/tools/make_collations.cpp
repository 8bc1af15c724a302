// Writes CollationTables.inc: the sort weights of every registered single-byte language
// driver, ordered by ICU's collator for the driver's language.
//
// The tables are generated once and committed rather than computed at start-up: an index
// file stores its keys in this order, so the order must not move when another ICU version
// is installed, and the library should not need a collator at run time.
//
// Usage: make_collations <output file>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CodePage.h"
#include "IndexKey.h"
#include "LangDriver.h"

namespace {

constexpr int kByteOrderDriver = 0x57;  // DBWINUS0 sorts by bytes by definition
constexpr int kHandMadeDriver = 0x58;   // DBWINWE0 has weights fixed by hand
constexpr char32_t kUndefinedBase = 0xF700;  // what the converters give for an undefined byte

using Weights = std::array<unsigned char, 256>;

struct Driver {
  int id;
  const char* name;
  int code_page;
  std::string locale;
};

std::u16string Utf16(char32_t c) {
  UChar buf[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
  return std::u16string(reinterpret_cast<const char16_t*>(buf), static_cast<std::size_t>(n));
}

// One character mapped to upper or lower case in the driver's language; 0 when the result is
// not a single character.
char32_t ChangeCase(char32_t c, const std::string& locale, bool upper) {
  const std::u16string in = Utf16(c);
  UChar out[8];
  UErrorCode err = U_ZERO_ERROR;
  const auto* src = reinterpret_cast<const UChar*>(in.data());
  const auto len = static_cast<int32_t>(in.size());
  const int32_t n = upper ? u_strToUpper(out, 8, src, len, locale.c_str(), &err)
                          : u_strToLower(out, 8, src, len, locale.c_str(), &err);
  if (U_FAILURE(err)) return 0;
  UChar32 r;
  int32_t i = 0;
  U16_NEXT(out, i, n, r);
  return i == n ? static_cast<char32_t>(r) : 0;
}

// The upper-case partner of a lower-case letter in the driver's language: the two must map
// to each other, so that in Turkish i pairs with dotted capital I and dotless i with I, and
// elsewhere dotless i has no partner.
char32_t UpperPartner(char32_t c, const std::string& locale) {
  if (u_charType(static_cast<UChar32>(c)) != U_LOWERCASE_LETTER) return 0;
  const char32_t up = ChangeCase(c, locale, true);
  return up != 0 && up != c && ChangeCase(up, locale, false) == c ? up : 0;
}

// Control bytes first in byte order, then the characters of the page as the collator orders
// them (equal ones by byte), then the bytes the page leaves undefined, in byte order.
Weights MakeWeights(const Driver& d, int* moved) {
  const codepage::CodePage* page = langdriver::Converter(d.code_page);
  std::array<char32_t, 256> chars{};
  for (int b = 0; b < 256; ++b) {
    const std::string u = page->ToUtf8(std::string(1, static_cast<char>(b)));
    std::size_t pos = 0;
    chars[b] = codepage::DecodeUtf8(u, pos);
  }
  UErrorCode err = U_ZERO_ERROR;
  UCollator* coll = ucol_open(d.locale.c_str(), &err);
  ucol_setStrength(coll, UCOL_TERTIARY);
  ucol_setAttribute(coll, UCOL_CASE_FIRST, UCOL_LOWER_FIRST, &err);
  if (U_FAILURE(err)) {
    std::fprintf(stderr, "make_collations: no collator for %s: %s\n", d.locale.c_str(), u_errorName(err));
    std::exit(1);
  }
  std::vector<int> controls, collated, undefined;
  std::vector<std::vector<uint8_t>> keys(256);
  for (int b = 0; b < 256; ++b) {
    if (chars[b] == kUndefinedBase + static_cast<char32_t>(b)) {
      undefined.push_back(b);
    } else if (u_charType(static_cast<UChar32>(chars[b])) == U_CONTROL_CHAR) {
      controls.push_back(b);
    } else {
      const std::u16string s = Utf16(chars[b]);
      uint8_t key[256];
      const int32_t n = ucol_getSortKey(coll, reinterpret_cast<const UChar*>(s.data()),
                                        static_cast<int32_t>(s.size()), key, sizeof key);
      keys[b].assign(key, key + n);
      collated.push_back(b);
    }
  }
  ucol_close(coll);
  std::stable_sort(collated.begin(), collated.end(), [&](int a, int b) { return keys[a] < keys[b]; });
  // Each letter's upper case right after its lower case, even where the collator puts
  // something between them: the ordinal indicators and superscript n after a, o and n, and
  // in Turkish the accented capital I, which the collator files under dotless I.
  std::map<char32_t, int> byte_of;
  for (int b : collated) byte_of.emplace(chars[b], b);
  for (std::size_t i = 0; i < collated.size(); ++i) {
    const char32_t up = UpperPartner(chars[collated[i]], d.locale);
    const auto it = byte_of.find(up);
    if (up == 0 || it == byte_of.end()) continue;
    const auto at = std::find(collated.begin(), collated.end(), it->second);
    const std::size_t j = static_cast<std::size_t>(at - collated.begin());
    if (j == i + 1) continue;
    ++*moved;
    const int upper = *at;
    collated.erase(at);
    if (j < i) --i;
    collated.insert(collated.begin() + static_cast<std::ptrdiff_t>(i + 1), upper);
  }
  Weights w{};
  int next = 0;
  for (const auto* group : {&controls, &collated, &undefined})
    for (int b : *group) w[static_cast<std::size_t>(b)] = static_cast<unsigned char>(next++);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_collations <output file>\n");
    return 2;
  }
  std::vector<Driver> drivers;
  for (int id = 0; id < 256; ++id) {
    const char* name = indexkey::CollationOf(id).name;
    if (!name || id == kByteOrderDriver || id == kHandMadeDriver) continue;
    const langdriver::TLanguageEntry& e = langdriver::Entry(id);
    const codepage::CodePage* page = langdriver::Converter(e.code_page);
    if (!page) {
      std::fprintf(stderr, "make_collations: code page %d of %s is not installed\n", e.code_page, name);
      return 1;
    }
    if (!page->IsSingleByte()) continue;  // a per-byte table cannot order double-byte text
    char locale[ULOC_FULLNAME_CAPACITY];
    UErrorCode err = U_ZERO_ERROR;
    uloc_getLocaleForLCID(e.locale, locale, sizeof locale, &err);
    if (U_FAILURE(err)) {
      std::fprintf(stderr, "make_collations: no locale for LCID 0x%X of %s\n", unsigned(e.locale), name);
      return 1;
    }
    drivers.push_back({id, name, e.code_page, locale});
  }

  // Drivers of one code page and language share a table.
  struct Table {
    Weights weights;
    std::vector<const Driver*> users;
  };
  std::vector<Table> tables;
  int moved = 0;
  for (const Driver& d : drivers) {
    const Weights w = MakeWeights(d, &moved);
    auto it = std::find_if(tables.begin(), tables.end(), [&](const Table& t) { return t.weights == w; });
    if (it == tables.end()) it = tables.insert(tables.end(), Table{w, {}});
    it->users.push_back(&d);
  }

  std::ostringstream out;
  out << "// Sort weights of the language drivers, generated by dbfengine/index/tools/make_collations\n"
         "// from ICU " U_ICU_VERSION " (tertiary strength, lower case first). Do not edit; regenerate, from\n"
         "// the source root, with\n"
         "//   cmake --build <build dir> --target make_collations &&\n"
         "//   <build dir>/dbfengine/index/tools/make_collations dbfengine/index/CollationTables.inc\n"
         "// Stored index files depend on these weights: regenerating with another ICU may reorder\n"
         "// keys, and then every index built under a changed driver has to be rebuilt.\n"
         "//\n"
         "// Included by IndexKey.cpp, which defines TGeneratedCollation.\n";
  for (std::size_t t = 0; t < tables.size(); ++t) {
    std::string users = "//";
    for (const Driver* d : tables[t].users) {
      const std::string user = " " + std::string(d->name) + " (" + std::to_string(d->code_page) + ", " + d->locale + ")";
      const std::size_t line = users.size() - users.rfind('\n') - 1;
      if (line + user.size() > 99) users += "\n//";
      users += user;
    }
    out << "\n" << users << "\nconstexpr unsigned char kWeights" << t << "[256] = {\n";
    for (int row = 0; row < 16; ++row) {
      out << "   ";
      for (int col = 0; col < 16; ++col) {
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02X,", tables[t].weights[static_cast<std::size_t>(row * 16 + col)]);
        out << hex;
      }
      out << "\n";
    }
    out << "};\n";
  }
  out << "\nconstexpr TGeneratedCollation kGenerated[] = {\n";
  for (const Driver& d : drivers) {
    std::size_t t = 0;
    while (std::find(tables[t].users.begin(), tables[t].users.end(), &d) == tables[t].users.end()) ++t;
    char row[64];
    std::snprintf(row, sizeof row, "    {0x%02X, kWeights%zu},  // %s\n", d.id, t, d.name);
    out << row;
  }
  out << "};\n";

  std::ofstream file(argv[1], std::ios::binary);
  file << out.str();
  if (!file) {
    std::fprintf(stderr, "make_collations: cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(stderr, "make_collations: %zu drivers, %zu tables, %d upper-case letters moved\n",
               drivers.size(), tables.size(), moved);
  return 0;
}
