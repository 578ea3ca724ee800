#pragma once
// The plugin's four events and its capture snapshot, as the front end receives them. Every event
// payload is one object whose first key is "type" (the variant) and whose second is "session_id";
// absent optional values are written as null. The snapshot's keys are camelCase.
#include <host/app_handle.hpp>
#include <host/event.hpp>
#include <json/schema.hpp>
#include <listener-core/session/degraded.hpp>
#include <tessarin-interface/batch.hpp>
#include <tessarin-interface/batch_stream.hpp>
#include <vaviroru2-core/run_records.hpp>
#include <transcript/delta.hpp>
#include <transcript/live_segments.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace transcription_plugin {

using vaviroru2_core::BatchErrorCode;
using vaviroru2_core::BatchRunMode;

using listener_core::DegradedError;

// capture-lifecycle-event
namespace lifecycle {
struct Started {
  std::string session_id;
  bool requested_live_transcription = false;
  bool live_transcription_active = false;
  std::optional<DegradedError> degraded;
};
constexpr auto json_schema(json::tag<Started>) {
  return json::record<Started>("variant CaptureLifecycleEvent::Started", json::field("session_id", &Started::session_id),
                               json::field("requested_live_transcription", &Started::requested_live_transcription),
                               json::field("live_transcription_active", &Started::live_transcription_active),
                               json::field("degraded", &Started::degraded));
}
struct Finalizing {
  std::string session_id;
};
constexpr auto json_schema(json::tag<Finalizing>) {
  return json::record<Finalizing>("variant CaptureLifecycleEvent::Finalizing",
                                  json::field("session_id", &Finalizing::session_id));
}
struct Stopped {
  std::string session_id;
  bool chunked_audio = true;
  std::optional<std::string> audio_path;
  bool requested_live_transcription = false;
  bool live_transcription_active = false;
  std::optional<std::string> error;
};
constexpr auto json_schema(json::tag<Stopped>) {
  return json::record<Stopped>("variant CaptureLifecycleEvent::Stopped", json::field("session_id", &Stopped::session_id),
                               json::field("chunked_audio", &Stopped::chunked_audio),
                               json::field("audio_path", &Stopped::audio_path),
                               json::field("requested_live_transcription", &Stopped::requested_live_transcription),
                               json::field("live_transcription_active", &Stopped::live_transcription_active),
                               json::field("error", &Stopped::error));
}
}  // namespace lifecycle

struct CaptureLifecycleEvent : std::variant<lifecycle::Started, lifecycle::Finalizing, lifecycle::Stopped> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<CaptureLifecycleEvent>) {
  return json::internally_tagged<CaptureLifecycleEvent>(
      "CaptureLifecycleEvent", "type", json::alternative<lifecycle::Started>("started"),
      json::alternative<lifecycle::Finalizing>("finalizing"), json::alternative<lifecycle::Stopped>("stopped"));
}

// capture-status-event
namespace status {
struct AudioInitializing {
  std::string session_id;
};
constexpr auto json_schema(json::tag<AudioInitializing>) {
  return json::record<AudioInitializing>("variant CaptureStatusEvent::AudioInitializing",
                                         json::field("session_id", &AudioInitializing::session_id));
}
struct AudioReady {
  std::string session_id;
  std::optional<std::string> device;
};
constexpr auto json_schema(json::tag<AudioReady>) {
  return json::record<AudioReady>("variant CaptureStatusEvent::AudioReady",
                                  json::field("session_id", &AudioReady::session_id),
                                  json::field("device", &AudioReady::device));
}
struct Connecting {
  std::string session_id;
};
constexpr auto json_schema(json::tag<Connecting>) {
  return json::record<Connecting>("variant CaptureStatusEvent::Connecting",
                                  json::field("session_id", &Connecting::session_id));
}
struct Connected {
  std::string session_id;
  std::string adapter;
};
constexpr auto json_schema(json::tag<Connected>) {
  return json::record<Connected>("variant CaptureStatusEvent::Connected", json::field("session_id", &Connected::session_id),
                                 json::field("adapter", &Connected::adapter));
}
struct AudioError {
  std::string session_id;
  std::string error;
  std::optional<std::string> device;
  bool is_fatal = false;
};
constexpr auto json_schema(json::tag<AudioError>) {
  return json::record<AudioError>("variant CaptureStatusEvent::AudioError", json::field("session_id", &AudioError::session_id),
                                  json::field("error", &AudioError::error), json::field("device", &AudioError::device),
                                  json::field("is_fatal", &AudioError::is_fatal));
}
struct ConnectionError {
  std::string session_id;
  std::string error;
};
constexpr auto json_schema(json::tag<ConnectionError>) {
  return json::record<ConnectionError>("variant CaptureStatusEvent::ConnectionError",
                                       json::field("session_id", &ConnectionError::session_id),
                                       json::field("error", &ConnectionError::error));
}
}  // namespace status

