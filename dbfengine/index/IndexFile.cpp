/*
 * Reads, walks, changes and bulk-builds the B-trees of an index file. The file holds either one
 * tree or a tag table of several trees, and which layout applies is chosen by an ".mdx" extension.
 * TIndexFile owns the paged file, the page counter, the nested change lock and the tags. Each
 * TIndexTag keeps its root, its key layout and its compiled key expression, and reads pages into
 * TIndexPage copies held along a TIndexPath from root to leaf. A change takes the lock through
 * TChange, edits the path's copies, then FlushPath writes the dirty pages before PublishRoot
 * writes the root. Rebuilds gather keys in record order with TCollectedKeys, sort them in memory
 * or merge spilled runs, and BulkLoad writes the tree one level at a time.
 */
#include "IndexFile.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "CodePage.h"
#include "DbfFile.h"
#include "DbfParser.h"

namespace {

// Reads a little-endian 32-bit value one byte at a time, so it works whatever the host byte order
// or alignment; bytes 01 02 00 00 give 0x0201 = 513.
std::uint32_t Get32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
// Little-endian 16-bit read; bytes 00 04 give 1024.
std::uint16_t Get16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }
// Writes v least significant byte first; Get32 reads it back unchanged.
void Put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// Writes only the low 16 bits of v, little-endian; any higher bits are dropped.
void Put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Uppercases ASCII a-z only; every other byte, including letters of other code pages, passes
// through unchanged.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Case-insensitive comparison used for tag names and extensions, so "cust" and "CUST" match.
bool SameName(std::string_view a, std::string_view b) { return Upper(a) == Upper(b); }

// Only '/' counts as a separator; a path without one is returned whole.
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Looks for the dot only in the base name, so a dot in a directory name does not count; "a.mdx/x"
// gives false and "t.MDX" gives true.
bool HasMdxExtension(const std::string& path) {
  const std::string base = BaseName(path);
  const std::size_t dot = base.find_last_of('.');
  return dot != std::string::npos && SameName(base.substr(dot), ".mdx");
}

// Stores today's local date in three bytes: tm_year (years since 1900, which still fits a byte),
// the month 1-12 and the day.
void PutDate(unsigned char* p) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  p[0] = static_cast<unsigned char>(tm.tm_year);
  p[1] = static_cast<unsigned char>(tm.tm_mon + 1);
  p[2] = static_cast<unsigned char>(tm.tm_mday);
}

// The header of a multiple-index file takes 2048 bytes, which is four 512-byte blocks, so its
// first page number is 4; a tag header keeps its key expression from byte 24, with room for a
// closing NUL.
constexpr int kMdxHeaderSize = 2048;
constexpr std::uint32_t kMdxFirstPage = 4;
constexpr int kExpressionSpace = 220;

// The text of a header field up to its first NUL, blanks trimmed; empty unless it is
// printable ASCII throughout (a damaged field gives no name or expression to go by).
std::string PlainText(const unsigned char* p, std::size_t room) {
  // strnlen stops at room when there is no NUL, so a field filled to its end is read without
  // running past it.
  std::string text(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), room));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // char may be signed, so bytes above 0x7F are negative and fail the first test; any such byte or
  // control byte empties the whole result.
  for (const char c : text)
    if (c < 0x20 || c > 0x7E) return {};
  return text;
}

// Other writers of single-index files keep byte 8 for their own use (some store a page count
// there); its flags count only beside a key type letter in byte 9.
TIndexOptions StoredOptions(const unsigned char* h, bool multiple) {
  // In a multiple-index file byte 8 always counts. In a single-index file it counts only when byte
  // 9 is 'C' or 'N'; otherwise f is 0 and only byte 23 can set Unique or Primary.
  const unsigned char f = multiple || h[9] == 'C' || h[9] == 'N' ? h[8] : 0;
  TIndexOptions options;
  options.Descending = (f & 0x08) != 0;
  // Both bits 0x60, or byte 23 equal to 0x21, mean Primary. Primary implies Unique, and so do bit
  // 0x40 or byte 23 equal to 1; f = 0x48 gives Descending and Unique but not Primary. WriteHeader
  // writes the same bits back.
  options.Primary = (f & 0x60) == 0x60 || h[23] == 0x21;
  options.Unique = options.Primary || (f & 0x40) != 0 || h[23] == 1;
  return options;
}

}  // namespace

// Holds the file's change lock for one change of a tag, with the headers read again.
struct TIndexTag::TChange {
  // Takes the lock first. In a shared file it then rereads the root and the page counter, because
  // another program may have changed them since the last read. If that reread throws, the lock is
  // released before rethrowing, since the destructor of an unfinished object does not run.
  explicit TChange(TIndexTag& t) : tag(t) {
    tag.file_.LockForChange();
    try {
      if (tag.file_.IsShared()) tag.ReadHeader();
    } catch (...) {
      tag.file_.UnlockAfterChange();
      throw;
    }
  }
  // Runs on every exit, exceptions included; nested TChange objects only count down, because
  // LockForChange keeps a depth.
  ~TChange() { tag.file_.UnlockAfterChange(); }
  TIndexTag& tag;
};

// =======================================================================================
// TIndexTag

TIndexTag::TIndexTag(TIndexFile& file, std::string name, std::uint32_t header_page)
    : file_(file), name_(std::move(name)), header_page_(header_page) {}

TIndexTag::~TIndexTag() = default;

// Adds the tag name so the message names the tree; TIndexFile::Corrupt always throws, so this
// never returns.
void TIndexTag::Corrupt(const std::string& detail) const { file_.Corrupt(name_ + ": " + detail); }

// Reads only the first 16 bytes of the tag header: the root at byte 0 and, in a single-index file,
// the page counter at byte 4. The key layout itself is set up by Open, not here.
void TIndexTag::ReadHeader() {
  unsigned char h[16];
  if (file_.ReadAt(file_.PageOffset(header_page_), h, sizeof h) != sizeof h)
    Corrupt("the index header is cut off");
  root_ = Get32(h);
  if (!file_.IsMultiple()) {
    const std::uint32_t stored = Get32(h + 4);
    // The counter is raised to the number of 512-byte blocks the file already spans, rounded up,
    // so a stale or damaged stored value never lets AllocatePages hand out pages in use; a
    // 5000-byte file spans (5000+511)/512 = 10 blocks.
    const std::uint32_t in_file = static_cast<std::uint32_t>(
        std::min<std::int64_t>((file_.FileSize() + 511) / 512, 0xFFFFFFF0u));
    file_.next_free_ = std::max(stored, in_file);
  }
}

// Rebuilds the whole tag header from the fields in a zeroed buffer (1024 bytes in a multiple-index
// file, 512 otherwise) and writes it in one call. In a shared file PublishRoot does not call this;
// there only AddTag writes a full header.
void TIndexTag::WriteHeader() {
  std::vector<unsigned char> h(static_cast<std::size_t>(file_.IsMultiple() ? 1024 : 512), 0);
  Put32(h.data(), root_);
  if (!file_.IsMultiple()) Put32(h.data() + 4, file_.next_free_);
  // Bit 0x10 is set for a character key; the descending and unique bits match what StoredOptions
  // reads.
  unsigned char flags = key_type_ == 'C' ? 0x10 : 0;
  if (options_.Descending) flags |= 0x08;
  if (options_.Primary) flags |= 0x60;
  else if (options_.Unique) flags |= 0x40;
  h[8] = flags;
  h[9] = static_cast<unsigned char>(key_type_);
  Put16(h.data() + 10, file_.IsMultiple() ? 0 : 0x5800);
  Put16(h.data() + 12, static_cast<unsigned>(key_length_));
  Put16(h.data() + 14, static_cast<unsigned>(max_entries_));
  // A nonzero byte 16 marks a numeric key in a single-index file, and Open reads the key type back
  // from it.
  Put16(h.data() + 16, !file_.IsMultiple() && key_type_ == 'N' ? 1 : 0);
  Put16(h.data() + 18, static_cast<unsigned>(entry_length_));
  Put16(h.data() + 20, 2);
  h[23] = options_.Primary ? 0x21 : options_.Unique ? 1 : 0;
  // Longer expressions are cut here. AddTag refuses them before this point, and the zeroed buffer
  // keeps a NUL after the text.
  const std::size_t n = std::min<std::size_t>(expression_.size(), kExpressionSpace - 1);
  std::memcpy(h.data() + 24, expression_.data(), n);
  h[246] = 1;
  file_.WriteAt(file_.PageOffset(header_page_), h.data(), h.size());
}

// Derives the layout from the key. An entry is the key plus 4 pointer bytes (multiple) or 8
// (single), rounded up to a multiple of 4, and a page holds as many entries as fit after its count
// header. A 10-byte key in a single-index file gives (10+8+3)/4*4 = 20 bytes; with 512-byte pages
// that is (512-4)/20 = 25 entries. Open replaces both values with the stored ones when those are
// sound.
void TIndexTag::Define(const std::string& expression, TIndexOptions options, int key_length,
                       char key_type) {
  expression_ = expression;
  options_ = options;
  // Primary always implies Unique, whatever the caller passed.
  if (options_.Primary) options_.Unique = true;
  key_length_ = key_length;
  key_type_ = key_type;
  const int pointer = file_.IsMultiple() ? 4 : 8;
  entry_length_ = (key_length + pointer + 3) / 4 * 4;
  max_entries_ = (file_.PageSize() - (file_.IsMultiple() ? 8 : 4)) / entry_length_;
  // key_ is the buffer MakeKey fills; it is sized once to the key length.
  key_.assign(static_cast<std::size_t>(key_length_), ' ');
  SetBinaryOrder();
  // A collation-weighted order applies only to a multiple-index file not switched to binary order.
  // The language id comes from the index file, or from the table when the file's id is 0.
  if (!file_.binary_ && file_.IsMultiple()) {
    const int id = file_.language_id_ != 0 ? file_.language_id_ : file_.table_.LanguageId();
    order_ = indexkey::TKeyOrder(order_.Kind(), key_length_, indexkey::CollationOf(id).weights,
                                 options_.Descending);
  }
}

// Numeric keys compare as BCD in a multiple-index file and as encoded doubles in a single-index
// one; text keys compare by bytes with no weight table.
void TIndexTag::SetBinaryOrder() {
  using indexkey::TKeyKind;
  const TKeyKind kind = key_type_ == 'N' ? (file_.IsMultiple() ? TKeyKind::kkBcd : TKeyKind::kkDouble)
                                        : TKeyKind::kkCharacter;
  order_ = indexkey::TKeyOrder(kind, key_length_, nullptr, options_.Descending);
}

// Parses the expression against the table. A parse error, or a result type that does not match
// key_type_, stores its reason in unusable_ and leaves parser_ empty, so MakeKey throws later.
// Because the error is stored rather than thrown, Open can still load a tag whose expression is
// bad.
void TIndexTag::Compile(TDbfFile& table) {
  parser_.reset();
  unusable_.clear();
  auto parser = std::make_unique<TDbfIndexParser>(table);
  try {
    parser->Parse(expression_);
  } catch (const std::exception& e) {
    unusable_ = e.what();
    return;
  }
  switch (parser->ResultType()) {
    case TExpressionType::etString:
      if (key_type_ != 'C') unusable_ = "the key expression gives text for a numeric index";
      break;
    case TExpressionType::etFloat:
    case TExpressionType::etInteger:
    case TExpressionType::etLargeInt:
      if (key_type_ != 'N') unusable_ = "the key expression gives a number for a character index";
      break;
    default:
      unusable_ = index_messages::kInvalidIndexType;
  }
  if (!unusable_.empty()) return;
  // A key that is one character field is that field's bytes: copied straight from the
  // record, without running the expression for every record of a rebuild.
  direct_offset_ = -1;
  if (key_type_ == 'C') {
    const int field = parser->SingleField();
    if (field >= 0 && table.FieldDefs()[field].NativeFieldType() == 'C') {
      direct_offset_ = table.FieldDefs()[field].Offset();
      // A field longer than the key is cut to the key length; a shorter one is blank-padded, both
      // here in MakeKey and in CollectKeys.
      direct_length_ = std::min(table.FieldDefs()[field].Size(), key_length_);
    }
  }
  // parser_ is set only on success, so a non-null parser_ means the tag can make keys.
  parser_ = std::move(parser);
}

