// The servers' ISO texts of dates, times and time stamps ("2024-02-29", "23:59:58.123456",
// "2024-02-29 23:59:58.123456"), read into the record source's date-time values, and the
// shortcut that writes a date text under a writer's format without a value in between.
#pragma once

#include <string>
#include <string_view>

#include "Variant.h"

class TValueTextFormat;

// "YYYY-MM-DD..." (the rest ignored); false for a date that does not exist, a date before
// the common era (" BC") or any other text.
bool ParseServerDate(std::string_view s, TDateTime& out);
// "HH:MM:SS[.ffffff]" from `at`, as the fraction of a day; false for any other text.
bool ParseServerTime(std::string_view s, std::size_t at, double& out);
// "YYYY-MM-DD HH:MM:SS[.ffffff]" (or with "T"); false for any other text.
bool ParseServerDateTime(std::string_view s, TDateTime& out);
// Appends what `format` writes for the date "YYYY-MM-DD" exactly; false (nothing appended)
// for any other text or when the format takes the general way.
bool AppendServerDateText(const TValueTextFormat& format, std::string_view s, std::string& out);
