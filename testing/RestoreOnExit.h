// Puts a process-wide setting (a code page, a lock timeout, a name written into files) back
// when a test ends, also when a failed assertion ends it early, so that no later test of the
// same program runs with what this one set.
#pragma once

#include <functional>
#include <utility>

template <typename T>
class RestoreOnExit {
 public:
  RestoreOnExit(T saved, std::function<void(T)> set) : saved_(std::move(saved)), set_(std::move(set)) {}
  ~RestoreOnExit() { set_(saved_); }
  RestoreOnExit(const RestoreOnExit&) = delete;
  RestoreOnExit& operator=(const RestoreOnExit&) = delete;

 private:
  T saved_;
  std::function<void(T)> set_;
};
