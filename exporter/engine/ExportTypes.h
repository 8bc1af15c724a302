// The export engine's enumerations and their text forms, shared by the command line, the
// settings and the export dialog.
#pragma once

#include <string>
#include <string_view>

enum class TExportMode { emNone, emCreate, emReplace, emCreateInsert, emReplaceInsert,
                         emEmptyInsert, emAppend, emUpdate, emDelete, emAppendUpdate };
enum class TRecordRange { rrAll, rrSelected, rrToFirst, rrToLast };
enum class TSQLStatementType { sttInsert, sttMerge, sttUpdate, sttDelete };
enum class TTargetImageFormat { tifUseSource, tifUseGridSettings, tifBitmap, tifJPEG, tifGIF,
                                tifPNG, tifMetafile, tifIcon };
enum class TTextSchema { ttStd, ttADO, ttBDE };
enum class TdBaseVersion { dUnknown, dClipper, dBaseIII, dBaseIV, dBaseV, dFoxPro, dBaseVII };

// Leaves `text` untouched for emNone, which has no text form.
void ExportModeToText(TExportMode mode, std::string& text);
std::string ExportModeToText(TExportMode mode);
// Case-insensitive; anything unknown gives emCreateInsert.
TExportMode TextToExportMode(std::string_view text);
TSQLStatementType TextToSQLStatementType(std::string_view text);
std::string NormalizeImageFormatName(std::string_view name);
TTargetImageFormat TextToTargetImageFormat(std::string_view name);

// Value names in ordinal order ("emCreate", "rrAll", ...), used by settings streaming.
std::string_view EnumName(TExportMode v);
std::string_view EnumName(TRecordRange v);
std::string_view EnumName(TSQLStatementType v);
std::string_view EnumName(TTargetImageFormat v);
std::string_view EnumName(TTextSchema v);
std::string_view EnumName(TdBaseVersion v);
// The value with that exact name; false when there is none.
bool EnumFromName(std::string_view name, TExportMode& out);
bool EnumFromName(std::string_view name, TRecordRange& out);
bool EnumFromName(std::string_view name, TSQLStatementType& out);
bool EnumFromName(std::string_view name, TTargetImageFormat& out);
bool EnumFromName(std::string_view name, TTextSchema& out);
bool EnumFromName(std::string_view name, TdBaseVersion& out);
