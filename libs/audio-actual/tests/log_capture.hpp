#pragma once
// Collects the log events of a test.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <base/log.hpp>

namespace audio_actual::testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { previous_ = base::log::set_subscriber(sink_); }
  ~LogCapture() { base::log::set_subscriber(previous_); }

  std::vector<base::log::Event> named(const std::string& name) const {
    std::lock_guard lock(sink_->mutex);
    std::vector<base::log::Event> out;
    for (const auto& e : sink_->events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

 private:
  struct Sink : base::log::Subscriber {
    bool enabled(base::log::Level, std::string_view) const override { return true; }
    void on_event(const base::log::Event& event) override {
      std::lock_guard lock(mutex);
      events.push_back(event);
    }
    mutable std::mutex mutex;
    std::vector<base::log::Event> events;
  };
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<base::log::Subscriber> previous_;
};

inline std::string field(const base::log::Event& e, const std::string& name) {
  for (const auto& f : e.fields) {
    if (f.name != name) continue;
    if (const auto* text = std::get_if<std::string>(&f.value)) return *text;
    return base::log::format_value(f.value);
  }
  return "<absent>";
}

}  // namespace audio_actual::testing
