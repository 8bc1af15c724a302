/*
 * Keeps an INI file as its list of lines, read once by the constructor and written back whole, so
 * comments, blank lines and order survive edits. Each lookup rescans lines_: FindSection finds the
 * header line, SectionEnd finds the next header, and KeyOf splits the lines between them.
 * WriteString and EraseSection change only lines_, and nothing reaches the disk until UpdateFile
 * writes Text() to a side file and renames it over the original.
 */
#include "IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Stream.h"
#include "StrUtil.h"

namespace {

// A header needs only a leading "[" and some later "]"; text after the "]" is ignored and the name
// is trimmed, so "[ One ] x" is the section "One".
bool IsSectionHeader(std::string_view line, std::string_view* name = nullptr) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return false;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  if (name) *name = Trim(line.substr(1, close - 1));
  return true;
}

// The key of a "key=value" line; false for comments, blanks and headers.
bool KeyOf(std::string_view line, std::string_view& key, std::string_view* value = nullptr) {
  const std::string_view t = Trim(line);
  // A line that starts with "[" is never a key, even when it has no closing bracket.
  if (t.empty() || t.front() == ';' || t.front() == '[') return false;
  const std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(t.substr(0, eq));
  if (value) *value = Trim(t.substr(eq + 1));
  return true;
}

// Control characters and DEL become blanks, so CR and LF cannot split a written line. In section
// names, brackets become "_", so "a]\n[b" becomes "a_ _b".
std::string Neutralised(std::string_view s, bool section_name) {
  std::string r(s);
  for (char& c : r) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    else if (section_name && (c == '[' || c == ']')) c = '_';
  }
  return r;
}

}  // namespace

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t nl = data.find('\n', start);
    if (nl == std::string::npos) nl = data.size();
    std::string line = data.substr(start, nl - start);
    // The CR is dropped, so CRLF and LF files give the same lines. A final line break adds no
    // empty line, because the loop stops once start reaches data.size().
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
    start = nl + 1;
  }
}

long TIniFile::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::string_view name;
    // When a section name appears twice, the first header wins, and so does the section that later
    // reads and writes use.
    if (IsSectionHeader(lines_[i], &name) && SameText(name, section)) return static_cast<long>(i);
  }
  return -1;
}

std::size_t TIniFile::SectionEnd(std::size_t h) const {
  std::size_t i = h + 1;
  while (i < lines_.size() && !IsSectionHeader(lines_[i])) ++i;
  return i;
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section) >= 0; }

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> out;
  for (const std::string& l : lines_) {
    std::string_view name;
    if (IsSectionHeader(l, &name)) out.emplace_back(name);
  }
  return out;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> out;
  const long h = FindSection(section);
  if (h < 0) return out;
  for (std::size_t i = static_cast<std::size_t>(h) + 1; i < SectionEnd(static_cast<std::size_t>(h)); ++i) {
    std::string_view key;
    if (KeyOf(lines_[i], key)) out.emplace_back(key);
  }
  return out;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view fallback) const {
  const long h = FindSection(section);
  if (h < 0) return std::string(fallback);
  for (std::size_t i = static_cast<std::size_t>(h) + 1; i < SectionEnd(static_cast<std::size_t>(h)); ++i) {
    std::string_view k, v;
    // Only the first matching key in the section is returned.
    if (KeyOf(lines_[i], k, &v) && SameText(k, key)) return std::string(v);
  }
  return std::string(fallback);
}

void TIniFile::WriteString(std::string_view section, std::string_view key,
                           std::string_view value) {
  // The lookup uses the neutralised name, so it finds the same section that this call would write.
  const std::string sec = Neutralised(section, true);
  std::string k = Neutralised(key, false);
  // "=" inside a key would move the split point when the file is read back.
  for (char& c : k)
    if (c == '=') c = '_';
  const std::string line = k + "=" + Neutralised(value, false);
  long h = FindSection(sec);
  if (h < 0) {
    // A new section goes at the end of the file: its header, then the key.
    lines_.push_back("[" + sec + "]");
    lines_.push_back(line);
    return;
  }
  const std::size_t end = SectionEnd(static_cast<std::size_t>(h));
  // last_key starts at the header, so a section with no keys gets the new line right after its
  // header. Blank lines and comments that follow the last key stay after the new line; in the
  // test, Col10 goes after "b=2" but before the blank line.
  std::size_t last_key = static_cast<std::size_t>(h);
  for (std::size_t i = static_cast<std::size_t>(h) + 1; i < end; ++i) {
    std::string_view existing;
    if (!KeyOf(lines_[i], existing)) continue;
    last_key = i;
    if (SameText(existing, k)) {
      lines_[i] = line;
      return;
    }
  }
  lines_.insert(lines_.begin() + static_cast<long>(last_key) + 1, line);
}

void TIniFile::EraseSection(std::string_view section) {
  const long h = FindSection(Neutralised(section, true));
  if (h < 0) return;
  const std::size_t end = SectionEnd(static_cast<std::size_t>(h));
  // The whole range from the header up to the next header is removed, including the comments and
  // blank lines inside it.
  lines_.erase(lines_.begin() + h, lines_.begin() + static_cast<long>(end));
}

std::string TIniFile::Text() const {
  std::string out;
  for (const std::string& l : lines_) {
    out += l;
    // Every line is ended with CR LF, whatever endings the file had when it was read.
    out += "\r\n";
  }
  return out;
}

void TIniFile::UpdateFile() const {
  // Other sections belong to other exports in the same folder; a failed write must not
  // leave the file half written, so the new text goes beside it and is renamed over it.
  const std::string tmp = path_ + ".tmp" + std::to_string(::getpid());
  {
    // The constructor throws EStreamError naming the side file when it cannot be created, for
    // example when the folder is missing.
    TFileStream out(tmp, TFileStream::Mode::CreateAlways);
    out.Write(Text());
    // Close is called explicitly because it reports a failed flush, whereas the destructor
    // swallows it.
    out.Close();
  }
  struct stat st;
  // The permission bits of the old file are copied, so the rename keeps them; a new file keeps its
  // creation mode. A chmod failure is ignored.
  if (::stat(path_.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
  if (std::rename(tmp.c_str(), path_.c_str()) != 0) {
    // errno is saved first because remove() may overwrite it before the message is built.
    const int err = errno;
    std::remove(tmp.c_str());
    throw EStreamError("Cannot write file \"" + path_ + "\". " + std::strerror(err));
  }
}
