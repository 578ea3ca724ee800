#pragma once
// A session folder's "transcript.json": read strictly, handed to the front end with every key.
//
// Keys are snake_case in the file and in what is handed on. Reading: keys matched exactly, unknown
// keys skipped, a repeated key fails, each record as an object or as an array of its values in
// field order (trailing values with a value for absence may be left out), nesting at most 127,
// nothing but white space after the value; one failure anywhere fails the whole file. Number fields
// are 64-bit floats and are written with a fraction ("1500.0"); `metadata` and `value` keep their
// numbers as read. Nothing in the system writes the file.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/json.hpp>
#include <nlohmann/json.hpp>

namespace fs_format {

struct TranscriptWord {
  std::optional<std::string> id;
  std::string text;
  double start_ms = 0;
  double end_ms = 0;
  double channel = 0;
  std::optional<std::string> speaker;
  std::optional<std::map<std::string, nlohmann::json>> metadata;
  friend bool operator==(const TranscriptWord&, const TranscriptWord&) = default;
};

constexpr auto json_schema(json::tag<TranscriptWord>) {
  using W = TranscriptWord;
  return json::record<W>("TranscriptWord", json::field("id", &W::id), json::field("text", &W::text),
                         json::field("start_ms", &W::start_ms), json::field("end_ms", &W::end_ms),
                         json::field("channel", &W::channel), json::field("speaker", &W::speaker).or_default(),
                         json::field("metadata", &W::metadata).or_default());
}

struct TranscriptSpeakerHint {
  std::optional<std::string> id;
  std::string word_id;
  std::string type;
  nlohmann::json value;
  friend bool operator==(const TranscriptSpeakerHint&, const TranscriptSpeakerHint&) = default;
};

constexpr auto json_schema(json::tag<TranscriptSpeakerHint>) {
  using H = TranscriptSpeakerHint;
  return json::record<H>("TranscriptSpeakerHint", json::field("id", &H::id), json::field("word_id", &H::word_id),
                         json::field("type", &H::type), json::field("value", &H::value).or_default());
}

struct TranscriptWithData {
  std::string id;
  std::string user_id;
  std::string created_at;
  std::string session_id;
  double started_at = 0;
  std::optional<double> ended_at;
  std::string memo_md;
  std::vector<TranscriptWord> words;
  std::vector<TranscriptSpeakerHint> speaker_hints;
  friend bool operator==(const TranscriptWithData&, const TranscriptWithData&) = default;
};

constexpr auto json_schema(json::tag<TranscriptWithData>) {
  using T = TranscriptWithData;
  return json::record<T>("TranscriptWithData", json::field("id", &T::id), json::field("user_id", &T::user_id),
                         json::field("created_at", &T::created_at), json::field("session_id", &T::session_id),
                         json::field("started_at", &T::started_at), json::field("ended_at", &T::ended_at),
                         json::field("memo_md", &T::memo_md), json::field("words", &T::words),
                         json::field("speaker_hints", &T::speaker_hints));
}

struct TranscriptJson {
  std::vector<TranscriptWithData> transcripts;
  friend bool operator==(const TranscriptJson&, const TranscriptJson&) = default;
};

constexpr auto json_schema(json::tag<TranscriptJson>) {
  return json::record<TranscriptJson>("TranscriptJson", json::field("transcripts", &TranscriptJson::transcripts));
}

// The whole text of a "transcript.json"; the error's message is never shown to anyone.
std::expected<TranscriptJson, json::Error> parse_transcript_json(std::string_view text);

}  // namespace fs_format
