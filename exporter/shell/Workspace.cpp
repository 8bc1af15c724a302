/*
 * Turns a folder and the database list into workspace bytes and back. PutInt and PutText write
 * 32-bit little-endian counts and length-prefixed UTF-16LE texts, TReader reads them in the same
 * order, and the list's own stream takes the rest. Compose and Parse only convert bytes. Load and
 * Save add the file access and share damaged_, which Load sets when an existing file fails to read
 * or parse and Save hands on to SaveUserFile.
 */
#include "Workspace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <sstream>

#include "CodePage.h"
#include "Language.h"
#include "TextFile.h"
#include "UserFiles.h"

#ifndef VANDREX_VERSION
#define VANDREX_VERSION "0"
#endif

namespace {

// A folder is a path; anything longer than this is not one we wrote.
constexpr std::uint32_t kMaxTextChars = 32767;
// Parse gives up on a larger folder count before reading any folder text.
constexpr std::uint32_t kMaxFolderTexts = 1000;
// 64 << 20 is 67108864 bytes, the read limit Load passes to ReadFileBytes.
constexpr std::size_t kMaxWorkspaceBytes = 64u << 20;

// Lowest byte first: 0x102 is written as 02 01 00 00.
void PutInt(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The count is of UTF-16 code units; each is stored whole (two bytes).
void PutText(std::string& out, const std::string& utf8) {
  std::string units;
  // The loop has no increment, so it relies on DecodeUtf8 moving pos past each character it reads.
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t cp = codepage::DecodeUtf8(utf8, pos);
    auto unit = [&units](std::uint32_t u) {
      units += static_cast<char>(u & 0xFF);
      units += static_cast<char>(u >> 8);
    };
    // A code point past 0xFFFF becomes two units: for 0x1F600, 0xF600 remains, giving 0xD800 +
    // 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  PutInt(out, static_cast<std::uint32_t>(units.size() / 2));
  out += units;
}

class TReader {
 public:
  // Keeps a reference, so the bytes must outlive the reader.
  explicit TReader(const std::string& bytes) : bytes_(bytes) {}
  bool Int(std::uint32_t& v) {
    // pos_ never passes the end of bytes_, so the subtraction cannot wrap.
    if (bytes_.size() - pos_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool Text(std::string& utf8) {
    std::uint32_t n = 0;
    if (!Int(n) || n > kMaxTextChars || bytes_.size() - pos_ < 2 * std::size_t(n)) return false;
    utf8 = codepage::Utf16ToUtf8(std::string_view(bytes_).substr(pos_, 2 * std::size_t(n)), false);
    pos_ += 2 * std::size_t(n);
    return true;
  }
  std::string Rest() const { return bytes_.substr(pos_); }

 private:
  const std::string& bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

// Parse checks only the "VANDREL" prefix, so a header written by any version is accepted.
std::string WorkspaceHeaderText() { return std::string("VANDREL") + VANDREX_VERSION; }

std::string TWorkspaceFile::Compose(const std::string& folder, TmoxDBInfoList& list) {
  std::string out;
  PutText(out, WorkspaceHeaderText());
  // Exactly one folder text follows, though Parse accepts up to kMaxFolderTexts.
  PutInt(out, 1);
  PutText(out, folder);
  std::ostringstream stream;
  list.SaveToStream(stream);
  out += stream.str();
  return out;
}

bool TWorkspaceFile::Parse(const std::string& bytes, std::string& folder, TmoxDBInfoList& list, std::string& why) {
  TReader r(bytes);
  std::string header;
  std::uint32_t count = 0;
  if (!r.Text(header) || header.rfind("VANDREL", 0) != 0) {
    why = "It is not a workspace file of this program.";
    return false;
  }
  if (!r.Int(count) || count > kMaxFolderTexts) {
    why = "The number of folders is missing or out of range.";
    return false;
  }
  std::string first;
  // Every text must be read to reach the list stream, but only the first is kept.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string text;
    if (!r.Text(text)) {
      why = "Folder " + std::to_string(i + 1) + " is cut short or out of range.";
      return false;
    }
    if (i == 0) first = std::move(text);
  }
  try {
    // The list is replaced only when its stream reads whole.
    std::istringstream stream(r.Rest());
    list.LoadFromStream(stream);
  } catch (const std::exception& e) {
    why = e.what();
    return false;
  }
  // folder is assigned only here, so a failed Parse leaves the caller's folder as it was.
  folder = std::move(first);
  return true;
}

std::string TWorkspaceFile::Load(std::string& folder, TmoxDBInfoList& list) {
  damaged_ = false;
  // Only a missing file or path component means there is no file; any other access failure goes on
  // to the read and counts as damage.
  if (::access(path_.c_str(), F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR)) return {};
  std::string bytes, why;
  if (!ReadFileBytes(path_, kMaxWorkspaceBytes, bytes, why) || !Parse(bytes, folder, list, why)) {
    damaged_ = true;
    return Msg(2202) + "\r\n" + path_ + "\r\n" + why;
  }
  return {};
}

void TWorkspaceFile::Save(const std::string& folder, TmoxDBInfoList& list) {
  SaveUserFile(path_, Compose(folder, list), damaged_);
  // An exception from SaveUserFile skips this line, so the flag stays set for the next Save.
  damaged_ = false;
}
