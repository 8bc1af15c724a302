/*
 * Checks the value-to-text rules against fixed strings. It covers float digits and exponent form,
 * date serials counted from 1899-12-30, and date, time and currency text under the default
 * settings and the German-style set from German(). It also checks field text by type and display
 * flag. Last, it checks that a TValueTextFormat built once gives exactly what AppendValueText
 * gives for every mix of settings, type, display flag and value.
 */
#include <gtest/gtest.h>

#include "ValueText.h"

namespace {

TFormatSettings German() {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  fs.DateSeparator = '.';
  fs.ShortDateFormat = "dd.mm.yyyy";
  fs.LongTimeFormat = "hh:nn:ss";
  fs.CurrencyString = "EUR";
  fs.CurrencyFormat = 3;
  fs.NegCurrFormat = 8;
  return fs;
}

// If the date does not exist, the calling test fails but keeps running, and this returns 0.
TDateTime Date(int y, int m, int d) {
  TDateTime dt = 0;
  EXPECT_TRUE(EncodeDate(y, m, d, dt));
  return dt;
}

}  // namespace

TEST(ValueText, FloatsUseFifteenSignificantDigitsAndThePlatformExponent) {
  const TFormatSettings& us = TFormatSettings::Default();
  // Only 15 significant digits are kept, so 0.1 + 0.2 reads 0.3. 1e15 has 16 integer digits and
  // switches to exponent form, while the 15-digit 123456789012345 stays fixed. 0.0001 is still
  // fixed, but 0.000015 falls below it.
  const struct { double v; const char* text; } cases[] = {
      {0, "0"}, {1.5, "1.5"}, {-2.25, "-2.25"}, {0.1 + 0.2, "0.3"}, {1.0 / 3, "0.333333333333333"},
      {123456789012345.0, "123456789012345"}, {1e15, "1E15"}, {1e20, "1E20"}, {-1.5e20, "-1.5E20"},
      {0.0001, "0.0001"}, {0.000015, "1.5E-5"}, {1e-10, "1E-10"}, {100, "100"},
      {2.5e-4, "0.00025"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.v, us), c.text) << c.v;
  EXPECT_EQ(FloatToStr(1.5, German()), "1,5");
}

TEST(ValueText, DatesCountDaysFrom1899_12_30) {
  EXPECT_EQ(Date(1899, 12, 30), 0);
  EXPECT_EQ(Date(1900, 1, 1), 2);
  EXPECT_EQ(Date(2000, 1, 1), 36526);
  // Dates before 1899-12-30 give negative serials.
  EXPECT_EQ(Date(1800, 1, 1), -36522);
  TDateTime dt;
  EXPECT_FALSE(EncodeDate(2023, 2, 29, dt));
  EXPECT_TRUE(EncodeDate(2024, 2, 29, dt));
  int y, m, d;
  DecodeDate(45000, y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20230315);  // python: date(1899,12,30)+45000 days
  // Before the epoch the fraction is still the time of day.
  int h, mi, s, ms;
  // The serial -1.25 is day -1 with a quarter-day fraction, read as 06:00 on 1899-12-29. Flooring
  // it would instead give 18:00 on 1899-12-28.
  DecodeTime(-1.25, h, mi, s, ms);
  EXPECT_EQ(h, 6);
  DecodeDate(-1.25, y, m, d);
  EXPECT_EQ(d, 29);
}

TEST(ValueText, DateAndTimeTextFollowTheSettings) {
  const TFormatSettings& us = TFormatSettings::Default();
  const TDateTime dt = Date(2024, 3, 5) + EncodeTime(14, 7, 9, 0);
  EXPECT_EQ(DateToStr(dt, us), "3/5/2024");
  EXPECT_EQ(TimeToStr(dt, us), "2:07:09 PM");
  EXPECT_EQ(DateTimeToStr(dt, us), "3/5/2024 2:07:09 PM");
  EXPECT_EQ(DateTimeToStr(Date(2024, 3, 5), us), "3/5/2024");  // midnight: no time
  EXPECT_EQ(DateTimeToStr(dt, German()), "05.03.2024 14:07:09");
  // zzz writes milliseconds as three digits, so 45 ms becomes .045.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", dt + EncodeTime(0, 0, 0, 45), us),
            "2024-03-05 14:07:09.045");
  // am/pm switches h to a 12-hour clock and keeps the case written; mm right after h means
  // minutes, not month.
  EXPECT_EQ(FormatDateTime("dddd d mmmm yy, h:mm am/pm", dt, us), "Tuesday 5 March 24, 2:07 pm");
  // Quoted text is copied as it stands, and without am/pm, hh is the 24-hour form.
  EXPECT_EQ(FormatDateTime("'at' hh:mm", dt, us), "at 14:07");
}

TEST(ValueText, CurrencyKeepsFourDecimalsAndShowsTheLocalForm) {
  const TFormatSettings& us = TFormatSettings::Default();
  std::string s;
  // 15000 ten-thousandths is 1.5, and trailing zeros are dropped. CurrencyToDisplay instead rounds
  // to the settings' decimals: 123456789 is 12345.6789, shown as $12,345.68.
  AppendCurrency(s, 15000, us);
  EXPECT_EQ(s, "1.5");
  s.clear();
  AppendCurrency(s, -1234, us);
  EXPECT_EQ(s, "-0.1234");
  EXPECT_EQ(CurrencyToDisplay(123456789, us), "$12,345.68");
  EXPECT_EQ(CurrencyToDisplay(-15000, us), "($1.50)");
  EXPECT_EQ(CurrencyToDisplay(-15000, German()), "-1,50 EUR");
  // INT64_MIN has no positive counterpart; the display still shows its full amount,
  // 922337203685477.5808 rounded to .58.
  EXPECT_EQ(CurrencyToDisplay(INT64_MIN, us), "($922,337,203,685,477.58)");
}

