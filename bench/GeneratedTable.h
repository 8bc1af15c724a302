// Large tables for the benchmarks, generated at run time and written in batches (far faster
// than appending one record at a time), so that no large file is ever committed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DbfFile.h"
#include "ValueText.h"

// Creates `path` with `defs` at `version` and writes `records` records; `fill` sets the
// fields of record i (from 0) in a new blank record buffer.
inline void WriteGeneratedTable(const std::string& path, TXBaseVersion version, const TDbfFieldDefs& defs,
                                std::int64_t records,
                                const std::function<void(TDbfFile&, std::int64_t, char*)>& fill) {
  TDbfFile file(path);
  file.Create(TPagedFileMode::pfExclusiveCreate, version, defs, 0x57);
  const int rs = file.RecordLength();
  constexpr std::int64_t kBatch = 4096;
  std::vector<char> batch(static_cast<std::size_t>(rs * kBatch));
  for (std::int64_t first = 0; first < records; first += kBatch) {
    const std::int64_t n = std::min(kBatch, records - first);
    for (std::int64_t k = 0; k < n; ++k) {
      char* rec = batch.data() + k * rs;
      file.InitRecord(rec);
      fill(file, first + k, rec);
    }
    file.WriteAt(file.RecordOffset(first + 1), batch.data(), static_cast<std::size_t>(n * rs));
  }
  file.WriteFileHeader();
}

// A sort key for record i (from 0): ten capital letters, one of 300000 values, so that many
// keys come more than once; shared by the title-click benchmark and the viewer's sort test.
inline std::string GeneratedSortKey(std::int64_t i) {
  std::uint64_t x = static_cast<std::uint64_t>(i % 300000) + 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  std::string s;
  for (int k = 0; k < 10; ++k, x /= 26) s.push_back(static_cast<char>('A' + x % 26));
  return s;
}

// The fields the decode and filter benchmarks share: ID, NAME, CITY, QTY, PRICE, ORDERED and
// PAID, filled with varied values (a tenth of the cities with a non-ASCII letter).
inline void FillOrderFields(TDbfFile& file, std::int64_t i, char* rec) {
  TDateTime day = 0;
  EncodeDate(2000 + static_cast<int>(i % 20), 1 + static_cast<int>(i % 12), 1 + static_cast<int>(i % 28), day);
  file.SetFieldData(0, rec, TVariant::Integer(i + 1));
  file.SetFieldData(1, rec, TVariant::String("Customer " + std::to_string(i % 99991)));
  file.SetFieldData(2, rec, TVariant::String(i % 3 ? "Berlin" : "M\xc3\xbcnchen"));
  file.SetFieldData(3, rec, TVariant::Integer(i % 1000));
  file.SetFieldData(4, rec, TVariant::Float(static_cast<double>(i % 100000) / 4.0));
  file.SetFieldData(5, rec, TVariant::DateTime(day));
  file.SetFieldData(6, rec, TVariant::Boolean(i % 2 == 0));
}

inline TDbfFieldDefs OrderFieldDefs() {
  TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
  defs.AddNative("ID", 'N', 10, 0);
  defs.AddNative("NAME", 'C', 20, 0);
  defs.AddNative("CITY", 'C', 16, 0);
  defs.AddNative("QTY", 'N', 4, 0);
  defs.AddNative("PRICE", 'N', 12, 2);
  defs.AddNative("ORDERED", 'D');
  defs.AddNative("PAID", 'L');
  return defs;
}

// The ten-field table of the decode and table-to-CSV benchmarks: the order fields, then
// RATIO F(18,8), TOTAL N(14,4) and CODE C(8) (every thirteenth code holds a comma and a
// quote, which CSV writers must quote).
inline void WriteTenFieldTable(const std::string& path, std::int64_t records) {
  TDbfFieldDefs defs = OrderFieldDefs();
  defs.AddNative("RATIO", 'F', 18, 8);
  defs.AddNative("TOTAL", 'N', 14, 4);
  defs.AddNative("CODE", 'C', 8, 0);
  WriteGeneratedTable(path, TXBaseVersion::xBaseIV, defs, records, [](TDbfFile& file, std::int64_t i, char* rec) {
    FillOrderFields(file, i, rec);
    file.SetFieldData(7, rec, TVariant::Float(static_cast<double>(i % 7777) / 7.0));
    file.SetFieldData(8, rec, TVariant::Float(static_cast<double>(i * 125 % 100000000) / 10000.0));
    file.SetFieldData(9, rec, TVariant::String(i % 13 == 0 ? "A,\"B\"" : "K" + std::to_string(i % 100000)));
  });
}
