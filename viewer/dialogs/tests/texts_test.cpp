// The dialogs' computations without windows: header texts, type letters, index names and the
// form view's rows.
#include <QTest>
#include <cstring>

#include "DialogTexts.h"

using namespace lumdlg;

class TextsTest : public QObject {
  Q_OBJECT

 private slots:
  // Known header type bytes map to fixed descriptions; 0x04 and 0x8C have none and give Unknown
  // rather than an empty string.
  void FileTypes() {
    QCOMPARE(FileTypeText(0x03), QString("FoxBASE+/Dbase III plus, no memo"));
    QCOMPARE(FileTypeText(0x8B), QString("dBASE IV with memo"));
    QCOMPARE(FileTypeText(0xF5), QString("FoxPro 2.x (or earlier) with memo"));
    QCOMPARE(FileTypeText(0x30), QString("Visual FoxPro"));
    // dBase 7 has no text of its own.
    QCOMPARE(FileTypeText(0x04), QString("Unknown"));
    QCOMPARE(FileTypeText(0x8C), QString("Unknown"));
  }

  // An id with a text gets its code page description and 0 has a text of its own; any other id
  // comes back as its decimal number, as 0x57 gives 87.
  void LanguageIds() {
    QCOMPARE(LanguageIdText(0x03), QString("Codepage 1252  Windows ANSI"));
    QCOMPARE(LanguageIdText(0), QString("No codepage defined"));
    QCOMPARE(LanguageIdText(0xC9), QString("Codepage 1251  Russian Windows"));
    QCOMPARE(LanguageIdText(0x57), QString("87"));
  }

  // Some field types share one label, as ftInteger and ftWord both read Numeric, and types with no
  // label give an empty string.
  void FieldTypes() {
    QCOMPARE(FieldTypeText(TFieldType::ftString), QString("Text"));
    QCOMPARE(FieldTypeText(TFieldType::ftInteger), QString("Numeric"));
    QCOMPARE(FieldTypeText(TFieldType::ftWord), QString("Numeric"));
    QCOMPARE(FieldTypeText(TFieldType::ftMemo), QString("Memo"));
    QCOMPARE(FieldTypeText(TFieldType::ftAutoInc), QString("AutoInc"));
    QCOMPARE(FieldTypeText(TFieldType::ftLargeint), QString());
    QCOMPARE(FieldTypeText(TFieldType::ftDBaseOle), QString());
  }

  void HeaderBytes() {
    unsigned char b[30];
    std::memset(b, 0, sizeof b);
    b[0] = 0x83;
    b[1] = 126;  // 2026
    b[2] = 3;
    b[3] = 9;
    b[4] = 0x10;
    b[5] = 0x27;  // 10000
    b[8] = 0xC1;  // 193
    b[10] = 42;
    b[15] = 1;
    b[28] = 1;
    b[29] = 0x57;
    // DecodeHeader turns the bytes into display texts: counts as plain numbers, sizes with a bytes
    // suffix, and the date as day/month/year with a trailing space.
    const THeaderTexts t = DecodeHeader(b);
    QCOMPARE(t.file_type, QString("FoxBASE+/dBASE III PLUS, with memo"));
    QCOMPARE(t.records, QString("10000"));
    QCOMPARE(t.header_size, QString("193 bytes"));
    QCOMPARE(t.record_size, QString("42 bytes"));
    QCOMPARE(t.last_updated, QString("9/3/26 "));
    QVERIFY(t.indexed);
    QVERIFY(t.encrypted);
    QCOMPARE(t.language, QString("87"));
    b[28] = 0;
    b[15] = 0;
    QVERIFY(!DecodeHeader(b).indexed);
    QVERIFY(!DecodeHeader(b).encrypted);
    // The year is printed modulo 100 as two digits, so 99 gives 99 and 100 gives 00; day and month
    // keep no leading zero.
    QCOMPARE(LastUpdatedText(99, 12, 31), QString("31/12/99 "));
    QCOMPARE(LastUpdatedText(100, 1, 2), QString("2/1/00 "));
  }

  void NewTableTypesPerLevel() {
    // Level 7 adds AutoInc to the six types of level 3, and level 25 gets the same list as level
    // 4.
    QCOMPARE(NewTableTypes(7), QStringList({"Text", "Integer", "Date", "Boolean", "Float", "Memo", "AutoInc"}));
    QCOMPARE(NewTableTypes(3), QStringList({"Text", "Integer", "Date", "Boolean", "Float", "Memo"}));
    QCOMPARE(NewTableTypes(25), NewTableTypes(4));
  }

