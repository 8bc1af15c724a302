/*
 * Provides text helpers for markup writers. An escaper copies UTF-8 text into element content,
 * attributes or CDATA sections: it drops characters XML cannot carry and writes those the output
 * code page lacks as numeric character references. Name tests cover current XML names and a
 * stricter portable set, and any text can be turned into a legal name. Other helpers give the
 * encoding label for the declaration, a percent-encoded path for a file URI, the offset of a
 * document's closing tags at the end of a stream, and a whole-file write through a temporary file
 * and rename.
 */
#include "MarkupText.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "StrUtil.h"

#include <unicode/uchar.h>

namespace markup {

namespace {

// Byte classes of the fast path: a byte whose class meets the mode's mask needs a closer look.
enum : std::uint8_t { kAlways = 1, kQuote = 2, kSpace = 4, kHigh = 8, kUnicodeCheck = 16 };

// Each byte gets the classes that can make it need escaping: controls (carriage return included),
// &, < and > always, the quote only in attributes, tab and newline only when white space is
// escaped, and every byte from 0x80 when a code page is in use.
constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kAlways;
  t['\t'] = kSpace;
  t['\n'] = kSpace;
  t['&'] = kAlways;
  t['<'] = kAlways;
  t['>'] = kAlways;
  t['"'] = kQuote;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
  // Lead bytes of U+FFFE and U+FFFF (EF) and of UTF-16 surrogates (ED): not XML characters.
  t[0xEF] = kHigh | kUnicodeCheck;
  t[0xED] = kHigh | kUnicodeCheck;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

// Decimal character reference; for example U+00E9 gives "&#233;".
void AppendCharRef(std::string& out, char32_t cp) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "&#%u;", static_cast<unsigned>(cp));
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

// Unicode outputs need no code page, so they hold every character. ASCII output holds only
// characters below 0x80, and other outputs consult the text code page.
Escaper Escaper::For(TOutputEncoding encoding, const codepage::CodePage& text_page) {
  switch (encoding) {
    case TOutputEncoding::Utf8:
    case TOutputEncoding::Utf16LE:
    case TOutputEncoding::Utf16BE:
      return Escaper();
    case TOutputEncoding::Ascii:
      return Escaper(&text_page, true);
    default:
      return Escaper(&text_page);
  }
}

// Converts the single character to the page; any unmapped count means the page lacks it.
bool Escaper::PageHolds(char32_t cp) const {
  std::string utf8, bytes;
  codepage::AppendUtf8(utf8, cp);
  std::size_t unmapped = 0;
  page_->AppendFromUtf8(bytes, utf8, &unmapped);
  return unmapped == 0;
}

// ASCII is always held. BMP answers are cached in a 65,536-entry table created on first need,
// where 0 is unknown, 1 held and 2 not held. Characters above the BMP are converted on each call.
bool Escaper::Holds(char32_t cp) const {
  if (cp < 0x80 || !page_) return true;
  if (ascii_only_) return false;
  if (cp >= 0x10000) return PageHolds(cp);
  if (!held_) held_ = std::make_shared<std::vector<std::uint8_t>>(0x10000, std::uint8_t{0});
  std::uint8_t& known = (*held_)[cp];
  if (known == 0) known = PageHolds(cp) ? 1 : 2;
  return known == 1;
}

// Fast path: the text is copied unchanged while no byte has a class in the mask. At the first byte
// that does, the rest of the text goes to AppendSlow. EF and ED lead bytes are always checked, as
// they can start U+FFFE, U+FFFF or surrogates, which IsXmlChar refuses.
void Escaper::Append(std::string& out, std::string_view s, unsigned flags) const {
  std::uint8_t mask = kAlways | kUnicodeCheck;
  if (flags & kEscQuote) mask |= kQuote;
  if (flags & kEscWhitespace) mask |= kSpace;
  if (page_) mask |= kHigh;
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!(kClasses[static_cast<unsigned char>(s[i])] & mask)) continue;
    out.append(s.data() + run, i - run);
    AppendSlow(out, s.substr(i), flags);
    return;
  }
  out.append(s.data() + run, s.size() - run);
}

