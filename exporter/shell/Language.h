// The texts the user sees, by message number. English is built into the program and complete;
// another language is a UTF-8 file ("german.lng", ...) of "number=text" lines that may hold
// only some of the messages: a message the file lacks is shown in English.
//
// File form: blank lines and lines starting with "#" or ";" are comments; every other line is
// a message number (1 to 65535), "=" and the text as written up to the end of the line, with
// "\n", "\r", "\t" and "\\" standing for a line break, a carriage return, a tab and a backslash.
// A file that breaks any of this, is not UTF-8 or gives a number twice is refused whole, with
// the file and line named, and English stays in use.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kProductName = "Vandrel";
// A message is cut to this many characters.
inline constexpr std::size_t kMaxMessageChars = 1023;
inline constexpr std::size_t kMaxLanguageFileBytes = 4u << 20;

struct TLanguageInfo {
  int index;
  const char* file;
  const char* menu;
  bool hidden;  // not offered in the menu
};
// The languages by the index stored in the settings.
const std::vector<TLanguageInfo>& Languages();
// The file name of a language index ("german.lng"); empty for an index no language has.
std::string LanguageFileName(int index);

// The text of message `number` in the loaded language, else in English, else empty.
std::string Msg(int number);
// The built-in English text; empty for a number it does not hold.
std::string EnglishMsg(int number);
// Every number of the built-in English texts, ascending.
std::vector<int> EnglishMessageNumbers();

// A message text with its placeholders filled: "%s" and "%d" take the next argument, "%N:s"
// argument N (from 0), "%%" is "%". A placeholder without an argument gives nothing, so a
// translation with one placeholder too many cannot break a message.
std::string FormatMsg(std::string_view text, const std::vector<std::string>& args);

// A parsed language file.
struct TLanguageTexts {
  std::map<int, std::string> texts;
};
// Parses the bytes of a language file. False with `error` naming `file_name` and the line.
bool ParseLanguageFile(std::string_view bytes, const std::string& file_name, TLanguageTexts& out,
                       std::string& error);

struct TLanguageLoad {
  bool loaded = false;  // a module is in use (English always counts)
  int index = 0;        // the language now in use
  // For the user when something went wrong: a missing file (message 117 ...) or one that cannot
  // be read (message 129 ...). Empty when all went well.
  std::string error;
};
// Loads the language of `index`. English (index 0) needs no file. For another index the file is
// looked for in `folders`, in order. A missing file is reported; with `english_fallback` English
// is then used, otherwise the language in use stays. A file that cannot be read or parsed is
// reported and leaves English in use. An index no language has counts as English.
TLanguageLoad LoadLanguage(int index, bool english_fallback, const std::vector<std::string>& folders);
// Back to English alone.
void UnloadLanguage();
// The index of the language in use (0 when English).
int CurrentLanguage();
