#include "worker.hpp"

#include <chrono>
#include <thread>

#include "async/outside_work.hpp"
#include "base/log.hpp"
#include "base/look_for.hpp"

namespace db_core::detail {

void WriteRefusal::set(std::string sentence) {
  std::lock_guard lock(mutex_);
  if (set_.load(std::memory_order_relaxed)) return;
  sentence_ = std::move(sentence);
  set_.store(true, std::memory_order_release);
}

std::optional<std::string> WriteRefusal::sentence() const {
  if (!is_set()) return std::nullopt;
  std::lock_guard lock(mutex_);
  return sentence_;
}

void Worker::apply_refusal(std::optional<Connection>& connection) {
  if (refusal_applied_ || !refusal_ || !connection || !refusal_->is_set()) return;
  refusal_applied_ = true;
  if (auto refused = connection->refuse_writes(*refusal_->sentence()); !refused) {
    // Without query_only the connection could write: it is closed instead.
    base::log::error("db_core", "sqlite_write_refusal_failed", {{"error", refused.error().to_string()}});
    connection.reset();
  }
}

std::shared_ptr<Worker> Worker::start(std::shared_ptr<const WriteRefusal> refusal) {
  std::shared_ptr<Worker> worker(new Worker());
  worker->refusal_ = std::move(refusal);
  std::lock_guard lock(worker->join_mutex_);
  worker->thread_ = std::thread([worker] { worker->run(); });
  return worker;
}

Worker::~Worker() {
  // The last reference may be the thread's own, dropped on the thread itself.
  if (thread_.joinable()) thread_.detach();
}

bool Worker::join_until(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard join_lock(join_mutex_);
  if (!thread_.joinable()) return true;
  if (thread_.get_id() == std::this_thread::get_id()) return false;
  {
    std::unique_lock lock(mutex_);
    if (!ended_changed_.wait_until(lock, deadline, [&] { return ended_; })) return false;
  }
  thread_.join();
  return true;
}

void Worker::push(Item item) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(item));
      has_work_.store(true, std::memory_order_release);
      if (sleeping_) ready_.notify_one();
      return;
    }
  }
  item(nullptr);
}

void Worker::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  has_work_.store(true, std::memory_order_release);
  ready_.notify_one();
}

bool Worker::idle() const {
  std::lock_guard lock(mutex_);
  return !stopping_ && !running_item_ && queue_.empty();
}

void Worker::finished_item() {
  std::lock_guard lock(mutex_);
  running_item_ = false;
}

// Commands often come in quick succession (a borrower's next statement, the next borrower): after one,
// the thread looks for the next for this long before it sleeps, so that handing it over takes no wake-up.
constexpr auto kLingerAfterCommand = std::chrono::microseconds(50);

void Worker::run() {
  std::optional<Connection> connection;
  for (;;) {
    (void)base::look_for(kLingerAfterCommand, [&] { return has_work_.load(std::memory_order_acquire); });
    Item item;
    {
      std::unique_lock lock(mutex_);
      running_item_ = false;
      sleeping_ = true;
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      sleeping_ = false;
      if (queue_.empty()) break;  // stopping, and everything queued before has run
      item = std::move(queue_.front());
      queue_.pop_front();
      running_item_ = true;
      has_work_.store(stopping_ || !queue_.empty(), std::memory_order_relaxed);
    }
    apply_refusal(connection);
    item(&connection);
  }
  apply_refusal(connection);
  connection.reset();
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  ended_changed_.notify_all();
}

namespace {

// The same on the borrower's side: a command that is done within this long continues on the runtime
// thread that handed it over, without waking another (most statements of the front end take a few µs).
constexpr auto kLookForCompletion = std::chrono::microseconds(50);

async::Task<void> execute_item(std::shared_ptr<Worker> worker, Worker::Item item) {
  auto start = [&](async::OutsideCompletion done) {
    worker->push([worker, item = std::move(item), done = std::move(done)](std::optional<Connection>* slot) mutable {
      item(slot);
      worker->finished_item();
      done.complete();
    });
  };
  co_await async::await_outside(std::move(start), kLookForCompletion);
}

}  // namespace

async::Task<void> execute(std::shared_ptr<Worker> worker, Command command) {
  co_await execute_item(worker, [&](std::optional<Connection>* slot) {
    command(slot != nullptr && slot->has_value() ? &**slot : nullptr);
  });
}

void submit(const std::shared_ptr<Worker>& worker, Command command) {
  worker->push([command = std::move(command)](std::optional<Connection>* slot) mutable {
    command(slot != nullptr && slot->has_value() ? &**slot : nullptr);
  });
}

async::Task<std::expected<ConnectionControl, Error>> open_on(std::shared_ptr<Worker> worker,
                                                             OpenOptions options) {
  std::optional<std::expected<ConnectionControl, Error>> result;
  co_await execute_item(worker, [&](std::optional<Connection>* slot) {
    if (slot == nullptr) {
      result.emplace(std::unexpected(Error::worker_crashed()));
      return;
    }
    auto opened = Connection::open(options);
    if (!opened) {
      result.emplace(std::unexpected(std::move(opened.error())));
      return;
    }
    result.emplace(opened->control());
    slot->emplace(std::move(*opened));
  });
  co_return std::move(*result);
}

}  // namespace db_core::detail
