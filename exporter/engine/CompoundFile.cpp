/*
 * Builds a version-3 compound file around one stream. SmallFile lays out a whole file for a stream
 * short enough for the mini stream. FinishLargeFile handles a stream already written after a
 * header placeholder: it gives the bytes that follow the stream and the header that replaces the
 * placeholder. Both build on Header, Directory and Table, which put little-endian fields at fixed
 * offsets. Sectors are numbered from zero after the 512-byte header, and each allocation-table
 * entry names the next sector of its chain.
 */
#include "CompoundFile.h"

#include <stdexcept>
#include <vector>

namespace compoundfile {

namespace {

constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::size_t kMiniSectorSize = 64;
// 128 four-byte entries fit in a 512-byte sector.
constexpr std::size_t kEntriesPerSector = kSectorSize / 4;
// The header itself lists the first 109 allocation-table sectors.
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kDirEntrySize = 128;

// Writes little-endian; the caller must have sized `s` to hold at + 2 bytes.
void Put16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  Put16(s, at, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(s, at + 2, static_cast<std::uint16_t>(v >> 16));
}

void Append32(std::string& s, std::uint32_t v) {
  s.append(4, '\0');
  Put32(s, s.size() - 4, v);
}

// One directory entry: `type` 5 for the root, 2 for a stream, 0 for an unused entry.
std::string DirEntry(std::string_view name, int type, std::uint32_t child, std::uint32_t start, std::uint64_t size) {
  std::string e(kDirEntrySize, '\0');
  if (type != 0) {
    // Names are short ASCII words here ("Root Entry", "Workbook").
    if (name.size() > 31) throw std::invalid_argument("compound file entry name too long");
    // Each ASCII character becomes one UTF-16LE unit with a zero high byte; the rest stays zero,
    // the terminator included.
    for (std::size_t i = 0; i < name.size(); ++i) e[2 * i] = name[i];
    // Length in bytes, terminator included: "Workbook" gives (8 + 1) * 2 = 18.
    Put16(e, 64, static_cast<std::uint16_t>((name.size() + 1) * 2));
    e[66] = static_cast<char>(type);
    e[67] = 1;  // black
  }
  // No siblings; only the root has a child, entry 1, the stream.
  Put32(e, 68, kNoStream);
  Put32(e, 72, kNoStream);
  Put32(e, 76, type == 5 ? child : kNoStream);
  if (type != 0) {
    Put32(e, 116, start);
    // The 64-bit size is split into low and high halves.
    Put32(e, 120, static_cast<std::uint32_t>(size));
    Put32(e, 124, static_cast<std::uint32_t>(size >> 32));
  }
  return e;
}

// The directory sector: the root, the one stream, two unused entries.
std::string Directory(std::string_view name, std::uint32_t mini_start, std::uint64_t mini_size, std::uint32_t start,
                      std::uint64_t size) {
  // The root's start and size describe the mini stream. The two unused entries fill the sector: 4
  // × 128 = 512 bytes.
  return DirEntry("Root Entry", 5, 1, mini_start, mini_size) + DirEntry(name, 2, kNoStream, start, size) +
         DirEntry({}, 0, 0, 0, 0) + DirEntry({}, 0, 0, 0, 0);
}

std::string Header(std::uint32_t fat_sectors, std::uint32_t directory, std::uint32_t mini_fat, std::uint32_t mini_fat_sectors,
                   std::uint32_t first_difat, std::uint32_t difat_sectors, const std::vector<std::uint32_t>& fat_at) {
  std::string h(kHeaderSize, '\0');
  h.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  Put16(h, 24, 0x003E);  // minor version
  Put16(h, 26, 0x0003);  // major version: 512-byte sectors
  Put16(h, 28, 0xFFFE);  // little-endian
  Put16(h, 30, 9);       // sector size 2^9
  Put16(h, 32, 6);       // mini sector size 2^6
  Put32(h, 44, fat_sectors);
  Put32(h, 48, directory);
  Put32(h, 56, static_cast<std::uint32_t>(kMiniStreamCutoff));
  Put32(h, 60, mini_fat);
  Put32(h, 64, mini_fat_sectors);
  Put32(h, 68, first_difat);
  Put32(h, 72, difat_sectors);
  // Unused header slots are marked free.
  for (std::size_t i = 0; i < kHeaderDifatEntries; ++i)
    Put32(h, 76 + 4 * i, i < fat_at.size() ? fat_at[i] : kFreeSector);
  return h;
}

// Allocation table entries, padded with free entries to whole sectors.
std::string Table(std::vector<std::uint32_t> entries) {
  while (entries.size() % kEntriesPerSector != 0) entries.push_back(kFreeSector);
  std::string s;
  s.reserve(entries.size() * 4);
  for (std::uint32_t e : entries) Append32(s, e);
  return s;
}

// Rounds up: 100 bytes in 64-byte units gives 2.
std::size_t Sectors(std::uint64_t bytes, std::size_t unit) { return static_cast<std::size_t>((bytes + unit - 1) / unit); }

}  // namespace

std::string SmallFile(std::string_view name, std::string_view data) {
  if (data.size() >= kMiniStreamCutoff) throw std::invalid_argument("stream too large for the mini stream");
  // Sector 0 the mini allocation table, then the mini stream's sectors, the directory and
  // the allocation table.
  const std::size_t minis = Sectors(data.size(), kMiniSectorSize);
  const std::size_t container = Sectors(minis * kMiniSectorSize, kSectorSize);
  std::vector<std::uint32_t> mini_fat;
  // Chains the mini sectors 0 → 1 → … → end of chain.
  for (std::size_t i = 0; i < minis; ++i) mini_fat.push_back(i + 1 == minis ? kEndOfChain : static_cast<std::uint32_t>(i + 1));
  const std::uint32_t first_container = 1;
  const std::uint32_t directory = static_cast<std::uint32_t>(1 + container);
  const std::uint32_t fat_at = directory + 1;
  // Entry 0 is the mini table's own one-sector chain.
  std::vector<std::uint32_t> fat{kEndOfChain};
  for (std::size_t i = 0; i < container; ++i)
    fat.push_back(i + 1 == container ? kEndOfChain : static_cast<std::uint32_t>(first_container + i + 1));
  fat.push_back(kEndOfChain);  // the directory
  fat.push_back(kFatSector);
  // Under 4096 bytes there are at most 64 mini sectors and 8 container sectors, so one mini-table
  // sector and one allocation-table sector always suffice.
  std::string file = Header(1, directory, 0, 1, kEndOfChain, 0, {fat_at});
  file += Table(mini_fat);
  std::string stream(data);
  stream.resize(container * kSectorSize, '\0');
  file += stream;
  // The root points at the mini stream's container sectors; the stream starts at mini sector 0.
  // Empty data has neither, and both get end of chain.
  file += Directory(name, container > 0 ? first_container : kEndOfChain, minis * kMiniSectorSize,
                    minis > 0 ? 0 : kEndOfChain, data.size());
  file += Table(fat);
  return file;
}

void FinishLargeFile(std::string_view name, std::uint64_t size, std::string& tail, std::string& header) {
  if (size < kMiniStreamCutoff) throw std::invalid_argument("stream belongs in the mini stream");
  // The stream occupies sectors 0 to data-1. Then come the directory, the allocation-table sectors
  // and the DIFAT sectors.
  const std::size_t data = Sectors(size, kSectorSize);
  // The tables cover every sector, themselves included: grow them until they do.
  std::size_t fats = 1, difats = 0;
  for (;;) {
    const std::size_t total = data + 1 + fats + difats;
    const std::size_t need_fats = Sectors(total, kEntriesPerSector);
    const std::size_t need_difats =
        need_fats > kHeaderDifatEntries ? Sectors(need_fats - kHeaderDifatEntries, kEntriesPerSector - 1) : 0;
    if (need_fats == fats && need_difats == difats) break;
    fats = need_fats;
    difats = need_difats;
  }
  const auto directory = static_cast<std::uint32_t>(data);
  const auto first_fat = static_cast<std::uint32_t>(data + 1);
  const auto first_difat = static_cast<std::uint32_t>(data + 1 + fats);
  std::vector<std::uint32_t> fat;
  fat.reserve(data + 1 + fats + difats);
  for (std::size_t i = 0; i < data; ++i) fat.push_back(i + 1 == data ? kEndOfChain : static_cast<std::uint32_t>(i + 1));
  fat.push_back(kEndOfChain);
  fat.insert(fat.end(), fats, kFatSector);
  fat.insert(fat.end(), difats, kDifatSector);
  std::vector<std::uint32_t> fat_at;
  for (std::size_t i = 0; i < fats; ++i) fat_at.push_back(first_fat + static_cast<std::uint32_t>(i));

  // Pads the last data sector: 4097 bytes take 9 sectors, so 4608 - 4097 = 511 zero bytes.
  tail.assign(data * kSectorSize - size, '\0');
  // The mini stream is empty, so the root starts at end of chain with size 0.
  tail += Directory(name, kEndOfChain, 0, 0, size);
  tail += Table(fat);
  // The FAT sectors past the header's 109 are listed by a chain of DIFAT sectors.
  for (std::size_t d = 0; d < difats; ++d) {
    std::vector<std::uint32_t> entries;
    for (std::size_t i = 0; i < kEntriesPerSector - 1; ++i) {
      // DIFAT sector d lists table sectors 109 + 127·d onward; slots past the last one are free.
      const std::size_t k = kHeaderDifatEntries + d * (kEntriesPerSector - 1) + i;
      entries.push_back(k < fats ? fat_at[k] : kFreeSector);
    }
    // The last entry chains to the next DIFAT sector, or ends the chain.
    entries.push_back(d + 1 < difats ? first_difat + static_cast<std::uint32_t>(d + 1) : kEndOfChain);
    tail += Table(entries);
  }
  // No mini table: start end of chain, 0 sectors.
  header = Header(static_cast<std::uint32_t>(fats), directory, kEndOfChain, 0, difats > 0 ? first_difat : kEndOfChain,
                  static_cast<std::uint32_t>(difats), fat_at);
}

}  // namespace compoundfile
