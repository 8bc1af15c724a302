// Reads the rows of what a table-to-text job wrote (CSV of any quoting and line ending, or
// PostgreSQL COPY text as pgdbf writes it) and compares them value by value with the rows of
// another such output: the same records, in the same order, with the same values. Formats
// differ between programs (dates, logicals, number text), so each column is compared by the
// kind of its field, never by its text alone. Streams through both files: memory stays flat.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// One row after another from a file.
class RowReader {
 public:
  // Tsv: what `mariadb --batch` prints: a title line, tab-separated cells with backslash escapes,
  // NULL for a null value.
  enum class Format { Csv, PgCopy, Tsv };
  RowReader(const std::string& path, Format format) : in_(path, std::ios::binary), format_(format) {
    if (format_ == Format::PgCopy) {
      // Statements first; the rows follow "\COPY ... FROM STDIN" up to a line "\.".
      std::string line;
      while (std::getline(in_, line))
        if (line.find("COPY ") != std::string::npos && line.find("FROM STDIN") != std::string::npos) return;
      ok_ = false;
    }
  }
  bool ok() const { return ok_ && static_cast<bool>(in_); }

  // The next row's values; false at the end of the rows.
  bool Next(std::vector<std::string>& row) {
    row.clear();
    return format_ == Format::Csv ? NextCsv(row) : NextCopy(row, format_ == Format::Tsv ? "NULL" : "\\N");
  }

 private:
  bool NextCsv(std::vector<std::string>& row) {
    int c = in_.get();
    if (c == EOF) return false;
    if (row.empty() && c == 0xEF && in_.peek() == 0xBB) {  // a UTF-8 byte order mark
      in_.get();
      in_.get();
      c = in_.get();
    }
    std::string cell;
    bool quoted = false;
    for (;; c = in_.get()) {
      if (quoted) {
        if (c == EOF) break;
        if (c == '"') {
          if (in_.peek() == '"') {
            cell.push_back('"');
            in_.get();
          } else {
            quoted = false;
          }
        } else {
          cell.push_back(static_cast<char>(c));
        }
        continue;
      }
      if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        row.push_back(std::move(cell));
        cell.clear();
      } else if (c == '\r' || c == '\n' || c == EOF) {
        if (c == '\r' && in_.peek() == '\n') in_.get();
        break;
      } else {
        cell.push_back(static_cast<char>(c));
      }
    }
    row.push_back(std::move(cell));
    return true;
  }

  bool NextCopy(std::vector<std::string>& row, const char* null_word) {
    std::string line;
    if (!std::getline(in_, line) || line == "\\.") return false;
    std::string cell;
    for (std::size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == '\t') {
        row.push_back(cell == null_word ? std::string() : std::move(cell));
        cell.clear();
      } else if (line[i] == '\\' && i + 1 < line.size()) {
        const char e = line[++i];
        cell.push_back(e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e);
      } else {
        cell.push_back(line[i]);
      }
    }
    return true;
  }

  std::ifstream in_;
  Format format_;
  bool ok_ = true;
};

// How a column's values compare: as text (trailing blanks aside), as numbers, as dates (the
// year, month and day, whatever their order and separators), or as logicals.
enum class CellKind { Text, Number, Date, Logical };

namespace csvcheck {

inline std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

inline std::string TrimBoth(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : TrimRight(s.substr(a));
}

// "YYYYMMDD" from "YYYYMMDD", "YYYY-MM-DD", "YYYY/MM/DD" or "M/D/YYYY".
inline std::string DateDigits(const std::string& s) {
  std::vector<int> parts;
  std::vector<std::size_t> widths;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] < '0' || s[i] > '9') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    parts.push_back(std::atoi(s.substr(start, i - start).c_str()));
    widths.push_back(i - start);
  }
  if (parts.size() == 1 && widths[0] == 8) return s.substr(s.find_first_of("0123456789"), 8);
  if (parts.size() != 3) return "?" + s;
  int y, m, d;
  if (widths[0] == 4) {
    y = parts[0], m = parts[1], d = parts[2];
  } else {
    m = parts[0], d = parts[1], y = parts[2];
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

inline bool SameCell(CellKind kind, const std::string& a, const std::string& b) {
  switch (kind) {
    case CellKind::Text: return TrimRight(a) == TrimRight(b);
    case CellKind::Date: return DateDigits(TrimBoth(a)) == DateDigits(TrimBoth(b));
    case CellKind::Logical: {
      auto truth = [](const std::string& s) {
        const std::string t = TrimBoth(s);
        return !t.empty() && std::string("TtYy1").find(t[0]) != std::string::npos;
      };
      return truth(a) == truth(b);
    }
    case CellKind::Number: {
      const std::string x = TrimBoth(a), y = TrimBoth(b);
      if (x.empty() || y.empty()) return x.empty() && y.empty();
      char* end_x;
      char* end_y;
      const double u = std::strtod(x.c_str(), &end_x), v = std::strtod(y.c_str(), &end_y);
      if (*end_x != 0 || *end_y != 0) return false;
      return std::fabs(u - v) <= 1e-9 * std::max(1.0, std::fabs(u));
    }
  }
  return false;
}

}  // namespace csvcheck

// Compares two outputs row by row; `skip_a` and `skip_b` title rows are passed over first.
// Returns an empty string when every row agrees, else what differs first. `rows` gets the
// number of data rows compared.
inline std::string CompareOutputs(RowReader& a, int skip_a, RowReader& b, int skip_b,
                                  const std::vector<CellKind>& kinds, std::int64_t& rows) {
  rows = 0;
  if (!a.ok() || !b.ok()) return "an output is missing or has no rows";
  std::vector<std::string> ra, rb;
  for (int i = 0; i < skip_a; ++i) a.Next(ra);
  for (int i = 0; i < skip_b; ++i) b.Next(rb);
  for (;;) {
    const bool more_a = a.Next(ra), more_b = b.Next(rb);
    if (!more_a || !more_b) {
      if (more_a != more_b) return "row counts differ after " + std::to_string(rows) + " rows";
      return {};
    }
    ++rows;
    if (ra.size() != kinds.size() || rb.size() != kinds.size())
      return "row " + std::to_string(rows) + ": " + std::to_string(ra.size()) + " and " + std::to_string(rb.size()) +
             " values, expected " + std::to_string(kinds.size());
    for (std::size_t k = 0; k < kinds.size(); ++k)
      if (!csvcheck::SameCell(kinds[k], ra[k], rb[k]))
        return "row " + std::to_string(rows) + ", column " + std::to_string(k + 1) + ": [" + ra[k] + "] and [" + rb[k] + "]";
  }
}
