// Key encodings and orders: packed decimal and double keys, collations, descending order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "IndexKey.h"

using namespace indexkey;

namespace {

// Fills a key buffer of kBcdKeyLength bytes with EncodeBcd; a refused value is reported as a test
// failure but its buffer is still returned, so the comparison that follows also fails.
std::vector<unsigned char> Bcd(double v) {
  std::vector<unsigned char> k(kBcdKeyLength);
  EXPECT_TRUE(EncodeBcd(v, k.data())) << v;
  return k;
}

}  // namespace

TEST(BcdKey, Encodings) {
  struct Case {
    double value;
    std::vector<unsigned char> head;  // the bytes that matter; the rest are zero
  };
  const Case cases[] = {
      {123, {55, 17, 0x12, 0x30}},
      {-0.05, {51, 0x89, 0x50}},
      {0, {52, 1}},
      {1, {53, 9, 0x10}},
      {1234567.25, {59, 41, 0x12, 0x34, 0x56, 0x72, 0x50}},
      {0.001, {50, 9, 0x10}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> want = c.head;
    // Pads the significant head with zeros to the full key length, so the whole key is compared.
    want.resize(kBcdKeyLength, 0);
    EXPECT_EQ(Bcd(c.value), want) << c.value;
    // Decodes the expected bytes back, so each case checks both directions.
    EXPECT_DOUBLE_EQ(DecodeBcd(want.data()), c.value);
  }
}

TEST(BcdKey, DigitsOfDecimalValuesAndOfArbitraryDoubles) {
  // The expected bytes come from the decimal text of the value: an integer m and k decimals.
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; ++i) {
    const int k = static_cast<int>(rng() % 5);
    // m runs from 1 to 10^14, so it has at most fifteen digits and is exact as a double.
    const std::uint64_t m = 1 + rng() % 100000000000000ull;
    const bool negative = rng() % 2;
    std::string text = std::to_string(m);
    // Taken before trailing zeros are stripped, so the position of the decimal point is kept. For
    // example, m = 5 and k = 2 (value 0.05) gives exponent 1 - 2 = -1, and the first byte is 51.
    const int exponent = static_cast<int>(text.size()) - k;
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    std::vector<unsigned char> want(kBcdKeyLength, 0);
    want[0] = static_cast<unsigned char>(exponent + 52);
    // Digit bytes are (digits + 1) / 2. For "123" that is 2, giving 8 * 2 + 1 = 17. A negative
    // value adds the high bit, so -0.05 gives 0x80 + 9 = 0x89.
    want[1] = static_cast<unsigned char>(8 * ((text.size() + 1) / 2) + 1 + (negative ? 0x80 : 0));
    for (std::size_t d = 0; d < text.size(); ++d)
      want[2 + d / 2] |= static_cast<unsigned char>((text[d] - '0') << (d % 2 == 0 ? 4 : 0));
    const double v = (negative ? -1.0 : 1.0) * static_cast<double>(m) / std::pow(10.0, k);
    ASSERT_EQ(Bcd(v), want) << text << " e" << exponent;
  }
  // A value with more digits than fifteen is rounded to fifteen.
  std::vector<unsigned char> third = Bcd(1.0 / 3.0);
  EXPECT_EQ(third[0], 52);
  // Fifteen digits take (15 + 1) / 2 = 8 bytes. Bytes 2 to 8 hold fourteen 3s, and byte 9 holds
  // the fifteenth 3 in its high nibble.
  EXPECT_EQ(third[1], 8 * 8 + 1);
  for (int i = 2; i < 9; ++i) EXPECT_EQ(third[i], 0x33) << i;
  EXPECT_EQ(third[9], 0x30);
}

TEST(BcdKey, ValuesOutsideTheEncodingAreRefused) {
  unsigned char k[kBcdKeyLength];
  for (double v : {std::nan(""), double(INFINITY), -double(INFINITY), 1e210, -1e-60}) EXPECT_FALSE(EncodeBcd(v, k)) << v;
  EXPECT_TRUE(EncodeBcd(1e200, k));
  EXPECT_TRUE(EncodeBcd(-1e-50, k));
}

