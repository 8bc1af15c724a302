/*
 * Maps xBase language driver IDs to a code page, a locale and a name suffix through a 256-slot
 * table built once from kRows. It also converts between IDs, level-7 driver names, ".cpg" text and
 * code pages. Lookups by code page and locale, or by name, go through Scan, which keeps the last
 * match in each ID range and prefers the range asked for, then retries on locale or suffix alone.
 * The Kamenicky and Mazovia converters are built from the CP437 converter and registered once, on
 * the first request through Converter. A process-wide atomic default ID, when set, overrides the
 * one derived from the environment.
 */
#include "LangDriver.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace langdriver {
namespace {

struct Row {
  int id;
  TLanguageEntry entry;
};

// IDs absent here keep the empty entry. One code page and locale can sit under several IDs:
// 437/0x409 appears under both 0x01 and 0x1B, and Scan picks between them by range.
constexpr Row kRows[] = {
    {0x01, {437, 0x409, "US0"}},    {0x02, {850, 0x809, "UK0"}},
    {0x03, {1252, 0x809, "UK0"}},   {0x04, {10000, 0x809, "UK0"}},
    {0x08, {865, 0x406, "DA0"}},    {0x09, {437, 0x413, "NL0"}},
    {0x0A, {850, 0x413, "NL0"}},    {0x0B, {437, 0x40B, "FI0"}},
    {0x0C, {850, 0x40B, "FI0"}},    {0x0D, {437, 0x40C, "FR0"}},
    {0x0E, {850, 0x40C, "FR0"}},    {0x0F, {437, 0x407, "DE0"}},
    {0x10, {850, 0x407, "DE0"}},    {0x11, {437, 0x410, "IT0"}},
    {0x12, {850, 0x410, "IT1"}},    {0x13, {932, 0x411, "JP0"}},
    {0x14, {850, 0x40A, "ES0"}},    {0x15, {437, 0x41D, "SV0"}},
    {0x16, {850, 0x41D, "SV1"}},    {0x17, {865, 0x414, "NO0"}},
    {0x18, {437, 0x40A, "ES1"}},    {0x19, {437, 0x809, "UK0"}},
    {0x1A, {850, 0x809, "UK0"}},    {0x1B, {437, 0x409, "US0"}},
    {0x1C, {863, 0xC0C, "CF1"}},    {0x1D, {850, 0xC0C, "CF1"}},
    {0x1F, {852, 0x405, "CZ0"}},    {0x20, {867, 0x405, "CZ0"}},
    {0x22, {852, 0x40E, "HDC"}},    {0x23, {852, 0x415, "PO0"}},
    {0x24, {860, 0x416, "PT0"}},    {0x25, {850, 0x416, "PT0"}},
    {0x26, {866, 0x419, "RU0"}},    {0x37, {850, 0x409, "US0"}},
    {0x4D, {936, 0x804, "CN0"}},    {0x4E, {949, 0x412, "KO0"}},
    {0x4F, {950, 0x404, "TW0"}},    {0x50, {874, 0x41E, "TH0"}},
    {0x56, {932, 0x411, "JP1"}},    {0x57, {1252, 0x0, "US0"}},
    {0x58, {1252, 0x809, "WE0"}},   {0x59, {1252, 0x40A, "ES0"}},
    {0x5E, {437, 0x407, "DE"}},     {0x5F, {437, 0x414, "NO"}},
    {0x60, {850, 0x414, "NO"}},     {0x61, {1252, 0x407, "DE"}},
    {0x62, {1252, 0x414, "NO"}},    {0x64, {852, 0x405, "CZ0"}},
    {0x65, {866, 0x419, "RU0"}},    {0x66, {865, 0x414, "NO"}},
    {0x67, {861, 0x40F, "IC0"}},    {0x68, {895, 0x405, "CZ0"}},
    {0x69, {620, 0x415, "PO1"}},    {0x6A, {737, 0x408, "GR0"}},
    {0x6B, {857, 0x41F, "TR0"}},    {0x78, {950, 0xC04, "CH0"}},
    {0x79, {949, 0x412, "KO0"}},    {0x7A, {936, 0x21004, "CS0"}},
    {0x7B, {932, 0x411, "JP0"}},    {0x7C, {874, 0x41E, "TH0"}},
    {0x7D, {1255, 0x40D, "REW"}},   {0x7E, {1256, 0x401, "AR0"}},
    {0x85, {862, 0x40D, "REW"}},    {0x86, {437, 0x408, "GR0"}},
    {0x87, {852, 0x41B, "SL0"}},    {0x88, {857, 0x41F, "TR0"}},
    {0x8E, {868, 0x402, ""}},       {0x96, {10007, 0x419, "RU0"}},
    {0x97, {10029, 0x405, "CZ0"}},  {0x98, {10006, 0x408, "GR0"}},
    {0x9B, {1250, 0x405, ""}},      {0x9C, {850, 0x405, ""}},
    {0xC8, {1250, 0x405, "CZ0"}},   {0xC9, {1251, 0x419, "RU0"}},
    {0xCA, {1254, 0x41F, "TR0"}},   {0xCB, {1253, 0x408, "GR0"}},
};

constexpr int kBulgarianId = 0x8E;
// This is the only name not built from a suffix. BuildName and IdFromName test for it first, and
// entry 0x8E has an empty suffix, so the generic path builds no name for that ID.
constexpr const char* kBulgarianName = "BGDB868";

struct Table {
  TLanguageEntry entries[256];
  Table() {
    // Every slot starts as code page 0 with an empty suffix, so Entry is valid for any byte and an
    // empty suffix marks an unknown ID.
    for (auto& e : entries) e = {0, 0, ""};
    entries[0] = {0, 0x10000, ""};
    for (const Row& r : kRows) entries[r.id] = r.entry;
  }
};

const Table& TheTable() {
  // A function-local static is built on first use, and C++11 makes that first initialisation run
  // once even with concurrent callers.
  static const Table t;
  return t;
}

// Scans for the last dBase-range and last FoxPro-range ID accepted by `match`.
template <class Match>
int Scan(bool foxpro, Match match) {
  int dbase = -1, fox = -1;
  // The loop runs upward and overwrites, so the highest matching ID in each range wins.
  for (int id = 0; id < 256; ++id) {
    if (!match(Entry(id))) continue;
    if (IsDbaseRange(id))
      dbase = id;
    else
      fox = id;
  }
  // With foxpro set, a FoxPro-range match wins. Otherwise a dBase match wins, and FoxPro is only
  // the fallback; -1 means neither range matched.
  if (foxpro && fox >= 0) return fox;
  if (dbase >= 0) return dbase;
  return fox >= 0 ? fox : -1;
}

int ParseDigits(std::string_view s) {
  // Returns 0 for empty text or for any non-digit, so "12A" gives 0, not 12.
  if (s.empty()) return 0;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string_view Sub(std::string_view s, std::size_t pos, std::size_t len) {
  // substr throws when pos is past the end, so short names yield an empty view instead; for
  // example, Sub("DB", 2, 3) is empty.
  return pos >= s.size() ? std::string_view() : s.substr(pos, len);
}

int CodePageText(std::string_view t) {
  if (t == "WIN") return 1252;
  if (t == "REW") return 1255;
  return ParseDigits(t);
}

// Kamenicky (867/895) and Mazovia (620) are CP437 with the upper-left quarter replaced.
constexpr char32_t kKamenicky80[48] = {
    0x010C, 0x00FC, 0x00E9, 0x010F, 0x00E4, 0x010E, 0x0164, 0x010D, 0x011B, 0x011A, 0x0139, 0x00CD,
    0x013E, 0x013A, 0x00C4, 0x00C1, 0x00C9, 0x017E, 0x017D, 0x00F4, 0x00F6, 0x00D3, 0x016F, 0x00DA,
    0x00FD, 0x00D6, 0x00DC, 0x0160, 0x013D, 0x00DD, 0x0158, 0x0165, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x0148, 0x0147, 0x016E, 0x00D4, 0x0161, 0x0159, 0x0155, 0x0154, 0x00BC, 0x00A7, 0x00AB, 0x00BB};
constexpr char32_t kMazovia80[48] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x0105, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x0107, 0x00C4, 0x0104, 0x0118, 0x0119, 0x0142, 0x00F4, 0x00F6, 0x0106, 0x00FB, 0x00F9,
    0x015A, 0x00D6, 0x00DC, 0x00A2, 0x0141, 0x00A5, 0x015B, 0x0192, 0x0179, 0x017B, 0x00F3, 0x00D3,
    0x0144, 0x0143, 0x017A, 0x017C, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB};

constexpr int kKamenicky = 895;
constexpr int kMazovia = 620;

void RegisterOwnTables() {
  static std::once_flag once;
  std::call_once(once, [] {
    const codepage::CodePage* cp437 = codepage::Get(437);
    if (!cp437) return;  // without the box-drawing half these pages cannot be built
    char32_t kam[128], maz[128];
    // Bytes 0xB0..0xFF are the same in CP437 and both derived pages, so each is decoded from
    // CP437's UTF-8 output into one code point at index b - 0x80.
    for (int b = 0xB0; b < 0x100; ++b) {
      const std::string u = cp437->ToUtf8(std::string(1, static_cast<char>(b)));
      std::size_t pos = 0;
      kam[b - 0x80] = maz[b - 0x80] = codepage::DecodeUtf8(u, pos);
    }
    // Indices 0..47, which are bytes 0x80..0xAF, come from the page's own table, so all 128 slots
    // are filled.
    for (int i = 0; i < 48; ++i) {
      kam[i] = kKamenicky80[i];
      maz[i] = kMazovia80[i];
    }
    codepage::RegisterSingleByteTable(kKamenicky, kam);
    codepage::RegisterSingleByteTable(kMazovia, maz);
  });
}

// A value of -1 means no default has been chosen; otherwise it holds an ID from 0 to 255.
std::atomic<int> g_default_id{-1};

}  // namespace

