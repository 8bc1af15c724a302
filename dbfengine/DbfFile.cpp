/*
 * Reads, creates and writes dBase and FoxPro table files on top of TPagedFile. Open decides the
 * level from the header's first byte, reads the field descriptors into defs_, picks a code page
 * and opens the memo file when any field is a blob. Create validates definitions and writes a new
 * header. Records are reached through ReadRecord, a read-ahead window, and AppendRecord, which
 * takes the header lock, picks a free record number and advances autoincrement counters. Memo
 * values move between TDbfBlobStream and the memo file through ReadBlob and CommitBlob.
 */
#include "DbfFile.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "CodePage.h"
#include "CompanionFile.h"
#include "DbfError.h"
#include "LangDriver.h"

namespace {

// Header and record lengths are stored in 16-bit header fields, so 65535 bounds both.
constexpr int kMaxHeaderSize = 65535;
constexpr int kMaxRecordSize = 65535;
constexpr int kFoxBacklink = 263;
// kTerminator ends the descriptor list in the header; kEofByte is written after the last record.
constexpr unsigned char kTerminator = 0x0D;
constexpr unsigned char kEofByte = 0x1A;

// Level 7 has a 68-byte base header with the driver name at offset 32, 48-byte descriptors and
// 32-byte name slots; every other level uses 32, 32 and 11.
int BaseHeaderSize(TXBaseVersion v) { return v == TXBaseVersion::xBaseVII ? 68 : 32; }
int DescriptorSize(TXBaseVersion v) { return v == TXBaseVersion::xBaseVII ? 48 : 32; }
int NameWidth(TXBaseVersion v) { return v == TXBaseVersion::xBaseVII ? 32 : 11; }
int MaxNameLength(TXBaseVersion v) { return v == TXBaseVersion::xBaseVII ? 31 : 10; }

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened before its shift so that bit 31 never lands in a signed int.
std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void PutLe16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void PutLe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool IsCreating(TPagedFileMode m) {
  return m == TPagedFileMode::pfMemoryCreate || m == TPagedFileMode::pfExclusiveCreate ||
         m == TPagedFileMode::pfReadWriteCreate;
}

// The version a header's first byte (and, for dBase III/IV, its language byte) stands for.
bool DecideVersion(unsigned char b, unsigned char ldid, TXBaseVersion& v) {
  // The low three bits select the level: 0x03, 0x83 and 0x8B fall in case 3, and 0xF5 falls in
  // case 5; 0x30 and 0x31 have low bits 0 and 1, so they are caught after the switch.
  switch (b & 7) {
    // 0x83 is dBase III with a memo file whatever the driver byte (dBase IV's is 0x8B): its
    // memos have no block headers.
    case 3: v = ldid == 0 || b == 0x83 ? TXBaseVersion::xBaseIII : TXBaseVersion::xBaseIV; return true;
    case 4: v = TXBaseVersion::xBaseVII; return true;
    case 2: case 5: v = TXBaseVersion::xFoxPro; return true;
    default: break;
  }
  if (b == 0x30 || b == 0x31) {
    v = TXBaseVersion::xFoxPro;
    return true;
  }
  // Any other byte makes Open reject the file.
  return false;
}

// The version byte with its memo flag matching the fields: only the well-known bytes are
// changed (0x03 <-> 0x83, 0x03 -> 0x8B at level 4, 0x04 <-> 0x8C); others are kept as found.
// 0x8B stays without memo fields: 0x03 would make a table without a language byte level 3.
unsigned char MemoFlaggedVersion(unsigned char b, TXBaseVersion level, bool has_blob) {
  // At level 4 with a memo field, 0x03 becomes 0x8B, and at level 3 it becomes 0x83; with no memo
  // fields 0x83 returns to 0x03, while 0x8B comes back unchanged.
  if (has_blob) {
    if (b == 0x03) return level == TXBaseVersion::xBaseIV ? 0x8B : 0x83;
    if (b == 0x04) return 0x8C;
  } else {
    if (b == 0x83) return 0x03;
    if (b == 0x8C) return 0x04;
  }
  return b;
}

// Computed once per process from the host name, with bytes of 0x80 and above replaced by '?'; a
// failing gethostname gives an empty name. SetStampUserName overwrites this same static, so the
// change reaches every table.
std::string& StampUser() {
  static std::string name = [] {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return std::string();
    std::string s(host);
    for (char& c : s)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return s;
  }();
  return name;
}

class HeaderLock {
 public:
  // Record 0 is locked only when asked, and it is released only if the lock was won; a failed lock
  // is not reported here.
  HeaderLock(TDbfFile& f, bool take) : f_(f), held_(take && f.LockRecord(0, true)) {}
  ~HeaderLock() {
    if (held_) f_.UnlockRecord(0);
  }
  HeaderLock(const HeaderLock&) = delete;
  HeaderLock& operator=(const HeaderLock&) = delete;

 private:
  TDbfFile& f_;
  bool held_;
};

}  // namespace

