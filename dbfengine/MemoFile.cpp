/*
 * Stores variable-length values in block-aligned slots of a paged file, with the dBase and FoxPro
 * layouts supplied through the decode and encode hooks. OpenMemo must run first: it reads or
 * writes the 512-byte header and fixes block_size_, which every later read and write relies on.
 * Reads keep each value inside the file, using either a stored length or a scan for 0x1A
 * terminators. WriteMemo reuses the old value's blocks when the new value fits. Otherwise it
 * appends at the next-free counter while holding the page 0 lock, then writes back only the header
 * fields the layout owns.
 */
#include "MemoFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "DbfError.h"

namespace {

// How far past the end of the file the next-free counter may point before it counts as corrupt: 16
// << 20 bytes, that is 16 MiB.
constexpr std::int64_t kNextFreeSlack = std::int64_t{16} << 20;
constexpr std::size_t kScanChunk = 64 * 1024;
constexpr unsigned char kTerm = 0x1A;

// p[3] is widened before the shift so that a high byte cannot overflow a signed int. For example,
// bytes 01 02 00 00 give 0x0201, which is 513.
std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint32_t Be32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
void PutLe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutBe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// For these modes OpenMemo builds a new header instead of reading one.
bool IsCreating(TPagedFileMode m) {
  return m == TPagedFileMode::pfMemoryCreate || m == TPagedFileMode::pfExclusiveCreate ||
         m == TPagedFileMode::pfReadWriteCreate;
}

// Examples: CeilDiv(512, 64) = 8 and CeilDiv(608, 512) = 2.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

}  // namespace

// Block n starts at n * block size, counted from byte 0 of the file. Page locks therefore cover
// the block's own bytes, not virtual lock bytes.
TMemoFile::TMemoFile(std::string file_name) : TPagedFile(std::move(file_name)) {
  SetRecordsAfterHeader(false);
  SetVirtualLocks(false);
}

void TMemoFile::Corrupt(const std::string& detail) const {
  throw EDbfError("Invalid memo file.", FileName(), detail);
}

void TMemoFile::OpenMemo(TPagedFileMode mode, int new_block_size) {
  OpenFile(mode);
  SetHeaderOffset(0);
  SetHeaderSize(kHeaderSize);
  if (IsCreating(Mode())) {
    // The size is encoded and then decoded, so the layout's own rules choose the effective size:
    // dBase III forces 512, and the FoxPro and dBase IV decoders read a zero field as 512. The
    // check below applies to that result.
    EncodeBlockSize(new_block_size);
    const int bs = DecodeBlockSize();
    if (bs < 8 || bs > 65535)
      throw EDbfError("Invalid memo block size.", FileName(), std::to_string(new_block_size));
    block_size_ = bs;
    // Values never share bytes with the header, also when the block size does not divide it.
    EncodeNextFree(bs <= kHeaderSize ? CeilDiv(kHeaderSize, static_cast<std::uint64_t>(bs)) : 1);
    // OnOpened runs before WriteHeader so that its in-memory corrections reach the new file.
    OnOpened();
    WriteHeader();
  } else {
    ReadHeader();
    block_size_ = DecodeBlockSize();
    if (block_size_ < 8)
      Corrupt("block size " + std::to_string(block_size_) + " is below 8 bytes");
    OnOpened();
  }
  // With the record size equal to the block size, LockPage(0) covers bytes 0 to block size - 1.
  SetRecordSize(block_size_);
}

