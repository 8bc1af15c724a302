// The readers made for each field type against the table's general decoding: both must give
// the same value for every record, the awkward ones above all. The general readers may fail,
// so AND and OR leave out nothing with them: the comparison also shows that leaving out
// parts changes no result and hides no error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DbfFile.h"
#include "DbfParser.h"

namespace {

// Field bytes as stored; each row gives the text of every field, cut or padded with spaces.
struct Row {
  std::string name, qty, big, price, rate, born, ok, wide;
};

const Row kRows[] = {
    {"SMITH", "  42", "  5000000000", "   1234.50", "   2.125", "20010305", "T", "12345678901234567890"},
    {"M\xFCller", "  -5", " -5000000000", "  -1234.5 ", "  -0.000", "20000229", "t", "   0.1000000000000001"},
    {"  lead", "  +5", "999999999999", "      -0.0", "    .5  ", "19000229", "F", "    9007199254740993"},
    {"", "    ", "            ", "          ", "        ", "        ", " ", ""},
    {std::string("ab\0cd", 5), "****", "************", "**********", "********", "00000000", "?", ""},
    {std::string("trail\0\0", 7), "5   ", "  2147483648", "       .5 ", "1.23e2  ", "20011301", "Y", ""},
    {"\xC4\xD6\xDC\xE4\xF6\xFC\xDF", "0005", "-2147483649 ", "      5.  ", "+.5     ", "00010101", std::string("\0", 1), ""},
    {"x\x81\x8D", " 1e2", "1.5         ", "1.23456789", "12345678", "99991231", "  ", "     123456789012345"},
    {"Customer 1", " 1.5", "  12  34    ", "  12345678", "-1234567", "0000 101", "T", "    -12345678901.234"},
    {std::string("\0\0\0", 3), std::string("5\0  ", 4), std::string("7\0 x", 4), "+.5       ", "- 5     ",
     "2001030 ", "N", ""},
    {"berlin", "+-5 ", "+-7         ", "+-5       ", "1e400   ", " 2001030", "T", ""},
    {"M\xDC" "NCHEN", " - 5", "   +12      ", "1.0e-2    ", "   inf  ", "2001-3-5", "T", ""},
    {"Zz", "9999", "000000000007", "    -.5   ", "     0. ", "20010300", "T", ""},
    {std::string("\0Lead", 5), "-999", "-99999999999", "9999999.99", "99999999", "abcdefgh", "T", ""},
    {"Zz ", "12 4", "   12345678a", "  1x34.50 ", "  -1.250", "20240229", "T", "        12345.6789"},
    {"zz", "-0  ", "    -1234567", "  -1234.50", "  12.3 5", "20230229", "T", "    123456789.1234"},
    {"zero", "   0", "           0", "      0.00", "   0.000", "20200101", "F", "                   0"},
    {"neg", "  -0", "         -07", "-0.00     ", "00000.50", "20200101", "F", "               -0000"},
};

struct Orders {
  TDbfFile file{"orders.dbf"};
  std::vector<std::vector<char>> rows;

