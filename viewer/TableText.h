// Text typed for a table: what its code page can hold. A character the page lacks would be
// stored as "?", so the windows ask before they hand such text to the table.
#pragma once

#include <QString>

class QWidget;
class TDbfTable;

// The distinct characters of `text` that the open table's code page cannot hold, in the
// order they first appear; empty when every one can be stored.
QString UnstorableChars(const TDbfTable& table, const QString& text);

// Asks whether to store `text` although the characters `bad` would become "?"; true to go on.
bool ConfirmUnstorable(QWidget* parent, const TDbfTable& table, const QString& bad);

// Both in one: true when `text` can be stored as it is, or the user agrees to lose the
// characters the table cannot hold.
bool ConfirmStorableText(QWidget* parent, const TDbfTable& table, const QString& text);