// Returns the number of value bytes before the first 0x1A that is followed by 0x1A or 0. When out
// is given, it appends those bytes. For example, bytes "AB" 1A 1A give 2.
std::uint64_t TMemoFile::ReadTerminated(std::uint64_t start, std::string* out) {
  const std::int64_t size = FileSize();
  std::vector<unsigned char> buf(kScanChunk + 1);
  std::uint64_t pos = start;
  bool carry = false;  // the byte before `pos` was 0x1A
  for (;;) {
    if (static_cast<std::int64_t>(pos) >= size) {
      // The file ends without the two-byte terminator; a single 0x1A at the very end
      // still closes the value.
      if (carry) {
        // The trailing 0x1A was appended by the previous chunk, so it is removed before the length
        // is returned.
        if (out) out->pop_back();
        return pos - start - 1;
      }
      Corrupt("memo value at byte " + std::to_string(start) + " has no terminator");
    }
    const std::size_t got = ReadAt(static_cast<std::int64_t>(pos), buf.data(), kScanChunk);
    if (got == 0) Corrupt("memo value at byte " + std::to_string(start) + " has no terminator");
    // Handles a terminator that is split across chunks: the 0x1A ended the previous chunk, which
    // was already appended.
    if (carry && (buf[0] == kTerm || buf[0] == 0)) {
      if (out) out->pop_back();
      return pos - start - 1;
    }
    // The last byte of a chunk is never tested here. It is carried into the next round instead.
    for (std::size_t i = 0; i + 1 < got; ++i) {
      if (buf[i] == kTerm && (buf[i + 1] == kTerm || buf[i + 1] == 0)) {
        if (out) out->append(reinterpret_cast<const char*>(buf.data()), i);
        return pos + i - start;
      }
    }
    if (out) out->append(reinterpret_cast<const char*>(buf.data()), got);
    carry = buf[got - 1] == kTerm;
    pos += got;
  }
}

std::uint64_t TMemoFile::ValueSize(std::uint64_t block) {
  if (block == 0 || block_size_ <= 0) return 0;
  const std::int64_t size = FileSize();
  const auto bs = static_cast<std::uint64_t>(block_size_);
  // The check divides instead of multiplying, so block * bs cannot overflow and the block's start
  // is at most the file size.
  if (block > static_cast<std::uint64_t>(size) / bs)
    Corrupt("memo block " + std::to_string(block) + " lies past the end of the file");
  const std::uint64_t start = block * bs;
  unsigned char head[8] = {};
  ReadAt(static_cast<std::int64_t>(start), head, sizeof head);
  const std::int64_t len = DecodeValueLength(head);
  // The value is terminated, so it is measured by scanning without copying.
  if (len < 0) return ReadTerminated(start, nullptr);
  if (start + kBlockHeaderBytes + static_cast<std::uint64_t>(len) >
      static_cast<std::uint64_t>(size))
    Corrupt("memo value at block " + std::to_string(block) + " of " + std::to_string(len) +
            " bytes runs past the end of the file");
  return static_cast<std::uint64_t>(len);
}

void TMemoFile::ReadMemo(std::uint64_t block, std::string& out) {
  out.clear();
  if (block == 0 || block_size_ <= 0) return;
  const auto bs = static_cast<std::uint64_t>(block_size_);
  const std::int64_t size = FileSize();
  if (block > static_cast<std::uint64_t>(size) / bs)
    Corrupt("memo block " + std::to_string(block) + " lies past the end of the file");
  // The same bounds checks as ValueSize come before any read.
  const std::uint64_t start = block * bs;
  unsigned char head[8] = {};
  ReadAt(static_cast<std::int64_t>(start), head, sizeof head);
  const std::int64_t len = DecodeValueLength(head);
  if (len < 0) {
    ReadTerminated(start, &out);
    return;
  }
  const std::uint64_t data = start + kBlockHeaderBytes;
  if (data + static_cast<std::uint64_t>(len) > static_cast<std::uint64_t>(size))
    Corrupt("memo value at block " + std::to_string(block) + " of " + std::to_string(len) +
            " bytes runs past the end of the file");
  // The string is sized only after the length has been checked against the file size.
  out.resize(static_cast<std::size_t>(len));
  // A short read means the file held fewer bytes than the length check allowed.
  if (ReadAt(static_cast<std::int64_t>(data), out.data(), out.size()) != out.size())
    Corrupt("memo value at block " + std::to_string(block) + " is cut short");
}

