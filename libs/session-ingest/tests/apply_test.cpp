#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "apply_fixture.hpp"
#include "sample_envelope.hpp"
#include "session-ingest/fingerprint.hpp"

namespace session_ingest {
namespace {

using testing::sample_envelope;
using Apply = testing::ApplyDatabase;

const std::string kAppSession =
    "INSERT INTO sessions (id, workspace_id, owner_user_id, title, kind, created_at, updated_at, started_at, ended_at, "
    "timezone, event_json, metadata_json) VALUES ('0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b', 'ws-1', 'u-1', 'Kept title', 'meeting', '2024-01-01', "
    "'2024-01-01', '2024-01-01T10:00', '2024-01-01T11:00', '', '{\"kept\":1}', ";

TEST_F(Apply, NewSessionIsInsertedWithItsChildrenAndTheMarker) {
  SessionIngestEnvelope envelope = sample_envelope();
  envelope.session.metadata["b"] = 2;
  envelope.session.event = {{"title", "Standup"}};
  ASSERT_EQ(apply(envelope), "applied");
  const std::string marker = R"({"content_hash":")" + envelope_content_hash(envelope) +
                             R"(","finalized":false,"revision":1,"source_id":"bot"})";
  EXPECT_EQ(value("SELECT kind, title, source_apps_json, event_json, created_at, updated_at, metadata_json "
                  "FROM sessions WHERE id = '0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b'"),
            "meeting|Standup|[{\"app\":\"meeting_bot\"}]|{\"title\":\"Standup\"}|2025-01-02T03:04:05.000Z|"
            "2025-01-02T03:34:05.000Z|{\"b\":2,\"corvane_capture_ingest\":" + marker + "}");
  EXPECT_EQ(value("SELECT kind, body_format, created_by, updated_by, generation_metadata_json FROM session_documents"),
            "note|markdown|meeting_bot|meeting_bot|{\"corvane_capture_ingest\":" + marker + "}");
  EXPECT_EQ(value("SELECT source, ended_at_ms, audio_attachment_id, words_json, speaker_hints_json FROM transcripts"),
            "meeting_bot|1800000|a-1|[{\"id\":\"w-1\",\"text\":\"Hello\",\"start_ms\":0,\"end_ms\":400,\"channel\":0,"
            "\"speaker\":null,\"metadata\":{}},{\"id\":\"w-2\",\"text\":\"team\",\"start_ms\":400,\"end_ms\":800,"
            "\"channel\":0,\"speaker\":\"Ann\",\"metadata\":{}}]|[{\"id\":\"h-1\",\"word_id\":\"w-1\",\"type\":\"name\","
            "\"value\":\"Ann\"}]");
  EXPECT_EQ(value("SELECT human_id, source FROM session_participants"), "hu-1|meeting_bot");
  EXPECT_EQ(value("SELECT name, email, workspace_id, owner_user_id FROM humans"), "Ann|ann@example.com|ws-1|u-1");
  EXPECT_EQ(value("SELECT storage_kind, cloud_object_key, source_type, source_id, cloud_sync_enabled, size_bytes "
                  "FROM session_attachments"),
            "remote_object|ws-1/0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b/audio.ogg|meeting_bot|bot|0|1000");
  EXPECT_FALSE(queued().empty());
}

TEST_F(Apply, RepeatChangesNothingAndQueuesNothing) {
  const SessionIngestEnvelope envelope = sample_envelope();
  ASSERT_EQ(apply(envelope), "applied");
  const auto sessions = rows("SELECT * FROM sessions");
  const auto transcripts = rows("SELECT * FROM transcripts");
  const auto before = queued();
  EXPECT_EQ(apply(envelope), "already_applied");
  EXPECT_EQ(rows("SELECT * FROM sessions"), sessions);
  EXPECT_EQ(rows("SELECT * FROM transcripts"), transcripts);
  EXPECT_EQ(queued(), before);
}

