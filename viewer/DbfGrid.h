// The table grid: a window of records around the table's cursor, as many as the view shows.
// The grid never reads the whole table: it walks the shown records from the top row down,
// so opening, scrolling and jumping to the end take the same time on a table of a thousand
// records and on one of a million, with a filter, with deleted records hidden or in index
// order. The scroll bar shows where the top row stands in the table's order.
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QScrollBar>
#include <QTableView>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "DataSet.h"
#include "ViewColumns.h"

class TDbfTable;

// What a memo cell shows: the first line of the text that holds something, cut short, with
// "…" when there is more.
QString MemoPreview(const QString& text);

// The records of the window as rows, the table's fields as columns.
class TDbfGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TDbfGridModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  void SetTable(TDbfTable* table);
  TDbfTable* Table() const { return table_; }
  // The physical record numbers shown, top to bottom.
  void SetWindow(std::vector<std::int64_t> records);
  const std::vector<std::int64_t>& Window() const { return window_; }
  int RowOf(std::int64_t record) const;
  // The place in the table's order of the window's first row (RecNo of that record): rows
  // are shaded by their place, counted from it, and not by their record numbers.
  void SetFirstSequence(std::int64_t seq) { first_seq_ = seq; }
  void RefreshAll();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  // Stores `text` into field `column` of record `rec` (kInsertRow: the record being
  // inserted) as typing into the cell does: the value is checked against the field's type
  // and size first, and nothing is written when it does not fit. False with the reason
  // (empty when the user declined to lose characters the code page lacks).
  bool StoreText(std::int64_t rec, int column, const QString& text, QString& why);
  // The text of a cell as copied: the whole value (memo text included), never a marker but
  // for binary fields.
  QString CopyText(std::int64_t rec, int column) const;

 signals:
  void EditFailed(const QString& message);

 private:
  // Whether the cell is a memo of record `rec` whose memo file is missing.
  bool MemoLost(std::int64_t rec, int column) const;

  TDbfTable* table_ = nullptr;
  std::vector<std::int64_t> window_;
  std::int64_t first_seq_ = 1;
};

class TDbfGrid : public QWidget, public TDataLink {
  Q_OBJECT

 public:
  explicit TDbfGrid(QWidget* parent = nullptr);
  ~TDbfGrid() override;

  void SetTable(TDbfTable* table);
  TDbfTable* Table() const { return model_.Table(); }
  QTableView* View() { return &view_; }
  TDbfGridModel* Model() { return &model_; }

  // The columns the grid shows, in screen order, with their widths.
  TViewColumns VisibleColumns() const;
  // The field of the selected column; -1 when none.
  int SelectedField() const;
  void SelectField(int field);
  void SetColumnVisible(int field, bool visible);
  bool ColumnVisible(int field) const;
  // Every column gets max((width - 25) / columns, 50) pixels.
  void ResizeAllColumns();
  void SetGridFont(const QFont& font);

  // Makes the window follow the table's cursor and shows current values; refill walks the
  // rows around the current record again (after a change of order or contents).
  void Resync(bool refill = false);

  // The selected cells as tab-separated text, rows in the grid's order and columns in screen
  // order; cells with a tab, a line break or a leading quote go between quotes. When whole
  // columns are selected the first line holds their titles and every shown record follows
  // (`tick` is told each record and may stop the copy: empty text).
  QString SelectedText(const std::function<bool(std::int64_t)>& tick = {});
  // Pastes tab-separated text with its first cell at the selection's top left cell, line by
  // line into the records that follow in the grid's order and cell by cell into the columns
  // to the right. A first line equal to the titles of these columns is passed over. Each
  // record's edit is posted before the next. Returns one message per cell, line or record
  // that was refused; the other cells are stored.
  QStringList PasteText(const QString& text);

  void DataEvent(TDataSet& dataset, TDataEvent event) override;

 signals:
  // The cursor moved (by the grid or by anyone).
  void Scrolled();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int RowsThatFit() const;
  // Fills the window from `top` down; when the table ends first, moves the top up so that
  // the window stays full.
  void FillFrom(std::int64_t top);
  // Widths from the field lengths and the values shown, once for every table opened.
  void SizeColumns();
  void UpdateScrollBar();
  void OnScrollAction(int action);
  void MoveCursor(int key);
  void Guard(const std::function<void()>& step);

  QTableView view_;
  QScrollBar scroll_{Qt::Vertical};
  TDbfGridModel model_;
  std::int64_t top_ = 0;
  bool syncing_ = false;
  bool size_columns_ = true;
};
