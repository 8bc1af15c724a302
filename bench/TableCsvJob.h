// The table-to-CSV job of the benchmarks, as our side runs it in a process of its own, and
// the check of its output against a peer's output of the ten-field table.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "CsvCheck.h"
#include "DbfTable.h"
#include "ExportText.h"

// Our side of the job: the table through the table data set into the CSV writer, in UTF-8
// as the peers write it.
inline int ExportJob(const std::string& table, const std::string& csv) {
  try {
    TDbfTable t;
    t.SetTableName(table);
    t.Open();
    TMoxExport2CSV w;
    w.Dataset = &t;
    w.SetEncoding("utf8");
    w.ExportToFile(csv);
    return w.RowsExported() == t.RecordCount() ? 0 : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}

// Our job as a process of its own: `self` started with "--export"; an earlier output is
// removed first (the writer does not overwrite a file), outside the time measured.
inline ProcessRun OurExport(const std::string& self, const std::string& table, const std::string& csv) {
  std::remove(csv.c_str());
  return RunProcess({self, "--export", table, csv});
}

// The field kinds of the ten-field table, in order.
inline const std::vector<CellKind> kKinds = {CellKind::Number, CellKind::Text,    CellKind::Text,   CellKind::Number,
                                      CellKind::Number, CellKind::Date,    CellKind::Logical, CellKind::Number,
                                      CellKind::Number, CellKind::Text};

// Compares our CSV with a peer's output; prints and returns false when they differ.
inline bool SameRows(const std::string& ours, const std::string& peer, RowReader::Format format, const char* who,
              std::int64_t records) {
  RowReader a(ours, RowReader::Format::Csv), b(peer, format);
  std::int64_t rows = 0;
  const std::string diff = CompareOutputs(a, 1, b, format == RowReader::Format::Csv ? 1 : 0, kKinds, rows);
  if (!diff.empty() || rows != records) {
    std::fprintf(stderr, "our CSV and %s's output differ: %s (%lld rows of %lld)\n", who,
                 diff.empty() ? "row count" : diff.c_str(), static_cast<long long>(rows),
                 static_cast<long long>(records));
    return false;
  }
  return true;
}