// Masking folds any int onto a slot: 0x157 reads 0x57, and -1 reads 0xFF.
const TLanguageEntry& Entry(int id) { return TheTable().entries[id & 0xFF]; }

bool IsDbaseRange(int id) { return id == 0 || (id >= 0x05 && id <= 0x5D); }

int CodePageFromName(std::string_view name) {
  if (name == kBulgarianName) return 868;
  // "DB1251RU" gives "125" from the three digits, then the sixth character '1' extends it to 1251.
  // "DB437US0" stops at 437 because 'U' is not a digit.
  if (name.substr(0, 2) == "DB") {
    if (Sub(name, 2, 3) == "WIN") return 1252;
    if (Sub(name, 2, 6) == "HEBREW") return 1255;
    int cp = ParseDigits(Sub(name, 2, 3));
    if (cp != 0 && name.size() > 5 && name[5] >= '0' && name[5] <= '9') cp = cp * 10 + (name[5] - '0');
    return cp;
  }
  if (name.substr(0, 3) == "FOX") {
    // FoxPro names put two region letters after "FOX", so the code page starts at offset 5;
    // "FOXDEWIN" gives 1252.
    if (Sub(name, 5, 3) == "WIN") return 1252;
    return ParseDigits(Sub(name, 5, 3));
  }
  return 0;
}

