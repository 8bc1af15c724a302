// Text operations on connection strings: pieces of key, "=", value and ";", keys found ignoring
// case. Pure string work; what needs the ODBC driver manager asks DriverDiscovery.
#pragma once

#include <string>
#include <string_view>

// Values written into a string are quoted so that no user name, password or file name can add or
// change a key: the ODBC form "{...}" with "}" doubled, the OLE DB form "\"...\"" with the quote
// doubled. A value needing neither is written as it is (unless `always`).
enum class TConStrStyle { Odbc, OleDb };
std::string QuoteConStrValue(std::string_view value, TConStrStyle style, bool always = false);

// The value of `key` (given with or without its "="), unquoted; empty when the key is absent.
// Keys count at the start of a piece (after ";"), also inside a quoted "Extended Properties"
// string; a quoted value ("{...}" or "\"...\"") is one value whatever it holds.
std::string GetConStrValue(std::string_view s, std::string_view key);
// Removes the piece of `key` (without "=") with its value and the ";" after it, also inside a
// quoted "Extended Properties" string. `s` is resolved first (ResolveDataLink). True when found.
bool RemoveConStrKey(std::string_view key, std::string& s);
// "USER ID=", else "UID=" / "PASSWORD=", else "PWD=" (at most 255 characters of value).
std::string GetConStrUserID(std::string_view s);
std::string GetConStrPassword(std::string_view s);
// `s` with the user name and/or the password put in, in the key pair the string uses, quoted.
std::string SetConStrLogin(std::string_view s, std::string_view user_name, std::string_view password,
                           bool set_password, bool set_user);
// `s` without any secret: every "PASSWORD=", "PWD=" and "Jet OLEDB:Database Password=" piece
// removed. What is stored (workspace, lists) goes through it.
std::string StripConStrPasswords(std::string_view s);
// The driver named in the string ("Driver={...}", "DriverId="), or implied by its provider.
std::string GetConStrDriver(std::string_view s);
// The ODBC driver behind the string's data source name, else GetConStrDriver.
std::string GetADODriverName(std::string_view s);

// The connection string stored in the data-link file that `s` names ("File Name=x.udl"), or `s`
// itself when it names none. Empty when the file cannot be read; `error` then tells why.
std::string ResolveDataLink(std::string_view s, std::string* error = nullptr);
// The connection string of a data-link file: UTF-16LE (with or without its byte-order mark) or
// UTF-8, an "[oledb]" line, ";" comment lines, then the string. Throws std::runtime_error
// naming the file when it cannot be read or is not of that form.
std::string ReadDataLinkFile(const std::string& file_name);
// The same for the bytes of such a file; `file_name` names it in errors.
std::string DataLinkString(std::string_view bytes, const std::string& file_name);

// `s` with every password replaced by "***", for texts shown or logged: the value of every
// "PASSWORD=", "PWD=" and "Jet OLEDB:Database Password=" piece (ODBC and OLE DB pieces after ";",
// JDBC's ";password=", URL queries after "?" or "&", libpq's blank-separated "password=..."; a
// quoted value as a whole) and the password of a URL's "user:password@".
std::string RedactConStrPasswords(std::string_view s);