// Builds the record's key in the tag's own buffer key_ and points key at it, so the bytes hold
// only until the next call; UpdateKey copies the first key for that reason. With for_insert set, a
// Primary tag makes no key for a record marked deleted ('*' in byte 0), and the function returns
// false.
bool TIndexTag::MakeKey(const char* record, const unsigned char*& key, bool for_insert) {
  if (!parser_) throw EDbfError(DbfFormat(index_messages::kCannotOpen, name_.c_str()), file_.FileName(), unusable_);
  if (for_insert && options_.Primary && record[0] == '*') return false;
  if (direct_offset_ >= 0) {
    std::memcpy(key_.data(), record + direct_offset_, static_cast<std::size_t>(direct_length_));
    std::memset(key_.data() + direct_length_, ' ', key_.size() - static_cast<std::size_t>(direct_length_));
  } else if (key_type_ == 'C') {
    const std::string_view text = parser_->KeyText(record);
    const std::size_t n = std::min(text.size(), key_.size());
    std::memcpy(key_.data(), text.data(), n);
    std::memset(key_.data() + n, ' ', key_.size() - n);
  } else {
    const TExprValue& v = parser_->Evaluate(record);
    const double d = v.type == TExpressionType::etFloat ? v.f : static_cast<double>(v.i);
    // A number outside the BCD range throws in a multiple-index file; the double form is written
    // without a range check here.
    if (file_.IsMultiple()) {
      if (!indexkey::EncodeBcd(d, key_.data()))
        throw EDbfError(index_messages::kNumericKeyRange, file_.FileName(), name_);
    } else {
      indexkey::EncodeDouble(d, key_.data());
    }
  }
  key = key_.data();
  return true;
}

// Turns a search value into key bytes. For a numeric tag it encodes the value as MakeKey does. For
// a text tag it uses the value's %.15g text, so 2.5 becomes "2.5" blank-padded to the key length.
std::string TIndexTag::KeyFromNumber(double v) const {
  std::string key(static_cast<std::size_t>(key_length_), '\0');
  auto* p = reinterpret_cast<unsigned char*>(key.data());
  if (key_type_ != 'N') {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", v);
    std::size_t prefix;
    return KeyFromText(text, false, prefix);
  }
  if (file_.IsMultiple()) {
    if (!indexkey::EncodeBcd(v, p)) throw EDbfError(index_messages::kNumericKeyRange, file_.FileName(), name_);
  } else {
    indexkey::EncodeDouble(v, p);
  }
  return key;
}

// For a numeric tag the text is parsed with strtod, text with no number counts as 0, and prefix
// covers the whole key. For a text tag the UTF-8 is converted to the table's code page, cut to the
// key length and blank-padded. With partial set, prefix is the converted length, so a search for
// "AB" compares only two bytes.
std::string TIndexTag::KeyFromText(std::string_view text, bool partial, std::size_t& prefix) const {
  if (key_type_ == 'N') {
    prefix = static_cast<std::size_t>(key_length_);
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return KeyFromNumber(end == s.c_str() ? 0.0 : v);
  }
  std::string key = file_.table_.ReadingPage().FromUtf8(text);
  if (key.size() > static_cast<std::size_t>(key_length_)) key.resize(static_cast<std::size_t>(key_length_));
  prefix = partial ? key.size() : static_cast<std::size_t>(key_length_);
  key.resize(static_cast<std::size_t>(key_length_), ' ');
  return key;
}

// Readable form of a key, used in messages: numbers are decoded and printed with %.15g; text loses
// its trailing blanks and is converted to UTF-8.
std::string TIndexTag::KeyDisplay(const unsigned char* key) const {
  if (key_type_ == 'N') {
    const double v = file_.IsMultiple() ? indexkey::DecodeBcd(key) : indexkey::DecodeDouble(key);
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
  }
  std::string_view s(reinterpret_cast<const char*>(key), static_cast<std::size_t>(key_length_));
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return file_.table_.ReadingPage().ToUtf8(s);
}

// Always throws EDbfKeyViolation. The message names the tag (or the file, for a single-index
// file), the record that already holds the key, and the key itself.
void TIndexTag::KeyViolation(std::uint32_t holder, const unsigned char* key) const {
  const std::string index = file_.IsMultiple() ? name_ : BaseName(file_.FileName());
  std::string message = index_messages::kKeyViolation;
  message += "\nIndex: " + index;
  message += DbfFormat("\nRecord=%u Key='%s'.", holder, KeyDisplay(key).c_str());
  throw EDbfKeyViolation(message, file_.FileName());
}

// ---------------------------------------------------------------------------------------
// Maintenance

void TIndexTag::InsertKey(std::int64_t recno, const char* record) {
  const unsigned char* key;
  if (!MakeKey(record, key, true)) return;
  TChange change(*this);
  if (options_.Unique) {
    if (const std::uint32_t holder = FindKey(key)) {
      if (options_.Primary) KeyViolation(holder, key);
      return;
    }
  }
  InsertEntry(key, static_cast<std::uint32_t>(recno));
}

// Removes the entry for this key and record if it is there; a deleted record in a Primary tag has
// no key, so nothing is searched.
void TIndexTag::DeleteKey(std::int64_t recno, const char* record) {
  const unsigned char* key;
  if (!MakeKey(record, key, true)) return;
  TChange change(*this);
  DeleteEntry(key, static_cast<std::uint32_t>(recno));
}

// Both keys are copied out because MakeKey reuses one buffer. When both are absent, the two
// strings are empty and equal, so the function returns without locking.
void TIndexTag::UpdateKey(std::int64_t recno, const char* old_record, const char* new_record) {
  const unsigned char* k;
  std::string old_key, new_key;
  const bool had = MakeKey(old_record, k, true);
  if (had) old_key.assign(reinterpret_cast<const char*>(k), static_cast<std::size_t>(key_length_));
  const bool has = MakeKey(new_record, k, true);
  if (has) new_key.assign(reinterpret_cast<const char*>(k), static_cast<std::size_t>(key_length_));
  if (had == has && old_key == new_key) return;
  TChange change(*this);
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  const auto r = static_cast<std::uint32_t>(recno);
  // Deleting first means FindKey below sees only entries of other records.
  if (had) DeleteEntry(u(old_key), r);
  if (!has) return;
  if (options_.Unique) {
    if (const std::uint32_t holder = FindKey(u(new_key))) {
      // A non-Primary unique tag leaves the record with no entry. A Primary tag puts the old entry
      // back before throwing, so the tree ends as it began.
      if (!options_.Primary) return;
      if (had) InsertEntry(u(old_key), r);
      KeyViolation(holder, u(new_key));
    }
  }
  InsertEntry(u(new_key), r);
}

// Only Primary tags leave deleted records out, so only they change here. The key is made from a
// copy with the delete mark cleared, because MakeKey refuses '*' records and the entry was made
// while the record was live.
void TIndexTag::RecordDeleted(std::int64_t recno, const char* record) {
  if (!options_.Primary) return;
  std::vector<char> live(record, record + file_.table_.RecordLength());
  live[0] = ' ';
  DeleteKey(recno, live.data());
}

// The same cleared copy lets MakeKey produce the key of the recalled record, which InsertKey then
// adds.
void TIndexTag::RecordRecalled(std::int64_t recno, const char* record) {
  if (!options_.Primary) return;
  std::vector<char> live(record, record + file_.table_.RecordLength());
  live[0] = ' ';
  InsertKey(recno, live.data());
}

// ---------------------------------------------------------------------------------------
// Pages

void TIndexTag::ReadPage(std::uint32_t number, TIndexPage& page) const {
  // Checks before reading: the page must lie in the file past the headers and must not be a tag
  // header, so a damaged pointer cannot make a header read as a tree page.
  if (!file_.PageInFile(number)) Corrupt(DbfFormat("page %u lies outside the file", number));
  if (file_.IsTagHeaderPage(number)) Corrupt(DbfFormat("page %u is an index header", number));
  unsigned char buf[1024];
  const std::size_t size = static_cast<std::size_t>(file_.PageSize());
  if (file_.ReadAt(file_.PageOffset(number), buf, size) != size) Corrupt(DbfFormat("page %u is cut off", number));
  const std::uint32_t n = Get32(buf);
  // A count over max_entries_ would read entries past the page, so the page is refused.
  if (n > static_cast<std::uint32_t>(max_entries_))
    Corrupt(DbfFormat("page %u holds %u entries, more than %d", number, n, max_entries_));
  page.number = number;
  page.ptr.clear();
  page.keys.clear();
  const std::size_t len = static_cast<std::size_t>(entry_length_);
  const std::size_t kl = static_cast<std::size_t>(key_length_);
  if (file_.IsMultiple()) {
    // In a multiple-index file a page is inner when the slot after its last entry holds a nonzero
    // pointer. A page with max_entries_ entries has no such slot and always reads as a leaf, which
    // is why inner pages are split above max_entries_ - 1 keys.
    page.leaf = !(n < static_cast<std::uint32_t>(max_entries_) && Get32(buf + 8 + n * len) != 0);
    for (std::uint32_t i = 0; i < n; ++i) {
      page.ptr.push_back(Get32(buf + 8 + i * len));
      page.keys.insert(page.keys.end(), buf + 8 + i * len + 4, buf + 8 + i * len + 4 + kl);
    }
    if (!page.leaf) page.ptr.push_back(Get32(buf + 8 + n * len));
  } else {
    // In a single-index file a leaf has zero in the first entry's lower-page field, and its record
    // number sits 4 bytes further on; an empty page also reads as a leaf.
    page.leaf = Get32(buf + 4) == 0;
    // The extra right pointer after the last key must still fit inside the page.
    if (!page.leaf && 4 + (n + 1) * len > size) Corrupt(DbfFormat("inner page %u overflows", number));
    for (std::uint32_t i = 0; i < n; ++i) {
      const unsigned char* e = buf + 4 + i * len;
      page.ptr.push_back(page.leaf ? Get32(e + 4) : Get32(e));
      page.keys.insert(page.keys.end(), e + 8, e + 8 + kl);
    }
    if (!page.leaf) page.ptr.push_back(Get32(buf + 4 + n * len));
  }
  // A zero pointer would lead to page 0, a header, so any zero pointer in an inner page is
  // refused.
  if (!page.leaf)
    for (std::uint32_t p : page.ptr)
      if (p == 0) Corrupt(DbfFormat("inner page %u has an empty pointer", number));
}