int TDbfFile::MaxFieldCount(TXBaseVersion v) {
  // This is the room left after the base header, the terminator byte and, at FoxPro, kFoxBacklink
  // bytes. At level 4 that is (65535-33)/32 = 2046 descriptors, at level 7 (65535-69)/48 = 1363,
  // and at FoxPro (65535-33-263)/32 = 2038.
  const int room = kMaxHeaderSize - BaseHeaderSize(v) - 1 - (v == TXBaseVersion::xFoxPro ? kFoxBacklink : 0);
  return std::min(4095, room / DescriptorSize(v));
}

TDbfFile::TDbfFile(std::string file_name) : TPagedFile(std::move(file_name)) {}

TDbfFile::~TDbfFile() {
  try {
    Close();
  } catch (...) {
    // A destructor has no one to report to; Close() is the place to see write errors.
  }
}

void TDbfFile::SetStampUserName(std::string name) { StampUser() = std::move(name); }

const TDbfFieldDef& TDbfFile::Def(int field) const { return defs_[field]; }

void TDbfFile::Invalid(const char* message, const std::string& detail) const {
  throw EDbfError(message, FileName(), detail);
}

void TDbfFile::Close() {
  // The memo file closes first, and the header is written back only if it changed and the file is
  // writable.
  if (memo_) {
    memo_->CloseMemo();
    memo_.reset();
  }
  if (IsOpen() && HeaderModified() && IsWritable()) WriteFileHeader();
  CloseFile();
  // With window_count_ at 0 no record number falls inside the window, so a reopened table never
  // reads through old window contents.
  default_record_.clear();
  window_count_ = 0;
}

bool TDbfFile::Open(TPagedFileMode mode) {
  // Any open file is closed first. A failure after OpenFile closes everything opened and rethrows,
  // leaving the object closed.
  Close();
  OpenFile(mode);
  try {
    SetHeaderOffset(0);
    SetRecordsAfterHeader(true);
    const std::int64_t file_size = FileSize();
    unsigned char base[32] = {};
    // The first 32 bytes exist at every level: the version byte and, for levels 3 and 4, the
    // language byte at 29 decide the rest.
    if (ReadAt(0, base, sizeof base) < sizeof base)
      Invalid(dbf_messages::kInvalidDbfFile, "the file is shorter than a table header");
    if (!DecideVersion(base[0], base[29], version_))
      Invalid(dbf_messages::kInvalidDbfFile, DbfFormat("version byte 0x%02X", base[0]));
    defs_ = TDbfFieldDefs(version_);
    lock_field_ = null_field_ = -1;
    has_autoinc_ = false;
    const int header_size = Le16(base + 8);
    const int record_size = Le16(base + 10);
    // A zero header or record size is taken as an empty structure: Open returns false with the
    // file still open and no descriptors read.
    if (header_size == 0 || record_size == 0) {
      SetHeaderSize(0);
      SetRecordSize(0);
      return false;
    }
    const int base_size = BaseHeaderSize(version_);
    // The header must hold the base part plus the terminator byte, so at least 33 bytes at level 4
    // and 69 at level 7.
    if (header_size < base_size + 1)
      Invalid(dbf_messages::kInvalidDbfFile,
              DbfFormat("header size %d is below %d", header_size, base_size + 1));
    if (header_size > file_size)
      Invalid(dbf_messages::kInvalidDbfFile,
              DbfFormat("header size %d runs past the end of the file", header_size));
    SetHeaderSize(header_size);
    SetRecordSize(record_size);
    ReadHeader();

    const auto& h = Header();
    if (version_ == TXBaseVersion::xBaseVII) {
      const char* name = reinterpret_cast<const char*>(h.data() + 32);
      // Level 7 names its language driver in up to 32 bytes at offset 32, and the code page and id
      // come from that name; other levels keep a one-byte id at offset 29.
      driver_name_.assign(name, strnlen(name, 32));
      file_code_page_ = langdriver::CodePageFromName(driver_name_);
      language_id_ = langdriver::IdFromName(driver_name_);
    } else {
      driver_name_.clear();
      language_id_ = h[29];
      file_code_page_ = langdriver::CodePageOfId(language_id_);
    }
    // Byte 28 marks a production index except at FoxPro level, where it is ignored.
    mdx_flag_ = version_ != TXBaseVersion::xFoxPro && h[28] != 0;
    // A file code page of 0 defers to a .cpg companion file or to the ANSI page.
    use_code_page_ = file_code_page_ == 0 ? CompanionCodePage() : file_code_page_;
    DecideCodePage();
    // The descriptors need reader_ from DecideCodePage to convert names, which is why the code
    // page is decided first.
    ReadDescriptors(file_size);

    // The version byte is corrected in memory only; the memo file waits until the descriptors tell
    // whether any field is a blob.
    CorrectVersionByte();
    if (std::any_of(defs_.begin(), defs_.end(), [](auto& d) { return d.IsBlob(); }))
      OpenMemoFile(mode, 512);
    CorrectHeaderOnOpen();
  } catch (...) {
    if (memo_) memo_->CloseMemo();
    memo_.reset();
    CloseFile();
    throw;
  }
  return true;
}

