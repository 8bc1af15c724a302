// The text form in which the catalog's lists are stored (column definitions, SQL histories, the
// database list of the workspace): one "Property = value" line per published property in
// order, collections as "Name = <" ... ">" of "item" ... "end" blocks. Strings are quoted with C
// escapes, so any byte survives; every value is written, defaults too.
#pragma once

#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

class TObjectTextWriter {
 public:
  explicit TObjectTextWriter(std::ostream& out) : out_(out) {}
  void Line(std::string_view text);  // at the current depth
  void Open(std::string_view text) { Line(text); ++depth_; }
  void Close(std::string_view text) { --depth_; Line(text); }
  void String(std::string_view name, std::string_view value);
  void Integer(std::string_view name, long long value);
  void Boolean(std::string_view name, bool value);
  void Double(std::string_view name, double value);
  void Word(std::string_view name, std::string_view value);  // identifiers (enumeration values)
  void Strings(std::string_view name, const std::vector<std::string>& values);

 private:
  std::ostream& out_;
  int depth_ = 0;
};

// Reads what the writer wrote. Every error (end of text, a line other than the one expected, a
// value of the wrong form) throws EDatabaseError naming `what` and the line.
class TObjectTextReader {
 public:
  TObjectTextReader(std::istream& in, std::string what) : in_(in), what_(std::move(what)) {}
  std::string_view Next();  // the next line, trimmed
  void Expect(std::string_view line);
  // True (and the line consumed) when the next line is `line`; otherwise the line stays.
  bool Accept(std::string_view line);
  std::string String(std::string_view name);
  long long Integer(std::string_view name, long long min, long long max);
  bool Boolean(std::string_view name);
  double Double(std::string_view name);
  std::string Word(std::string_view name);
  std::vector<std::string> Strings(std::string_view name);
  [[noreturn]] void Fail(std::string_view why) const;

 private:
  std::string_view Value(std::string_view name);
  std::string Unquote(std::string_view v) const;

  std::istream& in_;
  std::string what_;
  std::string line_;
  bool held_ = false;
  int number_ = 0;
};

// Replaces `path` whole: the data goes to a temporary file beside it (mode `mode`, before any
// byte is written), is flushed to disk and renamed over the old file, so a crash leaves the old
// file or the new one, never a mix. Throws EDatabaseError naming the file.
void WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode);

// Opens a stored text stream for reading; a file that cannot be opened is an EDatabaseError
// naming it.
std::ifstream OpenObjectTextFile(const std::string& path);

// The file forms of a list's text stream: saved whole (see WriteFileAtomically) and read back.
template <typename List>
void SaveObjectTextFile(List& list, const std::string& path, unsigned mode) {
  std::ostringstream text;
  list.SaveToStream(text);
  WriteFileAtomically(path, text.str(), mode);
}

template <typename List>
void LoadObjectTextFile(List& list, const std::string& path) {
  std::ifstream in = OpenObjectTextFile(path);
  list.LoadFromStream(in);
}
