// The collation tables of the language drivers, checked against ICU's collator for each
// driver's language, and a production index built under one of them, walked by us and by
// Perl's XBase.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <set>

#include "IndexKey.h"
#include "IndexTestUtil.h"
#include "LangDriver.h"

using namespace testutil;
using namespace indextest;
using indexkey::CollationAvailable;
using indexkey::CollationOf;

namespace {

constexpr int kHandMade = 0x58;  // DBWINWE0, whose weights are fixed by hand

std::u16string Utf16(char32_t c) {
  UChar buf[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
  return std::u16string(reinterpret_cast<const char16_t*>(buf), static_cast<std::size_t>(n));
}

// ICU's collator for a driver's language: tertiary strength, lower case first.
class Collator {
 public:
  explicit Collator(const std::string& locale) : locale_(locale) {
    UErrorCode err = U_ZERO_ERROR;
    coll_ = ucol_open(locale.c_str(), &err);
    ucol_setStrength(coll_, UCOL_TERTIARY);
    ucol_setAttribute(coll_, UCOL_CASE_FIRST, UCOL_LOWER_FIRST, &err);
    EXPECT_TRUE(U_SUCCESS(err)) << locale << ": " << u_errorName(err);
  }
  ~Collator() { ucol_close(coll_); }
  Collator(const Collator&) = delete;
  Collator& operator=(const Collator&) = delete;

  int Compare(char32_t a, char32_t b) const {
    const std::u16string x = Utf16(a), y = Utf16(b);
    return ucol_strcoll(coll_, reinterpret_cast<const UChar*>(x.data()), static_cast<int32_t>(x.size()),
                        reinterpret_cast<const UChar*>(y.data()), static_cast<int32_t>(y.size()));
  }
  // The single-character upper case of c in the collator's language; 0 when there is none.
  char32_t Case(char32_t c, bool upper) const {
    const std::u16string in = Utf16(c);
    UChar out[8];
    UErrorCode err = U_ZERO_ERROR;
    const auto* src = reinterpret_cast<const UChar*>(in.data());
    const auto len = static_cast<int32_t>(in.size());
    const int32_t n = upper ? u_strToUpper(out, 8, src, len, locale_.c_str(), &err)
                            : u_strToLower(out, 8, src, len, locale_.c_str(), &err);
    UChar32 r = 0;
    int32_t i = 0;
    if (U_SUCCESS(err) && n > 0) U16_NEXT(out, i, n, r);
    return i == n && U_SUCCESS(err) ? static_cast<char32_t>(r) : 0;
  }

 private:
  std::string locale_;
  UCollator* coll_ = nullptr;
};

// A registered driver's code page, decoded byte by byte, and its language.
struct Page {
  int id = 0;
  std::string name;
  std::string locale;
  const codepage::CodePage* converter = nullptr;
  std::array<char32_t, 256> chars{};
  std::array<bool, 256> defined{};
};

Page PageOf(int id) {
  Page p;
  p.id = id;
  p.name = CollationOf(id).name;
  const langdriver::TLanguageEntry& e = langdriver::Entry(id);
  p.converter = langdriver::Converter(e.code_page);
  char locale[ULOC_FULLNAME_CAPACITY];
  UErrorCode err = U_ZERO_ERROR;
  uloc_getLocaleForLCID(e.locale, locale, sizeof locale, &err);
  p.locale = U_SUCCESS(err) ? locale : "";
  if (!p.converter || !p.converter->IsSingleByte()) return p;
  // What our converters read from a byte the page leaves undefined.
  constexpr char32_t kUndefined = 0xF700;
  for (int b = 0; b < 256; ++b) {
    const std::string u = p.converter->ToUtf8(std::string(1, static_cast<char>(b)));
    std::size_t pos = 0;
    p.chars[b] = codepage::DecodeUtf8(u, pos);
    p.defined[b] = p.chars[b] != kUndefined + static_cast<char32_t>(b);
  }
  return p;
}

std::vector<int> RegisteredIds() {
  std::vector<int> ids;
  for (int id = 0; id < 256; ++id)
    if (CollationOf(id).name) ids.push_back(id);
  return ids;
}

// The bytes of a page from the lightest weight to the heaviest.
std::vector<int> ByWeight(const unsigned char* w) {
  std::vector<int> order(256);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return w[a] < w[b]; });
  return order;
}

std::string Hex(int b) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%02X", b);
  return s;
}

}  // namespace