void TDbfFile::ReadDescriptors(std::int64_t) {
  const auto& h = Header();
  const int header_size = static_cast<int>(HeaderSize());
  const int base_size = BaseHeaderSize(version_);
  const int desc_size = DescriptorSize(version_);
  // Only as many descriptors as the header size allows are examined; without a terminator the scan
  // ends there and terminator stays -1.
  const int max_fields = (header_size - base_size) / desc_size;
  const bool fox = version_ == TXBaseVersion::xFoxPro;
  const bool seven = version_ == TXBaseVersion::xBaseVII;
  int terminator = -1;
  // The first byte of a record precedes the fields, so the first field starts at offset 1.
  int offset = 1;
  for (int i = 0; i < max_fields; ++i) {
    const int pos = base_size + i * desc_size;
    if (h[pos] == kTerminator) {
      terminator = pos;
      break;
    }
    const unsigned char* d = h.data() + pos;
    const int width = NameWidth(version_);
    std::string_view raw(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), static_cast<std::size_t>(width)));
    // Names are the table's own, not data: they always go through the code page.
    std::string name;
    reader_->AppendToUtf8(name, raw);
    // Names are upper-cased by ASCII after conversion, which is why _DBASELOCK and _NULLFLAGS are
    // matched in upper case below.
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    char letter;
    int len, dec;
    if (seven) {
      letter = static_cast<char>(d[32]);
      len = d[33];
      dec = d[34];
    } else {
      letter = static_cast<char>(d[11]);
      len = d[16];
      dec = d[17];
    }
    // FoxPro character fields keep the high byte of the length in the decimal byte: len 44 with
    // dec 1 gives 300.
    if (fox && (letter == 'C' || letter == 'c')) {
      len += 256 * dec;
      dec = 0;
    }
    TDbfFieldDef& def = defs_.AddEmpty();
    def.SetFieldName(name);
    def.LoadFromFile(letter, len, dec);
    // An empty name or a letter this level cannot read rejects the whole file, naming the field by
    // its 1-based number.
    if (name.empty() || def.FieldType() == TFieldType::ftUnknown)
      Invalid(dbf_messages::kInvalidFieldType,
              DbfFormat("field %d \"%s\", type byte 0x%02X", i + 1, name.c_str(),
                        static_cast<unsigned char>(letter)));
    const char l = def.NativeFieldType();
    int need = -1;  // binary encodings have one length only
    if (l == 'I' || l == '+') need = 4;
    if (l == 'O' || l == '@' || l == 'Y' || l == 'T' || (l == 'B' && fox)) need = 8;
    // Blob references must be 10 bytes unless their length is already 1 to 20 or FoxPro's 4-byte
    // form: an 'M' of length 15 passes, while 0 or 30 fails.
    if (def.IsBlob() && !(fox && len == 4) && (len < 1 || len > 20)) need = 10;
    if (need >= 0 && len != need)
      Invalid(dbf_messages::kInvalidDbfFile,
              DbfFormat("field \"%s\" of type %c has length %d, not %d", name.c_str(), l, len, need));
    // Level 7 keeps the next autoincrement value at descriptor byte 42; FoxPro marks a nullable
    // field with bit 0x02 of byte 18.
    if (seven) def.SetAutoIncNext(Le32(d + 42));
    if (fox) def.SetNullable((d[18] & 0x02) != 0);
    def.SetOffset(offset);
    offset += len;
    if (name == "_DBASELOCK") lock_field_ = i;
    // _NULLFLAGS counts only at FoxPro level and only as a '0' field.
    if (fox && name == "_NULLFLAGS" && l == '0') null_field_ = i;
  }
  // A terminator in the first descriptor slot means no fields, and the file is refused.
  if (defs_.Count() == 0)
    Invalid(DbfFormat(dbf_messages::kInvalidFieldCount, 0).c_str(), "no field descriptors");
  // offset ends one past the last field, so it may equal the record size; trailing bytes beyond
  // the fields are allowed.
  if (offset > RecordSize())
    Invalid(dbf_messages::kInvalidDbfFile,
            DbfFormat("the fields need %d bytes but a record has %lld", offset,
                      static_cast<long long>(RecordSize())));
  if (lock_field_ >= 0 && defs_[lock_field_].Size() < 8)
    Invalid(dbf_messages::kInvalidDbfFile, "the _DBASELOCK field is shorter than 8 bytes");
  CheckNullFlags();
  for (auto& d : defs_) has_autoinc_ |= d.NativeFieldType() == '+';
  if (seven && terminator >= 0 && header_size - (terminator + 1) >= 17)
    ReadPropertiesBlock(static_cast<std::size_t>(terminator + 1));
}

void TDbfFile::CheckNullFlags() {
  if (null_field_ < 0) {
    // Without a null-flags field the nullable marks have nowhere to keep their bits.
    for (auto& d : defs_) d.SetNullable(false);
    return;
  }
  // Bit positions follow field order and skip the flags field itself: three nullable fields take
  // bits 0, 1 and 2.
  int k = 0;
  for (int i = 0; i < defs_.Count(); ++i) {
    if (i == null_field_ || !defs_[i].Nullable()) continue;
    defs_[i].SetNullPosition(k++);
  }
  // Each byte holds eight flags, so 9 nullable fields need (9+7)/8 = 2 bytes.
  if ((k + 7) / 8 > defs_[null_field_].Size())
    Invalid(dbf_messages::kInvalidDbfFile,
            DbfFormat("_NULLFLAGS has %d bytes for %d nullable fields", defs_[null_field_].Size(), k));
}

