/*
 * Streams records of a delimited or fixed-width text file through a growing byte buffer. Start
 * detects the encoding, builds the field definitions from the schema or the first line, guesses
 * untyped columns and rewinds. ReadRecord parses one record into cells_ as byte ranges of
 * cell_text_, asking Fill for more bytes whenever a parser returns false. Bytes are decoded and
 * converted only when Value asks for a field. origin_, pos_ and data_start_ together let Rewind
 * reuse the buffer or seek back in the file.
 */
#include "TextReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "CodePage.h"
#include "CellValues.h"
#include "DateText.h"
#include "StrUtil.h"

namespace {

// Bytes asked of each read; a record longer than the buffer makes Fill ask for more, doubling the
// buffer, until the record fits.
constexpr std::size_t kBlock = 1 << 20;

enum class Parse { Record, End, More };

// Pure ASCII bytes read the same in every supported code page, so Decoded can return them as they
// are.
bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

TTextReader::TTextReader(const std::string& path, const TFormatSettings& fs)
    : TTextReader(path, ReadTextFormat(path), fs) {}

TTextReader::TTextReader(const std::string& path, TTextFormat format, const TFormatSettings& fs)
    : path_(path), format_(std::move(format)), fs_(fs) {
  conventions_.DecimalSymbol = format_.DecimalSymbol;
  conventions_.DateTimeFormat = format_.DateTimeFormat;
  conventions_.Settings = fs_;
  // O_CLOEXEC keeps the descriptor from leaking into child processes; the destructor closes it.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw ELocalTableError("Cannot open the table file \"" + path + "\": " + std::strerror(errno));
  Start();
}

TTextReader::~TTextReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TTextReader::Where() const { return path_ + ", line " + std::to_string(record_line_); }

void TTextReader::Fail(const std::string& what) const { throw ELocalTableError(Where() + ": " + what); }

bool TTextReader::Fill() {
  if (at_end_) return false;
  // Bytes before pos_ are consumed, so they are dropped and origin_ moves on; any partial record
  // from pos_ on is kept at the buffer's start.
  buf_.erase(0, pos_);
  origin_ += pos_;
  pos_ = 0;
  // Asking for at least the current size lets one record longer than a block still be completed
  // after a few calls.
  const std::size_t want = std::max(kBlock, buf_.size());
  const std::size_t old = buf_.size();
  buf_.resize(old + want);
  ssize_t got;
  do got = ::read(fd_, buf_.data() + old, want);
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    buf_.resize(old);
    throw ELocalTableError("Cannot read the table file \"" + path_ + "\": " + std::strerror(errno));
  }
  buf_.resize(old + static_cast<std::size_t>(got));
  // A read of zero bytes marks the end but still returns true, so the caller parses once more
  // knowing no more bytes will come; only the next call returns false.
  if (got == 0) at_end_ = true;
  return true;
}

