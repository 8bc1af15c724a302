/*
 * Builds a batch run's error texts from numbered messages of the language in use, showing control
 * characters in the arguments and names put into them as escapes.
 */
#include "BatchMessages.h"

#include "Language.h"
#include "SettingsDump.h"

std::string BatchMessage(int number) { return Msg(number); }

std::string FormatMessage(int number, const std::vector<std::string>& args) {
  std::vector<std::string> shown;
  for (const std::string& a : args) shown.push_back(EscapeControlChars(a));
  return FormatMsg(Msg(number), shown);
}

std::string FileNameDetail(int number, std::string_view name) {
  return BatchMessage(number) + "\r\n\r\n" + EscapeControlChars(name);
}

std::string ParamsErrorText(std::string_view detail) {
  return BatchMessage(103) + "\r\n" + std::string(detail);
}
