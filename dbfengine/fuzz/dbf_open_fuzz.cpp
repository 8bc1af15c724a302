// Opens a table with its memo file and reads every value of every record.
// Input: a 2-byte little-endian table length, the table bytes, then the memo bytes (written
// both as a ".dbt" and as a ".fpt", so every memo kind is reached).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "DbfError.h"
#include "DbfFile.h"

namespace {

std::string Folder() {
  static const std::string dir = [] {
    std::string tmpl = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/dbffuzz-XXXXXX");
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir;
}

void Put(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t table_len = std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
  const std::string dir = Folder();
  Put(dir + "/t.dbf", data + 2, table_len);
  Put(dir + "/t.dbt", data + 2 + table_len, size - 2 - table_len);
  Put(dir + "/t.fpt", data + 2 + table_len, size - 2 - table_len);
  try {
    TDbfFile file(dir + "/t.dbf");
    if (!file.Open(TPagedFileMode::pfReadOnly)) return 0;
    std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
    // Records read in one batch are the records read one at a time.
    {
      const std::int64_t n = std::min<std::int64_t>(file.RecordCount(), 64);
      std::vector<char> batch(rec.size() * static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
      const std::int64_t got = n > 0 ? file.ReadRecords(1, n, batch.data()) : 0;
      for (std::int64_t k = 0; k < got; ++k)
        if (!file.ReadRecord(k + 1, rec.data()) ||
            !std::equal(rec.begin(), rec.end(), batch.begin() + static_cast<std::ptrdiff_t>(k * std::ssize(rec))))
          __builtin_trap();
    }
    TVariant v;
    TDbfBlobStream stream(0);
    const std::int64_t count = file.RecordCount();
    for (std::int64_t n = 1; n <= count; ++n) {
      if (!file.ReadRecord(n, rec.data())) break;
      for (int i = 0; i < file.FieldCount(); ++i) {
        try {
          file.GetFieldData(i, rec.data(), v);
          if (file.FieldDefs()[i].IsBlob()) {
            stream.Forget();
            file.ReadBlob(i, rec.data(), stream);
          }
        } catch (const EDbfError&) {
          // a damaged value; the next one may still read
        }
      }
    }
    file.InitRecord(rec.data());
  } catch (const EDbfError&) {
  }
  return 0;
}
