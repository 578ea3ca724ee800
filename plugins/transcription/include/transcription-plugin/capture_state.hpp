#pragma once
// The plugin-wide records the capture runtime keeps up to date. Each is a handle: copies share one
// value, guarded by its own lock, so the managed state and the runtime object hold the same instance.
#include <transcript/live_segments.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace transcription_plugin {

inline constexpr std::size_t kLiveSegmentLimit = 200;

struct LiveTranscriptEntry {
  std::vector<transcript::LiveTranscriptSegment> segments;  // by start, end, id; at most 200
  bool requested_live_transcription = false;
  bool live_transcription_active = false;
  std::optional<bool> mic_isolated;  // AND of every report; none before the first
};

// Applies a segment delta: removed and re-sent ids go, the upserts are appended, the list is sorted by
// (start_ms, end_ms, id) and cut to the 200 latest. The upserts are moved in.
void apply_segment_delta(std::vector<transcript::LiveTranscriptSegment>& segments,
                         transcript::LiveTranscriptSegmentDelta delta);

// The live transcript of each session, from its first report until its stop.
class LiveTranscriptStore {
 public:
  // Sets the two flags of the session's entry (creating it); segments and isolation stay.
  void record_started(const std::string& session_id, bool requested, bool active);
  void record_isolation(const std::string& session_id, bool isolated);
  void record_segment_delta(const std::string& session_id, transcript::LiveTranscriptSegmentDelta delta);
  // Removes the session's entry and returns it.
  std::optional<LiveTranscriptEntry> take(const std::string& session_id);
  std::optional<LiveTranscriptEntry> find(const std::string& session_id) const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::unordered_map<std::string, LiveTranscriptEntry> entries;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The microphone-isolation result of each stopped session (kept in memory).
class SessionMicIsolation {
 public:
  // Stores the value, or forgets the session when it is unknown.
  void record(const std::string& session_id, std::optional<bool> isolated);
  std::optional<bool> get(const std::string& session_id) const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::unordered_map<std::string, bool> values;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The latest audio clean-up message per session id ("" for the clean-up at start).
class AudioCleanupStatus {
 public:
  // True for the texts that are clean-up outcomes: "audio_deletion_failed:..." and
  // "audio_recovery_failed:..." with any detail, and exactly "audio_deletion_completed" or
  // "audio_recovery_completed".
  static bool is_cleanup_message(std::string_view text);

  void record(const std::string& session_id, std::string message);
  std::map<std::string, std::string> snapshot() const;
  // Removes the session's status when it is exactly `message`.
  void acknowledge(const std::string& session_id, const std::string& message);

 private:
  struct State {
    mutable std::mutex mutex;
    std::map<std::string, std::string> statuses;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Whether a capture start pauses other applications' media; on at start.
class MediaPauseEnabled {
 public:
  bool get() const { return flag_->load(); }
  void set(bool enabled) { flag_->store(enabled); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace transcription_plugin