TEST(ValueText, FieldTextByTypeAndValue) {
  using enum TFieldType;
  const TFormatSettings& us = TFormatSettings::Default();
  auto text = [&](TFieldType t, const TVariant& v, bool display = false) {
    std::string s;
    AppendValueText(s, t, v, us, display);
    return s;
  };
  EXPECT_EQ(text(ftBoolean, TVariant::Boolean(true)), "True");
  EXPECT_EQ(text(ftBoolean, TVariant::Boolean(false)), "False");
  EXPECT_EQ(text(ftBoolean, TVariant()), "");
  EXPECT_EQ(text(ftInteger, TVariant::Integer(-42)), "-42");
  EXPECT_EQ(text(ftLargeint, TVariant::Integer(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(text(ftFMTBcd, TVariant::Decimal("-12.50")), "-12.50");
  EXPECT_EQ(text(ftCurrency, TVariant::Currency(25000)), "2.5");
  EXPECT_EQ(text(ftCurrency, TVariant::Currency(25000), true), "$2.50");
  // An Integer value in a Currency field counts whole units, so -3 shows as ($3.00). An integer or
  // float too large to hold as ten-thousandths in 64 bits is written as its plain text instead.
  EXPECT_EQ(text(ftCurrency, TVariant::Integer(-3), true), "($3.00)");
  EXPECT_EQ(text(ftCurrency, TVariant::Integer(1234567890123456789), true), "1234567890123456789");
  EXPECT_EQ(text(ftCurrency, TVariant::Float(1.5e15), true), "1.5E15");
  // 0.1f widened to a double is not exactly 0.1, so 15 digits would show the error; a Single field
  // gives 0.1 here.
  EXPECT_EQ(text(ftSingle, TVariant::Float(0.1f)), "0.1");
  EXPECT_EQ(text(ftDate, TVariant::DateTime(Date(2024, 3, 5))), "3/5/2024");
  EXPECT_EQ(text(ftTime, TVariant::DateTime(0.5)), "12:00:00 PM");
  EXPECT_EQ(text(ftMemo, TVariant::String("long text")), "long text");
  // Display shows blob types by type name, in capitals for a value and in mixed case for null,
  // though null gives empty text elsewhere.
  EXPECT_EQ(text(ftMemo, TVariant::String("long text"), true), "(MEMO)");
  EXPECT_EQ(text(ftMemo, TVariant(), true), "(Memo)");
  EXPECT_EQ(text(ftGraphic, TVariant::Bytes("\x89PNG"), true), "(GRAPHIC)");
  EXPECT_EQ(text(ftWideMemo, TVariant(), true), "(WideMemo)");
}

TEST(ValueText, AFormatSettledOnceGivesTheTextOfEachValue) {
  using enum TFieldType;
  // A time format that shows the date and one that names itself: the nesting stops as it
  // does when formats are looked up by name.
  const TFormatSettings nested = [] {
    TFormatSettings fs = German();
    fs.LongTimeFormat = "hh:nn 'am' ddddd";
    return fs;
  }();
  const TFormatSettings self = [] {
    TFormatSettings fs;
    fs.LongTimeFormat = "t c";
    return fs;
  }();
  // Float(noon) holds a date-time serial as a plain Float, so each type's handling of a number is
  // compared as well.
  const TDateTime noon = Date(2024, 3, 5) + EncodeTime(12, 0, 1, 0);
  const TVariant values[] = {
      TVariant(), TVariant::Boolean(true), TVariant::Integer(-42), TVariant::Float(1.0 / 3),
      TVariant::Float(noon), TVariant::Currency(-15000), TVariant::Decimal("-12.50"),
      TVariant::DateTime(noon), TVariant::DateTime(Date(2024, 3, 5)), TVariant::DateTime(-1.25),
      TVariant::String("text"), TVariant::Bytes(""),
  };
  const TFieldType types[] = {ftString, ftInteger, ftBoolean, ftFloat, ftSingle, ftCurrency,
                              ftFMTBcd, ftDate, ftTime, ftDateTime, ftTimeStamp, ftMemo,
                              ftGraphic, ftVariant};
  for (const TFormatSettings* fs : {&TFormatSettings::Default(), &nested, &self}) {
    for (TFieldType type : types) {
      for (bool display : {false, true}) {
        const TValueTextFormat format(type, *fs, display);
        for (const TVariant& v : values) {
          // Both strings start with "<", so the comparison also checks that Append adds to out
          // instead of replacing it.
          std::string expected = "<", got = "<";
          AppendValueText(expected, type, v, *fs, display);
          format.Append(got, v);
          EXPECT_EQ(got, expected) << FieldTypeName(type) << " " << display;
        }
      }
    }
  }
  std::string s;
  TValueTextFormat(ftDateTime, nested, false).Append(s, TVariant::DateTime(noon));
  // The short date comes first, then the long time. Its ddddd adds the short date once more,
  // giving 12:00 am 05.03.2024 after 05.03.2024.
  EXPECT_EQ(s, "05.03.2024 12:00 am 05.03.2024");
}
