/*
 * Saves a user file whole. The folders up to it are made, the current file can be kept under a
 * second name, and the bytes are then written through WriteFileAtomically.
 */
#include "UserFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "ObjectText.h"

namespace {

void MakeFolders(const std::string& folder) {
  if (folder.empty()) return;
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return;
  const std::size_t slash = folder.find_last_of('/');
  // Parents are made first, recursively; EEXIST is accepted in case the folder appears between the
  // stat and the mkdir.
  if (slash != std::string::npos && slash > 0) MakeFolders(folder.substr(0, slash));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("Cannot create the folder \"" + folder + "\": " + std::strerror(errno));
}

}  // namespace

std::string DamagedFileName(const std::string& path) { return path + ".damaged"; }

void SaveUserFile(const std::string& path, std::string_view bytes, bool keep_old) {
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) MakeFolders(path.substr(0, slash));
  if (keep_old) {
    // A second name for the old file, so that the rename below leaves it in place.
    const std::string kept = DamagedFileName(path);
    std::remove(kept.c_str());
    // A hard link leaves the old file in place for the atomic write. If linking fails, the file is
    // renamed instead, and ENOENT from either call means there was no file to keep.
    if (::link(path.c_str(), kept.c_str()) != 0 && errno != ENOENT && ::rename(path.c_str(), kept.c_str()) != 0 &&
        errno != ENOENT)
      throw std::runtime_error("Cannot keep the damaged file \"" + path + "\" as \"" + kept + "\": " +
                               std::strerror(errno));
  }
  WriteFileAtomically(path, bytes, 0600);  // its error is a std::runtime_error naming the file
}
