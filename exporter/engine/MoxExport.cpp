/*
 * The base export writer that each format builds on. It resolves the field mappings ("source=dest"
 * lines) to dataset fields or grid columns, walks the chosen record range, turns each value into
 * cell text and hands it to WriteCell, and encodes all output into the chosen encoding through a
 * byte buffer. ExportToFile wraps a run: it checks the export mode against the target file, then
 * either appends in place or builds a locked partial file beside the target and renames it into
 * place. Mapping splits and resolved fields are caches that every change to the lines or their
 * direction invalidates, and each run resolves them afresh before it writes a byte.
 */
#include "MoxExport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>

#include "StrUtil.h"

namespace {

// The clipboard that Export2Clipboard uses when a writer sets none of its own; it stays null until
// SetDefaultClipboard is called, and a null one is reported as ExpErr-00005.
IClipboard* g_default_clipboard = nullptr;

// Only stat's success is checked, so a directory or any other kind of entry at the path also
// counts as existing.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Tests eight bytes at a time: the mask holds the top bit of each byte, and every byte of 0x80 or
// above has that bit set, so any such byte makes the AND non-zero. memcpy reads the word without
// an unaligned access, and the last fewer-than-eight bytes are checked one by one. An empty view
// is ASCII.
bool IsAscii(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

// The file a run builds beside its target: ".NAME.partial-" and 16 hexadecimal digits, hidden
// and plainly no finished file of the user's. The run holds a lock on it for as long as it
// lives; a run that was killed leaves the lock free, and the next run on the same target
// removes such files (never one whose lock a live run holds, nor any other name).
class PartialFile {
 public:
  // For target "out/data.xml", folder is "out/" and prefix is ".data.xml.partial-". A target
  // without "/" uses the current directory. Leftovers from dead runs are removed before a new name
  // is drawn.
  explicit PartialFile(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string prefix = "." + (slash == std::string::npos ? target : target.substr(slash + 1)) + ".partial-";
    RemoveLeftovers(folder, prefix);
    // One generator serves every PartialFile in the process. It is reseeded whenever the pid
    // differs from the one it was seeded for, and getpid never returns 0, so the first
    // construction always seeds it.
    static std::mt19937_64 random;
    static pid_t seeded_for = 0;
    // A process forked from this one would otherwise draw the same names.
    if (seeded_for != ::getpid()) {
      seeded_for = ::getpid();
      random.seed(std::random_device{}() ^ static_cast<std::uint64_t>(seeded_for));
    }
    // Up to 101 names are tried. A name that is already taken (EEXIST) draws another; any other
    // open failure throws at once with the system's message. O_EXCL makes this run the file's
    // creator, and O_NOFOLLOW refuses a symbolic link at that name.
    for (int attempt = 0; attempt <= 100; ++attempt) {
      char suffix[17];
      // "%016llx" always gives exactly 16 lowercase hexadecimal digits, the form IsLeftoverName
      // accepts, so a later run can recognise this file once its lock is gone.
      std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
      const std::string path = folder + prefix + suffix;
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        throw EStreamError("Cannot create file \"" + target + "\". " + std::strerror(errno));
      }
      // Locked, and still under its name: a next run may have taken it for a leftover in the
      // moment before the lock.
      struct stat held, named;
      // The lock is non-blocking. Comparing the inode and device of the open descriptor with those
      // of the name shows that the locked file is still the one under that name. If any step
      // fails, this descriptor is closed and a new name is tried.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
          held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
        fd_ = fd;
        path_ = path;
        return;
      }
      ::close(fd);
    }
    throw EStreamError("Cannot create file \"" + target + "\".");
  }
  // Closing the descriptor releases the lock, so if the file still exists it becomes a leftover
  // for the next run; ExportToFile removes it on failure and renames it on success.
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  // A leftover name is exactly the prefix followed by 16 lowercase hexadecimal digits. For the
  // 11-character prefix ".a.partial-" that means 27 characters in all; uppercase digits or any
  // other length never match.
  static bool IsLeftoverName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  }
  // Names are gathered and the directory closed before anything is unlinked, so the readdir walk
  // never sees its own removals. An unreadable folder removes nothing. O_NONBLOCK keeps the open
  // from waiting on a FIFO that carries such a name, and S_ISREG then leaves it alone.
  static void RemoveLeftovers(const std::string& folder, const std::string& prefix) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
      if (IsLeftoverName(e->d_name, prefix)) names.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
      const std::string path = folder + name;
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) continue;
      struct stat st;
      // Only a plain file whose run is gone (its lock free) goes.
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
      ::close(fd);
    }
  }

  // -1 and empty until the constructor succeeds; the constructor either sets both or throws.
  int fd_ = -1;
  std::string path_;
};

// Renames a complete file onto `to`. With `no_replace` an existing `to` is kept and the result
// is false.
bool MoveIntoPlace(const std::string& from, const std::string& to, bool no_replace) {
  // fail reads errno when it is called, so it has to be called right after the failing system
  // call, before anything else can change errno.
  const auto fail = [&] {
    return EStreamError("Cannot create file \"" + to + "\". " + std::strerror(errno));
  };
  // Without no_replace, a plain rename swaps in the new file in one step and replaces any existing
  // target.
  if (!no_replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw fail();
    return true;
  }
  // RENAME_NOREPLACE fails with EEXIST when `to` exists, which is the "kept" result. EINVAL (a
  // file system without the flag) and ENOSYS (no such call) fall back to link; any other error
  // throws.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) throw fail();
  // A file system without that rename: a hard link refuses an existing name as well.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    throw fail();
  }
  ::unlink(from.c_str());
  return true;
}

// Depends on the enum's order: every value from emEmptyInsert through emAppendUpdate inclusive
// counts as an appending mode.
bool IsAppendingMode(TExportMode m) {
  return m >= TExportMode::emEmptyInsert && m <= TExportMode::emAppendUpdate;
}

