#include "transcription-plugin/capture_runtime.hpp"

#include <async/buffer_pool.hpp>
#include <json/lent.hpp>
#include <json/write.hpp>

namespace transcription_plugin {

namespace lc = listener_core;

namespace {

// A little more than a segment delta's written size (unless its texts need many escapes): a long
// segment's event (hundreds of KB) is then written into one block, not regrown and copied as it is
// written.
std::size_t written_size_bound(const transcript::LiveTranscriptSegmentDelta& delta) {
  std::size_t bytes = 256;
  for (const auto& id : delta.removed_ids) bytes += id.size() + 8;
  for (const auto& segment : delta.upserts) {
    bytes += 256 + segment.id.size() + segment.text.size();
    for (const auto& word : segment.words) bytes += 136 + word.text.size() + (word.id ? word.id->size() : 0);
  }
  return bytes;
}

// The transcript delta's data event written from the caller's values, without a copy of them: the same
// text as CaptureDataEvent{data::TranscriptDelta{...}}.
struct LentTranscriptDelta {
  std::reference_wrapper<const std::string> session_id;
  std::reference_wrapper<const transcript::TranscriptDelta> delta;
};
constexpr auto json_schema(json::tag<LentTranscriptDelta>) {
  return json::record<LentTranscriptDelta>("variant CaptureDataEvent::TranscriptDelta",
                                           json::field("session_id", &LentTranscriptDelta::session_id),
                                           json::field("delta", &LentTranscriptDelta::delta));
}
using LentDataEvent = std::variant<LentTranscriptDelta>;
constexpr auto json_schema(json::tag<LentDataEvent>) {
  return json::internally_tagged<LentDataEvent>("CaptureDataEvent", "type",
                                                json::alternative<LentTranscriptDelta>("transcript_delta"));
}

// Payload texts reused event after event (a long segment's delta, over 64 KiB, is let go of).
using PayloadTexts = async::MessageTexts<struct CapturePayloadKind, 64 * 1024>;

// Writes `event` as the payload of the event `name`, runs `after_write`, and hands the payload to the
// host: borrowed from a reused text when the host takes it so.
template <class E, class AfterWrite>
void write_and_emit(const CaptureRuntimeHooks& hooks, std::string_view name, const E& event,
                    const json::WriteOptions& options, AfterWrite after_write) {
  if (!hooks.emit_borrowed) {
    auto payload = json::to_text(event, options);
    after_write();
    hooks.emit(name, std::move(payload));
    return;
  }
  auto payload = PayloadTexts::take();
  json::to_text_into(payload, event, options);
  after_write();
  hooks.emit_borrowed(name, payload);
  PayloadTexts::give_back(std::move(payload));
}

template <class E>
void emit_event(const CaptureRuntimeHooks& hooks, std::string_view name, const E& event) {
  write_and_emit(hooks, name, event, {}, [] {});
}

}  // namespace

std::expected<std::filesystem::path, std::string> CaptureRuntime::runtime_base_dir() const {
  if (!hooks_.vault_dir) return std::unexpected(std::string("data directory not available"));
  return hooks_.vault_dir();
}

void CaptureRuntime::runtime_emit_lifecycle(lc::SessionLifecycleEvent event) {
  if (auto* started = std::get_if<lc::SessionActive>(&event)) {
    const bool requested = started->requested_mode == lc::TranscriptionMode::live;
    const bool active = started->effective_mode == lc::TranscriptionMode::live;
    if (hooks_.tray_session_active) hooks_.tray_session_active(started->degraded.has_value());
    if (media_pause_.get() && hooks_.pause_media) hooks_.pause_media();
    transcripts_.record_started(started->session_id, requested, active);
    emit_event(hooks_, kCaptureLifecycleEvent.name,
               CaptureLifecycleEvent{lifecycle::Started{started->session_id, requested, active, std::move(started->degraded)}});
  } else if (auto* finalizing = std::get_if<lc::SessionFinalizing>(&event)) {
    emit_event(hooks_, kCaptureLifecycleEvent.name, CaptureLifecycleEvent{lifecycle::Finalizing{finalizing->session_id}});
  } else {
    auto& stopped = std::get<lc::SessionInactive>(event);
    if (hooks_.after_stop) hooks_.after_stop();
    auto entry = transcripts_.take(stopped.session_id).value_or(LiveTranscriptEntry{});
    isolation_.record(stopped.session_id, entry.mic_isolated);
    if (hooks_.persist_mic_isolation) hooks_.persist_mic_isolation(stopped.session_id, entry.mic_isolated);
    emit_event(hooks_, kCaptureLifecycleEvent.name,
               CaptureLifecycleEvent{lifecycle::Stopped{stopped.session_id, true, std::move(stopped.audio_path),
                                                        entry.requested_live_transcription,
                                                        entry.live_transcription_active, std::move(stopped.stop_reason)}});
  }
}

void CaptureRuntime::runtime_emit_progress(lc::ProgressEvent event) {
  switch (event.kind) {
    case lc::ProgressEvent::Kind::audio_initializing:
      emit_status(status::AudioInitializing{std::move(event.session_id)});
      break;
    case lc::ProgressEvent::Kind::audio_ready:
      emit_status(status::AudioReady{std::move(event.session_id), std::move(event.device)});
      break;
    case lc::ProgressEvent::Kind::connecting: emit_connecting(event.session_id); break;
    case lc::ProgressEvent::Kind::connected: emit_connected(event.session_id, event.adapter.value_or("")); break;
  }
}

void CaptureRuntime::runtime_emit_error(lc::SessionErrorEvent event) {
  auto& error = std::get<lc::AudioError>(event);
  if (AudioCleanupStatus::is_cleanup_message(error.error)) cleanup_.record(error.session_id, error.error);
  emit_status(status::AudioError{std::move(error.session_id), std::move(error.error), std::move(error.device),
                                 error.is_fatal});
}

void CaptureRuntime::runtime_emit_data(lc::DataEvent event) {
  switch (event.kind) {
    case lc::DataEvent::Kind::amplitude: {
      // Several a second: each thread refills one event of its own, whose session id keeps its storage.
      thread_local CaptureDataEvent amplitude{data::AudioAmplitude{}};
      auto& fields = std::get<data::AudioAmplitude>(amplitude);
      fields.session_id.assign(event.session_id.str());
      fields.mic = event.mic;
      fields.speaker = event.speaker;
      emit_data(amplitude);
      break;
    }
    case lc::DataEvent::Kind::mic_isolated:
      transcripts_.record_isolation(event.session_id, event.flag);
      emit_data(data::MicIsolated{event.session_id, event.flag});
      break;
    case lc::DataEvent::Kind::dropouts:
      emit_data(data::MicDropouts{event.session_id, event.ratio});
      break;
  }
}

void CaptureRuntime::emit_connecting(const std::string& session_id) { emit_status(status::Connecting{session_id}); }
void CaptureRuntime::emit_connected(const std::string& session_id, std::string adapter) {
  emit_status(status::Connected{session_id, std::move(adapter)});
}
void CaptureRuntime::emit_connection_error(const std::string& session_id, std::string error) {
  emit_status(status::ConnectionError{session_id, std::move(error)});
}
void CaptureRuntime::emit_mic_muted(const std::string& session_id, bool muted) {
  emit_data(data::MicMuted{session_id, muted});
}
void CaptureRuntime::emit_transcript_delta(const std::string& session_id, const transcript::TranscriptDelta& delta) {
  emit_event(hooks_, kCaptureDataEvent.name, LentDataEvent{LentTranscriptDelta{session_id, delta}});
}
void CaptureRuntime::emit_transcript_segment_delta(const std::string& session_id,
                                                   transcript::LiveTranscriptSegmentDelta delta) {
  // Written first, so the store takes the segments (a long one holds thousands of words) without a copy.
  CaptureDataEvent event{data::TranscriptSegmentDelta{session_id, std::move(delta)}};
  auto& segments = std::get<data::TranscriptSegmentDelta>(event).delta;
  write_and_emit(hooks_, kCaptureDataEvent.name, event, {.reserve = written_size_bound(segments)},
                 [&] { transcripts_.record_segment_delta(session_id, std::move(segments)); });
}

void CaptureRuntime::emit_status(const CaptureStatusEvent& event) const {
  emit_event(hooks_, kCaptureStatusEvent.name, event);
}
void CaptureRuntime::emit_data(const CaptureDataEvent& event) const { emit_event(hooks_, kCaptureDataEvent.name, event); }

}  // namespace transcription_plugin