// ASCII is handled byte by byte; other sequences are decoded and dropped when they are not XML
// characters. Held characters keep their original bytes, and the rest become references.
void Escaper::AppendSlow(std::string& out, std::string_view s, unsigned flags) const {
  for (std::size_t pos = 0; pos < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      switch (b) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"':
          if (flags & kEscQuote) out += "&quot;";
          else out.push_back('"');
          continue;
        // With kEscHtmlText a carriage return becomes a newline unless a newline follows, so CR LF
        // gives one newline. Otherwise it is written as &#13;, which XML line-end handling leaves
        // in the value.
        case '\r':
          if (!(flags & kEscHtmlText)) out += "&#13;";
          else if (pos == s.size() || s[pos] != '\n') out.push_back('\n');
          continue;
        case '\n':
          if (flags & kEscWhitespace) out += "&#10;";
          else out.push_back('\n');
          continue;
        case '\t':
          if (flags & kEscWhitespace) out += "&#9;";
          else out.push_back('\t');
          continue;
        default:
          if (b >= 0x20) out.push_back(static_cast<char>(b));
          continue;  // other controls are no XML characters: dropped
      }
    }
    const std::size_t start = pos;
    const char32_t cp = codepage::DecodeUtf8(s, pos);
    if (!IsXmlChar(cp)) continue;
    if (Holds(cp)) out.append(s.data() + start, pos - start);
    else AppendCharRef(out, cp);
  }
}

// A section opens at the first character written inside one and closes before anything that must
// stay outside it: &#13; for a carriage return, or a reference to a character the page lacks.
// Example: "a]]>b" gives "<![CDATA[a]]]]><![CDATA[>b]]>".
void Escaper::AppendCData(std::string& out, std::string_view s) const {
  bool open = false;
  auto open_section = [&] {
    if (!open) out += "<![CDATA[";
    open = true;
  };
  auto close_section = [&] {
    if (open) out += "]]>";
    open = false;
  };
  for (std::size_t pos = 0; pos < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      if (b == '\r') {
        close_section();
        out += "&#13;";
      } else if (b >= 0x20 || b == '\t' || b == '\n') {
        open_section();
        out.push_back(static_cast<char>(b));
        // "]]>" would end the section: the ">" goes into the next one.
        if (b == ']' && s.substr(pos, 2) == "]>") {
          out.push_back(']');
          ++pos;
          close_section();
        }
      }
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = codepage::DecodeUtf8(s, pos);
    if (!IsXmlChar(cp)) continue;
    if (Holds(cp)) {
      open_section();
      out.append(s.data() + start, pos - start);
    } else {
      close_section();
      AppendCharRef(out, cp);
    }
  }
  // An empty value is still a (empty) section, as the layout asks for one.
  open_section();
  close_section();
}

// The name start characters of current XML 1.0; ':' is among them, which is why LegalXmlName
// refuses it separately.
bool IsXmlNameStartChar(char32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsXmlNameChar(char32_t c) {
  return IsXmlNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

namespace {

struct CharRange {
  char32_t first, last;
};

// Characters of Unicode 2.0 that today's classes make letters or marks but that the first
// editions' tables leave out of names (modifier letters, some signs, old Hangul letters).
constexpr CharRange kNotClassicNameChars[] = {
    {0x02B9, 0x02BA}, {0x02C6, 0x02CF}, {0x0374, 0x0374}, {0x0950, 0x0950}, {0x0AD0, 0x0AD0}, {0x0E2F, 0x0E2F},
    {0x0EAF, 0x0EAF}, {0x0F00, 0x0F00}, {0x1101, 0x1101}, {0x1104, 0x1104}, {0x1108, 0x1108}, {0x110A, 0x110A},
    {0x110D, 0x110D}, {0x1113, 0x113B}, {0x113D, 0x113D}, {0x113F, 0x113F}, {0x1141, 0x114B}, {0x114D, 0x114D},
    {0x114F, 0x114F}, {0x1151, 0x1153}, {0x1156, 0x1158}, {0x1162, 0x1162}, {0x1164, 0x1164}, {0x1166, 0x1166},
    {0x1168, 0x1168}, {0x116A, 0x116C}, {0x116F, 0x1171}, {0x1174, 0x1174}, {0x1176, 0x119D}, {0x119F, 0x11A2},
    {0x11A9, 0x11AA}, {0x11AC, 0x11AD}, {0x11B0, 0x11B6}, {0x11B9, 0x11B9}, {0x11BB, 0x11BB}, {0x11C3, 0x11EA},
    {0x11EC, 0x11EF}, {0x11F1, 0x11F8}, {0x20DD, 0x20E0}, {0x2132, 0x2132}, {0x3006, 0x3006},
};
// And those they allow inside a name but not at its start.
constexpr CharRange kNotClassicNameStartChars[] = {{0x0B83, 0x0B83}, {0x0F88, 0x0F8B}};

template <std::size_t N>
bool InRanges(const CharRange (&ranges)[N], char32_t c) {
  for (const CharRange& r : ranges)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

// The name characters of the first XML 1.0 editions (Unicode 2.0 letters, digits and marks
// without compatibility forms), which parsers such as expat still hold to.
bool IsClassicNameChar(char32_t c, bool start) {
  // Tests run in order: the excluded lists, anything beyond the BMP or from F900, characters
  // assigned after Unicode 2.0, then compatibility decompositions. Last comes the general
  // category: letters anywhere, while marks, modifier letters and digits are allowed only after
  // the start, except 02BB to 02C1.
  if (c < 0x80) return false;  // ASCII is settled by the callers
  if (InRanges(kNotClassicNameChars, c) || (start && InRanges(kNotClassicNameStartChars, c))) return false;
  if (c > 0xFFFF || (c >= 0xF900 && c <= 0xFFFE)) return false;
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(c), age);
  // Age 2.0 or earlier passes; a character first assigned in 2.1 or later is refused.
  if (age[0] > 2 || (age[0] == 2 && age[1] > 0)) return false;
  const int decomposition = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_DECOMPOSITION_TYPE);
  if (decomposition != U_DT_NONE && decomposition != U_DT_CANONICAL) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER: case U_OTHER_LETTER:
    case U_LETTER_NUMBER:
      return true;
    case U_MODIFIER_LETTER: case U_NON_SPACING_MARK: case U_COMBINING_SPACING_MARK: case U_ENCLOSING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
      return !start || c == 0x02BB || c == 0x02BC || c == 0x02BD || c == 0x02BE || c == 0x02BF ||
             c == 0x02C0 || c == 0x02C1;
    default:
      return false;
  }
}

}  // namespace

