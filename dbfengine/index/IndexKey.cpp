/*
 * Stores numeric keys as 12-byte packed decimals or 8-byte little-endian doubles, builds or looks
 * up the per-byte sort weights of a language driver, and orders stored keys. CollationOf finds a
 * driver's ID in the registry: drivers ordered by bytes get no table, the Western Windows table is
 * built on first use, and the others come from the generated tables. TKeyOrder holds one index's
 * key kind, length, weights and direction. Character keys are compared through the weights
 * directly; numeric kinds are first turned into ordinals whose plain byte order is the index
 * order.
 */
#include "IndexKey.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace indexkey {

// ---------------------------------------------------------------------------------------
// Numeric encodings

bool EncodeBcd(double v, unsigned char* out) {
  // Infinity and NaN are refused before anything is written to out.
  if (!std::isfinite(v)) return false;
  unsigned char key[kBcdKeyLength] = {};
  // Zero has no digits: exponent byte 52 (an exponent of 0 after the bias below), second byte 1,
  // all digit bytes zero.
  if (v == 0) {
    key[0] = 52;
    key[1] = 1;
    std::memcpy(out, key, sizeof key);
    return true;
  }
  char digits[20];
  int n = 0;
  int exponent = 0;
  // Most keys are values with a few decimals: when |v| * 10^k lands exactly on an integer
  // below 10^15, that integer's digits are the value's fifteen significant digits (the
  // rounding error of the product is far below half a unit of the fifteenth digit).
  const double a = std::fabs(v);
  // Fast path, e.g. 12.25: k=0 gives 12.25 and k=1 gives 122.5, neither whole; k=2 gives 1225, so
  // the digits are 1,2,2,5 and exponent = 4 - 2 = 2, meaning 0.1225 × 10^2.
  static constexpr double kScale[] = {1, 10, 100, 1000, 10000};
  for (int k = 0; k < 5 && n == 0; ++k) {
    const double scaled = a * kScale[k];
    if (scaled >= 1e15) break;
    // A product below 1 has no leading digit here, so values under 0.0001 always take the printed
    // path.
    if (scaled != std::floor(scaled) || scaled < 1) continue;
    std::uint64_t m = static_cast<std::uint64_t>(scaled);
    char rev[20];
    int len = 0;
    while (m > 0) {
      rev[len++] = static_cast<char>(m % 10);
      m /= 10;
    }
    for (int i = 0; i < len; ++i) digits[i] = rev[len - 1 - i];
    n = len;
    exponent = len - k;
  }
  if (n == 0) {
    // Fifteen significant digits are what a double holds reliably; printing them decimal
    // by decimal avoids the drift that repeated multiplication by ten would bring in.
    char text[40];
    // One digit before the point and 14 after give the fifteen digits; the printed exponent gets
    // one added because the key reads its digits as 0.d1d2..., e.g. "1.5...e-07" becomes exponent
    // -6.
    std::snprintf(text, sizeof text, "%.14e", a);
    // text is "d.dddddddddddddde+XX"
    for (const char* p = text; *p && *p != 'e'; ++p)
      if (*p >= '0' && *p <= '9') digits[n++] = static_cast<char>(*p - '0');
    exponent = std::atoi(std::strchr(text, 'e') + 1) + 1;
  }
  while (n > 1 && digits[n - 1] == 0) --n;
  // The exponent is stored with a bias of 52, so only exponents from -52 to 203 fit in the byte.
  const int e = exponent + 52;
  if (e < 0 || e > 255) return false;
  key[0] = static_cast<unsigned char>(e);
  // The low part is 8 per pair of digits plus 1, e.g. 4 digits give 17, and the top bit marks a
  // negative value.
  key[1] = static_cast<unsigned char>(8 * ((n + 1) / 2) + 1 + (v < 0 ? 0x80 : 0));
  for (int i = 0; i < n; ++i)
    key[2 + i / 2] |= static_cast<unsigned char>(i % 2 == 0 ? digits[i] << 4 : digits[i]);
  std::memcpy(out, key, sizeof key);
  return true;
}

