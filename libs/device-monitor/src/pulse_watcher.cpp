// Watching the PulseAudio server's sinks, sources and defaults through its subscription.
#include <pulse/pulseaudio.h>

#include <async/clock.hpp>
#include <base/log.hpp>
#include <pulse/connection.hpp>

#include "device-monitor/monitor.hpp"

namespace device_monitor {

namespace {

constexpr const char* kTarget = "device_monitor::linux";
constexpr int kPortHeadphones = 3;  // PA_DEVICE_PORT_TYPE_HEADPHONES
constexpr int kPortHeadset = 6;     // PA_DEVICE_PORT_TYPE_HEADSET

struct Watch {
  bool list_changed = false;
  bool server_changed = false;
};

std::optional<bool> is_headphone(pulse::Connection& pulse, const std::string& sink) {
  auto sinks = pulse.sinks();
  if (!sinks) return std::nullopt;
  for (const auto& s : *sinks) {
    if (s.name != sink || !s.active_port_type || *s.active_port_type == 0) continue;
    return *s.active_port_type == kPortHeadphones || *s.active_port_type == kPortHeadset;
  }
  return std::nullopt;
}

void watch_pulse(StopChannel::Receiver stop, EventChannel::Sender raw) {
  std::atomic<bool> stopping{false};
  auto connection = pulse::Connection::open("Brevanto device monitor", pulse::kDefaultLimit, &stopping);
  if (!connection) {
    base::log::warn(kTarget, "device_monitoring_unavailable", {{"error", connection.error()}});
    stop.recv();
    return;
  }
  auto& pulse = **connection;
  auto server = pulse.server_info();
  std::string default_sink = server ? server->default_sink : "";
  std::string default_source = server ? server->default_source : "";
  Watch watch;
  pa_context_set_subscribe_callback(
      pulse.context(),
      [](pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* user) {
        auto* w = static_cast<Watch*>(user);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) w->server_changed = true;
        else if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE) w->list_changed = true;
      },
      &watch);
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                        PA_SUBSCRIPTION_MASK_SERVER);
  if (!pulse.wait(pa_context_subscribe(pulse.context(), mask, nullptr, nullptr))) {
    base::log::warn(kTarget, "device_monitoring_unavailable", {{"error", pulse.last_error()}});
    stop.recv();
    return;
  }
  // The loop sleeps until the server sends something or the stop comes: the stopping thread's message
  // wakes it. Removed before the connection goes.
  std::atomic<bool> stop_sent{false};
  stop.on_send([&] {
    stop_sent = true;
    pulse.wake();
  });
  struct RemoveHook {
    StopChannel::Receiver& stop;
    ~RemoveHook() { stop.on_send(nullptr); }
  } remove_hook{stop};
  for (;;) {
    auto [outcome, message] = stop.recv_until(async::Clock::global().now());
    if (outcome != StopChannel::Outcome::timed_out) return;
    if (!pulse.iterate_until_interrupted(stop_sent)) {
      base::log::warn(kTarget, "device_monitoring_lost", {{"error", pulse.last_error()}});
      stop.recv();
      return;
    }
    if (watch.list_changed) {
      watch.list_changed = false;
      if (!raw.send(DeviceListChanged{})) return;
    }
    if (watch.server_changed) {
      watch.server_changed = false;
      auto now = pulse.server_info();
      if (!now) continue;
      if (now->default_source != default_source) {
        default_source = now->default_source;
        if (!raw.send(DefaultInputChanged{})) return;
      }
      if (now->default_sink != default_sink) {
        default_sink = now->default_sink;
        if (!raw.send(DefaultOutputChanged{is_headphone(pulse, default_sink)})) return;
      }
    }
  }
}

}  // namespace

Watcher pulse_watcher() { return watch_pulse; }

}  // namespace device_monitor