// An ASCII start is a letter or underscore only: ':' is left out, and digits, '-' and '.' may only
// follow.
bool IsPortableXmlNameStartChar(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  return IsXmlNameStartChar(c) && IsClassicNameChar(c, true);
}

bool IsPortableXmlNameChar(char32_t c) {
  if (c < 0x80) return IsPortableXmlNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9');
  return IsXmlNameChar(c) && IsClassicNameChar(c, false);
}

// Each character that is ':', not a portable name character or not held by the output becomes '_'.
// A legal character that cannot start a name gets a '_' before it. Example: "1st:qty" becomes
// "_1st_qty", and an empty name becomes "_".
std::string LegalXmlName(std::string_view name, const Escaper& out) {
  std::string r;
  bool first = true;
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    const char32_t cp = codepage::DecodeUtf8(name, pos);
    // ":" would make a namespace prefix of the part before it.
    const bool ok = cp != ':' && IsPortableXmlNameChar(cp) && out.Holds(cp);
    if (first && ok && !IsPortableXmlNameStartChar(cp)) r.push_back('_');
    if (ok) r.append(name.data() + start, pos - start);
    else r.push_back('_');
    first = false;
  }
  if (r.empty()) r = "_";
  return r;
}

// With a BOM, UTF-16 output is labelled plain UTF-16 and the BOM gives the byte order; without
// one, the order is named in the label. Other outputs are named by their code page number, with
// 28591 to 28599 as ISO-8859-1 to -9 and "IBM" plus the number for pages not listed.
std::string EncodingLabel(TOutputEncoding encoding, const codepage::CodePage& page, bool bom) {
  switch (encoding) {
    case TOutputEncoding::Utf8: return "UTF-8";
    case TOutputEncoding::Utf16LE: return bom ? "UTF-16" : "UTF-16LE";
    case TOutputEncoding::Utf16BE: return bom ? "UTF-16" : "UTF-16BE";
    case TOutputEncoding::Ascii: return "US-ASCII";
    default: break;
  }
  const int n = page.Number();
  if (n >= 1250 && n <= 1258) return "windows-" + std::to_string(n);
  if (n >= 28591 && n <= 28599) return "ISO-8859-" + std::to_string(n - 28590);
  switch (n) {
    case 28605: return "ISO-8859-15";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "EUC-KR";
    case 950: return "Big5";
    case 874: return "windows-874";
    case 10000: return "macintosh";
    default: return "IBM" + std::to_string(n);
  }
}

// Percent-encodes every byte except unreserved ASCII and '/', with upper-case hex, and adds no
// scheme. Example: "/tmp/a b.xsl" gives "/tmp/a%20b.xsl".
std::string PathToUri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string r;
  for (const char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      r.push_back(ch);
    } else {
      r.push_back('%');
      r.push_back(kHex[c >> 4]);
      r.push_back(kHex[c & 15]);
    }
  }
  return r;
}

