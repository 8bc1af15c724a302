// The record source: an ordered list of fields and a cursor over records.
//
// Concrete sources implement the protected Internal* operations; this base keeps the state,
// the Eof/Bof flags, the nesting of DisableControls and the notifications, so every source
// behaves the same to its callers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Field.h"
#include "FormatSettings.h"

class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// Identifies a record for a later return. Sources hand out their own values; -1 is none.
using TBookmark = std::int64_t;
inline constexpr TBookmark kNoBookmark = -1;

struct TFilterOptions {
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
};

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;
  bool Required = false;
  int Precision = 0;
};

class TDataSet;

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* owner) : owner_(owner) {}
  int Count() const { return static_cast<int>(defs_.size()); }
  const TFieldDef& operator[](int i) const { return defs_.at(static_cast<std::size_t>(i)); }
  TFieldDef& Add(TFieldDef def);
  void Clear() { defs_.clear(); }
  // Position of the definition with this name (case-insensitive), -1 when absent.
  int IndexOf(std::string_view name) const;
  // The definition with this name; throws EDatabaseError when absent.
  const TFieldDef& Find(std::string_view name) const;
  // Reads the definitions again from the source.
  void Update();
  auto begin() const { return defs_.begin(); }
  auto end() const { return defs_.end(); }

 private:
  TDataSet* owner_;
  std::vector<TFieldDef> defs_;
};

enum class TDataEvent { deDataSetChange, deRecordChange, deDataSetScroll, deUpdateState };

// A view of a data set (grid, edit control). Its notifications pause while the data set's
// controls are disabled; EnableControls then sends one deDataSetChange.
class TDataLink {
 public:
  virtual ~TDataLink() = default;
  virtual void DataEvent(TDataSet& dataset, TDataEvent event) = 0;
};

class TDataSet {
 public:
  using TNotify = std::function<void(TDataSet&)>;

  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  std::string Name;  // used in error messages

  // Open and close.
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool v) { v ? Open() : Close(); }
  void Open();
  void Close();
  TDataSetState State() const { return state_; }

  // Fields.
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int i) const { return *fields_.at(static_cast<std::size_t>(i)); }
  TField& FieldByName(std::string_view name) const;  // throws when absent
  TField* FindField(std::string_view name) const;    // nullptr when absent (case-insensitive)
  TFieldDefs FieldDefs{this};

  // Cursor.
  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return eof_ && bof_; }
  virtual std::int64_t RecordCount() const = 0;
  // 1-based position of the current record, -1 when the source cannot tell.
  virtual std::int64_t RecNo() const { return -1; }
  // The access layer the source reads through, by its name in the database list ("ADO",
  // "Interbase", "BDE"); empty for the sources of our own.
  virtual std::string_view AccessLayerName() const { return {}; }

  // Editing.
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  void Refresh();
  void CheckBrowseMode();  // posts a pending edit
  bool CanModify() const { return CanModifyData() && !read_only_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }

  // Bookmarks.
  TBookmark GetBookmark() const;
  void GotoBookmark(TBookmark b);
  bool BookmarkValid(TBookmark b) const;
  void FreeBookmark(TBookmark) {}

  // Views.
  void DisableControls() { ++disable_count_; }
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

  // Filtering. The text's language belongs to the concrete source; OnFilterRecord works
  // everywhere it says it does.
  const std::string& Filter() const { return filter_; }
  void SetFilter(std::string text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool v);
  const TFilterOptions& FilterOptions() const { return filter_options_; }
  void SetFilterOptions(TFilterOptions o);
  std::function<bool(TDataSet&)> OnFilterRecord;

  // Number and date conventions for AsString and DisplayText of this source's fields.
  TFormatSettings FormatSettings = TFormatSettings::Default();

  TNotify AfterOpen, AfterClose, AfterScroll, BeforeDelete, AfterDelete, BeforePost, AfterPost,
      AfterInsert, AfterEdit, AfterCancel;

  // Value access for fields; `index` is the field's position.
  virtual bool GetFieldValue(int index, TVariant& out) const = 0;
  // Appends the text `format` gives the value of field `index`, written straight from the
  // source's storage; false (nothing appended) when the source has no such shortcut for the
  // value and it must be read through GetFieldValue.
  virtual bool AppendFieldText(int, const TValueTextFormat&, std::string&) const { return false; }
  void SetFieldValue(int index, const TVariant& v);

 protected:
  friend class TFieldDefs;
  // Reads the source's structure into FieldDefs and opens it.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  // Definitions are read by InternalOpen; sources may refresh them without opening.
  virtual void InternalInitFieldDefs() {}
  // Cursor moves: true when a record is now current. Next/Prior return false at the ends and
  // leave the cursor where it was.
  virtual bool InternalFirst() = 0;
  virtual bool InternalLast() = 0;
  virtual bool InternalNext() = 0;
  virtual bool InternalPrior() = 0;
  virtual bool CanModifyData() const { return false; }
  virtual void InternalSetFieldValue(int index, const TVariant& v);
  virtual void InternalEdit();
  // Starts a new record; append puts it at the end, otherwise before the current record.
  virtual void InternalInsert(bool append);
  virtual void InternalPost();
  virtual void InternalCancel() {}
  // Deletes the current record; returns whether a record is current afterwards.
  virtual bool InternalDelete();
  virtual void InternalRefresh() {}
  virtual TBookmark InternalGetBookmark() const { return kNoBookmark; }
  virtual bool InternalGotoBookmark(TBookmark) { return false; }
  virtual bool InternalBookmarkValid(TBookmark) const { return false; }
  // Called when Filter, Filtered or FilterOptions change on an open source.
  virtual void FilterChanged() {}

  // Lets InternalOpen give up without an error (a caller declined to create a missing
  // table): the source stays closed.
  void AbandonOpen() { open_abandoned_ = true; }
  // Builds the Fields list from FieldDefs; InternalOpen calls it once the defs are known.
  void CreateFields();
  // Lets a source add a field of its own class.
  TField& AddField(std::unique_ptr<TField> field);
  void DestroyFields() { fields_.clear(); }
  // Tells views that data changed without a cursor move (used by sources after refilters).
  void DataChanged(TDataEvent event = TDataEvent::deDataSetChange);
  // Sets the cursor flags after a source repositioned itself.
  void SetCursorFlags(bool bof, bool eof) { bof_ = bof; eof_ = eof; }
  [[noreturn]] void DatabaseError(const std::string& message) const;

 private:
  void CheckActive() const;
  void Notify(const TNotify& handler) { if (handler) handler(*this); }
  void Scrolled();
  void SetState(TDataSetState s);

  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<TDataLink*> links_;
  TDataSetState state_ = TDataSetState::dsInactive;
  bool eof_ = true;
  bool bof_ = true;
  bool read_only_ = false;
  int disable_count_ = 0;
  bool change_pending_ = false;
  std::string filter_;
  bool filtered_ = false;
  TFilterOptions filter_options_;
  bool open_abandoned_ = false;
  // Where the cursor was before an insert, to come back to on Cancel.
  TBookmark insert_return_ = kNoBookmark;
};

inline void TField::AppendText(std::string& out, const TValueTextFormat& format) const {
  if (dataset_ && dataset_->AppendFieldText(index_, format, out)) return;
  AppendTextOfValue(out, format);
}