TEST(CollationTables, EverySingleByteDriverHasOneAndTheDoubleByteOnesSortByBytes) {
  int tables = 0;
  for (int id : RegisteredIds()) {
    const Page p = PageOf(id);
    ASSERT_NE(p.converter, nullptr) << p.name;
    const bool by_bytes = id == 0x57 || !p.converter->IsSingleByte();
    EXPECT_EQ(CollationOf(id).weights == nullptr, by_bytes) << p.name;
    EXPECT_TRUE(CollationAvailable(id)) << p.name;
    tables += !by_bytes;
  }
  // 48 registered drivers: DBWINUS0 and the five of code pages 932, 936, 949 and 950 sort
  // by bytes.
  EXPECT_EQ(RegisteredIds().size(), 48u);
  EXPECT_EQ(tables, 42);
}

// Each table: a permutation of the byte values; control bytes first and undefined bytes last,
// both in byte order; every lower-case letter directly followed by its upper case; all other
// characters in the order ICU's collator gives them for the driver's language.
TEST(CollationTables, OrderTheCodePageAsTheLanguageSortsIt) {
  for (int id : RegisteredIds()) {
    const unsigned char* w = CollationOf(id).weights;
    if (!w || id == kHandMade) continue;
    const Page p = PageOf(id);
    SCOPED_TRACE(p.name + " " + p.locale);
    ASSERT_FALSE(p.locale.empty());
    EXPECT_EQ(std::set<unsigned char>(w, w + 256).size(), 256u);
    const Collator coll(p.locale);

    std::vector<int> controls, undefined;
    for (int b = 0; b < 256; ++b) {
      if (!p.defined[b])
        undefined.push_back(b);
      else if (u_charType(static_cast<UChar32>(p.chars[b])) == U_CONTROL_CHAR)
        controls.push_back(b);
    }
    const std::vector<int> order = ByWeight(w);
    EXPECT_TRUE(std::equal(controls.begin(), controls.end(), order.begin()));
    EXPECT_TRUE(std::equal(undefined.rbegin(), undefined.rend(), order.rbegin()));

    std::map<char32_t, int> byte_of;
    for (int b = 0; b < 256; ++b)
      if (p.defined[b]) byte_of.emplace(p.chars[b], b);
    std::set<int> uppers;
    int pairs = 0;
    for (int b = 0; b < 256; ++b) {
      if (!p.defined[b] || u_charType(static_cast<UChar32>(p.chars[b])) != U_LOWERCASE_LETTER) continue;
      const char32_t up = coll.Case(p.chars[b], true);
      const auto it = byte_of.find(up);
      if (up == p.chars[b] || it == byte_of.end() || coll.Case(up, false) != p.chars[b]) continue;
      EXPECT_EQ(w[it->second], w[b] + 1) << Hex(b) << " then " << Hex(it->second);
      uppers.insert(it->second);
      ++pairs;
    }
    EXPECT_GE(pairs, 26);

    int prev = -1;
    for (std::size_t i = controls.size(); i < order.size() - undefined.size(); ++i) {
      const int b = order[i];
      if (uppers.count(b)) continue;
      if (prev >= 0) {
        const int c = coll.Compare(p.chars[prev], p.chars[b]);
        EXPECT_TRUE(c < 0 || (c == 0 && prev < b)) << Hex(prev) << " before " << Hex(b);
      }
      prev = b;
    }
  }
}