void TTextReader::Start() {
  // The byte-order mark tells the encoding whatever the schema says.
  buf_.clear();
  pos_ = 0;
  origin_ = 0;
  at_end_ = false;
  if (::lseek(fd_, 0, SEEK_SET) < 0) throw ELocalTableError("Cannot read the table file \"" + path_ + "\"");
  // The first three bytes are needed to recognise a UTF-8 byte-order mark; a shorter file simply
  // has none.
  while (buf_.size() < 3 && Fill()) {
  }
  const bool utf16 = buf_.size() >= 2 && buf_[0] == '\xFF' && buf_[1] == '\xFE';
  if (buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    format_.CodePage = codepage::kUtf8;
    pos_ = 3;
  } else if (utf16 || format_.CodePage == kTextUtf16) {
    // UTF-16 text is turned into UTF-8 once; the records are then read from memory.
    while (Fill()) {
    }
    std::string_view bytes(buf_);
    if (utf16) bytes.remove_prefix(2);
    // An odd byte count cannot be split into 16-bit units.
    if (bytes.size() % 2) throw ELocalTableError(path_ + ": the UTF-16 text ends in the middle of a character");
    buf_ = codepage::Utf16ToUtf8(bytes, false);
    format_.CodePage = codepage::kUtf8;
    pos_ = 0;
  }
  // Offset of the first line after any byte-order mark, used as the data start when there is no
  // header row.
  const std::size_t first = origin_ + pos_;
  line_ = 1;
  fields_.clear();
  // Columns: those the schema declares, else as many as the first line has.
  std::vector<std::string> header;
  // The first line is read when it holds the names or when the schema gives no columns, in which
  // case its cell count sets the column count.
  if (format_.Header || format_.Columns.empty()) {
    if (ReadRecord())
      for (const Cell& c : cells_) header.push_back(Decoded(c));
  }
  // With a header, the data starts after it; without one, the line just read is data and is read
  // again after Rewind.
  data_start_ = format_.Header ? origin_ + pos_ : first;
  first_data_line_ = format_.Header ? line_ : 1;
  const std::size_t count = format_.Columns.empty() ? header.size() : format_.Columns.size();
  for (std::size_t i = 0; i < count; ++i) {
    TFieldDef def;
    if (i < format_.Columns.size()) {
      const TTextColumn& col = format_.Columns[i];
      def.Name = col.Name;
      def.DataType = col.Type;
      // String columns default to 255 characters when the schema gives no width.
      def.Size = col.Type == TFieldType::ftString ? (col.Width > 0 ? col.Width : 255) : 0;
    } else {
      def.Name = format_.Header ? std::string(Trim(header[i])) : std::string();
      def.DataType = TFieldType::ftUnknown;
    }
    if (def.Name.empty()) def.Name = "F" + std::to_string(i + 1);
    // Two columns of one name could not be told apart by a query.
    for (int n = 1;; ++n) {
      const bool taken = std::any_of(fields_.begin(), fields_.end(),
                                     [&](const TFieldDef& f) { return SameText(f.Name, def.Name); });
      if (!taken) break;
      def.Name = (i < format_.Columns.size() || !format_.Header ? "F" + std::to_string(i + 1)
                                                                : std::string(Trim(header[i]))) +
                 "_" + std::to_string(n);
    }
    fields_.push_back(def);
  }
  // Only columns with no declared type are guessed; Rewind afterwards undoes the scan.
  if (std::any_of(fields_.begin(), fields_.end(), [](const TFieldDef& f) { return f.DataType == TFieldType::ftUnknown; }))
    GuessTypes();
  Rewind();
}

void TTextReader::Rewind() {
  // Unsigned arithmetic: the first test keeps data_start_ - origin_ from wrapping around.
  if (origin_ <= data_start_ && data_start_ - origin_ <= buf_.size()) {
    // The records' start is still in the buffer (always so for text converted in memory).
    pos_ = data_start_ - origin_;
  } else {
    buf_.clear();
    pos_ = 0;
    origin_ = 0;
    at_end_ = false;
    if (::lseek(fd_, 0, SEEK_SET) < 0) throw ELocalTableError("Cannot read the table file \"" + path_ + "\"");
    while (buf_.size() < data_start_ && Fill()) {
    }
    // The min guards a file that became shorter than its header since it was opened.
    pos_ = std::min(data_start_, buf_.size());
  }
  line_ = first_data_line_;
  cells_.clear();
}

bool TTextReader::ReadRecord() {
  for (;;) {
    // The parse works on a copy of the position and commits it only on success, since Fill may
    // move the buffer's bytes in between.
    std::size_t p = pos_;
    const std::int64_t start_line = line_;
    const bool parsed = format_.Layout == TTextLayout::Fixed ? ParseFixed(p) : ParseDelimited(p);
    if (parsed) {
      pos_ = p;
      return true;
    }
    // The parser may have counted blank lines before running out of bytes; they are counted again
    // on the retry.
    line_ = start_line;
    // At the end of the file a record that cannot be parsed is only blank lines.
    if (at_end_) {
      pos_ = buf_.size();
      cells_.clear();
      return false;
    }
    Fill();
  }
}

