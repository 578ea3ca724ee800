#pragma once
// One provider-neutral live speech-to-text message, in Deepgram's live response shape plus an
// "Error" message. Adapters translate their provider's messages into it; from then on only this
// shape travels (split-channel merge, listener, batch stream events).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace tessarin_interface {

struct StreamWord {
  std::string word;
  double start = 0;
  double end = 0;
  double confidence = 0;
  std::optional<std::int32_t> speaker;
  std::optional<std::string> punctuated_word;  // display form
  std::optional<std::string> language;
  bool operator==(const StreamWord&) const = default;
};
constexpr auto json_schema(json::tag<StreamWord>) {
  return json::record<StreamWord>(
      "Word", json::field("word", &StreamWord::word), json::field("start", &StreamWord::start),
      json::field("end", &StreamWord::end), json::field("confidence", &StreamWord::confidence),
      json::field("speaker", &StreamWord::speaker),
      json::field("punctuated_word", &StreamWord::punctuated_word),
      json::field("language", &StreamWord::language));
}

struct StreamAlternatives {
  std::string transcript;
  std::vector<StreamWord> words;
  double confidence = 0;
  std::vector<std::string> languages;  // detected languages, in the provider's codes
  bool operator==(const StreamAlternatives&) const = default;
};
constexpr auto json_schema(json::tag<StreamAlternatives>) {
  return json::record<StreamAlternatives>(
      "Alternatives", json::field("transcript", &StreamAlternatives::transcript),
      json::field("words", &StreamAlternatives::words),
      json::field("confidence", &StreamAlternatives::confidence),
      json::field("languages", &StreamAlternatives::languages).or_default());
}

struct StreamChannel {
  std::vector<StreamAlternatives> alternatives;  // the first is the one consumers use
  bool operator==(const StreamChannel&) const = default;
};
constexpr auto json_schema(json::tag<StreamChannel>) {
  return json::record<StreamChannel>("Channel",
                                     json::field("alternatives", &StreamChannel::alternatives));
}

struct StreamModelInfo {
  std::string name;
  std::string version;
  std::string arch;
  bool operator==(const StreamModelInfo&) const = default;
};
constexpr auto json_schema(json::tag<StreamModelInfo>) {
  return json::record<StreamModelInfo>("ModelInfo", json::field("name", &StreamModelInfo::name),
                                       json::field("version", &StreamModelInfo::version),
                                       json::field("arch", &StreamModelInfo::arch));
}

// Free-form members of `extra`, kept as parsed; nothing in the system interprets them.
using StreamExtraMembers = std::map<std::string, nlohmann::json>;

struct StreamMetadata {
  std::string request_id;
  StreamModelInfo model_info;
  std::string model_uuid;
  std::optional<StreamExtraMembers> extra;
  bool operator==(const StreamMetadata&) const = default;
};
constexpr auto json_schema(json::tag<StreamMetadata>) {
  return json::record<StreamMetadata>("Metadata",
                                      json::field("request_id", &StreamMetadata::request_id),
                                      json::field("model_info", &StreamMetadata::model_info),
                                      json::field("model_uuid", &StreamMetadata::model_uuid),
                                      json::field("extra", &StreamMetadata::extra).or_default());
}

// The typed content on-device engines put into `extra`.
struct StreamExtra {
  std::uint64_t started_unix_millis = 0;
  StreamExtraMembers to_members() const { return {{"started_unix_millis", started_unix_millis}}; }
};

// "Results": text for one span of audio on one channel.
struct TranscriptResponse {
  double start = 0;
  double duration = 0;
  bool is_final = false;
  bool speech_final = false;
  bool from_finalize = false;
  StreamChannel channel;
  StreamMetadata metadata;
  std::vector<std::int32_t> channel_index;  // [channel, channel count]
  bool operator==(const TranscriptResponse&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptResponse>) {
  using R = TranscriptResponse;
  return json::record<R>("variant StreamResponse::TranscriptResponse",
                         json::field("start", &R::start), json::field("duration", &R::duration),
                         json::field("is_final", &R::is_final),
                         json::field("speech_final", &R::speech_final),
                         json::field("from_finalize", &R::from_finalize),
                         json::field("channel", &R::channel), json::field("metadata", &R::metadata),
                         json::field("channel_index", &R::channel_index));
}

// "Metadata": the closing message of a stream.
struct TerminalResponse {
  std::string request_id;
  std::string created;
  double duration = 0;
  std::uint32_t channels = 0;
  bool operator==(const TerminalResponse&) const = default;
};
constexpr auto json_schema(json::tag<TerminalResponse>) {
  using R = TerminalResponse;
  return json::record<R>("variant StreamResponse::TerminalResponse",
                         json::field("request_id", &R::request_id),
                         json::field("created", &R::created), json::field("duration", &R::duration),
                         json::field("channels", &R::channels));
}

struct SpeechStartedResponse {
  std::vector<std::uint8_t> channel;
  double timestamp = 0;
  bool operator==(const SpeechStartedResponse&) const = default;
};
constexpr auto json_schema(json::tag<SpeechStartedResponse>) {
  using R = SpeechStartedResponse;
  return json::record<R>("variant StreamResponse::SpeechStartedResponse",
                         json::field("channel", &R::channel), json::field("timestamp", &R::timestamp));
}

struct UtteranceEndResponse {
  std::vector<std::uint8_t> channel;
  double last_word_end = 0;
  bool operator==(const UtteranceEndResponse&) const = default;
};
constexpr auto json_schema(json::tag<UtteranceEndResponse>) {
  using R = UtteranceEndResponse;
  return json::record<R>("variant StreamResponse::UtteranceEndResponse",
                         json::field("channel", &R::channel),
                         json::field("last_word_end", &R::last_word_end));
}

// "Error": an error the provider reported, as a message of the stream.
struct ErrorResponse {
  std::optional<std::int32_t> error_code;
  std::string error_message;
  std::string provider;  // the adapter's provider id
  bool operator==(const ErrorResponse&) const = default;
};
constexpr auto json_schema(json::tag<ErrorResponse>) {
  using R = ErrorResponse;
  return json::record<R>("variant StreamResponse::ErrorResponse",
                         json::field("error_code", &R::error_code),
                         json::field("error_message", &R::error_message),
                         json::field("provider", &R::provider));
}

struct StreamResponse : std::variant<TranscriptResponse, TerminalResponse, SpeechStartedResponse,
                                     UtteranceEndResponse, ErrorResponse> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<StreamResponse>) {
  return json::internally_tagged<StreamResponse>(
      "StreamResponse", "type", json::alternative<TranscriptResponse>("Results"),
      json::alternative<TerminalResponse>("Metadata"),
      json::alternative<SpeechStartedResponse>("SpeechStarted"),
      json::alternative<UtteranceEndResponse>("UtteranceEnd"),
      json::alternative<ErrorResponse>("Error"))
      .with_index_tags()  // from a parsed value (a segment's response) 0-4 name the variants too
      .with_variant_lengths();
}

// Metadata for messages an adapter builds itself: two fresh random UUIDs, empty model info, no
// extra.
StreamMetadata stream_metadata_default();

// Replaces `channel_index` of a "Results" message; other messages stay as they are.
void set_channel_index(StreamResponse& response, std::int32_t index, std::int32_t total);

}  // namespace tessarin_interface
