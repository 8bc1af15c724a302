// Helpers of the local provider's tests: files written whole, rows of a reader as text.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "TableReader.h"
#include "ValueText.h"

namespace localtest {

inline void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A value as the tests write it: NULL as "<null>", dates in ISO form, numbers plainly.
inline std::string Show(const TVariant& v) {
  using K = TVariant::Kind;
  char buf[64];
  switch (v.kind()) {
    case K::Null: return "<null>";
    case K::Boolean: return v.boolean() ? "True" : "False";
    case K::Integer: return std::to_string(v.integer());
    case K::Float: std::snprintf(buf, sizeof buf, "%.15g", v.real()); return buf;
    case K::Currency: std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(v.currency()) / 10000); return buf;
    case K::DateTime: {
      int y, mo, d, h, mi, s, ms;
      DecodeDate(v.datetime(), y, mo, d);
      DecodeTime(v.datetime(), h, mi, s, ms);
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
      return buf;
    }
    default: return v.str();
  }
}

inline std::vector<std::string> Rows(ITableReader& r) {
  std::vector<std::string> rows;
  TVariant v;
  r.Rewind();
  while (r.Next()) {
    std::string line;
    for (int i = 0; i < static_cast<int>(r.Fields().size()); ++i) {
      r.Value(i, v);
      line += (i ? "|" : "") + Show(v);
    }
    rows.push_back(line);
  }
  return rows;
}

inline std::string Columns(const ITableReader& r) {
  std::string s;
  for (const TFieldDef& f : r.Fields())
    s += (s.empty() ? "" : " ") + f.Name + ":" + std::string(FieldTypeName(f.DataType));
  return s;
}

}  // namespace localtest