void TDbfFile::ReadPropertiesBlock(std::size_t start) {
  const auto& h = Header();
  const std::size_t end = h.size();
  // The descriptor list start and every value position are taken relative to the block start, and
  // each descriptor is 15 bytes long.
  const unsigned count = Le16(h.data() + start);
  const unsigned first = Le16(h.data() + start + 2);
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t d = start + first + i * 15u;
    if (d + 15 > end)
      Invalid(dbf_messages::kInvalidDbfFile, "the field properties block runs past the header");
    const unsigned field_no = Le16(h.data() + d + 2);
    const unsigned kind = h[d + 4];
    const std::size_t vpos = start + Le16(h.data() + d + 11);
    const std::size_t vlen = Le16(h.data() + d + 13);
    // Descriptors naming no field (0, or beyond the count) are skipped; kind 1 only marks the
    // field required, kinds 2 to 4 carry a value, and any other kind is ignored.
    if (field_no == 0 || field_no > static_cast<unsigned>(defs_.Count())) continue;
    TDbfFieldDef& def = defs_[static_cast<int>(field_no - 1)];
    if (kind == 1) {
      def.SetRequired(true);
      continue;
    }
    if (kind < 2 || kind > 4) continue;
    if (vpos + vlen > end)
      Invalid(dbf_messages::kInvalidDbfFile, "a field property value runs past the header");
    // A value is kept in a buffer of the field's length; a longer one keeps its beginning.
    const auto flen = static_cast<std::size_t>(def.Size());
    const char l = def.NativeFieldType();
    const bool binary = l == '+' || l == 'I' || l == 'O' || l == '@';
    // Binary letters are padded with zeros and text letters with spaces: a 3-byte default for a
    // 10-byte 'C' field gets seven trailing spaces.
    std::string buf(flen, binary ? '\0' : ' ');
    std::memcpy(buf.data(), h.data() + vpos, std::min(vlen, flen));
    (kind == 2 ? def.MinValue : kind == 3 ? def.MaxValue : def.DefaultValue) = std::move(buf);
  }
}

int TDbfFile::CompanionCodePage() const {
  // GDAL, QGIS and shapefile tools leave the language byte 0 and name the page in a ".cpg"
  // file beside the table; a page that cannot be converted here is no better than none.
  if (Mode() != TPagedFileMode::pfMemoryOpen && Mode() != TPagedFileMode::pfMemoryCreate) {
    const std::string cpg = FindFileNoCase(CompanionName(FileName(), ".cpg"));
    if (!cpg.empty()) {
      char text[64] = {};
      if (FILE* f = std::fopen(cpg.c_str(), "rb")) {
        const std::size_t got = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        const int page = langdriver::CodePageFromCpg(std::string_view(text, got));
        if (page != 0 && langdriver::Converter(page)) return page;
      }
    }
  }
  return codepage::AnsiCodePage();
}

void TDbfFile::DecideCodePage() {
  converter_ = langdriver::Converter(use_code_page_);
  // Without a converter, reader_ falls back to the ANSI page while converter_ stays null, so
  // reader_ is never null.
  reader_ = converter_ ? converter_ : &codepage::Ansi();
}

void TDbfFile::SetUseCodePage(int code_page) {
  // 0 selects the ANSI page, so use_code_page_ never ends up 0 here.
  use_code_page_ = code_page == 0 ? codepage::AnsiCodePage() : code_page;
  DecideCodePage();
}

void TDbfFile::OpenMemoFile(TPagedFileMode mode, int block_size) {
  // The extension is written in the case of the table's own extension, so PEOPLE.DBF looks for
  // PEOPLE.FPT or PEOPLE.DBT.
  const std::string ext = version_ == TXBaseVersion::xFoxPro ? ".fpt" : ".dbt";
  const std::string wanted = CompanionName(FileName(), ext);
  auto make = [&](const std::string& path) -> std::unique_ptr<TMemoFile> {
    if (version_ == TXBaseVersion::xFoxPro) return std::make_unique<TFoxProMemoFile>(path);
    return std::make_unique<TDbaseMemoFile>(path, version_);
  };
  // Memory tables bind the memo to memo_stream_; on open, an absent or empty stream starts a new
  // memo instead of failing.
  if (mode == TPagedFileMode::pfMemoryCreate || mode == TPagedFileMode::pfMemoryOpen) {
    memo_ = make(wanted);
    memo_->SetMemoryStream(memo_stream_);
    const bool existing = mode == TPagedFileMode::pfMemoryOpen && memo_stream_ && !memo_stream_->empty();
    memo_->OpenMemo(existing ? TPagedFileMode::pfMemoryOpen : TPagedFileMode::pfMemoryCreate, block_size);
    return;
  }
  if (IsCreating(mode)) {
    memo_ = make(wanted);
    memo_->OpenMemo(mode, block_size);
    return;
  }
  // A missing memo file is not an error on open: a TNullMemoFile under the expected name takes its
  // place, so the table still opens.
  const std::string found = FindFileNoCase(wanted);
  if (found.empty()) {
    memo_ = std::make_unique<TNullMemoFile>(wanted);
    return;
  }
  memo_ = make(found);
  memo_->OpenMemo(mode, block_size);
}

