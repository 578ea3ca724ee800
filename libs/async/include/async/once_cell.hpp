#pragma once
// A cell set once by an async initialiser that may fail. Concurrent callers wait for the one initialiser
// running; if it fails (returns an error, throws or is cancelled) the cell stays empty and the next caller
// in line runs its own initialiser.
//
//   async::OnceCell<Client> client;
//   auto got = co_await client.get_or_try_init(connect);  // std::expected<const Client*, ConnectError>
#include <atomic>
#include <expected>
#include <optional>
#include <type_traits>

#include "async/core.hpp"
#include "async/semaphore.hpp"

namespace async {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The value, or nullptr while the cell is empty.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

  // The value, running `init` (a callable giving Task<std::expected<T, E>>) first if the cell is empty.
  // The cell must outlive the call.
  template <class F>
  auto get_or_try_init(F init)
      -> Task<std::expected<const T*, typename std::invoke_result_t<F&>::value_type::error_type>> {
    if (const T* value = get()) co_return value;
    auto turn = co_await gate_.acquire();
    if (const T* value = get()) co_return value;
    auto made = co_await init();
    if (!made) co_return std::unexpected(std::move(made).error());
    value_.emplace(std::move(*made));
    ready_.store(true, std::memory_order_release);
    co_return &*value_;
  }

 private:
  Semaphore gate_{1};  // held by the caller whose initialiser runs
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace async
