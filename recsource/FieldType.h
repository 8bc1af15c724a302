// Field data types of the record-source model, their stored names and the type groups
// that writers and views branch on.
#pragma once

#include <optional>
#include <string_view>

// Ordinals are stored in settings and files, so the order never changes.
enum class TFieldType : int {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
  ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
  ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo,
  ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte, ftExtended, ftConnection,
  ftParams, ftStream, ftTimeStampOffset, ftObject, ftSingle,
};

inline constexpr int kFieldTypeCount = 52;
// The table viewer knows the types up to ftFMTBcd.
inline constexpr int kViewerFieldTypeCount = 38;

// "ftString" for TFieldType::ftString; empty for an ordinal out of range.
std::string_view FieldTypeName(TFieldType t);
// Exact, case-sensitive inverse of FieldTypeName.
std::optional<TFieldType> FieldTypeFromName(std::string_view name);
std::optional<TFieldType> FieldTypeFromOrdinal(int ordinal);

bool IsTextType(TFieldType t);
bool IsMemoType(TFieldType t);
bool IsBinaryType(TFieldType t);
bool IsIntegerType(TFieldType t);
bool IsRealType(TFieldType t);
bool IsDateTimeType(TFieldType t);
// Integer, real and decimal types: the values that writers leave unquoted.
inline bool IsNumericType(TFieldType t) { return IsIntegerType(t) || IsRealType(t); }
// Types whose value lives outside the record (memos, binary and picture data).
bool IsBlobType(TFieldType t);