void TDbfFile::EncodeHeaderFields(std::int64_t count) {
  auto& h = Header();
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  localtime_r(&now, &tm);
  // tm_year counts from 1900 and is kept modulo 256 in one byte.
  h[1] = static_cast<unsigned char>(tm.tm_year % 256);
  h[2] = static_cast<unsigned char>(tm.tm_mon + 1);
  h[3] = static_cast<unsigned char>(tm.tm_mday);
  // The count is capped at 0xFFFFFFFF, the largest value its four bytes hold.
  PutLe32(h.data() + 4, static_cast<std::uint32_t>(std::min<std::int64_t>(count, 0xFFFFFFFF)));
  PutLe16(h.data() + 8, static_cast<unsigned>(HeaderSize()));
  PutLe16(h.data() + 10, static_cast<unsigned>(RecordSize()));
}

void TDbfFile::CorrectVersionByte() {
  // FoxPro's version byte is never adjusted, and neither is a header that was never read.
  if (version_ == TXBaseVersion::xFoxPro || Header().empty()) return;
  const bool has_blob = std::any_of(defs_.begin(), defs_.end(), [](auto& d) { return d.IsBlob(); });
  Header()[0] = MemoFlaggedVersion(Header()[0], version_, has_blob);
}

void TDbfFile::CorrectHeaderOnOpen() {
  // A count behind the records (an append cut short) is corrected in memory only, like the
  // memo flag of the version byte: both reach the file with the next header written for a
  // record or a structure that changed. Opening, reading and closing never write.
  const std::int64_t actual = PhysicalRecordCount();
  // The header image takes the count PhysicalRecordCount gives in place of the stored one.
  PutLe32(Header().data() + 4, static_cast<std::uint32_t>(std::min<std::int64_t>(actual, 0xFFFFFFFF)));
}

void TDbfFile::WriteFileHeader() {
  // Only shared files take the header lock, which is held until after the end mark is written.
  HeaderLock lock(*this, IsShared());
  const std::int64_t count = PhysicalRecordCount();
  EncodeHeaderFields(count);
  WriteHeader();
  // The end byte follows the last record: a 97-byte header with 3 records of 20 bytes puts it at
  // offset 157.
  const std::int64_t eof = HeaderSize() + count * RecordSize();
  // Only at the true end: another program's newer record may already lie there.
  if (FileSize() <= eof + 1) WriteAt(eof, &kEofByte, 1);
}

