// The viewer's import: records from a delimited text file (CSV, TXT) or from another dBase or
// FoxPro table appended to the open table. Values are read with the export's conventions
// (dates dd/mm/yyyy, "." decimals, "," thousands, "True"/"False"), so an export reads back.
//
// An import is all or nothing. Every source row is read and checked against the target's
// fields first; the first problem stops the import with a message naming the row and field,
// and a cancel during that pass stops it too, both before the table is touched. Only then
// are the records appended.
#pragma once

#include <QString>
#include <QStringList>
#include <QWizard>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTableWidget;
class QWidget;
class TDbfTable;

// The open dialog's filter for the source file.
extern const QString kImportFilter;

struct TImportPlan {
  enum class Kind { Delimited, Table } kind = Kind::Delimited;
  QString file_name;
  // Delimited text: records end with CR LF (a bare LF is taken too); values in the quote
  // character may hold separators, line breaks and doubled quote characters.
  QChar separator = QLatin1Char(',');
  QChar quote = QLatin1Char('"');
  bool first_row_names = true;
  // For each field of the target table, the source column it takes its value from, -1 for
  // none (the field stays empty).
  std::vector<int> mapping;
};

// The source's column names (for text without a name row "Column 1"...) and its first rows
// as text, for the wizard's preview and mapping. False with *error when it cannot be read.
bool ReadImportPreview(const TImportPlan& plan, int max_rows, QStringList* names,
                       std::vector<QStringList>* rows, QString* error);
// Target fields to source columns: by name (case-insensitive) where any name matches, else
// by position.
std::vector<int> DefaultImportMapping(const TDbfTable& target, const QStringList& source_names);

struct TImportOutcome {
  enum class Status { Done, Cancelled, Failed } status = Status::Failed;
  qint64 records = 0;
  QString error;
};

// Appends the source's records to the open table. `progress` gets the rows checked so far
// (at least every 100 rows) and may cancel that pass by returning false; `writing` is told
// when the records start to be appended.
TImportOutcome ImportRecords(TDbfTable& target, const TImportPlan& plan,
                             const std::function<bool(qint64)>& progress = {},
                             const std::function<void(qint64 total)>& writing = {});

// The wizard's pages: the text file's layout with a preview (skipped for tables), then the
// field mapping. The plan it holds when accepted is what the import runs with.
class TImportWizard : public QWizard {
  Q_OBJECT

 public:
  TImportWizard(const TDbfTable& target, const QString& file_name, QWidget* parent = nullptr);
  TImportPlan Plan() const;

 private:
  void UpdatePreview();
  void UpdateMapping();
  int nextId() const override;

  const TDbfTable& target_;
  TImportPlan plan_;
  QStringList source_names_;
  QComboBox* separator_ = nullptr;
  QLineEdit* other_separator_ = nullptr;
  QLineEdit* quote_ = nullptr;
  QCheckBox* first_row_names_ = nullptr;
  QTableWidget* preview_ = nullptr;
  QTableWidget* mapping_ = nullptr;
};

// "Import": asks for the source file, runs the wizard, then imports with a progress window
// that can cancel the checking pass. Problems are shown through the seam. True when records
// were appended.
bool RunImportWizard(TDbfTable& table, QWidget* parent);
