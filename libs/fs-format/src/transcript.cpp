#include "fs-format/transcript.hpp"

namespace fs_format {

namespace {

// The file's forms of the two records whose fields read null (or nothing) as a value for absence.
struct TranscriptInput {
  std::string id;
  std::optional<std::string> user_id;
  std::optional<std::string> created_at;
  std::string session_id;
  std::optional<double> started_at;
  std::optional<double> ended_at;
  std::optional<std::string> memo_md;
  std::optional<std::vector<TranscriptWord>> words;
  std::optional<std::vector<TranscriptSpeakerHint>> speaker_hints;
};

constexpr auto json_schema(json::tag<TranscriptInput>) {
  using T = TranscriptInput;
  return json::record<T>("TranscriptWithData", json::field("id", &T::id),
                         json::field("user_id", &T::user_id).or_default(),
                         json::field("created_at", &T::created_at).or_default(),
                         json::field("session_id", &T::session_id),
                         json::field("started_at", &T::started_at).or_default(),
                         json::field("ended_at", &T::ended_at).or_default(),
                         json::field("memo_md", &T::memo_md).or_default(),
                         json::field("words", &T::words).or_default(),
                         json::field("speaker_hints", &T::speaker_hints).or_default());
}

struct TranscriptJsonInput {
  std::optional<std::vector<TranscriptInput>> transcripts;
};

constexpr auto json_schema(json::tag<TranscriptJsonInput>) {
  return json::record<TranscriptJsonInput>("TranscriptJson",
                                           json::field("transcripts", &TranscriptJsonInput::transcripts).or_default());
}

template <class T>
T value_or_empty(std::optional<T>& value) {
  return value ? std::move(*value) : T{};
}

}  // namespace

std::expected<TranscriptJson, json::Error> parse_transcript_json(std::string_view text) {
  auto input = json::from_text<TranscriptJsonInput>(text);
  if (!input) return std::unexpected(input.error());
  TranscriptJson out;
  if (!input->transcripts) return out;
  out.transcripts.reserve(input->transcripts->size());
  for (auto& t : *input->transcripts) {
    out.transcripts.push_back(TranscriptWithData{std::move(t.id), value_or_empty(t.user_id), value_or_empty(t.created_at),
                                                 std::move(t.session_id), t.started_at.value_or(0.0), t.ended_at,
                                                 value_or_empty(t.memo_md), value_or_empty(t.words),
                                                 value_or_empty(t.speaker_hints)});
  }
  return out;
}

}  // namespace fs_format
