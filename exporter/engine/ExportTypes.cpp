/*
 * Converts the export engine's enumerations to and from text. Export modes have display texts in a
 * table and parse case-insensitively with a fallback. Statement types and image formats parse from
 * user text with their own fallbacks; image names are first normalised to one canonical spelling.
 * EnumName and EnumFromName use per-enum tables indexed by each value's ordinal, so every table
 * must list its names in declaration order.
 */
#include "ExportTypes.h"

#include <array>

#include "StrUtil.h"

namespace {

struct ModeText {
  TExportMode mode;
  const char* text;
};

// Display texts of the modes. emNone has no row, so a lookup of it finds nothing. Each mode
// appears once.
constexpr ModeText kModeTexts[] = {
    {TExportMode::emCreate, "Create"},
    {TExportMode::emReplace, "Create_or_Replace"},
    {TExportMode::emCreateInsert, "Create+Insert"},
    {TExportMode::emReplaceInsert, "Replace+Insert"},
    {TExportMode::emEmptyInsert, "Empty+Insert"},
    {TExportMode::emAppend, "Append"},
    {TExportMode::emUpdate, "Update"},
    {TExportMode::emDelete, "Delete"},
    {TExportMode::emAppendUpdate, "Append+Update"},
};

// Each table's index is the enumerator's ordinal and its size is the enumerator count. An entry
// out of order would stream one value under another value's name.
constexpr std::array<std::string_view, 10> kModeNames = {
    "emNone", "emCreate", "emReplace", "emCreateInsert", "emReplaceInsert", "emEmptyInsert",
    "emAppend", "emUpdate", "emDelete", "emAppendUpdate"};
constexpr std::array<std::string_view, 4> kRangeNames = {"rrAll", "rrSelected", "rrToFirst",
                                                         "rrToLast"};
constexpr std::array<std::string_view, 4> kStatementNames = {"sttInsert", "sttMerge",
                                                             "sttUpdate", "sttDelete"};
constexpr std::array<std::string_view, 8> kImageNames = {
    "tifUseSource", "tifUseGridSettings", "tifBitmap", "tifJPEG", "tifGIF", "tifPNG",
    "tifMetafile", "tifIcon"};
constexpr std::array<std::string_view, 3> kSchemaNames = {"ttStd", "ttADO", "ttBDE"};
constexpr std::array<std::string_view, 7> kVersionNames = {
    "dUnknown", "dClipper", "dBaseIII", "dBaseIV", "dBaseV", "dFoxPro", "dBaseVII"};

// Indexes by the value's ordinal: TRecordRange::rrToLast is 3 and gives "rrToLast". An ordinal
// past the table gives an empty view.
template <typename E, std::size_t N>
std::string_view NameOf(const std::array<std::string_view, N>& names, E v) {
  const auto i = static_cast<std::size_t>(v);
  return i < N ? names[i] : std::string_view{};
}

// Linear, case-sensitive search. `out` is written only on a match, so the caller's value stays as
// it was when false is returned.
template <typename E, std::size_t N>
bool FromName(const std::array<std::string_view, N>& names, std::string_view name, E& out) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) {
      out = static_cast<E>(i);
      return true;
    }
  return false;
}

}  // namespace

// The loop does not stop at a match; with one row per mode, at most one assignment happens.
void ExportModeToText(TExportMode mode, std::string& text) {
  for (const ModeText& m : kModeTexts)
    if (m.mode == mode) text = m.text;
}

std::string ExportModeToText(TExportMode mode) {
  std::string s;
  ExportModeToText(mode, s);
  return s;
}

// Both sides are uppercased, so "replace+insert" gives emReplaceInsert. Unlike the other parsers,
// the text is not trimmed, so surrounding spaces lead to the fallback.
TExportMode TextToExportMode(std::string_view text) {
  const std::string upper = AsciiUpperCase(text);
  for (const ModeText& m : kModeTexts)
    if (upper == AsciiUpperCase(m.text)) return m.mode;
  // A second spelling of emReplaceInsert, joining the emReplace text and "+INSERT".
  if (upper == "CREATE_OR_REPLACE+INSERT") return TExportMode::emReplaceInsert;
  return TExportMode::emCreateInsert;
}

TSQLStatementType TextToSQLStatementType(std::string_view text) {
  // Trimmed and uppercased. Any other text, the empty one included, gives sttInsert.
  const std::string upper = AsciiUpperCase(Trim(text));
  if (upper == "MERGE") return TSQLStatementType::sttMerge;
  if (upper == "UPDATE") return TSQLStatementType::sttUpdate;
  if (upper == "DELETE") return TSQLStatementType::sttDelete;
  return TSQLStatementType::sttInsert;
}

// Short aliases become canonical names, so " jpg " gives "JPEG", and any text starting with '<'
// counts as the source format. Whatever is still unknown, the empty name included, becomes "PNG".
std::string NormalizeImageFormatName(std::string_view name) {
  std::string n = AsciiUpperCase(Trim(name));
  if (n == "BMP") n = "BITMAP";
  else if (n == "JPG") n = "JPEG";
  else if (n == "ICO") n = "ICON";
  else if (n == "EMF" || n == "WMF") n = "METAFILE";
  else if (!n.empty() && n.front() == '<') n = "<SOURCE>";
  for (const char* known : {"PNG", "BITMAP", "JPEG", "GIF", "ICON", "METAFILE", "<SOURCE>"})
    if (n == known) return n;
  return "PNG";
}

// Works on the normalised name, so it shares its aliases and its PNG fallback. tifUseGridSettings
// is never returned.
TTargetImageFormat TextToTargetImageFormat(std::string_view name) {
  const std::string n = NormalizeImageFormatName(name);
  if (n == "<SOURCE>") return TTargetImageFormat::tifUseSource;
  if (n == "BITMAP") return TTargetImageFormat::tifBitmap;
  if (n == "JPEG") return TTargetImageFormat::tifJPEG;
  if (n == "GIF") return TTargetImageFormat::tifGIF;
  if (n == "ICON") return TTargetImageFormat::tifIcon;
  if (n == "METAFILE") return TTargetImageFormat::tifMetafile;
  return TTargetImageFormat::tifPNG;
}

std::string_view EnumName(TExportMode v) { return NameOf(kModeNames, v); }
std::string_view EnumName(TRecordRange v) { return NameOf(kRangeNames, v); }
std::string_view EnumName(TSQLStatementType v) { return NameOf(kStatementNames, v); }
std::string_view EnumName(TTargetImageFormat v) { return NameOf(kImageNames, v); }
std::string_view EnumName(TTextSchema v) { return NameOf(kSchemaNames, v); }
std::string_view EnumName(TdBaseVersion v) { return NameOf(kVersionNames, v); }

bool EnumFromName(std::string_view n, TExportMode& o) { return FromName(kModeNames, n, o); }
bool EnumFromName(std::string_view n, TRecordRange& o) { return FromName(kRangeNames, n, o); }
bool EnumFromName(std::string_view n, TSQLStatementType& o) { return FromName(kStatementNames, n, o); }
bool EnumFromName(std::string_view n, TTargetImageFormat& o) { return FromName(kImageNames, n, o); }
bool EnumFromName(std::string_view n, TTextSchema& o) { return FromName(kSchemaNames, n, o); }
bool EnumFromName(std::string_view n, TdBaseVersion& o) { return FromName(kVersionNames, n, o); }
