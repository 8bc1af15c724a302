// The connection string for a database file, chosen by its extension, with alternative strings
// to try when the first does not open.
#pragma once

#include <string>
#include <vector>

// `drv` comes in as a hint ("ISAM" asks for the Jet form where a file kind has both) and goes
// out as the driver or format the string names. `candidates` (may be null) gets the alternative
// strings appended. For a data-link file, an empty `user_name`/`password` is taken from it.
// File and folder names are quoted in the strings when they hold ";", quotes, braces or "=".
// An unknown extension leaves `s` empty and `drv` as it was.
void BuildFileConnectionString(const std::string& file_name, std::vector<std::string>* candidates,
                               std::string& drv, std::string& s, std::string& password,
                               std::string& user_name);
