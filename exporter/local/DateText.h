// Dates and times written as text in table files: ISO dates ("2024-03-01", "2024-03-01 13:05:09")
// or a format of the date-format words ("M/d/yyyy h:nn:ss AMPM", "dd.mm.yyyy").
#pragma once

#include <string_view>

#include "FormatSettings.h"
#include "Variant.h"

bool ParseIsoDateTime(std::string_view text, TDateTime& out);
// The format's time part (after its first blank) may be missing from the text.
bool ParseDateTimeWithFormat(std::string_view text, std::string_view format, const TFormatSettings& fs,
                             TDateTime& out);
// ISO, then `format` when given, else the settings' short date and long time formats (or the
// long time alone).
bool ParseDateTimeText(std::string_view text, std::string_view format, const TFormatSettings& fs, TDateTime& out);
