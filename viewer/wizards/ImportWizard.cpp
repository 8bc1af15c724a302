/*
 * Imports records from a delimited text file or a DBF table into an open target table, and runs
 * the wizard that builds the import plan. ForEachSourceRecord presents either kind of source as a
 * row of column names followed by rows of texts. The preview and the default mapping read only the
 * first rows. ImportRecords converts and checks every value against the target's fields before it
 * appends anything, and deletes what it appended if an append fails. The wizard's Plan() reads the
 * current widget state, and RunImportWizard chains the file dialog, the wizard, the import with
 * its progress window and the closing message.
 */
#include "ImportWizard.h"

#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWizardPage>
#include <cmath>
#include <memory>

#include "CodePage.h"
#include "DbfTable.h"
#include "ExportWizard.h"
#include "UiSeam.h"
#include "ValueText.h"
#include "WorkProgress.h"

// Three filter pairs in the same "Name|patterns" form as the export filter; a pattern may list
// several extensions separated by ";".
const QString kImportFilter = QStringLiteral(
    "Text files (CSV, TXT)|*.CSV;*.TXT|dBase and FoxPro tables (DBF)|*.DBF|All Files|*.*");

namespace {

// Splits delimited text into records of values.
class TDelimitedReader {
 public:
  // A null quote turns quoting off, so quote characters are then read as ordinary text.
  TDelimitedReader(QString text, QChar separator, QChar quote)
      : text_(std::move(text)), sep_(separator), quote_(quote) {}

  // False at the end of the text; *error is set when the text ends inside quotes.
  bool Next(QStringList& values, QString* error) {
    // Quoted text is taken literally, separators and line breaks included, and a doubled quote
    // inside it gives one quote. For example, a,"b""c" followed by CR LF yields the values a and
    // b"c, and pos_ ends past the CR LF. A quote may also open in mid-value, so x"y" reads as xy.
    values.clear();
    // Empty lines carry no record.
    while (pos_ < text_.size() && (text_[pos_] == QLatin1Char('\n') || text_[pos_] == QLatin1Char('\r'))) ++pos_;
    // The end of the text returns false with *error left untouched, which is how callers tell a
    // clean end from a broken quote.
    if (pos_ >= text_.size()) return false;
    QString value;
    bool quoted = false;
    while (pos_ < text_.size()) {
      const QChar c = text_[pos_];
      if (quoted) {
        ++pos_;
        if (c == quote_) {
          if (pos_ < text_.size() && text_[pos_] == quote_) {
            value += quote_;
            ++pos_;
          } else {
            quoted = false;
          }
        } else {
          value += c;
        }
        continue;
      }
      if (!quote_.isNull() && c == quote_) {
        quoted = true;
        ++pos_;
      } else if (c == sep_) {
        values << value;
        value.clear();
        ++pos_;
      } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
        // A CR LF pair counts as one line break; a lone CR or a lone LF also ends the record.
        if (c == QLatin1Char('\r') && pos_ + 1 < text_.size() && text_[pos_ + 1] == QLatin1Char('\n')) ++pos_;
        ++pos_;
        break;
      } else {
        value += c;
        ++pos_;
      }
    }
    // The values gathered for this unfinished record are discarded.
    if (quoted) {
      *error = QStringLiteral("A quoted value has no closing quote character.");
      return false;
    }
    // The last value is always added, so every record has at least one value, and a line ending in
    // a separator, such as "a,", gives a trailing empty value.
    values << value;
    return true;
  }

 private:
  QString text_;
  QChar sep_, quote_;
  // The index of the next unread character; it carries over between Next calls, so each call
  // continues where the last one stopped.
  qsizetype pos_ = 0;
};

// Text files are in the ANSI code page unless they start with a UTF-8 byte order mark.
// A preview reads only the file's start (max_bytes), however large the file is.
bool LoadText(const QString& path, qint64 max_bytes, QString* text, QString* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("Cannot open \"%1\": %2").arg(path, f.errorString());
    return false;
  }
  // A negative max_bytes reads the whole file. A cut made by max_bytes can split the last record,
  // and if it falls inside a quoted value, Next reports the missing closing quote.
  const QByteArray bytes = max_bytes < 0 ? f.readAll() : f.read(max_bytes);
  // The three-byte UTF-8 byte order mark is stripped before decoding.
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    *text = QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
  } else {
    *text = QString::fromStdString(
        codepage::Ansi().ToUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
  }
  return true;
}

