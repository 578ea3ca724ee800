#include <gtest/gtest.h>

#include <string>

#include "session-ingest/records.hpp"

namespace session_ingest {
namespace {

using nlohmann::json;

const json kSession = {{"id", "s1"}, {"title", "Standup"}, {"status", "active"},
                       {"created_at", "2025-01-01T00:00:00Z"}, {"updated_at", "2025-01-01T00:30:00Z"}};

json envelope_value() {
  return {{"schema_version", 1}, {"source_id", "src"}, {"revision", 1}, {"finalized", false},
          {"workspace_id", "ws"}, {"owner_user_id", "u"}, {"session", kSession}};
}

json document_value() {
  return {{"id", "d1"}, {"kind", "note"}, {"format", "markdown"}, {"body", "# hi"},
          {"created_at", "2025-01-01"}, {"updated_at", "2025-01-01"}};
}

json transcript_array(std::size_t length) {
  json out = json::array({"t1", "prov", "model", "en", 0, nullptr, "", "", json::array(), json::array(), json::object(),
                          "2025-01-01", "2025-01-01", "extra"});
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(length), out.end());
  return out;
}

json attachment_array(std::size_t length) {
  json out = json::array({"a1", "f.mp3", "audio/mpeg", 10, "abc", "k/f.mp3", json::object(), "2025-01-01", "2025-01-01",
                          "extra"});
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(length), out.end());
  return out;
}

template <class R>
std::string read_error(const json& value) {
  auto read = ingest_record_from_value<R>(value);
  return read ? "ok" : read.error().message;
}

json with(json value, const std::string& key, json member) {
  value[key] = std::move(member);
  return value;
}

json without(json value, std::initializer_list<const char*> keys) {
  for (const char* key : keys) value.erase(key);
  return value;
}

constexpr const char* kEnvelopeKeys =
    "`schema_version`, `source_id`, `revision`, `finalized`, `attach_to_existing`, `workspace_id`, `owner_user_id`, "
    "`session`, `documents`, `transcripts`, `participants`, `attachments`";

