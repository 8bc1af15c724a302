/*
 * Checks the field type catalogue: each ordinal from 0 to kFieldTypeCount - 1 maps to a name and
 * back, the range ends at ftSingle (51), and the Is...Type predicates put sample types in their
 * groups.
 */
#include <gtest/gtest.h>

#include "FieldType.h"

TEST(FieldType, EveryNameRoundTripsThroughItsOrdinal) {
  for (int i = 0; i < kFieldTypeCount; ++i) {
    const auto t = FieldTypeFromOrdinal(i);
    ASSERT_TRUE(t);
    const std::string_view name = FieldTypeName(*t);
    ASSERT_FALSE(name.empty()) << i;
    EXPECT_EQ(FieldTypeFromName(name), t) << name;
  }
  EXPECT_EQ(FieldTypeName(TFieldType::ftUnknown), "ftUnknown");
  EXPECT_EQ(FieldTypeName(TFieldType::ftFMTBcd), "ftFMTBcd");
  // kViewerFieldTypeCount ends at ftFMTBcd, so types after it are counted only in kFieldTypeCount.
  EXPECT_EQ(static_cast<int>(TFieldType::ftFMTBcd), kViewerFieldTypeCount - 1);
  EXPECT_EQ(FieldTypeName(TFieldType::ftSingle), "ftSingle");
  EXPECT_EQ(static_cast<int>(TFieldType::ftSingle), 51);
  EXPECT_FALSE(FieldTypeFromOrdinal(52));
  EXPECT_FALSE(FieldTypeFromOrdinal(-1));
  // Name lookup is case-sensitive.
  EXPECT_FALSE(FieldTypeFromName("ftstring"));  // names are exact
}

TEST(FieldType, GroupsMatchTheModel) {
  using enum TFieldType;
  EXPECT_TRUE(IsTextType(ftFixedWideChar));
  EXPECT_FALSE(IsTextType(ftMemo));
  EXPECT_TRUE(IsMemoType(ftFmtMemo));
  EXPECT_TRUE(IsMemoType(ftOraClob));
  EXPECT_TRUE(IsBinaryType(ftTypedBinary));
  EXPECT_FALSE(IsBinaryType(ftFmtMemo));
  EXPECT_TRUE(IsIntegerType(ftAutoInc));
  EXPECT_TRUE(IsIntegerType(ftByte));
  EXPECT_FALSE(IsIntegerType(ftBoolean));
  EXPECT_TRUE(IsRealType(ftFMTBcd));
  EXPECT_TRUE(IsRealType(ftSingle));
  EXPECT_TRUE(IsDateTimeType(ftTimeStampOffset));
  EXPECT_FALSE(IsDateTimeType(ftOraInterval));
  int numeric = 0;
  for (int i = 0; i < kFieldTypeCount; ++i) numeric += IsNumericType(static_cast<TFieldType>(i));
  // Exactly 14 types in the whole range are numeric, so moving a type into or out of that group
  // changes this count.
  EXPECT_EQ(numeric, 14);
}
