// The input is "Schema.ini" text, a line "--", then the bytes of the table "t.csv". The reader
// must end every input with its records or with ELocalTableError, never a crash or a hang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "TextReader.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vx_text_fuzz_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return folder;
}

void Put(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = in.find("\n--\n");
  const std::string folder = Folder();
  std::filesystem::remove(folder + "/t.sch");
  Put(folder + "/Schema.ini", cut == std::string_view::npos ? std::string_view() : in.substr(0, cut));
  Put(folder + "/t.csv", cut == std::string_view::npos ? in : in.substr(cut + 4));
  try {
    TTextReader reader(folder + "/t.csv");
    TVariant v;
    for (int pass = 0; pass < 2; ++pass) {
      reader.Rewind();
      for (int n = 0; n < 10000 && reader.Next(); ++n)
        for (int i = 0; i < static_cast<int>(reader.Fields().size()); ++i) {
          try {
            reader.Value(i, v);
          } catch (const ELocalTableError&) {
          }
        }
    }
  } catch (const ELocalTableError&) {
  }
  return 0;
}
