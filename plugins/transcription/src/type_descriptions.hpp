#pragma once
// How the plugin's records and events appear in the front end's generated bindings.
#include "transcription-plugin/batch_records.hpp"
#include "transcription-plugin/capture_records.hpp"
#include "transcription-plugin/events.hpp"
#include "transcription-plugin/subtitles.hpp"

#include <transcript/render.hpp>

#include <host/schema_types.hpp>
#include <host/types.hpp>
#include <listener-core/recorder/chunks.hpp>
#include <tessarin-interface/batch_stream.hpp>

#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace transcription_plugin::detail {

template <class E>
host::TypeDesc describe_string_enum(host::TypeRegistry& types, std::string name) {
  constexpr auto schema = json_schema(json::tag<E>{});
  host::StringEnum shape;
  for (auto value : schema.names) shape.values.emplace_back(value);
  return types.add({std::move(name), std::move(shape), ""});
}

// A record under its schema name; a field the writer leaves out when empty is optional.
template <class R>
host::TypeDesc describe_schema_record(host::TypeRegistry& types) {
  constexpr auto schema = json_schema(json::tag<R>{});
  return types.add({std::string(schema.name), host::Record{host::schema_record_fields<R>(types)}, ""});
}

inline host::TypeDesc any_json() { return host::TypeDesc::of(host::TypeDesc::Kind::json); }

template <class R>
host::TypeDesc describe_named_record(host::TypeRegistry& types, std::string name) {
  return types.add({std::move(name), host::Record{host::schema_record_fields<R>(types)}, ""});
}

// Written by hand (events.hpp): tagged by "type", one variant per reason.
inline host::TypeDesc describe_degraded_error(host::TypeRegistry& types) {
  const auto text = [](std::string name) {
    return host::RecordField{std::move(name), host::TypeDesc::of(host::TypeDesc::Kind::string), false};
  };
  host::InternalUnion shape{"type", {}};
  shape.variants.emplace_back("authentication_failed", std::vector<host::RecordField>{text("provider")});
  shape.variants.emplace_back("upstream_unavailable", std::vector<host::RecordField>{text("message")});
  shape.variants.emplace_back("connection_timeout", std::vector<host::RecordField>{});
  shape.variants.emplace_back("provider_configuration", std::vector<host::RecordField>{text("provider"), text("message")});
  shape.variants.emplace_back("stream_error", std::vector<host::RecordField>{text("message")});
  return types.add({"DegradedError", std::move(shape), ""});
}

}  // namespace transcription_plugin::detail

#define TRANSCRIPTION_DESCRIBE(type, how)                                                     \
  template <>                                                                                 \
  struct host::Describe<type> {                                                               \
    static host::TypeDesc describe([[maybe_unused]] host::TypeRegistry& types) { return how; } \
  };

TRANSCRIPTION_DESCRIBE(tessarin_interface::Language, host::TypeDesc::of(host::TypeDesc::Kind::string))
TRANSCRIPTION_DESCRIBE(listener_core::TranscriptionMode,
                       transcription_plugin::detail::describe_string_enum<listener_core::TranscriptionMode>(
                           types, "TranscriptionMode"))
TRANSCRIPTION_DESCRIBE(transcription_plugin::CaptureState,
                       transcription_plugin::detail::describe_string_enum<transcription_plugin::CaptureState>(
                           types, "CaptureState"))
TRANSCRIPTION_DESCRIBE(transcription_plugin::BatchErrorCode,
                       transcription_plugin::detail::describe_string_enum<transcription_plugin::BatchErrorCode>(
                           types, "BatchErrorCode"))
TRANSCRIPTION_DESCRIBE(transcription_plugin::BatchProvider,
                       transcription_plugin::detail::describe_string_enum<transcription_plugin::BatchProvider>(
                           types, "BatchProvider"))
TRANSCRIPTION_DESCRIBE(transcription_plugin::TranscriptionParams,
                       host::describe_record<transcription_plugin::TranscriptionParams>(types))
TRANSCRIPTION_DESCRIBE(transcription_plugin::BatchRunMode,
                       transcription_plugin::detail::describe_string_enum<transcription_plugin::BatchRunMode>(
                           types, "BatchRunMode"))
TRANSCRIPTION_DESCRIBE(transcript::ChannelProfile,
                       transcription_plugin::detail::describe_string_enum<transcript::ChannelProfile>(types, "ChannelProfile"))
TRANSCRIPTION_DESCRIBE(transcript::ChannelScope, host::describe_record<transcript::ChannelScope>(types))
TRANSCRIPTION_DESCRIBE(transcript::ChannelSpeakerScope, host::describe_record<transcript::ChannelSpeakerScope>(types))
TRANSCRIPTION_DESCRIBE(transcript::WordsScope, host::describe_record<transcript::WordsScope>(types))
TRANSCRIPTION_DESCRIBE(transcript::IdentityScope, host::describe_internally_tagged<transcript::IdentityScope>(types))
TRANSCRIPTION_DESCRIBE(transcript::IdentityAssignment, host::describe_record<transcript::IdentityAssignment>(types))
TRANSCRIPTION_DESCRIBE(transcription_plugin::CaptureParams, host::describe_record<transcription_plugin::CaptureParams>(types))
TRANSCRIPTION_DESCRIBE(transcription_plugin::CaptureConfigUpdate,
                       host::describe_record<transcription_plugin::CaptureConfigUpdate>(types))