  Orders() {
    TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
    defs.AddNative("NAME", 'C', 10);
    defs.AddNative("QTY", 'N', 4);
    defs.AddNative("BIG", 'N', 12);
    defs.AddNative("PRICE", 'N', 10, 2);
    defs.AddNative("RATE", 'F', 8, 3);
    defs.AddNative("BORN", 'D');
    defs.AddNative("OK", 'L');
    defs.AddNative("WIDE", 'N', 20, 4);
    file.Create(TPagedFileMode::pfMemoryCreate, TXBaseVersion::xBaseIV, defs, 0x57);  // 1252
    for (const Row& r : kRows) {
      std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
      file.InitRecord(rec.data());
      const std::string* texts[] = {&r.name, &r.qty, &r.big, &r.price, &r.rate, &r.born, &r.ok, &r.wide};
      for (int f = 0; f < 8; ++f) {
        const TDbfFieldDef& d = file.FieldDefs()[f];
        char* p = rec.data() + d.Offset();
        std::memset(p, ' ', static_cast<std::size_t>(d.Size()));
        std::memcpy(p, texts[f]->data(), std::min(texts[f]->size(), static_cast<std::size_t>(d.Size())));
      }
      rows.push_back(std::move(rec));
    }
  }
};

// A value as text that tells every difference apart: the type, the exact bits of a double
// (so NaN and -0 count), or the error raised.
std::string Outcome(TDbfParser& p, const char* rec) {
  try {
    const TExprValue& v = p.Evaluate(rec);
    std::string out(1, ExpressionTypeLetter(v.type));
    switch (v.type) {
      case TExpressionType::etString: return out + "[" + std::string(v.s) + "]";
      case TExpressionType::etFloat:
      case TExpressionType::etDateTime: {
        std::uint64_t bits;
        std::memcpy(&bits, &v.f, sizeof bits);
        return out + std::to_string(bits);
      }
      default: return out + std::to_string(v.i);
    }
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

// Calls check with a parser on the fast readers and one on the general decoding, set alike,
// for both string modes and every case and partial option; `options` names the setting.
template <class Check>
void ForEachOptionPair(Orders& t, Check check) {
  for (const TStringFieldMode mode : {TStringFieldMode::smConverted, TStringFieldMode::smRaw}) {
    for (const bool insensitive : {true, false}) {
      for (const bool partial : {true, false}) {
        // STR in the form of index keys once, with one of the other settings.
        const bool xbase = insensitive && !partial;
        TDbfParser fast(t.file, mode), general(t.file, mode);
        general.SetFastFieldReads(false);
        for (TDbfParser* p : {&fast, &general}) {
          p->SetCaseInsensitive(insensitive);
          p->SetPartialMatch(partial);
          p->SetXBaseStr(xbase);
        }
        check(fast, general, std::string(mode == TStringFieldMode::smRaw ? ", raw" : ", converted") +
                                 (insensitive ? ", any case" : "") + (partial ? ", partial" : "") +
                                 (xbase ? ", xBase STR" : ""));
      }
    }
  }
}

void ExpectSameOutcomes(const Orders& t, TDbfParser& fast, TDbfParser& general, const std::string& what) {
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    SCOPED_TRACE(what + " on row " + std::to_string(r + 1));
    EXPECT_EQ(Outcome(fast, t.rows[r].data()), Outcome(general, t.rows[r].data()));
  }
}

TEST(FieldReads, SpecialisedReadersAgreeWithTheGeneralDecoding) {
  Orders t;
  const char* expressions[] = {
      "QTY", "BIG", "PRICE", "RATE", "BORN", "OK", "NAME", "DTOS(BORN)", "UPPER(NAME)",
      "LOWER(NAME)", "STR(QTY, 3)", "STR(QTY)", "STR(QTY, 4)", "STR(QTY, 4, 0)", "STR(QTY, 4, 1)",
      "STR(BIG, 12)", "STR(QTY, 4) = '  42'", "STR(QTY, 4) + NAME", "NAME = 'smith'", "NAME = 'mü*'", "NAME = '*ER'",
      "NAME = '*I*'", "NAME = '*ü*'", "NAME = '*'", "NAME = 'ab'", "NAME <= 'mÜller'", "NAME < 'n'", "NAME < 'Zz'", "NAME > 'berlin'", "NAME >= 'zz'", "NAME >= 'Ä'", "NAME <> 'Zz'",
      "DTOS(BORN) >= '2000'", "DTOS(BORN) = '2001*'", "UPPER(NAME) + STR(QTY, 4) = 'SMITH  42'",
      "UPPER(NAME) + STR(QTY, 4) = 'M*'", "NAME + STR(BIG, 2) < 'Zz'", "STR(QTY, 2) + LOWER(NAME) >= '42'",
      "NAME + DTOS(BORN) <> 'berlin'",
      "QTY > 0 AND PRICE < 0", "QTY = 0 OR 100 / QTY > 5",
      "(QTY > 5 AND PRICE > 0) AND 100 / QTY > PRICE", "(QTY > 5 AND PRICE > 0) AND PRICE < 100",
      "NOT OK AND (NAME = 'S*' OR DTOS(BORN) < '2001')", "WIDE", "WIDE > PRICE", "BIG / 2 * 2 = BIG OR NOT OK", "RATE * 2 = PRICE",
      // A number field compared with a constant, and AND or OR over a field read on demand.
      "QTY > 5", "QTY = 5", "QTY < $FFFFFFFC", "QTY = $FFFFFFFB", "QTY <= 0", "QTY >= 9999", "QTY <> 0", "QTY = 5.0", "QTY < 5.5",
      "QTY > 0.0 / 0.0", "QTY <> 0.0 / 0.0", "BIG > 2147483647", "BIG = 7", "BIG < 4999999999.5",
      "BIG >= 12", "PRICE < 10000.0", "PRICE = 1234.5", "PRICE >= 0.0 - 1234.5", "PRICE <> 0", "PRICE > 5",
      "PRICE <= 0.0 / 0.0", "RATE = .5", "RATE < 0.0 - 1234567", "RATE > 2.125", "WIDE = 123456789012345.0", "WIDE = 12345.6789",
      "WIDE > 0.1", "QTY >= 42", "QTY < 42", "QTY <= 41", "QTY < 10000", "QTY > 0 - 1",
      "QTY > 0.0 - 1", "PRICE < 1234.5", "PRICE <= 1234.5", "PRICE > 1234.49", "PRICE < 1234.51",
      "PRICE = 9999999.99", "PRICE < 9999999.995", "PRICE > 99999999.99", "PRICE <> 1234.5",
      "BIG <= 5000000000.0", "BIG <> 5000000000.0", "BIG = 2147483648.0", "RATE >= 2.1249999999",
      "RATE <= 12345678", "RATE < 0.0 - 1234.567", "NOT OK", "NOT OK OR QTY > 5", "QTY > 5 AND OK", "QTY > 5 AND NOT OK",
      "OK OR QTY < 0", "OK AND OK", "NOT OK AND OK", "QTY > 5 OR QTY / 0 = 1", "NOT OK OR BIG / 0 = 1", "QTY > 5 AND QTY / 0 = 1",
      "BIG / 2 * 2 = BIG AND OK", "BIG / 4 < QTY OR OK", "QTY * 2 > BIG AND NOT OK", "QTY + 1 <= 5 OR NOT OK",
      "QTY - 1 >= 5 AND OK", "QTY * 1 <> 5 OR OK", "QTY / 2 = 2 OR QTY = 5",
  };
  ForEachOptionPair(t, [&](TDbfParser& fast, TDbfParser& general, const std::string& options) {
    for (const char* e : expressions) {
      fast.Parse(e);
      general.Parse(e);
      ExpectSameOutcomes(t, fast, general, e + options);
    }
  });
}

// A concatenation compared with a constant is judged part by part, without the joined text;
// SUBSTR of the whole joined text keeps it from that and gives the answer to match.
TEST(FieldReads, ConcatenationComparedPartByPart) {
  Orders t;
  const char* joins[] = {"UPPER(NAME) + STR(QTY, 4)", "NAME + STR(QTY, 4)", "STR(QTY, 4) + NAME",
                         "LOWER(NAME) + NAME",        "STR(BIG, 3) + UPPER(NAME)", "DTOS(BORN) + NAME",
                         "NAME + ''",                 "'' + NAME",
                         // The second part raises on every record, also where the first decides.
                         "NAME + STR(QTY / (QTY - QTY), 4)", "UPPER(NAME) + NAME",
                         // Second parts made by steps of their own, not a lone variable.
                         "NAME + STR(QTY, 3)", "UPPER(NAME) + SUBSTR(NAME, 2, 3)"};
  const char* constants[] = {"'SMITH  42'", "'SMITH'", "'SMITH  42 '", "''", "'S*'", "'SMITH  4*'",
                             "'*42'", "'*TH*'", "'smith  42'", "'MÜLLER  -5'", "'Müller'",
                             "'BERLIN+-5 '", "'ZZ9999'", "'*'", "'ZZ*'", "'20010305SMITH'", "'M'",
                             "'ÄÖÜ*'"};
  const char* ops[] = {"=", "<", ">", "<=", ">=", "<>"};
  ForEachOptionPair(t, [&](TDbfParser& fast, TDbfParser& general, const std::string& options) {
    for (const char* j : joins) {
      for (const char* op : ops) {
        for (const char* k : constants) {
          const std::string e = std::string(j) + " " + op + " " + k;
          fast.Parse(e);
          general.Parse("SUBSTR(" + std::string(j) + ", 1, 255) " + op + " " + k);
          ExpectSameOutcomes(t, fast, general, e + options);
        }
      }
    }
  });
}

// DTOS of a date field reads the field's digits as its value, no step needed; it is still
// no single-field expression, whose key would be the field's bytes.
TEST(FieldReads, DtosOfADateFieldNeedsNoStep) {
  Orders t;
  TDbfParser fast(t.file, TStringFieldMode::smConverted), general(t.file, TStringFieldMode::smConverted);
  general.SetFastFieldReads(false);
  fast.Parse("DTOS(BORN)");
  general.Parse("DTOS(BORN)");
  EXPECT_EQ(fast.StepCount(), 0u);
  EXPECT_EQ(general.StepCount(), 1u);
  EXPECT_EQ(fast.SingleField(), -1);
  EXPECT_EQ(std::string(fast.Evaluate(t.rows[0].data()).s), "20010305");
  EXPECT_EQ(std::string(fast.Evaluate(t.rows[3].data()).s), "        ");
  EXPECT_EQ(std::string(fast.Evaluate(t.rows[5].data()).s), "18991230");  // no 13th month
}

// A number field compared with a constant and NOT of a logical field need no step of their
// own, and AND or OR load a second part that is one such value only when it counts.
TEST(FieldReads, FieldTestsNeedNoStep) {
  Orders t;
  const struct {
    const char* expression;
    std::size_t steps, general_steps;
  } cases[] = {
      {"QTY > 500", 0, 1}, {"PRICE < 10000.0", 0, 1}, {"NOT OK", 0, 1},
      {"QTY > 500 AND PRICE < 10000.0", 1, 3}, {"BIG / 2 * 2 = BIG OR NOT OK", 2, 4},
      {"500 < QTY", 1, 1},  // the field on the right is compared by the step
      {"STR(QTY, 4)", 0, 1}, {"STR(QTY, 3)", 1, 1},  // STR at the field's own width
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    TDbfParser fast(t.file, TStringFieldMode::smConverted), general(t.file, TStringFieldMode::smConverted);
    general.SetFastFieldReads(false);
    fast.Parse(c.expression);
    general.Parse(c.expression);
    EXPECT_EQ(fast.StepCount(), c.steps);
    EXPECT_EQ(general.StepCount(), c.general_steps);
  }
}

// AND and OR leave out their second part only when it cannot fail: a division by zero there
// is still an error, even where the first part alone decides.
TEST(FieldReads, AndOrKeepPartsThatMayFail) {
  Orders t;
  const char* blank_qty = t.rows[3].data();
  TDbfParser p(t.file, TStringFieldMode::smConverted);
  for (const char* e : {"QTY = 0 OR 100 / QTY > 5", "QTY <> 0 AND 100 / QTY > 5",
                        "QTY = 0 OR (OK AND 100 / QTY > 5)"}) {
    SCOPED_TRACE(e);
    p.Parse(e);
    EXPECT_THROW(p.Evaluate(blank_qty), EParserException);
  }
  p.Parse("QTY = 0 OR 100 / PRICE > 5");  // a float division by zero is no error
  EXPECT_TRUE(p.Evaluate(blank_qty).Boolean());
}

// Numbers read eight bytes at a time never look before the record: fields at its very start
// are read as well as any other.
TEST(FieldReads, NumbersAtTheStartOfTheRecord) {
  const struct {
    int first_size, first_decimals;
    std::vector<const char*> expressions, texts;
  } layouts[] = {
      {8, 2, {"P", "Q", "P + Q", "P < 12.5", "P >= 1234.5", "Q = 42", "Q > 7"},
       {"   12.50 42", "-1234.50  7", " 1234.5 -12", "12345.67999", "        ***", " 1234.50  8"}},
      // Wider than a word, and so read partly from before its end.
      {12, 0, {"P", "Q", "P > 123456789", "P = 42", "P < 5000000000.0", "Q <= 7"},
       {"   123456789 42", "          42  7", "  5000000000-12", "123456789012999", "           *** ",
        "        -42   8", "  123456790    "}},
  };
  for (const auto& layout : layouts) {
    TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
    defs.AddNative("P", 'N', layout.first_size, layout.first_decimals);
    defs.AddNative("Q", 'N', 3);
    TDbfFile file("start.dbf");
    file.Create(TPagedFileMode::pfMemoryCreate, TXBaseVersion::xBaseIV, defs, 0x57);
    TDbfParser fast(file, TStringFieldMode::smConverted), general(file, TStringFieldMode::smConverted);
    general.SetFastFieldReads(false);
    for (const char* e : layout.expressions) {
      fast.Parse(e);
      general.Parse(e);
      for (const char* text : layout.texts) {
        std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()), ' ');
        std::memcpy(rec.data() + 1, text, std::strlen(text));
        SCOPED_TRACE(std::string(e) + " on " + text);
        EXPECT_EQ(Outcome(fast, rec.data()), Outcome(general, rec.data()));
      }
    }
  }
}

// A table that translates its text its own way is read through that translation.
TEST(FieldReads, OwnTextTranslationIsKept) {
  Orders t;
  t.file.SetTranslator([](std::string_view in, std::string& out, bool) {
    for (const char c : in) out += c == 'i' ? "!" : std::string(1, c);
  });
  TDbfParser fast(t.file, TStringFieldMode::smConverted);
  fast.Parse("NAME");
  EXPECT_EQ(std::string(fast.Evaluate(t.rows[0].data()).s), "SMITH");
  EXPECT_EQ(std::string(fast.Evaluate(t.rows[10].data()).s), "berl!n");
}

}  // namespace
