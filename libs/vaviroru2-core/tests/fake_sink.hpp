#pragma once
// A progress sink that records what it gets and is cancelled on request (or after a number of
// cancellation questions).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <vaviroru2-core/progress.hpp>

namespace vaviroru2_core::testing {

class FakeSink : public BatchProgressSink {
 public:
  void emit(std::string_view job_id, const tessarin_interface::BatchStreamEvent& event) override {
    std::lock_guard lock(mutex_);
    job_ids_.emplace_back(job_id);
    if (auto* p = std::get_if<tessarin_interface::batch_stream_event::Progress>(&event)) fractions_.push_back(p->percentage);
  }
  bool cancelled() const override {
    const int asked = questions_.fetch_add(1) + 1;
    return cancelled_ || (cancel_after_ >= 0 && asked > cancel_after_);
  }

  void cancel() { cancelled_ = true; }
  // Answers yes from the (n + 1)-th question on.
  void cancel_after(int n) { cancel_after_ = n; }
  int questions() const { return questions_; }
  std::vector<double> fractions() const {
    std::lock_guard lock(mutex_);
    return fractions_;
  }
  std::vector<std::string> job_ids() const {
    std::lock_guard lock(mutex_);
    return job_ids_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<double> fractions_;
  std::vector<std::string> job_ids_;
  std::atomic<bool> cancelled_{false};
  std::atomic<int> cancel_after_{-1};
  mutable std::atomic<int> questions_{0};
};

inline std::shared_ptr<FakeSink> fake_sink() { return std::make_shared<FakeSink>(); }

}  // namespace vaviroru2_core::testing
