#include "device-monitor/monitor.hpp"

#include <async/clock.hpp>
#include <base/log.hpp>

namespace device_monitor {

namespace {

using namespace std::chrono_literals;

constexpr auto kIdleWake = 60s;

void debounce(EventChannel::Receiver raw, EventChannel::Sender sink, async::Duration delay) {
  DebounceQueue queue(delay);
  auto deliver = [&](std::vector<DeviceEvent> events) {
    for (auto& e : events) (void)sink.send(std::move(e));  // a failed send loses the event
  };
  for (;;) {
    deliver(queue.take_due(async::Clock::global().now()));
    const auto now = async::Clock::global().now();
    const auto deadline = queue.next_deadline().value_or(now + kIdleWake);
    // Woken by an event, the watcher's end or the deadline only (a test pauses the clock before it starts
    // the monitor).
    auto [outcome, event] = raw.recv_until(deadline, kIdleWake);
    if (outcome == EventChannel::Outcome::closed) break;
    if (outcome == EventChannel::Outcome::value) deliver(queue.insert(async::Clock::global().now(), std::move(*event)));
  }
  deliver(queue.take_due(async::Clock::global().now()));  // what is not yet due is dropped
}

void forward(EventChannel::Receiver raw, EventChannel::Sender sink) {
  while (auto event = raw.recv()) {
    if (!sink.send(std::move(*event))) return;
  }
}

}  // namespace

std::vector<DeviceEvent> DebounceQueue::take_due(async::TimePoint now) {
  std::vector<DeviceEvent> due;
  while (!pending_.empty() && pending_.front().deadline <= now) {
    due.push_back(std::move(pending_.front().event));
    pending_.pop_front();
  }
  return due;
}

std::vector<DeviceEvent> DebounceQueue::insert(async::TimePoint now, DeviceEvent event) {
  // Due entries of any kind go out first; only a pending entry of the same kind is replaced.
  auto due = take_due(now);
  std::erase_if(pending_, [&](const Entry& e) { return e.event.index() == event.index(); });
  pending_.push_back({now + delay_, std::move(event)});
  return due;
}

std::optional<async::TimePoint> DebounceQueue::next_deadline() const {
  if (pending_.empty()) return std::nullopt;
  return pending_.front().deadline;
}

void DeviceMonitorHandle::stop() {
  if (stop_) {
    stop_->send(std::monostate{});
    stop_.reset();
  }
  if (watcher_.joinable()) watcher_.join();
}

DeviceMonitorHandle start_device_monitor(EventChannel::Sender sink, std::optional<async::Duration> delay,
                                         Watcher watcher) {
  auto [raw_tx, raw_rx] = EventChannel::make(3);
  auto [stop_tx, stop_rx] = StopChannel::make();
  if (delay) {
    std::thread([raw = std::move(raw_rx), sink = std::move(sink), d = *delay]() mutable {
      debounce(std::move(raw), std::move(sink), d);
    }).detach();
  } else {
    std::thread([raw = std::move(raw_rx), sink = std::move(sink)]() mutable {
      forward(std::move(raw), std::move(sink));
    }).detach();
  }
  std::thread watching([watcher = std::move(watcher), stop = std::move(stop_rx), raw = std::move(raw_tx)]() mutable {
    try {
      watcher(std::move(stop), std::move(raw));
    } catch (...) {
      base::log::error("device_monitor::linux", "device_watcher_failed");
    }
  });
  return DeviceMonitorHandle(std::move(stop_tx), std::move(watching));
}

}  // namespace device_monitor
