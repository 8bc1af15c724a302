// The files the export tool keeps for its user between runs (settings, workspace): written whole
// or not at all, readable by the user alone, and never lost silently when they were found
// damaged.
#pragma once

#include <string>
#include <string_view>

// Replaces `path` with `bytes`: the folders up to it are made (mode 0700) when missing, the new
// file is written beside the old one and renamed over it, mode 0600. With `keep_old` the file
// that is there now stays as `path` + ".damaged" (replacing an older one). Throws
// std::runtime_error with a text naming the file.
void SaveUserFile(const std::string& path, std::string_view bytes, bool keep_old);

// The name under which a damaged file is kept.
std::string DamagedFileName(const std::string& path);