int CodePageFromCpg(std::string_view text) {
  std::string t;
  for (char c : text) {
    // Whitespace and NULs are dropped anywhere, and the rest is uppercased, so " windows-1251\r\n"
    // becomes "WINDOWS-1251".
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0') continue;
    t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (t == "UTF-8" || t == "UTF8") return codepage::kUtf8;
  // ISO 8859 parts are 28590 + part in the Windows numbering the rest of the engine uses.
  for (std::string_view iso : {"ISO-8859-", "ISO8859-", "ISO8859_", "ISO_8859-", "ISO8859", "8859-", "8859_", "8859"}) {
    if (t.compare(0, iso.size(), iso) != 0) continue;
    const int part = ParseDigits(std::string_view(t).substr(iso.size()));
    // "ISO-8859-5" gives part 5, which returns 28595. A part outside 1..16 returns 0 rather than
    // trying the other forms.
    return part >= 1 && part <= 16 ? 28590 + part : 0;
  }
  if (t.compare(0, 5, "LATIN") == 0 && t.size() == 6 && t[5] == '1') return 28591;
  // Only the first matching prefix is removed. "WINDOWS-" precedes "WINDOWS" and "CP-" precedes
  // "CP", so "CP-1251" and "CP1251" both leave "1251".
  for (std::string_view prefix : {"WINDOWS-", "WINDOWS", "ANSI", "OEM", "IBM", "CP-", "CP", "DOS"}) {
    if (t.compare(0, prefix.size(), prefix) == 0) {
      t.erase(0, prefix.size());
      break;
    }
  }
  // One to five digits must remain; "OEM" alone or "CP12345678" give 0.
  if (t.empty() || t.size() > 5) return 0;
  for (char c : t)
    if (c < '0' || c > '9') return 0;
  return ParseDigits(t);
}

int FindId(int code_page, std::uint32_t locale, bool foxpro) {
  const std::uint32_t lang = locale & 0xFFFF;
  // FindId(437, 0x409, false) matches 0x01 and 0x1B, and returns 0x1B, the dBase one; with foxpro
  // set, it returns 0x01.
  int id = Scan(foxpro, [&](const TLanguageEntry& e) {
    return e.code_page == code_page && (e.locale & 0xFFFF) == lang;
  });
  // With no exact pair, any ID of the same language is taken. For 1252/0x409 in dBase this gives
  // 0x37, the highest dBase 0x409 entry.
  if (id < 0) id = Scan(foxpro, [&](const TLanguageEntry& e) { return (e.locale & 0xFFFF) == lang; });
  return id < 0 ? 0 : id;
}

int IdFromName(std::string_view name) {
  if (name == kBulgarianName) return kBulgarianId;
  const bool fox = name.substr(0, 3) == "FOX";
  // For "DBWINUS0" the code page is 1252 and the region is "US0", which matches entry 0x57. For
  // "FOXDEWIN" they are 1252 and "DE", which matches 0x61.
  const int cp = CodePageText(fox ? Sub(name, 5, 3) : Sub(name, 2, 3));
  const std::string_view region = fox ? Sub(name, 3, 2) : Sub(name, 5, 3);
  if (region.empty()) return 0;
  int id = Scan(fox, [&](const TLanguageEntry& e) {
    return e.code_page == cp && region == e.suffix;
  });
  if (id < 0) id = Scan(fox, [&](const TLanguageEntry& e) { return region == e.suffix; });
  return id < 0 ? 0 : id;
}

std::string BuildName(int code_page, std::uint32_t locale, bool foxpro) {
  const int id = FindId(code_page, locale, foxpro);
  const char* suffix = Entry(id).suffix;
  // The Bulgarian test precedes the empty-suffix test because entry 0x8E has no suffix. For FoxPro
  // that ID still yields an empty name.
  if (id == kBulgarianId && !foxpro) return kBulgarianName;
  if (!*suffix) return {};
  // The code page in the name is the one requested, not the entry's. BuildName(1252, 0x409, false)
  // finds 0x37 ("US0") and returns "DBWINUS0".
  const std::string cp = code_page == 1252 ? "WIN" : std::to_string(code_page);
  std::string name = foxpro ? "FOX" + std::string(suffix) + cp : "DB" + cp + suffix;
  if (name.size() > 31) name.resize(31);
  return name;
}

std::uint32_t DefaultLocale() {
  struct Lang {
    const char* code;
    std::uint32_t lcid;
  };
  static constexpr Lang kLangs[] = {
      {"ar", 0x401}, {"bg", 0x402}, {"cs", 0x405}, {"da", 0x406}, {"de", 0x407}, {"el", 0x408},
      {"en", 0x409}, {"es", 0x40A}, {"fi", 0x40B}, {"fr", 0x40C}, {"he", 0x40D}, {"hu", 0x40E},
      {"is", 0x40F}, {"it", 0x410}, {"ja", 0x411}, {"ko", 0x412}, {"nl", 0x413}, {"nb", 0x414},
      {"no", 0x414}, {"pl", 0x415}, {"pt", 0x416}, {"ru", 0x419}, {"sk", 0x41B}, {"sv", 0x41D},
      {"th", 0x41E}, {"tr", 0x41F}, {"zh", 0x804}};
  const char* loc = nullptr;
  // The first variable that is set and non-empty wins. If none is, loc holds LANG's null or empty
  // value, and the default below applies.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    loc = std::getenv(var);
    if (loc && *loc) break;
  }
  if (!loc || std::strlen(loc) < 2) return 0x409;
  const std::string_view l(loc);
  // These two are tested before the two-letter table, where "en" and "zh" would match first.
  if (l.substr(0, 5) == "en_GB") return 0x809;
  if (l.substr(0, 5) == "zh_TW") return 0x404;
  for (const Lang& g : kLangs)
    if (l.substr(0, 2) == g.code) return g.lcid;
  return 0x409;
}

int DefaultLanguageId() {
  const int set = g_default_id.load();
  if (set >= 0) return set;
  // An unset default is recomputed on each call, so changes to the environment or the ANSI code
  // page take effect.
  return FindId(codepage::AnsiCodePage(), DefaultLocale(), false);
}

// Any negative value resets to unset, and other values are masked to one byte.
void SetDefaultLanguageId(int id) { g_default_id.store(id < 0 ? -1 : (id & 0xFF)); }

const codepage::CodePage* Converter(int code_page) {
  switch (code_page) {
    case 867:
    // Both 867 and 895 return the one table registered under 895.
    case kKamenicky:
      RegisterOwnTables();
      return codepage::Get(kKamenicky);
    case kMazovia:
      RegisterOwnTables();
      return codepage::Get(kMazovia);
    case 868:
      return nullptr;
    default:
      return code_page > 0 ? codepage::Get(code_page) : nullptr;
  }
}

}  // namespace langdriver
