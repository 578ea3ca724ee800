#pragma once
// Notify wakes waiting tasks without passing data. notify_one wakes one waiter, or, when none waits,
// stores a single permit that the next notified() takes at once (several notify_one calls still store
// one). notify_waiters wakes every task waiting now and stores nothing.
#include <memory>

#include "async/core.hpp"

namespace async {

namespace detail {
class NotifyState;
}

class Notify {
 public:
  Notify();

  Task<void> notified() const;
  void notify_one() const;
  void notify_waiters() const;

 private:
  std::shared_ptr<detail::NotifyState> state_;
};

}  // namespace async
