// Any page: the HTML-table reader ends with its rows or with ELocalTableError, never a crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "HtmlTableReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The folder is created once per process with mkdtemp, and each input overwrites the same file
  // in it.
  static const std::string path = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vx_html_fuzz_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl + "/t.html";
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  // Each input is read as table 0 and as table 1, and every value of every row is fetched so that
  // conversion runs too.
  for (int index = 0; index < 2; ++index) {
    try {
      THtmlTableReader r(path, index);
      TVariant v;
      while (r.Next())
        for (int i = 0; i < static_cast<int>(r.Fields().size()); ++i) r.Value(i, v);
    } catch (const ELocalTableError&) {
    }
  }
  return 0;
}
