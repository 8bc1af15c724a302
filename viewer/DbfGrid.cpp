/*
 * Shows a record table in a grid that holds only the rows fitting on screen. The model keeps a
 * window of record numbers, with kInsertRow standing for a record not yet in the file, and reads
 * each cell from the table by record number. The widget pairs a QTableView with its own scroll bar
 * over the whole table: the table's data events reach Resync, which rebuilds the window around the
 * current record through FillFrom and SetWindow. Edits and pastes go through StoreText into the
 * table's record buffer. The flag syncing_ stops the grid's own moves from coming back to it as
 * table events or cell changes.
 */
#include "DbfGrid.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <stdexcept>

#include "DbfTable.h"
#include "MemoFile.h"
#include "TableText.h"
#include "UiSeam.h"
#include "ValueText.h"

namespace {

// Odd and even rows differ slightly so that long rows stay readable.
const QColor kEvenRowColor(0xEE, 0xF3, 0xF7);
const QColor kDeletedColor(0x80, 0x00, 0x00);
// Upper bound of the scroll bar's range: a table of 250000 records still gets a range of
// 0..100000, each step covering about 2.5 records, mapped through the record's order position.
constexpr int kScrollMax = 100000;
// The row of a record being inserted: it is not in the file yet.
constexpr std::int64_t kInsertRow = -1;

// The size is passed so that a NUL byte inside the text is kept rather than ending the string.
QString ToQt(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A cell's editor takes no more characters than its text field holds: what is typed is never
// refused, and lost, only after Enter.
class TFieldLengthDelegate : public QStyledItemDelegate {
 public:
  // Holds the grid's model by reference; the grid owns both the model and the view this delegate
  // is parented to.
  TFieldLengthDelegate(const TDbfGridModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    const TDbfTable* table = model_.Table();
    // Only line editors of columns within the table's fields are limited; memos and non-text
    // fields keep the editor's default length.
    if (auto* line = qobject_cast<QLineEdit*>(editor); line && table && index.column() < table->FieldCount()) {
      const TField& f = table->Fields(index.column());
      // The limit counts QString characters, the same unit StoreText checks against the field's
      // size after Enter.
      if (IsTextType(f.DataType()) && f.Size() > 0) line->setMaxLength(f.Size());
    }
    return editor;
  }

 private:
  const TDbfGridModel& model_;
};

// A memo cell shows the first line of its text, cut to this many characters; the tool tip
// shows the text up to a limit that any screen can still hold.
constexpr int kMemoPreviewChars = 60;
constexpr int kMemoTipChars = 4000;

}  // namespace

// Example: "\n  first\tline\nsecond" gives "first line…", because the first non-blank line is
// shorter than the whole trimmed text. A blank or empty memo gives an empty string with no
// ellipsis.
QString MemoPreview(const QString& text) {
  // The first line that holds something: a memo may start with an empty line.
  QString line;
  for (const QString& l : text.split(QRegularExpression("\\r\\n|\\n|\\r"))) {
    line = l.trimmed();
    if (!line.isEmpty()) break;
  }
  line.replace(QChar('\t'), QChar(' '));
  // A line over 60 characters keeps its first 59, trimmed, plus the ellipsis, so the preview never
  // exceeds 60 characters.
  if (line.size() > kMemoPreviewChars) line = line.left(kMemoPreviewChars - 1).trimmed() + QChar(0x2026);
  else if (line.size() < text.trimmed().size()) line += QChar(0x2026);
  return line;
}

namespace {

}  // namespace

// ---------------------------------------------------------------------------------------
// Model

void TDbfGridModel::SetTable(TDbfTable* table) {
  // A full reset: the column count follows table_, so the view drops its columns and rows
  // together.
  beginResetModel();
  table_ = table;
  window_.clear();
  endResetModel();
}

// Only a change in row count needs a reset. With the same count the cells are just repainted,
// which keeps the view's current cell and selection, both of which a reset would drop.
void TDbfGridModel::SetWindow(std::vector<std::int64_t> records) {
  if (records.size() != window_.size()) {
    beginResetModel();
    window_ = std::move(records);
    endResetModel();
    return;
  }
  window_ = std::move(records);
  RefreshAll();
}

void TDbfGridModel::RefreshAll() {
  // Without rows or columns, index() would be invalid and the range could not be emitted.
  if (window_.empty() || columnCount() == 0) return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// A linear search over at most a screenful of rows; gives -1 for a record not in the window, and
// finds kInsertRow like any other entry.
int TDbfGridModel::RowOf(std::int64_t record) const {
  const auto it = std::find(window_.begin(), window_.end(), record);
  return it == window_.end() ? -1 : static_cast<int>(it - window_.begin());
}

int TDbfGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(window_.size());
}

int TDbfGridModel::columnCount(const QModelIndex& parent) const {
  // A closed or missing table has no columns, so the view shows nothing even if the window still
  // holds records.
  return (parent.isValid() || !table_ || !table_->Active()) ? 0 : table_->FieldCount();
}

QVariant TDbfGridModel::data(const QModelIndex& index, int role) const {
  if (!table_ || !index.isValid() || index.row() >= rowCount()) return {};
  const std::int64_t rec = window_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
      // Only the shown text is replaced by the notice; the insert row has no record in the file
      // whose memo reference could be checked.
      if (role == Qt::DisplayRole && rec != kInsertRow && MemoLost(rec, index.column()))
        return QStringLiteral("(memo file missing)");
      TVariant v;
      // The insert row reads the table's current buffer; every other row reads its own record by
      // number.
      if (rec == kInsertRow) table_->GetFieldValue(index.column(), v);
      else table_->GetFieldValueOf(rec, index.column(), v);
      const TFieldType type = table_->Fields(index.column()).DataType();
      // A non-empty memo shows its preview; an empty memo falls through to the ordinary value
      // text.
      if (role == Qt::DisplayRole && IsMemoType(type) && v.kind() == TVariant::Kind::String && !v.str().empty())
        return MemoPreview(ToQt(v.str()));
      std::string text;
      // The same conversion serves both roles; only its last argument differs between the shown
      // text and the editor's text.
      AppendValueText(text, table_->Fields(index.column()).DataType(), v, table_->FormatSettings,
                      role == Qt::DisplayRole);
      return ToQt(text);
    }
    case Qt::ToolTipRole: {
      // The whole text of a memo, where the cell shows its first line.
      if (!IsMemoType(table_->Fields(index.column()).DataType()) || (rec != kInsertRow && MemoLost(rec, index.column())))
        return {};
      TVariant v;
      if (rec == kInsertRow) table_->GetFieldValue(index.column(), v);
      else table_->GetFieldValueOf(rec, index.column(), v);
      if (v.kind() != TVariant::Kind::String || v.str().empty()) return {};
      QString text = ToQt(v.str());
      // A 5000-character memo shows its first 4000 characters and an ellipsis.
      if (text.size() > kMemoTipChars) text = text.left(kMemoTipChars) + QChar(0x2026);
      return text;
    }
    case Qt::TextAlignmentRole:
      return table_->Fields(index.column()).Alignment() == TAlignment::taRightJustify
                 ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                 : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::BackgroundRole:
      // Parity comes from first_seq_ plus the row, so a record keeps its colour while the window
      // scrolls. Example: first_seq_ 7, row 1 gives 8 and the tint. rec > 0 leaves the insert row
      // plain.
      if (rec > 0 && (first_seq_ + index.row()) % 2 == 0) return kEvenRowColor;
      return {};
    case Qt::ForegroundRole:
      // A deleted record is drawn in kDeletedColor and, below, struck out.
      if (rec > 0 && table_->IsRecordDeleted(rec)) return kDeletedColor;
      return {};
    case Qt::FontRole:
      if (rec > 0 && table_->IsRecordDeleted(rec)) {
        QFont f;
        f.setStrikeOut(true);
        return f;
      }
      return {};
    default:
      return {};
  }
}

