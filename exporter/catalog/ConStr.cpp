#include "ConStr.h"

#include "DBKinds.h"
#include "DriverDiscovery.h"
#include "StrUtil.h"

namespace {

std::string Upper(std::string_view s) { return AsciiUpperCase(s); }
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

// Where the value that starts at `start` ends: at the next ";", or when none follows at the next
// double quote, or at the end.
std::size_t ValueEnd(std::string_view s, std::size_t start) {
  std::size_t end = s.find(';', start);
  if (end == std::string_view::npos) end = s.find('"', start);
  return end == std::string_view::npos ? s.size() : end;
}

std::string ValueAt(std::string_view s, std::size_t start) {
  return std::string(s.substr(start, ValueEnd(s, start) - start));
}

}  // namespace

std::string GetConStrValue(std::string_view s, std::string_view key) {
  const std::size_t pos = Upper(s).find(Upper(key));
  if (pos == std::string::npos || key.empty()) return {};
  return ValueAt(s, pos + key.size());
}

bool RemoveConStrKey(std::string_view key, std::string& s) {
  const std::string up = Upper(s);
  const std::string k = Upper(key) + "=";
  for (std::size_t pos = up.find(k); pos != std::string::npos; pos = up.find(k, pos + 1)) {
    if (pos != 0 && up[pos - 1] != ';' && up[pos - 1] != '"') continue;
    // A double quote that closes a quoted part ends the value and stays.
    std::size_t end = s.find_first_of(";\"", pos + k.size());
    if (end == std::string::npos) end = s.size();
    if (end < s.size() && s[end] == ';') ++end;
    s.erase(pos, end - pos);
    return true;
  }
  return false;
}

std::string GetConStrUserID(std::string_view s) {
  std::string v = GetConStrValue(s, "USER ID=");
  if (Upper(s).find("USER ID=") == std::string::npos) v = GetConStrValue(s, "UID=");
  return v.substr(0, 255);
}

std::string GetConStrPassword(std::string_view s) {
  std::string v = GetConStrValue(s, "PASSWORD=");
  if (Upper(s).find("PASSWORD=") == std::string::npos) v = GetConStrValue(s, "PWD=");
  return v.substr(0, 255);
}

std::string SetConStrLogin(std::string_view s, std::string_view user_name, std::string_view password,
                           bool set_password, bool set_user) {
  std::string result(s);
  if (result.empty()) return result;
  const std::string up = Upper(result);
  const bool long_keys = up.find("USER ID=") != std::string::npos ||
                         up.find("PASSWORD=") != std::string::npos ||
                         (up.find("DRIVER=") == std::string::npos && up.find("DSN=") == std::string::npos);
  std::string user_key = long_keys ? "USER ID=" : "UID=";
  std::string pass_key = long_keys ? "PASSWORD=" : "PWD=";
  if (result.back() != ';' && result.back() != '"') result += ';';
  const std::string low = Lower(result);
  const bool access = (low.find(".jet.") != std::string::npos && low.find(".mdb") != std::string::npos) ||
                      low.find(".ace.") != std::string::npos || low.find(".accdb") != std::string::npos;
  const bool workgroup = low.find(".mdw") != std::string::npos;
  if (access) {
    user_key = "USER ID=";
    pass_key = workgroup ? "PASSWORD=" : "Jet OLEDB:Database Password=";
  }
  auto put = [&](const std::string& key, std::string_view value) {
    const std::size_t pos = Upper(result).find(Upper(key));
    if (pos == std::string::npos) {
      if (value.empty()) return;
      if (result.back() == '"') {
        result.pop_back();
        if (!result.empty() && result.back() != ';') result += ';';
        result += key + std::string(value) + ";\"";
      } else {
        result += key + std::string(value) + ";";
      }
      return;
    }
    const std::size_t start = pos + key.size();
    result.replace(start, ValueEnd(result, start) - start, value);
  };
  if (set_user && (!access || (workgroup && !user_name.empty()))) put(user_key, user_name);
  if (set_password) put(pass_key, password);
  return result;
}

std::string StripConStrPasswords(std::string_view s) {
  std::string out(s);
  for (std::string_view key : {"Jet OLEDB:Database Password", "PASSWORD", "PWD"})
    while (RemoveConStrKey(key, out)) {
    }
  return out;
}

std::string GetConStrDriver(std::string_view s) {
  const std::size_t open = s.find("Driver={");
  if (open != std::string_view::npos) {
    const std::size_t close = s.find("};", open);
    if (close != std::string_view::npos) {
      const std::string d(s.substr(open + 8, close - open - 8));
      if (!d.empty()) return d;
    }
  }
  const std::string raw_id = GetConStrValue(s, "DriverId=");
  const std::string id(Trim(raw_id));
  if (id == "533" || id == "277") return "Microsoft dBase Driver (*.dbf)";
  if (id == "26" || id == "538") return "Microsoft Paradox Driver (*.db )";
  if (id == "790") return "Microsoft Excel Driver (*.xls)";
  if (id == "281") return "Microsoft Access Driver (*.mdb)";
  if (id == "27") return "text";
  const std::string low = Lower(s);
  if (low.find(".jet.") != std::string::npos) {
    // No Jet ISAM formats are installed here; the string's own marks decide.
    if (low.find(".mdb") != std::string::npos) return "Microsoft Access";
    std::string engine(Trim(GetConStrValue(s, "Jet OLEDB:Engine Type=")));
    std::erase(engine, '\'');
    if (engine == "96") return "text";
  }
  if (low.find(".ace.oledb") != std::string::npos && low.find(".accdb") != std::string::npos)
    return "Microsoft Access";
  return std::string(KindDisplayName(KindFromDriverName(s)));
}

std::string GetADODriverName(std::string_view s) {
  if (Lower(s).find("dsn=") != std::string::npos) {
    const std::string d = GetODBCDataSourceDriver(GetConStrValue(s, "DSN="));
    if (!d.empty()) return d;
  }
  return GetConStrDriver(s);
}
