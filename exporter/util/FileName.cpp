/*
 * Splits paths into folder, name and extension, finds a file in a folder even when the case of its
 * name differs, and recognises an SQLite database by its first bytes. The two helpers in the
 * anonymous namespace give the cut points that all four splitters share, so the splitters always
 * agree on where the name and the extension begin.
 */
#include "FileName.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>

#include "StrUtil.h"

namespace {

std::size_t NameStart(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::size_t ExtStart(std::string_view path) {
  const std::size_t dot = path.find_last_of('.');
  // A dot that comes before the start of the name belongs to a folder. For "dir.v2/out" the dot is
  // at 3 and the name starts at 7, so the extension starts at the end and is empty.
  return (dot == std::string_view::npos || dot < NameStart(path)) ? path.size() : dot;
}

}  // namespace

std::string ExtractFilePath(std::string_view path) {
  return std::string(path.substr(0, NameStart(path)));
}

std::string ExtractFileName(std::string_view path) {
  return std::string(path.substr(NameStart(path)));
}

std::string ExtractFileExt(std::string_view path) {
  return std::string(path.substr(ExtStart(path)));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  return std::string(path.substr(0, ExtStart(path))) + std::string(ext);
}

std::string FindFileNoCase(std::string_view folder, std::string_view name) {
  // A non-empty folder is used as given, and an empty one becomes ".", so dir is never empty and
  // back() is defined.
  std::string dir(folder.empty() ? "." : folder);
  if (dir.back() != '/') dir.push_back('/');
  const std::string exact = dir + std::string(name);
  struct stat st;
  // The exact name is checked first, so a case variant is used only when no file has exactly that
  // name.
  if (::stat(exact.c_str(), &st) == 0) return exact;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (SameText(e->d_name, name)) {
        std::string found = dir + e->d_name;
        ::closedir(d);
        return found;
      }
    }
    ::closedir(d);
  }
  // When nothing matches, the exact path is returned, so a caller can go on to create the file
  // there.
  return exact;
}

bool IsSQLiteFile(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[16] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // All 16 bytes are compared, including the NUL at the end of the literal; a file shorter than
  // that reads fewer bytes and fails the n check.
  return n == sizeof head && std::string_view(head, sizeof head) == std::string_view("SQLite format 3\0", 16);
}