// True only for a blob field while the table's file carries a TNullMemoFile as its memo file. A
// record that cannot be read counts as not lost.
bool TDbfGridModel::MemoLost(std::int64_t rec, int column) const {
  TDbfFile* file = table_->DbfFile();
  if (!file || !table_->Fields(column).IsBlob() || !dynamic_cast<const TNullMemoFile*>(file->MemoFile())) return false;
  // Only a record that points into the missing file has lost something; an empty memo has not.
  std::vector<char> buf(static_cast<std::size_t>(file->RecordLength()));
  return file->ReadRecord(rec, buf.data()) && file->GetMemoBlock(column, buf.data()) != 0;
}

QVariant TDbfGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || !table_ || !table_->Active()) return {};
  // Rows carry no header text.
  if (orientation == Qt::Horizontal) return ToQt(table_->Fields(section).DisplayLabel());
  return {};
}

Qt::ItemFlags TDbfGridModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  // Blob fields are never editable here, so memos are not edited in the grid, and PasteText
  // refuses them.
  if (table_ && table_->CanModify() && !table_->Fields(index.column()).ReadOnly() &&
      !table_->Fields(index.column()).IsBlob())
    f |= Qt::ItemIsEditable;
  return f;
}

bool TDbfGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !table_ || !index.isValid()) return false;
  const std::int64_t rec = window_[static_cast<std::size_t>(index.row())];
  QString why;
  if (!StoreText(rec, index.column(), value.toString(), why)) {
    // An empty reason means the user declined at the confirmation, so the refusal stays silent.
    if (!why.isEmpty()) emit EditFailed(why);
    return false;
  }
  emit dataChanged(index, index);
  return true;
}

