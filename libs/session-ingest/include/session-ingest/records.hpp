#pragma once
// The records of a session-ingest envelope: one meeting delivered whole by a capture source, with its
// documents, transcripts (words, speaker hints), participants and attachments.
//
// Every record reads from a parsed JSON value as an object (exactly its keys, any order) or as an array of
// its members in declaration order; optional members take their defaults when absent, or when the array
// stops before them. Unknown keys are refused. The texts are libs/json's in its legacy wording ("unit
// value", floats in plain decimal): "unknown field `sourceId`, expected one of `schema_version`, ...",
// "missing field `session`", "invalid length 5, expected struct IngestWord with 7 elements".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <json/read.hpp>
#include <json/schema.hpp>
#include <nlohmann/json.hpp>

namespace session_ingest {

// A free-form JSON object, members in ascending byte order of their names.
using JsonObject = nlohmann::json::object_t;

enum class DocumentKind { note, summary, template_output };
enum class DocumentFormat { markdown, prosemirror_json };

constexpr auto json_schema(json::tag<DocumentKind>) {
  return json::string_enum<DocumentKind>(
      {{"note", DocumentKind::note}, {"summary", DocumentKind::summary}, {"template_output", DocumentKind::template_output}});
}
constexpr auto json_schema(json::tag<DocumentFormat>) {
  return json::string_enum<DocumentFormat>(
      {{"markdown", DocumentFormat::markdown}, {"prosemirror_json", DocumentFormat::prosemirror_json}});
}

struct IngestSession {
  std::string id;
  std::string title;
  std::string status;
  std::string created_at;
  std::string updated_at;
  std::string started_at;
  std::string ended_at;
  std::string timezone;
  std::string language;
  std::string event_id;
  std::string external_event_id;
  std::string external_provider;
  std::string series_id;
  nlohmann::json event;  // any value; null when absent
  JsonObject metadata;

  bool operator==(const IngestSession&) const = default;
};

constexpr auto json_schema(json::tag<IngestSession>) {
  using S = IngestSession;
  return json::record<S>("IngestSession", json::field("id", &S::id), json::field("title", &S::title),
                         json::field("status", &S::status), json::field("created_at", &S::created_at),
                         json::field("updated_at", &S::updated_at),
                         json::field("started_at", &S::started_at).or_default(),
                         json::field("ended_at", &S::ended_at).or_default(),
                         json::field("timezone", &S::timezone).or_default(),
                         json::field("language", &S::language).or_default(),
                         json::field("event_id", &S::event_id).or_default(),
                         json::field("external_event_id", &S::external_event_id).or_default(),
                         json::field("external_provider", &S::external_provider).or_default(),
                         json::field("series_id", &S::series_id).or_default(),
                         json::field("event", &S::event).or_default(),
                         json::field("metadata", &S::metadata).or_default())
      .deny_unknown_fields();
}

struct IngestDocument {
  std::string id;
  DocumentKind kind = DocumentKind::note;
  DocumentFormat format = DocumentFormat::markdown;
  std::string template_id;
  std::string title;
  std::string body;
  std::string source_hash;
  JsonObject generation_metadata;
  std::int64_t sort_order = 0;
  std::string created_at;
  std::string updated_at;

  bool operator==(const IngestDocument&) const = default;
};

constexpr auto json_schema(json::tag<IngestDocument>) {
  using D = IngestDocument;
  return json::record<D>("IngestDocument", json::field("id", &D::id), json::field("kind", &D::kind),
                         json::field("format", &D::format), json::field("template_id", &D::template_id).or_default(),
                         json::field("title", &D::title).or_default(), json::field("body", &D::body),
                         json::field("source_hash", &D::source_hash).or_default(),
                         json::field("generation_metadata", &D::generation_metadata).or_default(),
                         json::field("sort_order", &D::sort_order).or_default(),
                         json::field("created_at", &D::created_at), json::field("updated_at", &D::updated_at))
      .deny_unknown_fields();
}

struct IngestWord {
  std::string id;
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int64_t channel = 0;
  std::optional<std::string> speaker;  // null or absent: no speaker (its array position must be filled)
  JsonObject metadata;

  bool operator==(const IngestWord&) const = default;
};

constexpr auto json_schema(json::tag<IngestWord>) {
  using W = IngestWord;
  return json::record<W>("IngestWord", json::field("id", &W::id), json::field("text", &W::text),
                         json::field("start_ms", &W::start_ms), json::field("end_ms", &W::end_ms),
                         json::field("channel", &W::channel).or_default(), json::field("speaker", &W::speaker),
                         json::field("metadata", &W::metadata).or_default())
      .deny_unknown_fields();
}

struct IngestSpeakerHint {
  std::string id;
  std::string word_id;
  std::string type;
  std::string value;

