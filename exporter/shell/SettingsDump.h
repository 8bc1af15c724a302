// The settings of a batch run as text, one "name: value" line each, for "-dryrun" and for the
// tests. No secret appears: passwords show as "***", and so do password values inside
// connection strings and password options among the arguments.
#pragma once

#include <string>
#include <string_view>

#include "BatchSettings.h"

std::string DumpBatchSettings(const TBatchSettings& s);

// An argument as it may be shown or logged: the value of a password option (or of an option
// whose key looks like one), or of a password inside a connection string, replaced by "***".
std::string RedactArgument(std::string_view arg);
