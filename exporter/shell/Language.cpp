/*
 * Holds one set of translated message texts in a function-local static and answers message lookups
 * from it, falling back to the built-in English table for every number the set lacks. LoadLanguage
 * finds the language's file in the given folders, reads it, and parses it with ParseLanguageFile
 * into a map from number to text. The current set is emptied before the read and refilled only
 * after a parse without errors, so English stays in use after any failure. FormatMsg fills "%s"
 * and "%d" placeholders, optionally numbered as "%1:s", and every text is cut to kMaxMessageChars
 * characters.
 */
#include "Language.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "CodePage.h"
#include "EnglishMessages.h"
#include "StrUtil.h"
#include "TextFile.h"

namespace {

// Index 0 with no texts means English only.
struct TLoaded {
  int index = 0;
  TLanguageTexts texts;
};
TLoaded& Current() {
  static TLoaded loaded;
  return loaded;
}

// At most `chars` characters of UTF-8 text.
std::string CutToChars(std::string text, std::size_t chars) {
  // The text is cut to the bytes of its first `chars` characters, so no multi-byte character is
  // split.
  text.resize(codepage::Utf8PrefixBytes(text, chars));
  return text;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Message `number` formatted, or `fallback` when the message is not there at all.
std::string MsgOr(int number, std::string_view fallback) {
  // An empty translation counts as missing too and gets the fallback.
  const std::string text = Msg(number);
  return text.empty() ? std::string(fallback) : text;
}

std::string MissingFileText(const std::string& file) {
  // The error texts go through MsgOr, so they have words even if these numbers are in neither
  // table.
  return MsgOr(117, "File does not exist:") + "\r\n" + file + "\r\n" +
         FormatMsg(MsgOr(130, "It can be found on the %s web page."), {kProductName});
}

std::string UnreadableFileText(const std::string& file, const std::string& why) {
  return MsgOr(129, "Unable to load the file:") + "\r\n" + file + "\r\n" + why;
}

}  // namespace

const std::vector<TLanguageInfo>& Languages() {
  static const std::vector<TLanguageInfo> list = {
      {0, "english.lng", "English", false},  {1, "ukrainian.lng", "Ukrainian", true},
      {2, "german.lng", "German", false},    {3, "french.lng", "French", true},
      {4, "polish.lng", "Polish", false},
  };
  return list;
}

std::string LanguageFileName(int index) {
  for (const TLanguageInfo& l : Languages())
    if (l.index == index) return l.file;
  // An unknown index gives an empty name, which LoadLanguage treats as English.
  return {};
}

std::string EnglishMsg(int number) {
  const auto& table = EnglishMessages();
  // The binary search needs the table sorted by number.
  const auto it = std::lower_bound(table.begin(), table.end(), number,
                                   [](const TMessageText& m, int n) { return m.number < n; });
  if (it == table.end() || it->number != number) return {};
  return CutToChars(it->text, kMaxMessageChars);
}

std::vector<int> EnglishMessageNumbers() {
  std::vector<int> numbers;
  for (const TMessageText& m : EnglishMessages()) numbers.push_back(m.number);
  return numbers;
}

std::string Msg(int number) {
  const auto& texts = Current().texts.texts;
  const auto it = texts.find(number);
  // A loaded text wins; a number the file lacks gets its English text, or an empty one.
  return it != texts.end() ? it->second : EnglishMsg(number);
}

// Placeholders without a number take the next argument. For example, "%s, %1:s, %s" with
// {"a","b","c"} gives "a, b, c", because a numbered one moves the count on. "%%" gives "%", a
// missing argument inserts nothing, and "%x" or "%1s" are copied as written.
std::string FormatMsg(std::string_view text, const std::vector<std::string>& list) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    if (text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t arg = next;
    std::size_t digits_end = j;
    while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9') ++digits_end;
    if (digits_end > j && digits_end < text.size() && text[digits_end] == ':') {
      // An index too large for size_t leaves `arg` at the next argument.
      std::from_chars(text.data() + j, text.data() + digits_end, arg);
      j = digits_end + 1;
    }
    if (j < text.size() && (text[j] == 's' || text[j] == 'd')) {
      if (arg < list.size()) out += list[arg];
      next = arg + 1;
      i = j;
      continue;
    }
    out += text[i];  // not a placeholder this formatter knows: kept as written
  }
  return out;
}

