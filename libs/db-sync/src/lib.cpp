#include "db-sync/lib.hpp"

#include <atomic>

#include <async/runtime.hpp>
#include <base/panic.hpp>

namespace db_sync {

namespace {

// Set once and never freed: readers need no lock once it is filled.
std::atomic<const async::Executor*> stored_handle{nullptr};

// The runtime whose thread this is (not the process's installed one a plain thread falls back to).
async::Runtime* thread_runtime() {
  return async::detail::current_thread_gate() != nullptr ? async::Runtime::current() : nullptr;
}

}  // namespace

void set_db_sync_runtime_handle(async::Executor handle) {
  auto* candidate = new async::Executor(std::move(handle));
  const async::Executor* expected = nullptr;
  if (!stored_handle.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel)) delete candidate;
}

std::optional<async::Executor> db_sync_runtime_handle() {
  if (auto* runtime = thread_runtime()) return runtime->executor();
  if (const auto* handle = stored_handle.load(std::memory_order_acquire)) return *handle;
  return std::nullopt;
}

void db_sync_spawn(async::Task<void> task) {
  auto executor = db_sync_runtime_handle();
  if (!executor) base::panic("db-sync runtime handle");
  async::spawn(std::move(*executor), std::move(task)).detach();
}

}  // namespace db_sync
