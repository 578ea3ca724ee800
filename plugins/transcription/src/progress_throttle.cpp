#include "transcription-plugin/progress_throttle.hpp"

#include <async/clock.hpp>
#include <async/task.hpp>

namespace transcription_plugin {

std::shared_ptr<ProgressThrottle> ProgressThrottle::create(boost::asio::any_io_executor executor,
                                                           async::Duration interval, Send send,
                                                           std::function<bool()> open) {
  return std::shared_ptr<ProgressThrottle>(
      new ProgressThrottle(std::move(executor), interval, std::move(send), std::move(open)));
}

ProgressThrottle::ProgressThrottle(boost::asio::any_io_executor executor, async::Duration interval, Send send,
                                   std::function<bool()> open)
    : executor_(std::move(executor)), interval_(interval), send_(std::move(send)), open_(std::move(open)) {}

void ProgressThrottle::progress(TranscriptionEvent event) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  const auto now = async::Clock::global().now();
  if (!held_ && !flush_armed_ && (!last_progress_ || now - *last_progress_ >= interval_)) {
    last_progress_ = now;
    send_(event);
    return;
  }
  held_ = std::move(event);
  if (flush_armed_) return;
  flush_armed_ = true;
  const auto due = *last_progress_ + interval_;
  auto flush = [](std::shared_ptr<ProgressThrottle> self, async::TimePoint at) -> async::Task<void> {
    co_await async::sleep_until(at);
    self->flush_due();
  };
  async::spawn(executor_, flush(shared_from_this(), due)).detach();
}

void ProgressThrottle::flush_due() {
  std::lock_guard lock(mutex_);
  flush_armed_ = false;
  if (closed_ || !held_) return;
  auto held = std::move(*held_);
  held_.reset();
  if (!open_()) return;
  last_progress_ = async::Clock::global().now();
  send_(held);
}

void ProgressThrottle::pass(const TranscriptionEvent& event) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // Another stream event (a segment, a result) goes beside the progress; the run's own events after it.
  if (held_ && !std::holds_alternative<batch::Progress>(event)) {
    send_(*held_);
    held_.reset();
  }
  send_(event);
}

void ProgressThrottle::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  held_.reset();
}

}  // namespace transcription_plugin