// Row by row: what is stored before, the delivery, and its outcome.
TEST_F(Apply, JudgesTheDeliveryByTheStoredSession) {
  using E = SessionIngestEnvelope;
  struct Case {
    const char* name;
    std::function<void(Apply&)> arrange;
    std::function<void(E&)> change;
    std::string expected;
  };
  auto applied = [](std::function<void(E&)> change = {}) {
    return [change](Apply& t) {
      E earlier = sample_envelope();
      if (change) change(earlier);
      ASSERT_EQ(t.apply(earlier), "applied");
    };
  };
  auto sql = [](std::string statement) { return [statement](Apply& t) { t.exec(statement); }; };
  const Case cases[] = {
      {"new session, attach set", {}, [](E& e) { e.attach_to_existing = true; }, "applied"},
      {"other workspace", sql(kAppSession + "'{}'); UPDATE sessions SET workspace_id = 'ws-2'"), {},
       "session '0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b' belongs to a different session, workspace, or owner"},
      {"other owner", sql(kAppSession + "'{}'); UPDATE sessions SET owner_user_id = 'u-2'"), {},
       "session '0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b' belongs to a different session, workspace, or owner"},
      {"deleted, own marker", [applied](Apply& t) {
         applied()(t);
         t.exec("UPDATE sessions SET deleted_at = ''");
       },
       [](E& e) { e.revision = 2; }, "session '0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b' was deleted"},
      {"stored metadata empty text", sql(kAppSession + "'')"), {}, "existing metadata for session '0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b' is invalid"},
      {"stored metadata an array", sql(kAppSession + "'[]')"), {}, "existing metadata for session '0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b' is invalid"},
      {"marker a string", sql(kAppSession + "'{\"corvane_capture_ingest\":\"x\"}')"), {},
       "could not serialize session ingest data: invalid type: string \"x\", expected struct IngestMarker"},
      {"marker without content_hash",
       sql(kAppSession + "'{\"corvane_capture_ingest\":{\"source_id\":\"bot\",\"revision\":1,\"finalized\":false}}')"),
       {}, "could not serialize session ingest data: missing field `content_hash`"},
      {"app-made, no attach", sql(kAppSession + "'{}')"), {}, "session '0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b' is not owned by capture source 'bot'"},
      {"app-made, attach", sql(kAppSession + "'{}')"), [](E& e) { e.attach_to_existing = true; }, "applied"},
      {"other source, attach", applied([](E& e) { e.source_id = "other"; }),
       [](E& e) {
         e.attach_to_existing = true;
         e.revision = 2;
       },
       "session '0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b' is not owned by capture source 'bot'"},
      {"stale revision", applied([](E& e) { e.revision = 5; }), [](E& e) { e.revision = 2; },
       "revision 2 is older than applied revision 5"},
      {"same revision, same content", applied(), {}, "already_applied"},
      {"same revision, finalized flipped", applied(), [](E& e) { e.finalized = true; },
       "revision 1 was already applied with different content"},
      {"same revision, one word changed", applied(), [](E& e) { e.transcripts[0].words[0].text = "Hi"; },
       "revision 1 was already applied with different content"},
      {"after final 5, revision 6", applied([](E& e) {
         e.revision = 5;
         e.finalized = true;
       }),
       [](E& e) { e.revision = 6; }, "session '0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b' already finalized at revision 5"},
      {"after final 5, the same 5", applied([](E& e) {
         e.revision = 5;
         e.finalized = true;
       }),
       [](E& e) {
         e.revision = 5;
         e.finalized = true;
       },
       "already_applied"},
      {"highest revision above every other", applied([](E& e) { e.revision = 9223372036854775808ULL; }),
       [](E& e) { e.revision = 18446744073709551615ULL; }, "applied"},
      {"next revision", applied(), [](E& e) { e.revision = 2; }, "applied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM session_documents; DELETE FROM transcripts; DELETE FROM session_participants; "
         "DELETE FROM session_attachments; DELETE FROM humans; DELETE FROM sessions");
    if (c.arrange) c.arrange(*this);
    E envelope = sample_envelope();
    if (c.change) c.change(envelope);
    EXPECT_EQ(apply(envelope), c.expected);
  }
}