void TDbfFile::Create(TPagedFileMode mode, TXBaseVersion version, const TDbfFieldDefs& defs,
                      int language_id, int memo_block_size) {
  using dbf_messages::kInvalidFieldCount;
  // All checks run before Close, so an invalid definition leaves a currently open table as it was.
  if (!IsCreating(mode)) throw EDbfError("Create needs a creating open mode.", FileName());
  const int n = defs.Count();
  if (n < 1 || n > 4095) throw EDbfError(DbfFormat(kInvalidFieldCount, n), FileName());
  const bool fox = version == TXBaseVersion::xFoxPro;
  const bool seven = version == TXBaseVersion::xBaseVII;
  const int base_size = BaseHeaderSize(version);
  const int desc_size = DescriptorSize(version);
  // long arithmetic keeps the product exact before the comparison; at level 4, 2047 fields give
  // 2047*32+33 = 65537, one descriptor too many.
  const long header_size = static_cast<long>(n) * desc_size + base_size + 1 + (fox ? kFoxBacklink : 0);
  if (header_size > kMaxHeaderSize)
    throw EDbfError(DbfFormat("Too many fields: %d (at most %d fit in a table header of this level).",
                              n, MaxFieldCount(version)), FileName());

  TDbfFieldDefs out(version);
  long record_size = 1;
  bool has_blob = false, vfp = false;
  for (int i = 0; i < n; ++i) {
    // Each definition is copied and moved to the target level, so the caller's defs are not
    // changed.
    TDbfFieldDef d = defs[i];
    d.SetVersion(version);
    std::string name = d.FieldName();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    d.SetFieldName(name);
    const char l = d.NativeFieldType();
    // A letter chosen at another level may be unreadable at this one. An autoincrement type gets
    // the not-supported message; other letters get the invalid-type message with the letter and
    // its hex code.
    if (l == 0 || FieldTypeOfLetter(l, d.Size(), d.Precision(), version) == TFieldType::ftUnknown) {
      if (l == 0 || d.FieldType() == TFieldType::ftAutoInc)
        throw EDbfError(DbfFormat(dbf_messages::kFieldTypeNotSupported, name.c_str(),
                                  static_cast<unsigned>(d.FieldType())), FileName());
      throw EDbfError(DbfFormat(dbf_messages::kInvalidFieldTypeFor,
                                DbfFormat(" \"%c\"(#%02X) ", l, static_cast<unsigned char>(l)).c_str(),
                                name.c_str()), FileName());
    }
    // After upper-casing, a name must be 1 to 10 characters (31 at level 7) between 0x21 and 0x7F;
    // spaces and control bytes are refused.
    if (name.empty() || static_cast<int>(name.size()) > MaxNameLength(version) ||
        std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) >= 0x80; }))
      throw EDbfError(DbfFormat("Invalid field name \"%s\" (1 to %d ASCII characters).", name.c_str(),
                                MaxNameLength(version)), FileName());
    // Only FoxPro character fields may exceed 255, since only there the length is spread over two
    // descriptor bytes.
    const int max_len = (fox && l == 'C') ? 65535 : 255;
    if (d.Size() < 0 || d.Size() > max_len || d.Precision() < 0 || d.Precision() > 255)
      throw EDbfError(DbfFormat("Invalid size %d.%d for field \"%s\".", d.Size(), d.Precision(), name.c_str()), FileName());
    if (name == "_DBASELOCK" && d.Size() < 8)
      throw EDbfError("The _DBASELOCK field needs at least 8 bytes.", FileName());
    // Offsets accumulate from 1, so record_size ends as one byte plus the sum of the field
    // lengths.
    d.SetOffset(static_cast<int>(record_size));
    record_size += d.Size();
    has_blob |= d.IsBlob();
    // Any of these letters makes a FoxPro table take version byte 0x30 below.
    vfp |= l == 'T' || l == 'Y' || l == '0' || l == '+' || l == 'O';
    out.AddEmpty() = d;
  }
  // The block size is checked only when a memo file will be made at level 4, 7 or FoxPro, and must
  // lie between 8 and 65535.
  if (has_blob && version != TXBaseVersion::xBaseIII && (memo_block_size < 8 || memo_block_size > 65535))
    throw EDbfError("Invalid memo block size.", FileName(), std::to_string(memo_block_size));
  if (record_size > kMaxRecordSize)
    throw EDbfError(DbfFormat("Record size %ld exceeds the %d bytes a table can hold.", record_size,
                              kMaxRecordSize), FileName());

  Close();
  OpenFile(mode);
  try {
    version_ = version;
    defs_ = std::move(out);
    // A new table never gets null flags here, even when a '0' field is named _NULLFLAGS.
    lock_field_ = defs_.IndexOf("_DBASELOCK");
    null_field_ = -1;
    has_autoinc_ = false;
    for (auto& d : defs_) has_autoinc_ |= d.NativeFieldType() == '+';
    // A negative id takes the default language; any other id is cut to one byte, so 0x157 becomes
    // 0x57.
    language_id_ = language_id < 0 ? langdriver::DefaultLanguageId() : (language_id & 0xFF);
    file_code_page_ = langdriver::CodePageOfId(language_id_);
    use_code_page_ = file_code_page_ == 0 ? codepage::AnsiCodePage() : file_code_page_;
    DecideCodePage();
    mdx_flag_ = false;
    SetHeaderOffset(0);
    SetRecordsAfterHeader(true);
    SetHeaderSize(header_size);
    SetRecordSize(record_size);
    auto& h = Header();
    unsigned char vb;
    switch (version) {
      // These bytes agree with MemoFlaggedVersion, so correcting them on a later open leaves them
      // as written.
      case TXBaseVersion::xBaseIII: vb = has_blob ? 0x83 : 0x03; break;
      case TXBaseVersion::xBaseIV: vb = has_blob ? 0x8B : 0x03; break;
      case TXBaseVersion::xBaseVII: vb = has_blob ? 0x8C : 0x04; break;
      default: vb = vfp ? 0x30 : (has_blob ? 0xF5 : 0x02); break;
    }
    h[0] = vb;
    if (seven) {
      const auto& e = langdriver::Entry(language_id_);
      driver_name_ = langdriver::BuildName(e.code_page, e.locale, false);
      // At most 31 bytes are copied, so the last byte of the 32-byte name slot is never written.
      std::memcpy(h.data() + 32, driver_name_.data(), std::min<std::size_t>(driver_name_.size(), 31));
    } else {
      driver_name_.clear();
      // Level 3 stores a zero language byte unless StoreLevel3LanguageId is set, and DecideVersion
      // reads 0x03 with a zero byte as level 3.
      h[29] = version == TXBaseVersion::xBaseIII && !StoreLevel3LanguageId ? 0 : static_cast<unsigned char>(language_id_);
    }
    for (int i = 0; i < defs_.Count(); ++i) {
      const TDbfFieldDef& d = defs_[i];
      unsigned char* p = h.data() + base_size + i * desc_size;
      std::memcpy(p, d.FieldName().data(), d.FieldName().size());
      if (seven) {
        p[32] = static_cast<unsigned char>(d.NativeFieldType());
        p[33] = static_cast<unsigned char>(d.Size());
        p[34] = static_cast<unsigned char>(d.Precision());
        PutLe32(p + 42, d.AutoIncNext());
      } else {
        p[11] = static_cast<unsigned char>(d.NativeFieldType());
        // FoxPro also stores each field's offset in the record at descriptor byte 12.
        if (fox) PutLe32(p + 12, static_cast<std::uint32_t>(d.Offset()));
        // The length is split the same way ReadDescriptors joins it: 300 becomes 44 and 1.
        if (fox && d.NativeFieldType() == 'C') {
          p[16] = static_cast<unsigned char>(d.Size() & 0xFF);
          p[17] = static_cast<unsigned char>(d.Size() >> 8);
        } else {
          p[16] = static_cast<unsigned char>(d.Size());
          p[17] = static_cast<unsigned char>(d.Precision());
        }
      }
    }
    // The terminator goes right after the last descriptor; at FoxPro level the kFoxBacklink bytes
    // after it remain inside header_size.
    h[static_cast<std::size_t>(base_size + defs_.Count() * desc_size)] = kTerminator;
    // The header is written before the memo file is created; a failure in either closes both
    // through the catch.
    WriteFileHeader();
    if (has_blob) OpenMemoFile(mode, memo_block_size);
  } catch (...) {
    if (memo_) memo_->CloseMemo();
    memo_.reset();
    CloseFile();
    throw;
  }
}

