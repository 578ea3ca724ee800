#include "transcription-plugin/capture_state.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace transcription_plugin {

namespace {

bool segment_before(const transcript::LiveTranscriptSegment& a, const transcript::LiveTranscriptSegment& b) {
  if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
  if (a.end_ms != b.end_ms) return a.end_ms < b.end_ms;
  return a.id < b.id;
}

}  // namespace

void apply_segment_delta(std::vector<transcript::LiveTranscriptSegment>& segments,
                         transcript::LiveTranscriptSegmentDelta delta) {
  {
    // The ids that go, sorted in a list kept by the thread (a delta names a few).
    thread_local std::vector<std::string_view> gone;
    gone.assign(delta.removed_ids.begin(), delta.removed_ids.end());
    for (const auto& segment : delta.upserts) gone.push_back(segment.id);
    std::sort(gone.begin(), gone.end());
    // A replaced segment's storage serves the next rebuild.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (std::binary_search(gone.begin(), gone.end(), std::string_view(segments[i].id))) {
        transcript::RecycledSegments::give_back(std::move(segments[i]));
        continue;
      }
      if (kept != i) segments[kept] = std::move(segments[i]);
      ++kept;
    }
    segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(kept), segments.end());
    gone.clear();
  }
  if (std::is_sorted(segments.begin(), segments.end(), segment_before)) {
    // The list as this leaves it: each upsert goes after the segments it does not come before, which
    // is where the stable sort below puts it, without the sort's buffer.
    for (auto& upsert : delta.upserts) {
      const auto at = std::upper_bound(segments.begin(), segments.end(), upsert, segment_before);
      segments.insert(at, std::move(upsert));
    }
  } else {
    segments.insert(segments.end(), std::make_move_iterator(delta.upserts.begin()),
                    std::make_move_iterator(delta.upserts.end()));
    std::stable_sort(segments.begin(), segments.end(), segment_before);
  }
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