// Parses one record from pos; false when more bytes are needed (or, at the end, none are left).
bool TTextReader::ParseDelimited(std::size_t& pos) {
  const char* b = buf_.data();
  const std::size_t n = buf_.size();
  const char sep = format_.Separator;
  const char quote = format_.Quote;
  std::size_t p = pos;
  // Empty lines hold no record.
  for (;;) {
    // Running out inside blank lines returns false; at the end of the file ReadRecord then reports
    // no record.
    if (p >= n) return false;
    if (b[p] == '\n') {
      ++p;
      ++line_;
    } else if (b[p] == '\r') {
      // A carriage return at the buffer's end may be half of CR LF, so more bytes are needed
      // unless the file is over.
      if (p + 1 >= n && !at_end_) return false;
      ++p;
      if (p < n && b[p] == '\n') ++p;
      ++line_;
    } else {
      break;
    }
  }
  record_line_ = line_;
  cells_.clear();
  cell_text_.clear();
  std::int64_t lines = 0;
  for (;;) {
    Cell c;
    c.begin = cell_text_.size();
    // A quote opens a quoted value only as the cell's first byte; elsewhere it is taken as plain
    // text.
    if (quote != 0 && p < n && b[p] == quote) {
      c.quoted = true;
      ++p;
      for (;;) {
        const void* hit = std::memchr(b + p, quote, n - p);
        if (!hit) {
          if (!at_end_) return false;
          line_ = record_line_;
          Fail("a quoted value is not closed before the end of the file");
        }
        const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - b);
        for (std::size_t i = p; i < q; ++i)
          if (b[i] == '\n' || (b[i] == '\r' && (i + 1 >= n || b[i + 1] != '\n'))) ++lines;
        cell_text_.append(b + p, q - p);
        // Without the next byte it cannot be told whether this quote closes the value or starts a
        // doubled one.
        if (q + 1 >= n && !at_end_) return false;
        // Two quotes in a row stand for one quote within the value.
        if (q + 1 < n && b[q + 1] == quote) {
          cell_text_ += quote;
          p = q + 2;
          continue;
        }
        p = q + 1;
        break;
      }
    }
    // Bytes after the closing quote up to the separator are appended to the same cell, so "ab"cd
    // reads as abcd.
    const std::size_t s = p;
    while (p < n && b[p] != sep && b[p] != '\n' && b[p] != '\r') ++p;
    // A cell that reaches the buffer's end may continue in the next block.
    if (p >= n && !at_end_) return false;
    cell_text_.append(b + s, p - s);
    c.size = cell_text_.size() - c.begin;
    cells_.push_back(c);
    // The file's last line may end without a line break.
    if (p >= n) break;
    if (b[p] == sep) {
      ++p;
      continue;
    }
    if (b[p] == '\r') {
      if (p + 1 >= n && !at_end_) return false;
      ++p;
      if (p < n && b[p] == '\n') ++p;
    } else {
      ++p;
    }
    ++lines;
    break;
  }
  line_ = record_line_ + lines;
  pos = p;
  return true;
}

bool TTextReader::ParseFixed(std::size_t& pos) {
  const char* b = buf_.data();
  const std::size_t n = buf_.size();
  std::size_t p = pos;
  for (;;) {
    if (p >= n) return false;
    if (b[p] == '\n') {
      ++p;
      ++line_;
    } else if (b[p] == '\r') {
      if (p + 1 >= n && !at_end_) return false;
      ++p;
      if (p < n && b[p] == '\n') ++p;
      ++line_;
    } else {
      break;
    }
  }
  record_line_ = line_;
  const std::size_t s = p;
  while (p < n && b[p] != '\n' && b[p] != '\r') ++p;
  if (p >= n && !at_end_) return false;
  // Widths count characters: the line is decoded first, then cut.
  cells_.clear();
  cell_text_.clear();
  // The raw line is decoded as a whole, so that widths can be measured in characters rather than
  // bytes.
  Cell whole{s, p - s, false};
  cell_text_.assign(b + s, p - s);
  whole.begin = 0;
  const std::string line = Decoded(whole);
  cell_text_ = line;
  std::size_t at = 0;
  for (const TTextColumn& col : format_.Columns) {
    // Each column takes its width in characters, converted to a byte length of the UTF-8 line;
    // trailing blanks are then dropped.
    const std::size_t bytes = codepage::Utf8PrefixBytes(std::string_view(line).substr(at), static_cast<std::size_t>(col.Width));
    std::string_view cell = std::string_view(line).substr(at, bytes);
    while (!cell.empty() && cell.back() == ' ') cell.remove_suffix(1);
    // Marked quoted so Decoded returns these already decoded bytes unchanged.
    cells_.push_back({at, cell.size(), true});  // already decoded
    at += bytes;
  }
  // Anything but blanks beyond the last column is an error rather than lost data.
  if (Trim(std::string_view(line).substr(at)).size() > 0)
    Fail("the line is longer than its columns (" + std::to_string(codepage::Utf8Length(line)) + " characters)");
  if (p < n) {
    if (b[p] == '\r') {
      if (p + 1 >= n && !at_end_) return false;
      ++p;
      if (p < n && b[p] == '\n') ++p;
    } else {
      ++p;
    }
  }
  ++line_;
  pos = p;
  return true;
}

