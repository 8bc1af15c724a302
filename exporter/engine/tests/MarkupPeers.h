// Running the independent readers of markup (xmllint, xsltproc, html5lib, LibreOffice,
// Chromium) from the markup writer tests. A missing peer makes the test fail.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace markuppeers {

struct RunResult {
  int rc = -1;
  std::string out;
};

// Runs a shell command (arguments quoted by the caller with Quote) and collects its output,
// error output included.
inline RunResult RunPeer(const std::string& cmd) {
  RunResult r;
  r.out = testsupport::RunCapture(cmd + " 2>&1", &r.rc);
  return r;
}

inline std::string Quote(const std::string& s) { return testsupport::ShellQuote(s); }

// Rows of cells as the checker script reads them: hex of each cell, "-" for an empty one.
inline std::string ExpectedRows(const std::vector<std::vector<std::string>>& rows) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) s.push_back(',');
      if (row[i].empty()) s.push_back('-');
      for (unsigned char c : row[i]) {
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 15]);
      }
    }
    s.push_back('\n');
  }
  return s;
}

inline std::string PeerScript(const std::string& name) { return std::string(VX_PEERS_DIR) + "/" + name; }

// The checker script must read exactly `rows` from `path` (a `kind` it knows); `expected` is a
// scratch file for them. With `lint`, xmllint given those options must first accept the file
// without a word.
inline void ExpectPeerCells(const std::string& kind, const std::string& path,
                            const std::vector<std::vector<std::string>>& rows, const std::string& expected,
                            const char* lint = nullptr) {
  if (lint) {
    const RunResult r = RunPeer(std::string("xmllint --noout ") + lint + " " + Quote(path));
    EXPECT_EQ(r.rc, 0) << r.out.substr(0, 2000);
    EXPECT_EQ(r.out, "") << "xmllint complained";
  }
  std::FILE* f = std::fopen(expected.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string text = ExpectedRows(rows);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  const RunResult r = RunPeer(std::string(VX_SYSTEM_PYTHON) + " " + PeerScript("markup_cells.py") + " " + kind + " " +
                              Quote(path) + " " + Quote(expected));
  EXPECT_EQ(r.rc, 0) << path << "\n" << r.out;
}

}  // namespace markuppeers
