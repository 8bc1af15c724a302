// How index keys are stored and ordered: the numeric encodings of the two file kinds, and
// the collation tables that order character keys the way the language driver sorts them.
//
// Every key kind is ordered through one idea: a key of fixed length can be turned into an
// "ordinal" byte string of the same length whose plain byte order is the index order. The
// tree compares ordinals, the bulk build sorts them, and a descending index simply inverts
// every ordinal byte (for strings of one fixed length that reverses the order exactly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace indexkey {

// Packed decimal keys of multiple-index files.
inline constexpr int kBcdKeyLength = 12;
// Writes the 12-byte key of v; false (and nothing written) for values the encoding cannot
// hold: not finite, or an exponent outside what one byte can carry.
bool EncodeBcd(double v, unsigned char* out);
// The value of a packed decimal key; digits beyond 9 in a malformed key read as 9.
double DecodeBcd(const unsigned char* key);

// Numeric keys of single-index files: little-endian IEEE doubles.
void EncodeDouble(double v, unsigned char* out);
double DecodeDouble(const unsigned char* key);

enum class TKeyKind { kkCharacter, kkDouble, kkBcd };

// The sort weights of one language driver; nullptr entries mean plain byte order.
struct TCollation {
  const char* name;
  const unsigned char* weights;  // 256 entries, or nullptr for byte order
};

// The collation registered for a language driver ID; {nullptr, nullptr} when the ID has none
// registered (it then sorts in plain byte order). DBWINUS0 and the double-byte drivers of
// code pages 932, 936, 949 and 950 are registered with byte order; every other registered
// driver has a table.
TCollation CollationOf(int language_id);
// False when an index built under this driver cannot be ordered here: the driver is
// registered with weights but this build carries no table for it. IDs that are not
// registered and drivers that sort in byte order are always available.
bool CollationAvailable(int language_id);

// Turns stored keys into ordinals for one index.
class TKeyOrder {
 public:
  TKeyOrder() = default;
  TKeyOrder(TKeyKind kind, int key_length, const unsigned char* weights, bool descending)
      : kind_(kind), length_(key_length), weights_(weights), descending_(descending) {}

  TKeyKind Kind() const { return kind_; }
  int KeyLength() const { return length_; }
  bool Descending() const { return descending_; }

  // The ordinal of a stored key (KeyLength() bytes in, KeyLength() bytes out).
  void Ordinal(const unsigned char* key, unsigned char* out) const;
  // <0, 0, >0 as stored key a sorts before, with, or after stored key b.
  int Compare(const unsigned char* a, const unsigned char* b) const;
  // Compares only the first `prefix` bytes of two character keys (partial searches and key
  // ranges). Other key kinds always compare whole.
  int ComparePrefix(const unsigned char* a, const unsigned char* b, std::size_t prefix) const;

 private:
  TKeyKind kind_ = TKeyKind::kkCharacter;
  int length_ = 0;
  const unsigned char* weights_ = nullptr;
  bool descending_ = false;
};

}  // namespace indexkey
