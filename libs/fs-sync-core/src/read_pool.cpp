#include "read_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fs_sync_core {

namespace {

// One call's items. Helpers that start late find no item left and never touch `work`.
struct Batch {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* work = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::mutex mutex;
  std::condition_variable finished;

  void drain() {
    while (true) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      (*work)(i);
      if (done.fetch_add(1) + 1 == count) {
        std::lock_guard lock(mutex);
        finished.notify_all();
      }
    }
  }
};

class Pool {
 public:
  explicit Pool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  std::size_t size() const { return threads_.size(); }

  void post(std::shared_ptr<Batch> batch, std::size_t helpers) {
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < helpers; ++i) queue_.push_back(batch);
    }
    wake_.notify_all();
  }

 private:
  void run() {
    while (true) {
      std::shared_ptr<Batch> batch;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        batch = std::move(queue_.front());
        queue_.pop_front();
      }
      batch->drain();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Batch>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

Pool& shared_pool() {
  static Pool pool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4));
  return pool;
}

}  // namespace

void parallel_for_each_index(std::size_t count, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  auto batch = std::make_shared<Batch>();
  batch->count = count;
  batch->work = &work;
  if (count > 1) {
    auto& pool = shared_pool();
    pool.post(batch, std::min(pool.size(), count - 1));
  }
  batch->drain();
  std::unique_lock lock(batch->mutex);
  batch->finished.wait(lock, [&] { return batch->done.load() == count; });
}

}  // namespace fs_sync_core
