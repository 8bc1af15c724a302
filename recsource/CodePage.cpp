/*
 * Converts text between UTF-8 and numbered code pages and keeps the process's ANSI and OEM page
 * settings. Get builds each page once on first request and keeps it in a locked registry for the
 * life of the process. Most single-byte pages are read from iconv into a 256-entry table. UTF-8 is
 * passed through with invalid bytes replaced, and the multi-byte pages convert through shared
 * iconv descriptors under a mutex. Bytes a page leaves undefined are read as U+F700 + byte, and
 * writing those characters back restores the same byte.
 */
#include "CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace codepage {
namespace {

// Undefined byte b is carried as kPrivateUseBase + b, so byte 0x81 becomes U+F781.
constexpr char32_t kPrivateUseBase = 0xF700;

// Links a code page number to the name iconv_open takes; single_byte picks between a table page
// and a live iconv converter.
struct IconvName {
  int number;
  const char* name;
  bool single_byte;
};

// Only numbers listed here (and kUtf8) can be built by Get; any other number needs
// RegisterSingleByteTable.
constexpr IconvName kIconvPages[] = {
    {437, "CP437", true},       {737, "CP737", true},      {775, "CP775", true},
    {850, "CP850", true},       {852, "CP852", true},      {855, "CP855", true},
    {857, "CP857", true},       {860, "CP860", true},      {861, "CP861", true},
    {862, "CP862", true},       {863, "CP863", true},      {865, "CP865", true},
    {866, "CP866", true},       {869, "CP869", true},      {874, "CP874", true},
    {1250, "CP1250", true},     {1251, "CP1251", true},    {1252, "CP1252", true},
    {1253, "CP1253", true},     {1254, "CP1254", true},    {1255, "CP1255", true},
    {1256, "CP1256", true},     {1257, "CP1257", true},    {1258, "CP1258", true},
    {10000, "MACINTOSH", true}, {10007, "MAC-CYRILLIC", true},
    {10029, "MAC-CENTRALEUROPE", true},
    {20866, "KOI8-R", true},    {21866, "KOI8-U", true},
    {28591, "ISO-8859-1", true}, {28592, "ISO-8859-2", true}, {28593, "ISO-8859-3", true},
    {28594, "ISO-8859-4", true}, {28595, "ISO-8859-5", true}, {28596, "ISO-8859-6", true},
    {28597, "ISO-8859-7", true}, {28598, "ISO-8859-8", true}, {28599, "ISO-8859-9", true},
    {28605, "ISO-8859-15", true},
    {932, "CP932", false},      {936, "CP936", false},     {949, "CP949", false},
    {950, "CP950", false},
};

// unmapped may be null, in which case only the '?' is written.
void AppendQuestionMarkAndCount(std::string& out, std::size_t* unmapped) {
  out.push_back('?');
  if (unmapped) ++*unmapped;
}

// Bytes 0–127 are always ASCII; only the upper half comes from a table, and a table entry of 0
// marks an undefined byte.
class SingleByteCodePage final : public CodePage {
 public:
  SingleByteCodePage(int number, const char32_t (&upper)[128]) : CodePage(number) {
    for (int i = 0; i < 128; ++i) {
      decode_[i] = static_cast<char32_t>(i);
      decode_[128 + i] = upper[i];
    }
    // The reverse table holds only upper-half bytes, sorted by code point so AppendFromUtf8 can
    // binary-search it.
    for (int b = 128; b < 256; ++b)
      if (decode_[b] != 0) encode_.emplace_back(decode_[b], static_cast<unsigned char>(b));
    std::sort(encode_.begin(), encode_.end());
    // Two bytes may decode to one character; the first (lowest) byte wins.
    encode_.erase(std::unique(encode_.begin(), encode_.end(),
                              [](auto& a, auto& b) { return a.first == b.first; }),
                  encode_.end());
  }

  bool IsSingleByte() const override { return true; }

