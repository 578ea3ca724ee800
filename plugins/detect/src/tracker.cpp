#include "detect-plugin/tracker.hpp"

#include <async/clock.hpp>
#include <async/select.hpp>
#include <async/task.hpp>
#include <base/log.hpp>
#include <base/uuid.hpp>

#include <algorithm>

namespace detect_plugin {

namespace {

constexpr std::string_view kTarget = "detect";

async::Task<void> never_runs_out() {
  async::CancelToken never;
  co_await never.cancelled();
}

// Holds the state weakly: when the plugin state goes, the tracker cancels every token and the task ends.
async::Task<void> mic_active_timer_task(host::AppHandle app, std::shared_ptr<std::mutex> mutex,
                                        std::weak_ptr<Processor> weak_processor, DetectEnabled enabled,
                                        InstalledApp mic_app, std::uint64_t generation, async::CancelToken token,
                                        std::uint64_t threshold_secs, std::optional<async::TimePoint> deadline) {
  auto wait = deadline ? async::sleep_until(*deadline) : never_runs_out();
  auto outcome = co_await async::select(token.cancelled(), std::move(wait));
  if (outcome.index() == 0) co_return;
  // The settings file is read before the lock is taken, so no other holder waits on the disk.
  const bool announce = enabled(app);
  std::optional<DetectEvent> event;
  {
    std::lock_guard lock(*mutex);
    auto processor = weak_processor.lock();
    if (!processor || !processor->tracker.finish_mic_active_timer(mic_app.id, generation)) co_return;
    if (announce) {
      event = event::MicDetected{base::new_uuid_v4().value_or(""), {mic_app}, threshold_secs};
    } else {
      base::log::info(kTarget, "skip_mic_detected: detect_disabled", {{"app_id", mic_app.id}});
    }
  }
  if (!event) co_return;
  base::log::info(kTarget, "mic_detected", {{"app_id", mic_app.id}, {"threshold_secs", threshold_secs}});
  emit_detect_event(app, *event);
}

}  // namespace

MicUsageTracker::~MicUsageTracker() { cancel_all_mic_active_timers(); }

void MicUsageTracker::cancel_all_mic_active_timers() {
  for (auto& [id, timer] : timers_) timer.token.cancel();
  timers_.clear();
}

std::uint64_t MicUsageTracker::start_mic_active_timer(const std::string& app_id, async::CancelToken token) {
  const auto generation = next_generation_++;
  auto [it, inserted] = timers_.try_emplace(app_id, Timer{token, generation});
  if (!inserted) {
    it->second.token.cancel();
    it->second = Timer{std::move(token), generation};
  }
  return generation;
}

void MicUsageTracker::cancel_mic_active_timer(const std::string& app_id) {
  auto it = timers_.find(app_id);
  if (it == timers_.end()) return;
  it->second.token.cancel();
  timers_.erase(it);
  base::log::info(kTarget, "cancelled_mic_active_timer", {{"app_id", app_id}});
}

bool MicUsageTracker::finish_mic_active_timer(const std::string& app_id, std::uint64_t generation) {
  auto it = timers_.find(app_id);
  if (it == timers_.end() || it->second.generation != generation) return false;
  timers_.erase(it);
  recently_detected_[app_id] = async::Clock::global().now();
  return true;
}

bool MicUsageTracker::has_pending_timer(const std::string& app_id) const { return timers_.contains(app_id); }

bool MicUsageTracker::was_recently_detected(const std::string& app_id) {
  auto it = recently_detected_.find(app_id);
  if (it == recently_detected_.end()) return false;
  if (async::Clock::global().now() - it->second < kRecentDetection) return true;
  recently_detected_.erase(it);
  return false;
}

const std::vector<std::string_view>& default_ignored_bundle_ids() {
  static const std::vector<std::string_view> kIds = {
      // own applications
      "ai.theosme.brevanto.dev", "ai.theosme.brevanto.stable", "ai.theosme.brevanto.nightly",
      "ai.theosme.brevanto.staging",
      // dictation and voice notes
      "com.electron.wispr-flow", "com.seewillow.WillowMac", "com.superduper.superwhisper",
      "com.prakashjoshipax.VoiceInk", "com.goodsnooze.macwhisper", "com.descript.beachcube", "com.apple.VoiceMemos",
      "com.electron.aqua-voice",
      // code editors and terminals
      "dev.warp.Warp-Stable", "com.exafunction.windsurf", "com.microsoft.VSCode", "com.todesktop.230313mzl4w4u92",
      // screen capture
      "so.cap.desktop", "so.cap.desktop.dev", "com.timpler.screenstudio", "com.loom.desktop",
      "com.obsproject.obs-studio", "pl.maketheweb.cleanshotx", "com.getcleanshot.app-setapp", "com.wulkano.kap",
      "com.wulkano.kap.helper", "net.telestream.screenflow10", "com.techsmith.camtasia", "com.techsmith.camtasia2024",
      "com.TechSmith.Snagit", "com.TechSmith.Snagit2024", "com.apple.QuickTimePlayerX", "com.apple.screenshot.launcher",
      // assistants
      "com.openai.chat", "com.openai.codex", "com.anthropic.claudefordesktop",
      // other
      "com.raycast.macos", "com.apple.garageband10", "com.apple.Sound-Settings.extension"};
  return kIds;
}

bool should_track_app(const Processor& processor, const std::string& app_id) {
  if (processor.ignored_bundle_ids.contains(app_id)) return false;
  if (processor.included_bundle_ids.contains(app_id)) return true;
  const auto& builtin = default_ignored_bundle_ids();
  return std::find(builtin.begin(), builtin.end(), app_id) == builtin.end();
}

void route_detector_event(const host::AppHandle& app, const ProcessorHandle& state, const DetectEnabled& enabled,
                          detect::MicUsageEvent report) {
  if (report.kind == detect::MicUsageEvent::Kind::MicStopped) {
    {
      std::lock_guard lock(*state.mutex);
      for (const auto& stopped : report.apps) state.processor->tracker.cancel_mic_active_timer(stopped.id);
    }
    emit_detect_event(app, event::MicStopped{std::move(report.apps)});
    return;
  }
  if (!enabled(app)) return;
  std::lock_guard lock(*state.mutex);
  auto& processor = *state.processor;
  const auto threshold = processor.mic_active_threshold_secs;
  // The deadline is fixed when the timer is armed (the task may start a moment later); one beyond the
  // clock's range is none: such a timer never runs out.
  std::optional<async::TimePoint> deadline;
  const auto now = async::Clock::global().now();
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(async::TimePoint::max() - now).count();
  if (room > 0 && threshold < static_cast<std::uint64_t>(room))
    deadline = now + std::chrono::seconds(static_cast<std::int64_t>(threshold));
  for (auto& started : report.apps) {
    if (!should_track_app(processor, started.id) || processor.tracker.has_pending_timer(started.id) ||
        processor.tracker.was_recently_detected(started.id))
      continue;
    async::CancelToken token;
    const auto generation = processor.tracker.start_mic_active_timer(started.id, token);
    async::spawn(app.executor(), mic_active_timer_task(app, state.mutex, state.processor, enabled, std::move(started),
                                                       generation, token, threshold, deadline))
        .detach();
  }
}

void set_ignored_bundle_ids(Processor& processor, const std::vector<std::string>& ids) {
  for (const auto& id : ids) processor.tracker.cancel_mic_active_timer(id);
  processor.ignored_bundle_ids = {ids.begin(), ids.end()};
}

void set_included_bundle_ids(Processor& processor, const std::vector<std::string>& ids) {
  std::set<std::string> included(ids.begin(), ids.end());
  for (const auto& id : processor.included_bundle_ids)
    if (!included.contains(id)) processor.tracker.cancel_mic_active_timer(id);
  processor.included_bundle_ids = std::move(included);
}

}  // namespace detect_plugin
