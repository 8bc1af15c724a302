/*
 * Writes the export as a dBase-family table with its memo file, in one of three places: memory
 * buffers that are then copied to the caller's stream, an existing table in append mode, or a new
 * table built in a private work folder and moved over the target once it is complete. ExportToFile
 * checks the mode and the file, then sets table_path_ and calls ExportToStream. An empty
 * table_path_ is what selects memory mode, in WriteHeader as well. The base run then calls the
 * three writers in order: WriteHeader measures widths, builds the column definitions and opens the
 * table; WriteRecord wraps each row's WriteCell calls in Append and Post; WriteFooter closes the
 * table. CheckMappings runs before that and turns destination names into legal ASCII names.
 */
#include "ExportDBF.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "CodePage.h"
#include "DbfError.h"
#include "DbfFile.h"
#include "DbfTable.h"
#include "Identifiers.h"
#include "LangDriver.h"
#include "StrUtil.h"
#include "ValueText.h"

namespace {

// A new table is built in a work folder beside the target, ".vx-dbf-" and six characters
// from mkdtemp, whose run holds a lock on the file kWorkLock inside it for as long as it
// lives. A run killed before it removed its folder leaves the lock free: the next run in
// that folder removes such folders, and nothing else (no other name, no folder without the
// lock file, none whose lock a live run holds).
constexpr char kWorkPrefix[] = ".vx-dbf-";
constexpr char kWorkLock[] = ".vx-dbf-lock";

// Accepts only the exact prefix followed by six alphanumeric characters, which is the form mkdtemp
// gives. ".vx-dbf-a1B2c3" passes, while the lock file's own name ".vx-dbf-lock" fails on its
// length.
bool IsWorkFolderName(const std::string& name) {
  const std::size_t prefix = std::strlen(kWorkPrefix);
  if (name.size() != prefix + 6 || name.compare(0, prefix, kWorkPrefix) != 0) return false;
  for (std::size_t i = prefix; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Collects the folders first and removes them afterwards, so the removal does not disturb the
// directory iteration. An iteration error ends the scan without throwing, and removal errors are
// ignored.
void RemoveStaleWorkFolders(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsWorkFolderName(it->path().filename().string())) continue;
    std::error_code type_ec;
    // symlink_status does not follow links, so a symlink or a plain file with a work-folder name
    // is skipped rather than treated as a folder.
    if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
    // O_NOFOLLOW makes a lock file that is a symlink fail to open. A folder whose lock file is
    // missing or cannot be opened is kept.
    const int fd = ::open((it->path() / kWorkLock).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A non-blocking exclusive lock succeeds only when no live run holds that file. The lock is
    // given up again by the close just below, before the folder is removed.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) stale.push_back(it->path());
    ::close(fd);
  }
  for (const fs::path& p : stale) fs::remove_all(p, ec);
}

// The lock a run holds on its work folder while it lives.
class WorkFolderLock {
 public:
  // O_EXCL makes the open fail if the lock file already exists, so the lock can only belong to a
  // folder this run just made. If the open or the flock fails, fd_ stays or becomes -1 and Held()
  // reports false.
  explicit WorkFolderLock(const std::filesystem::path& work)
      : fd_(::open((work / kWorkLock).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // Closing the descriptor is what releases the flock.
  ~WorkFolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so that one descriptor is never closed twice.
  WorkFolderLock(const WorkFolderLock&) = delete;
  WorkFolderLock& operator=(const WorkFolderLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

using enum TFieldType;
using V = TdBaseVersion;

struct LanguageName {
  const char* name;
  int id;
};

// In the export dialog's order: the left column of the table, then the right one.
constexpr std::array<LanguageName, 42> kLanguages{{
    {"DBASE DAN CP865", 8},   {"DBASE NLD CP437", 9},   {"DBASE NLD CP850", 10},  {"DBASE FIN CP437", 11},
    {"DBASE FRA CP437", 13},  {"DBASE FRA CP850", 14},  {"DBASE DEU CP437", 15},  {"DBASE DEU CP850", 16},
    {"DBASE ITA CP437", 17},  {"DBASE ITA CP850", 18},  {"DBASE JPN CP932", 19},  {"DBASE ESP CP850", 20},
    {"DBASE SVE CP437", 21},  {"DBASE SVE CP850", 22},  {"DBASE NOR CP865", 23},  {"DBASE ESP CP437", 24},
    {"DBASE ENG CP437", 25},  {"DBASE ENG CP850", 26},  {"DBASE FRC CP863", 28},  {"DBASE FRC CP850", 29},
    {"DBASE CSY CP852", 31},  {"DBASE CSY CP867", 32},  {"DBASE HUN CP852", 34},  {"DBASE PLK CP852", 35},
    {"DBASE PTG CP860", 36},  {"DBASE PTB CP850", 37},  {"DBASE RUS CP866", 38},  {"DBASE ENU CP850", 55},
    {"DBASE CHS CP936", 77},  {"DBASE KOR CP949", 78},  {"DBASE CHT CP950", 79},  {"DBASE THA CP874", 80},
    {"DBASE JPN DIC932", 86}, {"'ASCII' ANSI", 87},     {"'WEUROPE' ANSI", 88},   {"'SPANISH' ANSI", 89},
    {"HEBREW DBASE", 133},    {"DBASE SLO CP852", 135}, {"DBASE TRK CP857", 136}, {"DBASE BUL 868", 142},
    {"DBASE ENU CP437", 27},  {"", 27},
}};


// x * 1.3 + 0.5 rounded to the nearest integer, halves to even.
int Widened(int measured) { return static_cast<int>(std::nearbyint(measured * 1.3 + 0.5)); }

// These four types use their declared size as the text width; other types that end up as 'C' may
// take a measured width instead, in ColumnProperties.
bool IsPlainText(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar; }

// These are the types a dBase III or IV export keeps. CheckMappings drops the mapping of any other
// type at those two levels.
bool KeptByOldLevels(TFieldType t) {
  switch (t) {
    case ftString: case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftFloat:
    case ftCurrency: case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftAutoInc:
    case ftMemo: case ftFmtMemo: case ftFixedChar: case ftWideString: case ftLargeint:
    case ftOraClob: case ftGuid: case ftFixedWideChar: case ftWideMemo:
      return true;
    default:
      return false;
  }
}

// Formats a message as "ExpErr-<code>: <text>".
std::string ExportError(const std::string& code, const std::string& text) { return "ExpErr-" + code + ": " + text; }

// Any successful stat counts, so a directory of that name also counts as existing.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// The match ignores surrounding blanks and ASCII case, so " dbase deu cp850 " gives 16. An unknown
// or empty name gives 27. Entries with an empty name never match.
int LanguageNameToID(std::string_view name) {
  const std::string up = AsciiUpperCase(Trim(name));
  for (const LanguageName& l : kLanguages)
    if (*l.name && up == l.name) return l.id;
  return 27;
}

// Built once, as a function-local static, in the table's order. Entries with an empty name are
// skipped.
const std::vector<std::string>& LanguageNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const LanguageName& l : kLanguages)
      if (*l.name) out.emplace_back(l.name);
    return out;
  }();
  return names;
}

// Levels 4 and 5 map to dBaseIV and dBaseV. TableLevel, however, gives 4 for both, so the round
// trip of dBaseV comes back as dBaseIV. Any other unlisted level gives dBaseIII.
TdBaseVersion LevelToDBaseVersion(int level) {
  switch (level) {
    case 4: return V::dBaseIV;
    case 5: return V::dBaseV;
    case 7: return V::dBaseVII;
    case 25: return V::dFoxPro;
    default: return V::dBaseIII;
  }
}

// Fills `widths` with "Name=width" lines that give the longest value text, counted in UTF-8
// characters, of each seeded field. The measuring runs only when forced, or when the source is a
// file kind with fewer than 1000 records. Strings and wide strings of size 255 always start at 10.
// With seed_all, other text types start at their size, memos at 10 and everything else at 1.
void CalcFieldSizes(TDBDrv source_kind, TDataSet& source, bool seed_all, std::optional<TStringList>& widths,
                    bool force) {
  using enum TDBDrv;
  // An unspecified source kind is resolved by type: a TDbfTable counts as dBase, anything else as
  // unknown, which is not a file kind.
  if (source_kind == ddNoMatter || source_kind == ddUnknown)
    source_kind = dynamic_cast<TDbfTable*>(&source) ? ddDBASE : ddUnknown;
  const bool file_kind = source_kind == ddDBASE || source_kind == ddPDOX || source_kind == ddTXT ||
                         source_kind == ddExcel || source_kind == ddXML || source_kind == ddCSV ||
                         source_kind == ddFoxPro || source_kind == ddVFoxPro;
  // Without measuring, `widths` is left exactly as the caller passed it.
  if (!force && !(file_kind && source.RecordCount() < 1000)) return;
  const bool created = !widths.has_value();
  if (created) widths.emplace();
  widths->clear();
  std::vector<std::pair<const TField*, std::size_t>> seeded;
  for (int i = 0; i < source.FieldCount(); ++i) {
    const TField& f = source.Fields(i);
    const TFieldType t = f.DataType();
    int width = -1;
    if ((t == ftString || t == ftWideString) && f.Size() == 255) width = 10;
    else if (seed_all) width = IsTextType(t) ? f.Size() : (t == ftMemo || t == ftWideMemo) ? 10 : 1;
    if (width < 0) continue;
    widths->push_back(f.FieldName() + "=" + std::to_string(width));
    seeded.push_back({&f, widths->size() - 1});
  }
  // When no field was seeded, a list created here is dropped again so the caller sees no widths. A
  // list that already existed stays, emptied.
  if (seeded.empty()) {
    if (created) widths.reset();
    return;
  }
  // Each maximum starts from the seed, so a width never falls below it: with seed 10 and a longest
  // value of 7 characters, the width stays 10.
  std::vector<std::size_t> longest(seeded.size());
  for (std::size_t k = 0; k < seeded.size(); ++k)
    longest[k] = static_cast<std::size_t>(std::stoi(std::string(ValueOfLine((*widths)[seeded[k].second]))));
  // The scan moves the cursor through every record. The bookmark and the control state are
  // restored on the normal path and on the failing path alike, before the exception is rethrown.
  source.DisableControls();
  const TBookmark saved = source.GetBookmark();
  try {
    std::string text;
    for (source.First(); !source.Eof(); source.Next())
      for (std::size_t k = 0; k < seeded.size(); ++k) {
        text.clear();
        seeded[k].first->AppendAsString(text, source.FormatSettings);
        longest[k] = std::max(longest[k], codepage::Utf8Length(text));
      }
  } catch (...) {
    if (saved != kNoBookmark && source.BookmarkValid(saved)) source.GotoBookmark(saved);
    source.EnableControls();
    throw;
  }
  if (saved != kNoBookmark && source.BookmarkValid(saved)) source.GotoBookmark(saved);
  source.EnableControls();
  // Rewrites each seeded line in place with its final width; lines keep their original order.
  for (std::size_t k = 0; k < seeded.size(); ++k)
    (*widths)[seeded[k].second] = seeded[k].first->FieldName() + "=" + std::to_string(longest[k]);
}

TMoxExport2DBF::TMoxExport2DBF() = default;
TMoxExport2DBF::~TMoxExport2DBF() = default;

// Setting the same version again is a no-op, so a chosen language ID and block size survive it. A
// real change resets both: dBase III gets ID 0 and blocks of 512, every other version gets 27 and
// 1024.
void TMoxExport2DBF::SetVersion(TdBaseVersion v) {
  if (v == version_) return;
  version_ = v;
  if (v == V::dBaseIII) {
    MemoBlockSize = 512;
    language_id_ = 0;
  } else {
    language_id_ = 27;
    MemoBlockSize = 1024;
  }
}

// dBase III always keeps 0. Other versions keep only the low byte, so 0x11B becomes 27.
void TMoxExport2DBF::SetLanguageID(int id) { language_id_ = version_ == V::dBaseIII ? 0 : (id & 0xFF); }

// dBaseIV and dBaseV both give level 4; any version not listed gives 3.
int TMoxExport2DBF::TableLevel() const {
  switch (version_) {
    case V::dBaseIV: case V::dBaseV: return 4;
    case V::dBaseVII: return 7;
    case V::dFoxPro: return 25;
    default: return 3;
  }
}

// A language ID that was set is used as it is; only 0 falls through to a lookup.
int TMoxExport2DBF::EffectiveLanguageId() const {
  if (language_id_ != 0) return language_id_;
  // A dBase III table's text is in the OEM code page; readers learn which only from its ID.
  return langdriver::FindId(codepage::OemCodePage(), langdriver::DefaultLocale(), false);
}

// Does nothing until the dataset is open. With no mappings at all, each field maps to its name in
// ASCII upper case.
void TMoxExport2DBF::CheckMappings() {
  if (!Dataset || !Dataset->Active()) return;
  if (MappingCount() == 0)
    AddDefaultMappings([](const std::string& field, const TColumn*) { return AsciiUpperCase(field); });
  // Lines whose source names no field are left out; a source that fits several fields only
  // in case is an error, not a column dropped without a word.
  {
    TStringList kept;
    for (int i = 0; i < MappingCount(); ++i) {
      const TField* f = FindMappedField(SourceName(i));
      if (!f) continue;
      // At levels III and IV, a mapping whose field type is not in KeptByOldLevels is dropped
      // along with the unknown sources.
      if ((version_ == V::dBaseIII || version_ == V::dBaseIV) && !KeptByOldLevels(f->DataType())) continue;
      kept.push_back(Mappings()[static_cast<std::size_t>(i)]);
    }
    // The list is replaced only when something was dropped.
    if (kept.size() != static_cast<std::size_t>(MappingCount())) MutableMappings() = kept;
  }
  // "=" cannot stand in a column name; the name rules below would split the line there.
  for (int i = 0; i < MappingCount(); ++i) {
    const std::string_view dest = DestName(i);
    if (dest.find('=') == std::string_view::npos) continue;
    std::string fixed(dest);
    std::replace(fixed.begin(), fixed.end(), '=', '_');
    SetDestName(i, fixed);
  }
  TurnMappings();
  // The loop below reads the part before '=' of each line as the destination name. The second
  // TurnMappings call comes after the renaming.
  TStringList& lines = MutableMappings();
  LegalizeMappingNames(lines, TDBDrv::ddDBASE);
  // Descriptors hold ASCII names only: other characters become "_", and the names are made
  // unique again where that made two of them equal.
  bool changed = false;
  for (std::string& line : lines) {
    const std::size_t eq = line.find('=');
    const std::string target = line.substr(0, eq);
    std::string ascii;
    for (std::size_t pos = 0; pos < target.size();) {
      const char32_t c = codepage::DecodeUtf8(target, pos);
      // Every code point outside 0x21 to 0x7F becomes one '_'. A space also becomes '_', so
      // "Größe" becomes "Gr__e".
      ascii += c < 0x80 && c > 0x20 ? static_cast<char>(c) : '_';
    }
    // A name with no characters at all becomes "FIELD".
    if (ascii.empty()) ascii = "FIELD";
    if (ascii != target) {
      changed = true;
      line = ascii + (eq == std::string::npos ? std::string() : line.substr(eq));
    }
  }
  // The names are legalized a second time only after a rename, because renaming can make names
  // collide: "Ä1" and "Ö1" both become "_1".
  if (changed) LegalizeMappingNames(lines, TDBDrv::ddDBASE);
  TurnMappings();
}

// Gives -1 when no widths were measured or the field has no line of its own.
int TMoxExport2DBF::MeasuredWidth(const TField& field) const {
  if (!widths_) return -1;
  const int at = IndexOfName(*widths_, field.FieldName());
  return at < 0 ? -1 : std::stoi(std::string(ValueOfLine((*widths_)[static_cast<std::size_t>(at)])));
}

// Works in two steps. The first maps the field type to a column letter, or fixes a length in
// `given` for types stored as text. The second sets size and precision from the letter. Types the
// first step leaves alone keep TColProps' default letter. Any OnGetColProperties handler may
// change all three values at the end.
TMoxExport2DBF::TColProps TMoxExport2DBF::ColumnProperties(const TField& field) {
  const TFieldType t = field.DataType();
  const bool seven = version_ == V::dBaseVII, fox = version_ == V::dFoxPro, three = version_ == V::dBaseIII;
  const bool old = three || version_ == V::dBaseIV;
  TColProps p;
  int given = -1;  // a length step 1 already fixed
  switch (t) {
    case ftInteger: case ftLargeint: p.letter = seven ? 'I' : 'N'; break;
    case ftSmallint: case ftWord: case ftFloat: p.letter = 'N'; break;
    case ftBoolean: p.letter = 'L'; break;
    case ftCurrency: case ftBCD: case ftFMTBcd: p.letter = fox ? 'Y' : 'N'; break;
    case ftTime:
      if (seven) p.letter = '@';
      else if (fox) p.letter = 'T';
      else given = static_cast<int>(codepage::Utf8Length(RunSettings().LongTimeFormat)) + 1;
      break;
    case ftDateTime:
      if (ForceDateTimeToDate) p.letter = 'D';
      else if (seven) p.letter = '@';
      else if (fox) p.letter = 'T';
      else if (three) given = 30;
      else p.letter = 'D';
      break;
    case ftDate: p.letter = 'D'; break;
    case ftAutoInc: p.letter = seven ? '+' : 'N'; break;
    // FoxPro's B is a double: its binary values go to general fields.
    case ftBlob: case ftGraphic: case ftParadoxOle: case ftTypedBinary:
      // At levels III and IV, binary data gets a length of 1 in place of a binary column.
      if (old) given = 1;
      else p.letter = fox ? 'G' : 'B';
      break;
    case ftDBaseOle:
      if (old) given = 1;
      else p.letter = 'G';
      break;
    case ftMemo: case ftFmtMemo: case ftOraClob: case ftWideMemo: p.letter = 'M'; break;
    default: break;
  }
  switch (p.letter) {
    case '+': case 'I': p.size = 4; break;
    case '@': case 'O': p.size = 8; break;
    case 'B': case 'G': case 'M': p.size = 10; break;
    case 'D': p.size = 8; break;
    case 'L': p.size = 1; break;
    case 'Y': p.size = 8; p.precision = 4; break;
    case 'T': p.size = (three || fox) ? 8 : 14; break;
    case 'C': {
      // For a non-plain-text type, a measured width m replaces the declared size as round(m × 1.3
      // + 0.5), capped at 254. m = 10 gives 13.5, which rounds half to even to 14; m = 5 gives
      // exactly 7.
      p.size = given >= 0 ? given : field.Size();
      if (given < 0 && !IsPlainText(t)) {
        if (const int m = MeasuredWidth(field); m >= 0) p.size = std::min(254, Widened(m));
      }
      // Text longer than a descriptor's length byte holds goes to a memo rather than be cut.
      if (p.size >= 65534 || p.size > 254) {
        p.letter = 'M';
        p.size = 10;
      }
      // A zero or negative size becomes 1 so the descriptor is valid.
      if (p.size < 1) p.size = 1;
      break;
    }
    case 'N': {
      switch (t) {
        case ftSmallint: case ftWord: p.size = 6; break;
        case ftInteger: case ftAutoInc: p.size = 11; break;
        case ftFloat: p.size = 20; p.precision = 9; break;
        case ftCurrency: p.size = 20; p.precision = 4; break;
        case ftBCD: case ftFMTBcd: {
          p.size = 20;
          p.precision = 4;
          // Only when widths were forced and measured does a BCD column take the widened width
          // with no decimals. m = 18 gives 24, which is cut to 22 here and then to 20 by the cap
          // below.
          if (const int m = MeasuredWidth(field); ForceCalcFieldSizes && m >= 0) {
            p.size = std::min(22, Widened(m));
            p.precision = 0;
          }
          break;
        }
        default: p.size = 20; break;
      }
      if (p.size == 0) p.size = 1;
      if (p.size > 20) p.size = 20;
      // At dBase III a width of 20 becomes 19.
      if (p.size == 20 && three) p.size = 19;
      // At least two places are kept for the sign and the point, so a precision larger than size −
      // 2 is lowered to size − 2, but never below 0.
      if (p.precision > p.size - 2) p.precision = std::max(0, p.size - 2);
      break;
    }
    default: break;
  }
  if (OnGetColProperties) OnGetColProperties(*this, field.FieldName(), p.letter, p.size, p.precision);
  return p;
}

// Runs in a fixed order: the mode check, the refusal of create modes, the replace prompt, and then
// either an append in place or a new table built aside.
void TMoxExport2DBF::ExportToFile(const std::string& file_name, bool& skip, bool& cancel) {
  skip = false;
  cancel = false;
  const TExportMode mode = ExportMode;
  const bool exists = FileExists(file_name);
  // Append-family modes are refused for this format before anything on disk is touched.
  if (mode >= TExportMode::emEmptyInsert && mode <= TExportMode::emAppendUpdate && !CanAppendToFile(mode))
    throw EMoxExportError("ExpErr-00002: The export mode '" + ExportModeToText(mode) + "' cannot be used with the " +
                          GetDescription() + " format; file '" + file_name + "' was not changed.");
  switch (mode) {
    case TExportMode::emCreate:
    case TExportMode::emCreateInsert:
      // Create modes refuse an existing file and also set cancel.
      if (exists) {
        cancel = true;
        throw EMoxExportError("ExpErr-00001: File '" + file_name + "' already exists.");
      }
      break;
    case TExportMode::emReplace:
    case TExportMode::emReplaceInsert:
      // The prompt happens only when the file exists, prompting is on and a handler is set. Skip
      // or cancel returns without writing anything.
      if (exists && PromptDropTarget && BeforeDropTarget) {
        BeforeDropTarget(*this, file_name, ExportMode, skip, cancel);
        if (skip || cancel) return;
      }
      break;
    default:
      break;
  }
  namespace fs = std::filesystem;
  // Only emAppend on an existing file appends. emAppend with no file falls through and builds a
  // new table.
  append_existing_ = mode == TExportMode::emAppend && exists;
  if (append_existing_) {
    // A non-empty table_path_ tells WriteHeader and ExportToStream to work on the file. It is
    // cleared on every exit so that a later stream export goes to memory again.
    table_path_ = file_name;
    TMemoryStream unused;
    try {
      // Because table_path_ is set, nothing is written into this stream.
      ExportToStream(unused);
    } catch (...) {
      table_path_.clear();
      throw;
    }
    table_path_.clear();
    return;
  }
  // A new table is made in a private folder beside the target and takes the target's place only
  // when complete: a run that fails or is killed leaves any earlier table as it was.
  const fs::path target(file_name);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // Stale folders are cleared before this run makes its own, so the run's new folder is never
  // among them.
  RemoveStaleWorkFolders(folder);
  std::string tmpl = (folder / (std::string(kWorkPrefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X's in the buffer, which is why tmpl holds the created folder's name
  // afterwards.
  if (!::mkdtemp(tmpl.data())) throw EMoxExportError("ExpErr-00051: Cannot create a work folder in '" + folder.string() + "'.");
  const fs::path work(tmpl);
  // The lock lives until the function returns, after the folder's removal, so no other run's
  // cleanup can take the folder while this run uses it.
  const WorkFolderLock lock(work);
  table_path_ = (work / target.filename()).string();
  try {
    // A failed lock is thrown inside the try so that the empty work folder is still removed.
    if (!lock.Held()) throw EMoxExportError("ExpErr-00051: Cannot create a work folder in '" + folder.string() + "'.");
    TMemoryStream unused;
    ExportToStream(unused);
    // The table and its memo file take the target's place together, in the engine's steps:
    // a kill at any moment leaves the old table with its own memos or (finished by the next
    // open) the new one with its.
    TDbfTable::ReplaceTableFiles(table_path_, target.string());
  } catch (...) {
    // On any failure the work folder and its partial table go away, and the target file is never
    // touched.
    table_path_.clear();
    std::error_code ec;
    fs::remove_all(work, ec);
    throw;
  }
  table_path_.clear();
  std::error_code ec;
  fs::remove_all(work, ec);
}

// to_stream has to be read before the run, because ExportToFile clears table_path_ only
// afterwards. On failure, any pending record is cancelled and the table is closed. Errors during
// that cleanup are swallowed so that the original exception is the one rethrown. Only memory_, the
// table buffer, is copied to the stream.
void TMoxExport2DBF::ExportToStream(TStream& stream) {
  const bool to_stream = table_path_.empty();
  memory_.clear();
  memo_memory_.clear();
  try {
    TMoxExport::ExportToStream(stream);
  } catch (...) {
    if (table_) {
      try {
        if (table_->Active()) {
          if (table_->State() != TDataSetState::dsBrowse) table_->Cancel();
          table_->Close();
        }
      } catch (...) {
      }
      table_.reset();
    }
    throw;
  }
  if (to_stream) stream.Write(memory_);
}

void TMoxExport2DBF::WriteHeader() {
  widths_.reset();
  // ForceCalcFieldSizes both forces the measuring and seeds every field; without it, only size-255
  // strings of small file sources are measured. The widths are reset first so a run never uses
  // those of an earlier run.
  if (Dataset && Dataset->Active()) CalcFieldSizes(TDBDrv::ddUnknown, *Dataset, ForceCalcFieldSizes, widths_, ForceCalcFieldSizes);
  table_ = std::make_unique<TDbfTable>();
  const int count = MappingCount();
  // For each mapping, dest_index_ gives its field position in the table and dest_letter_ gives the
  // column letter that WriteCell dispatches on.
  dest_index_.assign(static_cast<std::size_t>(count), -1);
  dest_letter_.assign(static_cast<std::size_t>(count), 'C');
  if (IgnoreLanguage) {
    // Character data stays in the ANSI code page, whatever the header's driver says.
    table_->OnTranslate = [](TDbfTable&, std::string_view in, std::string& out, bool to_table) {
      if (to_table) codepage::Ansi().AppendFromUtf8(out, in);
      else out = codepage::Ansi().ToUtf8(in);
    };
  }
  if (append_existing_) {
    table_->SetTableName(table_path_);
    table_->Exclusive = true;
    table_->Open();
    const TDbfFieldDefs& defs = table_->NativeFieldDefs();
    for (int i = 0; i < count; ++i) {
      // In append mode, each destination name must already be a field of the table. Its position
      // and letter come from the existing definition; ColumnProperties is not used.
      const int at = defs.IndexOf(std::string(DestName(i)));
      if (at < 0)
        throw EMoxExportError(ExportError("00052", "Field '" + std::string(DestName(i)) + "' is not a field of table '" +
                                                       table_path_ + "'."));
      dest_index_[static_cast<std::size_t>(i)] = at;
      dest_letter_[static_cast<std::size_t>(i)] = defs[at].NativeFieldType();
    }
  } else {
    const TXBaseVersion xv = VersionOfLevel(TableLevel());
    TDbfFieldDefs defs(xv);
    // In a new table, column i is mapping i, with its letter, size and precision from
    // ColumnProperties.
    for (int i = 0; i < count; ++i) {
      const TColProps p = ColumnProperties(MappingField(i));
      defs.AddNative(std::string(DestName(i)), p.letter, p.size, p.precision);
      dest_index_[static_cast<std::size_t>(i)] = i;
      dest_letter_[static_cast<std::size_t>(i)] = defs[i].NativeFieldType();
    }
    const int id = EffectiveLanguageId();
    {
      // The file is created and closed, then reopened through the table. In memory mode,
      // "export.dbf" is only a name; the bytes go to memory_ and memo_memory_.
      TDbfFile file(table_path_.empty() ? std::string("export.dbf") : table_path_);
      if (table_path_.empty()) {
        file.SetMemoryStream(&memory_);
        file.SetMemoMemoryStream(&memo_memory_);
      }
      // A dBase III table keeps the ID of its code page, so that readers know the page.
      file.StoreLevel3LanguageId = true;
      file.Create(table_path_.empty() ? TPagedFileMode::pfMemoryCreate : TPagedFileMode::pfExclusiveCreate, xv, defs,
                  id, MemoBlockSize);
      file.Close();
    }
    if (table_path_.empty()) {
      table_->Storage = TDbfStorage::stoMemory;
      table_->UserStream = &memory_;
      table_->UserMemoStream = &memo_memory_;
      table_->SetTableName("export.dbf");
    } else {
      table_->SetTableName(table_path_);
      // The new table lives in the private work folder until it is whole.
      table_->WriteBehind = true;
    }
    // The table is opened exclusively in both modes.
    table_->Exclusive = true;
    table_->Open();
  }
  if (OnAfterWriteHeader) OnAfterWriteHeader(*this);
}

// If a cell fails, Cancel drops the appended record, so no partly filled row is posted.
void TMoxExport2DBF::WriteRecord() {
  table_->Append();
  try {
    TMoxExport::WriteRecord();
    table_->Post();
  } catch (...) {
    table_->Cancel();
    throw;
  }
}

// The cached text rules are rebuilt whenever the mapping count or MappingsResolution() changes, so
// an index always meets a rule for the current mappings.
const TCellText& TMoxExport2DBF::TextRule(int index) {
  const unsigned resolution = MappingsResolution();
  if (text_rules_.size() != static_cast<std::size_t>(MappingCount()) || rules_resolution_ != resolution) {
    text_rules_.clear();
    // A field's AsString, as a text column takes it.
    for (int i = 0; i < MappingCount(); ++i) text_rules_.emplace_back(MappingField(i), RunSettings(), false);
    rules_resolution_ = resolution;
  }
  return text_rules_[static_cast<std::size_t>(index)];
}

// The byte length is checked first: text with no more bytes than the size cannot have more
// characters. For size 5, "ÄÄÄÄÄÄ" is 12 bytes and 6 characters, so it is cut to 10 bytes.
void TMoxExport2DBF::CutToColumn(std::string& text, int index) const {
  // A text longer than its column is cut at a whole character.
  const auto size = static_cast<std::size_t>(table_->NativeFieldDefs()[dest_index_[static_cast<std::size_t>(index)]].Size());
  if (text.size() > size && codepage::Utf8Length(text) > size) text.resize(codepage::Utf8PrefixBytes(text, size));
}

void TMoxExport2DBF::WriteCell(const TColumn*, int index) {
  const TField& src = MappingField(index);
  TField& dst = table_->Fields(dest_index_[static_cast<std::size_t>(index)]);
  const char letter = dest_letter_[static_cast<std::size_t>(index)];
  using K = TVariant::Kind;
  try {
    // This is the fast path for text columns. Time values and fields with an OnGetText handler
    // take the general path below.
    if (letter == 'C' && src.DataType() != ftTime && !src.OnGetText) {
      // The text of a value, made first (straight from a table's stored bytes where it can
      // be): only an empty one needs the value read to tell null from empty.
      cell_value_.SetString({});
      std::string& text = cell_value_.mutable_str();
      TextRule(index).Append(text, hook_text_);
      // Only empty text that is also null clears the cell; an empty non-null value is written as
      // an empty string.
      if (text.empty() && src.IsNull()) {
        dst.Clear();
        return;
      }
      CutToColumn(text, index);
      dst.SetValue(cell_value_);
      return;
    }
    // The value is read once; the field's own conversions serve only the kinds read here
    // less often.
    const TVariant& value = src.Value();
    if (value.IsNull()) {
      dst.Clear();
      return;
    }
    const K kind = value.kind();
    const TFieldType t = src.DataType();
    switch (letter) {
      case 'N': case 'F': case '+': case 'I': case 'Y': case 'B':
        // A 'B' column outside FoxPro takes the raw bytes; FoxPro's 'B' falls through to the
        // numeric cases.
        if (letter == 'B' && version_ != V::dFoxPro) {
          dst.SetValue(TVariant::Bytes(value.str()));
        } else if (IsIntegerType(t)) {
          dst.SetValue(TVariant::Integer(kind == K::Integer ? value.integer() : src.AsInteger()));
        } else if (kind == K::Decimal || kind == K::Currency) {
          dst.SetValue(value);
        } else {
          const int decimals = table_->NativeFieldDefs()[dest_index_[static_cast<std::size_t>(index)]].Precision();
          const double v = kind == K::Float ? value.real() : src.AsFloat();
          // With no decimals, a value is rounded half to even unless the column is 'F': 2.5
          // becomes 2 and 3.5 becomes 4.
          dst.SetValue(TVariant::Float(decimals == 0 && letter != 'F' ? std::nearbyint(v) : v));
        }
        break;
      case 'D': {
        const double v = kind == K::Float || kind == K::DateTime ? value.real() : src.AsDateTime();
        // A date column keeps only the whole-day part; trunc drops the fraction.
        dst.SetAsDateTime(std::trunc(v));
        break;
      }
      case '@': case 'T':
        dst.SetAsDateTime(kind == K::Float || kind == K::DateTime ? value.real() : src.AsDateTime());
        break;
      case 'L':
        dst.SetAsBoolean(kind == K::Boolean ? value.boolean() : src.AsBoolean());
        break;
      case 'M':
        dst.SetValue(TVariant::String(src.AsString(RunSettings())));
        break;
      case 'G':
        // The source's bytes are used when it holds bytes; any other value is stored as its text.
        dst.SetValue(TVariant::Bytes(src.Value().kind() == TVariant::Kind::Bytes ? src.Value().str()
                                                                               : src.AsString(RunSettings())));
        break;
      default: {
        // The text goes into a value kept from cell to cell, which keeps its buffer.
        cell_value_.SetString({});
        std::string& text = cell_value_.mutable_str();
        // A time uses the run's time format. Trailing spaces are removed only for string and
        // wide-string sources, before the text is cut to the column.
        if (t == ftTime) text = TimeToStr(src.AsDateTime(), RunSettings());
        else src.AppendAsString(text, RunSettings());
        if (t == ftString || t == ftWideString) {
          std::size_t end = text.size();
          while (end > 0 && text[end - 1] == ' ') --end;
          text.resize(end);
        }
        CutToColumn(text, index);
        dst.SetValue(cell_value_);
        break;
      }
    }
  } catch (const EDbfError& e) {
    // The value as the source holds it, the column it was meant for and why it does not go in.
    std::string value;
    try {
      src.AppendAsString(value, RunSettings());
    } catch (...) {
      // A value that cannot be read as text is shown as "?".
      value = "?";
    }
    const TDbfFieldDef& def = table_->NativeFieldDefs()[dest_index_[static_cast<std::size_t>(index)]];
    std::string column = def.FieldName() + " " + std::string(1, letter) + "(" + std::to_string(def.Size());
    if (def.Precision() > 0) column += "," + std::to_string(def.Precision());
    column += ")";
    // The engine's reason is added in parentheses unless it already says "does not fit". An
    // example message: ExpErr-00053: Record 3, field 'PRICE': the value "12345" does not fit
    // column PRICE N(4).
    const std::string& why = e.Detail().empty() ? e.Message() : e.Detail();
    throw EMoxExportError(ExportError("00053", "Record " + std::to_string(RowsExported() + 1) + ", field '" +
                                                   src.FieldName() + "': the value \"" + value +
                                                   "\" does not fit column " + column +
                                                   (why.find("does not fit") != std::string::npos ? "" : " (" + why + ")") +
                                                   "."));
  }
}

// The table is closed and released before the footer hook runs.
void TMoxExport2DBF::WriteFooter() {
  if (table_) {
    table_->Close();
    table_.reset();
  }
  if (OnBeforeWriteFooter) OnBeforeWriteFooter(*this);
}

// Each entry holds a name, a kind, a getter, a setter and a default. The Version setter goes
// through SetVersion, so a real change also resets the language ID and block size. The defaults
// listed are dBaseIII, 0, false and 512.
void TMoxExport2DBF::DescribeProperties(TPropertyList& list) {
  TMoxExport::DescribeProperties(list);
  list.push_back({"Version", TPropKind::Enum, [this] { return TPropValue(std::string(EnumName(version_))); },
                  [this](const TPropValue& v) {
                    TdBaseVersion e;
                    if (!EnumFromName(std::get<std::string>(v), e))
                      throw EMoxExportError("Invalid property value for Version");
                    SetVersion(e);
                  },
                  TPropValue(std::string(EnumName(V::dBaseIII)))});
  list.push_back({"LanguageID", TPropKind::Integer, [this] { return TPropValue(std::int64_t{language_id_}); },
                  [this](const TPropValue& v) { SetLanguageID(static_cast<int>(std::get<std::int64_t>(v))); },
                  TPropValue(std::int64_t{0})});
  // The lambdas keep references to this object's members, so the list must not outlive the object.
  auto boolean = [&list](std::string name, bool& field) {
    list.push_back({std::move(name), TPropKind::Boolean, [&field] { return TPropValue(field); },
                    [&field](const TPropValue& v) { field = std::get<bool>(v); }, TPropValue(false)});
  };
  boolean("IgnoreLanguage", IgnoreLanguage);
  boolean("ForceCalcFieldSizes", ForceCalcFieldSizes);
  boolean("ForceDateTimeToDate", ForceDateTimeToDate);
  list.push_back({"MemoBlockSize", TPropKind::Integer, [this] { return TPropValue(std::int64_t{MemoBlockSize}); },
                  [this](const TPropValue& v) { MemoBlockSize = static_cast<int>(std::get<std::int64_t>(v)); },
                  TPropValue(std::int64_t{512})});
}

// The new object has every setting at its default.
std::unique_ptr<TMoxExport> TMoxExport2DBF::NewOfFamily() const { return std::make_unique<TMoxExport2DBF>(); }
