// Histories of the SQL texts a user has run: one list per SQL editor, several per database.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Variant.h"

class TObjectTextReader;
class TObjectTextWriter;

class TmoxSQL {
 public:
  std::string Text;
  TDateTime StartDateTime = 0;  // when the last run started; 0 never run
  int ExecTime = 0;
  std::string RowsAffected;
  std::string RowsRetrieved;

  TDateTime StartDate() const;
  TDateTime StartTime() const;
  void Assign(const TmoxSQL& source) { *this = source; }
  bool operator==(const TmoxSQL&) const = default;
};

// Oldest text first; always ends with one item of empty text, the slot being edited.
class TmoxSQLList {
 public:
  TmoxSQLList();

  int Count() const { return static_cast<int>(items_.size()); }
  TmoxSQL& Items(int i) { return items_.at(static_cast<std::size_t>(i)); }
  const TmoxSQL& Items(int i) const { return items_.at(static_cast<std::size_t>(i)); }

  // Records a text: a repeated text (trailing blanks ignored) moves to the newest place, at most
  // `max_count` (8..60) texts stay besides the slot.
  void AddItem(std::string_view text, int max_count);
  void Assign(const TmoxSQLList& source);

  const std::string& FileName() const { return file_name_; }
  // Binds the list to a file: FileDate becomes its modification time (0 when it is missing)
  // and CheckFileDate tells whether a name is set.
  void SetFileName(const std::string& name);
  TDateTime FileDate = 0;
  int ItemIndex = -1;
  bool Modified = false;
  bool CheckFileDate = false;

  void SaveToStream(std::ostream& out) const;
  // Reads a list; a list whose last item is not the empty slot gets one, so that the next text
  // never lands on a stored one.
  void LoadFromStream(std::istream& in);
  void SaveToFile(const std::string& file_name) const;
  void LoadFromFile(const std::string& file_name);

  // The list's part inside a larger stream (the database list carries its histories).
  void Write(TObjectTextWriter& w) const;
  void Read(TObjectTextReader& r);

 private:
  std::vector<TmoxSQL> items_;
  std::string file_name_;
};

class TmoxSQLListWrapper {
 public:
  TmoxSQLList SQLList;
  std::string FileName;
  int Tag = 0;
  void Assign(const TmoxSQLListWrapper& source);
};

class TmoxSQLLists {
 public:
  TmoxSQLLists() = default;
  TmoxSQLLists(const TmoxSQLLists& other) { *this = other; }
  TmoxSQLLists& operator=(const TmoxSQLLists& other);
  int Count() const { return static_cast<int>(items_.size()); }
  TmoxSQLListWrapper& Items(int i) { return *items_.at(static_cast<std::size_t>(i)); }
  const TmoxSQLListWrapper& Items(int i) const { return *items_.at(static_cast<std::size_t>(i)); }
  TmoxSQLListWrapper& AddItem(const TmoxSQLListWrapper& wrapper);
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TmoxSQLListWrapper>> items_;
};

// The local modification time of a file as days since 1899-12-30; 0 when it does not exist.
TDateTime FileDateOf(const std::string& file_name);