TEST_F(Apply, AttachUpdateKeepsTheAppsColumnsAndAddsTheMarker) {
  exec(kAppSession + "'{\"kept\":1}')");
  SessionIngestEnvelope envelope = sample_envelope();
  envelope.attach_to_existing = true;
  envelope.session.ended_at = "";
  envelope.session.status = "ended";
  ASSERT_EQ(apply(envelope), "applied");
  // title, event and source apps as stored; stored empty timezone takes the delivered one; an empty delivered
  // end keeps the stored end, a delivered start replaces the stored one.
  EXPECT_EQ(value("SELECT title, event_json, source_apps_json, timezone, language, started_at, ended_at, status, "
                  "updated_at, json_extract(metadata_json, '$.kept') FROM sessions"),
            "Kept title|{\"kept\":1}|[]|Europe/Berlin|en|2025-01-02T03:04:05.000Z|2024-01-01T11:00|ended|"
            "2025-01-02T03:34:05.000Z|1");

  exec("UPDATE sessions SET timezone = 'Asia/Tokyo'");
  envelope.revision = 2;
  envelope.session.ended_at = "2025-01-02T04:00:00.000Z";
  ASSERT_EQ(apply(envelope), "applied");  // judged by revision now: the marker is there
  EXPECT_EQ(value("SELECT timezone, ended_at FROM sessions"), "Asia/Tokyo|2025-01-02T04:00:00.000Z");
}

TEST_F(Apply, FullUpdateRewritesTheSessionButNotItsOrigin) {
  ASSERT_EQ(apply(sample_envelope()), "applied");
  SessionIngestEnvelope envelope = sample_envelope();
  envelope.revision = 2;
  envelope.session.title = "Renamed";
  envelope.session.created_at = "2030-01-01";
  envelope.session.timezone = "";
  ASSERT_EQ(apply(envelope), "applied");
  EXPECT_EQ(value("SELECT title, created_at, timezone, json_extract(metadata_json, '$.corvane_capture_ingest.revision') "
                  "FROM sessions"),
            "Renamed|2025-01-02T03:04:05.000Z||2");
}

TEST_F(Apply, ChildMetadataMergesAndTheSweepTakesOnlyThisSourcesRows) {
  SessionIngestEnvelope first = sample_envelope();
  first.transcripts[0].metadata = {{"a", 1}, {"b", 2}};
  ASSERT_EQ(apply(first), "applied");
  // A transcript made in the app for the same session, and a second one of this source.
  exec("INSERT INTO transcripts (id, workspace_id, session_id, metadata_json) VALUES ('t-app', 'ws-1', '0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b', '{}')");
  SessionIngestEnvelope second = sample_envelope();
  second.revision = 2;
  second.transcripts[0].metadata = {{"b", 3}};
  second.transcripts.push_back(second.transcripts[0]);
  second.transcripts[1].id = "t-2";
  ASSERT_EQ(apply(second), "applied");
  EXPECT_EQ(value("SELECT json_extract(metadata_json, '$.a'), json_extract(metadata_json, '$.b'), "
                  "json_extract(metadata_json, '$.corvane_capture_ingest.revision') FROM transcripts WHERE id = 't-1'"),
            "1|3|2");

  SessionIngestEnvelope third = sample_envelope();
  third.revision = 3;
  third.session.updated_at = "2025-01-03T00:00:00.000Z";
  third.transcripts.clear();
  third.documents.clear();
  ASSERT_EQ(apply(third), "applied");
  EXPECT_EQ(rows("SELECT id, deleted_at, updated_at FROM transcripts WHERE id != 't-app' ORDER BY id"),
            (std::vector<std::string>{"t-1|2025-01-03T00:00:00.000Z|2025-01-03T00:00:00.000Z",
                                      "t-2|2025-01-03T00:00:00.000Z|2025-01-03T00:00:00.000Z"}));
  EXPECT_EQ(value("SELECT deleted_at FROM transcripts WHERE id = 't-app'"), "<null>");
  EXPECT_EQ(value("SELECT deleted_at FROM session_documents"), "2025-01-03T00:00:00.000Z");

  // Delivered again, a soft-deleted child is revived.
  SessionIngestEnvelope fourth = sample_envelope();
  fourth.revision = 4;
  exec("UPDATE session_attachments SET deleted_at = 'x', cloud_sync_enabled = 1, storage_kind = 'local_file'");
  ASSERT_EQ(apply(fourth), "applied");
  EXPECT_EQ(value("SELECT deleted_at FROM transcripts WHERE id = 't-1'"), "<null>");
  EXPECT_EQ(value("SELECT deleted_at, cloud_sync_enabled, storage_kind FROM session_attachments"),
            "<null>|0|remote_object");
}

