#pragma once
// The thread of one pooled connection: it owns the SQLite connection and runs queued commands in order.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "db-core/error.hpp"
#include "db-core/pooled_connection.hpp"
#include "db-core/sqlite.hpp"

namespace db_core::detail {

// Db::refuse_writes: once set, every connection of the pool refuses writes from its next command on
// (and before it closes).
class WriteRefusal {
 public:
  void set(std::string sentence);
  // The sentence once set; none before.
  std::optional<std::string> sentence() const;
  bool is_set() const { return set_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> set_{false};
  mutable std::mutex mutex_;
  std::string sentence_;
};

class Worker : public std::enable_shared_from_this<Worker> {
 public:
  // The connection slot of the worker thread; null once the worker has stopped.
  using Item = std::move_only_function<void(std::optional<Connection>*)>;

  // Starts the thread; it lives until stop() and the commands queued before it have run.
  // `refusal`: the pool's write refusal, applied to the connection before the first command after it is set.
  static std::shared_ptr<Worker> start(std::shared_ptr<const WriteRefusal> refusal = nullptr);
  // A worker that is never joined leaves its thread to end by itself.
  ~Worker();

  // Queues `item`; once the worker is stopping it runs at once, on the calling thread, with null.
  void push(Item item);
  // After the commands already queued, closes the connection and ends the thread.
  void stop();

  // Nothing queued or running and not stopping: a no-op command queued now would run at once and
  // succeed, so a liveness ping may be answered without the round trip.
  bool idle() const;
  // Called on the worker thread by a command whose work is done but which still has to report back, so
  // that a ping from the awakened caller finds the worker idle.
  void finished_item();

  // Waits until `deadline` (real time) for the thread to end after stop(), then joins it; true when it
  // has been joined, now or before. Never waits on the worker thread itself.
  bool join_until(std::chrono::steady_clock::time_point deadline);

 private:
  Worker() = default;
  void run();
  // Applies the refusal to `connection` once it is set (the first time only).
  void apply_refusal(std::optional<Connection>& connection);

  std::shared_ptr<const WriteRefusal> refusal_;
  bool refusal_applied_ = false;  // worker thread only

  std::thread thread_;  // guarded by join_mutex_
  std::mutex join_mutex_;
  bool ended_ = false;  // run() has returned; guarded by mutex_
  std::condition_variable ended_changed_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::atomic<bool> has_work_{false};  // queue_ not empty or stopping, readable without the lock
  std::deque<Item> queue_;
  bool stopping_ = false;
  bool running_item_ = false;
  bool sleeping_ = false;
};

// Opens the connection on `worker`.
async::Task<std::expected<ConnectionControl, Error>> open_on(std::shared_ptr<Worker> worker,
                                                             OpenOptions options);

}  // namespace db_core::detail