  // Copies ASCII runs directly, decodes each other character, and looks it up in encode_; anything
  // unmatched becomes '?' and is counted.
  void AppendFromUtf8(std::string& out, std::string_view utf8,
                      std::size_t* unmapped) const override {
    out.reserve(out.size() + utf8.size());
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    while (i < n) {
      // ASCII runs are the common case; copy them without decoding.
      std::size_t j = i;
      while (j < n && static_cast<unsigned char>(utf8[j]) < 0x80) ++j;
      out.append(utf8.data() + i, j - i);
      i = j;
      if (i >= n) break;
      const char32_t cp = DecodeUtf8(utf8, i);
      // A private-use character from U+F780 to U+F7FF goes back to its raw byte, but only when the
      // page really leaves that byte undefined; otherwise it is looked up like any other
      // character.
      if (cp >= kPrivateUseBase + 0x80 && cp <= kPrivateUseBase + 0xFF &&
          decode_[cp - kPrivateUseBase] == 0) {
        out.push_back(static_cast<char>(cp - kPrivateUseBase));
        continue;
      }
      // encode_ holds at most one entry per code point, so a hit gives exactly one byte.
      auto it = std::lower_bound(encode_.begin(), encode_.end(), cp,
                                 [](const auto& e, char32_t c) { return e.first < c; });
      if (it != encode_.end() && it->first == cp)
        out.push_back(static_cast<char>(it->second));
      else
        AppendQuestionMarkAndCount(out, unmapped);
    }
  }

  void AppendToUtf8(std::string& out, std::string_view bytes) const override {
    // Runs of ASCII, most of most texts, go across in one piece (found eight bytes at a time).
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
      const char* run = p;
      for (std::uint64_t w; end - p >= 8; p += 8) {
        std::memcpy(&w, p, 8);
        // A word with no high bit set is eight ASCII bytes; memcpy reads it without needing
        // alignment, and the byte loop below finishes the run and any short tail.
        if (w & 0x8080808080808080ull) break;
      }
      while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
      out.append(run, static_cast<std::size_t>(p - run));
      if (p == end) break;
      const auto b = static_cast<unsigned char>(*p++);
      const char32_t cp = decode_[b];
      // An undefined byte such as 0x81 comes out as U+F781, which AppendFromUtf8 turns back into
      // 0x81.
      AppendUtf8(out, cp != 0 ? cp : kPrivateUseBase + b);
    }
  }

 private:
  // Full byte-to-code-point table; index 0–127 is the identity.
  char32_t decode_[256];
  // Pairs of (code point, byte), sorted and unique by code point.
  std::vector<std::pair<char32_t, unsigned char>> encode_;
};

// Code page 65001: valid sequences pass through byte for byte and each invalid byte becomes '?'.
class Utf8CodePage final : public CodePage {
 public:
  Utf8CodePage() : CodePage(kUtf8) {}
  bool IsSingleByte() const override { return false; }
  void AppendFromUtf8(std::string& out, std::string_view utf8,
                      std::size_t* unmapped) const override {
    std::size_t i = 0;
    while (i < utf8.size()) {
      const std::size_t start = i;
      const char32_t cp = DecodeUtf8(utf8, i);
      // DecodeUtf8 also returns U+FFFD for a genuine EF BF BD, so that exact three-byte form is
      // kept; any other U+FFFD result means a bad byte.
      if (cp == 0xFFFD && !(i - start == 3 && utf8.substr(start, 3) == "\xEF\xBF\xBD"))
        AppendQuestionMarkAndCount(out, unmapped);
      else
        out.append(utf8.data() + start, i - start);
    }
  }
  // Reading bytes as UTF-8 cleans them the same way, with '?' for each invalid byte and nothing
  // counted.
  void AppendToUtf8(std::string& out, std::string_view bytes) const override {
    AppendFromUtf8(out, bytes, nullptr);
  }
};

// Multi-byte pages go through iconv; the descriptors are shared, so calls are serialised.
class IconvCodePage final : public CodePage {
 public:
  // One descriptor per direction; if either open fails, Usable() is false and Get discards the
  // object.
  IconvCodePage(int number, const char* name)
      : CodePage(number),
        to_page_(iconv_open(name, "UTF-8")),
        from_page_(iconv_open("UTF-8", name)) {}
  // The descriptors are closed only when both opened.
  ~IconvCodePage() override {
    if (Usable()) {
      iconv_close(to_page_);
      iconv_close(from_page_);
    }
  }
  bool Usable() const {
    return to_page_ != reinterpret_cast<iconv_t>(-1) &&
           from_page_ != reinterpret_cast<iconv_t>(-1);
  }
  bool IsSingleByte() const override { return false; }