  bool operator==(const IngestSpeakerHint&) const = default;
};

constexpr auto json_schema(json::tag<IngestSpeakerHint>) {
  using H = IngestSpeakerHint;
  return json::record<H>("IngestSpeakerHint", json::field("id", &H::id), json::field("word_id", &H::word_id),
                         json::field("type", &H::type), json::field("value", &H::value))
      .deny_unknown_fields();
}

struct IngestTranscript {
  std::string id;
  std::string provider;
  std::string model;
  std::string language;
  std::int64_t started_at_ms = 0;
  std::optional<std::int64_t> ended_at_ms;  // null or absent: no end (its array position must be filled)
  std::string audio_attachment_id;          // empty: none
  std::string memo;
  std::vector<IngestWord> words;
  std::vector<IngestSpeakerHint> speaker_hints;
  JsonObject metadata;
  std::string created_at;
  std::string updated_at;

  bool operator==(const IngestTranscript&) const = default;
};

constexpr auto json_schema(json::tag<IngestTranscript>) {
  using T = IngestTranscript;
  return json::record<T>("IngestTranscript", json::field("id", &T::id), json::field("provider", &T::provider).or_default(),
                         json::field("model", &T::model).or_default(), json::field("language", &T::language).or_default(),
                         json::field("started_at_ms", &T::started_at_ms).or_default(),
                         json::field("ended_at_ms", &T::ended_at_ms),
                         json::field("audio_attachment_id", &T::audio_attachment_id).or_default(),
                         json::field("memo", &T::memo).or_default(), json::field("words", &T::words).or_default(),
                         json::field("speaker_hints", &T::speaker_hints).or_default(),
                         json::field("metadata", &T::metadata).or_default(),
                         json::field("created_at", &T::created_at), json::field("updated_at", &T::updated_at))
      .deny_unknown_fields();
}

struct IngestParticipant {
  std::string id;
  std::string human_id;  // empty: names no person
  std::string display_name;
  std::string email;
  std::string role;
  JsonObject metadata;
  std::string created_at;
  std::string updated_at;

  bool operator==(const IngestParticipant&) const = default;
};

constexpr auto json_schema(json::tag<IngestParticipant>) {
  using P = IngestParticipant;
  return json::record<P>("IngestParticipant", json::field("id", &P::id), json::field("human_id", &P::human_id).or_default(),
                         json::field("display_name", &P::display_name).or_default(),
                         json::field("email", &P::email).or_default(), json::field("role", &P::role).or_default(),
                         json::field("metadata", &P::metadata).or_default(),
                         json::field("created_at", &P::created_at), json::field("updated_at", &P::updated_at))
      .deny_unknown_fields();
}

struct IngestAttachment {
  std::string id;
  std::string filename;
  std::string content_type;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::string object_key;
  JsonObject metadata;
  std::string created_at;
  std::string updated_at;

  bool operator==(const IngestAttachment&) const = default;
};

constexpr auto json_schema(json::tag<IngestAttachment>) {
  using A = IngestAttachment;
  return json::record<A>("IngestAttachment", json::field("id", &A::id), json::field("filename", &A::filename),
                         json::field("content_type", &A::content_type), json::field("size_bytes", &A::size_bytes),
                         json::field("sha256", &A::sha256), json::field("object_key", &A::object_key),
                         json::field("metadata", &A::metadata).or_default(),
                         json::field("created_at", &A::created_at), json::field("updated_at", &A::updated_at))
      .deny_unknown_fields();
}

struct SessionIngestEnvelope {
  std::uint32_t schema_version = 0;
  std::string source_id;
  std::uint64_t revision = 0;
  bool finalized = false;
  bool attach_to_existing = false;
  std::string workspace_id;
  std::string owner_user_id;
  IngestSession session;
  std::vector<IngestDocument> documents;
  std::vector<IngestTranscript> transcripts;
  std::vector<IngestParticipant> participants;
  std::vector<IngestAttachment> attachments;

  bool operator==(const SessionIngestEnvelope&) const = default;
};

constexpr auto json_schema(json::tag<SessionIngestEnvelope>) {
  using E = SessionIngestEnvelope;
  return json::record<E>("SessionIngestEnvelope", json::field("schema_version", &E::schema_version),
                         json::field("source_id", &E::source_id), json::field("revision", &E::revision),
                         json::field("finalized", &E::finalized),
                         json::field("attach_to_existing", &E::attach_to_existing).or_default(),
                         json::field("workspace_id", &E::workspace_id),
                         json::field("owner_user_id", &E::owner_user_id), json::field("session", &E::session),
                         json::field("documents", &E::documents).or_default(),
                         json::field("transcripts", &E::transcripts).or_default(),
                         json::field("participants", &E::participants).or_default(),
                         json::field("attachments", &E::attachments).or_default())
      .deny_unknown_fields();
}

// Reads a record of this file from a parsed value; the error carries only its text.
template <class R>
std::expected<R, json::Error> ingest_record_from_value(const nlohmann::json& value) {
  return json::from_value<R>(value, {.wording = json::Wording::legacy});
}

// The stored forms of a transcript's words and speaker hints: compact arrays, members in declaration order,
// every member written (an absent speaker as null, empty metadata as {}).
std::string words_json(const std::vector<IngestWord>& words);
std::string speaker_hints_json(const std::vector<IngestSpeakerHint>& hints);

}  // namespace session_ingest
