// The voiceprint store on a migrated app.db: the vector codec, candidate validation, both inserts
// with their source and human checks, and retiring and purging rows.
#include "transcription-plugin/voiceprint_store.hpp"

#include "voiceprint_fixture.hpp"

#include <db-app/voiceprint_ops.hpp>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>

namespace transcription_plugin {
namespace {

using testing::new_candidate;
using VoiceprintStore = testing::VoiceprintDbTest;

TEST(VoiceprintCodec, RoundTripIsBitExactAndOnlyCanonicalTextDecodes) {
  std::vector<float> values(256);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * -0.37f + 1.5f;
  values[0] = -0.0f;
  values[1] = std::numeric_limits<float>::denorm_min();
  values[2] = -std::numeric_limits<float>::denorm_min() * 77;
  values[3] = std::numeric_limits<float>::infinity();
  values[4] = std::numeric_limits<float>::quiet_NaN();
  const auto text = encode_voiceprint_embedding(values);
  EXPECT_EQ(text.size(), 1368u);
  auto back = decode_voiceprint_embedding(text);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>((*back)[i]), std::bit_cast<std::uint32_t>(values[i])) << i;

  // 1.0f is 00 00 80 3f: little-endian bytes.
  const float one = 1.0f;
  EXPECT_EQ(encode_voiceprint_embedding(std::span(&one, 1)), "AACAPw==");
  EXPECT_EQ(encode_voiceprint_embedding({}), "");

