/*
 * Keeps histories of SQL texts, each ending in an empty slot for the text being edited. They are
 * saved as an "object TmoxListWrapper" block, or as a part of a larger stream through Write and
 * Read. Reading fills a fresh list and assigns it only at the end, so a failed read leaves the
 * list as it was. TmoxSQLLists owns its wrappers on the heap and copies them deeply.
 */
#include "SQLList.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DataSet.h"
#include "ObjectText.h"
#include "StrUtil.h"
#include "ValueText.h"

namespace {

// Drops trailing spaces and control bytes, so "select 1  " and "select 1" count as one text.
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

// The whole days are the date and the fraction is the time of day, so 45000.75 splits into 45000
// and 0.75.
TDateTime TmoxSQL::StartDate() const { return std::floor(StartDateTime); }
TDateTime TmoxSQL::StartTime() const { return StartDateTime - std::floor(StartDateTime); }

TmoxSQLList::TmoxSQLList() { AddItem("", 8); }

void TmoxSQLList::AddItem(std::string_view text, int max_count) {
  // A max_count of 100 becomes 60, and one of 3 becomes 8.
  max_count = std::clamp(max_count, 8, 60);
  // Stops before the last item, the empty slot, and removes only the first match.
  for (std::size_t i = 0; i + 1 < items_.size(); ++i)
    if (TrimRight(items_[i].Text) == TrimRight(text)) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  while (static_cast<int>(items_.size()) > max_count) items_.erase(items_.begin());
  items_.emplace_back();
  // The text goes into the old slot. For ["b","a",""], adding "b" gives ["a",""], then
  // ["a","",""], then ["a","b",""].
  if (items_.size() > 1) items_[items_.size() - 2].Text = std::string(text);
}

void TmoxSQLList::Assign(const TmoxSQLList& source) {
  // Modified and CheckFileDate are not copied. FileDate comes from the source, not from the disk.
  ItemIndex = -1;
  items_ = source.items_;
  file_name_ = source.file_name_;
  FileDate = source.FileDate;
}

void TmoxSQLList::SetFileName(const std::string& name) {
  // The same name keeps the current FileDate instead of reading the file's time again.
  if (name == file_name_) return;
  file_name_ = name;
  FileDate = FileDateOf(name);
  CheckFileDate = !name.empty();
}

void TmoxSQLList::Write(TObjectTextWriter& w) const {
  w.String("SQLList.FileName", file_name_);
  w.Double("SQLList.FileDate", FileDate);
  w.Open("SQLList = <");
  for (const TmoxSQL& q : items_) {
    w.Open("item");
    w.String("Text", q.Text);
    w.Double("StartDateTime", q.StartDateTime);
    w.Integer("ExecTime", q.ExecTime);
    w.String("RowsAffected", q.RowsAffected);
    w.String("RowsRetrieved", q.RowsRetrieved);
    w.Close("end");
  }
  w.Close(">");
}

void TmoxSQLList::Read(TObjectTextReader& r) {
  TmoxSQLList fresh;
  // The constructor's slot is removed so that only stored items are kept.
  fresh.items_.clear();
  fresh.file_name_ = r.String("SQLList.FileName");
  fresh.FileDate = r.Double("SQLList.FileDate");
  r.Expect("SQLList = <");
  while (!r.Accept(">")) {
    r.Expect("item");
    TmoxSQL& q = fresh.items_.emplace_back();
    q.Text = r.String("Text");
    q.StartDateTime = r.Double("StartDateTime");
    // The value must lie in the int range before it is narrowed.
    q.ExecTime = static_cast<int>(r.Integer("ExecTime", INT32_MIN, INT32_MAX));
    q.RowsAffected = r.String("RowsAffected");
    q.RowsRetrieved = r.String("RowsRetrieved");
    r.Expect("end");
  }
  if (fresh.items_.empty() || !fresh.items_.back().Text.empty()) fresh.items_.emplace_back();
  Assign(fresh);
}

void TmoxSQLList::SaveToStream(std::ostream& out) const {
  TObjectTextWriter w(out);
  w.Open("object TmoxListWrapper");
  Write(w);
  w.Close("end");
}

void TmoxSQLList::LoadFromStream(std::istream& in) {
  TObjectTextReader r(in, "SQL list stream");
  r.Expect("object TmoxListWrapper");
  TmoxSQLList fresh;
  fresh.Read(r);
  r.Expect("end");
  Assign(fresh);
}

// 0600 gives read and write access to the owner only.
void TmoxSQLList::SaveToFile(const std::string& file_name) const { SaveObjectTextFile(*this, file_name, 0600); }

void TmoxSQLList::LoadFromFile(const std::string& file_name) { LoadObjectTextFile(*this, file_name); }

void TmoxSQLListWrapper::Assign(const TmoxSQLListWrapper& source) {
  SQLList.Assign(source.SQLList);
  // The name is taken from the source's list, not from source.FileName.
  FileName = source.SQLList.FileName();
  Tag = source.Tag;
}

TmoxSQLLists& TmoxSQLLists::operator=(const TmoxSQLLists& other) {
  // Without this check, clearing items_ would also empty other before it is copied.
  if (this == &other) return *this;
  items_.clear();
  for (const auto& w : other.items_) AddItem(*w);
  return *this;
}

TmoxSQLListWrapper& TmoxSQLLists::AddItem(const TmoxSQLListWrapper& wrapper) {
  // The heap objects keep their addresses when the vector grows, so references from AddItem and
  // Items stay valid.
  TmoxSQLListWrapper& w = *items_.emplace_back(std::make_unique<TmoxSQLListWrapper>());
  w.SQLList.Assign(wrapper.SQLList);
  w.FileName = wrapper.FileName;
  w.Tag = wrapper.Tag;
  return w;
}

TDateTime FileDateOf(const std::string& file_name) {
  std::error_code ec;
  // The error_code forms report failure through ec instead of throwing.
  if (file_name.empty() || !std::filesystem::exists(file_name, ec)) return 0;
  const auto ft = std::filesystem::last_write_time(file_name, ec);
  if (ec) return 0;
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(ft));
  std::tm tm{};
  localtime_r(&t, &tm);
  TDateTime day = 0;
  if (!EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, day)) return 0;
  // Milliseconds are passed as 0, so the result has one-second precision.
  return day + EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
}
