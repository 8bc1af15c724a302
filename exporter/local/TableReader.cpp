/*
 * Adapts an open record source to the reader interface, copying its field definitions once when
 * constructed.
 */
#include "TableReader.h"

TDataSetReader::TDataSetReader(std::unique_ptr<TDataSet> source) : source_(std::move(source)) {
  if (!source_->Active()) source_->Open();
  for (int i = 0; i < source_->FieldCount(); ++i) {
    const TField& f = source_->Fields(i);
    fields_.push_back({f.FieldName(), f.DataType(), f.Size(), f.Required(), f.Precision()});
  }
}

bool TDataSetReader::Next() {
  // Rewind only clears started_, so the next call goes to First.
  if (!started_) {
    started_ = true;
    source_->First();
  } else if (!source_->Eof()) {
    source_->Next();
  }
  return !source_->Eof();
}

void TDataSetReader::Value(int index, TVariant& out) {
  if (!source_->GetFieldValue(index, out)) out.Clear();
}
