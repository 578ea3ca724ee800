#pragma once
// Pieces of one piece of work handed to a job runner (SegmentPieces::run), each run by whoever gets to
// it first: its job, or the caller once it needs the outcome (so that a job that never starts, on a
// full or stopped pool, costs only time). The jobs still going are stopped and waited for when the
// set goes: none outlives the caller's files.
#include "mp3/error.hpp"
#include "mp3/segment.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace mp3::detail {

template <class T>
class PieceJobs {
 public:
  using Work = std::function<std::expected<T, Mp3Error>(const std::atomic<bool>& stop)>;

  PieceJobs() = default;
  PieceJobs(const PieceJobs&) = delete;
  PieceJobs& operator=(const PieceJobs&) = delete;
  ~PieceJobs() {
    *stop_ = true;
    for (auto& job : jobs_) {
      if (!job->claim()) job->wait();
    }
  }

  // Adds piece `size()`, handed to `run` when there is one.
  void add(Work work, const std::function<void(std::move_only_function<void()>)>& run) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    jobs_.push_back(job);
    if (run) {
      run([job, stop = stop_] {
        if (job->claim()) job->perform(*stop);
      });
    }
  }
  std::size_t size() const { return jobs_.size(); }

  // The outcome of piece `index`, run here if its job has not started; taken out of the set.
  std::expected<T, Mp3Error> take(std::size_t index) {
    auto& job = *jobs_[index];
    if (job.claim()) job.perform(*stop_);
    job.wait();
    return std::exchange(job.result, std::unexpected(Mp3Error::io("the piece was taken")));
  }

 private:
  struct Job {
    enum class State { waiting, running, done };
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::waiting;
    Work work;
    std::expected<T, Mp3Error> result = std::unexpected(Mp3Error::io("the piece was not run"));

    bool claim() {
      std::lock_guard lock(mutex);
      if (state != State::waiting) return false;
      state = State::running;
      return true;
    }
    void perform(const std::atomic<bool>& stop) {
      std::expected<T, Mp3Error> outcome = std::unexpected(Mp3Error::io("the piece was stopped"));
      if (!stop) {
        try {
          outcome = work(stop);
        } catch (const std::exception& error) {
          outcome = std::unexpected(Mp3Error::io(error.what()));
        }
      }
      {
        std::lock_guard lock(mutex);
        result = std::move(outcome);
        state = State::done;
      }
      changed.notify_all();
    }
    void wait() {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return state == State::done; });
    }
  };

  std::vector<std::shared_ptr<Job>> jobs_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace mp3::detail
