// The small tab-separated sample format the quick start and the bundled samples use: a first
// line naming each column as NAME:fieldtype[:size], then one record per line, dates as
// yyyy-mm-dd, an empty cell is null.
#pragma once

#include <string>

class TMemDataSet;

// Defines the data set's fields from the file and fills it; throws std::runtime_error naming
// the file and line on a malformed one.
void LoadSampleText(const std::string& path, TMemDataSet& ds);
