// Waits for a condition another program or an internal timer brings about, instead of
// sleeping a fixed time that a busy machine may not honour.
#pragma once

#include <chrono>
#include <thread>

// True as soon as `condition()` holds; false when it still does not after `limit`.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