// First checks the text without touching the record, then asks the user about characters that
// cannot be stored, and only then moves the table and writes the field. The record is not posted
// here; PasteText posts after each line.
bool TDbfGridModel::StoreText(std::int64_t rec, int column, const QString& text, QString& why) {
  why.clear();
  TField& field = table_->Fields(column);
  const TFieldType type = field.DataType();
  const std::string utf8 = text.toStdString();
  try {
    // Checked before the record is touched: a refused value leaves it as it was.
    TextToValue(type, utf8, table_->FormatSettings);
    // Example: an 11-character text for a C(10) field is refused with its reason before anything
    // is written.
    if (IsTextType(type) && text.size() > field.Size())
      throw std::runtime_error("the text is longer than the field's " + std::to_string(field.Size()) + " characters");
  } catch (const std::exception& e) {
    why = QString::fromUtf8(e.what());
    return false;
  }
  // Asked before the text reaches the record: once there, the lost characters are gone.
  if ((IsTextType(type) || IsMemoType(type)) && !ConfirmStorableText(nullptr, *table_, text)) return false;
  try {
    // The table moves only when it is on another record, or while it holds an unposted insert. The
    // insert row itself never moves the table, so the new record's buffer receives the value.
    if (rec != kInsertRow && (table_->PhysicalRecNo() != rec || table_->State() == TDataSetState::dsInsert))
      table_->GotoBookmark(rec);
    // In edit or insert state the value goes into the pending buffer as is.
    if (table_->State() == TDataSetState::dsBrowse) table_->Edit();
    field.SetAsString(utf8);
  } catch (const std::exception& e) {
    why = QString::fromUtf8(e.what());
    return false;
  }
  return true;
}

QString TDbfGridModel::CopyText(std::int64_t rec, int column) const {
  const TFieldType type = table_->Fields(column).DataType();
  TVariant v;
  if (rec == kInsertRow) table_->GetFieldValue(column, v);
  else table_->GetFieldValueOf(rec, column, v);
  std::string text;
  // The last argument is true only for blob types that are neither text nor memo.
  AppendValueText(text, type, v, table_->FormatSettings, !IsTextType(type) && !IsMemoType(type) && IsBlobType(type));
  return ToQt(text);
}

// ---------------------------------------------------------------------------------------
// Grid

TDbfGrid::TDbfGrid(QWidget* parent) : QWidget(parent) {
  // The view's own vertical scroll bar is turned off because the view only ever holds the window;
  // scroll_ stands for the whole table.
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(&view_);
  layout->addWidget(&scroll_);
  view_.setModel(&model_);
  view_.setItemDelegate(new TFieldLengthDelegate(model_, &view_));
  view_.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_.setSelectionBehavior(QAbstractItemView::SelectItems);
  // One rectangle of cells, to copy and paste as tab-separated text.
  view_.setSelectionMode(QAbstractItemView::ContiguousSelection);
  // One line per record: a wrapped cell would show only its first word.
  view_.setWordWrap(false);
  view_.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Rows have a fixed height of font height plus 6, which RowsThatFit divides by.
  view_.verticalHeader()->setDefaultSectionSize(view_.fontMetrics().height() + 6);
  view_.horizontalHeader()->setSectionsMovable(true);
  // AnyKeyPressed lets typing on a cell start its editor.
  view_.setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed);
  // The view's own filter receives the keys and the viewport's filter receives the wheel.
  view_.installEventFilter(this);
  view_.viewport()->installEventFilter(this);
  // Empty range until a table is set.
  scroll_.setRange(0, 0);
  connect(&scroll_, &QScrollBar::actionTriggered, this, &TDbfGrid::OnScrollAction);
  // Choosing a cell moves the table to its record. This is skipped during syncing_, so the grid's
  // own setCurrentIndex calls never move the table, and also skipped for the insert row and for a
  // record already current.
  connect(view_.selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            if (syncing_ || !current.isValid() || !Table()) return;
            const std::int64_t rec = model_.Window()[static_cast<std::size_t>(current.row())];
            if (rec == kInsertRow || rec == Table()->PhysicalRecNo()) return;
            Guard([&] { Table()->GotoBookmark(rec); });
          });
  // Reasons from setData are shown to the user here.
  connect(&model_, &TDbfGridModel::EditFailed, this, [this](const QString& m) { Ui().ShowError(this, m); });
}