  struct Case {
    const char* text;
    bool decodes;
  };
  const Case cases[] = {
      {"AACAPw==", true},   {"", false},          {"AACAPw", false},    // padding is required
      {"AACAPx==", false},  // bits after the last byte are not zero: not canonical
      {"AACA Pw==", false}, {"AACAPw==\n", false}, {"AAC=", false},      // 2 bytes: not a multiple of 4
      {"AACAP-==", false},  {"AAAAAAAA", false},  // 6 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(decode_voiceprint_embedding(c.text).has_value(), c.decodes) << c.text;
}

TEST(VoiceprintValidation, FirstFailingRuleNamesItsField) {
  struct Case {
    std::function<void(NewVoiceprintCandidate&)> change;
    std::string error;  // empty: valid
  };
  const std::vector<Case> cases = {
      {[](auto&) {}, ""},
      {[](auto& c) { c.id = " "; }, "invalid voiceprint exemplar id"},
      {[](auto& c) { c.workspace_id = "\t"; }, "invalid voiceprint exemplar workspace ID"},
      {[](auto& c) { c.source_attachment_id = ""; }, "invalid voiceprint exemplar source attachment ID"},
      {[](auto& c) { c.expires_at = ""; }, "invalid voiceprint exemplar expiry"},
      {[](auto& c) { c.keyring_key = "other"; }, "invalid voiceprint exemplar keyring key"},
      {[](auto& c) { c.speaker_channel = -1; }, "invalid voiceprint exemplar speaker channel"},
      {[](auto& c) { c.speaker_index = -1; }, "invalid voiceprint exemplar speaker index"},
      {[](auto& c) { c.speaker_index = std::nullopt; }, ""},
      {[](auto& c) { c.source_end_ms = c.source_start_ms; }, "invalid voiceprint exemplar source span"},
      {[](auto& c) { c.source_start_ms = -1; }, "invalid voiceprint exemplar source span"},
      {[](auto& c) { c.quality_score = std::nan(""); }, "invalid voiceprint exemplar quality score"},
      {[](auto& c) { c.quality_score = 1.0000001; }, "invalid voiceprint exemplar quality score"},
      {[](auto& c) { c.quality_score = 0.0; }, ""},
      {[](auto& c) { c.quality_score = 1.0; }, ""},
      // the first rule that fails wins
      {[](auto& c) { c.keyring_key = "other"; c.quality_score = 2; }, "invalid voiceprint exemplar keyring key"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto candidate = new_candidate("c1");
    cases[i].change(candidate);
    auto valid = validate_new_voiceprint_candidate(candidate);
    EXPECT_EQ(valid ? "" : valid.error().to_string(), cases[i].error) << "case " << i;
  }
}

TEST_F(VoiceprintStore, CandidateInsertChecksItsSourceAndTheSchema) {
  auto stored = insert_voiceprint_candidate(conn(), new_candidate("c1"));
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(stored->keyring_scope, "voiceprint_candidates");
  EXPECT_EQ(stored->sync_scope, "local_only");
  EXPECT_EQ(stored->quality_score, 0.3);
  EXPECT_EQ(stored->expires_at, "2027-01-01T00:00:00.000Z");
  EXPECT_EQ(stored->created_at.size(), 24u);
  EXPECT_EQ(get_voiceprint_candidate(conn(), "c1").value(), *stored);

  exec(
      "INSERT INTO sessions (id, workspace_id) VALUES ('s2', 'w2');"
      "INSERT INTO transcripts (id, workspace_id, session_id, words_json, deleted_at) VALUES ('t-gone', 'w1', 's1', "
      "'[]', '2026-01-01T00:00:00.000Z');"
      "INSERT INTO session_attachments (id, workspace_id, session_id, size_bytes, sha256, relative_path, source_type) "
      "VALUES ('a-s2', 'w2', 's2', 1, 'x', 'a.wav', 'session_audio');");
  struct Case {
    std::function<void(NewVoiceprintCandidate&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](auto& c) { c.workspace_id = "w2"; }, "voiceprint exemplar source does not exist"},
      {[](auto& c) { c.source_transcript_id = "t-gone"; }, "voiceprint exemplar source does not exist"},
      {[](auto& c) { c.source_attachment_id = "a-s2"; }, "voiceprint exemplar source does not exist"},
      {[](auto& c) { c.source_session_id = "s-none"; }, "voiceprint exemplar source does not exist"},
      {[](auto& c) { c.source_speaker_label = "  Speaker 1"; },
       "error returned from database: (code: 275) CHECK constraint failed: source_speaker_label = "
       "trim(source_speaker_label) AND length(source_speaker_label) > 0\n        AND "
       "length(CAST(source_speaker_label AS BLOB)) <= 1024"},
      {[](auto& c) { c.keyring_key = c.id = "c1"; }, ""},  // the same id again: the primary key refuses it
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto candidate = new_candidate("c-case");
    cases[i].change(candidate);
    auto inserted = insert_voiceprint_candidate(conn(), candidate);
    ASSERT_FALSE(inserted) << "case " << i;
    if (!cases[i].error.empty()) {
      EXPECT_EQ(inserted.error().to_string(), cases[i].error) << "case " << i;
    }
    EXPECT_EQ(inserted.error().kind(), cases[i].error.starts_with("voiceprint")
                                           ? VoiceprintStoreError::Kind::source_missing
                                           : VoiceprintStoreError::Kind::database);
  }
  EXPECT_EQ(rows("SELECT id FROM voiceprint_candidates"), std::vector<std::string>{"c1"});
  EXPECT_EQ(conn().transaction_depth(), 0u);
}

TEST_F(VoiceprintStore, CandidateListsMatchTheSpeakerIndexWithIs) {
  struct Row {
    const char* id;
    std::int64_t channel;
    std::optional<std::int64_t> index;
    std::int64_t start;
  };
  for (const Row& row : {Row{"n2", 0, std::nullopt, 2000}, Row{"n1", 0, std::nullopt, 1000}, Row{"z", 0, 0, 500},
                         Row{"one", 1, 0, 100}}) {
    auto c = new_candidate(row.id);
    c.speaker_channel = row.channel;
    c.speaker_index = row.index;
    c.source_start_ms = row.start;
    c.source_end_ms = row.start + 1500;
    ASSERT_TRUE(insert_voiceprint_candidate(conn(), c));
  }
  exec("UPDATE voiceprint_candidates SET deleted_at = '2026-01-01T00:00:00.000Z' WHERE id = 'one'");
  const auto ids = [](const auto& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows.value()) out.push_back(row.id);
    return out;
  };
  EXPECT_EQ(ids(list_voiceprint_candidates_for_speaker(conn(), "w1", "t1", 0, std::nullopt)),
            (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(ids(list_voiceprint_candidates_for_speaker(conn(), "w1", "t1", 0, 0)), std::vector<std::string>{"z"});
  EXPECT_EQ(ids(list_voiceprint_candidates_for_speaker(conn(), "w1", "t1", 1, 0)), std::vector<std::string>{});
  EXPECT_EQ(ids(list_voiceprint_candidates_for_speaker(conn(), "w2", "t1", 0, 0)), std::vector<std::string>{});
  EXPECT_EQ(ids(list_voiceprint_candidates_for_transcript(conn(), "w1", "t1")),
            (std::vector<std::string>{"n1", "n2", "z"}));
  EXPECT_TRUE(get_voiceprint_candidate(conn(), "one").value() == std::nullopt);
}

TEST_F(VoiceprintStore, ExemplarInsertChecksCandidateHumanAndSource) {
  ASSERT_TRUE(insert_voiceprint_candidate(conn(), new_candidate("c1")));
  ASSERT_TRUE(insert_voiceprint_candidate(conn(), new_candidate("c-gone")));
  exec(
      "UPDATE voiceprint_candidates SET deleted_at = '2026-01-01T00:00:00.000Z' WHERE id = 'c-gone';"
      "INSERT INTO humans (id, workspace_id, name, deleted_at) VALUES ('h-gone', 'w1', 'Old', "
      "'2026-01-01T00:00:00.000Z'), ('h-w2', 'w2', 'Other', NULL);");
  struct Case {
    const char* candidate;
    const char* workspace;
    const char* human;
    const char* source;
    double confidence;
    const char* error;
  };
  const Case cases[] = {
      {"c1", "w1", "h1", "accessibility_active_speaker", 1.0, "invalid voiceprint exemplar confirmation source"},
      {"c1", "w1", "h1", "manual_speaker_assignment", std::nan(""), "invalid voiceprint exemplar label confidence"},
      {"c1", "w1", "h1", "manual_speaker_assignment", -0.1, "invalid voiceprint exemplar label confidence"},
      {"c1", "w1", " ", "manual_speaker_assignment", 1.0, "invalid voiceprint exemplar human ID"},
      {"c1", "w2", "h-w2", "manual_speaker_assignment", 1.0, "voiceprint candidate does not exist"},
      {"c-gone", "w1", "h1", "manual_speaker_assignment", 1.0, "voiceprint candidate does not exist"},
      {"c-none", "w1", "h1", "manual_speaker_assignment", 1.0, "voiceprint candidate does not exist"},
      {"c1", "w1", "h-gone", "manual_speaker_assignment", 1.0, "voiceprint exemplar human does not exist"},
      {"c1", "w1", "h-w2", "manual_speaker_assignment", 1.0, "voiceprint exemplar human does not exist"},
  };
  for (const auto& c : cases) {
    auto made = insert_voiceprint_exemplar(conn(), c.candidate, c.workspace, c.human, c.source, c.confidence);
    ASSERT_FALSE(made) << c.error;
    EXPECT_EQ(made.error().to_string(), c.error);
  }
  EXPECT_TRUE(rows("SELECT id FROM voiceprint_exemplars").empty());
  EXPECT_TRUE(get_voiceprint_candidate(conn(), "c1").value().has_value());

  auto made = insert_voiceprint_exemplar(conn(), "c1", "w1", "h1", "isolated_mic_capture", 0.9);
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->keyring_scope, "voiceprint_exemplars");
  EXPECT_EQ(made->keyring_key, "c1");
  EXPECT_EQ(made->label_confidence, 0.9);
  EXPECT_EQ(made->source_speaker_label, "Speaker 1");
  EXPECT_EQ(made->quality_score, 0.3);
  EXPECT_FALSE(get_voiceprint_candidate(conn(), "c1").value().has_value());  // the candidate is soft-deleted
  EXPECT_EQ(rows("SELECT deleted_at IS NOT NULL FROM voiceprint_candidates WHERE id = 'c1'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(list_voiceprint_exemplars_for_human(conn(), "w1", "h1").value(), std::vector<VoiceprintExemplar>{*made});
  // a promoted candidate cannot be promoted twice
  EXPECT_EQ(insert_voiceprint_exemplar(conn(), "c1", "w1", "h2", "manual_speaker_assignment", 1.0).error().kind(),
            VoiceprintStoreError::Kind::candidate_missing);
  // exemplars alone make the transcript one with voiceprints
  EXPECT_TRUE(transcript_has_voiceprints(conn(), "t1").value());
  exec("UPDATE voiceprint_exemplars SET deleted_at = '2026-01-01T00:00:00.000Z'");
  EXPECT_FALSE(transcript_has_voiceprints(conn(), "t1").value());
}

// A session made before it had a workspace ('') keeps its voiceprints under the binding's workspace,
// and only under that one.
TEST_F(VoiceprintStore, SessionsWithoutAWorkspaceUseTheBindingsWorkspace) {
  const std::string bound =
      text("SELECT json_extract(value_json, '$.workspace_id') FROM sync_state WHERE id = 'rezavoviv_workspace_binding'");
  exec(
      "INSERT INTO sessions (id, workspace_id) VALUES ('s0', '');"
      "INSERT INTO transcripts (id, workspace_id, session_id, words_json) VALUES ('t0', '', 's0', '[]');"
      "INSERT INTO session_attachments (id, workspace_id, session_id, size_bytes, sha256, relative_path, source_type) "
      "VALUES ('a0', '', 's0', 1, 'x', 'a.wav', 'session_audio');"
      "INSERT INTO humans (id, workspace_id, name) VALUES ('h0', '', 'Cy');");
  EXPECT_EQ(db_app::voiceprint_workspace_id(conn(), "").value(), bound);
  EXPECT_EQ(db_app::voiceprint_workspace_id(conn(), "w1").value(), "w1");

  auto of_session_zero = [](std::string id, std::string workspace) {
    auto c = new_candidate(id);
    c.workspace_id = std::move(workspace);
    c.source_session_id = "s0";
    c.source_transcript_id = "t0";
    c.source_attachment_id = "a0";
    return c;
  };
  EXPECT_EQ(insert_voiceprint_candidate(conn(), of_session_zero("c-other", "w1")).error().kind(),
            VoiceprintStoreError::Kind::source_missing);
  ASSERT_TRUE(insert_voiceprint_candidate(conn(), of_session_zero("c0", bound)));
  EXPECT_EQ(insert_voiceprint_exemplar(conn(), "c0", "w1", "h0", "manual_speaker_assignment", 1.0).error().kind(),
            VoiceprintStoreError::Kind::candidate_missing);
  auto made = insert_voiceprint_exemplar(conn(), "c0", bound, "h0", "manual_speaker_assignment", 1.0);
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->workspace_id, bound);
  // A person of another workspace is still not one of this workspace's.
  ASSERT_TRUE(insert_voiceprint_candidate(conn(), of_session_zero("c1", bound)));
  EXPECT_EQ(insert_voiceprint_exemplar(conn(), "c1", bound, "h1", "manual_speaker_assignment", 1.0).error().kind(),
            VoiceprintStoreError::Kind::human_missing);
}

TEST_F(VoiceprintStore, SupersedeAndExpireRetireExactlyTheirRowsThenPurgeRemovesOnlyRetiredOnes) {
  for (const char* id : {"e1", "e2", "e3", "e4"}) ASSERT_TRUE(insert_voiceprint_candidate(conn(), new_candidate(id)));
  ASSERT_TRUE(insert_voiceprint_exemplar(conn(), "e1", "w1", "h1", "manual_speaker_assignment", 1.0));
  ASSERT_TRUE(insert_voiceprint_exemplar(conn(), "e2", "w1", "h2", "manual_speaker_assignment", 1.0));
  ASSERT_TRUE(insert_voiceprint_exemplar(conn(), "e3", "w1", "h2", "manual_speaker_assignment", 1.0));
  exec("UPDATE voiceprint_exemplars SET created_at = '2026-01-0' || (5 - rowid) || 'T00:00:00.000Z'");

  auto retired = supersede_voiceprint_exemplars(conn(), "w1", "t1", "Speaker 1", "h1");
  ASSERT_TRUE(retired);
  const std::vector<VoiceprintKeyringRef> superseded = {{"voiceprint_exemplars", "e3"}, {"voiceprint_exemplars", "e2"}};
  EXPECT_EQ(*retired, superseded);
  EXPECT_EQ(supersede_voiceprint_exemplars(conn(), "w1", "t1", "Speaker 1", "h1").value().size(), 0u);
  ASSERT_TRUE(purge_voiceprint_exemplar(conn(), "e1", "w1"));  // live: stays
  ASSERT_TRUE(purge_voiceprint_exemplar(conn(), "e2", "w2"));  // another workspace: stays
  ASSERT_TRUE(purge_voiceprint_exemplar(conn(), "e3", "w1"));
  EXPECT_EQ(rows("SELECT id, deleted_at IS NULL FROM voiceprint_exemplars ORDER BY id"),
            (std::vector<std::string>{"e1|1", "e2|0"}));

  exec("UPDATE voiceprint_candidates SET expires_at = '2026-05-01T00:00:00.000Z' WHERE id = 'e4'");
  EXPECT_EQ(expire_voiceprint_candidates(conn(), "2026-04-30T23:59:59.999Z").value().size(), 0u);
  const std::vector<VoiceprintKeyringRef> expired = {{"voiceprint_candidates", "e4"}};
  EXPECT_EQ(expire_voiceprint_candidates(conn(), "2026-05-01T00:00:00.000Z").value(), expired);  // now = expires_at
  ASSERT_TRUE(purge_expired_voiceprint_candidates(conn(), "2026-05-01T00:00:00.000Z"));
  // e1..e3 were soft-deleted by promotion but expire only in 2027
  EXPECT_EQ(rows("SELECT id FROM voiceprint_candidates ORDER BY id"), (std::vector<std::string>{"e1", "e2", "e3"}));
}

// Another connection commits a write while the store's transaction is reading (from a progress handler on
// the store's connection, during its first read): a transaction begun deferred could then not write
// (SQLite answers "database is locked" at once, whatever the busy timeout), so each read-then-write
// operation takes the write lock when it begins. The other writer waits instead and gives up.
TEST_F(VoiceprintStore, ReadThenWriteOperationsHoldWhenAnotherConnectionWritesMeanwhile) {
  struct Interleave {
    std::string path;
    sqlite3* store = nullptr;
    bool armed = false;
    int other_write = SQLITE_OK;
  };
  auto interrupt = [](void* context) -> int {
    auto* state = static_cast<Interleave*>(context);
    if (!state->armed || sqlite3_get_autocommit(state->store)) return 0;
    bool reading = false;  // a read of the transaction under way
    for (sqlite3_stmt* statement = sqlite3_next_stmt(state->store, nullptr); statement;
         statement = sqlite3_next_stmt(state->store, statement))
      reading = reading || (sqlite3_stmt_busy(statement) && std::string_view(sqlite3_sql(statement)).starts_with("SELECT"));
    if (!reading) return 0;
    state->armed = false;
    sqlite3* other = nullptr;
    sqlite3_open_v2(state->path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr);
    state->other_write = sqlite3_exec(other, "UPDATE humans SET memo = memo || '.' WHERE id = 'h2'", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    return 0;
  };
  for (const char* id : {"r1", "r2", "r3"}) ASSERT_TRUE(insert_voiceprint_candidate(conn(), new_candidate(id)));
  ASSERT_TRUE(insert_voiceprint_exemplar(conn(), "r1", "w1", "h2", "manual_speaker_assignment", 1.0));
  const std::vector<std::pair<const char*, std::function<bool()>>> operations = {
      {"candidate insert", [&] { return insert_voiceprint_candidate(conn(), new_candidate("r4")).has_value(); }},
      {"exemplar insert", [&] { return insert_voiceprint_exemplar(conn(), "r2", "w1", "h1", "manual_speaker_assignment", 1.0).has_value(); }},
      {"supersede", [&] { return supersede_voiceprint_exemplars(conn(), "w1", "t1", "Speaker 1", "h1").has_value(); }},
  };
  Interleave state{db_path().string(), conn().raw()};
  sqlite3_progress_handler(conn().raw(), 1, interrupt, &state);
  for (const auto& [name, run] : operations) {
    state.armed = true;
    EXPECT_TRUE(run()) << name;
    EXPECT_FALSE(state.armed) << name << ": the other connection did not write during the operation";
    EXPECT_EQ(state.other_write, SQLITE_BUSY) << name;
  }
  sqlite3_progress_handler(conn().raw(), 0, nullptr, nullptr);
  EXPECT_EQ(rows("SELECT id FROM voiceprint_candidates WHERE id = 'r4'"), std::vector<std::string>{"r4"});
  EXPECT_EQ(rows("SELECT human_id FROM voiceprint_exemplars WHERE deleted_at IS NULL"), std::vector<std::string>{"h1"});
}

}  // namespace
}  // namespace transcription_plugin
