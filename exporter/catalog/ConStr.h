// Text operations on connection strings: pieces of key, "=", value and ";", keys found ignoring
// case. Pure string work; what needs the ODBC driver manager asks DriverDiscovery.
#pragma once

#include <string>
#include <string_view>

// The value of `key` (given with its "="): up to the next ";", or when none follows up to the next
// double quote, or to the end. Empty when the key is absent.
std::string GetConStrValue(std::string_view s, std::string_view key);
// Removes the piece of `key` (without "="), found at the start or after ";" or a double quote,
// with its value and the ";" after it. True when it was there.
bool RemoveConStrKey(std::string_view key, std::string& s);
// "USER ID=", else "UID=" / "PASSWORD=", else "PWD=" (at most 255 characters of value).
std::string GetConStrUserID(std::string_view s);
std::string GetConStrPassword(std::string_view s);
// `s` with the user name and/or the password put in, in the key pair the string uses.
std::string SetConStrLogin(std::string_view s, std::string_view user_name, std::string_view password,
                           bool set_password, bool set_user);
// `s` without any secret: every "PASSWORD=", "PWD=" and "Jet OLEDB:Database Password=" piece
// removed. What is stored (workspace, lists) goes through it.
std::string StripConStrPasswords(std::string_view s);
// The driver named in the string ("Driver={...}", "DriverId="), or implied by its provider.
std::string GetConStrDriver(std::string_view s);
// The ODBC driver behind the string's data source name, else GetConStrDriver.
std::string GetADODriverName(std::string_view s);