struct CaptureStatusEvent : std::variant<status::AudioInitializing, status::AudioReady, status::Connecting,
                                         status::Connected, status::AudioError, status::ConnectionError> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<CaptureStatusEvent>) {
  return json::internally_tagged<CaptureStatusEvent>(
      "CaptureStatusEvent", "type", json::alternative<status::AudioInitializing>("audio_initializing"),
      json::alternative<status::AudioReady>("audio_ready"), json::alternative<status::Connecting>("connecting"),
      json::alternative<status::Connected>("connected"), json::alternative<status::AudioError>("audio_error"),
      json::alternative<status::ConnectionError>("connection_error"));
}

// capture-data-event
namespace data {
struct AudioAmplitude {
  std::string session_id;
  std::uint16_t mic = 0;
  std::uint16_t speaker = 0;
};
constexpr auto json_schema(json::tag<AudioAmplitude>) {
  return json::record<AudioAmplitude>("variant CaptureDataEvent::AudioAmplitude",
                                      json::field("session_id", &AudioAmplitude::session_id),
                                      json::field("mic", &AudioAmplitude::mic),
                                      json::field("speaker", &AudioAmplitude::speaker));
}
struct MicMuted {
  std::string session_id;
  bool value = false;
};
constexpr auto json_schema(json::tag<MicMuted>) {
  return json::record<MicMuted>("variant CaptureDataEvent::MicMuted", json::field("session_id", &MicMuted::session_id),
                                json::field("value", &MicMuted::value));
}
struct MicIsolated {
  std::string session_id;
  bool value = false;
};
constexpr auto json_schema(json::tag<MicIsolated>) {
  return json::record<MicIsolated>("variant CaptureDataEvent::MicIsolated",
                                   json::field("session_id", &MicIsolated::session_id),
                                   json::field("value", &MicIsolated::value));
}
struct MicDropouts {
  std::string session_id;
  float ratio = 0;  // shortest f32 form; NaN and infinities as null
};
constexpr auto json_schema(json::tag<MicDropouts>) {
  return json::record<MicDropouts>("variant CaptureDataEvent::MicDropouts",
                                   json::field("session_id", &MicDropouts::session_id),
                                   json::field("ratio", &MicDropouts::ratio));
}
struct TranscriptDelta {
  std::string session_id;
  transcript::TranscriptDelta delta;
};
constexpr auto json_schema(json::tag<TranscriptDelta>) {
  return json::record<TranscriptDelta>("variant CaptureDataEvent::TranscriptDelta",
                                       json::field("session_id", &TranscriptDelta::session_id),
                                       json::field("delta", &TranscriptDelta::delta));
}
struct TranscriptSegmentDelta {
  std::string session_id;
  transcript::LiveTranscriptSegmentDelta delta;
};
constexpr auto json_schema(json::tag<TranscriptSegmentDelta>) {
  return json::record<TranscriptSegmentDelta>("variant CaptureDataEvent::TranscriptSegmentDelta",
                                              json::field("session_id", &TranscriptSegmentDelta::session_id),
                                              json::field("delta", &TranscriptSegmentDelta::delta));
}
}  // namespace data

struct CaptureDataEvent : std::variant<data::AudioAmplitude, data::MicMuted, data::MicIsolated, data::MicDropouts,
                                       data::TranscriptDelta, data::TranscriptSegmentDelta> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<CaptureDataEvent>) {
  return json::internally_tagged<CaptureDataEvent>(
      "CaptureDataEvent", "type", json::alternative<data::AudioAmplitude>("audio_amplitude"),
      json::alternative<data::MicMuted>("mic_muted"), json::alternative<data::MicIsolated>("mic_isolated"),
      json::alternative<data::MicDropouts>("mic_dropouts"), json::alternative<data::TranscriptDelta>("transcript_delta"),
      json::alternative<data::TranscriptSegmentDelta>("transcript_segment_delta"));
}

// transcription-event
namespace batch {
struct Started {
  std::string session_id;
};
constexpr auto json_schema(json::tag<Started>) {
  return json::record<Started>("variant TranscriptionEvent::Started", json::field("session_id", &Started::session_id));
}
struct Progress {
  std::string session_id;
  tessarin_interface::BatchStreamEvent event;
};
constexpr auto json_schema(json::tag<Progress>) {
  return json::record<Progress>("variant TranscriptionEvent::Progress", json::field("session_id", &Progress::session_id),
                                json::field("event", &Progress::event));
}
struct Completed {
  std::string session_id;
  tessarin_interface::BatchResponse response;
  BatchRunMode mode = BatchRunMode::direct;
};
constexpr auto json_schema(json::tag<Completed>) {
  return json::record<Completed>("variant TranscriptionEvent::Completed", json::field("session_id", &Completed::session_id),
                                 json::field("response", &Completed::response), json::field("mode", &Completed::mode));
}
struct Stopped {
  std::string session_id;
};
constexpr auto json_schema(json::tag<Stopped>) {
  return json::record<Stopped>("variant TranscriptionEvent::Stopped", json::field("session_id", &Stopped::session_id));
}
struct Failed {
  std::string session_id;
  BatchErrorCode code = BatchErrorCode::unknown;
  std::string error;
};
constexpr auto json_schema(json::tag<Failed>) {
  return json::record<Failed>("variant TranscriptionEvent::Failed", json::field("session_id", &Failed::session_id),
                              json::field("code", &Failed::code), json::field("error", &Failed::error));
}
}  // namespace batch