// Appends the UTF-16 form of UTF-8 text.
void AppendUtf16(std::string& out, std::string_view utf8, bool big_endian) {
  auto unit = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    if (big_endian) { out.push_back(hi); out.push_back(lo); }
    else { out.push_back(lo); out.push_back(hi); }
  };
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t cp = codepage::DecodeUtf8(utf8, pos);
    if (cp >= 0x10000) {
      unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(cp));
    }
  }
}

}  // namespace

IClipboard* DefaultClipboard() { return g_default_clipboard; }
void SetDefaultClipboard(IClipboard* clipboard) { g_default_clipboard = clipboard; }

// The name is trimmed and uppercased. number_after needs at least one character after the prefix,
// and the whole rest must parse as a decimal int; anything else gives 0, which means "not
// recognised". Examples: "windows-1252" gives 1252, "cp850" gives 850, and a bare "1251" matches
// the empty prefix.
int CodePageFromEncodingName(std::string_view name) {
  const std::string n = AsciiUpperCase(Trim(name));
  auto number_after = [&](std::string_view prefix) -> int {
    if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0) return 0;
    int v = 0;
    const char* first = n.data() + prefix.size();
    auto r = std::from_chars(first, n.data() + n.size(), v);
    return (r.ec == std::errc() && r.ptr == n.data() + n.size()) ? v : 0;
  };
  // The v > 0 test also throws out the negative numbers that a shorter prefix would read, e.g.
  // "CP-850" read after "CP" as -850, so this order of prefixes never yields a wrong number.
  for (std::string_view prefix : {"WINDOWS-", "WINDOWS", "CP-", "CP", "IBM", "X-CP", "MS-", ""})
    if (int v = number_after(prefix); v > 0) return v;
  // ISO-8859-N maps to 28590 + N (ISO-8859-2 gives 28592), except part 15, which maps to 28605.
  if (int v = number_after("ISO-8859-"); v > 0) return v == 15 ? 28605 : 28590 + v;
  if (int v = number_after("ISO8859-"); v > 0) return v == 15 ? 28605 : 28590 + v;
  if (n == "LATIN1" || n == "ISO_8859-1") return 28591;
  if (n == "KOI8-R") return 20866;
  if (n == "KOI8-U") return 21866;
  if (n == "SHIFT_JIS" || n == "SHIFT-JIS" || n == "SJIS") return 932;
  if (n == "GBK" || n == "GB2312") return 936;
  if (n == "EUC-KR" || n == "KS_C_5601-1987") return 949;
  if (n == "BIG5") return 950;
  if (n == "MACINTOSH") return 10000;
  return 0;
}

TMoxExport::TMoxExport() = default;
TMoxExport::~TMoxExport() = default;

// New lines are read in source=dest order, so turned_ is reset and both caches are dropped.
// CheckMappings fills in the default columns only when the new list is empty and the dataset is
// active.
void TMoxExport::SetMappings(const TStringList& lines) {
  mappings_ = lines;
  turned_ = false;
  splits_valid_ = false;
  resolved_valid_ = false;
  CheckMappings();
}

// The grid's dataset replaces Dataset. A null grid leaves Dataset as it was.
void TMoxExport::SetDBGrid(IExportGrid* grid) {
  grid_ = grid;
  if (grid_) Dataset = grid_->DataSet();
}

// The comparison is exact, so "utf-8" set after "UTF-8" is resolved again and stored back in its
// normal form.
void TMoxExport::SetEncoding(std::string_view name) {
  if (name == encoding_) return;
  encoding_ = name;
  ResolveEncoding();
}

// Some names are stored in a normal form: "UTF8" becomes "UTF-8", and every little-endian UTF-16
// name becomes "UTF-16". text_page_ is cleared so that WriteText outside a run derives its page
// afresh. "cp1251" selects CodePage only if codepage::Get knows page 1251; otherwise the output
// falls to Ansi.
void TMoxExport::ResolveEncoding() {
  const std::string upper = AsciiUpperCase(encoding_);
  code_page_ = nullptr;
  text_page_ = nullptr;
  if (upper == "UTF-8" || upper == "UTF8") {
    output_encoding_ = TOutputEncoding::Utf8;
    encoding_ = "UTF-8";
  } else if (upper == "UTF-16" || upper == "UTF16" || upper == "UTF-16LE" ||
             upper == "UNICODELITTLE") {
    output_encoding_ = TOutputEncoding::Utf16LE;
    encoding_ = "UTF-16";
  } else if (upper == "UTF-16BE" || upper == "UNICODEBIG") {
    output_encoding_ = TOutputEncoding::Utf16BE;
  } else if (upper == "ASCII") {
    output_encoding_ = TOutputEncoding::Ascii;
  } else if (const int cp = CodePageFromEncodingName(encoding_);
             cp != 0 && (code_page_ = codepage::Get(cp)) != nullptr) {
    // A code page the program knows gets its own bytes, so the label and the bytes agree.
    output_encoding_ = TOutputEncoding::CodePage;
  } else {
    output_encoding_ = TOutputEncoding::Ansi;
  }
}

// code_page_ is non-null whenever the output is CodePage, because ResolveEncoding picks CodePage
// only after codepage::Get returned a page.
const codepage::CodePage& TMoxExport::TextCodePage() const {
  return output_encoding_ == TOutputEncoding::CodePage ? *code_page_ : codepage::Ansi();
}

// Bytes gather in out_buffer_ and go to the stream in one block once kOutBufferSize is reached.
void TMoxExport::Emit(std::string_view bytes) {
  out_buffer_.append(bytes);
  if (out_buffer_.size() >= kOutBufferSize) FlushOutput();
}