TEST(NumericKeys, OrderByValueInBothEncodings) {
  const std::vector<double> sorted = {-1e100, -123.5, -1, -0.05, -0.001, 0, 0.001, 0.05, 1, 9.99, 10, 123, 1e15, 1e100};
  for (bool descending : {false, true}) {
    const TKeyOrder bcd(TKeyKind::kkBcd, kBcdKeyLength, nullptr, descending);
    const TKeyOrder dbl(TKeyKind::kkDouble, 8, nullptr, descending);
    for (std::size_t i = 0; i < sorted.size(); ++i)
      for (std::size_t j = 0; j < sorted.size(); ++j) {
        // The expected sign follows the vector's order and is flipped when the order is
        // descending.
        const int want = (i < j ? -1 : i > j ? 1 : 0) * (descending ? -1 : 1);
        std::vector<unsigned char> a = Bcd(sorted[i]), b = Bcd(sorted[j]);
        const int got = bcd.Compare(a.data(), b.data());
        // Only the sign of Compare is checked, because its magnitude is not fixed.
        EXPECT_EQ((got > 0) - (got < 0), want) << sorted[i] << " vs " << sorted[j];
        unsigned char da[8], db[8];
        EncodeDouble(sorted[i], da);
        EncodeDouble(sorted[j], db);
        const int gd = dbl.Compare(da, db);
        EXPECT_EQ((gd > 0) - (gd < 0), want) << sorted[i] << " vs " << sorted[j];
      }
  }
}

TEST(Collation, WesternWindowsWeights) {
  const TCollation c = CollationOf(0x58);
  ASSERT_NE(c.weights, nullptr);
  EXPECT_STREQ(c.name, "DBWINWE0");
  const std::pair<unsigned char, unsigned char> fixed[] = {{0x61, 0x7F}, {0x41, 0x80}, {0xE0, 0x84}, {0xC0, 0x85},
                                                           {0x62, 0x90}, {0x42, 0x91}, {0x40, 0x44}, {0x5B, 0x3C}};
  for (auto [byte, weight] : fixed) EXPECT_EQ(c.weights[byte], weight) << int(byte);
  // Every byte has a weight of its own, so no two different keys compare equal.
  std::set<unsigned char> weights(c.weights, c.weights + 256);
  // 256 distinct values mean the table is a permutation of the bytes.
  EXPECT_EQ(weights.size(), 256u);
  // Letters in dictionary order, whatever their case or accent.
  const TKeyOrder order(TKeyKind::kkCharacter, 1, c.weights, false);
  const unsigned char words[] = {'0', 'a', 'A', 0xE4, 'b', 'e', 0xE9, 0xC9, 'z'};
  // Each neighbour must compare strictly lower, which also shows that case and accent variants
  // never tie.
  for (std::size_t i = 0; i + 1 < sizeof words; ++i) EXPECT_LT(order.Compare(&words[i], &words[i + 1]), 0) << i;
}

TEST(Collation, WhichDriversSortHowAndWhatIsAvailable) {
  EXPECT_EQ(CollationOf(0x57).weights, nullptr);  // DBWINUS0: byte order
  EXPECT_STREQ(CollationOf(0x57).name, "DBWINUS0");
  EXPECT_STREQ(CollationOf(0x26).name, "db866ru0");
  EXPECT_EQ(CollationOf(0x03).name, nullptr);  // not registered
  EXPECT_TRUE(CollationAvailable(0x57));
  EXPECT_TRUE(CollationAvailable(0x13));
  EXPECT_TRUE(CollationAvailable(0x58));
  EXPECT_TRUE(CollationAvailable(0x03));
  EXPECT_TRUE(CollationAvailable(0x26));
}

TEST(KeyOrder, DescendingAndPrefixes) {
  const TKeyOrder up(TKeyKind::kkCharacter, 4, nullptr, false);
  const TKeyOrder down(TKeyKind::kkCharacter, 4, nullptr, true);
  const auto* a = reinterpret_cast<const unsigned char*>("ABCD");
  const auto* b = reinterpret_cast<const unsigned char*>("ABDA");
  EXPECT_LT(up.Compare(a, b), 0);
  EXPECT_GT(down.Compare(a, b), 0);
  // "AB" is shared, so a two-byte prefix ties, while at three bytes 'C' sorts before 'D'.
  EXPECT_EQ(up.ComparePrefix(a, b, 2), 0);
  EXPECT_LT(up.ComparePrefix(a, b, 3), 0);
  unsigned char oa[4], ob[4];
  // Ordinal turns a key into bytes whose plain memcmp follows the descending order, so "ABCD" ends
  // up above "ABDA".
  down.Ordinal(a, oa);
  down.Ordinal(b, ob);
  EXPECT_GT(std::memcmp(oa, ob, 4), 0);
}