std::string TDbfFile::ProductionIndexFileName() const {
  return FindFileNoCase(CompanionName(FileName(), ".mdx"));
}

bool TDbfFile::ReadRecord(std::int64_t n, char* buf) {
  // Record numbers start at 1: 0, negative numbers, or a table with no record size read nothing.
  if (n < 1 || RecordSize() <= 0) return false;
  return TPagedFile::ReadRecord(n, buf);
}

std::int64_t TDbfFile::ReadRecords(std::int64_t n, std::int64_t count, char* buf) {
  if (n < 1 || count <= 0 || RecordSize() <= 0) return 0;
  // The whole run is read in one call; a short read at the end of the file counts only whole
  // records, so a partial last one is dropped.
  const std::size_t got =
      ReadAt(RecordOffset(n), buf, static_cast<std::size_t>(count * RecordSize()));
  return static_cast<std::int64_t>(got) / RecordSize();
}

namespace {
// The coarse clock costs a fifth of the precise one (which here costs more than copying a
// record) and ticks every few milliseconds, fine enough for a window's age.
std::int64_t CoarseMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
// A window read in shared mode serves for this long: 16 ms on a clock that may lag by 4.
constexpr std::int64_t kWindowMilliseconds = 16;
}  // namespace

bool TDbfFile::ReadRecordAhead(std::int64_t n, char* buf, int step) {
  // The record is copied out of the window, so the caller's buffer keeps its contents when the
  // window is refilled.
  const char* rec = RecordAhead(n, step);
  if (rec == nullptr) return false;
  std::memcpy(buf, rec, static_cast<std::size_t>(RecordSize()));
  return true;
}

const char* TDbfFile::RecordAheadChecked(std::int64_t n, int step, bool check_age) {
  const std::int64_t rl = RecordSize();
  if (n < 1 || rl <= 0) return nullptr;
  // The window serves n only if WriteCount has not changed since it was filled and n lies inside
  // it.
  bool fresh = window_writes_ == WriteCount() && n >= window_first_ && n < window_first_ + window_count_;
  // The clock is read only where its answer counts.
  if (fresh && check_age && IsShared()) fresh = CoarseMilliseconds() - window_time_ < kWindowMilliseconds;
  if (!fresh) {
    // About 64 KiB a read: large enough that the call costs little per record, small
    // enough to stay in the cache and not to read far past where a walk may stop.
    const std::int64_t per_window = std::max<std::int64_t>(1, 65536 / rl);
    // Walking backwards the window ends at n, walking forwards it starts there: with 100-byte
    // records (655 per window), step -1 at n 1000 reads 346 to 1000, and at n 300 it reads from 1.
    const std::int64_t first = step < 0 ? std::max<std::int64_t>(1, n - per_window + 1) : n;
    window_.resize(static_cast<std::size_t>(per_window * rl));
    window_first_ = first;
    window_count_ = ReadRecords(first, per_window, window_.data());
    window_writes_ = WriteCount();
    window_ages_ = IsShared();
    if (window_ages_) window_time_ = CoarseMilliseconds();
    // If n lies past the last record read, null is returned, and the window still holds what was
    // read.
    if (n >= window_first_ + window_count_) return nullptr;
  }
  return window_.data() + (n - window_first_) * rl;
}

void TDbfFile::WriteRecord(std::int64_t n, const char* buf) {
  // Record numbers start at 1, so 0 and negative numbers are refused before any write.
  if (n < 1) throw EDbfError("Invalid record number.", FileName(), std::to_string(n));
  TPagedFile::WriteRecord(n, buf);
}

void TDbfFile::SetAppendPending(bool on) {
  // Byte 14 is written alone and straight to the file, so the flag is visible at once; a header of
  // 14 bytes or fewer is left alone.
  if (Header().size() <= 14) return;
  Header()[14] = on ? 1 : 0;
  WriteAt(14, Header().data() + 14, 1);
}

