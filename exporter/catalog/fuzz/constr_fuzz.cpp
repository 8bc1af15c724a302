// Connection strings come from files, command lines and the login dialog: every reader must
// end on any text, and a value written in must read back whole and add no key, whatever the
// string it goes into holds. Data-link file bytes decode or fail with an error, never crash.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ConStr.h"
#include "StrUtil.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // First byte: what to do; then a string and a value separated by the first NUL.
  const std::uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t nul = rest.find('\0');
  const std::string s(rest.substr(0, nul));
  const std::string value(nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1));

  if (mode % 4 == 3) {
    try {
      const std::string text = DataLinkString(rest, "fuzz.udl");
      Check(text.find('\n') == std::string::npos);
    } catch (const std::runtime_error&) {
    }
    return 0;
  }
  // Strings naming a data-link file would read the file system; the readers are the same.
  if (s.size() >= 10 && SameText(std::string_view(s).substr(0, 10), "FILE NAME=")) return 0;

  // Every reader ends on any text.
  for (const char* key : {"DSN=", "Driver=", "PWD=", "Extended Properties=", "Data Source="}) (void)GetConStrValue(s, key);
  (void)GetConStrUserID(s);
  (void)GetConStrPassword(s);
  (void)GetConStrDriver(s);
  (void)StripConStrPasswords(s);
  std::string removed = s;
  if (RemoveConStrKey(mode & 8 ? "PWD" : "Extended Properties", removed)) Check(removed.size() < s.size());

  // A quoted value reads back whole, at the top and inside a nested string.
  const TConStrStyle style = mode & 16 ? TConStrStyle::Odbc : TConStrStyle::OleDb;
  const std::string piece = "A=1;K=" + QuoteConStrValue(value, style) + ";B=2;";
  Check(GetConStrValue(piece, "K=") == value);
  Check(GetConStrValue(piece, "B=") == "2");
  const std::string nested = "Provider=X;Extended Properties=" + QuoteConStrValue(piece, TConStrStyle::OleDb, true) + ";Z=3";
  Check(GetConStrValue(nested, "K=") == value);
  Check(GetConStrValue(nested, "Z=") == "3");

  // A login put into a well-formed string reads back and leaves the other keys as they were.
  const char* bases[] = {"Provider=SQLOLEDB;Data Source=srv;", "DSN=sales;", "Driver={X};Server=h;",
                         "Provider=MSDASQL;Extended Properties=\"DSN=sales;\""};
  const std::string base = bases[(mode >> 5) % 4];
  const std::string login = SetConStrLogin(base, value, value, true, true);
  Check(GetConStrUserID(login) == value.substr(0, 255));
  Check(GetConStrPassword(login) == value.substr(0, 255));
  Check(GetConStrValue(login, "DSN=") == GetConStrValue(base, "DSN="));
  Check(GetConStrValue(login, "Data Source=") == GetConStrValue(base, "Data Source="));
  Check(GetConStrValue(login, "Server=") == GetConStrValue(base, "Server="));
  return 0;
}
