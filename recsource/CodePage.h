// Conversion between UTF-8 (the program's inner text) and the code pages that tables, text
// exports and logs are written in.
//
// The "ANSI" and "OEM" code pages are process settings. They are derived from the locale's
// language the way Windows assigns them and can be overridden with the environment variables
// ANSI_CODEPAGE and OEM_CODEPAGE (a number), or from code with SetAnsiCodePage/SetOemCodePage.
// The process locale itself is never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace codepage {

inline constexpr int kUtf8 = 65001;

class CodePage {
 public:
  virtual ~CodePage() = default;

  int Number() const { return number_; }
  virtual bool IsSingleByte() const = 0;

  // Appends the code page's bytes for `utf8`. Characters the page lacks become '?' and are
  // counted in *unmapped; invalid UTF-8 counts the same way. Never a best-fit substitute:
  // a look-alike quote could otherwise end up where a writer relies on quoting.
  virtual void AppendFromUtf8(std::string& out, std::string_view utf8,
                              std::size_t* unmapped = nullptr) const = 0;
  // Appends the UTF-8 text of `bytes`. Bytes the page leaves undefined map to private-use
  // characters (U+F700 + byte) so that reading and writing back keeps them.
  virtual void AppendToUtf8(std::string& out, std::string_view bytes) const = 0;

  std::string FromUtf8(std::string_view utf8, std::size_t* unmapped = nullptr) const {
    std::string s;
    AppendFromUtf8(s, utf8, unmapped);
    return s;
  }
  std::string ToUtf8(std::string_view bytes) const {
    std::string s;
    AppendToUtf8(s, bytes);
    return s;
  }

 protected:
  explicit CodePage(int number) : number_(number) {}

 private:
  int number_;
};

// The code page with this number, or nullptr when it is not installed here.
// The objects live for the whole process.
const CodePage* Get(int number);
bool IsInstalled(int number);

// A single-byte page from a table of our own: table[b] is the Unicode code point of byte b
// for b >= 128 (0 marks an undefined byte); bytes below 128 are ASCII. Used for DOS pages
// that iconv does not know. Registering a number twice replaces the earlier table.
void RegisterSingleByteTable(int number, const char32_t (&upper_half)[128]);

// The process's ANSI and OEM code pages.
int AnsiCodePage();
int OemCodePage();
void SetAnsiCodePage(int number);
void SetOemCodePage(int number);
const CodePage& Ansi();  // falls back to 1252 when the configured page is not installed
const CodePage& Oem();   // falls back to 437 likewise

struct LocaleCodePages {
  int ansi;
  int oem;
};
// The pages Windows assigns to a locale name such as "ru_RU.UTF-8", "zh_TW" or "C".
LocaleCodePages CodePagesForLocale(std::string_view locale_name);

// UTF-8 helpers used wherever a rule counts characters rather than bytes.
std::size_t Utf8Length(std::string_view s);
// The byte length of the first `chars` characters of s (all of s when it is shorter).
std::size_t Utf8PrefixBytes(std::string_view s, std::size_t chars);
// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t cp);
// The bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view s);
// The UTF-8 text of UTF-16 bytes (without a byte-order mark). A half of a surrogate pair that
// stands alone becomes U+FFFD; an odd last byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian);
// Decodes one code point at s[pos]; advances pos. Invalid sequences give U+FFFD and advance
// by one byte.
char32_t DecodeUtf8(std::string_view s, std::size_t& pos);

}  // namespace codepage