// Without a stream the buffer is kept as it is.
void TMoxExport::FlushOutput() {
  if (out_buffer_.empty() || !stream_) return;
  stream_->Write(out_buffer_);
  out_buffer_.clear();
}

// Flushing first means bytes a caller writes straight to the stream land after everything emitted
// so far.
TStream* TMoxExport::OutputStream() {
  FlushOutput();
  return stream_;
}

// Input is UTF-8. Ascii output turns each non-ASCII character into a single '?', so "é" (two
// bytes) becomes one '?'. scratch_ is reused between calls to hold the converted bytes.
void TMoxExport::WriteText(std::string_view text) {
  if (!stream_) throw EMoxExportError("No output stream");
  switch (output_encoding_) {
    case TOutputEncoding::Utf8:
      Emit(text);
      return;
    case TOutputEncoding::Ansi:
    case TOutputEncoding::CodePage: {
      // ExportToStream fixes text_page_ for the run; outside a run the page is derived on each
      // call.
      const codepage::CodePage& page = text_page_ ? *text_page_ : TextCodePage();
      // Plain ASCII is the same in every single-byte page; it needs no conversion.
      if (page.IsSingleByte() && IsAscii(text)) {
        Emit(text);
        return;
      }
      scratch_.clear();
      page.AppendFromUtf8(scratch_, text);
      break;
    }
    case TOutputEncoding::Ascii:
      scratch_.clear();
      for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = codepage::DecodeUtf8(text, pos);
        scratch_.push_back(cp < 0x80 ? static_cast<char>(cp) : '?');
      }
      break;
    case TOutputEncoding::Utf16LE:
    case TOutputEncoding::Utf16BE:
      scratch_.clear();
      AppendUtf16(scratch_, text, output_encoding_ == TOutputEncoding::Utf16BE);
      break;
  }
  Emit(scratch_);
}

void TMoxExport::WriteBytes(std::string_view bytes) {
  if (!stream_) throw EMoxExportError("No output stream");
  Emit(bytes);
}

void TMoxExport::PutLine(std::string_view text) {
  WriteText(text);
  WriteLineTerminator();
}

// For UTF-16 the terminator goes through WriteText, so "\r\n" becomes the four bytes 0D 00 0A 00
// in little-endian order.
void TMoxExport::WriteLineTerminator() {
  if (!stream_) throw EMoxExportError("No output stream");
  // The terminator is a byte string; UTF-16 output needs it in two-byte units.
  if (output_encoding_ == TOutputEncoding::Utf16LE || output_encoding_ == TOutputEncoding::Utf16BE)
    WriteText(line_terminator_);
  else
    Emit(line_terminator_);
}

// Only the three Unicode outputs get a byte-order mark; code-page and ASCII output never do.
void TMoxExport::WriteBOM() {
  if (!IncludeBOM || !stream_) return;
  switch (output_encoding_) {
    case TOutputEncoding::Utf8: Emit("\xEF\xBB\xBF"); break;
    case TOutputEncoding::Utf16LE: Emit("\xFF\xFE"); break;
    case TOutputEncoding::Utf16BE: Emit("\xFE\xFF"); break;
    default: break;
  }
}

// FormatSettings set on the writer wins, then the dataset's, then the defaults. ExportToStream
// copies the result once per run into run_settings_.
TFormatSettings TMoxExport::MakeRunSettings() const {
  if (FormatSettings) return *FormatSettings;
  return Dataset ? Dataset->FormatSettings : TFormatSettings::Default();
}

// True means the cell shows the field's display text instead of its value string: memo types do
// when IncludeMemo is off, and binary types and ftFmtMemo always do.
bool TMoxExport::CellShowsDisplayText(TFieldType t) const {
  using enum TFieldType;
  const bool memo = t == ftMemo || t == ftWideMemo || t == ftOraClob;
  // ftFmtMemo goes with the binary types here: its content is formatted, not plain text.
  return (memo && !IncludeMemo) || IsBinaryType(t) || t == ftFmtMemo;
}

// A value string of a string field loses its trailing spaces, so "abc   " becomes "abc". Display
// text is never trimmed.
void TMoxExport::GetCellText(const TField& field, std::string& text) const {
  using enum TFieldType;
  const TFieldType t = field.DataType();
  if (CellShowsDisplayText(t)) {
    text = field.DisplayText(run_settings_);
    return;
  }
  text.clear();
  field.AppendAsString(text, run_settings_);
  if (t == ftString || t == ftWideString) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    text.resize(end);
  }
}

// trim_ follows GetCellText's rule: only the value of ftString or ftWideString is trimmed. The
// format is prepared once per field, so each record only appends.
TCellText::TCellText(const TField& field, const TFormatSettings& fs, bool display)
    : field_(&field),
      format_(field.DataType(), fs, display),
      display_(display),
      trim_(!display && (field.DataType() == TFieldType::ftString || field.DataType() == TFieldType::ftWideString)) {}

// Trimming stops at `start`, so spaces that stood in `out` before this call are kept. An OnGetText
// hook gets the value in `scratch` and may change it before it is appended.
void TCellText::Append(std::string& out, std::string& scratch) const {
  const std::size_t start = out.size();
  // The value is written straight into the output; only a text hook needs a copy.
  if (field_->OnGetText) {
    scratch.clear();
    field_->AppendText(scratch, format_);
    field_->OnGetText(*field_, scratch, display_);
    out += scratch;
  } else {
    field_->AppendText(out, format_);
  }
  if (trim_) {
    std::size_t end = out.size();
    while (end > start && out[end - 1] == ' ') --end;
    out.resize(end);
  }
}

TCellText TMoxExport::MakeCellText(const TField& field) const {
  return TCellText(field, run_settings_, CellShowsDisplayText(field.DataType()));
}

std::string TMoxExport::GetCellText(const TField& field) const {
  std::string text;
  GetCellText(field, text);
  return text;
}

