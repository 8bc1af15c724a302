// The compound-file container (version 3, 512-byte sectors) around one stream, as binary
// Excel workbooks are stored: readers of the format take a workbook of the full row range only
// from such a file. The stream is written first and the container's tables after it, so a
// large stream goes out as it is made; only the 512-byte header at the front is written last.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace compoundfile {

inline constexpr std::size_t kSectorSize = 512;
inline constexpr std::size_t kHeaderSize = 512;
// Streams shorter than this live in the mini stream of 64-byte sectors.
inline constexpr std::uint64_t kMiniStreamCutoff = 4096;

// The whole file of one stream `name` holding `data`, shorter than kMiniStreamCutoff.
std::string SmallFile(std::string_view name, std::string_view data);

// For a stream `name` of `size` bytes (at least kMiniStreamCutoff) written right after a
// kHeaderSize placeholder: `tail` is what follows the stream (the last sector's padding, the
// directory, the allocation tables) and `header` the bytes that replace the placeholder.
void FinishLargeFile(std::string_view name, std::uint64_t size, std::string& tail, std::string& header);

}  // namespace compoundfile
