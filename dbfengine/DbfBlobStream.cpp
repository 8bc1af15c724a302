/*
 * Moves bytes between caller buffers and the in-memory value at the current position; reads stop
 * at the end, while writes grow the value and mark it modified.
 */
#include "DbfBlobStream.h"

#include <algorithm>
#include <cstring>

std::size_t TDbfBlobStream::Read(void* buf, std::size_t len) {
  if (position_ >= data_.size()) return 0;
  const std::size_t n = std::min(len, data_.size() - position_);
  std::memcpy(buf, data_.data() + position_, n);
  position_ += n;
  return n;
}

void TDbfBlobStream::Write(const void* buf, std::size_t len) {
  if (data_.size() < position_ + len) data_.resize(position_ + len);
  std::memcpy(data_.data() + position_, buf, len);
  position_ += len;
  modified_ = true;
}
