#pragma once
// Scripted stand-ins for the stream loop's collaborators, on the paused clock: a response source fed by
// the test, a finalize handle that counts its requests, and a listener that acknowledges after a set
// delay (or drops the reply), writing what it saw with the time it saw it.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <actor/actor.hpp>
#include <async/clock.hpp>
#include <async/notify.hpp>
#include <deque>
#include <async/select.hpp>
#include <base/log.hpp>

#include "listener/response_source.hpp"
#include "listener/finalize.hpp"
#include "listener/stream_loop.hpp"

namespace listener::testing {

using namespace std::chrono_literals;
using tessarin_interface::StreamResponse;
using tessarin_interface::TranscriptResponse;

inline StreamResponse transcript(std::string text, double start = 0, bool from_finalize = false) {
  TranscriptResponse t;
  t.start = start;
  t.duration = 1;
  t.is_final = true;
  t.from_finalize = from_finalize;
  tessarin_interface::StreamAlternatives alternative;
  alternative.transcript = std::move(text);
  alternative.words.push_back({alternative.transcript, start, start + 0.5, 1.0, std::nullopt, std::nullopt, std::nullopt});
  t.channel.alternatives.push_back(std::move(alternative));
  return t;
}

inline std::string text_of(const StreamResponse& response) {
  const auto* t = std::get_if<TranscriptResponse>(&response);
  if (!t) return "<other>";
  return t->channel.alternatives.empty() ? "" : t->channel.alternatives[0].transcript;
}

inline std::vector<std::string> texts_of(const std::vector<StreamResponse>& responses) {
  std::vector<std::string> out;
  for (const auto& r : responses) out.push_back(text_of(r));
  return out;
}

inline double seconds_since(async::TimePoint t0) {
  return std::chrono::duration<double>(async::Clock::global().now() - t0).count();
}

// Items are pushed by the test (with `feed`), the end by `end`.
class ScriptedSource final : public ResponseSource {
 public:
  void feed(ResponseItem item) {
    items_.push_back(std::move(item));
    arrived_.notify_one();
  }
  void end() {
    ended_ = true;
    arrived_.notify_one();
  }

  async::Task<std::optional<ResponseItem>> next() override {
    while (items_.empty() && !ended_) co_await arrived_.notified();
    co_return std::move(*take());
  }
  async::Task<bool> ready_within(async::TimePoint deadline) override {
    for (;;) {
      if (!items_.empty() || ended_) co_return true;
      if (async::Clock::global().now() >= deadline) co_return false;
      auto arrived = arrived_.notified();
      auto timer = async::sleep_until(deadline);
      (void)co_await async::select_fair(std::move(arrived), std::move(timer));
    }
  }
  std::optional<std::optional<ResponseItem>> take() override {
    if (!items_.empty()) {
      auto item = std::move(items_.front());
      items_.pop_front();
      return std::optional<ResponseItem>(std::move(item));
    }
    if (ended_) return std::optional<ResponseItem>{};
    return std::nullopt;
  }

 private:
  std::deque<ResponseItem> items_;  // the paused runtime has one thread
  bool ended_ = false;
  async::Notify arrived_;
};

class CountingHandle final : public FinalizeHandle {
 public:
  explicit CountingHandle(std::uint64_t expected, async::Duration takes = {}) : expected_(expected), takes_(takes) {}
  async::Task<void> request_finalize() override {
    ++requests;
    if (takes_ > async::Duration{}) co_await async::sleep(takes_);
  }
  std::uint64_t expected_count() const override { return expected_; }
  int requests = 0;

 private:
  std::uint64_t expected_;
  async::Duration takes_;
};

class ScriptedListener final : public StreamLoopListener {
 public:
  async::Duration ack_delay{};
  bool drop_replies = false;
  std::vector<std::string> seen;  // "<text>@<seconds>", "error: ...", "ended", "timeout", "killed"
  async::TimePoint t0 = async::Clock::global().now();

  std::string at() const { return "@" + std::to_string(static_cast<int>(seconds_since(t0) * 10 + 0.5)); }

  async::Task<Delivery> deliver(StreamResponse response, async::Duration limit) override {
    seen.push_back(text_of(response) + at());
    delivered.push_back(std::move(response));
    if (drop_replies) co_return Delivery::gone;
    if (ack_delay > limit) {
      co_await async::sleep(limit);
      co_return Delivery::timed_out;
    }
    co_await async::sleep(ack_delay);
    co_return Delivery::acknowledged;
  }
  void stream_error(std::string text) override { seen.push_back("error: " + text); }
  void stream_ended() override { seen.push_back("ended"); }
  void stream_timeout() override { seen.push_back("timeout" + at()); }
  void kill() override { seen.push_back("killed"); }

  std::vector<StreamResponse> delivered;
};

// How a watched actor ended: its stop reason once a supervision notice other than "started" came.
struct Ended {
  std::mutex mutex;
  std::optional<std::optional<std::string>> reason;
};

// A supervisor that only records its child's end.
struct Watcher : actor::Actor<std::monostate, std::shared_ptr<Ended>, std::shared_ptr<Ended>> {
  async::Task<actor::Result<std::shared_ptr<Ended>>> on_start(actor::ActorRef<std::monostate>,
                                                              std::shared_ptr<Ended> e) override {
    co_return e;
  }
  async::Task<actor::Result<>> handle(actor::ActorRef<std::monostate>, std::monostate, std::shared_ptr<Ended>&) override {
    co_return actor::Result<>{};
  }
  async::Task<actor::Result<>> handle_supervision(actor::ActorRef<std::monostate>, actor::SupervisionEvent event,
                                                  std::shared_ptr<Ended>& e) override {
    if (event.kind != actor::SupervisionEvent::Kind::started) {
      std::lock_guard lock(e->mutex);
      e->reason = event.reason;
    }
    co_return actor::Result<>{};
  }
};

// Installs a capturing log subscriber for a test's lifetime.
class CapturedLog {
 public:
  CapturedLog() : capture_(std::make_shared<base::log::CapturingSubscriber>()) {
    previous_ = base::log::set_subscriber(capture_);
  }
  ~CapturedLog() { base::log::set_subscriber(previous_); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : capture_->events()) {
      if (e.target == kStreamLogTarget) out.push_back(e.name);
    }
    return out;
  }
  std::vector<base::log::Event> events() const { return capture_->events(); }

 private:
  std::shared_ptr<base::log::CapturingSubscriber> capture_;
  std::shared_ptr<base::log::Subscriber> previous_;
};

}  // namespace listener::testing