TDbfGrid::~TDbfGrid() {
  // The table stops sending data events to a grid being destroyed.
  if (Table()) Table()->RemoveDataLink(this);
}

// After an error the grid resyncs with wherever the table was left.
void TDbfGrid::Guard(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    Ui().ShowError(this, QString::fromUtf8(e.what()));
    Resync();
  }
}

// The old table's link is removed before the model changes. Columns are sized again at the next
// Resync, which registers nothing twice because the link is only added here.
void TDbfGrid::SetTable(TDbfTable* table) {
  if (Table()) Table()->RemoveDataLink(this);
  model_.SetTable(table);
  top_ = 0;
  size_columns_ = true;
  if (table) table->AddDataLink(this);
  Resync();
}

// Example: a view 300 px high with a 24 px header and a 1 px frame, in rows of 22 px, gives 274 /
// 22 = 12 rows. At least 1 is always given.
int TDbfGrid::RowsThatFit() const {
  const int row = std::max(1, view_.verticalHeader()->defaultSectionSize());
  const int header = view_.horizontalHeader()->isVisible() ? view_.horizontalHeader()->height() : 0;
  const int h = view_.height() - header - 2 * view_.frameWidth();
  return std::max(1, h / row);
}

// Walks forward from top, or from the first shown record when top is 0, then fills the rest
// backwards. Example: 10 rows wanted and top the third-last shown record gives 3 records forward,
// then 7 prepended. 0 from NextShownRecord means there is no further record.
void TDbfGrid::FillFrom(std::int64_t top) {
  TDbfTable* t = Table();
  std::vector<std::int64_t> rows;
  const int want = RowsThatFit();
  std::int64_t r = top > 0 ? top : t->NextShownRecord(0, 1);
  while (r > 0 && static_cast<int>(rows.size()) < want) {
    rows.push_back(r);
    r = t->NextShownRecord(r, 1);
  }
  while (!rows.empty() && static_cast<int>(rows.size()) < want) {
    const std::int64_t p = t->NextShownRecord(rows.front(), -1);
    if (p == 0) break;
    rows.insert(rows.begin(), p);
  }
  // top_ follows the window's actual first row, which the backward fill may have moved.
  top_ = rows.empty() ? 0 : rows.front();
  model_.SetWindow(std::move(rows));
}

void TDbfGrid::Resync(bool refill) {
  TDbfTable* t = Table();
  // The Done guard clears syncing_ on every return, an exception included. Meanwhile DataEvent and
  // the cell-change handler ignore what Resync itself causes.
  syncing_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{syncing_};
  if (!t || !t->Active()) {
    model_.SetWindow({});
    top_ = 0;
    scroll_.setRange(0, 0);
    return;
  }
  // The table's field count no longer matches the header, as after opening a table with other
  // fields, so the model is reset and columns are sized again.
  if (view_.horizontalHeader()->count() != t->FieldCount()) {
    model_.SetTable(t);
    size_columns_ = true;
  }
  const int want = RowsThatFit();
  const bool inserting = t->State() == TDataSetState::dsInsert;
  // While inserting there is no record number yet, so 0.
  const std::int64_t cur = inserting ? 0 : t->PhysicalRecNo();
  if (inserting) {
    // The new record shows as the last row, under the records before it.
    const std::int64_t last = t->NextShownRecord(t->RecordCount() + 1, -1);
    std::vector<std::int64_t> rows;
    for (std::int64_t r = last; r > 0 && static_cast<int>(rows.size()) < want - 1; r = t->NextShownRecord(r, -1))
      rows.insert(rows.begin(), r);
    rows.push_back(kInsertRow);
    top_ = rows.front();
    model_.SetWindow(std::move(rows));
  } else if (cur <= 0) {
    FillFrom(0);
  } else if (model_.RowOf(cur) < 0 || model_.rowCount() < want) {
    // The current record lies above the top, so it becomes the new top row.
    if (top_ > 0 && t->OrderPosition(cur) < t->OrderPosition(top_)) {
      FillFrom(cur);
    } else {
      // Walks back want - 1 shown records so that the current record would be the bottom row. The
      // old top is kept instead when it lies before the current record but no earlier than that
      // walk reached, so the current record fits below it.
      std::int64_t first = cur;
      for (int k = 1; k < want; ++k) {
        const std::int64_t p = t->NextShownRecord(first, -1);
        if (p == 0) break;
        first = p;
      }
      // Keep the top where it was when the current record still fits below it.
      FillFrom(top_ > 0 && model_.RowOf(cur) < 0 && t->OrderPosition(top_) < t->OrderPosition(cur) &&
                       t->OrderPosition(first) <= t->OrderPosition(top_)
                   ? top_
                   : first);
    }
  } else if (refill) {
    // The order or the records shown may have changed around the current record (another
    // index, a filter, a posted key): the rows are walked again, the current one keeping
    // its row.
    std::int64_t first = cur;
    // Example: the current record in row 4 walks back up to 4 shown records, so it stays in row 4
    // if the order allows.
    for (int k = model_.RowOf(cur); k > 0; --k) {
      const std::int64_t p = t->NextShownRecord(first, -1);
      if (p == 0) break;
      first = p;
    }
    FillFrom(first);
  } else {
    // The current record is on screen and nothing asks for a refill, so only the values are
    // repainted.
    model_.RefreshAll();
  }
  // Columns are sized once, after a table or font change, from the rows shown then.
  if (size_columns_) {
    size_columns_ = false;
    SizeColumns();
  }
  // The first row's sequence is the current record's RecNo minus its row. Example: RecNo 57 in row
  // 3 gives 54. A window starting at the first shown record gets 1, and otherwise the value is
  // left as it was.
  const int row = inserting ? model_.rowCount() - 1 : model_.RowOf(cur);
  // One RecNo, of the current record (in index order the engine counts it once after a
  // jump and keeps it while stepping), gives every row's place.
  if (!inserting && row >= 0) model_.SetFirstSequence(t->RecNo() - row);
  else if (!inserting && model_.rowCount() > 0 && model_.Window().front() == t->NextShownRecord(0, 1))
    model_.SetFirstSequence(1);
  // Keeps the column the user was in. Runs under syncing_, so it does not move the table.
  if (row >= 0) {
    const int col = std::max(0, view_.currentIndex().column());
    view_.setCurrentIndex(model_.index(row, col));
  }
  // The scroll bar follows the table after every resync.
  UpdateScrollBar();
}