bool ParseLanguageFile(std::string_view bytes, const std::string& file_name, TLanguageTexts& out,
                       std::string& error) {
  // A UTF-8 byte order mark at the start is skipped.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  TLanguageTexts parsed;
  int line_no = 0;
  auto fail = [&](const std::string& why) {
    error = file_name + ", line " + std::to_string(line_no) + ": " + why;
    return false;
  };
  if (!codepage::IsValidUtf8(bytes)) {
    // Name the first line that is not UTF-8.
    std::size_t start = 0;
    // The loop ends because the whole text failed the check, so some line must fail it too.
    for (line_no = 1;; ++line_no) {
      const std::size_t end = bytes.find('\n', start);
      if (!codepage::IsValidUtf8(bytes.substr(start, end == std::string_view::npos ? end : end - start)))
        return fail("the text is not UTF-8");
      if (end == std::string_view::npos) return fail("the text is not UTF-8");
      start = end + 1;
    }
  }
  while (!bytes.empty()) {
    ++line_no;
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = Trim(line);
    // Blank lines and lines starting with "#" or ";" are skipped but still counted, so error line
    // numbers match the file.
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') continue;
    // The text starts after the first "=", so it may contain "=" itself.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("\"number=text\" expected");
    const std::string_view key = Trim(line.substr(0, eq));
    int number = 0;
    const auto [ptr, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
    // " 12 = Hi" gives number 12 and text " Hi". A sign, "12a", 0 or 70000 fails the whole file.
    if (key.empty() || ec != std::errc() || ptr != key.data() + key.size() || number < 1 || number > 65535)
      return fail("a message number from 1 to 65535 expected before \"=\"");
    std::string text;
    const std::string_view raw = line.substr(eq + 1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        text += raw[i];
        continue;
      }
      // A backslash at the end of a line reads as '\0' and fails as an unknown escape.
      const char c = i + 1 < raw.size() ? raw[++i] : '\0';
      if (c == 'n') text += '\n';
      else if (c == 'r') text += '\r';
      else if (c == 't') text += '\t';
      else if (c == '\\') text += '\\';
      else return fail("unknown escape after \"\\\" (\\n, \\r, \\t and \\\\ are known)");
    }
    // A number given twice fails the whole file instead of either text winning.
    if (!parsed.texts.emplace(number, CutToChars(std::move(text), kMaxMessageChars)).second)
      return fail("message " + std::to_string(number) + " is given twice");
  }
  // `out` is replaced only after the whole file parsed, so a failure leaves the caller's texts as
  // they were.
  out = std::move(parsed);
  return true;
}

TLanguageLoad LoadLanguage(int index, bool english_fallback, const std::vector<std::string>& folders) {
  TLanguageLoad result;
  const std::string file = LanguageFileName(index);
  // English needs no file and always loads.
  if (index == 0 || file.empty()) {
    UnloadLanguage();
    result.loaded = true;
    return result;
  }
  std::string path;
  // The first folder that holds the file wins.
  for (const std::string& folder : folders)
    if (IsRegularFile(folder + "/" + file)) {
      path = folder + "/" + file;
      break;
    }
  if (path.empty()) {
    result.error = MissingFileText(file);
    // A missing file is reported in both cases and still counts as loaded: with the fallback
    // English takes over, without it the current language stays.
    if (english_fallback) {
      UnloadLanguage();
      result.loaded = true;
      return result;
    }
    result.index = CurrentLanguage();
    result.loaded = true;  // the language in use stays
    return result;
  }

  // The module in use goes before the new one is read; English covers every text meanwhile.
  UnloadLanguage();
  std::string bytes;
  std::string why;
  if (!ReadFileBytes(path, kMaxLanguageFileBytes, bytes, why)) {
    result.error = UnreadableFileText(path, why);
    return result;
  }
  TLanguageTexts texts;
  if (!ParseLanguageFile(bytes, path, texts, why)) {
    result.error = UnreadableFileText(path, why);
    return result;
  }
  // The new texts are installed only after they parsed without errors.
  Current().index = index;
  Current().texts = std::move(texts);
  result.loaded = true;
  result.index = index;
  return result;
}

void UnloadLanguage() {
  Current().index = 0;
  Current().texts.texts.clear();
}

int CurrentLanguage() { return Current().index; }
