/*
 * Adopted connections are listed by their owner. FreeConnection unlinks a connection from its
 * owner, closes it while ignoring errors, deletes it and nulls the caller's pointer.
 */
#include "DBConnection.h"

#include <algorithm>

TDBConnection::~TDBConnection() = default;

TConnectionOwner::~TConnectionOwner() { FreeAll(); }

TDBConnection* TConnectionOwner::Adopt(std::unique_ptr<TDBConnection> connection) {
  TDBConnection* c = connection.release();
  c->owner_ = this;
  items_.push_back(c);
  return c;
}

void TConnectionOwner::FreeAll() {
  // Ends because each FreeConnection call erases `c` from items_. `c` is a local copy, so nulling
  // it leaves the vector alone.
  while (!items_.empty()) {
    TDBConnection* c = items_.back();
    FreeConnection(c);
  }
}

void FreeConnection(TDBConnection*& connection) {
  if (!connection) return;
  if (TConnectionOwner* owner = connection->owner_) {
    auto& v = owner->items_;
    v.erase(std::remove(v.begin(), v.end(), connection), v.end());
  }
  try {
    connection->Close();
  } catch (...) {
  }
  delete connection;
  connection = nullptr;
}
