// The texts of the numbered messages a batch run reports, and the ways its error texts are put
// together. The language modules will supply translations; until one is loaded these are the
// English texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text of message `number`; empty for a number this table does not hold.
std::string BatchMessage(int number);
// Message `number` with each "%s" and "%d" replaced by the next of `args` in turn.
std::string FormatMessage(int number, const std::vector<std::string>& args);
// Message `number`, CR LF CR LF and the name (a file, folder, database or source).
std::string FileNameDetail(int number, std::string_view name);
// An error in the run's parameters: message 103, CR LF and the detail.
std::string ParamsErrorText(std::string_view detail);