void TDbfGrid::SizeColumns() {
  TDbfTable* t = Table();
  const QFontMetrics fm(view_.font());
  const QFontMetrics header_fm(view_.horizontalHeader()->font());
  // The cell's own margins, and a little air beside the text.
  const int pad = 2 * (view_.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view_) + 1) + 8;
  const int digit = fm.horizontalAdvance(QLatin1Char('0'));
  const int widest = fm.horizontalAdvance(QLatin1Char('W'));
  const int long_text = 40 * fm.averageCharWidth();
  for (int i = 0; i < t->FieldCount(); ++i) {
    const TField& f = t->Fields(i);
    const TFieldType type = f.DataType();
    int w = header_fm.horizontalAdvance(ToQt(f.DisplayLabel())) + pad + 8;
    // Numbers, dates and logicals are given room for any value of the field; texts up to a
    // dozen characters too; longer texts and memos as wide as the values shown, up to a limit.
    const bool text = IsTextType(type) || f.IsBlob();
    // Numbers get the larger of the display width and the field's stored size in digit widths.
    // Example: N(12,2) gets 12 digit widths plus pad.
    const int native = t->NativeFieldDefs()[i].Size();
    if (!text) w = std::max(w, std::max(f.DisplayWidth(), native) * digit + pad);
    else if (!f.IsBlob() && f.DisplayWidth() <= 12) w = std::max(w, f.DisplayWidth() * widest + pad);
    for (int r = 0; r < model_.rowCount(); ++r) {
      const int value = fm.horizontalAdvance(model_.data(model_.index(r, i), Qt::DisplayRole).toString()) + pad;
      // Text values widen a column only up to 40 average characters; numbers, dates and logicals
      // widen it to their full text.
      w = std::max(w, text ? std::min(value, long_text) : value);
    }
    view_.setColumnWidth(i, w);
  }
}

void TDbfGrid::UpdateScrollBar() {
  TDbfTable* t = Table();
  const std::int64_t count = t ? t->RecordCount() : 0;
  // Example: 501 records give a range of 0..500; the largest table still stops at kScrollMax.
  const int max = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(count - 1, 0), kScrollMax));
  // The bar's signals are blocked while it is set from the table.
  const QSignalBlocker block(scroll_);
  scroll_.setRange(0, max);
  scroll_.setPageStep(std::max(1, std::min(max, RowsThatFit())));
  const std::int64_t cur = t ? t->PhysicalRecNo() : 0;
  // An order position of 0.25 in a range of 500 puts the handle at 125.
  scroll_.setValue(cur > 0 ? static_cast<int>(std::llround(t->OrderPosition(cur) * max)) : 0);
}

