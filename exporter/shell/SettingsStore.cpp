/*
 * Holds the settings as an ordered list of sections, each an ordered list of name/value pairs
 * looked up without regard to case, and turns them into and out of INI text by letting QSettings
 * work on a temporary file. Load reads path_ with ReadFileBytes and Parse; Save writes Compose's
 * text through SaveUserFile. damaged_, set when Load fails, is passed to the next Save and cleared
 * after it. Every entry goes in through SetValue, which drops password names and empty section or
 * entry names, so no Parse of a file can bring a password into the store.
 */
#include "SettingsStore.h"

#include <unistd.h>

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>
#include <cerrno>
#include <charconv>
#include <stdexcept>

#include "Language.h"
#include "StrUtil.h"
#include "TextFile.h"
#include "UserFiles.h"

namespace {

// Keys outside a group are QSettings' "General" section.
constexpr std::string_view kGeneral = "General";

// Q decodes UTF-8; toStdString in S encodes back to UTF-8.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toStdString(); }

// The file ends with the end mark on a line of its own (blank lines after it allowed).
bool HasEndMark(std::string_view bytes) {
  while (!bytes.empty() && static_cast<unsigned char>(bytes.back()) <= ' ') bytes.remove_suffix(1);
  // Trailing bytes up to ' ' were stripped first, so blank lines, the CR of CR LF and trailing
  // spaces after the mark do not matter.
  if (bytes.size() < kSettingsEndMark.size() || bytes.substr(bytes.size() - kSettingsEndMark.size()) != kSettingsEndMark)
    return false;
  const std::size_t start = bytes.size() - kSettingsEndMark.size();
  // The mark must start a line, at the start of the text or after '\n'; "x=1; end of the settings"
  // fails.
  return start == 0 || bytes[start - 1] == '\n';
}

}  // namespace

// "password" or "passwd" anywhere, or exactly "pwd": "SrcPassword" and "DBPasswd" match,
// "LastPwdHint" does not.
bool TSettingsStore::IsPasswordName(std::string_view name) {
  const std::string lower = AsciiLowerCase(name);
  return lower.find("password") != std::string::npos || lower.find("passwd") != std::string::npos ||
         lower == "pwd";
}

// Gives the first section matching without regard to case. Sections are added only by SetValue,
// which looks here first, so no two differ only in case.
TSettingsStore::Entries* TSettingsStore::Find(std::string_view section) {
  for (auto& [name, entries] : sections_)
    if (SameText(name, section)) return &entries;
  return nullptr;
}

const TSettingsStore::Entries* TSettingsStore::Find(std::string_view section) const {
  // The non-const Find changes nothing, so the const_cast only shares its code.
  return const_cast<TSettingsStore*>(this)->Find(section);
}