std::uint64_t TMemoFile::WriteMemo(std::uint64_t old_block, std::string_view value) {
  // Nothing is written and the old value's blocks are left as they are.
  if (value.empty()) return 0;
  if (block_size_ <= 0) throw EDbfError("The memo file cannot store values.", FileName());
  const int term = TerminatorBytes();
  if (term > 0) {
    // A terminated value cannot hold its own terminator: it would read back cut short.
    for (std::size_t i = 0; i < value.size(); ++i)
      if (static_cast<unsigned char>(value[i]) == kTerm &&
          (i + 1 == value.size() || value[i + 1] == '\x1A' || value[i + 1] == '\0'))
        throw EDbfError("The value contains the memo terminator (1A) and cannot be stored "
                        "in a dBase III memo file.", FileName());
  }
  const auto bs = static_cast<std::uint64_t>(block_size_);
  const std::uint64_t overhead = static_cast<std::uint64_t>(ValueHeaderBytes() + term);
  // Examples: for dBase IV with 512-byte blocks, a 600-byte value needs CeilDiv(608, 512) = 2
  // blocks. For dBase III, a 510-byte value with its 2 terminators needs exactly 1 block.
  const std::uint64_t needed = CeilDiv(overhead + value.size(), bs);

  std::uint64_t held = 0;
  if (old_block > 0) {
    try {
      // The old value's blocks are counted from its stored length plus this file's overhead.
      held = CeilDiv(ValueSize(old_block) + overhead, bs);
    } catch (const EDbfError&) {
      held = 0;  // a damaged old value is abandoned, not overwritten
    }
  }

  // The buffer is padded with spaces to whole blocks, so the slot's unused tail is overwritten as
  // well.
  std::vector<unsigned char> buf(needed * bs, ' ');
  EncodeValueHeader(buf.data(), value.size());
  std::memcpy(buf.data() + ValueHeaderBytes(), value.data(), value.size());
  for (int i = 0; i < term; ++i) buf[ValueHeaderBytes() + value.size() + static_cast<std::size_t>(i)] = kTerm;

  // In-place reuse takes no lock and leaves the header untouched.
  if (needed <= held) {
    WriteAt(static_cast<std::int64_t>(old_block * bs), buf.data(), buf.size());
    return old_block;
  }

  // The page 0 lock serializes appends between shared writers. The Unlock guard releases it on
  // every exit, including exceptions.
  LockPage(0, true);
  struct Unlock {
    TMemoFile* f;
    ~Unlock() { f->UnlockPage(0); }
  } unlock{this};
  if (IsShared()) {
    // Another writer may have moved the counter. ReadHeader replaces the in-memory buffer, so the
    // corrections are applied again.
    ReadHeader();
    OnOpened();  // the corrections made in memory at open go out with this header
  }
  const std::int64_t size = FileSize();
  std::uint64_t next = DecodeNextFree();
  if (next > 0 && static_cast<std::int64_t>(next * bs) > size + kNextFreeSlack)
    Corrupt("next free block " + std::to_string(next) + " lies far past the end of the file");
  // A counter behind the end of the file would hand out blocks that hold other values.
  const std::uint64_t first = bs <= kHeaderSize ? CeilDiv(kHeaderSize, bs) : 1;
  // Example: with a file size of 1500 and block size 512, the end rounds up to block 3. The value
  // goes to byte 1536 even if the counter says 2.
  next = std::max({next, first, CeilDiv(static_cast<std::uint64_t>(size), bs)});
  // The counter is stored in 32 bits on disk.
  if (next + needed > 0xFFFFFFFFull) throw EDbfError("The memo file is full.", FileName());
  // The value is written before the counter moves past it.
  WriteAt(static_cast<std::int64_t>(next * bs), buf.data(), buf.size());
  EncodeNextFree(next + needed);
  WriteHeaderFields();
  return next;
}

// ---- dBase ----------------------------------------------------------------------------

TDbaseMemoFile::TDbaseMemoFile(std::string file_name, TXBaseVersion version)
    : TMemoFile(std::move(file_name)), level3_(version == TXBaseVersion::xBaseIII) {}

// A non-dBase III file keeps the block size little-endian in bytes 20 and 21.
int TDbaseMemoFile::DecodeBlockSize() const {
  if (level3_) return 512;
  const int bs = Header()[20] | (Header()[21] << 8);
  // dBase III writers leave the field zero; such files use 512-byte blocks.
  return bs == 0 ? 512 : bs;
}

// The next-free counter is the little-endian word in bytes 0 to 3.
std::uint64_t TDbaseMemoFile::DecodeNextFree() const { return Le32(Header().data()); }