// Reacts to the bar's actions, not its value: clicks and steps become cursor moves, and only a
// drag jumps by position.
void TDbfGrid::OnScrollAction(int action) {
  TDbfTable* t = Table();
  if (!t || !t->Active()) return;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: MoveCursor(Qt::Key_Down); break;
    case QAbstractSlider::SliderSingleStepSub: MoveCursor(Qt::Key_Up); break;
    case QAbstractSlider::SliderPageStepAdd: MoveCursor(Qt::Key_PageDown); break;
    case QAbstractSlider::SliderPageStepSub: MoveCursor(Qt::Key_PageUp); break;
    case QAbstractSlider::SliderToMinimum: MoveCursor(Qt::Key_Home); break;
    case QAbstractSlider::SliderToMaximum: MoveCursor(Qt::Key_End); break;
    case QAbstractSlider::SliderMove: {
      const int max = scroll_.maximum();
      // Example: handle at 25000 of 100000 gives 0.25. The last position goes to Last, so the end
      // of the table is reached exactly.
      const double f = max > 0 ? static_cast<double>(scroll_.sliderPosition()) / max : 0.0;
      if (f >= 1.0) {
        MoveCursor(Qt::Key_End);
        break;
      }
      Guard([&] {
        if (const std::int64_t rec = t->RecordAtPosition(f)) t->GotoBookmark(rec);
      });
      break;
    }
    default:
      break;
  }
}

// The table moves first, and then the grid resyncs and reports the scroll even when Guard caught
// an error.
void TDbfGrid::MoveCursor(int key) {
  TDbfTable* t = Table();
  if (!t || !t->Active()) return;
  Guard([&] {
    switch (key) {
      case Qt::Key_Up: t->Prior(); break;
      case Qt::Key_Down: t->Next(); break;
      case Qt::Key_PageUp:
        // A page moves one row less than fits, so one row of the old page stays on screen: with 12
        // rows, 11 steps, stopping early at the table's start or end.
        for (int i = 1; i < RowsThatFit() && !t->Bof(); ++i) t->Prior();
        break;
      case Qt::Key_PageDown:
        for (int i = 1; i < RowsThatFit() && !t->Eof(); ++i) t->Next();
        break;
      case Qt::Key_Home: t->First(); break;
      case Qt::Key_End: t->Last(); break;
    }
  });
  Resync();
  emit Scrolled();
}

bool TDbfGrid::eventFilter(QObject* watched, QEvent* event) {
  // The grid handles vertical moves itself, because the view only holds the window. Keys it takes
  // are consumed and never reach the view.
  if (event->type() == QEvent::KeyPress && watched == &view_) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    switch (key->key()) {
      case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown:
        MoveCursor(key->key());
        return true;
      case Qt::Key_Home: case Qt::Key_End:
        // Home and End without Ctrl are left to the view.
        if (!ctrl) break;
        MoveCursor(key->key());
        return true;
      default:
        break;
    }
  }
  if (event->type() == QEvent::Wheel && watched == view_.viewport()) {
    // One record per wheel step, like the arrow keys.
    const auto* wheel = static_cast<QWheelEvent*>(event);
    // One record per wheel event, whatever the size of its delta.
    MoveCursor(wheel->angleDelta().y() > 0 ? Qt::Key_Up : Qt::Key_Down);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Refills from the same top under syncing_, then resyncs so the current record is still shown.
void TDbfGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (Table() && Table()->Active()) {
    syncing_ = true;
    FillFrom(top_);
    syncing_ = false;
    Resync();
  }
}

// Ignored during syncing_. A changed record only repaints, a changed data set refills around the
// current record, and a scroll is passed on as Scrolled.
void TDbfGrid::DataEvent(TDataSet&, TDataEvent event) {
  if (syncing_) return;
  if (event == TDataEvent::deRecordChange) {
    model_.RefreshAll();
    return;
  }
  Resync(event == TDataEvent::deDataSetChange);
  if (event == TDataEvent::deDataSetScroll) emit Scrolled();
}

TViewColumns TDbfGrid::VisibleColumns() const {
  TViewColumns out;
  const QHeaderView* h = view_.horizontalHeader();
  // Columns in screen order, leaving out hidden ones.
  for (int v = 0; v < h->count(); ++v) {
    const int logical = h->logicalIndex(v);
    if (h->isSectionHidden(logical)) continue;
    TViewColumn c;
    c.field = logical;
    c.field_name = model_.headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
    // The field's own name replaces the header text whenever a table is set.
    if (Table()) c.field_name = QString::fromStdString(Table()->Fields(logical).FieldName());
    c.title = model_.headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
    c.width = h->sectionSize(logical);
    out.push_back(c);
  }
  return out;
}

int TDbfGrid::SelectedField() const {
  const QModelIndex i = view_.currentIndex();
  return i.isValid() ? i.column() : -1;
}