// Adds one "name=dest" line for each grid column (only the visible ones unless
// IncludeInvisibleColumns is set), or for each dataset field when there is no grid, after any
// lines already present. Example of a rejected title: field "a" with title "b=c" gives "a=b=c",
// and if a field "a=b" also exists, the line reads two ways and ExpErr-00007 is thrown.
void TMoxExport::AddDefaultMappings(const std::function<std::string(const std::string& field_name,
                                                                     const TColumn* column)>& dest) {
  const auto add = [&](const std::string& name, const TColumn* column) {
    std::string line = name + "=" + dest(name, column);
    // The list must read back as it was meant: a title after which the line would name
    // another field cannot be carried by it.
    if (!ReadsAs(line, name.size()))
      throw EMoxExportError("ExpErr-00007: The title '" + line.substr(name.size() + 1) + "' of field '" + name +
                            "' cannot be written in the field mappings: the line '" + line +
                            "' would name another field.");
    mappings_.push_back(std::move(line));
  };
  if (grid_) {
    for (int i = 0; i < grid_->ColumnCount(); ++i) {
      const TColumn& c = grid_->Column(i);
      if (IncludeInvisibleColumns || c.Visible) add(c.FieldName, &c);
    }
  } else {
    for (int i = 0; i < Dataset->FieldCount(); ++i) add(Dataset->Fields(i).FieldName(), nullptr);
  }
  splits_valid_ = false;
  resolved_valid_ = false;
}

// Index i stands for grid column i or dataset field i, the index that MatchName returns and
// callers look up. The views point into names held by the grid or the dataset.
std::vector<std::string_view> TMoxExport::MappableNames() const {
  std::vector<std::string_view> names;
  if (grid_) {
    for (int c = 0; c < grid_->ColumnCount(); ++c) names.push_back(grid_->Column(c).FieldName);
  } else if (Dataset) {
    for (int i = 0; i < Dataset->FieldCount(); ++i) names.push_back(Dataset->Fields(i).FieldName());
  }
  return names;
}

// The first exact match wins. Without one, a match that ignores case must be unique: for names
// {"ID", "Id"}, "id" throws ExpErr-00006 while "Id" returns 1. Returns -1 when nothing matches.
int TMoxExport::MatchName(const std::vector<std::string_view>& names, std::string_view name) const {
  int found = -1, folded = -1, folded_count = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      if (found < 0) found = static_cast<int>(i);
    } else if (SameText(names[i], name)) {
      if (folded < 0) folded = static_cast<int>(i);
      ++folded_count;
    }
  }
  if (found >= 0) return found;
  if (folded_count > 1)
    throw EMoxExportError("ExpErr-00006: The field mappings name '" + std::string(name) +
                          "', which several fields match when case is ignored; write the name in the case "
                          "of the one meant.");
  return folded;
}

const TField* TMoxExport::FindMappedField(std::string_view name) const {
  if (!Dataset) return nullptr;
  const std::vector<std::string_view> names = MappableNames();
  const int at = MatchName(names, name);
  if (at < 0) return nullptr;
  return grid_ ? grid_->Column(at).Field : &Dataset->Fields(at);
}

// With no "=" the result is npos; with one "=" it is that "=". With several, each "=" is tried as
// the split, keeping those whose source side names a field. Not turned, "a=b=c" with a field "a=b"
// splits at 3, so the destination is "c". With no match, the source is the part free of "=" (first
// "=" normally, last "=" when turned).
std::size_t TMoxExport::SplitOf(std::string_view line) const {
  std::vector<std::size_t> equals;
  for (std::size_t p = line.find('='); p != std::string_view::npos; p = line.find('=', p + 1)) equals.push_back(p);
  if (equals.size() <= 1) return equals.empty() ? std::string_view::npos : equals.front();
  // A line splits where its source (the right side while the lines are turned) names a field;
  // an exact name wins over one that differs in case.
  const std::vector<std::string_view> names = MappableNames();
  const auto source_of = [&](std::size_t p) { return turned_ ? line.substr(p + 1) : line.substr(0, p); };
  std::vector<std::size_t> exact, folded;
  for (std::size_t p : equals) {
    const std::string_view src = source_of(p);
    bool is_exact = false, is_folded = false;
    for (std::string_view n : names) {
      if (n == src) is_exact = true;
      else if (SameText(n, src)) is_folded = true;
    }
    if (is_exact) exact.push_back(p);
    else if (is_folded) folded.push_back(p);
  }
  const std::vector<std::size_t>& fits = !exact.empty() ? exact : folded;
  if (fits.size() > 1)
    throw EMoxExportError("ExpErr-00006: The field mappings line '" + std::string(line) + "' can be read as field '" +
                          std::string(source_of(fits[0])) + "' or as field '" + std::string(source_of(fits[1])) +
                          "'.");
  if (fits.size() == 1) return fits.front();
  // No field at all: the first "=", and the source is reported missing when it is looked up.
  return turned_ ? equals.back() : equals.front();
}

bool TMoxExport::ReadsAs(std::string_view line, std::size_t split) const {
  try {
    return SplitOf(line) == split;
  } catch (const EMoxExportError&) {
    return false;  // it would read two ways
  }
}

// Everything is recomputed when the cache is unmarked or its size no longer matches the number of
// lines, for example after lines were appended. SplitOf may throw ExpErr-00006 while doing so.
void TMoxExport::EnsureSplits() const {
  if (splits_valid_ && splits_.size() == mappings_.size()) return;
  splits_.resize(mappings_.size());
  for (std::size_t i = 0; i < mappings_.size(); ++i) splits_[i] = SplitOf(mappings_[i]);
  splits_valid_ = true;
}

