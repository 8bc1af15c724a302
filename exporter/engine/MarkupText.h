// What the markup writers (HTML, XML, XSL, Excel XML) share: escaping text for the place it
// stands in, legal XML names, the label of the bytes actually written, paths inside links,
// and finding the closing tags at the end of an existing document for appending.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CodePage.h"
#include "MoxExport.h"
#include "Stream.h"

namespace markup {

// Escaping rules. Every mode escapes "&", "<" and ">" and writes CR as "&#13;" (parsers turn
// a raw CR into LF), except HTML text (kEscHtmlText); characters that XML 1.0 forbids (controls other than TAB, LF and CR,
// U+FFFE, U+FFFF) are dropped.
enum EscapeFlags : unsigned {
  kEscText = 0,
  kEscQuote = 1,       // '"' as "&quot;"
  kEscWhitespace = 2,  // LF and TAB as "&#10;" and "&#9;" (attribute values keep them so)
  kEscAttribute = kEscQuote | kEscWhitespace,
  // HTML text: a CR (alone or before LF) is a line break, written as the LF that HTML text
  // holds line breaks as; HTML forbids the reference "&#13;".
  kEscHtmlText = 4,
};

class Escaper {
 public:
  // `page` is the code page of the output, or nullptr when it is Unicode: characters that
  // page cannot hold are written as character references instead of a lossy '?'.
  explicit Escaper(const codepage::CodePage* page = nullptr, bool ascii_only = false)
      : page_(page), ascii_only_(ascii_only) {}
  // The escaper for what a writer writes: Unicode, ASCII, or the bytes of `text_page`.
  static Escaper For(TOutputEncoding encoding, const codepage::CodePage& text_page);

  void Append(std::string& out, std::string_view utf8, unsigned flags) const;
  std::string operator()(std::string_view utf8, unsigned flags) const {
    std::string s;
    Append(s, utf8, flags);
    return s;
  }
  // A CDATA section; "]]>" and characters that cannot stand inside one (CR, characters the
  // page lacks) are written between sections, so the value reads back unchanged.
  void AppendCData(std::string& out, std::string_view utf8) const;
  // True when the output can hold the character as it is.
  bool Holds(char32_t cp) const;

 private:
  void AppendSlow(std::string& out, std::string_view utf8, unsigned flags) const;
  bool PageHolds(char32_t cp) const;
  const codepage::CodePage* page_ = nullptr;
  bool ascii_only_ = false;  // a page of 7-bit characters only
  // What the page holds of the first 64K characters, learnt as they come: 0 not yet asked,
  // 1 held, 2 not held.
  mutable std::shared_ptr<std::vector<std::uint8_t>> held_;
};

// True for the characters XML 1.0 allows in a document.
inline bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}
bool IsXmlNameStartChar(char32_t c);
bool IsXmlNameChar(char32_t c);
// The name characters every common parser takes: those of the current XML 1.0 edition that
// the first editions allowed as well (expat, and so python's xml modules, hold to these; they
// refuse U+FEFF and every character beyond the first 64K in names).
bool IsPortableXmlNameStartChar(char32_t c);
bool IsPortableXmlNameChar(char32_t c);

// The name made legal as an XML element or attribute name by one rule: every character that
// is no portable name character (and every character the output cannot hold) becomes "_", and a
// name that cannot start as it does (a digit, "-", ".", or nothing at all) gets a leading "_".
std::string LegalXmlName(std::string_view name, const Escaper& out);

// The charset label of what a writer actually writes: its code page when the bytes are a
// code page's, "UTF-8", "UTF-16" (with a byte-order mark), "UTF-16LE"/"UTF-16BE" (without),
// "US-ASCII".
std::string EncodingLabel(TOutputEncoding encoding, const codepage::CodePage& text_page, bool bom);

// A relative or absolute file path as a URI reference: each segment percent-encoded, "/" kept.
std::string PathToUri(std::string_view path);

// The end of an existing document, found for appending. `closing` lists the closing tags
// that end the document, in order ("</TABLE>", "</BODY>", "</HTML>"); only white space may
// stand between and after them, except that `gap_after_first` allows other markup between
// the first and the second (what a footer hook wrote). The tags are compared without case
// when `ignore_case`. Returns the byte offset of the first tag, or -1 when the file does not
// end that way. Reads only the file's tail.
std::int64_t FindClosingTags(TStream& stream, TOutputEncoding encoding, const std::vector<std::string>& closing,
                             bool ignore_case, bool gap_after_first);

// Writes `data` to `path` under a temporary name beside it and renames it into place, so a
// reader never sees a half-written file. With `must_not_exist` an existing file is left
// alone and false is returned.
bool WriteFileAtomically(const std::string& path, std::string_view data, bool must_not_exist);

}  // namespace markup