TRANSCRIPTION_DESCRIBE(listener_core::RecoveryAudioChunk, host::describe_record<listener_core::RecoveryAudioChunk>(types))
#define TRANSCRIPTION_RECORD(type) \
  TRANSCRIPTION_DESCRIBE(type, transcription_plugin::detail::describe_schema_record<type>(types))
TRANSCRIPTION_DESCRIBE(transcript::WordState,
                       transcription_plugin::detail::describe_string_enum<transcript::WordState>(types, "WordState"))
TRANSCRIPTION_DESCRIBE(transcript::SpeakerResolutionReason,
                       transcription_plugin::detail::describe_string_enum<transcript::SpeakerResolutionReason>(
                           types, "SpeakerResolutionReason"))
TRANSCRIPTION_RECORD(transcript::SegmentKey)
TRANSCRIPTION_RECORD(transcript::SegmentWord)
TRANSCRIPTION_RECORD(transcript::LiveTranscriptSegment)
TRANSCRIPTION_RECORD(transcript::LiveTranscriptSegmentDelta)
TRANSCRIPTION_RECORD(transcript::PartialWord)
TRANSCRIPTION_RECORD(transcript::FinalizedWord)
TRANSCRIPTION_RECORD(transcript::TranscriptDelta)
TRANSCRIPTION_RECORD(transcript::ProvisionalSpeakerLabel)
TRANSCRIPTION_RECORD(transcript::RenderedTranscriptSegment)
TRANSCRIPTION_RECORD(transcript::RenderTranscriptHuman)
TRANSCRIPTION_RECORD(transcript::SpeakerContextInterval)
TRANSCRIPTION_RECORD(transcript::SpeakerContext)
TRANSCRIPTION_RECORD(transcript::RenderTranscriptWordInput)
TRANSCRIPTION_RECORD(transcript::RenderTranscriptInput)
TRANSCRIPTION_RECORD(transcript::RenderTranscriptRequest)
#undef TRANSCRIPTION_RECORD
// The speech-to-text records under names of their own: their schema names ("Word", "Channel", ...) are
// shared by the live and the batch forms.
#define TRANSCRIPTION_NAMED_RECORD(type, name) \
  TRANSCRIPTION_DESCRIBE(type, transcription_plugin::detail::describe_named_record<type>(types, name))
TRANSCRIPTION_NAMED_RECORD(tessarin_interface::StreamWord, "StreamWord")
TRANSCRIPTION_NAMED_RECORD(tessarin_interface::StreamAlternatives, "StreamAlternatives")
TRANSCRIPTION_NAMED_RECORD(tessarin_interface::StreamChannel, "StreamChannel")
TRANSCRIPTION_NAMED_RECORD(tessarin_interface::StreamModelInfo, "StreamModelInfo")
TRANSCRIPTION_NAMED_RECORD(tessarin_interface::StreamMetadata, "StreamMetadata")
TRANSCRIPTION_NAMED_RECORD(tessarin_interface::BatchWord, "BatchWord")
TRANSCRIPTION_NAMED_RECORD(tessarin_interface::BatchAlternatives, "BatchAlternatives")
TRANSCRIPTION_NAMED_RECORD(tessarin_interface::BatchChannel, "BatchChannel")
TRANSCRIPTION_NAMED_RECORD(tessarin_interface::BatchResults, "BatchResults")
TRANSCRIPTION_NAMED_RECORD(tessarin_interface::BatchResponse, "BatchResponse")
#undef TRANSCRIPTION_NAMED_RECORD
// Free-form provider members: any JSON under each key.
TRANSCRIPTION_DESCRIBE(tessarin_interface::StreamResponse,
                       host::describe_internally_tagged<tessarin_interface::StreamResponse>(types))
TRANSCRIPTION_DESCRIBE(tessarin_interface::BatchStreamEvent,
                       host::describe_internally_tagged<tessarin_interface::BatchStreamEvent>(types))
TRANSCRIPTION_DESCRIBE(listener_core::DegradedError, transcription_plugin::detail::describe_degraded_error(types))
TRANSCRIPTION_DESCRIBE(transcription_plugin::CaptureSnapshot,
                       transcription_plugin::detail::describe_schema_record<transcription_plugin::CaptureSnapshot>(types))
TRANSCRIPTION_DESCRIBE(transcription_plugin::CaptureLifecycleEvent,
                       host::describe_internally_tagged<transcription_plugin::CaptureLifecycleEvent>(types))
TRANSCRIPTION_DESCRIBE(transcription_plugin::CaptureStatusEvent,
                       host::describe_internally_tagged<transcription_plugin::CaptureStatusEvent>(types))
TRANSCRIPTION_DESCRIBE(transcription_plugin::CaptureDataEvent,
                       host::describe_internally_tagged<transcription_plugin::CaptureDataEvent>(types))
TRANSCRIPTION_DESCRIBE(transcription_plugin::TranscriptionEvent,
                       host::describe_internally_tagged<transcription_plugin::TranscriptionEvent>(types))
TRANSCRIPTION_DESCRIBE(transcript::VttWord, host::describe_record<transcript::VttWord>(types))
TRANSCRIPTION_DESCRIBE(transcription_plugin::Token, host::describe_record<transcription_plugin::Token>(types))
TRANSCRIPTION_DESCRIBE(transcription_plugin::Subtitle, host::describe_record<transcription_plugin::Subtitle>(types))
#undef TRANSCRIPTION_DESCRIBE

template <class T>
struct host::Describe<transcription_plugin::KeyOrdered<T>> {
  static host::TypeDesc describe(host::TypeRegistry& types) { return host::describe<T>(types); }
};