// A line without "=" is all source when not turned, with an empty destination; when turned it is
// all destination. The view points into mappings_ and lasts only until that line changes.
std::string_view TMoxExport::SourceName(int index) const {
  EnsureSplits();
  const std::string& line = mappings_[static_cast<std::size_t>(index)];
  const std::size_t p = splits_[static_cast<std::size_t>(index)];
  if (p == std::string::npos) return turned_ ? std::string_view() : std::string_view(line);
  return turned_ ? std::string_view(line).substr(p + 1) : std::string_view(line).substr(0, p);
}

std::string_view TMoxExport::DestName(int index) const {
  EnsureSplits();
  const std::string& line = mappings_[static_cast<std::size_t>(index)];
  const std::size_t p = splits_[static_cast<std::size_t>(index)];
  if (p == std::string::npos) return turned_ ? std::string_view(line) : std::string_view();
  return turned_ ? std::string_view(line).substr(0, p) : std::string_view(line).substr(p + 1);
}

// The source is copied into a string first because its view points into the line that is about to
// be replaced. If the new line would split anywhere but the meant "=", ExpErr-00007 is thrown and
// the old line stays.
void TMoxExport::SetDestName(int index, std::string_view dest) {
  const std::string source(SourceName(index));
  std::string line = turned_ ? std::string(dest) + "=" + source : source + "=" + std::string(dest);
  const std::size_t meant = turned_ ? dest.size() : source.size();
  if (!ReadsAs(line, meant))
    throw EMoxExportError("ExpErr-00007: The title '" + std::string(dest) + "' of field '" + source +
                          "' cannot be written in the field mappings: the line '" + line +
                          "' would name another field.");
  mappings_[static_cast<std::size_t>(index)] = std::move(line);
  splits_[static_cast<std::size_t>(index)] = meant;
  resolved_valid_ = false;
}

// Every split line swaps its sides, and the new split is line.size() - p - 1: "id=Name" (p = 2)
// becomes "Name=id", and 7 - 2 - 1 = 4 is where its "=" now stands. Because turned_ flips too,
// SourceName and DestName return the same parts as before.
void TMoxExport::TurnMappings() {
  EnsureSplits();
  for (std::size_t i = 0; i < mappings_.size(); ++i) {
    std::string& line = mappings_[i];
    const std::size_t p = splits_[i];
    if (p == std::string::npos) continue;
    line = line.substr(p + 1) + "=" + line.substr(0, p);
    splits_[i] = line.size() - p - 1;
  }
  turned_ = !turned_;
  resolved_valid_ = false;
}

// Defaults are added only when there are no lines and the dataset is active. The destination is
// the column's title, or the field name when there is no grid.
void TMoxExport::CheckMappings() {
  if (!mappings_.empty() || !Dataset || !Dataset->Active()) return;
  AddDefaultMappings([](const std::string& name, const TColumn* c) { return c ? c->TitleCaption : name; });
}

// With a grid, each source must match a column that has a field, or ExpErr-00003 is thrown.
// Without one, an unmatched name is left to FieldByName. resolution_ counts resolutions so
// WriteRecord can tell its cell texts are stale.
void TMoxExport::ResolveMappings() {
  resolved_.assign(mappings_.size(), {});
  const std::vector<std::string_view> names = MappableNames();
  for (std::size_t i = 0; i < mappings_.size(); ++i) {
    const std::string_view src = SourceName(static_cast<int>(i));
    ResolvedMapping& r = resolved_[i];
    const int at = MatchName(names, src);
    if (grid_) {
      if (at >= 0) r.column = &grid_->Column(at);
      // A mapping may name a field the grid does not show; that is the caller's mistake,
      // reported instead of reaching through a missing column.
      if (!r.column || !r.column->Field)
        throw EMoxExportError("ExpErr-00003: Field '" + std::string(src) +
                              "' of the field mappings is not a column of the grid.");
      r.field = r.column->Field;
    } else {
      if (!Dataset) throw EMoxExportError("ExpErr-00004: No record source to export.");
      r.field = at >= 0 ? &Dataset->Fields(at) : &Dataset->FieldByName(src);
    }
  }
  resolved_valid_ = true;
  ++resolution_;
}

// Resolves on demand; at() throws std::out_of_range for an index outside the mappings.
const TField& TMoxExport::MappingField(int index) {
  if (!resolved_valid_) ResolveMappings();
  return *resolved_.at(static_cast<std::size_t>(index)).field;
}

const TColumn* TMoxExport::MappingColumn(int index) {
  if (!resolved_valid_) ResolveMappings();
  return resolved_.at(static_cast<std::size_t>(index)).column;
}

// The form of the list is chosen by its first line. If that line has "=" after at least one
// character, every line is "FieldName=width" looked up by field name; otherwise line i is the
// width of mapping i. from_chars stops at the first non-digit, so "12px" gives 12. A negative
// width counts as 0. Width 3 turns "abcdef" into "abc" and "ab" into "ab ".
void TMoxExport::ApplyColumnWidth(int index, const TField& field, std::string& text) const {
  const TStringList& widths = *ColumnWidths;
  if (widths.empty()) return;
  std::string_view entry;
  const std::size_t eq = widths.front().find('=');
  if (eq == std::string::npos || eq < 1) {
    if (index < static_cast<int>(widths.size())) entry = widths[static_cast<std::size_t>(index)];
    else return;
  } else {
    const int at = IndexOfName(widths, field.FieldName());
    if (at < 0) return;
    entry = ValueOfLine(widths[static_cast<std::size_t>(at)]);
  }
  int width = 0;
  entry = Trim(entry);
  if (std::from_chars(entry.data(), entry.data() + entry.size(), width).ec != std::errc()) return;
  if (width < 0) width = 0;
  // Widths count characters, so a cut never splits a multi-byte character.
  const std::size_t len = codepage::Utf8Length(text);
  if (len > static_cast<std::size_t>(width))
    text.resize(codepage::Utf8PrefixBytes(text, static_cast<std::size_t>(width)));
  else
    text.append(static_cast<std::size_t>(width) - len, ' ');
}

