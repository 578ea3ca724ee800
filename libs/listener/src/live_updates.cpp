#include "listener/live_updates.hpp"

#include <cmath>
#include <limits>

#include <base/log.hpp>
#include <transcript/ingest.hpp>

namespace listener {

using tessarin_interface::StreamResponse;
using tessarin_interface::TranscriptResponse;

namespace {

// Channels given whole to one person.
std::optional<transcript::SegmentOptions> speaker_scope_from_assignments(
    const std::vector<transcript::IdentityAssignment>& assignments) {
  transcript::SegmentOptions options;
  for (const auto& assignment : assignments) {
    if (const auto* channel = std::get_if<transcript::ChannelScope>(&assignment.scope)) {
      if (!options.single_speaker_channels) options.single_speaker_channels.emplace();
      options.single_speaker_channels->push_back(channel->channel);
    }
  }
  return options;
}

std::int64_t to_millis(double seconds) {
  const double ms = seconds * 1000.0;
  if (std::isnan(ms)) return 0;
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

bool is_empty_final(const TranscriptResponse& t) {
  return t.is_final && t.duration > 0 && !t.channel.alternatives.empty() &&
         t.channel.alternatives[0].transcript.empty() && t.channel.alternatives[0].words.empty();
}

void relabel_channel(StreamResponse& response, ChannelMode mode) {
  auto* t = std::get_if<TranscriptResponse>(&response);
  if (!t || t->channel_index.empty()) return;
  auto& first = t->channel_index[0];
  if ((mode == ChannelMode::MicOnly && first == 0) || (mode == ChannelMode::SpeakerOnly && first == 1)) first = 2;
}

}  // namespace

transcript::LiveTranscriptState new_live_transcript_state(const std::string& adapter_name,
                                                          std::vector<transcript::IdentityAssignment> assignments) {
  transcript::LiveTranscriptState state;
  const auto profile = transcript::live_provider_profile(adapter_name);
  state.provider_id = adapter_name;
  state.normalizer.profile = profile;
  transcript::configure_for_profile(state.tracker, profile);
  state.tracker.continue_held_word = !transcript::provider_sends_whole_words(adapter_name);
  state.segments.collect_options = speaker_scope_from_assignments(assignments);
  state.segments.assignments = std::move(assignments);
  return state;
}

std::optional<transcript::LiveTranscriptSegmentDelta> reassign_live_speakers(
    transcript::LiveTranscriptState& state, std::vector<transcript::IdentityAssignment> assignments) {
  state.segments.collect_options = speaker_scope_from_assignments(assignments);
  state.segments.assignments = std::move(assignments);
  return transcript::refresh_live_segments(state);
}

transcript::LiveTranscriptState prepare_live_transcript(LiveTranscriptSlot& slot, const std::string& adapter_name,
                                                        const std::vector<transcript::IdentityAssignment>& assignments,
                                                        TranscriptSink& sink, const std::string& session_id) {
  std::optional<transcript::LiveTranscriptState> taken;
  {
    std::lock_guard lock(slot.mutex);
    taken.swap(slot.state);
  }
  if (taken && taken->provider_id == adapter_name) {
    if (auto segments = reassign_live_speakers(*taken, assignments)) sink.emit_segment_delta(session_id, std::move(*segments));
    return std::move(*taken);
  }
  return new_live_transcript_state(adapter_name, assignments);
}

std::optional<transcript::TranscriptDelta> ingest_live_words(transcript::LiveTranscriptState& state,
                                                             StreamResponse response) {
  transcript::normalize_live_words(state.normalizer, response);
  std::optional<transcript::TranscriptDelta> delta;
  const auto* t = std::get_if<TranscriptResponse>(&response);
  if (t && state.normalizer.profile == transcript::LiveProviderProfile::Nari && is_empty_final(*t)) {
    const std::int32_t channel = t->channel_index.empty() ? 0 : t->channel_index[0];
    delta = transcript::clear_partials_in_range(state.tracker, channel, to_millis(t->start),
                                                to_millis(t->start + t->duration));
  } else {
    delta = transcript::ingest_live_response(state.tracker, response);
  }
  return delta;
}

std::optional<DegradedError> handle_stream_response(ResponseContext& context, StreamResponse response,
                                                    async::TimePoint now) {
  context.watchdog.touch_response(now);
  if (const auto* error = std::get_if<tessarin_interface::ErrorResponse>(&response)) {
    const auto code = error->error_code ? std::to_string(*error->error_code) : std::string();
    base::log::error(kListenerLogTarget, "stream_provider_error",
                     {{"message", "stream_provider_error"},
                      {"error.code", error->error_code ? code : std::string("unknown")},
                      {"error.message", error->error_message},
                      {"corvane.stt.provider.name", error->provider}});
    context.sink.emit_connection_error(context.session_id, "[" + error->provider + "] " + error->error_message +
                                                               " (code: " + (error->error_code ? code : "none") + ")");
    return degraded_from_provider_error(*error);
  }
  relabel_channel(response, context.channel_mode);
  auto words = ingest_live_words(context.transcript, std::move(response));
  if (!words) return std::nullopt;
  context.watchdog.record_progress(*words, now);
  // The words go out before the segment window is rebuilt: for a long segment the rebuild is most of
  // the work, and the words do not depend on it.
  context.sink.lend_transcript_delta(context.session_id, *words);
  auto segments = transcript::upsert_live_segments(context.transcript, std::move(*words));
  if (segments) context.sink.emit_segment_delta(context.session_id, std::move(*segments));
  return std::nullopt;
}

}  // namespace listener