std::optional<std::string> TSettingsStore::Value(std::string_view section, std::string_view name) const {
  if (const Entries* entries = Find(section))
    for (const auto& [n, v] : *entries)
      if (SameText(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string> TSettingsStore::Names(std::string_view section) const {
  std::vector<std::string> names;
  if (const Entries* entries = Find(section))
    for (const auto& e : *entries) names.push_back(e.first);
  return names;
}

std::vector<std::string> TSettingsStore::Sections() const {
  std::vector<std::string> names;
  for (const auto& s : sections_) names.push_back(s.first);
  return names;
}

void TSettingsStore::SetValue(std::string_view section, std::string_view name, std::string_view value) {
  // Such entries are dropped silently, with no error.
  if (IsPasswordName(name) || section.empty() || name.empty()) return;
  Entries* entries = Find(section);
  // A new section goes at the end, so sections stay in the order of their first write.
  if (!entries) entries = &sections_.emplace_back(std::string(section), Entries{}).second;
  for (auto& [n, v] : *entries)
    if (SameText(n, name)) {
      // An existing entry keeps the spelling of its name; only the value is replaced.
      v = value;
      return;
    }
  entries->emplace_back(std::string(name), std::string(value));
}

void TSettingsStore::EraseSection(std::string_view section) {
  // Removes every section whose name matches without regard to case.
  std::erase_if(sections_, [&](const auto& s) { return SameText(s.first, section); });
}

std::string TSettingsStore::ReadString(std::string_view section, std::string_view name,
                                       std::string_view fallback) const {
  const auto v = Value(section, name);
  return v ? *v : std::string(fallback);
}

int TSettingsStore::ReadInteger(std::string_view section, std::string_view name, int fallback) const {
  const auto v = Value(section, name);
  if (!v) return fallback;
  std::string_view t = Trim(*v);
  // from_chars rejects a leading '+', so it is removed here: " +42 " gives 42.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  int n = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // "42x" (not all of it read), "-" and "3000000000" (out of range for int) all give fallback.
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) return fallback;
  return n;
}

bool TSettingsStore::ReadBool(std::string_view section, std::string_view name, bool fallback) const {
  const auto v = Value(section, name);
  if (!v) return fallback;
  // " TRUE " gives true; "yes" or an empty value gives fallback.
  const std::string t = AsciiLowerCase(Trim(*v));
  if (t == "true" || t == "1") return true;
  if (t == "false" || t == "0") return false;
  return fallback;
}

void TSettingsStore::WriteInteger(std::string_view section, std::string_view name, int value) {
  SetValue(section, name, std::to_string(value));
}

void TSettingsStore::WriteBool(std::string_view section, std::string_view name, bool value) {
  SetValue(section, name, value ? "true" : "false");
}

// QSettings is the codec of the file, so that its quoting and escapes are exactly Qt's; it
// works on files only, hence the private temporary file.
std::string TSettingsStore::Compose() const {
  // Opening creates the file and fixes its name. It is closed so QSettings can write it by name,
  // and the QTemporaryFile removes it when it goes out of scope.
  QTemporaryFile tmp;
  if (!tmp.open()) throw std::runtime_error("Cannot create a temporary file: " + S(tmp.errorString()));
  tmp.close();
  {
    QSettings ini(tmp.fileName(), QSettings::IniFormat);
    for (const auto& [section, entries] : sections_)
      for (const auto& [name, value] : entries)
        ini.setValue(SameText(section, kGeneral) ? Q(name) : Q(section) + "/" + Q(name), Q(value));
    ini.sync();
    if (ini.status() != QSettings::NoError) throw std::runtime_error("Cannot compose the settings text");
  }
  QFile in(tmp.fileName());
  if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error("Cannot read a temporary file: " + S(in.errorString()));
  std::string text = in.readAll().toStdString();
  // The end mark must start a line of its own for HasEndMark to find it.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += kSettingsEndMark;
  text += '\n';
  return text;
}

bool TSettingsStore::Parse(std::string_view bytes, std::string& why) {
  // The store is emptied first, so nothing from an earlier state survives, even when the reading
  // fails.
  sections_.clear();
  bool whole = HasEndMark(bytes);
  if (!whole) {
    why = "The file is cut short or is no settings file.";
    // A last line without its line break may be cut inside its value: it is not read.
    const std::size_t last = bytes.rfind('\n');
    // "a=1\nb=2" without the mark keeps only "a=1\n"; text with no '\n' at all keeps nothing.
    bytes = bytes.substr(0, last == std::string_view::npos ? 0 : last + 1);
  }
  QTemporaryFile tmp;
  if (!tmp.open()) {
    why = "Cannot create a temporary file: " + S(tmp.errorString());
    return false;
  }
  if (tmp.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
    why = "Cannot write a temporary file: " + S(tmp.errorString());
    return false;
  }
  tmp.close();
  QSettings ini(tmp.fileName(), QSettings::IniFormat);
  if (ini.status() != QSettings::NoError) {
    // The keys QSettings did get are still taken below; only the result turns false.
    whole = false;
    why = "The file is not INI text.";
  }
  for (const QString& key : ini.allKeys()) {
    if (key.isEmpty()) continue;
    const qsizetype slash = key.indexOf('/');
    const QVariant v = ini.value(key);
    // QSettings reads a value with unquoted commas as a string list, so the list is joined with
    // commas back into one text.
    const QString text = v.typeId() == QMetaType::QStringList ? v.toStringList().join(',') : v.toString();
    // A key without a slash belongs to General; otherwise the first slash splits it, so "a/b/c" is
    // name "b/c" in section "a".
    if (slash < 0)
      SetValue(kGeneral, S(key), S(text));
    else
      SetValue(S(key.left(slash)), S(key.mid(slash + 1)), S(text));
  }
  return whole;
}

std::string TSettingsStore::Load() {
  damaged_ = false;
  sections_.clear();
  // A missing file, or a missing folder on its path, is an empty store with no warning. Any other
  // failure of access, such as no permission, goes on to ReadFileBytes and is reported from there.
  if (::access(path_.c_str(), F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR)) return {};
  std::string bytes, why;
  if (!ReadFileBytes(path_, kMaxSettingsBytes, bytes, why) || !Parse(bytes, why)) {
    damaged_ = true;
    // Message 2201, the path and the reason on separate CR LF lines. Entries that Parse did read
    // remain in use.
    return Msg(2201) + "\r\n" + path_ + "\r\n" + why;
  }
  return {};
}

void TSettingsStore::Save() {
  // If Compose or SaveUserFile throws, damaged_ stays set for the next try.
  SaveUserFile(path_, Compose(), damaged_);
  damaged_ = false;
}
