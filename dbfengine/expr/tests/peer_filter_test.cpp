// Filters checked against an independent evaluator: Perl's DBD::XBase answers the same
// conditions, written in the part of its SQL that means the same as our language (usual
// arithmetic grouping, comparisons, and, or, bracketed not, SUBSTR), over a table that Perl's
// XBase module wrote and our table file reads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DbfFile.h"
#include "DbfParser.h"

namespace {

bool HavePerlXBase() { return std::system("perl -MDBD::XBase -e 1 >/dev/null 2>&1") == 0; }

TEST(PeerFilter, SameRowsAsDbdXBase) {
  ASSERT_TRUE(HavePerlXBase()) << "Perl's DBD::XBase (libdbd-xbase-perl, installed by scripts/setup.sh)";
  // Each condition is chosen so that another grouping of its operators selects other rows.
  const std::vector<std::string> conditions = {
      "A - 10 - 5 > 20",
      "2 * A + 3 > 40",
      "100 - A * 2 + B <> 100.5",
      "C / 1000.0 / 2 > 5",
      "3 * (A + 1) - B / 4.0 >= 50",
      "A * B > C / 1000.0",
      "C - A * 100 - 5 < 0 and NAME >= 'a'",
      "NAME < 'M' and A > 10 or B < 5.0",
      "A > 0 or B > 0 and C > 0",
      "not (A > 30)",
      "A + B * 2 <= C / 100.0 - 40 or not (NAME = 'iota')",
      "NAME = 'ALPHA'",
      "NAME <> 'ALPHAX' and NAME < 'G'",
      "SUBSTR(NAME, 2, 3) = 'ELT'",
      "ID * ID - A > 1000 and ID <= 50",
  };

  char tmpl[] = "/tmp/exprpeer-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  {
    std::ofstream in(dir + "/clauses");
    for (const std::string& c : conditions) in << c << "\n";
  }
  const std::string cmd = "perl '" VX_EXPR_TESTS_DIR "/xbase_select.pl' '" + dir + "' < '" + dir +
                          "/clauses' 2>&1";
  std::vector<std::string> expected;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[8192];
    while (std::fgets(line, sizeof line, p)) {
      std::string s(line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      expected.push_back(s);
    }
    pclose(p);
  }
  ASSERT_EQ(expected.size(), conditions.size()) << (expected.empty() ? "" : expected.back());

  TDbfFile file(dir + "/t.dbf");
  ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
  ASSERT_EQ(file.RecordCount(), 60);
  std::vector<std::vector<char>> rows(60, std::vector<char>(static_cast<std::size_t>(file.RecordLength())));
  for (int n = 1; n <= 60; ++n) ASSERT_TRUE(file.ReadRecord(n, rows[n - 1].data()));

  TDbfParser parser(file, TStringFieldMode::smConverted);
  parser.SetCaseInsensitive(false);
  TDbfParser id(file);
  id.Parse("ID");
  std::size_t nonempty = 0;
  for (std::size_t k = 0; k < conditions.size(); ++k) {
    SCOPED_TRACE(conditions[k]);
    parser.Parse(conditions[k]);
    std::string ours;
    for (const auto& r : rows) {
      if (!parser.Evaluate(r.data()).Boolean()) continue;
      if (!ours.empty()) ours += ",";
      ours += std::to_string(id.Evaluate(r.data()).i);
    }
    EXPECT_EQ(ours, expected[k]);
    if (!ours.empty() && ours.size() < 150) ++nonempty;
  }
  // The conditions must tell rows apart, or agreeing would prove nothing.
  EXPECT_GE(nonempty, conditions.size() - 4);
  file.Close();
  std::filesystem::remove_all(dir);
}

}  // namespace
