/*
 * Checks typed text against the open table's code page before it is stored. UnstorableChars
 * converts each non-ASCII character on its own and collects those the page cannot map.
 * ConfirmUnstorable lists them in a Yes/No question, and ConfirmStorableText asks only when there
 * is something to lose.
 */
#include "TableText.h"

#include "CodePage.h"
#include "DbfTable.h"
#include "LangDriver.h"
#include "UiSeam.h"

QString UnstorableChars(const TDbfTable& table, const QString& text) {
  const TDbfFile* file = table.DbfFile();
  // A translator is the viewer's own only when the user chose a code page, and the file then
  // reads through that page too.
  if (!file || !file->ConversionAvailable()) return {};
  const codepage::CodePage* page = langdriver::Converter(file->UseCodePage());
  if (!page) return {};
  QString bad;
  std::string bytes;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A surrogate pair is taken as one character, so a character above U+FFFF is checked and
    // reported whole; a high surrogate at the very end is taken alone.
    const qsizetype len = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString one = text.mid(i, len);
    i += len - 1;
    // ASCII is skipped as storable on any page, and a character already reported is not converted
    // again, which keeps `bad` free of duplicates.
    if (one[0].unicode() < 0x80 || bad.contains(one)) continue;
    const QByteArray utf8 = one.toUtf8();
    std::size_t unmapped = 0;
    bytes.clear();
    page->AppendFromUtf8(bytes, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), &unmapped);
    if (unmapped) bad += one;
  }
  return bad;
}

bool ConfirmUnstorable(QWidget* parent, const TDbfTable& table, const QString& bad) {
  QStringList shown;
  // Splits `bad` the same way, so each character, pairs included, is shown apart with spaces
  // between.
  for (qsizetype i = 0; i < bad.size(); ++i) {
    const qsizetype len = bad[i].isHighSurrogate() && i + 1 < bad.size() ? 2 : 1;
    shown << bad.mid(i, len);
    i += len - 1;
  }
  const int page = table.DbfFile() ? table.DbfFile()->UseCodePage() : 0;
  return Ui().Ask(parent, QString("The table's code page (%1) cannot hold these characters; they would be saved "
                                  "as \"?\": %2\nSave the text anyway?")
                              .arg(page)
                              .arg(shown.join(' '))) == TUiSeam::Answer::Yes;
}

bool ConfirmStorableText(QWidget* parent, const TDbfTable& table, const QString& text) {
  const QString bad = UnstorableChars(table, text);
  return bad.isEmpty() || ConfirmUnstorable(parent, table, bad);
}
