// The settings of a batch run as text, one "name: value" line each, for "-dryrun" and for the
// tests. No secret appears: passwords show as "***", and so do password values inside
// connection strings and password options among the arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "BatchSettings.h"

std::string DumpBatchSettings(const TBatchSettings& s);

// An argument as it may be shown or logged: the value of a password option (or of an option
// whose key looks like one), or of a password inside a connection string, replaced by "***".
// Every form that names a password option is covered: "=", ":" or a blank before the value.
std::string RedactArgument(std::string_view arg);
// The arguments of a list as they may be shown: each redacted, and the argument after a bare
// password option ("-srcpassword" "S3cret") hidden whole.
std::vector<std::string> RedactArguments(const std::vector<std::string>& args);
// The word of an option ("-srcpassword", "-trgdbpassword", a mistyped one) names a password.
bool IsPasswordWord(std::string_view word);
// Control characters (C0, DEL and the C1 range of UTF-8) as "\xNN" / "\u00NN", so that a text
// from an argument or a file cannot drive the terminal or forge lines in a log.
std::string EscapeControlChars(std::string_view text);
// The same for a message that is made of CR LF separated lines: the line breaks stay.
std::string EscapeMessageText(std::string_view text);