TEST(CollationTables, LanguageSpotChecks) {
  struct Case {
    int id;
    std::vector<const char*> ascending;  // UTF-8, each one character of the page
  };
  const Case cases[] = {
      {0x10, {" ", "1", "a", "A", "ä", "Ä", "b", "B"}},           // DB850DE0
      {0x5E, {"o", "O", "ö", "Ö", "p", "ß", "t"}},                 // FOXDE437
      {0x15, {"a", "A", "z", "Z", "å", "Å", "ä", "Ä", "ö", "Ö"}},  // DB437SV0
      {0x0B, {"z", "Z", "å", "Å", "ä", "Ä", "ö", "Ö"}},            // DB437FI0
      {0x08, {"z", "Z", "æ", "Æ", "ø", "Ø", "å", "Å"}},            // DB865DA0
      {0x62, {"z", "Z", "æ", "Æ", "ø", "Ø", "å", "Å"}},            // FOXNOWIN
      {0x14, {"n", "N", "ñ", "Ñ", "o"}},                           // DB850ES0
      {0x59, {"n", "N", "ñ", "Ñ", "o"}},                           // DBWINES0
      {0x26, {"9", "а", "А", "б", "Б", "е", "Е", "ё", "Ё", "ж", "я", "Я", "a"}},  // db866ru0
      {0x1F, {"c", "C", "č", "Č", "d", "r", "R", "ř", "Ř", "s", "š", "Š", "t", "z", "ž", "Ž"}},  // DB852CZ0
      {0x20, {"c", "C", "č", "Č", "d", "z", "ž", "Ž"}},            // DB867CZ0 (Kamenicky)
      {0x9B, {"c", "C", "č", "Č", "d", "s", "S", "š", "Š", "t"}},  // FOXCZWIN
      {0x23, {"l", "L", "ł", "Ł", "m", "z", "Z", "ź", "Ź", "ż", "Ż"}},  // db852po0
      {0x88, {"h", "H", "ı", "I", "i", "İ", "j", "s", "S", "ş", "Ş", "t"}},  // DB857TR0
      {0x86, {"9", "σ", "Σ", "φ", "Φ", "a"}},                      // db437gr0: Greek first
  };
  for (const Case& c : cases) {
    const std::string name = CollationOf(c.id).name;
    const unsigned char* w = CollationOf(c.id).weights;
    ASSERT_NE(w, nullptr) << c.id;
    const codepage::CodePage* page = langdriver::Converter(langdriver::CodePageOfId(c.id));
    int last = -1;
    for (const char* ch : c.ascending) {
      std::size_t unmapped = 0;
      const std::string byte = page->FromUtf8(ch, &unmapped);
      ASSERT_EQ(unmapped, 0u) << name << " " << ch;
      ASSERT_EQ(byte.size(), 1u);
      const int weight = w[static_cast<unsigned char>(byte[0])];
      EXPECT_GT(weight, last) << name << ": " << ch;
      last = weight;
    }
  }
}

// A production index under DB850DE0, built in bulk and then maintained record by record,
// walks in the order ICU's German collator gives when keys are compared character by
// character (the order a per-byte table can give); Perl's XBase walks the same tree.
TEST(CollationTables, GermanProductionIndexWalksInCollatedOrder) {
  const char* const built[] = {"Müller", "Mueller", "müller", "Zander", "ärger", "Arger", "Äpfel", "bauer"};
  const char* const added[] = {"Möller", "Muller", "Bauer", "Ölberg", "oben", "arg", "Zoë"};
  const codepage::CodePage* cp850 = langdriver::Converter(850);
  ASSERT_NE(cp850, nullptr);
  std::vector<std::string> keys;  // record n's key at n - 1, as the index stores it
  std::vector<City> rows;
  for (const char* n : built) keys.push_back(cp850->FromUtf8(n));
  for (const std::string& k : keys) rows.push_back({k.c_str(), "", 0, ""});
  TempDir dir;
  MakeCities(dir, rows, 4, 0x10);
  TDbfTable t;
  t.SetTableName(dir / "cities.dbf");
  t.Exclusive = true;
  t.Open();
  t.MakeIndex("BYNAME", "NAME");
  t.SetIndexName("BYNAME");
  for (const char* n : added) {
    t.Append();
    t.FieldByName("NAME").SetAsString(n);
    t.Post();
    keys.push_back(cp850->FromUtf8(n));
  }
  for (std::string& k : keys) k.resize(12, ' ');

  const Collator german("de_DE");
  auto char_of = [&](char byte) {
    std::size_t pos = 0;
    return codepage::DecodeUtf8(cp850->ToUtf8(std::string(1, byte)), pos);
  };
  std::vector<std::int64_t> want(keys.size());
  std::iota(want.begin(), want.end(), 1);
  std::sort(want.begin(), want.end(), [&](std::int64_t a, std::int64_t b) {
    const std::string& x = keys[static_cast<std::size_t>(a - 1)];
    const std::string& y = keys[static_cast<std::size_t>(b - 1)];
    for (std::size_t i = 0; i < x.size(); ++i)
      if (const int c = german.Compare(char_of(x[i]), char_of(y[i])); c != 0) return c < 0;
    return a < b;
  });
  std::vector<std::int64_t> bytewise = want;
  std::sort(bytewise.begin(), bytewise.end(), [&](std::int64_t a, std::int64_t b) {
    return keys[static_cast<std::size_t>(a - 1)] < keys[static_cast<std::size_t>(b - 1)];
  });
  ASSERT_NE(want, bytewise);  // the keys tell a collated index from a byte-ordered one
  EXPECT_EQ(BrowseOrder(t), want);
  t.Close();
  EXPECT_EQ(static_cast<unsigned char>(ReadFileBytes(dir / "cities.mdx")[31]), 0x10);
  {
    ASSERT_TRUE(HavePerlXBase()) << kPerlXBaseMissing;
    EXPECT_EQ(PerlOrder(dir / "cities.mdx", "BYNAME"), want);
  }
}
