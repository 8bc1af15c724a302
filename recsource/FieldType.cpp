/*
 * Maps each TFieldType to its stored name through one table indexed by ordinal, and sorts types
 * into the groups that parsing, formatting and alignment branch on. Name lookup runs both ways
 * over that table. The predicates are fixed switches, and IsBlobType is built from the memo and
 * binary groups.
 */
#include "FieldType.h"

#include <array>

namespace {

// Entry i is the name of ordinal i, so the order must follow the enum. More entries than
// kFieldTypeCount fail to compile; fewer leave empty names at the end.
constexpr std::array<std::string_view, kFieldTypeCount> kNames = {
    "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat",
    "ftCurrency", "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes",
    "ftAutoInc", "ftBlob", "ftMemo", "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle",
    "ftTypedBinary", "ftCursor", "ftFixedChar", "ftWideString", "ftLargeint", "ftADT",
    "ftArray", "ftReference", "ftDataSet", "ftOraBlob", "ftOraClob", "ftVariant",
    "ftInterface", "ftIDispatch", "ftGuid", "ftTimeStamp", "ftFMTBcd", "ftFixedWideChar",
    "ftWideMemo", "ftOraTimeStamp", "ftOraInterval", "ftLongWord", "ftShortint", "ftByte",
    "ftExtended", "ftConnection", "ftParams", "ftStream", "ftTimeStampOffset", "ftObject",
    "ftSingle",
};

using enum TFieldType;

}  // namespace

std::string_view FieldTypeName(TFieldType t) {
  const int i = static_cast<int>(t);
  // A cast value outside the enum's range gets the empty name.
  return (i >= 0 && i < kFieldTypeCount) ? kNames[i] : std::string_view{};
}

std::optional<TFieldType> FieldTypeFromName(std::string_view name) {
  // A linear scan with exact comparison; the first match wins.
  for (int i = 0; i < kFieldTypeCount; ++i)
    if (kNames[i] == name) return static_cast<TFieldType>(i);
  return std::nullopt;
}

std::optional<TFieldType> FieldTypeFromOrdinal(int ordinal) {
  // Rejects ordinals outside the enum, so a stored number can be checked before use.
  if (ordinal < 0 || ordinal >= kFieldTypeCount) return std::nullopt;
  return static_cast<TFieldType>(ordinal);
}

bool IsTextType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar;
}

bool IsMemoType(TFieldType t) {
  return t == ftMemo || t == ftFmtMemo || t == ftWideMemo || t == ftOraClob;
}

bool IsBinaryType(TFieldType t) {
  switch (t) {
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftParadoxOle:
    case ftDBaseOle: case ftTypedBinary: case ftOraBlob:
      return true;
    default:
      return false;
  }
}

bool IsIntegerType(TFieldType t) {
  switch (t) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
    case ftLongWord: case ftShortint: case ftByte:
      return true;
    default:
      return false;
  }
}

bool IsRealType(TFieldType t) {
  switch (t) {
    // Currency and both BCD types count as real, so IsNumericType right-aligns them too.
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: case ftExtended: case ftSingle:
      return true;
    default:
      return false;
  }
}

bool IsDateTimeType(TFieldType t) {
  switch (t) {
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp: case ftOraTimeStamp:
    case ftTimeStampOffset:
      return true;
    default:
      return false;
  }
}

bool IsBlobType(TFieldType t) {
  // ftBytes and ftVarBytes are binary but not blob, so ftBlob and ftMemo are blobs while ftBytes
  // is not.
  return (IsMemoType(t) || IsBinaryType(t)) && t != ftBytes && t != ftVarBytes;
}
