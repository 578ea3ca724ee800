#pragma once
// Waits for a condition that another process makes true, polling with a bound instead of sleeping
// for a guessed time.
#include <chrono>
#include <thread>

namespace platform::testing {

template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace platform::testing