  void AppendFromUtf8(std::string& out, std::string_view utf8,
                      std::size_t* unmapped) const override {
    std::lock_guard lock(mutex_);
    // On a bad or cut-off UTF-8 sequence, skips the whole sequence DecodeUtf8 recognises (one byte
    // when it is invalid) and writes a single '?'.
    Run(to_page_, out, utf8, [&](std::string_view rest, std::size_t& skip) {
      std::size_t pos = 0;
      DecodeUtf8(rest, pos);
      skip = pos;
      AppendQuestionMarkAndCount(out, unmapped);
    });
  }

  void AppendToUtf8(std::string& out, std::string_view bytes) const override {
    std::lock_guard lock(mutex_);
    // An unconvertible page byte is skipped alone and written as U+F700 + byte, as in the
    // single-byte pages.
    Run(from_page_, out, bytes, [&](std::string_view rest, std::size_t& skip) {
      skip = 1;
      AppendUtf8(out, kPrivateUseBase + static_cast<unsigned char>(rest[0]));
    });
  }

 private:
  // Converts in 4096-byte output chunks, appending each chunk to out before calling on_bad, so
  // replacements land in the correct order.
  template <typename OnBad>
  static void Run(iconv_t cd, std::string& out, std::string_view in, OnBad on_bad) {
    // Clears any shift state left over from an earlier call on this shared descriptor.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char buf[4096];
    while (src_left > 0) {
      char* dst = buf;
      std::size_t dst_left = sizeof buf;
      const std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
      out.append(buf, static_cast<std::size_t>(dst - buf));
      // iconv returns something other than -1 only once all of the input has been converted.
      if (r != static_cast<std::size_t>(-1)) break;
      // E2BIG only means the buffer filled; it has just been flushed into out, so conversion
      // resumes.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (a truncated sequence at the end): replace and go on.
      std::size_t skip = 1;
      on_bad(std::string_view(src, src_left), skip);
      // Always advances at least one byte and never past the end, so the loop ends even if on_bad
      // sets skip to 0.
      skip = std::min(std::max<std::size_t>(skip, 1), src_left);
      src += skip;
      src_left -= skip;
      // Resets state after a skip so a partial sequence does not carry into the next bytes.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buf;
    std::size_t dst_left = sizeof buf;
    // A call with no input writes any closing shift sequence the target needs.
    iconv(cd, nullptr, nullptr, &dst, &dst_left);
    out.append(buf, static_cast<std::size_t>(dst - buf));
  }

  iconv_t to_page_;
  iconv_t from_page_;
  mutable std::mutex mutex_;
};

// Reads the upper half of a single-byte page from iconv, one byte at a time.
bool LoadUpperHalf(const char* name, char32_t (&upper)[128]) {
  // Returns false only if iconv cannot open the page; bytes that fail to convert are stored as 0
  // (undefined).
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  for (int b = 128; b < 256; ++b) {
    char in = static_cast<char>(b);
    char* src = &in;
    std::size_t src_left = 1;
    char32_t outbuf[4] = {};
    char* dst = reinterpret_cast<char*>(outbuf);
    std::size_t dst_left = sizeof outbuf;
    // Each byte is converted alone from a fresh state, so one byte's result cannot depend on the
    // byte before it.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    // Stateful pages (1255, 1258) hold a base letter back until the next byte.
    iconv(cd, nullptr, nullptr, &dst, &dst_left);
    const std::size_t produced = (sizeof outbuf - dst_left) / sizeof(char32_t);
    // A byte counts as defined only if it yields exactly one code point; zero or several (a letter
    // with a combining mark) are left at 0.
    upper[b - 128] = (r != static_cast<std::size_t>(-1) && produced == 1) ? outbuf[0] : 0;
  }
  iconv_close(cd);
  return true;
}

// Process-wide state. Every field except the two atomics is read and written only under mutex.
struct Registry {
  std::mutex mutex;
  std::map<int, std::unique_ptr<CodePage>> pages;
  // Caches numbers that failed to build, so later requests for them do not retry iconv.
  std::map<int, bool> missing;
  int ansi = 0;
  int oem = 0;
  bool configured = false;
  // Writers ask for the ANSI page once per cell; the answer is kept until the setting changes.
  std::atomic<const CodePage*> ansi_page{nullptr};
  std::atomic<const CodePage*> oem_page{nullptr};
};

// A function-local static, so the registry is built on first use whatever the order of static
// initialisation.
Registry& TheRegistry() {
  static Registry r;
  return r;
}

// Returns 0 for an unset, empty or non-numeric value, so the locale's value is used. For example
// "1251" gives 1251, while "1251x" or "0" give 0.
int NumberFromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return 0;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return (end && *end == '\0' && n > 0 && n < 100000) ? static_cast<int>(n) : 0;
}

