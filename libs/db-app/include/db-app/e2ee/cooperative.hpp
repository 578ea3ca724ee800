#pragma once
// What long replica and witness work receives from the encrypted-sync service: the service's
// checkpoint counter and the run's cancel signal. Every cancel point of that work is one
// `checkpoint()`: the counter rises by exactly one, then a set signal fails the work with
// "encrypted replica operation was cancelled" (the caller rolls back the transaction it holds open).
#include <atomic>
#include <cstdint>

#include <async/cancel.hpp>

#include "db-app/e2ee/replica_error.hpp"

namespace db_app {

// A flag set once and never cleared, with a wake-up for the tasks that wait on it
// (`cancel()`, `is_cancelled()`, `cancelled()`); copies share one flag.
using CancelSignal = async::CancelToken;

class CooperativeContext {
 public:
  // `checkpoint_count` is the service's counter; it must outlive the context and its copies.
  CooperativeContext(std::atomic<std::uint64_t>& checkpoint_count, CancelSignal cancel)
      : checkpoint_count_(&checkpoint_count), cancel_(std::move(cancel)) {}

  // Raises the counter by one, then reports Cancelled when the signal is set.
  ReplicaResult<void> checkpoint() const {
    if (cancelled_after_count()) return replica_fail(ReplicaError::Kind::Cancelled);
    return {};
  }
  // The same check in the form the replica routines take (true: stop).
  CancelCheck cancel_check() const {
    return [context = *this] { return context.cancelled_after_count(); };
  }
  const CancelSignal& signal() const { return cancel_; }
  std::uint64_t checkpoints() const { return checkpoint_count_->load(std::memory_order_relaxed); }

 private:
  bool cancelled_after_count() const {
    checkpoint_count_->fetch_add(1, std::memory_order_relaxed);
    return cancel_.is_cancelled();
  }

  std::atomic<std::uint64_t>* checkpoint_count_;
  CancelSignal cancel_;
};

}  // namespace db_app
