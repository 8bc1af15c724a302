// Feeds arbitrary bytes as a language file and as a workspace file. A language file that reads
// holds only numbers 1 to 65535 with texts of at most 1023 characters of UTF-8; a workspace that
// reads gives a folder and a list that write and read back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CodePage.h"
#include "Language.h"
#include "Workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  TLanguageTexts texts;
  std::string error;
  if (ParseLanguageFile(bytes, "x.lng", texts, error)) {
    for (const auto& [number, text] : texts.texts)
      if (number < 1 || number > 65535 || !codepage::IsValidUtf8(text) || codepage::Utf8Length(text) > kMaxMessageChars)
        std::abort();
  } else if (error.rfind("x.lng, line ", 0) != 0) {
    std::abort();
  }

  TmoxDBInfoList list;
  std::string folder, why;
  if (TWorkspaceFile::Parse(bytes, folder, list, why)) {
    const std::string again = TWorkspaceFile::Compose(folder, list);
    TmoxDBInfoList list2;
    std::string folder2;
    if (!TWorkspaceFile::Parse(again, folder2, list2, why) || folder2 != folder || list2.Count() != list.Count())
      std::abort();
  }
  return 0;
}