double DecodeBcd(const unsigned char* key) {
  double mantissa = 0, scale = 0.1;
  // All 20 nibbles are read as 0.d1d2... with falling scale, e.g. digits 1225 and exponent byte 54
  // give 0.1225 × 10^2 = 12.25.
  for (int i = 0; i < 20; ++i) {
    int d = (key[2 + i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0F;
    if (d > 9) d = 9;
    mantissa += d * scale;
    scale /= 10;
  }
  const double v = mantissa * std::pow(10.0, static_cast<int>(key[0]) - 52);
  return (key[1] & 0x80) ? -v : v;
}

void EncodeDouble(double v, unsigned char* out) {
  // Comparing with 0 is true for -0.0 too, so negative zero is stored as +0 and both zeros give
  // the same bytes.
  if (v == 0) v = 0;  // one zero, not two
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  // Shifting the bits out writes the bytes little-endian whatever the host's byte order.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

double DecodeDouble(const unsigned char* key) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(key[i]) << (8 * i);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// ---------------------------------------------------------------------------------------
// Collations

namespace {

// Western European Windows order (code page 1252): control characters, punctuation and
// digits first, then each letter lower case before upper case with its accented forms
// after it, before the next letter.
std::array<unsigned char, 256> MakeWesternWindows() {
  static const char* const kFront =
      " !\"#$%&'()*+,-./0123456789:;[\\]^_`{}@";
  static const unsigned char kLetters[] = {
      'a', 'A', 0xAA, 0xE6, 0xC6, 0xE0, 0xC0, 0xE1, 0xC1, 0xE2, 0xC2, 0xE3, 0xC3, 0xE4, 0xC4,
      0xE5, 0xC5, 'b', 'B', 'c', 'C', 0xE7, 0xC7, 'd', 'D', 0xF0, 0xD0, 'e', 'E', 0xE8, 0xC8,
      0xE9, 0xC9, 0xEA, 0xCA, 0xEB, 0xCB, 'f', 'F', 0x83, 'g', 'G', 'h', 'H', 'i', 'I', 0xEC,
      0xCC, 0xED, 0xCD, 0xEE, 0xCE, 0xEF, 0xCF, 'j', 'J', 'k', 'K', 'l', 'L', 'm', 'M', 'n',
      'N', 0xF1, 0xD1, 'o', 'O', 0xBA, 0xF2, 0xD2, 0xF3, 0xD3, 0xF4, 0xD4, 0xF5, 0xD5, 0xF6,
      0xD6, 0xF8, 0xD8, 0x9C, 0x8C, 'p', 'P', 'q', 'Q', 'r', 'R', 's', 'S', 0x9A, 0x8A, 0xDF,
      't', 'T', 0xFE, 0xDE, 'u', 'U', 0xF9, 0xD9, 0xFA, 0xDA, 0xFB, 0xDB, 0xFC, 0xDC, 'v',
      'V', 'w', 'W', 'x', 'X', 'y', 'Y', 0xFD, 0xDD, 0xFF, 0x9F, 'z', 'Z', 0x9E, 0x8E};
  std::array<unsigned char, 256> w{};
  std::array<bool, 256> placed{};
  int next = 0;
  // Each placed byte takes the next weight, so the order of the place calls is the sort order.
  auto place = [&](unsigned char b) {
    w[b] = static_cast<unsigned char>(next++);
    placed[b] = true;
  };
  for (int b = 0; b < 0x20; ++b) place(static_cast<unsigned char>(b));
  for (const char* p = kFront; *p; ++p) place(static_cast<unsigned char>(*p));
  // The remaining symbols keep their byte order, below the letters where they fit.
  std::array<bool, 256> letter{};
  for (unsigned char b : kLetters) letter[b] = true;
  int b = 0;
  // This pass stops once weight 0x7F is reached; b keeps its place, so the last loop goes on from
  // the same byte after the letters are placed.
  for (; b < 256 && next < 0x7F; ++b)
    if (!placed[b] && !letter[b]) place(static_cast<unsigned char>(b));
  for (unsigned char l : kLetters) place(l);
  for (; b < 256; ++b)
    if (!placed[b] && !letter[b]) place(static_cast<unsigned char>(b));
  return w;
}

const unsigned char* WesternWindows() {
  // The table is built once, on first call, and kept for the life of the program.
  static const std::array<unsigned char, 256> table = MakeWesternWindows();
  return table.data();
}

// A driver's weights as make_collations writes them into CollationTables.inc.
struct TGeneratedCollation {
  int id;
  const unsigned char* weights;
};

#include "CollationTables.inc"

enum class TOrder { Weights, Bytes };

struct TRegistered {
  int id;
  const char* name;
  TOrder order;
};

constexpr TOrder W = TOrder::Weights;
// A per-byte table cannot order double-byte text, so the Far East drivers keep the order of
// their bytes, as DBWINUS0 and DB932JP0 do by definition.
constexpr TOrder B = TOrder::Bytes;

// Every driver ID that is registered with a collation.
constexpr TRegistered kRegistered[] = {
    {0x59, "DBWINES0", W}, {0x57, "DBWINUS0", B}, {0x58, "DBWINWE0", W}, {0x0F, "DB437DE0", W},
    {0x18, "DB437ES1", W}, {0x0B, "DB437FI0", W}, {0x0D, "DB437FR0", W}, {0x86, "db437gr0", W},
    {0x11, "DB437IT0", W}, {0x09, "DB437NL0", W}, {0x15, "DB437SV0", W}, {0x19, "DB437UK0", W},
    {0x1B, "DB437US0", W}, {0x1D, "DB850CF0", W}, {0x10, "DB850DE0", W}, {0x14, "DB850ES0", W},
    {0x0E, "DB850FR0", W}, {0x12, "DB850IT1", W}, {0x0A, "DB850NL0", W}, {0x25, "DB850PT0", W},
    {0x16, "DB850SV1", W}, {0x1A, "DB850UK0", W}, {0x37, "DB850US0", W}, {0x1F, "DB852CZ0", W},
    {0x22, "db852hdc", W}, {0x23, "db852po0", W}, {0x87, "db852sl0", W}, {0x88, "DB857TR0", W},
    {0x24, "DB860PT0", W}, {0x1C, "DB863CF1", W}, {0x08, "DB865DA0", W}, {0x17, "DB865NO0", W},
    {0x26, "db866ru0", W}, {0x20, "DB867CZ0", W}, {0x50, "db874th0", W}, {0x13, "DB932JP0", B},
    {0x56, "DB932JP1", B}, {0x4D, "DB936CN0", B}, {0x4E, "DB949KO0", B}, {0x4F, "DB950TW0", B},
    {0x85, "dbHebrew", W}, {0x68, "FOXCZ895", W}, {0x9B, "FOXCZWIN", W}, {0x5E, "FOXDE437", W},
    {0x61, "FOXDEWIN", W}, {0x5F, "FOXNO437", W}, {0x60, "FOXNO850", W}, {0x62, "FOXNOWIN", W},
};

// Linear search; the first entry with the ID wins.
const TRegistered* Find(int id) {
  for (const TRegistered& r : kRegistered)
    if (r.id == id) return &r;
  return nullptr;
}

// A driver registered with weights but with neither the built table nor a generated one gives
// nullptr, which CollationAvailable reports as not available.
const unsigned char* WeightsOf(const TRegistered& r) {
  if (r.order == TOrder::Bytes) return nullptr;
  if (r.id == 0x58) return WesternWindows();
  for (const TGeneratedCollation& g : kGenerated)
    if (g.id == r.id) return g.weights;
  return nullptr;
}

}  // namespace

TCollation CollationOf(int language_id) {
  const TRegistered* r = Find(language_id);
  if (!r) return {nullptr, nullptr};
  return {r->name, WeightsOf(*r)};
}

bool CollationAvailable(int language_id) {
  const TRegistered* r = Find(language_id);
  // Unregistered IDs and byte-order drivers count as available without any table.
  return !r || r->order == TOrder::Bytes || WeightsOf(*r) != nullptr;
}

// ---------------------------------------------------------------------------------------
// Ordering

void TKeyOrder::Ordinal(const unsigned char* key, unsigned char* out) const {
  const int n = length_;
  switch (kind_) {
    case TKeyKind::kkCharacter:
      if (weights_)
        for (int i = 0; i < n; ++i) out[i] = weights_[key[i]];
      else
        std::memcpy(out, key, static_cast<std::size_t>(n));
      break;
    case TKeyKind::kkDouble: {
      std::uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(key[i]) << (8 * i);
      // Negative doubles have every bit flipped and others get the sign bit set, then the bytes go
      // out high byte first, so byte order follows value, e.g. -1.0 gives 0x400F... and +1.0 gives
      // 0xBFF0....
      bits = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
      for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * (7 - i)));
      for (int i = 8; i < n; ++i) out[i] = 0;
      break;
    }
    case TKeyKind::kkBcd: {
      bool zero = true;
      // Only the digit bytes decide zero, so any exponent or sign with all-zero digits sorts as
      // zero.
      for (int i = 2; i < kBcdKeyLength; ++i) zero &= key[i] == 0;
      std::memset(out, 0, static_cast<std::size_t>(n));
      if (zero) {
        // The leading class byte puts negatives (0) below zero (1) below positives (2).
        out[0] = 1;
        break;
      }
      const bool negative = (key[1] & 0x80) != 0;
      out[0] = negative ? 0 : 2;
      // For negatives the exponent and digits are stored as 255 minus the byte, so a larger
      // magnitude sorts lower; the count and sign byte key[1] is never copied.
      out[1] = negative ? static_cast<unsigned char>(255 - key[0]) : key[0];
      for (int i = 2; i < kBcdKeyLength; ++i)
        out[i] = negative ? static_cast<unsigned char>(255 - key[i]) : key[i];
      break;
    }
  }
  // Inverting every byte reverses the order of ordinals of one fixed length.
  if (descending_)
    for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(~out[i]);
}

int TKeyOrder::Compare(const unsigned char* a, const unsigned char* b) const {
  // Character keys skip building ordinals and compare weight by weight, with descending order
  // applied by negating the result.
  if (kind_ == TKeyKind::kkCharacter) {
    int c = 0;
    if (weights_) {
      for (int i = 0; i < length_ && c == 0; ++i) c = int(weights_[a[i]]) - int(weights_[b[i]]);
    } else {
      c = std::memcmp(a, b, static_cast<std::size_t>(length_));
    }
    return descending_ ? -c : c;
  }
  // Numeric ordinals already carry the descending inversion, so a plain memcmp gives the final
  // sign.
  unsigned char oa[16], ob[16];
  Ordinal(a, oa);
  Ordinal(b, ob);
  return std::memcmp(oa, ob, static_cast<std::size_t>(length_));
}

int TKeyOrder::ComparePrefix(const unsigned char* a, const unsigned char* b,
                             std::size_t prefix) const {
  // Only character keys can be cut to a prefix; a prefix as long as the key also compares whole.
  if (kind_ != TKeyKind::kkCharacter || prefix >= static_cast<std::size_t>(length_))
    return Compare(a, b);
  int c = 0;
  if (weights_) {
    for (std::size_t i = 0; i < prefix && c == 0; ++i) c = int(weights_[a[i]]) - int(weights_[b[i]]);
  } else {
    c = std::memcmp(a, b, prefix);
  }
  return descending_ ? -c : c;
}

}  // namespace indexkey
