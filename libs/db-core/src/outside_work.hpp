#pragma once
#include <memory>

namespace db_core::detail {

// While the global async clock is paused (in tests), a test runtime that sees no ready handler and no
// blocking job moves the clock to the next timer. A command running on a connection's worker thread is
// outside the runtime's view, so while one is in flight this holds a job on the runtime's blocking pool
// that tells the runtime to wait for it instead. With the clock running it does nothing.
class OutsideWork {
 public:
  static OutsideWork begin();
  void end();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace db_core::detail
