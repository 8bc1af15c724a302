// Feeds arbitrary bytes as the text of a parameter or action file: decoding, splitting into
// arguments, the action-file test, the whole reading of the settings and their dump. Checks
// that the list holds no comment lines, that no more positional arguments are kept than the
// limit, and that an option read back from its own normal form reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "CommandLine.h"
#include "SettingsDump.h"
#include "StrUtil.h"
#include "TextFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = DecodeTextBytes(bytes);
  const std::vector<std::string> lines = ArgumentLines(text);
  for (const std::string& line : lines) {
    const std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';') std::abort();
    const TNormalizedArg n = NormalizeArg(line);
    if (n.kind != TNormalizedArg::kOption) continue;
    for (const char c : n.Key())
      if (c >= 'A' && c <= 'Z') std::abort();
    if (!n.text.empty() && n.text.front() != '-' && Trim(n.text) == n.text &&
        NormalizeArg("-" + n.text).text != n.text)
      std::abort();
  }
  (void)IsActionText(text);

  const TDataSourceLookup dsn{[](std::string_view name) {
    return SameText(name, "sales") ? std::string("PostgreSQL Unicode") : std::string();
  }};
  const TBatchRead read = ReadBatchSettings(lines, dsn);
  if (read.settings.Positional.size() > kMaxPositionalArgs) std::abort();
  const std::string dump = DumpBatchSettings(read.settings);
  if (dump.find("source password: ") == std::string::npos) std::abort();
  return 0;
}
