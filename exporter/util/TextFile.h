// Text files that users write by hand (parameter files, action files, mapping lists): read
// whole, within a size limit, and turned into UTF-8 lines whatever editor wrote them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The UTF-8 text of a file's bytes. A UTF-8 byte-order mark is dropped; UTF-16 with a mark (as
// Windows editors save "Unicode") is converted; other bytes that are not valid UTF-8 are read
// in the ANSI code page, as files written on Windows are.
std::string DecodeTextBytes(std::string_view bytes);

// The lines of `text`, split at LF, CR LF or a lone CR; a last line without a break counts.
std::vector<std::string> SplitTextLines(std::string_view text);

// Reads the file's bytes whole. False with `error` set (naming the file) when it cannot be read
// or is larger than `max_bytes`.
bool ReadFileBytes(const std::string& path, std::size_t max_bytes, std::string& bytes, std::string& error);
// Reads the file whole and decodes it. False with `error` set (naming the file) when it cannot
// be read or is larger than `max_bytes`.
bool ReadTextFile(const std::string& path, std::size_t max_bytes, std::string& text, std::string& error);