TEST(IngestRecords, EnvelopeReadingFaults) {
  struct Case {
    json value;
    std::string expected;
  };
  const json ok = envelope_value();
  const Case cases[] = {
      {ok, "ok"},
      {with(ok, "sourceId", "x"), std::string("unknown field `sourceId`, expected one of ") + kEnvelopeKeys},
      {without(ok, {"session"}), "missing field `session`"},
      {without(ok, {"revision", "source_id"}), "missing field `source_id`"},
      {with(without(ok, {"session"}), "extra", 1), std::string("unknown field `extra`, expected one of ") + kEnvelopeKeys},
      {with(with(ok, "workspace_id", 5), "schema_version", "1"), "invalid type: string \"1\", expected u32"},
      {with(ok, "schema_version", 4294967296ULL), "invalid value: integer `4294967296`, expected u32"},
      {with(ok, "schema_version", 1.0), "invalid type: floating point `1.0`, expected u32"},
      {with(ok, "revision", -1), "invalid value: integer `-1`, expected u64"},
      {with(ok, "revision", 18446744073709551615ULL), "ok"},
      {with(ok, "finalized", "true"), "invalid type: string \"true\", expected a boolean"},
      {with(ok, "documents", nullptr), "invalid type: unit value, expected a sequence"},
      {with(ok, "participants", json::object()), "invalid type: map, expected a sequence"},
      {with(ok, "participants", json::array({42})), "invalid type: integer `42`, expected struct IngestParticipant"},
      {with(ok, "session", nullptr), "invalid type: unit value, expected struct IngestSession"},
      {json("envelope"), "invalid type: string \"envelope\", expected struct SessionIngestEnvelope"},
      {json::array({1, "src", 1, false}), "invalid length 5, expected struct SessionIngestEnvelope with 12 elements"},
      {json::array({1, "src", 1, false, false, "ws", "u", kSession, json::array(), json::array(), json::array(),
                    json::array(), 0}),
       "invalid length 13, expected fewer elements in array"},
      {with(ok, "session", with(kSession, "started_at", nullptr)), "invalid type: unit value, expected a string"},
      {with(ok, "session", with(kSession, "metadata", nullptr)), "invalid type: unit value, expected a map"},
      {with(ok, "session", with(kSession, "Title", "x")),
       "unknown field `Title`, expected one of `id`, `title`, `status`, `created_at`, `updated_at`, `started_at`, "
       "`ended_at`, `timezone`, `language`, `event_id`, `external_event_id`, `external_provider`, `series_id`, "
       "`event`, `metadata`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<SessionIngestEnvelope>(c.value), c.expected) << c.value.dump();
}

TEST(IngestRecords, EnvelopeDefaultsFormsAndKeyOrder) {
  auto keyed = ingest_record_from_value<SessionIngestEnvelope>(envelope_value());
  ASSERT_TRUE(keyed) << keyed.error().message;
  EXPECT_FALSE(keyed->attach_to_existing);
  EXPECT_TRUE(keyed->documents.empty() && keyed->transcripts.empty() && keyed->participants.empty() &&
              keyed->attachments.empty());
  EXPECT_TRUE(keyed->session.event.is_null());
  EXPECT_TRUE(keyed->session.metadata.empty());
  EXPECT_EQ(keyed->session.started_at, "");

  // The same envelope written in another key order, and positionally with a positional session.
  auto reordered = ingest_record_from_value<SessionIngestEnvelope>(json::parse(
      R"({"session":{"updated_at":"2025-01-01T00:30:00Z","id":"s1","created_at":"2025-01-01T00:00:00Z",)"
      R"("status":"active","title":"Standup"},"owner_user_id":"u","workspace_id":"ws","finalized":false,)"
      R"("revision":1,"source_id":"src","schema_version":1})"));
  ASSERT_TRUE(reordered);
  EXPECT_EQ(*reordered, *keyed);
  auto positional = ingest_record_from_value<SessionIngestEnvelope>(json::array(
      {1, "src", 1, false, false, "ws", "u",
       json::array({"s1", "Standup", "active", "2025-01-01T00:00:00Z", "2025-01-01T00:30:00Z"})}));
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(*positional, *keyed);

  // Forms mix at every level: a positional transcript with keyed words and positional hints.
  json transcript = transcript_array(13);
  transcript[8] = json::array({{{"id", "w1"}, {"text", "hi"}, {"start_ms", 0}, {"end_ms", 5}}});
  transcript[9] = json::array({json::array({"h1", "w1", "name", "Ann"})});
  auto mixed = ingest_record_from_value<SessionIngestEnvelope>(
      with(with(envelope_value(), "transcripts", json::array({transcript})), "documents",
           json::array({document_value(), json::array({"d2", "summary", "markdown", "", "", "b", "", json::object(),
                                                       0, "c", "u"})})));
  ASSERT_TRUE(mixed) << mixed.error().message;
  EXPECT_EQ(mixed->transcripts[0].words[0].channel, 0);
  EXPECT_FALSE(mixed->transcripts[0].words[0].speaker);
  EXPECT_EQ(mixed->transcripts[0].speaker_hints[0].value, "Ann");
  EXPECT_EQ(mixed->documents[1].kind, DocumentKind::summary);
}

TEST(IngestRecords, DocumentEnumsAndPositionalLengths) {
  struct Case {
    json value;
    std::string expected;
  };
  const json ok = document_value();
  const Case cases[] = {
      {with(ok, "kind", "Note"), "unknown variant `Note`, expected one of `note`, `summary`, `template_output`"},
      {with(ok, "format", "html"), "unknown variant `html`, expected `markdown` or `prosemirror_json`"},
      {with(ok, "kind", 3), "invalid type: integer `3`, expected string or map"},
      {with(ok, "format", {{"markdown", nullptr}}), "ok"},
      {with(ok, "format", {{"markdown", 1}}), "invalid type: integer `1`, expected unit"},
      {with(ok, "format", json::object()), "invalid value: map, expected map with a single key"},
      {with(ok, "format", {{"markdown", nullptr}, {"prosemirror_json", nullptr}}),
       "invalid value: map, expected map with a single key"},
      {with(ok, "sort_order", 9223372036854775808ULL), "invalid value: integer `9223372036854775808`, expected i64"},
      {with(ok, "sort_order", -5), "ok"},
      {json::array({"d1", "note", "markdown", "", "", "b"}), "invalid length 9, expected struct IngestDocument with 11 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<IngestDocument>(c.value), c.expected) << c.value.dump();
  auto positional = ingest_record_from_value<IngestDocument>(
      json::array({"d1", "note", "markdown", "", "", "# hi", "", json::object(), 0, "2025-01-01", "2025-01-01"}));
  ASSERT_TRUE(positional);
  EXPECT_EQ(*positional, *ingest_record_from_value<IngestDocument>(ok));
}

TEST(IngestRecords, TranscriptWordAndHintFaults) {
  struct Case {
    json value;
    std::string expected;
  };
  const json t = {{"id", "t1"}, {"created_at", "c"}, {"updated_at", "u"}};
  const Case transcripts[] = {
      {t, "ok"},
      {without(t, {"created_at", "updated_at"}), "missing field `created_at`"},
      {without(t, {"id", "created_at"}), "missing field `id`"},
      {with(t, "provider", nullptr), "invalid type: unit value, expected a string"},
      {with(t, "ended_at_ms", nullptr), "ok"},
      {with(t, "started_at_ms", -5), "ok"},
      {with(t, "started_at_ms", 1.5), "invalid type: floating point `1.5`, expected i64"},
      {with(t, "started_at_ms", 5.0), "invalid type: floating point `5.0`, expected i64"},
      {with(t, "started_at_ms", 9223372036854775807LL), "ok"},
      {with(t, "started_at_ms", 9223372036854775808ULL), "invalid value: integer `9223372036854775808`, expected i64"},
      {with(t, "words", nullptr), "invalid type: unit value, expected a sequence"},
      {with(t, "metadata", json::array()), "invalid type: sequence, expected a map"},
      // `Id` sorts before `id` and is no member key: refused for itself, not for the number in `id`.
      {with(with(t, "id", 7), "Id", "x"),
       "unknown field `Id`, expected one of `id`, `provider`, `model`, `language`, `started_at_ms`, `ended_at_ms`, "
       "`audio_attachment_id`, `memo`, `words`, `speaker_hints`, `metadata`, `created_at`, `updated_at`"},
      {transcript_array(13), "ok"},
      {transcript_array(12), "invalid length 12, expected struct IngestTranscript with 13 elements"},
      {transcript_array(14), "invalid length 14, expected fewer elements in array"},
      {transcript_array(3), "invalid length 5, expected struct IngestTranscript with 13 elements"},
      {true, "invalid type: boolean `true`, expected struct IngestTranscript"},
  };
  for (const auto& c : transcripts) EXPECT_EQ(read_error<IngestTranscript>(c.value), c.expected) << c.value.dump();

  const Case words[] = {
      {json::array({"w1", "hi", 0, 5, 0, nullptr}), "ok"},
      {json::array({"w1", "hi", 0, 5}), "invalid length 5, expected struct IngestWord with 7 elements"},
      {json::array({"w1", "hi"}), "invalid length 2, expected struct IngestWord with 7 elements"},
      {json::array({"w1", "hi", 0, 5, 0, nullptr, json::object(), 1}), "invalid length 8, expected fewer elements in array"},
      {{{"id", "w"}, {"text", "x"}, {"start_ms", 9}, {"end_ms", 1}, {"Speaker", "A"}},
       "unknown field `Speaker`, expected one of `id`, `text`, `start_ms`, `end_ms`, `channel`, `speaker`, `metadata`"},
      {{{"id", "w"}, {"text", "x"}, {"start_ms", 9}, {"end_ms", 1}}, "ok"},
      {"w", "invalid type: string \"w\", expected struct IngestWord"},
  };
  for (const auto& c : words) EXPECT_EQ(read_error<IngestWord>(c.value), c.expected) << c.value.dump();

  const Case hints[] = {
      {{{"id", "h"}, {"word_id", "w"}, {"type", ""}, {"value", "v"}}, "ok"},
      {{{"id", "h"}, {"word_id", "w"}, {"value", "v"}}, "missing field `type`"},
      {json::array({"h", "w", "t"}), "invalid length 3, expected struct IngestSpeakerHint with 4 elements"},
      {json::array({"h", "w", "t", "v", "x"}), "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : hints) EXPECT_EQ(read_error<IngestSpeakerHint>(c.value), c.expected) << c.value.dump();
}

TEST(IngestRecords, ParticipantAndAttachmentFaults) {
  struct Case {
    json value;
    std::string expected;
  };
  const json p = {{"id", "p1"}, {"created_at", "2025-01-01T00:00:00Z"}, {"updated_at", "2025-01-01T00:00:00Z"}};
  const std::string participant_keys =
      "expected one of `id`, `human_id`, `display_name`, `email`, `role`, `metadata`, `created_at`, `updated_at`";
  const Case participants[] = {
      {p, "ok"},
      {without(p, {"created_at"}), "missing field `created_at`"},
      {without(p, {"id", "updated_at"}), "missing field `id`"},
      {with(p, "email", nullptr), "invalid type: unit value, expected a string"},
      {with(p, "job_title", "CTO"), "unknown field `job_title`, " + participant_keys},
      {with(p, "displayName", "Ann"), "unknown field `displayName`, " + participant_keys},
      {with(without(p, {"id"}), "zzz", 1), "unknown field `zzz`, " + participant_keys},
      {with(p, "metadata", nullptr), "invalid type: unit value, expected a map"},
      {json::array({"p1", "", "Ann", "", "", json::object(), "2025-01-01", "2025-01-01"}), "ok"},
      {json::array({"p1", "", "Ann", "", "", json::object(), "2025-01-01"}),
       "invalid length 7, expected struct IngestParticipant with 8 elements"},
      {json::array({"p1"}), "invalid length 6, expected struct IngestParticipant with 8 elements"},
      {json::array(), "invalid length 0, expected struct IngestParticipant with 8 elements"},
  };
  for (const auto& c : participants) EXPECT_EQ(read_error<IngestParticipant>(c.value), c.expected) << c.value.dump();

  const json a = {{"id", "a1"}, {"filename", "f"}, {"content_type", "audio/mpeg"}, {"size_bytes", 0}, {"sha256", "x"},
                  {"object_key", "k"}, {"created_at", "c"}, {"updated_at", "u"}};
  const Case attachments[] = {
      {a, "ok"},
      {with(a, "size_bytes", 18446744073709551615ULL), "ok"},
      {with(a, "size_bytes", -1), "invalid value: integer `-1`, expected u64"},
      {with(a, "size_bytes", 1024.0), "invalid type: floating point `1024.0`, expected u64"},
      {with(a, "size_bytes", "1024"), "invalid type: string \"1024\", expected u64"},
      {with(a, "size_bytes", nullptr), "invalid type: unit value, expected u64"},
      {without(a, {"sha256"}), "missing field `sha256`"},
      {without(a, {"filename", "object_key"}), "missing field `filename`"},
      {attachment_array(5), "invalid length 5, expected struct IngestAttachment with 9 elements"},
      {attachment_array(6), "invalid length 7, expected struct IngestAttachment with 9 elements"},
      {attachment_array(7), "invalid length 7, expected struct IngestAttachment with 9 elements"},
      {attachment_array(8), "invalid length 8, expected struct IngestAttachment with 9 elements"},
      {attachment_array(9), "ok"},
      {attachment_array(10), "invalid length 10, expected fewer elements in array"},
  };
  for (const auto& c : attachments) EXPECT_EQ(read_error<IngestAttachment>(c.value), c.expected) << c.value.dump();
}

TEST(IngestRecords, StoredWordsAndHintsCarryEveryMemberInDeclarationOrder) {
  auto word = ingest_record_from_value<IngestWord>(json::parse(R"({"end_ms":5,"start_ms":-5,"text":"hi","id":"w1"})"));
  ASSERT_TRUE(word);
  EXPECT_EQ(words_json({*word}),
            R"([{"id":"w1","text":"hi","start_ms":-5,"end_ms":5,"channel":0,"speaker":null,"metadata":{}}])");
  EXPECT_EQ(words_json({}), "[]");
  EXPECT_EQ(speaker_hints_json({{"h1", "w1", "name", "Ann"}}), R"([{"id":"h1","word_id":"w1","type":"name","value":"Ann"}])");
}

}  // namespace
}  // namespace session_ingest