// Reverses ReadPage: count at byte 0, entries from byte 8 (multiple) or byte 4 (single), and on
// inner pages the right pointer after the last key. The rest stays zero, which is what makes an
// encoded multiple-index leaf read back as a leaf.
void TIndexTag::EncodePage(const TIndexPage& page, unsigned char* buf) const {
  const std::size_t size = static_cast<std::size_t>(file_.PageSize());
  std::memset(buf, 0, size);
  const int n = page.Count();
  const std::size_t len = static_cast<std::size_t>(entry_length_);
  const std::size_t kl = static_cast<std::size_t>(key_length_);
  Put32(buf, static_cast<std::uint32_t>(n));
  if (file_.IsMultiple()) {
    for (int i = 0; i < n; ++i) {
      unsigned char* e = buf + 8 + static_cast<std::size_t>(i) * len;
      Put32(e, page.ptr[static_cast<std::size_t>(i)]);
      std::memcpy(e + 4, page.keys.data() + static_cast<std::size_t>(i) * kl, kl);
    }
    if (!page.leaf) Put32(buf + 8 + static_cast<std::size_t>(n) * len, page.ptr.back());
  } else {
    for (int i = 0; i < n; ++i) {
      unsigned char* e = buf + 4 + static_cast<std::size_t>(i) * len;
      if (page.leaf) Put32(e + 4, page.ptr[static_cast<std::size_t>(i)]);
      else Put32(e, page.ptr[static_cast<std::size_t>(i)]);
      std::memcpy(e + 8, page.keys.data() + static_cast<std::size_t>(i) * kl, kl);
    }
    if (!page.leaf) Put32(buf + 4 + static_cast<std::size_t>(n) * len, page.ptr.back());
  }
}

void TIndexTag::WritePage(const TIndexPage& page) {
  // The 1024-byte buffer is the largest page size ReadPage also reads into.
  unsigned char buf[1024];
  EncodePage(page, buf);
  file_.WriteAt(file_.PageOffset(page.number), buf, static_cast<std::size_t>(file_.PageSize()));
}

// ---------------------------------------------------------------------------------------
// Walking

namespace {
const unsigned char* KeyAt(const TIndexPage& p, int i, int kl) {
  return p.keys.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(kl);
}
}  // namespace

// Three guards against a damaged tree before reading: no more than kMaxDepth levels, no page that
// is already on the path (a loop), and a shared budget of loads per walk, so that a walk that
// keeps meeting the same pages stops.
void TIndexTag::Load(TIndexPath& path, std::uint32_t page) {
  if (static_cast<int>(path.levels.size()) >= kMaxDepth) Corrupt("the tree is deeper than any index can be");
  for (const auto& l : path.levels)
    if (l.page.number == page) Corrupt(DbfFormat("page %u leads back to itself", page));
  if (--path.budget < 0) Corrupt("a walk meets the same pages again and again");
  path.levels.emplace_back();
  ReadPage(page, path.levels.back().page);
}

// Follows the leftmost or rightmost pointers down to a leaf and leaves idx on its first or last
// entry. An empty leaf reached going right gets idx -1, which Entry treats as no entry.
void TIndexTag::DescendFrom(TIndexPath& path, std::uint32_t page, bool leftmost) {
  for (;;) {
    Load(path, page);
    auto& l = path.levels.back();
    if (l.page.leaf) {
      l.idx = leftmost ? 0 : l.page.Count() - 1;
      return;
    }
    l.idx = leftmost ? 0 : l.page.Count();
    page = l.page.ptr[static_cast<std::size_t>(l.idx)];
  }
}

namespace {
// One load per 512 bytes of file plus room for a few full descents; a 1 MB file allows 2048 +
// 4·kMaxDepth + 8 loads.
std::int64_t WalkBudget(TIndexFile& f) { return f.FileSize() / 512 + 4 * TIndexTag::kMaxDepth + 8; }
}  // namespace

// stamp records changes_, so a path can later be told from an older tree. In a shared file the
// header is reread for the current root. An empty first leaf moves on with Next, and a tree with
// no entries leaves an empty path.
void TIndexTag::First(TIndexPath& path) {
  path.stamp = changes_;
  if (file_.IsShared()) ReadHeader();
  path.levels.clear();
  path.budget = WalkBudget(file_);
  path.direction = 1;
  DescendFrom(path, root_, true);
  if (path.levels.back().page.Count() == 0 && !Next(path)) path.levels.clear();
}

void TIndexTag::Last(TIndexPath& path) {
  path.stamp = changes_;
  if (file_.IsShared()) ReadHeader();
  path.levels.clear();
  path.budget = WalkBudget(file_);
  path.direction = -1;
  DescendFrom(path, root_, false);
  if (path.levels.back().page.Count() == 0 && !Prior(path)) path.levels.clear();
}

bool TIndexTag::Next(TIndexPath& path) {
  if (!path.Valid()) return false;
  // The budget is renewed when the direction turns, so a walk that goes back and forth is measured
  // per direction.
  if (path.direction != 1) {
    path.direction = 1;
    path.budget = WalkBudget(file_);
  }
  // idx may now equal Count; the loop below then climbs.
  path.levels.back().idx++;
  for (;;) {
    auto& leaf = path.levels.back();
    if (leaf.idx >= 0 && leaf.idx < leaf.page.Count()) return true;
    // Climb to the first level that has a pointer to the right, then go down its left edge.
    path.levels.pop_back();
    // A level whose idx already reaches its last pointer (idx == Count) has no pointer to the
    // right, so it is dropped as well.
    while (!path.levels.empty() && path.levels.back().idx >= path.levels.back().page.Count())
      path.levels.pop_back();
    if (path.levels.empty()) return false;
    auto& l = path.levels.back();
    l.idx++;
    DescendFrom(path, l.page.ptr[static_cast<std::size_t>(l.idx)], true);
  }
}

bool TIndexTag::Prior(TIndexPath& path) {
  if (!path.Valid()) return false;
  if (path.direction != -1) {
    path.direction = -1;
    path.budget = WalkBudget(file_);
  }
  path.levels.back().idx--;
  for (;;) {
    auto& leaf = path.levels.back();
    if (leaf.idx >= 0 && leaf.idx < leaf.page.Count()) return true;
    path.levels.pop_back();
    while (!path.levels.empty() && path.levels.back().idx <= 0) path.levels.pop_back();
    if (path.levels.empty()) return false;
    auto& l = path.levels.back();
    l.idx--;
    DescendFrom(path, l.page.ptr[static_cast<std::size_t>(l.idx)], false);
  }
}

// key points into the path's copy of the page and stays valid only until the path moves.
bool TIndexTag::Entry(const TIndexPath& path, const unsigned char*& key, std::uint32_t& recno) const {
  if (!path.Valid()) return false;
  const auto& l = path.levels.back();
  if (l.idx < 0 || l.idx >= l.page.Count()) return false;
  key = KeyAt(l.page, l.idx, key_length_);
  recno = l.page.ptr[static_cast<std::size_t>(l.idx)];
  return true;
}

// Finds the first entry whose first prefix bytes are not below key. Each page is scanned to its
// first key not below the search key. An inner key is the largest key under the pointer at the
// same index, so that pointer leads to the match: inner keys B and D with a search for C go to
// pointer 1.
void TIndexTag::LowerBound(TIndexPath& path, const unsigned char* key, std::size_t prefix) {
  path.stamp = changes_;
  if (file_.IsShared()) ReadHeader();
  path.levels.clear();
  path.budget = WalkBudget(file_);
  path.direction = 1;
  std::uint32_t page = root_;
  for (;;) {
    Load(path, page);
    auto& l = path.levels.back();
    const int n = l.page.Count();
    int i = 0;
    while (i < n && order_.ComparePrefix(KeyAt(l.page, i, key_length_), key, prefix) < 0) ++i;
    l.idx = i;
    if (l.page.leaf) break;
    page = l.page.ptr[static_cast<std::size_t>(i)];
  }
  // Past the end of this leaf: the entry sought starts the next one.
  auto& leaf = path.levels.back();
  if (leaf.idx >= leaf.page.Count()) {
    leaf.idx--;
    // No further leaf means no entry lies at or after the key, and the path is left empty.
    if (!Next(path)) path.levels.clear();
  }
}

// Positions on the entry with exactly this key and record. Equal keys lie together, so it steps
// through them until the record matches or the key changes.
bool TIndexTag::Refind(TIndexPath& path, const unsigned char* key, std::uint32_t recno) {
  LowerBound(path, key, static_cast<std::size_t>(key_length_));
  const unsigned char* k;
  std::uint32_t r;
  while (Entry(path, k, r)) {
    if (Compare(k, key) != 0) return false;
    if (r == recno) return true;
    if (!Next(path)) return false;
  }
  return false;
}

