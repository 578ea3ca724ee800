#pragma once
// The device-change monitor: a watcher thread turns the audio server's change notifications into
// events on a raw channel of 3; a debouncer thread delivers each kind of change once it has been quiet
// for the delay (or, without a delay, a forwarder passes them on), with a blocking send into the
// caller's sink. Waits measure time on async::Clock.
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <variant>

#include <async/core.hpp>
#include <audio-actual/thread_channel.hpp>

namespace device_monitor {

struct DefaultInputChanged {
  bool operator==(const DefaultInputChanged&) const = default;
};
struct DefaultOutputChanged {
  std::optional<bool> headphone;  // whether the new default output is a headphone, when known
  bool operator==(const DefaultOutputChanged&) const = default;
};
struct DeviceListChanged {
  bool operator==(const DeviceListChanged&) const = default;
};
using DeviceEvent = std::variant<DefaultInputChanged, DefaultOutputChanged, DeviceListChanged>;

using EventChannel = audio_actual::ThreadChannel<DeviceEvent>;
using StopChannel = audio_actual::ThreadChannel<std::monostate>;

// The pending events of the debouncer, oldest first, one per kind.
class DebounceQueue {
 public:
  explicit DebounceQueue(async::Duration delay) : delay_(delay) {}
  // The entries due at `now`, removed in order.
  std::vector<DeviceEvent> take_due(async::TimePoint now);
  // Queues `event` for now + delay in place of a pending event of its kind; returns the entries that
  // were already due, to be sent first.
  std::vector<DeviceEvent> insert(async::TimePoint now, DeviceEvent event);
  std::optional<async::TimePoint> next_deadline() const;

 private:
  struct Entry {
    async::TimePoint deadline;
    DeviceEvent event;
  };
  async::Duration delay_;
  std::deque<Entry> pending_;
};

// Runs until `stop` ends (a message or the sender gone), sending what it sees into `raw`.
using Watcher = std::function<void(StopChannel::Receiver stop, EventChannel::Sender raw)>;

// Watches the PulseAudio server: sinks and sources added or removed, a new default sink or source.
Watcher pulse_watcher();

class DeviceMonitorHandle {
 public:
  DeviceMonitorHandle(StopChannel::Sender stop, std::thread watcher)
      : stop_(std::move(stop)), watcher_(std::move(watcher)) {}
  DeviceMonitorHandle(DeviceMonitorHandle&&) = default;
  DeviceMonitorHandle& operator=(DeviceMonitorHandle&&) = default;
  ~DeviceMonitorHandle() { stop(); }
  // Stops the watcher and waits for it; a second stop does nothing.
  void stop();

 private:
  std::optional<StopChannel::Sender> stop_;
  std::thread watcher_;
};

// Starts the watcher and the debouncer (with a delay) or the forwarder (without).
DeviceMonitorHandle start_device_monitor(EventChannel::Sender sink, std::optional<async::Duration> delay,
                                         Watcher watcher = pulse_watcher());

}  // namespace device_monitor
