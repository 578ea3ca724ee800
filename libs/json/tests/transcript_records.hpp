#pragma once
// Records shaped like the transcript arguments the front end sends, used by the tests and the
// fuzz target.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace fixture {

enum class ChannelProfile { DirectMic, RemoteParty, MixedCapture };
constexpr auto json_schema(json::tag<ChannelProfile>) {
  using enum ChannelProfile;
  return json::string_enum<ChannelProfile>(
      {{"DirectMic", DirectMic}, {"RemoteParty", RemoteParty}, {"MixedCapture", MixedCapture}});
}

struct Human {
  std::string human_id;
  std::string name;
  bool operator==(const Human&) const = default;
};
constexpr auto json_schema(json::tag<Human>) {
  return json::record<Human>("RenderTranscriptHuman", json::field("human_id", &Human::human_id),
                             json::field("name", &Human::name));
}

struct WordInput {
  std::string id;
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int32_t channel = 0;
  std::optional<std::int32_t> speaker_index;
  bool operator==(const WordInput&) const = default;
};
constexpr auto json_schema(json::tag<WordInput>) {
  return json::record<WordInput>(
      "RenderTranscriptWordInput", json::field("id", &WordInput::id),
      json::field("text", &WordInput::text), json::field("start_ms", &WordInput::start_ms),
      json::field("end_ms", &WordInput::end_ms), json::field("channel", &WordInput::channel),
      json::field("speaker_index", &WordInput::speaker_index));
}

struct ChannelScope {
  ChannelProfile channel{};
  bool operator==(const ChannelScope&) const = default;
};
constexpr auto json_schema(json::tag<ChannelScope>) {
  return json::record<ChannelScope>("variant IdentityScope::Channel",
                                    json::field("channel", &ChannelScope::channel));
}

struct ChannelSpeakerScope {
  ChannelProfile channel{};
  std::int32_t speaker_index = 0;
  bool operator==(const ChannelSpeakerScope&) const = default;
};
constexpr auto json_schema(json::tag<ChannelSpeakerScope>) {
  return json::record<ChannelSpeakerScope>(
      "variant IdentityScope::ChannelSpeaker",
      json::field("channel", &ChannelSpeakerScope::channel),
      json::field("speaker_index", &ChannelSpeakerScope::speaker_index));
}

struct WordsScope {
  std::vector<std::string> word_ids;
  bool operator==(const WordsScope&) const = default;
};
constexpr auto json_schema(json::tag<WordsScope>) {
  return json::record<WordsScope>("variant IdentityScope::Words",
                                  json::field("word_ids", &WordsScope::word_ids));
}

struct IdentityScope : std::variant<ChannelScope, ChannelSpeakerScope, WordsScope> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<IdentityScope>) {
  return json::internally_tagged<IdentityScope>(
      "IdentityScope", "kind", json::alternative<ChannelScope>("channel"),
      json::alternative<ChannelSpeakerScope>("channel_speaker"),
      json::alternative<WordsScope>("words"));
}

struct IdentityAssignment {
  std::string human_id;
  IdentityScope scope;
  bool operator==(const IdentityAssignment&) const = default;
};
constexpr auto json_schema(json::tag<IdentityAssignment>) {
  return json::record<IdentityAssignment>("IdentityAssignment",
                                          json::field("human_id", &IdentityAssignment::human_id),
                                          json::field("scope", &IdentityAssignment::scope));
}

struct TranscriptInput {
  std::optional<std::int64_t> started_at;
  std::vector<WordInput> words;
  std::vector<IdentityAssignment> assignments;
  bool operator==(const TranscriptInput&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptInput>) {
  return json::record<TranscriptInput>(
      "RenderTranscriptInput", json::field("started_at", &TranscriptInput::started_at),
      json::field("words", &TranscriptInput::words),
      json::field("assignments", &TranscriptInput::assignments));
}

struct SpeakerContext {
  std::vector<Human> intervals;
  bool operator==(const SpeakerContext&) const = default;
};
constexpr auto json_schema(json::tag<SpeakerContext>) {
  return json::record<SpeakerContext>("SpeakerContext",
                                      json::field("intervals", &SpeakerContext::intervals));
}

struct RenderRequest {
  std::optional<SpeakerContext> speaker_context;
  std::vector<TranscriptInput> transcripts;
  std::vector<std::string> participant_human_ids;
  std::optional<std::string> self_human_id;
  std::vector<Human> humans;
  bool operator==(const RenderRequest&) const = default;
};
constexpr auto json_schema(json::tag<RenderRequest>) {
  return json::record<RenderRequest>(
      "RenderTranscriptRequest", json::field("speaker_context", &RenderRequest::speaker_context),
      json::field("transcripts", &RenderRequest::transcripts),
      json::field("participant_human_ids", &RenderRequest::participant_human_ids),
      json::field("self_human_id", &RenderRequest::self_human_id),
      json::field("humans", &RenderRequest::humans));
}

struct VttWord {
  std::string text;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::optional<std::string> speaker;
  bool operator==(const VttWord&) const = default;
};
constexpr auto json_schema(json::tag<VttWord>) {
  return json::record<VttWord>("VttWord", json::field("text", &VttWord::text),
                               json::field("start_ms", &VttWord::start_ms),
                               json::field("end_ms", &VttWord::end_ms),
                               json::field("speaker", &VttWord::speaker));
}

}  // namespace fixture