// Returns the record of the first entry with this key, or 0 when there is none. Stored records are
// 1-based, so 0 never names a holder.
std::uint32_t TIndexTag::FindKey(const unsigned char* key) {
  TIndexPath path;
  LowerBound(path, key, static_cast<std::size_t>(key_length_));
  const unsigned char* k;
  std::uint32_t r;
  if (Entry(path, k, r) && Compare(k, key) == 0) return r;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Changing the tree

void TIndexTag::PropagateMax(TIndexPath& path, int level, const unsigned char* key) {
  std::vector<unsigned char> copy(key, key + key_length_);
  for (int l = level - 1; l >= 0; --l) {
    auto& lv = path.levels[static_cast<std::size_t>(l)];
    if (lv.idx < lv.page.Count()) {
      std::memcpy(lv.page.keys.data() + static_cast<std::size_t>(lv.idx) * static_cast<std::size_t>(key_length_),
                  copy.data(), copy.size());
      lv.dirty = true;
      return;
    }
  }
}

// Splits an overfull page at its middle into itself and a new right page q. A leaf keeps the first
// half and passes its new largest key up. An inner page gives its middle key up and keeps mid + 1
// pointers: with 5 keys and 6 pointers, mid = 2, keys 0-1 and pointers 0-2 stay, key 2 goes up,
// and keys 3-4 with pointers 3-5 move to q.
void TIndexTag::SplitUpward(TIndexPath& path, int level) {
  auto& lv = path.levels[static_cast<std::size_t>(level)];
  TIndexPage& p = lv.page;
  const std::size_t kl = static_cast<std::size_t>(key_length_);
  const int n = p.Count();
  TIndexPage q;
  q.leaf = p.leaf;
  q.number = file_.AllocatePages(1);
  std::vector<unsigned char> sep;
  const int mid = n / 2;
  if (p.leaf) {
    q.ptr.assign(p.ptr.begin() + mid, p.ptr.end());
    q.keys.assign(p.keys.begin() + static_cast<std::ptrdiff_t>(mid * kl), p.keys.end());
    p.ptr.resize(static_cast<std::size_t>(mid));
    p.keys.resize(mid * kl);
    sep.assign(p.keys.end() - static_cast<std::ptrdiff_t>(kl), p.keys.end());
  } else {
    sep.assign(p.keys.begin() + static_cast<std::ptrdiff_t>(mid * kl),
               p.keys.begin() + static_cast<std::ptrdiff_t>((mid + 1) * kl));
    q.ptr.assign(p.ptr.begin() + mid + 1, p.ptr.end());
    q.keys.assign(p.keys.begin() + static_cast<std::ptrdiff_t>((mid + 1) * kl), p.keys.end());
    p.ptr.resize(static_cast<std::size_t>(mid + 1));
    p.keys.resize(mid * kl);
  }
  // q is written at once; p is only marked dirty, and FlushPath writes it.
  WritePage(q);
  lv.dirty = true;
  // Splitting the root makes a new root with one key and two pointers; the header is written at
  // flush time through header_dirty_.
  if (level == 0) {
    TIndexPage r;
    r.leaf = false;
    r.number = file_.AllocatePages(1);
    r.ptr = {p.number, q.number};
    r.keys = sep;
    WritePage(r);
    root_ = r.number;
    header_dirty_ = true;
    return;
  }
  auto& up = path.levels[static_cast<std::size_t>(level - 1)];
  const std::size_t j = static_cast<std::size_t>(up.idx);
  // The separator goes in front of the pointer to p, and q's pointer goes right after it, because
  // q holds the larger keys.
  up.page.keys.insert(up.page.keys.begin() + static_cast<std::ptrdiff_t>(j * kl), sep.begin(), sep.end());
  up.page.ptr.insert(up.page.ptr.begin() + static_cast<std::ptrdiff_t>(j + 1), q.number);
  up.dirty = true;
  // The parent can overflow in turn; an inner page is split once it has more than max_entries_ - 1
  // keys.
  if (up.page.Count() > max_entries_ - 1) SplitUpward(path, level - 1);
}

// Removes the pointer to the emptied page at level from its parent. The emptied page is not freed;
// it just stops being reachable.
void TIndexTag::RemoveEmpty(TIndexPath& path, int level) {
  const std::size_t kl = static_cast<std::size_t>(key_length_);
  auto& up = path.levels[static_cast<std::size_t>(level - 1)];
  TIndexPage& p = up.page;
  const int j = up.idx;
  const int n = p.Count();
  up.dirty = true;
  // A pointer that has its own key loses that key along with it.
  if (j < n) {
    p.keys.erase(p.keys.begin() + static_cast<std::ptrdiff_t>(j * static_cast<int>(kl)),
                 p.keys.begin() + static_cast<std::ptrdiff_t>((j + 1) * static_cast<int>(kl)));
    p.ptr.erase(p.ptr.begin() + j);
  } else if (n > 0) {
    // The last pointer goes: the one before it becomes the last, and its key (the new
    // largest key under this page) moves up to where this page is counted.
    std::vector<unsigned char> max(p.keys.end() - static_cast<std::ptrdiff_t>(kl), p.keys.end());
    p.keys.resize((static_cast<std::size_t>(n) - 1) * kl);
    p.ptr.pop_back();
    PropagateMax(path, level - 1, max.data());
  } else {
    // A parent with no keys had only this one pointer.
    p.ptr.clear();
  }
  // An emptied parent is removed from its own parent in turn; an emptied root becomes an empty
  // leaf.
  if (p.ptr.empty()) {
    if (level - 1 > 0) {
      RemoveEmpty(path, level - 1);
    } else {
      p.leaf = true;
      p.keys.clear();
    }
    return;
  }
  if (p.Count() == 0) {
    // An inner page with one pointer and no key: readers of other programs take such a page
    // for an empty one, so its only child takes its place.
    if (level - 1 == 0) {
      // The single-pointer page leaves the tree, so it is not marked for writing.
      root_ = p.ptr[0];
      header_dirty_ = true;
      up.dirty = false;
    } else {
      auto& g = path.levels[static_cast<std::size_t>(level - 2)];
      g.page.ptr[static_cast<std::size_t>(g.idx)] = p.ptr[0];
      g.dirty = true;
      up.dirty = false;
    }
  }
}

// Pages are written before the header, so a new root is published only after the pages it leads to
// are on disk; changes_ then advances, so paths made earlier can be known as old.
void TIndexTag::FlushPath(TIndexPath& path) {
  for (auto& l : path.levels)
    if (l.dirty) {
      WritePage(l.page);
      l.dirty = false;
    }
  if (header_dirty_) {
    PublishRoot();
    header_dirty_ = false;
  }
  ++changes_;
}

// Goes down to the place after all keys equal to this one and inserts there. It updates separators
// when the key becomes its leaf's largest, splits upward on overflow, then flushes. The TChange
// here nests inside a caller's TChange and only counts.
void TIndexTag::InsertEntry(const unsigned char* key, std::uint32_t recno) {
  TChange change(*this);
  TIndexPath path;
  path.budget = WalkBudget(file_);
  std::uint32_t page = root_;
  const std::size_t kl = static_cast<std::size_t>(key_length_);
  for (;;) {
    Load(path, page);
    auto& l = path.levels.back();
    const int n = l.page.Count();
    // After the keys equal to it, so that equal keys keep the order they came in.
    int i = 0;
    while (i < n && Compare(KeyAt(l.page, i, key_length_), key) <= 0) ++i;
    l.idx = i;
    if (l.page.leaf) break;
    page = l.page.ptr[static_cast<std::size_t>(i)];
  }
  const int level = static_cast<int>(path.levels.size()) - 1;
  auto& leaf = path.levels.back();
  const int i = leaf.idx;
  leaf.page.keys.insert(leaf.page.keys.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(i) * kl), key, key + kl);
  leaf.page.ptr.insert(leaf.page.ptr.begin() + i, recno);
  leaf.dirty = true;
  // The key went in at the end, so the leaf's largest key changed.
  if (i == leaf.page.Count() - 1) PropagateMax(path, level, key);
  if (leaf.page.Count() > max_entries_) SplitUpward(path, level);
  FlushPath(path);
}

// Returns false, touching nothing, when the key and record are not found.
bool TIndexTag::DeleteEntry(const unsigned char* key, std::uint32_t recno) {
  TChange change(*this);
  TIndexPath path;
  if (!Refind(path, key, recno)) return false;
  const std::size_t kl = static_cast<std::size_t>(key_length_);
  const int level = static_cast<int>(path.levels.size()) - 1;
  auto& leaf = path.levels.back();
  const int i = leaf.idx;
  leaf.page.keys.erase(leaf.page.keys.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(i) * kl),
                       leaf.page.keys.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(i + 1) * kl));
  leaf.page.ptr.erase(leaf.page.ptr.begin() + i);
  leaf.dirty = true;
  const int n = leaf.page.Count();
  // An emptied leaf below the root is unlinked from its parent; an emptied root leaf simply stays
  // as an empty root.
  if (n == 0 && level > 0) {
    RemoveEmpty(path, level);
  } else if (i == n && n > 0) {
    std::vector<unsigned char> max(leaf.page.keys.end() - static_cast<std::ptrdiff_t>(kl), leaf.page.keys.end());
    PropagateMax(path, level, max.data());
  }
  FlushPath(path);
  return true;
}

// Points the tag at a fresh empty leaf and publishes it; the old pages stay in the file,
// unreachable.
void TIndexTag::Clear() {
  TChange change(*this);
  TIndexPage root;
  root.number = file_.AllocatePages(1);
  WritePage(root);
  root_ = root.number;
  PublishRoot();
  ++changes_;
}

void TIndexTag::PublishRoot() {
  // In a file nobody else shares, the whole header is rewritten.
  if (!file_.IsShared()) {
    WriteHeader();
    return;
  }
  // Other programs read the header without a lock: only the root (and the page counter
  // beside it in a single-index file) changes, in one small write, so that a reader meets
  // either the old root or the new one and never a header being rewritten.
  unsigned char v[8];
  Put32(v, root_);
  Put32(v + 4, file_.next_free_);
  // 4 bytes in a multiple-index file, whose page counter lives in the file header instead; 8 in a
  // single-index file.
  file_.WriteAt(file_.PageOffset(header_page_), v, file_.IsMultiple() ? 4 : 8);
}

namespace {

// An array for the keys of a bulk build, taken straight from the system with huge pages
// asked for: with 4 KB pages the arrays of a million keys cost thousands of page faults,
// which on a virtual machine take longer than the sort. Pages are zero until written, and
// only those touched are ever made.
template <class T>
class TBuildArray {
 public:
  TBuildArray() = default;
  // Maps count elements of anonymous memory. From 2 MB on it maps 2 MB extra so that the start can
  // move up to a 2 MB boundary. A failed map throws std::bad_alloc, as new would. A count of 0
  // maps nothing and leaves data() null.
  explicit TBuildArray(std::size_t count) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (count == 0) return;
    mapped_ = count * sizeof(T) + (count * sizeof(T) >= kHuge ? kHuge : 0);
    void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<char*>(m);
    char* at = base_;
    if (mapped_ > count * sizeof(T)) {
      // Huge pages cover only aligned stretches: start at one.
      at = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(base_) + kHuge - 1) & ~(kHuge - 1));
      // madvise is only a hint and its result is not checked; the memory works the same without
      // huge pages.
      madvise(at, mapped_ - static_cast<std::size_t>(at - base_), MADV_HUGEPAGE);
    }
    data_ = reinterpret_cast<T*>(at);
  }
  ~TBuildArray() {
    // Unmaps the whole mapping from base_, not from the aligned data_.
    if (base_) munmap(base_, mapped_);
  }
  // Swapping with the default members leaves the source empty.
  TBuildArray(TBuildArray&& o) noexcept { *this = std::move(o); }
  // Assignment swaps, so the old mapping moves to the source and is unmapped when that dies; this
  // is how assigning {} releases an array.
  TBuildArray& operator=(TBuildArray&& o) noexcept {
    std::swap(base_, o.base_);
    std::swap(mapped_, o.mapped_);
    std::swap(data_, o.data_);
    return *this;
  }
  T* data() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }

 private:
  char* base_ = nullptr;
  std::size_t mapped_ = 0;
  T* data_ = nullptr;
};

}  // namespace

