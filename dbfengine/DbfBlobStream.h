// The value of one memo, binary or general field of the current record, held in memory.
// The table keeps one stream per field and reuses it; the stream remembers the block it was
// read from, so going back to the same value reads nothing, and whether it holds unsaved
// content, which the table commits to the memo file when the record is posted.
#pragma once

#include <cstdint>
#include <string>

class TDbfBlobStream {
 public:
  static constexpr std::uint64_t kNoBlock = ~std::uint64_t{0};

  explicit TDbfBlobStream(int field_no) : field_no_(field_no) {}

  int FieldNo() const { return field_no_; }

  // Stream operations over the value (UTF-8 text for memo fields, raw bytes otherwise).
  std::size_t Read(void* buf, std::size_t len);
  void Write(const void* buf, std::size_t len);
  void Seek(std::size_t pos) { position_ = pos; }
  std::size_t Position() const { return position_; }
  std::size_t Size() const { return data_.size(); }
  void Truncate() { data_.resize(position_); }
  void Clear() { data_.clear(); position_ = 0; }
  const std::string& Data() const { return data_; }
  void Assign(std::string value) { data_ = std::move(value); position_ = 0; }

  // The block the value was read from (kNoBlock when it must be read again) and the size
  // the value had then.
  std::uint64_t BlockNo() const { return block_; }
  std::uint64_t OldSize() const { return old_size_; }
  void SetRead(std::uint64_t block, std::uint64_t size) { block_ = block; old_size_ = size; }
  // Drops the cached block so that the next access reads the value again.
  void Forget() { block_ = kNoBlock; }

  bool Modified() const { return modified_; }
  void SetModified(bool v) { modified_ = v; }

 private:
  int field_no_;
  std::string data_;
  std::size_t position_ = 0;
  std::uint64_t block_ = kNoBlock;
  std::uint64_t old_size_ = 0;
  bool modified_ = false;
};