struct TranscriptionEvent : std::variant<batch::Started, batch::Progress, batch::Completed, batch::Stopped, batch::Failed> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<TranscriptionEvent>) {
  return json::internally_tagged<TranscriptionEvent>(
      "TranscriptionEvent", "type", json::alternative<batch::Started>("started"),
      json::alternative<batch::Progress>("progress"), json::alternative<batch::Completed>("completed"),
      json::alternative<batch::Stopped>("stopped"), json::alternative<batch::Failed>("failed"));
}

enum class CaptureState { active, finalizing, inactive };
constexpr auto json_schema(json::tag<CaptureState>) {
  return json::string_enum<CaptureState>(
      {{"active", CaptureState::active}, {"finalizing", CaptureState::finalizing}, {"inactive", CaptureState::inactive}});
}

struct CaptureSnapshot {
  CaptureState state = CaptureState::inactive;
  std::optional<std::string> active_session_id;
  std::vector<std::string> finalizing_session_ids;
  std::optional<bool> requested_live_transcription;
  std::optional<bool> live_transcription_active;
  std::optional<std::string> live_segments_session_id;
  std::optional<std::vector<transcript::LiveTranscriptSegment>> live_segments;
};
constexpr auto json_schema(json::tag<CaptureSnapshot>) {
  return json::record<CaptureSnapshot>(
      "CaptureSnapshot", json::field("state", &CaptureSnapshot::state),
      json::field("activeSessionId", &CaptureSnapshot::active_session_id),
      json::field("finalizingSessionIds", &CaptureSnapshot::finalizing_session_ids),
      json::field("requestedLiveTranscription", &CaptureSnapshot::requested_live_transcription),
      json::field("liveTranscriptionActive", &CaptureSnapshot::live_transcription_active),
      json::field("liveSegmentsSessionId", &CaptureSnapshot::live_segments_session_id).skip_if_none(),
      json::field("liveSegments", &CaptureSnapshot::live_segments).skip_if_none());
}

// The events under the names the front end listens to, after "plugin:transcription:".
inline const host::Event<CaptureLifecycleEvent> kCaptureLifecycleEvent{"plugin:transcription:capture-lifecycle-event", ""};
inline const host::Event<CaptureStatusEvent> kCaptureStatusEvent{"plugin:transcription:capture-status-event", ""};
inline const host::Event<CaptureDataEvent> kCaptureDataEvent{"plugin:transcription:capture-data-event", ""};
inline const host::Event<TranscriptionEvent> kTranscriptionEvent{"plugin:transcription:transcription-event", ""};

}  // namespace transcription_plugin

// A degraded reason travels as its own object, tagged by "type" first.
template <>
struct json::Codec<listener_core::DegradedError> {
  template <class Src>
  static bool read(Src& src, listener_core::DegradedError& out) {
    nlohmann::json value;
    if (!json::Codec<nlohmann::json>::read(src, value)) return false;
    auto parsed = listener_core::DegradedError::from_json(value.dump());
    if (!parsed) return src.fail("invalid value: map, expected a degraded reason");
    out = std::move(*parsed);
    return true;
  }
  template <class Out>
  static void write(Out& out, const listener_core::DegradedError& value) {
    using Kind = listener_core::DegradedError::Kind;
    out.begin_object();
    auto member = [&](std::string_view key, std::string_view text) {
      out.key(key);
      out.string(text);
    };
    switch (value.kind) {
      case Kind::AuthenticationFailed:
        member("type", "authentication_failed");
        member("provider", value.provider);
        break;
      case Kind::UpstreamUnavailable:
        member("type", "upstream_unavailable");
        member("message", value.message);
        break;
      case Kind::ConnectionTimeout:
        member("type", "connection_timeout");
        break;
      case Kind::ProviderConfiguration:
        member("type", "provider_configuration");
        member("provider", value.provider);
        member("message", value.message);
        break;
      case Kind::StreamError:
        member("type", "stream_error");
        member("message", value.message);
        break;
    }
    out.end_object();
  }
};