TEST_F(Apply, ChildrenOfOthersAreRefusedBeforeAnyWrite) {
  struct Case {
    const char* name;
    std::string arrange;
    std::function<void(SessionIngestEnvelope&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"transcript id of another session",
       "INSERT INTO transcripts (id, workspace_id, session_id) VALUES ('t-1', 'ws-1', 's-9')", {},
       "transcript 't-1' belongs to a different session, workspace, or owner"},
      {"app-made document with the ingest id",
       "INSERT INTO session_documents (id, workspace_id, session_id) VALUES ('d-1', 'ws-1', '0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b')", {},
       "document 'd-1' is not owned by capture source 'bot'"},
      {"participant with unreadable metadata",
       "INSERT INTO session_participants (id, workspace_id, session_id, metadata_json) VALUES ('p-1', 'ws-1', '0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b', '[]')",
       {}, "existing metadata for participant 'p-1' is invalid"},
      {"person of another owner",
       "INSERT INTO humans (id, workspace_id, owner_user_id, name) VALUES ('hu-1', 'ws-1', 'u-2', 'Bob')", {},
       "human 'hu-1' belongs to a different session, workspace, or owner"},
      {"attachment of another workspace",
       "INSERT INTO session_attachments (id, workspace_id, session_id) VALUES ('a-1', 'ws-2', '0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b')", {},
       "attachment 'a-1' belongs to a different session, workspace, or owner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM session_documents; DELETE FROM transcripts; DELETE FROM session_participants; "
         "DELETE FROM session_attachments; DELETE FROM humans; DELETE FROM sessions; DELETE FROM e2ee_dirty_rows; "
         "DELETE FROM search_index_dirty");
    exec(c.arrange);
    const auto before = queued();
    EXPECT_EQ(apply(sample_envelope()), c.expected);
    EXPECT_EQ(value("SELECT count(*) FROM sessions"), "0");
    EXPECT_EQ(queued(), before);
  }
}

TEST_F(Apply, PersonsAreAddedOnceAndKeptAsTheyAre) {
  exec("INSERT INTO humans (id, workspace_id, owner_user_id, name, email) VALUES ('hu-1', 'ws-1', 'u-1', 'Ann B.', '')");
  SessionIngestEnvelope envelope = sample_envelope();
  envelope.participants.push_back({.id = "p-2", .display_name = "Guest", .created_at = "c", .updated_at = "u"});
  ASSERT_EQ(apply(envelope), "applied");
  EXPECT_EQ(rows("SELECT id, name, email FROM humans"), (std::vector<std::string>{"hu-1|Ann B.|"}));
  EXPECT_EQ(value("SELECT human_id FROM session_participants WHERE id = 'p-2'"), "");
}

TEST_F(Apply, AFailureAfterTheSessionWriteLeavesEverythingAsItWas) {
  ASSERT_EQ(apply(sample_envelope()), "applied");
  // A participant row of this session with unreadable metadata, met only by the sweep.
  exec("INSERT INTO session_participants (id, workspace_id, session_id, metadata_json) VALUES ('p-x', 'ws-1', '0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b', '[]')");
  const auto sessions = rows("SELECT * FROM sessions");
  const auto documents = rows("SELECT * FROM session_documents");
  const auto before = queued();
  SessionIngestEnvelope envelope = sample_envelope();
  envelope.revision = 2;
  envelope.session.title = "Changed";
  envelope.documents[0].body = "changed";
  EXPECT_EQ(apply(envelope), "existing metadata for participant 'p-x' is invalid");
  EXPECT_EQ(rows("SELECT * FROM sessions"), sessions);
  EXPECT_EQ(rows("SELECT * FROM session_documents"), documents);
  EXPECT_EQ(queued(), before);
}

TEST_F(Apply, InvalidEnvelopesTakeNoConnection) {
  SessionIngestEnvelope envelope = sample_envelope();
  envelope.session.metadata["corvane_capture_ingest"] = 1;
  runtime_.block_on(db_->close());  // an acquire would fail with the closed pool
  EXPECT_EQ(apply(envelope), "invalid session ingest envelope: metadata key 'corvane_capture_ingest' is reserved");
  EXPECT_EQ(apply(sample_envelope(), "ws-2"), "workspace mismatch: expected 'ws-2', received 'ws-1'");
  EXPECT_EQ(apply(sample_envelope()),
            "could not apply session ingest envelope: attempted to acquire a connection on a closed pool");
}

}  // namespace
}  // namespace session_ingest
