// The ways a batch run's error texts are put together from numbered messages. The texts
// themselves come from the language in use (Language.h), like every text the user sees.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text of message `number` in the language in use (Msg).
std::string BatchMessage(int number);
// Message `number` with its placeholders filled from `args` (FormatMsg), control characters of
// the arguments shown as escapes.
std::string FormatMessage(int number, const std::vector<std::string>& args);
// Message `number`, CR LF CR LF and the name (a file, folder, database or source).
std::string FileNameDetail(int number, std::string_view name);
// An error in the run's parameters: message 103, CR LF and the detail.
std::string ParamsErrorText(std::string_view detail);