void TDbaseMemoFile::EncodeNextFree(std::uint64_t block) {
  PutLe32(Header().data(), static_cast<std::uint32_t>(block));
}

void TDbaseMemoFile::EncodeBlockSize(int size) {
  // dBase III always stores 512, whatever size was asked for.
  if (level3_) size = 512;
  Header()[20] = static_cast<unsigned char>(size & 0xFF);
  Header()[21] = static_cast<unsigned char>((size >> 8) & 0xFF);
}

// Writes the counter (bytes 0 to 3), the version byte (16) and the block size (bytes 20 and 21).
void TDbaseMemoFile::WriteHeaderFields() {
  WriteAt(0, Header().data(), 4);
  WriteAt(16, Header().data() + 16, 1);
  WriteAt(20, Header().data() + 20, 2);
}

void TDbaseMemoFile::OnOpened() {
  // dBase III writers leave the version byte 0 or anything else. It is set in memory and
  // reaches the file with the next memo written (WriteHeaderFields): reading never writes.
  if (level3_) Header()[16] = 3;
}

std::int64_t TDbaseMemoFile::DecodeValueLength(const unsigned char* head) const {
  // Without the signature, the value is treated as terminated.
  if (!(head[0] == 0xFF && head[1] == 0xFF && head[2] == 0x08 && head[3] == 0x00)) return -1;
  const std::uint32_t len = Le32(head + 4);
  if (len < 8) Corrupt("memo value length " + std::to_string(len) + " is below its 8 header bytes");
  // The stored length includes the 8 header bytes, so a stored 108 gives 100 value bytes.
  return static_cast<std::int64_t>(len) - 8;
}

void TDbaseMemoFile::EncodeValueHeader(unsigned char* head, std::uint64_t length) const {
  // A dBase III value starts at the block boundary with no header. WriteMemo appends its two
  // terminators.
  if (level3_) return;
  head[0] = 0xFF;
  head[1] = 0xFF;
  head[2] = 0x08;
  head[3] = 0x00;
  PutLe32(head + 4, static_cast<std::uint32_t>(length + 8));
}

// ---- FoxPro ---------------------------------------------------------------------------

TFoxProMemoFile::TFoxProMemoFile(std::string file_name) : TMemoFile(std::move(file_name)) {}

int TFoxProMemoFile::DecodeBlockSize() const {
  // The block size is big-endian in bytes 6 and 7. As in dBase, zero reads as 512.
  const int bs = (Header()[6] << 8) | Header()[7];
  return bs == 0 ? 512 : bs;
}

// The next-free counter is the big-endian word in bytes 0 to 3.
std::uint64_t TFoxProMemoFile::DecodeNextFree() const { return Be32(Header().data()); }

void TFoxProMemoFile::EncodeNextFree(std::uint64_t block) {
  PutBe32(Header().data(), static_cast<std::uint32_t>(block));
}

void TFoxProMemoFile::EncodeBlockSize(int size) {
  Header()[6] = static_cast<unsigned char>((size >> 8) & 0xFF);
  Header()[7] = static_cast<unsigned char>(size & 0xFF);
}

void TFoxProMemoFile::WriteHeaderFields() {
  WriteAt(0, Header().data(), 4);
  WriteAt(6, Header().data() + 6, 2);
}

std::int64_t TFoxProMemoFile::DecodeValueLength(const unsigned char* head) const {
  // An unsigned 32-bit length is never negative, so FoxPro values never take the terminator scan.
  return static_cast<std::int64_t>(Be32(head + 4));
}

void TFoxProMemoFile::EncodeValueHeader(unsigned char* head, std::uint64_t length) const {
  // Bytes 0 to 3 hold the type word 1, and bytes 4 to 7 hold the value's own length without the
  // header.
  PutBe32(head, 1);
  PutBe32(head + 4, static_cast<std::uint32_t>(length));
}

// ---- missing file -----------------------------------------------------------------------

std::uint64_t TNullMemoFile::WriteMemo(std::uint64_t, std::string_view value) {
  // Storing an empty value still succeeds with block 0, so a value can be cleared without a memo
  // file.
  if (value.empty()) return 0;
  throw EDbfError("The memo file is missing; memo values cannot be stored.", FileName());
}