// Cell texts are rebuilt when the number of mappings, the resolution or IncludeMemo changes, since
// IncludeMemo decides what each cell shows.
void TMoxExport::WriteRecord() {
  if (!resolved_valid_) ResolveMappings();
  if (cell_texts_.size() != resolved_.size() || cell_texts_resolution_ != resolution_ ||
      cell_texts_memo_ != IncludeMemo) {
    cell_texts_.clear();
    for (const ResolvedMapping& m : resolved_) cell_texts_.push_back(MakeCellText(*m.field));
    cell_texts_resolution_ = resolution_;
    cell_texts_memo_ = IncludeMemo;
  }
  // Outside a walk (InProgress false), a record written while rows_exported_ is not a multiple of
  // dest_cols_ gets empty cells and does not advance the count; with dest_cols_ 3 and 4 rows, 4 %
  // 3 = 1, so the cells are blank.
  const bool padding = !InProgress && rows_exported_ % dest_cols_ != 0;
  for (int i = 0; i < MappingCount(); ++i) {
    const ResolvedMapping& m = resolved_[static_cast<std::size_t>(i)];
    cell_params_.State = 0;
    cell_params_.Bitmap.reset();
    cell_params_.ImageIndex = -1;
    if (m.column) {
      cell_params_.Font = m.column->Font;
      cell_font_default_ = false;
      cell_params_.BackColor = m.column->Color;
      cell_params_.Alignment = m.column->Alignment;
    } else {
      // cell_font_default_ records that Font already holds the default, so it is copied again only
      // after a column cell has changed it.
      static const TFont kDefaultFont;
      // Writers read the cell's font; only a grid column (or its hook) gives it another one.
      if (!cell_font_default_) {
        cell_params_.Font = kDefaultFont;
        cell_font_default_ = true;
      }
      cell_params_.BackColor = clWhite;
      cell_params_.Alignment = m.field->Alignment();
    }
    // Text is built only for grid cells or when UsesCellText() says the format reads it. The order
    // matters: the grid hook can change the text, then padding blanks it, and the width is applied
    // last, so a blanked cell is still padded to its width.
    if (m.column || UsesCellText()) {
      cell_params_.Text.clear();
      cell_texts_[static_cast<std::size_t>(i)].Append(cell_params_.Text, hook_text_);
      if (m.column) grid_->AdjustCellParams(*m.column, cell_params_, -1, -1);
      if (padding) cell_params_.Text.clear();
      if (ColumnWidths) ApplyColumnWidth(i, *m.field, cell_params_.Text);
    } else {
      cell_params_.Text.clear();
    }
    WriteCell(m.column, i);
  }
  if (InProgress || rows_exported_ % dest_cols_ == 0) ++rows_exported_;
}

// The base writes nothing; each format overrides this to write cell_params_.
void TMoxExport::WriteCell(const TColumn*, int) {}

// Ends the walk when InProgress is false or a positive MaxRows is reached; with MaxRows 5 it stops
// after the fifth counted row. A MaxRows below 1 sets no limit.
bool TMoxExport::StepLimitReached() const {
  return !InProgress || (MaxRows > 0 && MaxRows == rows_exported_);
}

void TMoxExport::RecordStep() {
  WriteRecord();
  if (OnAfterWriteRow) OnAfterWriteRow(*this);
}

// rrAll starts at the first record, rrToLast goes forward from the current one, rrToFirst goes
// backward from the last one, and rrSelected visits the grid's valid bookmarks in the grid's
// order. The limit is checked before moving on, so the cursor stays on the last record written.
void TMoxExport::WalkRecords() {
  TDataSet& ds = *Dataset;
  switch (RecordRange) {
    case TRecordRange::rrAll:
      for (ds.First(); !ds.Eof();) {
        RecordStep();
        if (StepLimitReached()) break;
        ds.Next();
      }
      break;
    case TRecordRange::rrToLast:
      while (!ds.Eof()) {
        RecordStep();
        if (StepLimitReached()) break;
        ds.Next();
      }
      break;
    case TRecordRange::rrToFirst:
      for (ds.Last(); !ds.Bof();) {
        RecordStep();
        if (StepLimitReached()) break;
        ds.Prior();
      }
      break;
    case TRecordRange::rrSelected: {
      const std::vector<TBookmark> selected = grid_ ? grid_->SelectedRows() : std::vector<TBookmark>{};
      // With no grid, no selection, or a child writer limited to one row, only the current record
      // is written, once, without the OnAfterWriteRow hook.
      if (!grid_ || (Parent && MaxRows == 1) || selected.empty()) {
        if (!ds.IsEmpty()) WriteRecord();
        break;
      }
      for (TBookmark b : selected) {
        if (!ds.BookmarkValid(b)) continue;
        ds.GotoBookmark(b);
        RecordStep();
        if (StepLimitReached()) break;
      }
      break;
    }
  }
}