namespace {

// The file's tail seen as characters of the output encoding: one byte per character for
// single-byte and UTF-8 output (the tags are ASCII, and no lead or trail byte of a multi-
// byte page is "<", ">", "/" or white space), two for UTF-16.
class Tail {
 public:
  Tail(std::string bytes, std::int64_t offset, TOutputEncoding enc) : bytes_(std::move(bytes)), offset_(offset) {
    if (enc == TOutputEncoding::Utf16LE || enc == TOutputEncoding::Utf16BE) {
      unit_ = 2;
      big_ = enc == TOutputEncoding::Utf16BE;
    }
  }
  // In UTF-16 a trailing odd byte is not counted as a character.
  std::int64_t Count() const { return static_cast<std::int64_t>(bytes_.size()) / unit_; }
  // The character at `i`; non-ASCII characters as 0x100 (never matched).
  unsigned At(std::int64_t i) const {
    const std::size_t p = static_cast<std::size_t>(i * unit_);
    if (unit_ == 1) return static_cast<unsigned char>(bytes_[p]);
    const unsigned hi = static_cast<unsigned char>(bytes_[big_ ? p : p + 1]);
    const unsigned lo = static_cast<unsigned char>(bytes_[big_ ? p + 1 : p]);
    return hi ? 0x100 : lo;
  }
  std::int64_t Offset(std::int64_t i) const { return offset_ + i * unit_; }

 private:
  std::string bytes_;
  std::int64_t offset_;
  int unit_ = 1;
  bool big_ = false;
};

bool IsSpace(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when `tag` ends just before character `end`; compared without case when asked.
bool TagEndsAt(const Tail& t, std::int64_t end, std::string_view tag, bool ignore_case) {
  const auto n = static_cast<std::int64_t>(tag.size());
  if (end < n) return false;
  for (std::int64_t k = 0; k < n; ++k) {
    const unsigned c = t.At(end - n + k);
    if (c > 0x7F) return false;
    char a = static_cast<char>(c), b = tag[static_cast<std::size_t>(k)];
    if (ignore_case) {
      a = AsciiUpper(a);
      b = AsciiUpper(b);
    }
    if (a != b) return false;
  }
  return true;
}

}  // namespace

// Reads at most the last 64 KiB, starting at an even offset for UTF-16, and leaves the stream
// where reading stopped. Tags are matched from the last backwards, skipping white space before
// each. The result is the byte offset where the first tag begins, or -1 when any tag does not
// match. Example: a tail "</ROWDATA>\n</DATAPACKET>\n" gives the offset of "</ROWDATA>".
std::int64_t FindClosingTags(TStream& stream, TOutputEncoding encoding, const std::vector<std::string>& closing,
                             bool ignore_case, bool gap_after_first) {
  // Far more than the footer needs: what a footer hook wrote after the table fits too.
  constexpr std::int64_t kTail = 64 * 1024;
  const std::int64_t size = stream.Size();
  std::int64_t start = size > kTail ? size - kTail : 0;
  const bool utf16 = encoding == TOutputEncoding::Utf16LE || encoding == TOutputEncoding::Utf16BE;
  if (utf16) start &= ~std::int64_t{1};  // characters start at even offsets
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  stream.Seek(start, TSeekOrigin::soBeginning);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const std::size_t n = stream.Read(bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  const Tail tail(std::move(bytes), start, encoding);
  std::int64_t end = tail.Count();
  // k counts down from the last tag to the first; end moves left past each matched tag.
  for (std::size_t k = closing.size(); k-- > 0;) {
    while (end > 0 && IsSpace(tail.At(end - 1))) --end;
    const std::string& tag = closing[k];
    if (k == 0 && gap_after_first && closing.size() > 1) {
      // Other markup may stand here; the nearest closing tag before it is the one.
      while (end > 0 && !TagEndsAt(tail, end, tag, ignore_case)) --end;
    }
    if (!TagEndsAt(tail, end, tag, ignore_case)) return -1;
    end -= static_cast<std::int64_t>(tag.size());
  }
  return tail.Offset(end);
}

// Writes the data to a mkstemp file beside the target with mode 0644, syncs it with fsync, then
// renames it over the target, so readers see either the old file or the whole new one. With
// must_not_exist, RENAME_NOREPLACE refuses an existing target, and the function returns false
// instead of throwing.
bool WriteFileAtomically(const std::string& path, std::string_view data, bool must_not_exist) {
  std::string tmp = path + ".vxtmp-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw EStreamError("Cannot create a temporary file beside '" + path + "': " + std::strerror(errno));
  // errno is saved first, because close and unlink may change it before the message is built.
  auto fail = [&](const std::string& what) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw EStreamError(what + " '" + path + "': " + std::strerror(err));
  };
  ::fchmod(fd, 0644);
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // An interrupted write is retried, and a short write continues from where it stopped.
      if (errno == EINTR) continue;
      fail("Cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("Cannot write");
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    throw EStreamError("Cannot write '" + path + "'");
  }
  const int rc = must_not_exist ? ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)
                                : ::rename(tmp.c_str(), path.c_str());
  if (rc != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    // Only an existing target under must_not_exist is reported by the result; other rename
    // failures throw.
    if (must_not_exist && err == EEXIST) return false;
    throw EStreamError("Cannot create '" + path + "': " + std::strerror(err));
  }
  return true;
}

}  // namespace markup
