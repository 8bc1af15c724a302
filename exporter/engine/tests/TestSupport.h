// Shared fixtures of the export engine tests: a small record source, a grid stand-in, a
// clipboard stand-in and a scratch folder.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CodePage.h"
#include "ExportGrid.h"
#include "MoxExport.h"
#include "RestoreOnExit.h"
#include "ScratchDir.h"
#include "MemDataSet.h"
#include "ValueText.h"

namespace testsupport {

using ::ScratchDir;

// NAME string(10), QTY integer, PRICE float, NOTE memo, OK boolean; rows r1..rn.
inline void MakeSource(TMemDataSet& ds, int rows) {
  using enum TFieldType;
  ds.FieldDefs.Add({"NAME", ftString, 10});
  ds.FieldDefs.Add({"QTY", ftInteger, 0});
  ds.FieldDefs.Add({"PRICE", ftFloat, 0});
  ds.FieldDefs.Add({"NOTE", ftMemo, 0});
  ds.FieldDefs.Add({"OK", ftBoolean, 0});
  for (int i = 1; i <= rows; ++i)
    ds.AppendRow({TVariant::String("r" + std::to_string(i)), TVariant::Integer(i),
                  TVariant::Float(i + 0.5), TVariant::String("note " + std::to_string(i)),
                  TVariant::Boolean(i % 2 == 1)});
  ds.Open();
}

class FakeGrid : public IExportGrid {
 public:
  explicit FakeGrid(TDataSet& ds) : ds_(ds) {
    for (int i = 0; i < ds.FieldCount(); ++i) {
      TColumn c;
      c.FieldName = ds.Fields(i).FieldName();
      c.Field = &ds.Fields(i);
      c.TitleCaption = "Title of " + c.FieldName;
      columns.push_back(c);
    }
  }
  TDataSet* DataSet() const override { return &ds_; }
  int ColumnCount() const override { return static_cast<int>(columns.size()); }
  const TColumn& Column(int i) const override { return columns.at(static_cast<std::size_t>(i)); }
  bool ShowsTitles() const override { return titles; }
  TGridLooks Looks() const override { return looks; }
  int PixelsPerInch() const override { return pixels_per_inch; }
  std::vector<TBookmark> SelectedRows() const override { return selected; }
  void SavePosition() override { ++saves; saved = ds_.GetBookmark(); }
  void RestorePosition() override {
    ++restores;
    if (ds_.BookmarkValid(saved)) ds_.GotoBookmark(saved);
  }
  void AdjustCellParams(const TColumn& column, TDBGridCellParams& p, int col, int row) override {
    ++hooks;
    last_col = col;
    last_row = row;
    if (column.FieldName == "QTY" && upper_qty) p.Text = "#" + p.Text;
    if (adjust) adjust(column, p);
  }

  std::vector<TColumn> columns;
  std::vector<TBookmark> selected;
  bool titles = true;
  bool upper_qty = false;
  TGridLooks looks;
  int pixels_per_inch = 96;
  // The grid's own look of a cell (colours by value, pictures).
  std::function<void(const TColumn&, TDBGridCellParams&)> adjust;
  int saves = 0, restores = 0, hooks = 0, last_col = 0, last_row = 0;
  TBookmark saved = kNoBookmark;

 private:
  TDataSet& ds_;
};

class FakeClipboard : public IClipboard {
 public:
  void SetText(const std::string& utf8) override { text = utf8; ++calls; }
  std::string text;
  int calls = 0;
};

// What a writer puts into a stream.
inline std::string ExportedBytes(TMoxExport& writer) {
  TMemoryStream out;
  writer.ExportToStream(out);
  return out.Data();
}

// Writer tests run with the ANSI code page 1252 (a test may switch it; it comes back) and a
// scratch folder.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override { codepage::SetAnsiCodePage(1252); }
  void TearDown() override { codepage::SetAnsiCodePage(1252); }
  ScratchDir dir;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Quotes one argument for the shell.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// Runs a shell command and returns what it printed on standard output; *status gets the exit
// status (-1 when it could not run).
inline std::string RunCapture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Converts files with headless LibreOffice in one run (its start is slow), into `out_dir`.
// A private profile keeps runs of several test processes apart. Returns its exit status.
inline int ConvertWithLibreOffice(const std::vector<std::string>& files, const std::string& format,
                                  const std::string& out_dir) {
  char profile_template[] = "/tmp/vx_lo_profile_XXXXXX";
  const std::string profile = ::mkdtemp(profile_template);
  std::string cmd = "soffice -env:UserInstallation=file://" + profile +
                    " --headless --norestore --convert-to " + ShellQuote(format) + " --outdir " +
                    ShellQuote(out_dir);
  for (const std::string& f : files) cmd += " " + ShellQuote(f);
  int status = 0;
  RunCapture(cmd + " 2>&1", &status);
  std::filesystem::remove_all(profile);
  return status;
}

}  // namespace testsupport
