// Memo files: the values of memo, binary and general fields, kept in blocks beside the
// table. A value starts at a block boundary; the record holds its first block number.
//
// Readers treat a value as a run of bytes from its first block onwards, bounded by the file,
// so no stored length, block size or missing terminator can take a read past the end of the
// file or make it allocate more than the file holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "DbfFieldDef.h"
#include "PagedFile.h"

class TMemoFile : public TPagedFile {
 public:
  static constexpr int kHeaderSize = 512;

  explicit TMemoFile(std::string file_name);

  // Opens the file in the table's mode; a creating mode writes a new header with
  // `new_block_size`.
  virtual void OpenMemo(TPagedFileMode mode, int new_block_size = 512);
  virtual void CloseMemo() { CloseFile(); }

  int BlockSize() const { return block_size_; }

  // The value whose first block is `block`; empty for block 0.
  virtual void ReadMemo(std::uint64_t block, std::string& out);
  // Stores `value` and returns its first block; 0 for an empty value, which writes nothing.
  // The value replaces the one at `old_block` in place when it fits in that value's blocks.
  virtual std::uint64_t WriteMemo(std::uint64_t old_block, std::string_view value);
  // The stored length of the value at `block` (0 when there is none).
  virtual std::uint64_t ValueSize(std::uint64_t block);

 protected:
  // The layout of one kind of memo file.
  virtual int DecodeBlockSize() const = 0;
  virtual std::uint64_t DecodeNextFree() const = 0;
  virtual void EncodeNextFree(std::uint64_t block) = 0;
  virtual void EncodeBlockSize(int size) = 0;
  // Writes the header fields the kind owns (never the whole block: with small blocks the
  // first value may start inside it).
  virtual void WriteHeaderFields() = 0;
  virtual void OnOpened() {}
  // Bytes in front of a value this file writes, and terminator bytes after it.
  virtual int ValueHeaderBytes() const = 0;
  // Bytes in front of a value whose length came from a block header: such a value starts
  // behind that header whatever this file would write (another program may have given a
  // dBase III memo file dBase IV blocks).
  static constexpr int kBlockHeaderBytes = 8;
  virtual int TerminatorBytes() const { return 0; }
  // The value's length from the 8 bytes at its first block; -1 when the value is terminated
  // instead.
  virtual std::int64_t DecodeValueLength(const unsigned char* head) const = 0;
  virtual void EncodeValueHeader(unsigned char* head, std::uint64_t length) const = 0;

  std::uint64_t ReadTerminated(std::uint64_t start, std::string* out);
  [[noreturn]] void Corrupt(const std::string& detail) const;

  int block_size_ = 0;
};

// ".dbt": dBase III values end with two 0x1A bytes; dBase IV and 7 values carry a block
// header with the signature FF FF 08 00 and a length that includes those 8 bytes.
class TDbaseMemoFile : public TMemoFile {
 public:
  TDbaseMemoFile(std::string file_name, TXBaseVersion version);

 protected:
  int DecodeBlockSize() const override;
  std::uint64_t DecodeNextFree() const override;
  void EncodeNextFree(std::uint64_t block) override;
  void EncodeBlockSize(int size) override;
  void WriteHeaderFields() override;
  void OnOpened() override;
  int ValueHeaderBytes() const override { return level3_ ? 0 : 8; }
  int TerminatorBytes() const override { return level3_ ? 2 : 0; }
  std::int64_t DecodeValueLength(const unsigned char* head) const override;
  void EncodeValueHeader(unsigned char* head, std::uint64_t length) const override;

 private:
  bool level3_;
};

// ".fpt": big-endian header; each value has a type word and the value's own length.
class TFoxProMemoFile : public TMemoFile {
 public:
  explicit TFoxProMemoFile(std::string file_name);

 protected:
  int DecodeBlockSize() const override;
  std::uint64_t DecodeNextFree() const override;
  void EncodeNextFree(std::uint64_t block) override;
  void EncodeBlockSize(int size) override;
  void WriteHeaderFields() override;
  int ValueHeaderBytes() const override { return 8; }
  std::int64_t DecodeValueLength(const unsigned char* head) const override;
  void EncodeValueHeader(unsigned char* head, std::uint64_t length) const override;
};

// Stands in when a table has memo fields but its memo file is missing: every value reads
// as empty, and storing one is refused rather than lost.
class TNullMemoFile : public TMemoFile {
 public:
  explicit TNullMemoFile(std::string file_name) : TMemoFile(std::move(file_name)) {}
  void OpenMemo(TPagedFileMode, int) override {}
  void CloseMemo() override {}
  void ReadMemo(std::uint64_t, std::string& out) override { out.clear(); }
  std::uint64_t WriteMemo(std::uint64_t old_block, std::string_view value) override;
  std::uint64_t ValueSize(std::uint64_t) override { return 0; }

 protected:
  int DecodeBlockSize() const override { return 0; }
  std::uint64_t DecodeNextFree() const override { return 0; }
  void EncodeNextFree(std::uint64_t) override {}
  void EncodeBlockSize(int) override {}
  void WriteHeaderFields() override {}
  int ValueHeaderBytes() const override { return 0; }
  std::int64_t DecodeValueLength(const unsigned char*) const override { return 0; }
  void EncodeValueHeader(unsigned char*, std::uint64_t) const override {}
};