std::string TTextReader::Decoded(const Cell& c) const {
  std::string_view raw = std::string_view(cell_text_).substr(c.begin, c.size);
  if (format_.Layout == TTextLayout::Fixed && c.quoted) return std::string(raw);
  if (IsAscii(raw)) return std::string(raw);
  // Code page 0 stands for the system's ANSI code page; an unknown number falls back to it too.
  const int page = format_.CodePage == 0 ? codepage::AnsiCodePage() : format_.CodePage;
  if (page == codepage::kUtf8) {
    if (!codepage::IsValidUtf8(raw)) Fail("the text is not valid UTF-8");
    return std::string(raw);
  }
  const codepage::CodePage* cp = codepage::Get(page);
  if (!cp) cp = &codepage::Ansi();
  std::string out = cp->ToUtf8(raw);
  // Bytes the code page leaves undefined come out as private-use characters U+F700 + byte.
  for (std::size_t i = 0; i + 2 < out.size(); ++i) {
    const auto u = [&](std::size_t k) { return static_cast<unsigned char>(out[k]); };
    if (u(i) == 0xEF && u(i + 1) >= 0x9C && u(i + 1) <= 0x9F) {
      // The UTF-8 form of U+F700 + byte is EF, then 9C to 9F, then a continuation byte; the low
      // two bits of the second byte and six bits of the third give the byte back, e.g. EF 9E A9
      // gives 0xA9.
      const int byte = ((u(i + 1) & 0x03) << 6) | (u(i + 2) & 0x3F);
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", byte);
      Fail(std::string("the byte ") + hex + " has no character in code page " + std::to_string(cp->Number()));
    }
  }
  return out;
}

bool TTextReader::Next() {
  if (!ReadRecord()) return false;
  // Extra cells are tolerated only when empty, so a trailing separator is accepted: with three
  // columns "a,b,c," gives four cells, the last empty, and passes.
  for (std::size_t i = fields_.size(); i < cells_.size(); ++i)
    if (cells_[i].size > 0)
      Fail("the record has " + std::to_string(cells_.size()) + " values; the table has " +
           std::to_string(fields_.size()) + " columns");
  return true;
}

bool TTextReader::Convert(const std::string& text, TFieldType type, TVariant& out) const {
  return CellToValue(text, type, conventions_, out);
}

void TTextReader::Value(int index, TVariant& out) {
  const auto i = static_cast<std::size_t>(index);
  // An empty or missing cell reads as NULL and is not converted.
  if (i >= cells_.size() || i >= fields_.size() || cells_[i].size == 0) {
    out.Clear();
    return;
  }
  const std::string text = Decoded(cells_[i]);
  const TFieldDef& f = fields_[i];
  if (!Convert(text, f.DataType, out))
    Fail("the value \"" + text.substr(0, 80) + "\" of column " + f.Name + " is not a " +
         std::string(FieldTypeName(f.DataType)) + " value");
}

void TTextReader::GuessTypes() {
  // Scanning reads from the first data record; MaxScanRows 0 means every record is seen, and empty
  // cells leave a column's guess unaffected.
  std::vector<TTypeGuess> seen(fields_.size(), TTypeGuess(conventions_));
  Rewind();
  for (int row = 0; (format_.MaxScanRows == 0 || row < format_.MaxScanRows) && ReadRecord(); ++row) {
    for (std::size_t i = 0; i < fields_.size() && i < cells_.size(); ++i) {
      if (fields_[i].DataType != TFieldType::ftUnknown || cells_[i].size == 0) continue;
      seen[i].See(Decoded(cells_[i]));
    }
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    TFieldDef& f = fields_[i];
    if (f.DataType != TFieldType::ftUnknown) continue;
    f.DataType = seen[i].Result();
    // A guessed string column gets the same 255-character default size as an unsized schema
    // column.
    f.Size = f.DataType == TFieldType::ftString ? 255 : 0;
  }
}
