#pragma once
// The microphone-usage tracker: a timer per application that starts holding the microphone; when it
// runs out (the threshold, 15 s unless the front end sets another) while the user's switch is on, the
// application is announced once as micDetected and then left alone for 600 s. Stops, list changes and
// newer timers cancel a pending one. `Processor` is the plugin's state behind one lock, which is never
// held across a wait or while the settings file is read.
#include "detect-plugin/events.hpp"

#include <async/cancel.hpp>
#include <async/core.hpp>
#include <detect/mic/usage.hpp>
#include <host/app_handle.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace detect_plugin {

inline constexpr std::chrono::seconds kRecentDetection{600};

class MicUsageTracker {
 public:
  ~MicUsageTracker();  // cancels every pending timer
  // Cancels and forgets every pending timer (when the application ends).
  void cancel_all_mic_active_timers();

  // Registers a timer for the id under a new generation; a replaced one is cancelled.
  std::uint64_t start_mic_active_timer(const std::string& app_id, async::CancelToken token);
  // Cancels and removes the id's timer (logged "cancelled_mic_active_timer"); nothing without one.
  void cancel_mic_active_timer(const std::string& app_id);
  // Claims the id's timer of that generation: removes it and starts the 600 s pause. False when the
  // timer was cancelled or replaced meanwhile.
  bool finish_mic_active_timer(const std::string& app_id, std::uint64_t generation);
  bool has_pending_timer(const std::string& app_id) const;
  // A detection younger than 600 s; an older entry is removed.
  bool was_recently_detected(const std::string& app_id);

 private:
  struct Timer {
    async::CancelToken token;
    std::uint64_t generation = 0;
  };
  std::map<std::string, Timer> timers_;
  std::uint64_t next_generation_ = 0;
  std::map<std::string, async::TimePoint> recently_detected_;
};

struct Processor {
  std::set<std::string> ignored_bundle_ids;
  std::set<std::string> included_bundle_ids;
  bool respect_do_not_disturb = false;
  MicUsageTracker tracker;
  std::uint64_t mic_active_threshold_secs = 15;
};

// The shared handle the plugin manages: the state and its one lock.
struct ProcessorHandle {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<Processor> processor = std::make_shared<Processor>();
};

// Whether the user wants meeting detection's prompts (the settings' "notification"."detect").
using DetectEnabled = std::function<bool(const host::AppHandle&)>;

// The 38 application ids left out by default, group by group.
const std::vector<std::string_view>& default_ignored_bundle_ids();
// Ignored beats included; included lifts an id off the built-in list.
bool should_track_app(const Processor& processor, const std::string& app_id);

// One detector report: a start arms timers for the tracked applications (nothing when the switch is
// off); a stop cancels their timers and announces micStopped with the report's applications.
void route_detector_event(const host::AppHandle& app, const ProcessorHandle& state, const DetectEnabled& enabled,
                          detect::MicUsageEvent report);

void set_ignored_bundle_ids(Processor& processor, const std::vector<std::string>& ids);
void set_included_bundle_ids(Processor& processor, const std::vector<std::string>& ids);

}  // namespace detect_plugin
