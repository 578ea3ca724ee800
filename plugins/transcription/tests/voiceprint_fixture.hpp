#pragma once
// A temporary app.db brought to this build's schema by the real migrations (CHECK rules included),
// with one workspace's session, transcript, recording attachment and two people to hang voiceprints on.
#include "transcription-plugin/voiceprint_store.hpp"

#include <db-app/runner.hpp>
#include <db-core/sqlite.hpp>
#include <test-support/temp_dir.hpp>

#include "fixture.hpp"  // db-app's database fixture

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

namespace transcription_plugin::testing {

// The migrated schema, made once per test process and copied for each database.
inline const std::filesystem::path& migrated_template() {
  static test_support::TempDir dir;
  static std::once_flag once;
  std::call_once(once, [] {
    auto conn = db_core::Connection::open({.path = dir.path() / "app.db", .wal = false});
    if (!conn) throw std::runtime_error(conn.error().to_string());
    if (auto migrated = db_app::run_app_migrations(*conn, false, nullptr); !migrated)
      throw std::runtime_error("migration failed");
  });
  static const std::filesystem::path path = dir.path() / "app.db";
  return path;
}

inline constexpr const char* kSeed = R"(
INSERT INTO sessions (id, workspace_id, owner_user_id, title) VALUES ('s1', 'w1', 'u1', 'Weekly');
INSERT INTO transcripts (id, workspace_id, session_id, words_json) VALUES ('t1', 'w1', 's1', '[]');
INSERT INTO session_attachments (id, workspace_id, session_id, size_bytes, sha256, relative_path, source_type)
  VALUES ('a1', 'w1', 's1', 10, 'abc', 'audio.wav', 'session_audio');
INSERT INTO humans (id, workspace_id, name, email) VALUES ('h1', 'w1', 'Ada', 'ada@example.com'),
  ('h2', 'w1', 'Ben', 'ben@example.com');
)";

// A migrated app.db with the seed rows; `conn()`, `exec`, `rows` and `text` come from db-app's fixture.
class VoiceprintDbTest : public db_app::testing::DatabaseTest {
 public:
  void SetUp() override {
    std::filesystem::copy_file(migrated_template(), db_path());
    DatabaseTest::SetUp();
    exec(kSeed);
  }
  std::filesystem::path db_path() const { return dir_.path() / "app.db"; }
};

// A valid candidate of s1/t1/a1 in w1 (the id is borrowed); tests change what they need.
inline NewVoiceprintCandidate new_candidate(std::string_view id) {
  NewVoiceprintCandidate c;
  c.id = id;
  c.workspace_id = "w1";
  c.keyring_key = id;
  c.model_provider = kVoiceprintModelProvider;
  c.model_version = kVoiceprintModelVersion;
  c.capture_domain = "system_audio";
  c.source_session_id = "s1";
  c.source_transcript_id = "t1";
  c.source_attachment_id = "a1";
  c.source_speaker_label = "Speaker 1";
  c.expires_at = "2027-01-01T00:00:00.000Z";
  c.speaker_channel = 1;
  c.speaker_index = 0;
  c.source_start_ms = 1000;
  c.source_end_ms = 4000;
  c.quality_score = 0.3;
  return c;
}

}  // namespace transcription_plugin::testing