// Runs once, on the first call to any ANSI/OEM accessor or setter, and always under the registry
// lock.
void ConfigureLocked(Registry& r) {
  if (r.configured) return;
  r.configured = true;
  const char* loc = nullptr;
  // Takes the first variable that is set and non-empty, in POSIX precedence order; with none set,
  // the empty name maps to 1252/437.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    loc = std::getenv(var);
    if (loc && *loc) break;
  }
  const LocaleCodePages pages = CodePagesForLocale(loc ? loc : "");
  r.ansi = NumberFromEnv("ANSI_CODEPAGE");
  if (r.ansi == 0) r.ansi = pages.ansi;
  r.oem = NumberFromEnv("OEM_CODEPAGE");
  if (r.oem == 0) r.oem = pages.oem;
}

}  // namespace

// Returns the cached page if one exists. Otherwise it builds the page once and caches the result,
// so a returned pointer stays valid for the life of the process.
const CodePage* Get(int number) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.pages.find(number); it != r.pages.end()) return it->second.get();
  if (r.missing.count(number)) return nullptr;
  std::unique_ptr<CodePage> page;
  if (number == kUtf8) {
    page = std::make_unique<Utf8CodePage>();
  } else {
    // A number missing from kIconvPages leaves page null and is recorded as missing.
    for (const IconvName& n : kIconvPages) {
      if (n.number != number) continue;
      if (n.single_byte) {
        char32_t upper[128];
        if (LoadUpperHalf(n.name, upper)) page = std::make_unique<SingleByteCodePage>(number, upper);
      } else {
        auto p = std::make_unique<IconvCodePage>(number, n.name);
        if (p->Usable()) page = std::move(p);
      }
      break;
    }
  }
  // Failed single-byte loads and unusable iconv pages both end up here.
  if (!page) {
    r.missing[number] = true;
    return nullptr;
  }
  return r.pages.emplace(number, std::move(page)).first->second.get();
}

bool IsInstalled(int number) { return Get(number) != nullptr; }

// Installs or replaces a page; a replaced page is kept alive, so earlier pointers stay valid but
// still convert with the old table.
void RegisterSingleByteTable(int number, const char32_t (&upper_half)[128]) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // Pages handed out earlier stay alive: callers may hold pointers to them.
  static std::vector<std::unique_ptr<CodePage>> retired;
  if (auto it = r.pages.find(number); it != r.pages.end()) retired.push_back(std::move(it->second));
  r.pages[number] = std::make_unique<SingleByteCodePage>(number, upper_half);
  // A number that failed earlier becomes available once it is registered.
  r.missing.erase(number);
  // Clears the cached Ansi()/Oem() pages so the next call fetches the page again, as it may be the
  // one just replaced.
  r.ansi_page = nullptr;
  r.oem_page = nullptr;
}

int AnsiCodePage() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  ConfigureLocked(r);
  return r.ansi;
}

int OemCodePage() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  ConfigureLocked(r);
  return r.oem;
}

// Configures from the environment first, so a later first read of the settings cannot overwrite
// this explicit value.
void SetAnsiCodePage(int number) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  ConfigureLocked(r);
  r.ansi = number;
  r.ansi_page = nullptr;
}

void SetOemCodePage(int number) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  ConfigureLocked(r);
  r.oem = number;
  r.oem_page = nullptr;
}

