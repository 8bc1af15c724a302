/*
 * Implements the shared test helpers: fixture paths under the build's test data folder, copies
 * into a scratch folder, shell commands run through popen to reach peer tools, raw file bytes, and
 * the canonical value text. CanonicalDump decodes each record with the table's own field code and
 * turns every value into text through Canon, one "record|FIELD|value" line per field. Its output
 * is meant to be compared line for line with what DbfreadDump gets from dbfread_dump.py under the
 * configured Python.
 */
#include "TestUtil.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ValueText.h"

namespace testutil {

std::string TestData(const std::string& name) { return std::string(VX_TESTDATA) + "/" + name; }

std::string CopyFixture(const std::string& name, const TempDir& dir) {
  const std::string to = dir / name;
  std::filesystem::copy_file(TestData(name), to, std::filesystem::copy_options::overwrite_existing);
  return to;
}

// Reads the pipe until fread returns 0. The status is the exit code when the command exited
// normally and -1 when it did not; if popen fails, the output is empty and *status is left as it
// was.
std::string Run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool HavePerlXBase() {
  // Starts at -1 so that a command that could not be started counts as a missing module; only exit
  // status 0, perl loading XBase, reports it present.
  int st = -1;
  Run("perl -MXBase -e 1 2>/dev/null", &st);
  return st == 0;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Null prints as <null> and floats with ten significant digits. Currency, held in ten-thousandths,
// prints with four fixed decimals: -12345 gives "-1.2345". Date fields drop the time, and other
// date-times keep it only to the second. Empty bytes and empty text also print <null>, so they
// read the same as null. CR and LF are escaped so every value stays on one line.
std::string Canon(const TDbfFieldDef& d, const TVariant& v) {
  char buf[64];
  switch (v.kind()) {
    case TVariant::Kind::Null: return "<null>";
    case TVariant::Kind::Boolean: return v.boolean() ? "T" : "F";
    case TVariant::Kind::Integer: return std::to_string(v.integer());
    case TVariant::Kind::Float:
      std::snprintf(buf, sizeof buf, "%.10g", v.real());
      return buf;
    case TVariant::Kind::Currency:
      std::snprintf(buf, sizeof buf, "%s%lld.%04lld", v.currency() < 0 ? "-" : "",
                    std::llabs(v.currency()) / 10000, std::llabs(v.currency()) % 10000);
      return buf;
    case TVariant::Kind::DateTime: {
      int y, m, dd, h, mi, s, ms;
      DecodeDate(v.datetime(), y, m, dd);
      if (d.FieldType() == TFieldType::ftDate) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, dd);
      } else {
        DecodeTime(v.datetime(), h, mi, s, ms);
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, dd, h, mi, s);
      }
      return buf;
    }
    case TVariant::Kind::Bytes: {
      std::string hex;
      for (unsigned char c : v.str()) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        hex += buf;
      }
      return hex.empty() ? "<null>" : hex;
    }
    default: {
      std::string s;
      for (char c : v.str()) {
        if (c == '\r') s += "\\r";
        else if (c == '\n') s += "\\n";
        else s += c;
      }
      return s.empty() ? "<null>" : s;
    }
  }
}

}  // namespace

std::string CanonicalDump(TDbfFile& file, bool skip_deleted) {
  std::string out;
  std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
  TVariant v;
  const std::int64_t count = file.RecordCount();
  // Records are numbered from 1. The loop stops at the first record that fails to read, and skips
  // records whose first byte is the deletion mark '*' only when asked.
  for (std::int64_t n = 1; n <= count; ++n) {
    if (!file.ReadRecord(n, rec.data())) break;
    if (skip_deleted && rec[0] == '*') continue;
    for (int i = 0; i < file.FieldCount(); ++i) {
      const TDbfFieldDef& d = file.FieldDefs()[i];
      // The hidden null-flags field is left out, so only user fields appear in the dump.
      if (i == file.NullFlagsField()) continue;
      file.GetFieldData(i, rec.data(), v);
      out += std::to_string(n) + "|" + d.FieldName() + "|" + Canon(d, v) + "\n";
    }
  }
  return out;
}

std::string DbfreadDump(const std::string& path, bool dbase4_memo) {
  int st = -1;
  // The path is put inside single quotes on the shell line.
  std::string out = Run(std::string(VX_SYSTEM_PYTHON) + " " + VX_TESTS_DIR + "/dbfread_dump.py '" +
                            path + "'" + (dbase4_memo ? " --dbase4-memo" : ""), &st);
  // A failing script fails the current test but its output is still returned, so the caller's
  // comparison also reports what differs.
  EXPECT_EQ(st, 0) << "dbfread failed on " << path;
  return out;
}

}  // namespace testutil