// Steps run in a fixed order: the output state is reset, the text page and settings are fixed,
// mappings are resolved so a bad one fails before any byte is written, then the header (or
// PrepareAppend), the records, the footer and a flush. FlushOnExit swallows its own errors so that
// the first failure is the one that propagates.
void TMoxExport::ExportToStream(TStream& stream) {
  stream_ = &stream;
  out_buffer_.clear();
  notes_.clear();
  text_page_ = &TextCodePage();
  // What was written before a failure still reaches the stream, as it would unbuffered.
  struct FlushOnExit {
    TMoxExport& w;
    ~FlushOnExit() {
      try {
        w.FlushOutput();
      } catch (...) {
      }
    }
  } flush_on_exit{*this};
  run_settings_ = MakeRunSettings();
  // A caller that set no mappings (the grid's copy command) gets the default columns.
  if (mappings_.empty()) CheckMappings();
  splits_valid_ = false;
  resolved_valid_ = false;
  // A mapping that names no field, or reads as two, is reported before anything is written.
  if (Dataset && Dataset->Active()) ResolveMappings();
  if (appending_) {
    PrepareAppend(stream);
  } else {
    WriteHeader();
    if (NeedTitle && (!grid_ || grid_->ShowsTitles())) WriteTitle();
  }
  // With MaxRows 0, or mode emCreate or emReplace, no records are walked; only the header and
  // footer are written.
  if (MaxRows != 0 && ExportMode != TExportMode::emCreate && ExportMode != TExportMode::emReplace) {
    if (!Dataset) throw EMoxExportError("ExpErr-00004: No record source to export.");
    TDataSet& ds = *Dataset;
    TBookmark saved = kNoBookmark;
    // Only a top-level writer (no Parent) disables controls and saves the position; a child writer
    // leaves both to its parent.
    if (!Parent) {
      ds.DisableControls();
      if (grid_) grid_->SavePosition();
      else saved = ds.Active() ? ds.GetBookmark() : kNoBookmark;
    }
    rows_exported_ = 0;
    InProgress = true;
    // If restoring fails after a failed walk, its error is dropped and the walk's error is
    // rethrown.
    auto restore = [&] {
      InProgress = false;
      if (Parent) return;
      if (grid_) grid_->RestorePosition();
      else if (saved != kNoBookmark && ds.BookmarkValid(saved) && !ds.IsEmpty()) ds.GotoBookmark(saved);
      ds.EnableControls();
    };
    try {
      WalkRecords();
    } catch (...) {
      try {
        restore();
      } catch (...) {
        // The first failure is the one to report.
      }
      throw;
    }
    restore();
  }
  WriteFooter();
  FlushOutput();
}

// export_file_name_ holds the target only during the call; ClearName empties it on every exit.
// BeforeDropTarget may set skip or cancel, and then nothing is written. In the default branch, an
// existing file is appended to, while a missing one is created and must still be missing when the
// run ends.
void TMoxExport::ExportToFile(const std::string& file_name, bool& skip, bool& cancel) {
  skip = false;
  cancel = false;
  export_file_name_ = file_name;
  appending_ = false;
  struct ClearName {
    std::string& name;
    ~ClearName() { name.clear(); }
  } clear_name{export_file_name_};

  const TExportMode mode = ExportMode;
  // An appending mode this format cannot serve would write over the file from byte 0.
  if (IsAppendingMode(mode) && !CanAppendToFile(mode))
    throw EMoxExportError("ExpErr-00002: The export mode '" + ExportModeToText(mode) +
                          "' cannot be used with the " + GetDescription() + " format; file '" +
                          file_name + "' was not changed.");

  // Sets cancel as it builds the error, so the caller sees cancel true along with ExpErr-00001.
  const auto already_exists = [&] {
    cancel = true;
    return EMoxExportError("ExpErr-00001: File '" + file_name + "' already exists.");
  };
  const bool exists = FileExists(file_name);
  // Where the target must not exist, a file that appears during the run is not replaced.
  bool must_stay_new = false;
  switch (mode) {
    case TExportMode::emCreate:
    case TExportMode::emCreateInsert:
      if (exists) throw already_exists();
      must_stay_new = true;
      break;
    case TExportMode::emReplace:
    case TExportMode::emReplaceInsert:
      if (exists && PromptDropTarget && BeforeDropTarget) {
        BeforeDropTarget(*this, file_name, ExportMode, skip, cancel);
        if (skip || cancel) return;
      }
      break;
    case TExportMode::emNone:
      break;
    default:
      must_stay_new = !exists;
      appending_ = exists;
      break;
  }

  // The writer's state is reset whether the run succeeds or throws, so the next call starts
  // unattached.
  if (appending_) {
    // An append extends the file in place; each writer's PrepareAppend positions it.
    TFileStream file(file_name, TFileStream::Mode::OpenReadWrite);
    try {
      ExportToStream(file);
    } catch (...) {
      stream_ = nullptr;
      appending_ = false;
      throw;
    }
    stream_ = nullptr;
    appending_ = false;
    file.Close();
    return;
  }

  // A new file is built beside the target and renamed into place when complete, so a run that
  // fails or is killed leaves the target as it was (or absent), never half written.
  const PartialFile partial_file(file_name);
  const std::string& partial = partial_file.Path();
  try {
    TFileStream file(partial, TFileStream::Mode::OpenReadWrite);
    try {
      ExportToStream(file);
    } catch (...) {
      stream_ = nullptr;
      throw;
    }
    stream_ = nullptr;
    file.Close();
    if (!MoveIntoPlace(partial, file_name, must_stay_new)) throw already_exists();
  } catch (...) {
    ::unlink(partial.c_str());
    throw;
  }
}

// The writer's own clipboard is used, or else the default one. appending_ is cleared, so the
// header is always written to the memory buffer.
void TMoxExport::Export2Clipboard() {
  IClipboard* clipboard = Clipboard ? Clipboard : DefaultClipboard();
  if (!clipboard) throw EMoxExportError("ExpErr-00005: No clipboard is available.");
  TMemoryStream buffer;
  appending_ = false;
  try {
    ExportToStream(buffer);
  } catch (...) {
    stream_ = nullptr;
    throw;
  }
  stream_ = nullptr;
  // The clipboard takes Unicode text: decode what the writer produced, without a BOM.
  std::string_view bytes = buffer.Data();
  switch (output_encoding_) {
    case TOutputEncoding::Utf8:
      if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
      clipboard->SetText(std::string(bytes));
      break;
    case TOutputEncoding::Utf16LE:
    case TOutputEncoding::Utf16BE: {
      const bool be = output_encoding_ == TOutputEncoding::Utf16BE;
      if (bytes.substr(0, 2) == (be ? "\xFE\xFF" : "\xFF\xFE")) bytes.remove_prefix(2);
      clipboard->SetText(codepage::Utf16ToUtf8(bytes, be));
      break;
    }
    // Ascii output holds only 7-bit bytes, so it is already valid UTF-8.
    case TOutputEncoding::Ascii:
      clipboard->SetText(std::string(bytes));
      break;
    case TOutputEncoding::Ansi:
    case TOutputEncoding::CodePage:
      clipboard->SetText(TextCodePage().ToUtf8(bytes));
      break;
  }
}

