#pragma once
// A private connection to the PulseAudio server (or PipeWire's pulse server): one mainloop and one
// context, driven only by the thread that owns the connection, so a slow server blocks only that
// thread. Every wait is time-limited and, when a stop flag is given, ends early once it is set.
//
//   auto pulse = pulse::Connection::open("brevanto");
//   if (!pulse) return fail((*pulse).error());
//   auto sinks = (*pulse)->sinks();
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pa_context;
struct pa_mainloop;
struct pa_operation;

namespace pulse {

using Duration = std::chrono::milliseconds;
inline constexpr Duration kDefaultLimit{5000};

struct ServerInfo {
  std::string default_sink;
  std::string default_source;
};

// What the device code reads of a sink or a source.
struct DeviceInfo {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  std::string driver;                      // e.g. "module-null-sink.c"
  std::map<std::string, std::string> properties;  // "device.bus", "device.form_factor", ...
  std::optional<float> volume;             // average over the channels, 1.0 = PA_VOLUME_NORM
  bool muted = false;
  std::optional<int> active_port_type;     // pa_device_port_type_t when the server knows it
  std::string active_port_name;
  std::uint32_t sample_rate = 0;
  std::uint8_t channels = 0;
  std::uint32_t sample_format = 0;          // pa_sample_format_t
  bool is_monitor = false;                 // a source that is the monitor of a sink
  std::string monitor_source;              // sinks: the name of their monitor source
  std::uint32_t owner_module = 0xFFFFFFFFu;
};

// Collects one listing (internal).
struct ListState {
  std::vector<DeviceInfo> items;
  bool done = false;
  bool failed = false;
};

struct SinkInputInfo {
  std::uint32_t index = 0;
  std::uint32_t sink = 0;
  bool corked = false;
  std::optional<std::int64_t> process_id;  // "application.process.id"
};

// A recording stream (a source output) and the application that holds it, as its proplist names it.
struct SourceOutputInfo {
  std::uint32_t index = 0;
  std::uint32_t source = 0;
  bool corked = false;
  std::optional<std::int64_t> process_id;          // "application.process.id"
  std::optional<std::string> process_binary;       // "application.process.binary"
  std::optional<std::string> application_name;     // "application.name"
};

// What Connection::open fails with when the server does not answer in time.
inline constexpr std::string_view kConnectTimedOut = "timed out connecting to the audio server";
// What Connection::open fails with when no sound server runs at its address (the server refuses the
// connection, or its socket is not there). Callers hand it on as it is: it is the one mark by which
// the front end tells the user that the sound server is not running.
inline constexpr std::string_view kServerNotRunning = "sound_server_not_running";

class Connection {
 public:
  // Connects with the client name; fails with the server's error text (or kConnectTimedOut, or
  // kServerNotRunning).
  static std::expected<std::unique_ptr<Connection>, std::string> open(std::string_view client_name,
                                                                      Duration limit = kDefaultLimit,
                                                                      const std::atomic<bool>* stop = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_context* context() const { return context_; }
  pa_mainloop* mainloop() const { return mainloop_; }

  // Dispatches server events until `done()` holds; false on the time limit, the stop flag or a failed
  // context.
  bool run_until(const std::function<bool()>& done, Duration limit = kDefaultLimit);
  // Waits at most `limit` for one batch of events and dispatches it; false when the context failed.
  bool iterate(Duration limit);
  // Waits without a time limit for one batch of events and dispatches it; returns without waiting once
  // `interrupted` is set. The thread that sets it calls wake() next, which ends a wait already begun.
  // false when the context failed.
  bool iterate_until_interrupted(const std::atomic<bool>& interrupted);
  // Any thread: ends the owning thread's current wait for events, or its next one.
  void wake() const;
  // Dispatches, without waiting, what the server sent meanwhile: all of it in one wake-up of the
  // owning thread. Bounded (a deferred event of the library's may be due on every pass).
  void dispatch_pending(int max_passes = 64);
  // Waits for an operation to finish (and unrefs it); false as run_until.
  bool wait(pa_operation* operation, Duration limit = kDefaultLimit);

  bool healthy() const;
  // The text of the context's last error ("Connection terminated", "No such entity", ...).
  std::string last_error() const;

  std::expected<ServerInfo, std::string> server_info();
  std::expected<std::vector<DeviceInfo>, std::string> sinks();
  std::expected<std::vector<DeviceInfo>, std::string> sources();
  std::expected<std::vector<SinkInputInfo>, std::string> sink_inputs();
  std::expected<std::vector<SourceOutputInfo>, std::string> source_outputs();
  std::expected<void, std::string> set_default_sink(const std::string& name);
  std::expected<void, std::string> set_default_source(const std::string& name);

 private:
  std::expected<std::vector<DeviceInfo>, std::string> finish_list(pa_operation* operation, ListState& state);
  Connection(pa_mainloop* mainloop, pa_context* context, const std::atomic<bool>* stop)
      : mainloop_(mainloop), context_(context), stop_(stop) {}

  pa_mainloop* mainloop_;
  pa_context* context_;
  const std::atomic<bool>* stop_;
};

}  // namespace pulse