std::int64_t TDbfFile::AppendRecord(char* buf) {
  if (!IsWritable()) throw EDbfError("The table is open read-only.", FileName());
  // The number is chosen under the header lock. Chosen before it, a count read just before
  // another appender's record landed would name that record, whose lock is free again once
  // written, and the append would overwrite it.
  HeaderLock header(*this, IsShared());
  // A shared file may have grown through other appenders, so the header is read again under the
  // lock before its count is used.
  if (IsShared()) {
    ReadHeader();
    CorrectVersionByte();  // the correction made at open goes out with this header
  }
  std::int64_t n = RecordCount() + 1;
  // A program that locks its new record before the header may hold the next numbers; the
  // search steps over them. It is bounded: a run of this many locked numbers means something
  // other than appenders holds them.
  int tries = 0;
  // Numbers whose lock fails are skipped: with 4 records and numbers 5 and 6 held elsewhere, the
  // record lands at 7.
  while (!LockRecord(n, false)) {
    if (++tries > 4096) throw EDbfError(dbf_messages::kRecordLocked, FileName(), "no free record number");
    ++n;
  }
  // The record lock is released on every exit, including a throw from the autoincrement step.
  struct Unlock {
    TDbfFile* f;
    std::int64_t n;
    ~Unlock() { f->UnlockRecord(n); }
  } unlock{this, n};
  if (has_autoinc_) {
    for (int i = 0; i < defs_.Count(); ++i) {
      TDbfFieldDef& d = defs_[i];
      if (d.NativeFieldType() != '+') continue;
      // The counter comes from the header image, which in shared mode ReadHeader has just
      // refreshed, so each append continues the sequence stored in the file.
      unsigned char* p = Header().data() + BaseHeaderSize(version_) + i * DescriptorSize(version_) + 42;
      std::uint32_t next = Le32(p);
      // A stored 0 counts as 1, and counters above 0x7FFFFFFF are refused so the value fits a
      // signed 32-bit integer.
      if (next == 0) next = 1;
      if (next > 0x7FFFFFFF) throw EDbfError("The autoincrement counter is exhausted.", FileName(), d.FieldName());
      SetFieldData(i, buf, TVariant::Integer(next));
      PutLe32(p, next + 1);
      d.SetAutoIncNext(next + 1);
      // Only the four counter bytes are written, and they are written before the record, so a
      // number is used up even if the record write then fails.
      WriteAt(p - Header().data(), p, 4);
    }
  }
  // The lock field is stamped in the caller's buffer, so the caller sees the new counter, time and
  // user.
  StampLockField(buf);
  TPagedFile::WriteRecord(n, buf);
  if (WritesBehind()) {
    // Nobody reads the file before it is closed: the count and the end mark are written once,
    // by Close, and the records go out in large runs.
    SetHeaderModified(true);
    return n;
  }
  const std::int64_t count = PhysicalRecordCount();
  EncodeHeaderFields(count);
  // Only the date, count and sizes change: a table with many fields has a large header.
  WriteAt(0, Header().data(), 12);
  const std::int64_t eof = HeaderSize() + count * RecordSize();
  // As in WriteFileHeader, the end byte is written only when nothing lies beyond the new last
  // record.
  if (FileSize() <= eof + 1) WriteAt(eof, &kEofByte, 1);
  return n;
}

void TDbfFile::StampLockField(char* buf) {
  if (lock_field_ < 0) return;
  const TDbfFieldDef& d = defs_[lock_field_];
  if (d.Size() < 8) return;
  auto* p = reinterpret_cast<unsigned char*>(buf + d.Offset());
  // The 16-bit counter wraps, so 0xFFFF becomes 0.
  const unsigned counter = (Le16(p) + 1u) & 0xFFFFu;
  PutLe16(p, counter);
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  localtime_r(&now, &tm);
  p[2] = static_cast<unsigned char>(tm.tm_hour);
  p[3] = static_cast<unsigned char>(tm.tm_min);
  p[4] = static_cast<unsigned char>(tm.tm_sec);
  p[5] = static_cast<unsigned char>(tm.tm_year % 256);
  p[6] = static_cast<unsigned char>(tm.tm_mon + 1);
  p[7] = static_cast<unsigned char>(tm.tm_mday);
  // Bytes after the first 8 take the user name, cut to 16 bytes and to the field, and the rest are
  // padded with spaces: a 12-byte field keeps 4 bytes of the name.
  const std::size_t room = static_cast<std::size_t>(d.Size() - 8);
  const std::string& user = StampUser();
  const std::size_t n = std::min({user.size(), std::size_t{16}, room});
  std::memset(p + 8, ' ', room);
  std::memcpy(p + 8, user.data(), n);
}

void TDbfFile::ReadBlob(int field, const char* rec, TDbfBlobStream& stream) {
  const std::uint64_t block = GetMemoBlock(field, rec);
  // Nothing is read while the stream holds unsaved edits or already holds the value of this block.
  if (stream.Modified() || block == stream.BlockNo()) return;
  std::string raw;
  if (memo_) memo_->ReadMemo(block, raw);
  // The size is taken before memo text is decoded, so OldSize counts stored bytes and can differ
  // from Size() for non-ASCII text.
  const std::uint64_t size = raw.size();
  if (Def(field).NativeFieldType() == 'M') raw = DecodeText(raw);
  stream.Assign(std::move(raw));
  stream.SetRead(block, size);
}

void TDbfFile::CommitBlob(int field, char* rec, TDbfBlobStream& stream) {
  if (!stream.Modified()) return;
  // Bytes past the position are dropped first, so a shorter rewrite does not keep the old tail.
  stream.Truncate();
  std::string bytes;
  if (Def(field).NativeFieldType() == 'M')
    EncodeText(field, stream.Data(), bytes);
  else
    bytes = stream.Data();
  if (!memo_) throw EDbfError("The table has no memo file.", FileName());
  // WriteMemo receives the current block number and returns the block it used, and the record is
  // then pointed at that block.
  const std::uint64_t block = memo_->WriteMemo(GetMemoBlock(field, rec), bytes);
  SetMemoBlock(field, rec, block);
  stream.SetRead(block, bytes.size());
  stream.SetModified(false);
}
