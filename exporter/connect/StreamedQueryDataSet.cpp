#include "StreamedQueryDataSet.h"

void TStreamedQueryDataSet::CloseQuietly() noexcept {
  if (!Active()) return;
  try {
    Close();
  } catch (...) {
  }
}

bool TStreamedQueryDataSet::InternalFirst() {
  // Already on the first row: nothing read past it yet.
  if (pos_ == 0) return true;
  if (pos_ > 0 || ended_) {
    Execute();
    ResetPosition();
  }
  if (!FetchRow()) {
    ended_ = true;
    return false;
  }
  pos_ = 0;
  return true;
}

bool TStreamedQueryDataSet::InternalNext() {
  if (pos_ < 0) return InternalFirst();
  if (ended_) return false;
  if (!FetchRow()) {
    ended_ = true;
    return false;
  }
  ++pos_;
  return true;
}

bool TStreamedQueryDataSet::InternalLast() {
  if (pos_ < 0 && !InternalFirst()) return false;
  while (InternalNext()) {
  }
  return true;
}

bool TStreamedQueryDataSet::InternalPrior() { DatabaseError("Operation not allowed on a unidirectional dataset"); }