  void NewTableLetters() {
    // NewTableField takes the type name, size, precision, level and the previous row's letter.
    // Sizes given as 0 fall back to defaults: 9 for a level-4 Integer, and 18 with precision 8 for
    // a Float.
    TNativeField f = NewTableField("Text", "50", "0", 4, 0);
    QCOMPARE(f.letter, 'C');
    QCOMPARE(f.size, 50);
    f = NewTableField("Integer", "0", "0", 7, 'C');
    QCOMPARE(f.letter, 'I');
    f = NewTableField("Integer", "0", "0", 4, 'C');
    QCOMPARE(f.letter, 'N');
    QCOMPARE(f.size, 9);
    f = NewTableField("Float", "0", "0", 4, 0);
    QCOMPARE(f.letter, 'F');
    QCOMPARE(f.size, 18);
    QCOMPARE(f.precision, 8);
    f = NewTableField("Float", "0", "2", 25, 0);
    QCOMPARE(f.precision, 2);
    QCOMPARE(NewTableField("Float", "0", "0", 7, 0).letter, 'O');
    QCOMPARE(NewTableField("Float", "0", "0", 3, 0).letter, 'N');
    QCOMPARE(NewTableField("Boolean", "0", "0", 3, 0).letter, 'L');
    QCOMPARE(NewTableField("AutoInc", "0", "0", 7, 0).letter, '+');
    // A type the list does not know takes the letter of the row before.
    QCOMPARE(NewTableField("Picture", "10", "0", 4, 'D').letter, 'D');
    QCOMPARE(NewTableField("Picture", "10", "0", 4, 0).letter, '\0');
  }

  void AddFieldLetters() {
    // Only some names depend on the level: DATETIME is T at 4 and 25 but @ at 7. A name outside
    // the eleven, such as MONEY, gives '\0'.
    QCOMPARE(AddFieldTypes().size(), 11);
    QCOMPARE(AddFieldLetter("TEXT", 4), 'C');
    QCOMPARE(AddFieldLetter("INTEGER", 4), 'N');
    QCOMPARE(AddFieldLetter("BIT", 4), 'L');
    QCOMPARE(AddFieldLetter("CURRENCY", 25), 'N');
    QCOMPARE(AddFieldLetter("DATETIME", 25), 'T');
    QCOMPARE(AddFieldLetter("DATETIME", 4), 'T');
    QCOMPARE(AddFieldLetter("DATETIME", 7), '@');
    QCOMPARE(AddFieldLetter("FLOAT", 7), 'O');
    QCOMPARE(AddFieldLetter("OLE", 4), 'M');
    QCOMPARE(AddFieldLetter("AUTOINCREMENT", 7), '+');
    QCOMPARE(AddFieldLetter("BLOB", 4), 'B');
    QCOMPARE(AddFieldLetter("DATE", 4), 'D');
    QCOMPARE(AddFieldLetter("MONEY", 4), '\0');
    // AddFieldSize trims spaces and falls back to 30 for empty or non-numeric text.
    QCOMPARE(AddFieldSize(""), 30);
    QCOMPARE(AddFieldSize("abc"), 30);
    QCOMPARE(AddFieldSize(" 12 "), 12);
  }

  void IndexNames() {
    const QString table = "/data/People.dbf";
    // A name is refused when it is blank, holds a path separator of either kind, or ends in .dbf.
    // It is also refused when it matches the table's base name with dbf, dbt, fpt or mdx, in any
    // letter case.
    QVERIFY(IndexNameProblem("BYCITY", table).isEmpty());
    QVERIFY(IndexNameProblem("CITY.NDX", table).isEmpty());
    QVERIFY(!IndexNameProblem("PEOPLE.DBF", table).isEmpty());
    QVERIFY(!IndexNameProblem("people.dbt", table).isEmpty());
    QVERIFY(!IndexNameProblem("People.FPT", table).isEmpty());
    QVERIFY(!IndexNameProblem("PEOPLE.MDX", table).isEmpty());
    QVERIFY(!IndexNameProblem("other.dbf", table).isEmpty());
    QVERIFY(!IndexNameProblem("../x.ndx", table).isEmpty());
    QVERIFY(!IndexNameProblem("sub\\x.ndx", table).isEmpty());
    QVERIFY(!IndexNameProblem("  ", table).isEmpty());
  }

  void FormRows() {
    // Three text fields with a memo between the second and the third.
    const std::vector<TFormRow> rows = FormViewGeometry({{100, false}, {120, false}, {150, true}, {90, false}}, 700);
    QCOMPARE(rows.size(), std::size_t(4));
    QCOMPARE(rows[0].caption, QRect(12, 45, 110, 17));
    QCOMPARE(rows[0].editor.topLeft(), QPoint(120, 45));
    QCOMPARE(rows[0].editor.width(), 100);
    QCOMPARE(rows[1].editor.top(), 63);
    QCOMPARE(rows[2].editor.top(), 81);
    // A memo row is 95 high and adds 76 to the usual step of 18. Row 3 therefore starts at 45 + 54
    // + 76 = 175, level with the memo's bottom edge of 81 + 95 - 1.
    QCOMPARE(rows[2].editor.height(), 95);
    QCOMPARE(rows[2].editor.width(), 300);  // a memo is at least 300 wide
    QCOMPARE(rows[3].editor.top(), 45 + 18 * 3 + 76);
    // Rows do not overlap the next one.
    QVERIFY(rows[0].editor.bottom() < rows[1].editor.top());
    QVERIFY(rows[2].editor.bottom() <= rows[3].editor.top());
    // A column as wide as the window is cut to the window less 300.
    const std::vector<TFormRow> wide = FormViewGeometry({{900, false}, {900, true}}, 800);
    QCOMPARE(wide[0].editor.width(), 500);
    QCOMPARE(wide[1].editor.width(), 500);
    QCOMPARE(FormViewGeometry({{900, true}}, 500)[0].editor.width(), 300);
  }
};

QTEST_GUILESS_MAIN(TextsTest)
#include "texts_test.moc"