// Only the record range, the mappings, the destination columns, the title flag and the memo flag
// carry over; encoding, export mode, MaxRows and the rest stay as they are. Defaults are added
// when the copied list is empty and the dataset is active.
void TMoxExport::Assign(const TMoxExport& source) {
  RecordRange = source.RecordRange;
  mappings_ = source.mappings_;
  turned_ = false;
  splits_valid_ = false;
  resolved_valid_ = false;
  CheckMappings();
  SetDestCols(source.dest_cols_);
  NeedTitle = source.NeedTitle;
  IncludeMemo = source.IncludeMemo;
}

namespace {

// Getter and setter capture `field` by reference, so the entry works only while the writer lives.
// The setter rejects an unknown name and leaves the field unchanged; the default is stored as its
// name.
template <typename E>
TPropInfo EnumProp(const std::string& name, E& field, E def) {
  return {name, TPropKind::Enum,
          [&field] { return TPropValue(std::string(EnumName(field))); },
          [&field, n = name](const TPropValue& v) {
            E e;
            if (!EnumFromName(std::get<std::string>(v), e))
              throw EMoxExportError("Invalid property value '" + std::get<std::string>(v) + "' for " + n);
            field = e;
          },
          TPropValue(std::string(EnumName(def)))};
}

// Binds a bool field by reference, with getter, setter and default.
TPropInfo BoolProp(std::string name, bool& field, bool def) {
  return {std::move(name), TPropKind::Boolean, [&field] { return TPropValue(field); },
          [&field](const TPropValue& v) { field = std::get<bool>(v); }, TPropValue(def)};
}

}  // namespace

// DestCols, Mappings, Encoding and LineTerminator go through their setters, so loading them
// triggers the same updates as setting them. Integers travel as int64 and are narrowed to int by a
// cast.
void TMoxExport::DescribeProperties(TPropertyList& list) {
  list.push_back(BoolProp("PromptDropTarget", PromptDropTarget, true));
  list.push_back(BoolProp("PromptEmptyTarget", PromptEmptyTarget, true));
  list.push_back(EnumProp("ExportMode", ExportMode, TExportMode::emCreateInsert));
  list.push_back(EnumProp("RecordRange", RecordRange, TRecordRange::rrAll));
  list.push_back({"DestCols", TPropKind::Integer, [this] { return TPropValue(std::int64_t{dest_cols_}); },
                  [this](const TPropValue& v) { SetDestCols(static_cast<int>(std::get<std::int64_t>(v))); },
                  TPropValue(std::int64_t{1})});
  list.push_back(BoolProp("NeedTitle", NeedTitle, true));
  list.push_back(BoolProp("IncludeMemo", IncludeMemo, false));
  list.push_back(BoolProp("IncludeInvisibleColumns", IncludeInvisibleColumns, false));
  list.push_back({"Mappings", TPropKind::StringList, [this] { return TPropValue(mappings_); },
                  [this](const TPropValue& v) { SetMappings(std::get<TStringList>(v)); }, {}});
  list.push_back({"MaxRows", TPropKind::Integer, [this] { return TPropValue(std::int64_t{MaxRows}); },
                  [this](const TPropValue& v) { MaxRows = static_cast<int>(std::get<std::int64_t>(v)); },
                  TPropValue(std::int64_t{-1})});
  list.push_back({"Encoding", TPropKind::String, [this] { return TPropValue(encoding_); },
                  [this](const TPropValue& v) { SetEncoding(std::get<std::string>(v)); }, {}});
  list.push_back({"LineTerminator", TPropKind::String, [this] { return TPropValue(line_terminator_); },
                  [this](const TPropValue& v) { SetLineTerminator(std::get<std::string>(v)); }, {}});
  list.push_back(BoolProp("IncludeBOM", IncludeBOM, true));
}

// DescribeProperties binds setters as well as getters, which is why it is not const; the list is
// built on this object for writing.
void TMoxExport::SaveToStream(TStream& stream) const {
  TPropertyList props;
  const_cast<TMoxExport*>(this)->DescribeProperties(props);
  WriteComponentStream(stream, "TExportWrapper", "MoxExport", props);
}

void TMoxExport::LoadFromStream(TStream& stream) {
  // The stream is read into a fresh writer and only what Assign copies is taken over, so a
  // settings file cannot switch on anything else.
  std::unique_ptr<TMoxExport> fresh = NewOfFamily();
  TPropertyList props;
  fresh->DescribeProperties(props);
  ReadComponentStream(stream, "TExportWrapper", "MoxExport", props);
  // Assign copies only its own fields from the fresh writer, and CheckMappings may add the default
  // columns when the loaded list is empty.
  Assign(*fresh);
}

// CreateAlways writes the settings file directly, not through a partial file.
void TMoxExport::SaveToFile(const std::string& file_name) const {
  TFileStream f(file_name, TFileStream::Mode::CreateAlways);
  SaveToStream(f);
  f.Close();
}

void TMoxExport::LoadFromFile(const std::string& file_name) {
  TFileStream f(file_name, TFileStream::Mode::OpenRead);
  LoadFromStream(f);
}
