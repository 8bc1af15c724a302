/*
 * Writes and reads an indented, line-per-value text form, and replaces files on disk in one step.
 * The writer puts each "name = value" line two spaces deeper per open block. The reader takes one
 * trimmed line at a time, so indentation is ignored, and can hold a line back so that Accept can
 * peek at it. Each mismatch goes through Fail, which throws with the line number.
 * WriteFileAtomically sets the mode, writes, syncs and renames a temporary file.
 */
#include "ObjectText.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "DataSet.h"
#include "StrUtil.h"

namespace {

// Escapes quote and backslash, writes CR and LF as \r and \n, and writes other bytes below 32 and
// 127 as \xHH (a tab becomes \x09); bytes from 128 up pass unchanged. Unquote reverses exactly
// these escapes.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 32 || c == 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + '"';
}

}  // namespace

void TObjectTextWriter::Line(std::string_view text) {
  // depth_ 2 gives four spaces; Close lowers the depth before writing, so a closing line lines up
  // with its opening line.
  out_ << std::string(static_cast<std::size_t>(depth_) * 2, ' ') << text << '\n';
}
void TObjectTextWriter::String(std::string_view name, std::string_view value) {
  Line(std::string(name) + " = " + Quoted(value));
}
void TObjectTextWriter::Integer(std::string_view name, long long value) {
  Line(std::string(name) + " = " + std::to_string(value));
}
void TObjectTextWriter::Boolean(std::string_view name, bool value) {
  Line(std::string(name) + " = " + (value ? "True" : "False"));
}
void TObjectTextWriter::Double(std::string_view name, double value) {
  char buf[40];
  // Seventeen significant digits are enough for strtod in the reader to get back the same double.
  std::snprintf(buf, sizeof buf, "%.17g", value);
  Line(std::string(name) + " = " + buf);
}
void TObjectTextWriter::Word(std::string_view name, std::string_view value) {
  Line(std::string(name) + " = " + std::string(value));
}
// One quoted line per element, one level deeper, between "name = (" and ")", which is the layout
// the reader's Strings expects.
void TObjectTextWriter::Strings(std::string_view name, const std::vector<std::string>& values) {
  Open(std::string(name) + " = (");
  for (const std::string& v : values) Line(Quoted(v));
  Close(")");
}

void TObjectTextReader::Fail(std::string_view why) const {
  throw EDatabaseError(what_ + ", line " + std::to_string(number_) + ": " + std::string(why));
}

// The returned view points into line_ and is valid only until the next call reads over it.
std::string_view TObjectTextReader::Next() {
  // A held line is still in line_ and was already counted, so number_ is not raised again.
  if (held_) {
    held_ = false;
    return Trim(line_);
  }
  if (!std::getline(in_, line_)) {
    // Raised before Fail so the message names the line after the last one.
    ++number_;
    Fail("unexpected end");
  }
  ++number_;
  return Trim(line_);
}

void TObjectTextReader::Expect(std::string_view line) {
  if (Next() != line) Fail("\"" + std::string(line) + "\" expected");
}

bool TObjectTextReader::Accept(std::string_view line) {
  if (Next() == line) return true;
  // The same line comes back from the next Next call, so Expect or Value can still check it.
  held_ = true;
  return false;
}

std::string_view TObjectTextReader::Value(std::string_view name) {
  const std::string_view l = Next();
  // For name "Text" the line must start with "Text = "; for "Text = \"a\"" the result is "\"a\"".
  if (l.size() < name.size() + 3 || l.substr(0, name.size()) != name || l.substr(name.size(), 3) != " = ")
    Fail(std::string(name) + " expected");
  return l.substr(name.size() + 3);
}

std::string TObjectTextReader::Unquote(std::string_view v) const {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') Fail("string expected");
  const std::string_view s = v.substr(1, v.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') Fail("unescaped quote in a string");
    if (s[i] != '\\') { out += s[i]; continue; }
    // A backslash must be followed by one of n, r, x, quote or backslash.
    if (++i >= s.size()) Fail("escape at the end of a string");
    const char c = s[i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 'x') {
      // i is at the x; both hex digits must still lie inside the string.
      if (i + 3 > s.size()) Fail("short \\x escape");
      const std::string hex(s.substr(i + 1, 2));
      char* end = nullptr;
      const long code = std::strtol(hex.c_str(), &end, 16);
      // strtol must consume both characters, so "\x4" followed by a non-hex character fails.
      if (end != hex.c_str() + 2) Fail("bad \\x escape");
      out += static_cast<char>(code);
      i += 2;
    } else if (c == '"' || c == '\\') out += c;
    else Fail("unknown escape");
  }
  return out;
}

std::string TObjectTextReader::String(std::string_view name) { return Unquote(Value(name)); }

long long TObjectTextReader::Integer(std::string_view name, long long min, long long max) {
  const std::string s(Value(name));
  char* end = nullptr;
  // strtoll reports overflow only by setting ERANGE, so errno must be cleared first.
  errno = 0;
  const long long n = std::strtoll(s.c_str(), &end, 10);
  if (s.empty() || *end != 0 || errno != 0 || n < min || n > max) Fail(std::string(name) + ": integer expected");
  return n;
}

bool TObjectTextReader::Boolean(std::string_view name) {
  const std::string_view v = Value(name);
  if (v == "True") return true;
  if (v == "False") return false;
  // Fail does not return, so no value is needed after it.
  Fail(std::string(name) + ": True or False expected");
}

double TObjectTextReader::Double(std::string_view name) {
  const std::string s(Value(name));
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  // isfinite rejects texts such as "inf" and "nan" that strtod would accept.
  if (s.empty() || *end != 0 || !std::isfinite(d)) Fail(std::string(name) + ": number expected");
  return d;
}

std::string TObjectTextReader::Word(std::string_view name) { return std::string(Value(name)); }

std::vector<std::string> TObjectTextReader::Strings(std::string_view name) {
  if (Value(name) != "(") Fail(std::string(name) + ": list expected");
  std::vector<std::string> out;
  for (;;) {
    // A missing ")" is caught by Next at the end of the text.
    const std::string_view l = Next();
    if (l == ")") return out;
    out.push_back(Unquote(l));
  }
}

void WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode) {
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw EDatabaseError("Cannot create file '" + path + "': " + std::strerror(errno));
  // The mode is set before any byte is written, so the data never exists under mkstemp's default
  // mode.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  for (std::size_t done = 0; ok && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure so the loop cannot spin.
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // close runs even after an earlier failure, so the descriptor is always released.
  ok = (::close(fd) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    // errno is saved before remove, which may overwrite it.
    const std::string why = std::strerror(errno);
    std::remove(tmp.c_str());
    throw EDatabaseError("Cannot write file '" + path + "': " + why);
  }
}

std::ifstream OpenObjectTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EDatabaseError("Cannot open file '" + path + "'");
  return in;
}
