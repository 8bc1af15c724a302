// The encoding names the export dialog offers for its text-like outputs, in the order shown.
// What each name produces is the export engine's business (SetEncoding).
#pragma once

#include <string_view>
#include <vector>

const std::vector<std::string_view>& EncodingNames();