// Lock-free after the first call. The cache is cleared by SetAnsiCodePage and
// RegisterSingleByteTable. An unbuildable setting falls back to 1252.
const CodePage& Ansi() {
  Registry& r = TheRegistry();
  if (const CodePage* cached = r.ansi_page.load(std::memory_order_acquire)) return *cached;
  const CodePage* p = Get(AnsiCodePage());
  if (!p) p = Get(1252);
  r.ansi_page.store(p, std::memory_order_release);
  return *p;
}

const CodePage& Oem() {
  Registry& r = TheRegistry();
  if (const CodePage* cached = r.oem_page.load(std::memory_order_acquire)) return *cached;
  const CodePage* p = Get(OemCodePage());
  if (!p) p = Get(437);
  r.oem_page.store(p, std::memory_order_release);
  return *p;
}

// lang is the text before the first '_', '.' or '@'; for "sr@latin" it is "sr", which gives {1251,
// 866}.
LocaleCodePages CodePagesForLocale(std::string_view locale_name) {
  std::string_view lang = locale_name.substr(0, locale_name.find_first_of("_.@"));
  std::string_view territory;
  // Territory is read only when '_' directly follows the language. "zh_TW.UTF-8" gives "TW" and so
  // {950, 950}, while "zh.UTF-8" has none and gives {936, 936}.
  if (auto us = locale_name.find('_'); us != std::string_view::npos && lang.size() == us)
    territory = locale_name.substr(us + 1, 2);
  auto in = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), lang) != names.end();
  };
  if (in({"ru", "uk", "be", "bg", "sr"})) return {1251, 866};
  if (in({"pl", "cs", "sk", "hu", "ro", "hr", "sl"})) return {1250, 852};
  if (in({"el"})) return {1253, 737};
  if (in({"tr"})) return {1254, 857};
  if (in({"he"})) return {1255, 862};
  // Get(720) returns nullptr unless a table is registered for it, in which case Oem() falls back
  // to 437.
  if (in({"ar"})) return {1256, 720};
  if (in({"lt", "lv", "et"})) return {1257, 775};
  if (in({"ja"})) return {932, 932};
  if (in({"ko"})) return {949, 949};
  if (lang == "zh") {
    if (territory == "TW" || territory == "HK" || territory == "MO") return {950, 950};
    return {936, 936};
  }
  return {1252, 437};
}

// Counts every byte that is not a continuation byte (10xxxxxx). "é" (C3 A9) counts as 1.
std::size_t Utf8Length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Steps with DecodeUtf8, so each invalid byte counts as one character, as in the UTF-8 page.
std::size_t Utf8PrefixBytes(std::string_view s, std::size_t chars) {
  std::size_t pos = 0;
  while (chars > 0 && pos < s.size()) {
    DecodeUtf8(s, pos);
    --chars;
  }
  return pos;
}

// For example U+00E9: 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t cp;
    if (c < 0x80) { ++i; continue; }
    // C0, C1 and F5–FF can only start overlong or out-of-range forms, so they are rejected at
    // once; n is the number of continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
    else return false;
    // Written this way to avoid overflow: it checks that n bytes remain after the lead byte.
    if (s.size() - i - 1 < n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Reads 16-bit units in the given byte order; the loop condition drops an odd final byte.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? static_cast<char32_t>(a << 8 | b) : static_cast<char32_t>(b << 8 | a);
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    // A high surrogate joins the next unit only if that unit is a low surrogate. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a half pair is no character
    AppendUtf8(out, cp);
  }
  return out;
}

// Expects pos < s.size(). For C3 A9, cp starts at 0x03 and becomes (0x03 << 6) | 0x29 = U+00E9,
// and pos advances by 2.
char32_t DecodeUtf8(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int len;
  char32_t cp;
  char32_t min;
  // min rejects overlong forms, so C0 80 decodes to 0 < 0x80 and gives U+FFFD.
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
  else { ++pos; return 0xFFFD; }
  // A sequence cut short at the end of the input gives U+FFFD for its lead byte, and the next call
  // resumes at the following byte.
  if (pos + len > s.size()) { ++pos; return 0xFFFD; }
  for (int k = 1; k < len; ++k) {
    const unsigned char cc = byte(pos + k);
    if ((cc & 0xC0) != 0x80) { ++pos; return 0xFFFD; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++pos; return 0xFFFD; }
  pos += len;
  return cp;
}

}  // namespace codepage
