// Editors bound to one field of a data set: they show the current record's value, follow the
// cursor, and put what the user types into the record (starting an edit when the data set is
// browsing). Posting stays with the navigator, as in the grid.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

#include "DataSet.h"

class TDbLineEdit : public QLineEdit, public TDataLink {
 public:
  TDbLineEdit(TDataSet* dataset, const QString& field, QWidget* parent = nullptr);
  ~TDbLineEdit() override;
  const QString& FieldName() const { return field_; }
  void DataEvent(TDataSet& dataset, TDataEvent event) override;
  void Detach();

 private:
  void Load();
  void Store();
  TDataSet* dataset_;
  QString field_;
  bool loading_ = false;
  bool dirty_ = false;
};

class TDbMemo : public QPlainTextEdit, public TDataLink {
 public:
  TDbMemo(TDataSet* dataset, const QString& field, QWidget* parent = nullptr);
  ~TDbMemo() override;
  const QString& FieldName() const { return field_; }
  // Binds to another field (empty: none) and shows its value.
  void SetField(const QString& field);
  void DataEvent(TDataSet& dataset, TDataEvent event) override;
  void Detach();

 private:
  void Load();
  void Store();
  TDataSet* dataset_;
  QString field_;
  bool loading_ = false;
  // Characters the table cannot hold that the user agreed to lose in this text.
  QString accepted_;
};