namespace {

// A key of a bulk build while it is sorted: eight bytes of its ordinal read as a big-endian
// number (so that comparing numbers compares bytes), its record, and its place among the
// collected keys.
struct TSortItem {
  // The first eight ordinal bytes, from HeadOf.
  std::uint64_t head;
  std::uint32_t recno;
  // Index of the key in the run's key array; used to find its bytes and its ordinal tail.
  std::uint32_t at;
};

// Packs the first eight ordinal bytes big-endian into a number, zero-padding a shorter key. Bytes
// 41 42 with length 2 give 0x4142000000000000, so comparing numbers agrees with memcmp.
std::uint64_t HeadOf(const unsigned char* ordinal, std::size_t length) {
  if (length >= 8) {
    std::uint64_t v;
    std::memcpy(&v, ordinal, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }
  std::uint64_t h = 0;
  for (std::size_t b = 0; b < 8; ++b) h = h << 8 | (b < length ? ordinal[b] : 0);
  return h;
}

// Ordinal bytes beyond the first eight, per key, for keys longer than a head.
struct TOrdinalTails {
  const unsigned char* bytes;
  std::size_t key_length;
  // Tails start at ordinal byte 8, hence from - 8; from is always at least 8.
  const unsigned char* At(std::uint32_t at, std::size_t from) const {
    return bytes + static_cast<std::size_t>(at) * (key_length - 8) + (from - 8);
  }
};

// Stable radix sort on the heads, a byte at a time from the last: items with equal heads
// keep the order they came in. Bytes that are the same in every item cost no pass.
void RadixSortHeads(TSortItem* a, TSortItem* spare, std::size_t n) {
  // One pass builds all eight byte histograms, then each byte is sorted from the least significant
  // up.
  std::array<std::array<std::uint32_t, 256>, 8> count{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t h = a[i].head;
    for (int b = 0; b < 8; ++b) ++count[static_cast<std::size_t>(b)][(h >> (8 * b)) & 0xFF];
  }
  TSortItem* from = a;
  TSortItem* to = spare;
  for (int b = 0; b < 8; ++b) {
    auto& c = count[static_cast<std::size_t>(b)];
    // A byte is skipped when the first item's value there has count n, which means every item
    // shares it.
    if (c[(from[0].head >> (8 * b)) & 0xFF] == n) continue;
    std::uint32_t sum = 0;
    // Turns counts into start offsets; counts 2, 0, 3 become 0, 2, 2.
    for (std::uint32_t& v : c) {
      const std::uint32_t k = v;
      v = sum;
      sum += k;
    }
    for (std::size_t i = 0; i < n; ++i) to[c[(from[i].head >> (8 * b)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  // After an odd number of passes the result lies in spare and is copied back.
  if (from != a) std::memcpy(a, from, n * sizeof(TSortItem));
}

// Sorts items in record order whose ordinals agree before byte `offset` and whose heads hold
// the ordinal bytes from `offset` on: by head, then each run of equal heads by the next
// eight bytes, and so on. Equal ordinals end in record order.
void SortByOrdinal(TSortItem* a, TSortItem* spare, std::size_t n, std::size_t offset, const TOrdinalTails& tails) {
  // Under 512 items std::sort compares the head, then the rest of the ordinal, then the record
  // number. Above that, a radix sort orders the heads, then each run of equal heads is refilled
  // with its next eight ordinal bytes and sorted one level down. Both routes give the same order.
  const std::size_t next = offset + 8;
  const bool more = next < tails.key_length;
  // Below this a comparison sort beats the fixed cost of the radix passes.
  constexpr std::size_t kRadixFrom = 512;
  if (n < kRadixFrom) {
    std::sort(a, a + n, [&](const TSortItem& x, const TSortItem& y) {
      if (x.head != y.head) return x.head < y.head;
      if (more) {
        const int c = std::memcmp(tails.At(x.at, next), tails.At(y.at, next), tails.key_length - next);
        if (c != 0) return c < 0;
      }
      // The record number breaks the last tie, keeping equal keys in record order as the stable
      // radix passes do for items that arrive in record order.
      return x.recno < y.recno;
    });
    return;
  }
  RadixSortHeads(a, spare, n);
  if (!more) return;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && a[j].head == a[i].head) ++j;
    if (j - i > 1) {
      for (std::size_t k = i; k < j; ++k) a[k].head = HeadOf(tails.At(a[k].at, next), tails.key_length - next);
      SortByOrdinal(a + i, spare, j - i, next, tails);
    }
    i = j;
  }
}

}  // namespace

// The keys of one index collected from the records, in record order, and given back in
// index order (equal keys in record order). Keys are gathered in runs that fit a fixed
// memory budget; a run is sorted in memory, and when the keys outgrow one run each sorted
// run goes to a temporary file (removed by the system when closed, also after a crash) and
// the runs are merged as they are read. So a build needs about the budget whatever the
// number of records.
struct TCollectedKeys {
  // capacity_ is the number of keys one run holds: the budget over the bytes a key costs, at most
  // the record count and at least 1. With a 16-byte TSortItem a 10-byte key costs 10 + 4 + 32 + 2
  // = 48 bytes, so a budget of 48 << 20 bytes holds 1,048,576 keys.
  TCollectedKeys(const indexkey::TKeyOrder& order, std::size_t key_length, std::size_t budget, std::size_t records)
      : order_(&order), kl_(key_length) {
    // Per key while a run is sorted: the key, its record, a sort item and its spare, and the
    // ordinal bytes beyond a head.
    const std::size_t per_key = kl_ + 4 + 2 * sizeof(TSortItem) + (kl_ > 8 ? kl_ - 8 : 0);
    capacity_ = std::max<std::size_t>(std::min(records, budget / per_key), 1);
  }
  ~TCollectedKeys() { Release(); }
  TCollectedKeys(TCollectedKeys&&) = default;
  TCollectedKeys& operator=(TCollectedKeys&&) = delete;

  // Room for the next key of record `recno`; the caller writes the key's bytes there.
  unsigned char* Add(std::uint32_t recno) {
    // The arrays are mapped only with the first key, so a tag with no keys costs no memory.
    if (!keys_.data()) {
      keys_ = TBuildArray<unsigned char>(capacity_ * kl_);
      recnos_ = TBuildArray<std::uint32_t>(capacity_);
    }
    // A full run is sorted and spilled before the next key takes slot 0.
    if (filled_ == capacity_) Spill();
    recnos_[filled_] = recno;
    ++total_;
    return keys_.data() + filled_++ * kl_;
  }
  std::size_t Count() const { return total_; }
  // Gives back the memory and the temporary files.
  void Release() {
    // Closing a tmpfile also deletes it; assigning {} unmaps each array.
    for (TRun& r : runs_)
      if (r.file) std::fclose(r.file);
    runs_.clear();
    heap_.clear();
    keys_ = {};
    recnos_ = {};
    items_ = {};
    filled_ = at_ = 0;
  }

  // Ends the collecting: sorts the last run (or spills it beside the others).
  void Finish(const std::string& file_name) {
    // file_name_ is kept for the error messages of later reads.
    file_name_ = file_name;
    // With no spilled runs the keys stay in memory and are sorted in place. Otherwise the
    // remainder becomes a run of its own and the key arrays are dropped, because Next then reads
    // only from the runs.
    if (!runs_.empty()) {
      if (filled_ > 0) Spill();
      keys_ = {};
      recnos_ = {};
    } else {
      SortRun();
    }
    Rewind();
  }
  // Back to the first key in index order.
  void Rewind() {
    // Each run file is reread from its start and its first chunk loaded; runs with entries go into
    // the heap. BulkLoad calls this between its counting pass and its writing pass.
    at_ = 0;
    if (runs_.empty()) return;
    heap_.clear();
    for (std::size_t r = 0; r < runs_.size(); ++r) {
      TRun& run = runs_[r];
      if (std::fseek(run.file, 0, SEEK_SET) != 0) Fail("cannot read back a sorted run");
      run.left = run.count;
      run.buf.resize(kChunkEntries * EntrySize());
      run.pos = run.got = 0;
      if (Advance(run)) heap_.push_back(r);
    }
    std::make_heap(heap_.begin(), heap_.end(), LaterFn());
  }
  // The next key in index order; false after the last.
  bool Next(const unsigned char*& key, std::uint32_t& recno) {
    // Keys from memory point into keys_. Keys from runs are copied to last_, so in both cases the
    // key holds only until the next call.
    if (runs_.empty()) {
      if (at_ >= filled_) return false;
      const TSortItem& item = items_[at_++];
      key = keys_.data() + static_cast<std::size_t>(item.at) * kl_;
      recno = item.recno;
      return true;
    }
    if (heap_.empty()) return false;
    // pop_heap moves the run with the smallest current key to the back; once its entry is taken,
    // the run goes back into the heap if it has more.
    std::pop_heap(heap_.begin(), heap_.end(), LaterFn());
    TRun& run = runs_[heap_.back()];
    // A spilled entry holds the ordinal, the key, then the 4-byte record.
    const unsigned char* e = run.buf.data() + run.pos * EntrySize();
    last_.assign(e + kl_, e + 2 * kl_);
    std::memcpy(&recno, e + 2 * kl_, 4);
    key = last_.data();
    ++run.pos;
    if (Advance(run)) std::push_heap(heap_.begin(), heap_.end(), LaterFn());
    else heap_.pop_back();
    return true;
  }

 private:
  // Entries read or written per file call.
  static constexpr std::size_t kChunkEntries = 4096;
  struct TRun {
    std::FILE* file = nullptr;
    std::size_t count = 0, left = 0;
    std::vector<unsigned char> buf;
    std::size_t pos = 0, got = 0;
  };
  // A spilled entry: the key's ordinal (for merging), the key, the record.
  std::size_t EntrySize() const { return 2 * kl_ + 4; }
  [[noreturn]] void Fail(const std::string& why) const {
    // Every run read or write error becomes an index write error naming the index file.
    throw EDbfError(index_messages::kIndexWriteError, file_name_, why);
  }
  // Makes sure the run's current entry is in its buffer; false when the run is used up.
  bool Advance(TRun& run) {
    // Loads the next chunk only once the buffer is used up; a short read throws rather than
    // merging fewer keys.
    if (run.pos < run.got) return true;
    if (run.left == 0) return false;
    const std::size_t want = std::min(run.left, kChunkEntries);
    if (std::fread(run.buf.data(), EntrySize(), want, run.file) != want) Fail("cannot read back a sorted run");
    run.left -= want;
    run.got = want;
    run.pos = 0;
    return true;
  }
  // Orders the heap so that the run with the smallest current key is on top; equal keys
  // come from the earlier run, which holds the earlier records.
  struct Later {
    const TCollectedKeys* self = nullptr;
    // The std heap functions keep the largest on top, so the order is reversed: a ranks below b
    // when b compares smaller.
    bool operator()(std::size_t a, std::size_t b) const { return self->Compare(b, a) < 0; }
  };
  Later LaterFn() const { return Later{this}; }
  // Compares the runs' current ordinals with memcmp, the same byte order the in-memory sort uses;
  // equal ordinals go to the lower run index.
  int Compare(std::size_t a, std::size_t b) const {
    const TRun& x = runs_[a];
    const TRun& y = runs_[b];
    const int c = std::memcmp(x.buf.data() + x.pos * EntrySize(), y.buf.data() + y.pos * EntrySize(), kl_);
    if (c != 0) return c;
    return a < b ? -1 : a > b ? 1 : 0;
  }
  // Computes each key's ordinal once. Its first eight bytes go into the item and the rest into
  // tail_bytes, then the items are sorted. The keys themselves never move; items find them through
  // at.
  void SortRun() {
    const std::size_t count = filled_;
    items_ = TBuildArray<TSortItem>(count);
    TBuildArray<unsigned char> tail_bytes(kl_ > 8 ? count * (kl_ - 8) : 0);
    std::array<unsigned char, TDbfIndexParser::kMaxKeyLength> ordinal;
    for (std::size_t i = 0; i < count; ++i) {
      order_->Ordinal(keys_.data() + i * kl_, ordinal.data());
      items_[i] = {HeadOf(ordinal.data(), kl_), recnos_[i], static_cast<std::uint32_t>(i)};
      if (kl_ > 8) std::memcpy(tail_bytes.data() + i * (kl_ - 8), ordinal.data() + 8, kl_ - 8);
    }
    // Keys come in record order, which the radix passes keep for equal keys.
    TBuildArray<TSortItem> spare(count);
    SortByOrdinal(items_.data(), spare.data(), count, 0, TOrdinalTails{tail_bytes.data(), kl_});
  }
  void Spill() {
    // Sorts the run, then writes it in sorted order to a new tmpfile, 4096 entries per write.
    // filled_ returns to 0 so that the next run reuses the same arrays.
    SortRun();
    TRun run;
    run.file = std::tmpfile();
    if (!run.file) Fail("cannot make a temporary file for sorting keys");
    runs_.push_back(std::move(run));
    TRun& r = runs_.back();
    std::vector<unsigned char> out(kChunkEntries * EntrySize());
    std::size_t n = 0;
    for (std::size_t i = 0; i < filled_; ++i) {
      unsigned char* e = out.data() + n * EntrySize();
      const unsigned char* key = keys_.data() + static_cast<std::size_t>(items_[i].at) * kl_;
      order_->Ordinal(key, e);
      std::memcpy(e + kl_, key, kl_);
      std::memcpy(e + 2 * kl_, &items_[i].recno, 4);
      // A chunk is written when it is full or when it holds the last entry.
      if (++n == kChunkEntries || i + 1 == filled_) {
        if (std::fwrite(out.data(), EntrySize(), n, r.file) != n) Fail("cannot write a sorted run (disk full?)");
        n = 0;
      }
    }
    r.count = filled_;
    filled_ = 0;
    items_ = {};
  }

  const indexkey::TKeyOrder* order_;
  std::size_t kl_;
  std::size_t capacity_ = 0;
  TBuildArray<unsigned char> keys_;
  TBuildArray<std::uint32_t> recnos_;
  TBuildArray<TSortItem> items_;
  std::size_t filled_ = 0, total_ = 0, at_ = 0;
  std::vector<TRun> runs_;
  std::vector<std::size_t> heap_;
  std::vector<unsigned char> last_;
  std::string file_name_;
};

// Writes a whole new tree from the sorted keys into fresh pages and then points the header at its
// root; the pages of the old tree stay where they are.
void TIndexTag::BulkLoad(TCollectedKeys& collected) {
  TChange change(*this);
  const std::size_t kl = static_cast<std::size_t>(key_length_);
  // Equal keys in a unique index: the first record keeps the key; in a distinct index the
  // rebuild stops, naming the key, and the index stays empty with its definition. The keys
  // are counted first, so that the pages can be filled evenly.
  std::size_t count = collected.Count();
  if (options_.Unique) {
    std::vector<unsigned char> prev(kl);
    std::uint32_t prev_recno = 0;
    const unsigned char* key;
    std::uint32_t recno;
    count = 0;
    while (collected.Next(key, recno)) {
      // Duplicates are next to each other because the keys arrive sorted.
      if (count > 0 && Compare(prev.data(), key) == 0) {
        if (options_.Primary) {
          // Clear runs inside the TChange already held and publishes an empty root before the
          // exception leaves.
          Clear();
          throw EDbfKeyViolation(DbfFormat(index_messages::kRebuildDuplicate, name_.c_str(), expression_.c_str(),
                                           KeyDisplay(key).c_str()),
                                 file_.FileName(), DbfFormat("records %u and %u", prev_recno, recno));
        }
        continue;
      }
      std::memcpy(prev.data(), key, kl);
      prev_recno = recno;
      ++count;
    }
    collected.Rewind();
  }
  // The keys in index order, the later of equal keys left out in a unique index.
  std::vector<unsigned char> last_key(kl);
  bool have_last = false;
  auto next_key = [&](const unsigned char*& key, std::uint32_t& recno) {
    for (;;) {
      // Running out means this pass met fewer distinct keys than the counting pass did.
      if (!collected.Next(key, recno)) throw EDbfError(index_messages::kCorrupt, file_.FileName(), "the sorted keys ran out");
      if (options_.Unique && have_last && Compare(last_key.data(), key) == 0) continue;
      if (options_.Unique) {
        std::memcpy(last_key.data(), key, kl);
        have_last = true;
      }
      return;
    }
  };

  // No keys at all: an empty leaf becomes the root.
  if (count == 0) {
    TIndexPage root;
    root.number = file_.AllocatePages(1);
    WritePage(root);
    root_ = root.number;
    PublishRoot();
    ++changes_;
    return;
  }
  // Pages are encoded straight into a buffer of about a megabyte and written a buffer at a
  // time; each level's pages follow each other in the file.
  const bool multiple = file_.IsMultiple();
  const std::size_t psize = static_cast<std::size_t>(file_.PageSize());
  // Consecutive pages are per_page numbers apart, because page numbers count units of PageUnit
  // bytes.
  const std::size_t per_page = static_cast<std::size_t>(file_.PageSize() / file_.PageUnit());
  const std::size_t len = static_cast<std::size_t>(entry_length_);
  const std::size_t first_entry = multiple ? 8 : 4;
  // About 1 MB of pages per write; with 512-byte pages that is 2048 pages.
  const std::size_t chunk_pages = (std::size_t{1} << 20) / psize;
  std::vector<unsigned char> buf(chunk_pages * psize);
  // An entry: a multiple-index file has the record (leaf) or lower page, then the key; a
  // single-index file the lower page, the record, then the key.
  auto put_entry = [&](unsigned char* page, std::size_t i, std::uint32_t pointer, bool leaf, const unsigned char* key) {
    unsigned char* e = page + first_entry + i * len;
    if (multiple) {
      Put32(e, pointer);
      std::memcpy(e + 4, key, kl);
    } else {
      Put32(e + (leaf ? 4 : 0), pointer);
      std::memcpy(e + 8, key, kl);
    }
  };
  struct Child {
    std::uint32_t page;
  };
  // The largest key below each child of the level being written, and of the level made.
  std::vector<unsigned char> max_keys, made_max;
  // Writes `pages` pages of one level, filled evenly from `entries` children or records;
  // `fill` encodes entries [from, to) into a zeroed page.
  auto write_level = [&](std::size_t entries, std::size_t per, auto&& fill) {
    const std::size_t pages = (entries + per - 1) / per;
    std::vector<Child> made(pages);
    made_max.assign(pages * kl, 0);
    const std::uint32_t first = file_.AllocatePages(static_cast<int>(pages));
    for (std::size_t p0 = 0; p0 < pages; p0 += chunk_pages) {
      const std::size_t in_chunk = std::min(chunk_pages, pages - p0);
      std::memset(buf.data(), 0, in_chunk * psize);
      for (std::size_t p = p0; p < p0 + in_chunk; ++p) {
        const std::size_t from = entries * p / pages;
        const std::size_t to = entries * (p + 1) / pages;
        made[p] = {first + static_cast<std::uint32_t>(p * per_page)};
        std::memcpy(made_max.data() + p * kl, fill(buf.data() + (p - p0) * psize, from, to), kl);
      }
      file_.WriteAt(file_.PageOffset(first + static_cast<std::uint32_t>(p0 * per_page)), buf.data(), in_chunk * psize);
    }
    return made;
  };
  // Leaves, filled evenly from the keys in index order; pages are made in order.
  std::vector<Child> level =
      write_level(count, static_cast<std::size_t>(max_entries_), [&](unsigned char* page, std::size_t from, std::size_t to) {
        // The leaf fill returns the last key it wrote, which is the largest key on that leaf.
        Put32(page, static_cast<std::uint32_t>(to - from));
        const unsigned char* key = nullptr;
        std::uint32_t recno = 0;
        for (std::size_t i = from; i < to; ++i) {
          next_key(key, recno);
          put_entry(page, i - from, recno, true, key);
        }
        return key;
      });
  max_keys.swap(made_max);
  // Inner levels: at most max pointers (max - 1 keys) per page, spread evenly.
  while (level.size() > 1) {
    level = write_level(level.size(), static_cast<std::size_t>(max_entries_), [&](unsigned char* page, std::size_t from, std::size_t to) {
      // An inner page over children [from, to) writes to - from - 1 keys, each the largest key
      // under its child, then the last child's pointer with no key; the page's own largest key is
      // that of its last child.
      const std::size_t n = to - from - 1;
      Put32(page, static_cast<std::uint32_t>(n));
      for (std::size_t i = 0; i < n; ++i) put_entry(page, i, level[from + i].page, false, max_keys.data() + (from + i) * kl);
      Put32(page + first_entry + n * len, level[to - 1].page);
      return static_cast<const unsigned char*>(max_keys.data() + (to - 1) * kl);
    });
    max_keys.swap(made_max);
  }
  root_ = level[0].page;
  PublishRoot();
  ++changes_;
}

// =======================================================================================
// TIndexFile

TIndexFile::TIndexFile(std::string file_name, TDbfFile& table)
    : TPagedFile(std::move(file_name)), table_(table) {
  // The extension alone decides between the multiple and single layouts.
  multiple_ = HasMdxExtension(FileName());
}

TIndexFile::~TIndexFile() {
  try {
    // A destructor must not throw, so close errors are dropped here.
    Close();
  } catch (...) {
  }
}

void TIndexFile::Corrupt(const std::string& detail) const {
  throw EDbfError(index_messages::kCorrupt, FileName(), detail);
}

bool TIndexFile::PageInFile(std::uint32_t number) {
  const std::uint32_t first = multiple_ ? kMdxFirstPage : 1;
  if (number < first) return false;
  // Multiple-index pages start at kMdxFirstPage and single-index pages at 1; a page must end
  // within the file.
  return PageOffset(number) + PageSize() <= FileSize();
}

bool TIndexFile::IsTagHeaderPage(std::uint32_t number) const {
  // In a single-index file page 0 is the only header.
  if (!multiple_) return number == 0;
  for (const auto& t : tags_)
    if (t->header_page_ == number) return true;
  return false;
}

// Returns the first of `pages` consecutive pages and writes the new counter at once, so programs
// that allocate later start past them. With next_free_ 7, a file of 8 blocks and per 2, one page
// gives first 8 and a counter of 10.
std::uint32_t TIndexFile::AllocatePages(int pages) {
  const std::uint32_t per = static_cast<std::uint32_t>(PageSize() / PageUnit());
  const std::uint32_t in_file = static_cast<std::uint32_t>(
      std::min<std::int64_t>((FileSize() + 511) / 512, 0x7FFFFFFF));
  // Never hand out a page that already holds something, whatever the header says.
  std::uint32_t first = std::max(next_free_, in_file);
  // A multiple-index file starts every allocation on an even number.
  if (multiple_ && first % 2 != 0) ++first;
  const std::uint64_t end = std::uint64_t(first) + std::uint64_t(per) * std::uint64_t(pages);
  // The limit keeps page numbers within 0x7FFFFFFF; past it the write fails and the counter does
  // not move.
  if (end > 0x7FFFFFFFu) throw EDbfWriteError(index_messages::kIndexWriteError, FileName(), "the index is full");
  next_free_ = static_cast<std::uint32_t>(end);
  unsigned char v[4];
  Put32(v, next_free_);
  // The counter is at byte 32 in a multiple-index file and byte 4 in a single-index file.
  WriteAt(multiple_ ? 32 : 4, v, 4);
  return first;
}

void TIndexFile::LockForChange() {
  // Only the outermost call locks, and only in a shared file. After locking it rereads the stored
  // counter, since another program may have allocated pages meanwhile; next_free_ is never
  // lowered.
  if (change_depth_++ > 0 || !IsShared()) return;
  try {
    if (!LockPage(0, true)) throw EDbfError("Timed out waiting for a lock.", FileName());
    unsigned char v[4];
    if (ReadAt(multiple_ ? 32 : 4, v, 4) == 4) next_free_ = std::max(next_free_, Get32(v));
  } catch (...) {
    // A failed lock undoes the count, so the caller's guard does not unlock what was never locked.
    --change_depth_;
    throw;
  }
}

void TIndexFile::UnlockAfterChange() {
  // Unlocks only when the outermost change ends.
  if (--change_depth_ > 0 || !IsShared()) return;
  UnlockPage(0);
}

int TIndexFile::TagCapacity() const {
  if (!multiple_) return 1;
  // Tag entries start one entry length past byte 512, so the first slot is never used. 32-byte
  // entries give 1536/32 - 1 = 47 slots, within the cap of kMaxTags.
  return std::min(kMaxTags, (kMdxHeaderSize - 512) / tag_entry_length_ - 1);
}

// Any EDbfError during opening drops all tags, closes the file and rethrows as one error naming
// the file, with the inner message as its detail.
void TIndexFile::Open(TPagedFileMode mode) {
  try {
    OpenFile(mode);
    SetRecordSize(512);
    SetRecordsAfterHeader(false);
    SetVirtualLocks(false);
    tags_.clear();
    if (multiple_) {
      ReadFileHeader();
      ReadTagTable();
    } else {
      if (FileSize() < 1024) Corrupt("the file is shorter than its header and one page");
      auto tag = std::make_unique<TIndexTag>(*this, BaseName(FileName()), 0);
      tags_.push_back(std::move(tag));
    }
    for (auto& t : tags_) {
      unsigned char h[256];
      if (ReadAt(PageOffset(t->header_page_), h, sizeof h) != sizeof h) Corrupt(t->name_ + ": the index header is cut off");
      const int key_length = Get16(h + 12);
      if (key_length < 1 || key_length > TDbfIndexParser::kMaxKeyLength)
        Corrupt(DbfFormat("%s: key length %d", t->name_.c_str(), key_length));
      // The key type comes from the tag table entry in a multiple-index file, falling back to byte
      // 9 of the tag header; in a single-index file it comes from byte 16.
      char type = multiple_ ? t->stored_type_ : (Get16(h + 16) != 0 ? 'N' : 'C');
      if (multiple_ && type != 'C' && type != 'N') type = static_cast<char>(h[9]);
      // A numeric key must have exactly the length its encoding writes.
      if (type == 'N' && key_length != (multiple_ ? indexkey::kBcdKeyLength : 8))
        Corrupt(DbfFormat("%s: numeric key of %d bytes", t->name_.c_str(), key_length));
      std::string expression(reinterpret_cast<const char*>(h + 24), strnlen(reinterpret_cast<const char*>(h + 24), kExpressionSpace - 1));
      while (!expression.empty() && expression.back() == ' ') expression.pop_back();
      TIndexOptions options = StoredOptions(h, multiple_);
      options.Expression = true;
      t->Define(expression, options, key_length, type == 'N' ? 'N' : 'C');
      // The stored layout wins over the computed one, as long as it is sound.
      const int pointer = multiple_ ? 4 : 8;
      const int entry = Get16(h + 18);
      const int room = PageSize() - (multiple_ ? 8 : 4);
      // An entry must hold the key and the pointer, and a page must hold at least three entries.
      if (entry < key_length + pointer || entry > room / 3)
        Corrupt(DbfFormat("%s: entry length %d for a key of %d", t->name_.c_str(), entry, key_length));
      t->entry_length_ = entry;
      const int fit = room / entry;
      const int stored_max = Get16(h + 14);
      // The stored maximum is used only between 3 and the number of entries that fit; otherwise
      // the fit wins.
      t->max_entries_ = stored_max >= 3 && stored_max <= fit ? stored_max : fit;
      if (type != 'C' && type != 'N') {
        // An unknown key type leaves the tag without a parser, so it can be walked but makes no
        // keys.
        t->unusable_ = index_messages::kInvalidIndexType;
      } else {
        t->Compile(table_);
      }
      // Read last, once the layout that ReadPage checks against is set.
      t->ReadHeader();
      if (multiple_) t->key_format_ = t->stored_format_;
    }
  } catch (const EDbfError& e) {
    tags_.clear();
    CloseFile();
    throw EDbfError(DbfFormat(index_messages::kCannotOpen, FileName().c_str()), FileName(),
                    e.Message() + (e.Detail().empty() ? "" : ": " + e.Detail()));
  }
}

// Reads tag names and expressions straight from the file without opening it as an index, and
// tolerates damage. A file that cannot be opened gives an empty list, and a slot without a plain
// name or expression is skipped.
std::vector<TIndexDefinition> ReadableIndexDefinitions(const std::string& path) {
  std::vector<TIndexDefinition> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  // The bytes at `offset`, zeros past the end of the file.
  const auto read = [f](std::int64_t offset, unsigned char* buf, std::size_t n) {
    // Bytes past the end of the file, or behind a failed seek, read as zeros, so a short file just
    // gives empty fields.
    std::memset(buf, 0, n);
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0) (void)std::fread(buf, 1, n, f);
  };
  std::fseek(f, 0, SEEK_END);
  const std::int64_t size = std::ftell(f);
  unsigned char h[256];
  if (!HasMdxExtension(path)) {
    read(0, h, sizeof h);
    const std::string expression = PlainText(h + 24, kExpressionSpace - 1);
    if (!expression.empty()) out.push_back({BaseName(path), expression, StoredOptions(h, false)});
    return out;
  }
  unsigned char fh[32];
  read(0, fh, sizeof fh);
  // The version byte picks the longer tag names, as ReadFileHeader does.
  const bool level7 = fh[0] == 3;
  const int name_length = level7 ? 33 : 11;
  // The entry length as stored when it is one a writer uses, else the usual one.
  int entry_length = fh[26];
  // A stored entry length outside 21 or 43 to 64 is replaced by 48 or 32, the lengths
  // WriteFileHeader writes.
  if (entry_length < (level7 ? 43 : 21) || entry_length > 64) entry_length = level7 ? 48 : 32;
  const int capacity = std::min(TIndexFile::kMaxTags, (kMdxHeaderSize - 512) / entry_length - 1);
  std::vector<unsigned char> entry(static_cast<std::size_t>(entry_length));
  // The count may be what is damaged: every slot whose entry still reads is looked at.
  for (int k = 0; k < capacity; ++k) {
    read(512 + entry_length * (k + 1), entry.data(), entry.size());
    const std::uint32_t block = Get32(entry.data());
    const std::string name = PlainText(entry.data() + 4, static_cast<std::size_t>(name_length - 1));
    // The tag header's first 256 bytes must lie within the file, past the file header.
    if (name.empty() || block < kMdxFirstPage || static_cast<std::int64_t>(block) * 512 + 256 > size) continue;
    read(static_cast<std::int64_t>(block) * 512, h, sizeof h);
    const std::string expression = PlainText(h + 24, kExpressionSpace - 1);
    // When a name appears twice, only the first slot is used.
    const bool seen = std::any_of(out.begin(), out.end(), [&](const TIndexDefinition& d) { return SameName(d.Name, name); });
    if (!expression.empty() && !seen) out.push_back({name, expression, StoredOptions(h, true)});
  }
  return out;
}

void TIndexFile::ReadFileHeader() {
  unsigned char h[64];
  if (FileSize() < kMdxHeaderSize || ReadAt(0, h, sizeof h) != sizeof h) Corrupt("the file is shorter than its header");
  // Any version byte other than 3 is read as 2.
  version_ = h[0] == 3 ? 3 : 2;
  tag_entry_length_ = h[26];
  language_id_ = h[31];
  const int min_entry = version_ == 3 ? 43 : 21;
  if (tag_entry_length_ < min_entry) Corrupt(DbfFormat("tag entry length %d", tag_entry_length_));
  const std::uint32_t in_file = static_cast<std::uint32_t>(std::min<std::int64_t>((FileSize() + 511) / 512, 0x7FFFFFFF));
  // The counter is raised to the blocks the file already spans, as ReadHeader does for
  // single-index files.
  next_free_ = std::max(Get32(h + 32), in_file);
}

void TIndexFile::ReadTagTable() {
  unsigned char h[32];
  ReadAt(0, h, sizeof h);
  const int count = Get16(h + 28);
  // Unlike ReadableIndexDefinitions, opening trusts the count and refuses one that is larger than
  // the table.
  if (count > TagCapacity()) Corrupt(DbfFormat("%d tags, but the header has room for %d", count, TagCapacity()));
  std::vector<unsigned char> entry(static_cast<std::size_t>(tag_entry_length_));
  const int nl = NameLength();
  for (int k = 0; k < count; ++k) {
    if (ReadAt(512 + tag_entry_length_ * (k + 1), entry.data(), entry.size()) != entry.size()) Corrupt("the tag table is cut off");
    const std::uint32_t block = Get32(entry.data());
    std::string name(reinterpret_cast<const char*>(entry.data() + 4), strnlen(reinterpret_cast<const char*>(entry.data() + 4), static_cast<std::size_t>(nl)));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Each tag header must have 1024 bytes inside the file, and two tags sharing one header are
    // refused.
    if (block < kMdxFirstPage || PageOffset(block) + 1024 > FileSize())
      Corrupt(DbfFormat("tag %s: header page %u lies outside the file", name.c_str(), block));
    for (const auto& t : tags_)
      if (t->header_page_ == block) Corrupt(DbfFormat("tags %s and %s share a header", t->name_.c_str(), name.c_str()));
    auto tag = std::make_unique<TIndexTag>(*this, name, block);
    // The format byte sits right after the name field, and the type byte five bytes further on.
    tag->stored_format_ = entry[static_cast<std::size_t>(4 + nl)];
    tag->stored_type_ = static_cast<char>(entry[static_cast<std::size_t>(4 + nl + 5)]);
    tags_.push_back(std::move(tag));
  }
}

// Rewrites every slot from the first used one, zeroing those past the last tag, then writes the
// count at byte 28 and the date at 44.
void TIndexFile::WriteTagTable() {
  const int nl = NameLength();
  std::vector<unsigned char> table(static_cast<std::size_t>(kMdxHeaderSize - 512 - tag_entry_length_), 0);
  for (std::size_t k = 0; k < tags_.size(); ++k) {
    unsigned char* e = table.data() + k * static_cast<std::size_t>(tag_entry_length_);
    const TIndexTag& t = *tags_[k];
    Put32(e, t.header_page_);
    // Names are cut to nl - 1 bytes, so the zeroed buffer keeps a NUL after each one.
    std::memcpy(e + 4, t.name_.data(), std::min<std::size_t>(t.name_.size(), static_cast<std::size_t>(nl - 1)));
    e[4 + nl] = static_cast<unsigned char>(t.key_format_);
    e[4 + nl + 4] = 2;
    e[4 + nl + 5] = static_cast<unsigned char>(t.key_type_);
  }
  WriteAt(512 + tag_entry_length_, table.data(), table.size());
  unsigned char c[2];
  Put16(c, static_cast<unsigned>(tags_.size()));
  WriteAt(28, c, 2);
  unsigned char d[3];
  PutDate(d);
  WriteAt(44, d, 3);
}

void TIndexFile::Create(TPagedFileMode mode) {
  OpenFile(mode);
  SetRecordSize(512);
  SetRecordsAfterHeader(false);
  SetVirtualLocks(false);
  tags_.clear();
  // A single-index file starts as a zeroed 512-byte header, with pages counted from 1.
  if (!multiple_) {
    std::vector<unsigned char> h(512, 0);
    WriteAt(0, h.data(), h.size());
    next_free_ = 1;
    return;
  }
  WriteFileHeader();
}

// The tag entry length follows the table level. Truncate cuts off any pages left from an earlier
// file, so a counter of kMdxFirstPage matches the file.
void TIndexFile::WriteFileHeader() {
  std::vector<unsigned char> h(kMdxHeaderSize, 0);
  version_ = table_.TableLevel() == 7 ? 3 : 2;
  // A level-7 tag entry needs 43 bytes; 48 keeps entries aligned and leaves room for 31 tags.
  tag_entry_length_ = version_ == 3 ? 48 : 32;
  language_id_ = table_.LanguageId() & 0xFF;
  h[0] = static_cast<unsigned char>(version_);
  PutDate(h.data() + 1);
  std::string base = BaseName(table_.FileName());
  // The table name loses its extension and is cut to 15 bytes.
  if (const std::size_t dot = base.find_last_of('.'); dot != std::string::npos) base.resize(dot);
  std::memcpy(h.data() + 4, base.data(), std::min<std::size_t>(base.size(), 15));
  Put16(h.data() + 20, 2);
  Put16(h.data() + 22, 1024);
  h[24] = 1;
  h[25] = 48;
  h[26] = static_cast<unsigned char>(tag_entry_length_);
  h[31] = static_cast<unsigned char>(language_id_);
  next_free_ = kMdxFirstPage;
  Put32(h.data() + 32, next_free_);
  PutDate(h.data() + 44);
  h[529] = 1;
  WriteAt(0, h.data(), h.size());
  Truncate(kMdxHeaderSize);
}

void TIndexFile::Close() {
  tags_.clear();
  if (IsOpen()) CloseFile();
}

TIndexTag* TIndexFile::FindTag(std::string_view name) const {
  for (const auto& t : tags_)
    if (SameName(t->name_, name)) return t.get();
  // A single-index file has one tag, and it is returned for any name.
  if (!multiple_ && !tags_.empty()) return tags_[0].get();
  return nullptr;
}

std::vector<std::string> TIndexFile::TagNames() const {
  std::vector<std::string> out;
  for (const auto& t : tags_) out.push_back(t->name_);
  return out;
}

bool TIndexFile::Maintainable() const {
  for (const auto& t : tags_)
    if (!t->Maintainable()) return false;
  return true;
}

// Only multiple-index files carry a language id; a zero id on either side is not a mismatch.
TLocaleError TIndexFile::LocaleError(int table_language_id) const {
  if (!multiple_) return TLocaleError::leNone;
  if (table_language_id != 0 && language_id_ != 0 && language_id_ != table_language_id)
    return TLocaleError::leTableIndexMismatch;
  if (!indexkey::CollationAvailable(language_id_)) return TLocaleError::leNotAvailable;
  return TLocaleError::leNone;
}

void TIndexFile::UseBinaryOrder() {
  // binary_ makes Define keep byte order for tags defined later, too.
  binary_ = true;
  for (auto& t : tags_) t->SetBinaryOrder();
}

// Checks the name length, uniqueness, free room, expression length and key type before locking or
// writing. In a multiple-index file the name is uppercased and a header page is allocated. A
// single-index file's one tag uses page 0, with the counter restarting at 1. The tag header is
// written before the tag table, so the table never names a header that is not there.
TIndexTag& TIndexFile::AddTag(const std::string& name, const std::string& expression, TIndexOptions options) {
  const std::string upper = multiple_ ? Upper(name) : BaseName(FileName());
  if (multiple_) {
    if (upper.empty() || static_cast<int>(upper.size()) > NameLength() - 1)
      throw EDbfError(DbfFormat("Index name \"%s\" must have 1 to %d characters.", name.c_str(), NameLength() - 1), FileName());
    if (FindTag(upper)) throw EDbfError(DbfFormat(index_messages::kAlreadyExists, upper.c_str()), FileName());
    if (TagCount() >= TagCapacity())
      throw EDbfError(index_messages::kTooManyIndexes, FileName(), DbfFormat("this file holds at most %d", TagCapacity()));
  } else if (!tags_.empty()) {
    throw EDbfError(DbfFormat(index_messages::kAlreadyExists, upper.c_str()), FileName());
  }
  // The header has room for 219 characters; a longer key would come back cut, as another
  // expression.
  if (expression.size() > kExpressionSpace - 1)
    throw EDbfError(DbfFormat(index_messages::kExpressionTooLong, expression.c_str(), kExpressionSpace - 1), FileName());
  // The key must compile and be text or a number before anything is written.
  TDbfIndexParser parser(table_);
  parser.Parse(expression);
  char type;
  int key_length;
  switch (parser.ResultType()) {
    case TExpressionType::etString: type = 'C'; key_length = parser.ResultLength(); break;
    case TExpressionType::etFloat:
    case TExpressionType::etInteger:
    case TExpressionType::etLargeInt: type = 'N'; key_length = multiple_ ? indexkey::kBcdKeyLength : 8; break;
    default: throw EDbfError(index_messages::kInvalidIndexType, FileName(), expression);
  }
  // A text expression of length 0 would give keys of no bytes.
  if (key_length < 1) throw EDbfError(DbfFormat("The key of \"%s\" is empty.", expression.c_str()), FileName());

  LockForChange();
  struct Unlock {
    TIndexFile* f;
    ~Unlock() { f->UnlockAfterChange(); }
  } unlock{this};
  std::uint32_t header;
  if (multiple_) {
    header = AllocatePages(1);
  } else {
    header = 0;
    next_free_ = 1;
  }
  auto tag = std::make_unique<TIndexTag>(*this, upper, header);
  tag->Define(expression, options, key_length, type);
  // key_format_ is stored in the tag table entry; 0 when options.Expression is set, else 0x10.
  tag->key_format_ = options.Expression ? 0 : 0x10;
  tag->Compile(table_);
  if (!tag->Maintainable()) throw EDbfError(tag->unusable_, FileName(), expression);
  TIndexPage root;
  root.number = AllocatePages(1);
  tag->WritePage(root);
  tag->root_ = root.number;
  tag->WriteHeader();
  tags_.push_back(std::move(tag));
  if (multiple_) WriteTagTable();
  return *tags_.back();
}

// Drops the tag from memory and, in a multiple-index file, from the tag table; its pages stay in
// the file. An unknown name throws.
void TIndexFile::DeleteTag(std::string_view name) {
  for (std::size_t k = 0; k < tags_.size(); ++k)
    if (SameName(tags_[k]->name_, name)) {
      tags_.erase(tags_.begin() + static_cast<std::ptrdiff_t>(k));
      if (multiple_) {
        LockForChange();
        struct Unlock {
          TIndexFile* f;
          ~Unlock() { f->UnlockAfterChange(); }
        } unlock{this};
        WriteTagTable();
      }
      return;
    }
  throw EDbfError(DbfFormat(index_messages::kNotExists, std::string(name).c_str()), FileName());
}

std::size_t TIndexFile::build_budget_ = TIndexFile::kBuildBudget;

// Reads the table once, in chunks, and feeds every tag's collector, so building several tags costs
// one pass. Records are numbered from 1. A progress callback that returns false cancels with
// EDbfCancelled before the next chunk.
void TIndexFile::CollectKeys(std::vector<TIndexTag*>& tags, std::vector<TCollectedKeys>& out,
                             const TDbfProgress& progress) {
  const std::int64_t count = std::max<std::int64_t>(table_.RecordCount(), 0);
  const std::size_t rl = static_cast<std::size_t>(table_.RecordLength());
  // Reads of about 256 KB: few calls, and a buffer that stays in the cache.
  const std::int64_t chunk = std::max<std::int64_t>(64, static_cast<std::int64_t>((std::size_t{256} << 10) / std::max<std::size_t>(rl, 1)));
  std::vector<char> buf(static_cast<std::size_t>(chunk) * rl);
  out.clear();
  // The budget is shared by the indexes built together.
  const std::size_t budget = build_budget_ / std::max<std::size_t>(tags.size(), 1);
  for (TIndexTag* tag : tags)
    out.emplace_back(tag->order_, static_cast<std::size_t>(tag->key_length_), budget, static_cast<std::size_t>(count));
  for (std::int64_t n = 1; n <= count; n += chunk) {
    if (progress && !progress(n - 1, count)) throw EDbfCancelled(FileName());
    const std::int64_t want = std::min(chunk, count - n + 1);
    const std::int64_t got = table_.ReadRecords(n, want, buf.data());
    for (std::size_t t = 0; t < tags.size(); ++t) {
      TIndexTag& tag = *tags[t];
      TCollectedKeys& c = out[t];
      const std::size_t kl = static_cast<std::size_t>(tag.key_length_);
      if (tag.direct_offset_ >= 0) {
        // The key is one character field: its bytes are the key.
        const std::size_t offset = static_cast<std::size_t>(tag.direct_offset_);
        const std::size_t length = static_cast<std::size_t>(tag.direct_length_);
        // Direct keys follow MakeKey's rule: a Primary tag leaves out deleted records.
        const bool skip_deleted = tag.options_.Primary;
        for (std::int64_t i = 0; i < got; ++i) {
          const char* rec = buf.data() + static_cast<std::size_t>(i) * rl;
          if (skip_deleted && rec[0] == '*') continue;
          unsigned char* key_out = c.Add(static_cast<std::uint32_t>(n + i));
          std::memcpy(key_out, rec + offset, length);
          if (length < kl) std::memset(key_out + length, ' ', kl - length);
        }
      } else {
        for (std::int64_t i = 0; i < got; ++i) {
          const unsigned char* key;
          if (!tag.MakeKey(buf.data() + static_cast<std::size_t>(i) * rl, key, true)) continue;
          std::memcpy(c.Add(static_cast<std::uint32_t>(n + i)), key, kl);
        }
      }
    }
    // A short read means the table ended early, and reading stops.
    if (got < want) break;
  }
  for (TCollectedKeys& c : out) c.Finish(FileName());
}

// Holds the change lock through collecting and writing. Tags that cannot make keys are not
// rebuilt, and in an unshared multiple-index file they are emptied. An error in one tag does not
// stop the others; the first error is rethrown at the end. Each collector is released right after
// its tag is loaded, freeing its memory and files.
void TIndexFile::RebuildAll(const TDbfProgress& progress) {
  LockForChange();
  struct Unlock {
    TIndexFile* f;
    ~Unlock() { f->UnlockAfterChange(); }
  } unlock{this};
  std::vector<TIndexTag*> tags;
  for (auto& t : tags_)
    if (t->Maintainable()) tags.push_back(t.get());
  std::vector<TCollectedKeys> collected;
  CollectKeys(tags, collected, progress);
  if (!IsShared()) {
    // The file is ours alone: start it over, headers as for a new file, so that it ends up
    // as compact as a new one.
    if (multiple_) {
      Truncate(kMdxHeaderSize);
      next_free_ = kMdxFirstPage;
      unsigned char v[4];
      Put32(v, next_free_);
      WriteAt(32, v, 4);
      // The tags get new header pages in order, and then new trees from BulkLoad, or from Clear
      // for tags that cannot make keys.
      for (auto& t : tags_) t->header_page_ = AllocatePages(1);
      WriteTagTable();
      for (auto& t : tags_)
        if (!t->Maintainable()) t->Clear();
    } else {
      // Only the 512-byte header remains; pages are counted from 1 again.
      Truncate(512);
      next_free_ = 1;
    }
  }
  // Otherwise other programs may be walking the trees right now, without locks: nothing in
  // use is cut or overwritten. Each new tree goes to fresh pages past every page in use,
  // and its root is switched over only once the tree is whole; the old pages are left
  // unused, and the file grows until a rebuild that has it alone.
  std::exception_ptr first;
  for (std::size_t t = 0; t < tags.size(); ++t) {
    try {
      tags[t]->BulkLoad(collected[t]);
    } catch (const EDbfError&) {
      if (!first) first = std::current_exception();
    }
    collected[t].Release();
  }
  if (first) std::rethrow_exception(first);
}

void TIndexFile::RebuildTag(TIndexTag& tag) {
  // A single-index file has only one tag, so rebuilding it is the full rebuild.
  if (!multiple_) {
    RebuildAll();
    return;
  }
  LockForChange();
  struct Unlock {
    TIndexFile* f;
    ~Unlock() { f->UnlockAfterChange(); }
  } unlock{this};
  std::vector<TIndexTag*> tags{&tag};
  std::vector<TCollectedKeys> collected;
  CollectKeys(tags, collected);
  tag.BulkLoad(collected[0]);
}
