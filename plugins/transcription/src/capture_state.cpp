#include "transcription-plugin/capture_state.hpp"

#include <algorithm>
#include <unordered_set>

namespace transcription_plugin {

void apply_segment_delta(std::vector<transcript::LiveTranscriptSegment>& segments,
                         transcript::LiveTranscriptSegmentDelta delta) {
  {
    std::unordered_set<std::string_view> gone(delta.removed_ids.begin(), delta.removed_ids.end());
    for (const auto& segment : delta.upserts) gone.insert(segment.id);
    std::erase_if(segments, [&](const auto& segment) { return gone.contains(segment.id); });
  }
  segments.insert(segments.end(), std::make_move_iterator(delta.upserts.begin()),
                  std::make_move_iterator(delta.upserts.end()));
  std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
    if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
    if (a.end_ms != b.end_ms) return a.end_ms < b.end_ms;
    return a.id < b.id;
  });
  if (segments.size() > kLiveSegmentLimit)
    segments.erase(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(segments.size() - kLiveSegmentLimit));
}

void LiveTranscriptStore::record_started(const std::string& session_id, bool requested, bool active) {
  std::lock_guard lock(state_->mutex);
  auto& entry = state_->entries[session_id];
  entry.requested_live_transcription = requested;
  entry.live_transcription_active = active;
}

void LiveTranscriptStore::record_isolation(const std::string& session_id, bool isolated) {
  std::lock_guard lock(state_->mutex);
  auto& entry = state_->entries[session_id];
  entry.mic_isolated = entry.mic_isolated.value_or(true) && isolated;
}

void LiveTranscriptStore::record_segment_delta(const std::string& session_id,
                                               transcript::LiveTranscriptSegmentDelta delta) {
  std::lock_guard lock(state_->mutex);
  apply_segment_delta(state_->entries[session_id].segments, std::move(delta));
}

std::optional<LiveTranscriptEntry> LiveTranscriptStore::take(const std::string& session_id) {
  std::lock_guard lock(state_->mutex);
  auto found = state_->entries.find(session_id);
  if (found == state_->entries.end()) return std::nullopt;
  auto entry = std::move(found->second);
  state_->entries.erase(found);
  return entry;
}

std::optional<LiveTranscriptEntry> LiveTranscriptStore::find(const std::string& session_id) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->entries.find(session_id);
  if (found == state_->entries.end()) return std::nullopt;
  return found->second;
}

void SessionMicIsolation::record(const std::string& session_id, std::optional<bool> isolated) {
  std::lock_guard lock(state_->mutex);
  if (isolated) state_->values[session_id] = *isolated;
  else state_->values.erase(session_id);
}

std::optional<bool> SessionMicIsolation::get(const std::string& session_id) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->values.find(session_id);
  if (found == state_->values.end()) return std::nullopt;
  return found->second;
}

bool AudioCleanupStatus::is_cleanup_message(std::string_view text) {
  return text.starts_with("audio_deletion_failed:") || text.starts_with("audio_recovery_failed:") ||
         text == "audio_deletion_completed" || text == "audio_recovery_completed";
}

void AudioCleanupStatus::record(const std::string& session_id, std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->statuses[session_id] = std::move(message);
}

std::map<std::string, std::string> AudioCleanupStatus::snapshot() const {
  std::lock_guard lock(state_->mutex);
  return state_->statuses;
}

void AudioCleanupStatus::acknowledge(const std::string& session_id, const std::string& message) {
  std::lock_guard lock(state_->mutex);
  auto found = state_->statuses.find(session_id);
  if (found != state_->statuses.end() && found->second == message) state_->statuses.erase(found);
}

}  // namespace transcription_plugin