// Table values are turned into text with the same export format settings that ImportRecords later
// parses texts with.
QString SourceText(TFieldType type, const TVariant& v, const TFormatSettings& fs) {
  std::string s;
  AppendValueText(s, type, v, fs, false);
  return QString::fromStdString(s);
}

bool SameFile(const QString& a, const QString& b) {
  // canonicalFilePath is empty for a file that does not exist, so a missing file never counts as
  // the same file.
  const QString ca = QFileInfo(a).canonicalFilePath();
  return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// Visits the source's column names once, then every record as texts with its number
// (counting records from 1, not the name row); stops when visit returns false.
bool ForEachSourceRecord(const TImportPlan& plan, const std::function<void(const QStringList&)>& names,
                         const std::function<bool(qint64, const QStringList&)>& visit, QString* error,
                         qint64 max_bytes = -1) {
  if (plan.kind == TImportPlan::Kind::Table) {
    // The source table is opened read-only. Its field names become the column names, and records
    // are visited in the order ForEachShownRecord gives them.
    TDbfTable source;
    source.SetReadOnly(true);
    try {
      source.SetTableName(plan.file_name.toStdString());
      source.Open();
      // Open can leave the table inactive without throwing, so this case is checked separately
      // from the exception handler.
      if (!source.Active()) {
        *error = QStringLiteral("\"%1\" holds no table.").arg(plan.file_name);
        return false;
      }
      QStringList cols;
      for (int i = 0; i < source.FieldCount(); ++i) cols << QString::fromStdString(source.Fields(i).FieldName());
      names(cols);
      const TFormatSettings fs = ExportFormatSettings();
      qint64 n = 0;
      QStringList values;
      TVariant v;
      source.ForEachShownRecord([&](std::int64_t record) {
        values.clear();
        for (int i = 0; i < source.FieldCount(); ++i) {
          source.GetFieldValueOf(record, i, v);
          values << SourceText(source.Fields(i).DataType(), v, fs);
        }
        return visit(++n, values);
      });
    } catch (const std::exception& e) {
      *error = QString::fromStdString(e.what());
      return false;
    }
    // True also when visit stopped the walk early; stopping is not an error.
    return true;
  }
  QString text;
  if (!LoadText(plan.file_name, max_bytes, &text, error)) return false;
  TDelimitedReader reader(std::move(text), plan.separator, plan.quote);
  QStringList values;
  bool first = true;
  qint64 n = 0;
  while (reader.Next(values, error)) {
    // The first record decides the names. It is either the name row, which is then not visited as
    // a record, or it yields "Column 1" to "Column k", where k is the width of the first record.
    // Later records may be wider or narrower.
    if (first) {
      first = false;
      if (plan.first_row_names) {
        names(values);
        continue;
      }
      QStringList cols;
      for (int i = 1; i <= values.size(); ++i) cols << QStringLiteral("Column %1").arg(i);
      names(cols);
    }
    if (!visit(++n, values)) return true;
  }
  // Precondition: *error is empty on entry, because any text in it here is taken as a reader
  // error. Here n + 1 is the number of the record whose quote was left open.
  if (!error->isEmpty()) {
    *error = QStringLiteral("Record %1: %2").arg(n + 1).arg(*error);
    return false;
  }
  // An empty source still reports an empty name list, so callers always receive names.
  if (first) names({});
  return true;
}

// The value of `text` for field `index` of the target, or a description of the problem.
bool ConvertForField(const TDbfTable& target, int index, const QString& text, const TFormatSettings& fs,
                     TVariant& out, QString* problem) {
  const TField& field = target.Fields(index);
  const TDbfFieldDef& def = target.NativeFieldDefs()[index];
  const TFieldType type = field.DataType();
  out.Clear();
  // Empty text leaves the value null. The length is counted in characters rather than UTF-8 bytes
  // and is compared with the field size.
  if (IsTextType(type)) {
    if (text.isEmpty()) return true;
    const std::string utf8 = text.toStdString();
    if (static_cast<int>(codepage::Utf8Length(utf8)) > def.Size()) {
      *problem = QStringLiteral("\"%1\" is longer than the field's %2 characters.").arg(text).arg(def.Size());
      return false;
    }
    out = TVariant::String(utf8);
    return true;
  }
  // Memos and binary fields have no length check, and their conversion errors are not turned into
  // a problem text.
  if (IsMemoType(type) || IsBinaryType(type)) {
    if (!text.isEmpty()) out = TextToValue(type, text.toStdString(), fs);
    return true;
  }
  QString t = text.trimmed();
  if (t.isEmpty()) return true;
  const bool numeric = IsNumericType(type) || type == TFieldType::ftBCD || type == TFieldType::ftCurrency;
  // Thousands separators are removed before parsing: with "," as the separator, "1,234.50" becomes
  // "1234.50".
  if (numeric) t.remove(QLatin1Char(fs.ThousandSeparator));
  try {
    out = TextToValue(type, t.toStdString(), fs);
  } catch (const std::exception& e) {
    *problem = QString::fromStdString(e.what());
    return false;
  }
  const char letter = def.NativeFieldType();
  // For N and F fields, the value is formatted with the field's decimals and must fit the field
  // size. With size 5 and 2 decimals, 12.34 gives "12.34" and fits, while 123.45 gives "123.45" (6
  // characters) and is rejected. A minus sign counts toward the width.
  if (numeric && (letter == 'N' || letter == 'F')) {
    // The number as the field stores it must fit the field's width.
    double v = 0;
    switch (out.kind()) {
      case TVariant::Kind::Integer: v = static_cast<double>(out.integer()); break;
      case TVariant::Kind::Float: v = out.real(); break;
      // Currency values are held in ten-thousandths, so 12345 stands for 1.2345.
      case TVariant::Kind::Currency: v = static_cast<double>(out.currency()) / 10000.0; break;
      case TVariant::Kind::Decimal: v = std::strtod(out.str().c_str(), nullptr); break;
      default: break;
    }
    if (!std::isfinite(v) || QString::number(v, 'f', def.Precision()).size() > def.Size()) {
      *problem = QStringLiteral("%1 does not fit the field's %2 digits.").arg(text.trimmed()).arg(def.Size());
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadImportPreview(const TImportPlan& plan, int max_rows, QStringList* names,
                       std::vector<QStringList>* rows, QString* error) {
  names->clear();
  rows->clear();
  error->clear();
  // Collects at most max_rows rows and reads at most 2^18 bytes (256 KiB) of a text file. The row
  // is stored before the count is checked, so a max_rows of 0 or less still gives one row when the
  // source has any.
  return ForEachSourceRecord(
      plan, [&](const QStringList& n) { *names = n; },
      [&](qint64, const QStringList& values) {
        rows->push_back(values);
        return static_cast<int>(rows->size()) < max_rows;
      },
      error, qint64{1} << 18);
}

// mapping[f] is the source column of target field f, or -1 for none. Names are matched after
// trimming, without regard to case, and the first matching column wins, so two fields may share a
// column. Only when no field matches at all are fields paired by position: fields NAME and AGE
// with columns a, b, c give [0, 1], while columns "age" and x give [-1, 0].
std::vector<int> DefaultImportMapping(const TDbfTable& target, const QStringList& source_names) {
  std::vector<int> mapping(static_cast<std::size_t>(target.FieldCount()), -1);
  bool any = false;
  for (int f = 0; f < target.FieldCount(); ++f) {
    const QString name = QString::fromStdString(target.Fields(f).FieldName());
    for (int c = 0; c < source_names.size(); ++c) {
      if (source_names[c].trimmed().compare(name, Qt::CaseInsensitive) == 0) {
        mapping[static_cast<std::size_t>(f)] = c;
        any = true;
        break;
      }
    }
  }
  if (!any)
    for (int f = 0; f < target.FieldCount() && f < source_names.size(); ++f) mapping[static_cast<std::size_t>(f)] = f;
  return mapping;
}

TImportOutcome ImportRecords(TDbfTable& target, const TImportPlan& plan,
                             const std::function<bool(qint64)>& progress,
                             const std::function<void(qint64 total)>& writing) {
  TImportOutcome out;
  if (!target.Active()) {
    out.error = QStringLiteral("No table is open.");
    return out;
  }
  if (!target.CanModify()) {
    out.error = QStringLiteral("The table cannot be changed.");
    return out;
  }
  if (SameFile(plan.file_name, QString::fromStdString(target.FullFileName()))) {
    out.error = QStringLiteral("A table cannot be imported into itself.");
    return out;
  }
  const TFormatSettings fs = ExportFormatSettings();
  // The plan's mapping is used only when it has one entry per target field; otherwise the default
  // mapping for the source's names replaces it once those names are read.
  std::vector<int> mapping = plan.mapping;
  const int field_count = target.FieldCount();

  // First pass: every value read and checked; the table is not touched.
  std::vector<std::vector<TVariant>> records;
  bool cancelled = false, failed = false;
  QString read_error;
  const bool read = ForEachSourceRecord(
      plan,
      [&](const QStringList& names) {
        if (mapping.size() != static_cast<std::size_t>(field_count)) mapping = DefaultImportMapping(target, names);
      },
      [&](qint64 n, const QStringList& values) {
        std::vector<TVariant> record(static_cast<std::size_t>(field_count));
        for (int f = 0; f < field_count; ++f) {
          const int c = mapping[static_cast<std::size_t>(f)];
          if (c < 0) continue;
          // A short row gives empty text for its missing columns, which leaves those fields null.
          const QString text = c < values.size() ? values[c] : QString();
          QString problem;
          if (!ConvertForField(target, f, text, fs, record[static_cast<std::size_t>(f)], &problem)) {
            out.error = QStringLiteral("Record %1, field %2: %3")
                            .arg(n)
                            .arg(QString::fromStdString(target.Fields(f).FieldName()), problem);
            failed = true;
            return false;
          }
        }
        records.push_back(std::move(record));
        // Progress is reported on every 100th record read, and cancelling is possible only during
        // this reading pass.
        if (progress && n % 100 == 0 && !progress(n)) {
          cancelled = true;
          return false;
        }
        return true;
      },
      &read_error);
  // A read error replaces any record error, and the status stays at its default of Failed.
  if (!read) {
    out.error = read_error;
    return out;
  }
  if (failed) return out;
  if (cancelled) {
    out.status = TImportOutcome::Status::Cancelled;
    return out;
  }

  // Second pass: the checked records appended. Should the table refuse one (a lock, a full
  // disk), those already appended are deleted again.
  if (writing) writing(static_cast<qint64>(records.size()));
  std::vector<TBookmark> appended;
  try {
    target.CheckBrowseMode();
    for (const std::vector<TVariant>& record : records) {
      target.Append();
      for (int f = 0; f < field_count; ++f)
        if (!record[static_cast<std::size_t>(f)].IsNull()) target.SetFieldValue(f, record[static_cast<std::size_t>(f)]);
      target.Post();
      appended.push_back(target.GetBookmark());
      ++out.records;
      // The result of progress is ignored here; writing cannot be cancelled.
      if (progress && out.records % 100 == 0) progress(out.records);
    }
  } catch (const std::exception& e) {
    // out.records + 1 is the number of the record the table refused.
    out.error = QStringLiteral("Record %1: %2").arg(out.records + 1).arg(QString::fromStdString(e.what()));
    // The undo first cancels a pending insert, then deletes each appended record by its bookmark.
    // Errors while undoing are swallowed, and the outcome then reports no records written.
    try {
      if (target.State() == TDataSetState::dsInsert) target.Cancel();
      for (TBookmark b : appended) {
        target.GotoBookmark(b);
        target.Delete();
      }
    } catch (const std::exception&) {
    }
    out.records = 0;
    return out;
  }
  out.status = TImportOutcome::Status::Done;
  return out;
}

// ---------------------------------------------------------------------------------------
// The wizard

namespace {
// Page ids: the text layout page first, then the field mapping page, which is the final page.
enum { kLayoutPage, kMappingPage };
}

TImportWizard::TImportWizard(const TDbfTable& target, const QString& file_name, QWidget* parent)
    : QWizard(parent), target_(target) {
  setWindowTitle(QStringLiteral("Import"));
  plan_.file_name = file_name;
  const QString ext = QFileInfo(file_name).suffix().toLower();
  // Only the .dbf extension selects a table source; any other extension is read as delimited text,
  // and .txt defaults to a tab separator.
  plan_.kind = ext == QLatin1String("dbf") ? TImportPlan::Kind::Table : TImportPlan::Kind::Delimited;
  if (ext == QLatin1String("txt")) plan_.separator = QLatin1Char('\t');

  auto* layout_page = new QWizardPage;
  layout_page->setTitle(QStringLiteral("Text layout"));
  layout_page->setSubTitle(QFileInfo(file_name).fileName());
  separator_ = new QComboBox;
  separator_->setObjectName(QStringLiteral("separator"));
  separator_->addItem(QStringLiteral("Comma"), QStringLiteral(","));
  separator_->addItem(QStringLiteral("Semicolon"), QStringLiteral(";"));
  separator_->addItem(QStringLiteral("Tab"), QStringLiteral("\t"));
  separator_->addItem(QStringLiteral("Space"), QStringLiteral(" "));
  // The empty data of "Other" marks it as the choice that enables the separator typed in the line
  // edit.
  separator_->addItem(QStringLiteral("Other"), QString());
  other_separator_ = new QLineEdit;
  other_separator_->setObjectName(QStringLiteral("other_separator"));
  other_separator_->setMaxLength(1);
  other_separator_->setEnabled(false);
  // The separator list starts on the item matching the plan's separator, or on Comma when none
  // matches.
  const int sep_index = separator_->findData(QString(plan_.separator));
  separator_->setCurrentIndex(sep_index >= 0 ? sep_index : 0);
  quote_ = new QLineEdit(QString(plan_.quote));
  quote_->setObjectName(QStringLiteral("quote"));
  quote_->setMaxLength(1);
  first_row_names_ = new QCheckBox(QStringLiteral("The first row holds the field names"));
  first_row_names_->setObjectName(QStringLiteral("first_row_names"));
  first_row_names_->setChecked(plan_.first_row_names);
  preview_ = new QTableWidget;
  preview_->setObjectName(QStringLiteral("preview"));
  preview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Separator:"), separator_);
  form->addRow(QStringLiteral("Other separator:"), other_separator_);
  form->addRow(QStringLiteral("Quote character:"), quote_);
  form->addRow(first_row_names_);
  auto* layout_box = new QVBoxLayout(layout_page);
  layout_box->addLayout(form);
  layout_box->addWidget(preview_);
  setPage(kLayoutPage, layout_page);

  auto* mapping_page = new QWizardPage;
  mapping_page->setTitle(QStringLiteral("Fields"));
  mapping_page->setSubTitle(QStringLiteral("Choose the column each field of the table takes its values from."));
  mapping_ = new QTableWidget(0, 2);
  mapping_->setObjectName(QStringLiteral("mapping"));
  mapping_->setHorizontalHeaderLabels({QStringLiteral("Field"), QStringLiteral("Column")});
  mapping_->horizontalHeader()->setStretchLastSection(true);
  mapping_->verticalHeader()->hide();
  auto* mapping_box = new QVBoxLayout(mapping_page);
  mapping_box->addWidget(mapping_);
  setPage(kMappingPage, mapping_page);
  mapping_page->setFinalPage(true);

  // Table sources skip the text layout page and start on the mapping page.
  if (plan_.kind == TImportPlan::Kind::Table) setStartId(kMappingPage);

  connect(separator_, &QComboBox::currentIndexChanged, this, [this] {
    other_separator_->setEnabled(separator_->currentData().toString().isEmpty());
    UpdatePreview();
  });
  connect(other_separator_, &QLineEdit::textChanged, this, &TImportWizard::UpdatePreview);
  connect(quote_, &QLineEdit::textChanged, this, &TImportWizard::UpdatePreview);
  connect(first_row_names_, &QCheckBox::toggled, this, &TImportWizard::UpdatePreview);
  connect(this, &QWizard::currentIdChanged, this, [this](int id) {
    if (id == kMappingPage) UpdateMapping();
  });
  // Table sources have no preview, so their mapping table is built right away.
  if (plan_.kind == TImportPlan::Kind::Delimited) UpdatePreview();
  else UpdateMapping();
}

int TImportWizard::nextId() const {
  // The layout page leads to the mapping page, and the mapping page ends the wizard.
  return currentId() == kLayoutPage ? kMappingPage : -1;
}

TImportPlan TImportWizard::Plan() const {
  // Starts from the stored plan and overlays the current widget state on it.
  TImportPlan plan = plan_;
  if (plan.kind == TImportPlan::Kind::Delimited) {
    const QString sep = separator_->currentData().toString();
    const QString chosen = sep.isEmpty() ? other_separator_->text() : sep;
    // "Other" with an empty line edit falls back to a comma.
    plan.separator = chosen.isEmpty() ? QLatin1Char(',') : chosen[0];
    // An empty quote field gives a null quote, which turns quoting off in the reader.
    plan.quote = quote_->text().isEmpty() ? QChar() : quote_->text()[0];
    plan.first_row_names = first_row_names_->isChecked();
  }
  plan.mapping.assign(static_cast<std::size_t>(target_.FieldCount()), -1);
  for (int r = 0; r < mapping_->rowCount() && r < target_.FieldCount(); ++r) {
    auto* box = qobject_cast<QComboBox*>(mapping_->cellWidget(r, 1));
    // Combo index 0 is "(none)", so subtracting 1 gives -1 for no column and the column index
    // otherwise. Fields without a combo stay at -1, yet the mapping always has one entry per
    // field, so ImportRecords uses it as given.
    if (box) plan.mapping[static_cast<std::size_t>(r)] = box->currentIndex() - 1;
  }
  return plan;
}

void TImportWizard::UpdatePreview() {
  QStringList names;
  std::vector<QStringList> rows;
  QString error;
  // Shows up to 20 rows; cells beyond the number of names are not shown.
  ReadImportPreview(Plan(), 20, &names, &rows, &error);
  preview_->clear();
  preview_->setColumnCount(static_cast<int>(names.size()));
  preview_->setHorizontalHeaderLabels(names);
  preview_->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r)
    for (int c = 0; c < rows[static_cast<std::size_t>(r)].size() && c < names.size(); ++c)
      preview_->setItem(r, c, new QTableWidgetItem(rows[static_cast<std::size_t>(r)][c]));
  // Read errors appear only as the preview's tooltip.
  if (!error.isEmpty()) preview_->setToolTip(error);
}

void TImportWizard::UpdateMapping() {
  QStringList names;
  std::vector<QStringList> rows;
  QString error;
  // Only the names matter here, so a single row is read.
  ReadImportPreview(Plan(), 1, &names, &rows, &error);
  source_names_ = names;
  // Each time the page opens, the combos are rebuilt from the default mapping, replacing earlier
  // choices.
  const std::vector<int> mapping = DefaultImportMapping(target_, names);
  mapping_->setRowCount(target_.FieldCount());
  for (int f = 0; f < target_.FieldCount(); ++f) {
    auto* item = new QTableWidgetItem(QString::fromStdString(target_.Fields(f).FieldName()));
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    mapping_->setItem(f, 0, item);
    auto* box = new QComboBox;
    box->addItem(QStringLiteral("(none)"));
    box->addItems(names);
    // The +1 offset accounts for the "(none)" item, so -1 selects it.
    box->setCurrentIndex(mapping[static_cast<std::size_t>(f)] + 1);
    mapping_->setCellWidget(f, 1, box);
  }
}

bool RunImportWizard(TDbfTable& table, QWidget* parent) {
  if (!table.Active()) return false;
  const QString file = Ui().OpenFileName(parent, kImportFilter);
  // An empty name means the file dialog was cancelled.
  if (file.isEmpty()) return false;
  TImportWizard wizard(table, file, parent);
  if (wizard.exec() != QDialog::Accepted) return false;
  const TImportPlan plan = wizard.Plan();
  // The progress window goes before the closing message, so it never stands over it.
  auto progress = std::make_unique<TWorkProgress>(parent, QStringLiteral("Importing..."), 0);
  const TImportOutcome outcome = ImportRecords(
      table, plan, [&](qint64 done) { return progress->Step(done); },
      [&](qint64 total) {
        progress->SetLabel(QStringLiteral("Writing records..."));
        progress->SetTotal(total);
        progress->DisableCancel();
      });
  progress.reset();
  switch (outcome.status) {
    case TImportOutcome::Status::Done:
      Ui().Inform(parent, QStringLiteral("%1 records imported.").arg(outcome.records));
      // A completed import still shows its message when no records were imported, but it returns
      // true only when at least one record was written.
      return outcome.records > 0;
    case TImportOutcome::Status::Cancelled: return false;
    case TImportOutcome::Status::Failed: Ui().ShowError(parent, outcome.error); return false;
  }
  return false;
}