void TDbfGrid::SelectField(int field) {
  // Out-of-range fields are ignored. Runs under syncing_ so the table stays on its record; with no
  // current cell, row 0 is used.
  if (field < 0 || field >= model_.columnCount()) return;
  const int row = std::max(0, view_.currentIndex().row());
  syncing_ = true;
  view_.setCurrentIndex(model_.index(row, field));
  view_.scrollTo(model_.index(row, field));
  syncing_ = false;
}

void TDbfGrid::SetColumnVisible(int field, bool visible) { view_.setColumnHidden(field, !visible); }

bool TDbfGrid::ColumnVisible(int field) const { return !view_.isColumnHidden(field); }

void TDbfGrid::ResizeAllColumns() {
  const TViewColumns cols = VisibleColumns();
  if (cols.empty()) return;
  // 25 pixels are kept aside and each column gets at least 50: a 625 px view with 4 columns gives
  // 150 each.
  const int w = std::max((view_.width() - 25) / static_cast<int>(cols.size()), 50);
  for (const TViewColumn& c : cols) view_.setColumnWidth(c.field, w);
}

void TDbfGrid::SetGridFont(const QFont& font) {
  view_.setFont(font);
  // Same row height rule as the constructor; columns are sized again at the Resync.
  view_.verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 6);
  size_columns_ = true;
  Resync();
}

// ---------------------------------------------------------------------------------------
// Copy and paste

namespace {

// A cell of tab-separated text; quoted when it would otherwise split the line or the cell.
QString TsvCell(const QString& text) {
  // Example: a"b<tab>c becomes "a""b<tab>c" in quotes. A leading quote is quoted too, because
  // ParseTsv would read it as the start of a quoted cell; quotes elsewhere pass as they are.
  if (!text.contains(QChar('\t')) && !text.contains(QChar('\n')) && !text.contains(QChar('\r')) &&
      !text.startsWith(QChar('"')))
    return text;
  QString quoted = text;
  quoted.replace(QChar('"'), QStringLiteral("\"\""));
  return QChar('"') + quoted + QChar('"');
}

// Lines of cells from tab-separated text: quoted cells may hold tabs, line breaks and
// doubled quotes; the line break after the last line is not a line of its own.
std::vector<QStringList> ParseTsv(const QString& text) {
  // A quote opens a quoted cell only at the start of a cell and only once, so characters after the
  // closing quote join the cell as they are. \r\n counts as one line break. Example: "a\tb\n"
  // gives one line [a, b]; "a\t" gives [a, ""].
  std::vector<QStringList> lines;
  QStringList line;
  QString cell;
  bool quoted = false, was_quoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      if (c == QChar('"')) {
        if (i + 1 < text.size() && text[i + 1] == QChar('"')) {
          cell += c;
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cell += c;
      }
    } else if (c == QChar('"') && cell.isEmpty() && !was_quoted) {
      quoted = was_quoted = true;
    } else if (c == QChar('\t')) {
      line << cell;
      cell.clear();
      was_quoted = false;
    } else if (c == QChar('\n') || c == QChar('\r')) {
      if (c == QChar('\r') && i + 1 < text.size() && text[i + 1] == QChar('\n')) ++i;
      line << cell;
      lines.push_back(line);
      line.clear();
      cell.clear();
      was_quoted = false;
    } else {
      cell += c;
    }
  }
  // was_quoted keeps a last line that is just "", an empty quoted cell.
  if (!cell.isEmpty() || !line.isEmpty() || was_quoted) {
    line << cell;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

// Rows are taken in window order and columns in screen order, with hidden columns left out. Cells
// inside the selection's bounding rectangle that are not selected are copied empty. The text
// always ends with a line break.
QString TDbfGrid::SelectedText(const std::function<bool(std::int64_t)>& tick) {
  TDbfTable* t = Table();
  if (!t || !t->Active()) return {};
  QModelIndexList cells = view_.selectionModel()->selectedIndexes();
  if (cells.isEmpty() && view_.currentIndex().isValid()) cells << view_.currentIndex();
  if (cells.isEmpty()) return {};
  const QHeaderView* h = view_.horizontalHeader();
  std::vector<int> rows, columns;
  for (const QModelIndex& i : cells) {
    if (view_.isColumnHidden(i.column())) continue;
    rows.push_back(i.row());
    columns.push_back(i.column());
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::sort(columns.begin(), columns.end(), [&](int a, int b) { return h->visualIndex(a) < h->visualIndex(b); });
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  if (columns.empty()) return {};
  // When every chosen column is fully selected, the copy covers all shown records of the table
  // rather than the window, under a header line of titles.
  const bool whole = std::all_of(columns.begin(), columns.end(), [&](int c) {
    return view_.selectionModel()->isColumnSelected(c, {});
  });
  QStringList lines;
  QStringList line;
  const auto add_record = [&](std::int64_t rec, int row) {
    line.clear();
    for (int c : columns)
      line << (row < 0 || view_.selectionModel()->isSelected(model_.index(row, c)) ? TsvCell(model_.CopyText(rec, c))
                                                                                  : QString());
    lines << line.join(QChar('\t'));
  };
  if (whole) {
    for (int c : columns) line << TsvCell(model_.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    lines << line.join(QChar('\t'));
    bool stopped = false;
    t->ForEachShownRecord([&](std::int64_t rec) {
      add_record(rec, -1);
      // The callback sees each copied record and can stop the copy, which then gives an empty
      // string.
      stopped = tick && !tick(rec);
      return !stopped;
    });
    if (stopped) return {};
  } else {
    for (int row : rows) add_record(model_.Window()[static_cast<std::size_t>(row)], row);
  }
  return lines.join(QChar('\n')) + QChar('\n');
}

// Starts at the topmost, then leftmost in screen order, selected cell. Each line goes into the
// next shown record and each cell into the next visible column. The records are posted line by
// line, and every cell or line not stored is reported in the returned list.
QStringList TDbfGrid::PasteText(const QString& text) {
  TDbfTable* t = Table();
  QStringList refused;
  if (!t || !t->Active() || model_.rowCount() == 0) return refused;
  std::vector<QStringList> lines = ParseTsv(text);
  // The top left cell of the selection, or the current cell.
  const QHeaderView* h = view_.horizontalHeader();
  QModelIndex start = view_.currentIndex();
  for (const QModelIndex& i : view_.selectionModel()->selectedIndexes())
    if (!start.isValid() || i.row() < start.row() ||
        (i.row() == start.row() && h->visualIndex(i.column()) < h->visualIndex(start.column())))
      start = i;
  if (!start.isValid() || lines.empty()) return refused;
  // The columns from the start to the right, in screen order.
  std::vector<int> columns;
  for (int v = h->visualIndex(start.column()); v < h->count(); ++v)
    if (!h->isSectionHidden(h->logicalIndex(v))) columns.push_back(h->logicalIndex(v));
  QStringList titles;
  for (std::size_t k = 0; k < columns.size() && k < static_cast<std::size_t>(lines.front().size()); ++k)
    titles << model_.headerData(columns[k], Qt::Horizontal, Qt::DisplayRole).toString();
  // A first line equal to the column titles, as a whole-column copy writes, is skipped. A line
  // with more cells than there are columns never matches.
  if (titles == lines.front()) lines.erase(lines.begin());
  // The records, found before any is written: a changed key may move a record in the order.
  std::vector<std::int64_t> records;
  std::int64_t rec = model_.Window()[static_cast<std::size_t>(start.row())];
  for (std::size_t k = 0; k < lines.size() && rec != 0; ++k) {
    records.push_back(rec);
    // Nothing follows the insert row, so only one line can go into a new record.
    rec = rec == kInsertRow ? 0 : t->NextShownRecord(rec, 1);
  }
  syncing_ = true;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const QString where = QString("Line %1").arg(k + 1);
    if (k >= records.size()) {
      refused << where + ": there is no record to paste it into.";
      continue;
    }
    for (qsizetype j = 0; j < lines[k].size(); ++j) {
      if (static_cast<std::size_t>(j) >= columns.size()) {
        refused << where + QString(", cell %1: there is no column to paste it into.").arg(j + 1);
        continue;
      }
      const int column = columns[static_cast<std::size_t>(j)];
      const QString cell = where + ", " + model_.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
      // Editability depends on the column only, so the start row's index stands for every record.
      if (!(model_.flags(model_.index(start.row(), column)) & Qt::ItemIsEditable)) {
        refused << cell + ": this field cannot be edited in the grid.";
        continue;
      }
      QString why;
      // StoreText moves the table to the line's record as needed.
      if (!model_.StoreText(records[k], column, lines[k][j], why))
        refused << cell + ": " + (why.isEmpty() ? QString("not stored.") : why);
    }
    // Each line is posted before the next; a failed post cancels only that line's changes.
    if (t->State() == TDataSetState::dsEdit || t->State() == TDataSetState::dsInsert) {
      try {
        t->Post();
      } catch (const std::exception& e) {
        refused << where + ": the record was not saved: " + QString::fromUtf8(e.what());
        t->Cancel();
      }
    }
  }
  // syncing_ kept the table's events out during the paste; one Resync shows the result.
  syncing_ = false;
  Resync();
  return refused;
}
