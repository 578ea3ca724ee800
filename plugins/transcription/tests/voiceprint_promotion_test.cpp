// Promotion of a transcript speaker's candidates and the clean-up of expired ones, over the migrated
// database and the secure store with failures injected per secret.
#include "transcription-plugin/voiceprint_promotion.hpp"

#include "voiceprint_flow_fixture.hpp"

#include <async/task.hpp>
#include <gtest/gtest.h>

#include "fakes.hpp"  // listener-core's log capture

namespace transcription_plugin {
namespace {

using Flow = testing::VoiceprintFlowTest;
using listener_core::testing::LogCapture;
using testing::failing;

constexpr const char* kManual = "manual_speaker_assignment";

TEST(VoiceprintLabels, SpeakerLabelsAndTimeTexts) {
  EXPECT_EQ(source_speaker_label(0, 2), "ch0:s2");
  EXPECT_EQ(source_speaker_label(1, std::nullopt), "ch1");
  EXPECT_EQ(source_speaker_label(-1, std::nullopt), "ch-1");
  using namespace std::chrono;
  EXPECT_EQ(voiceprint_time_text(sys_days{2026y / 12 / 19} + 15h + 4min + 5s + 7ms), "2026-12-19T15:04:05.007Z");
  EXPECT_EQ(voiceprint_time_text(sys_days{1999y / 1 / 2}), "1999-01-02T00:00:00.000Z");
}

TEST_F(Flow, PromotionCopiesEachCandidatesVectorAndSkipsOneWithout) {
  seed_candidate("c1", 1, 0, 1000);
  seed_candidate("c2", 1, 0, 2000);
  seed_candidate("c3", 1, 0, 3000);
  seed_candidate("n1", 1, std::nullopt);
  ASSERT_TRUE(secrets->store().remove(store2_plugin::Origin::native, "voiceprint_candidates", "c2"));
  LogCapture log;
  auto promoted = run(promote_voiceprint_candidates_of_speaker(ctx(), "w1", "t1", 1, 0, "h1", kManual, 1.0));
  ASSERT_TRUE(promoted) << promoted.error();
  EXPECT_EQ(*promoted, 2u);
  EXPECT_EQ(rows("SELECT id, human_id, source_speaker_label, label_confidence FROM voiceprint_exemplars ORDER BY id"),
            (std::vector<std::string>{"c1|h1|ch1:s0|1.0", "c3|h1|ch1:s0|1.0"}));
  EXPECT_EQ(secret("voiceprint_exemplars", "c1"), "c1-vector");
  EXPECT_EQ(secret("voiceprint_candidates", "c1"), std::nullopt);
  EXPECT_TRUE(get_voiceprint_candidate(conn(), "c2").value().has_value());  // stays live
  EXPECT_TRUE(get_voiceprint_candidate(conn(), "n1").value().has_value());  // ch1 is another speaker
  EXPECT_EQ(log.named("voiceprint_candidate_secret_missing").size(), 1u);
  auto done = log.named("voiceprint_candidates_promoted");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(consistency().live_without_secret, std::vector<std::string>{"voiceprint_candidates:c2"});
  EXPECT_TRUE(consistency().secrets_without_row.empty());
}

TEST_F(Flow, APromotionThatCannotInsertRemovesItsCopyAndLeavesTheCandidatesLive) {
  struct Case {
    std::string human;
    std::string source;
    double confidence;
    std::string error;
  };
  const Case cases[] = {
      {"h-none", kManual, 1.0, "voiceprint exemplar human does not exist"},
      {" ", kManual, 1.0, "invalid voiceprint exemplar human ID"},
      {"h1", "accessibility_active_speaker", 1.0, "invalid voiceprint exemplar confirmation source"},
      {"h1", kManual, std::nan(""), "invalid voiceprint exemplar label confidence"},
      {"h1", kManual, 1.5, "invalid voiceprint exemplar label confidence"},
  };
  seed_candidate("c1", 0, 1);
  seed_candidate("c2", 0, 1, 4000);
  for (const auto& c : cases) {
    LogCapture log;
    auto promoted = run(promote_voiceprint_candidates_of_speaker(ctx(), "w1", "t1", 0, 1, c.human, c.source, c.confidence));
    ASSERT_TRUE(promoted);
    EXPECT_EQ(*promoted, 0u) << c.error;
    auto failures = log.named("voiceprint_candidate_promotion_failed");
    ASSERT_EQ(failures.size(), 2u) << c.error;
    EXPECT_NE(base::log::format_line(failures[0]).find(c.error), std::string::npos) << base::log::format_line(failures[0]);
    EXPECT_EQ(secret("voiceprint_exemplars", "c1"), std::nullopt) << c.error;
    EXPECT_EQ(list_voiceprint_candidates_for_speaker(conn(), "w1", "t1", 0, 1).value().size(), 2u);
  }
  // a refused exemplar-secret write skips the candidate
  backend().set_rule(failing("write", "voiceprint_exemplars", "c1"));
  LogCapture log;
  EXPECT_EQ(run(promote_voiceprint_candidates_of_speaker(ctx(), "w1", "t1", 0, 1, "h1", kManual, 1.0)).value(), 1u);
  EXPECT_EQ(log.named("voiceprint_exemplar_secret_write_failed").size(), 1u);
  EXPECT_EQ(consistency().secrets_without_row, std::vector<std::string>{});
  EXPECT_EQ(consistency().live_without_secret, std::vector<std::string>{});
}

TEST_F(Flow, ReassigningTheSpeakerRetiresTheFirstPersonsExemplarsOnceTheirVectorsAreGone) {
  seed_candidate("c1", 1, 0);
  seed_candidate("c2", 1, 0, 5000);
  ASSERT_EQ(run(promote_voiceprint_candidates_of_speaker(ctx(), "w1", "t1", 1, 0, "h1", kManual, 1.0)).value(), 2u);
  // the same person again: nothing superseded, nothing left to promote
  EXPECT_EQ(run(promote_voiceprint_candidates_of_speaker(ctx(), "w1", "t1", 1, 0, "h1", kManual, 1.0)).value(), 0u);
  EXPECT_EQ(rows("SELECT count(*) FROM voiceprint_exemplars WHERE deleted_at IS NULL"), std::vector<std::string>{"2"});

  // another person: c1's vector cannot be removed, so its row stays retired instead of being purged
  backend().set_rule(failing("remove", "voiceprint_exemplars", "c1"));
  EXPECT_EQ(run(promote_voiceprint_candidates_of_speaker(ctx(), "w1", "t1", 1, 0, "h2", kManual, 1.0)).value(), 0u);
  EXPECT_EQ(rows("SELECT id, deleted_at IS NOT NULL FROM voiceprint_exemplars"), std::vector<std::string>{"c1|1"});
  EXPECT_EQ(secret("voiceprint_exemplars", "c1"), "c1-vector");
  EXPECT_EQ(secret("voiceprint_exemplars", "c2"), std::nullopt);
  EXPECT_TRUE(consistency().secrets_without_row.empty());

  // the next clean-up removes both
  backend().set_rule(nullptr);
  EXPECT_EQ(run(cleanup_expired_voiceprint_candidates(ctx(), "2026-01-01T00:00:00.000Z")).value(), 0u);
  EXPECT_TRUE(rows("SELECT id FROM voiceprint_exemplars").empty());
  EXPECT_TRUE(backend().targets().empty());
}

TEST_F(Flow, RacingPromotionsLeaveEveryRowWithItsVectorAndNoVectorWithoutARow) {
  for (int i = 0; i < 6; ++i) seed_candidate("c" + std::to_string(i), 1, 0, 1000 * (i + 1));
  for (const char* second : {"h1", "h2"}) {
    auto race = [&]() -> async::Task<std::pair<std::uint32_t, std::uint32_t>> {
      auto a = async::spawn(promote_voiceprint_candidates_of_speaker(ctx(), "w1", "t1", 1, 0, "h1", kManual, 1.0));
      auto b = async::spawn(promote_voiceprint_candidates_of_speaker(ctx(), "w1", "t1", 1, 0, second, kManual, 1.0));
      auto first = co_await a.join();
      auto other = co_await b.join();
      co_return std::pair{first.value().value(), other.value().value()};
    };
    auto [first, other] = run(race());
    EXPECT_EQ(first + other, std::string(second) == "h1" ? 6u : 0u) << second;
    EXPECT_TRUE(consistency().live_without_secret.empty()) << second;
    EXPECT_TRUE(consistency().secrets_without_row.empty()) << second;
  }
}

TEST_F(Flow, CleanupExpiresCountsAndPurgesOnlyRowsWhoseVectorIsGone) {
  const std::string cutoff = "2026-06-01T00:00:00.000Z";
  seed_candidate("old-b", 0, 0, 1000, "2026-05-01T00:00:00.000Z");
  seed_candidate("old-a", 0, 0, 2000, "2026-05-01T00:00:00.000Z");
  seed_candidate("exact", 0, 0, 3000, cutoff);
  seed_candidate("future", 0, 0, 4000, "2026-06-01T00:00:00.001Z");
  seed_candidate("promoted", 1, 0, 1000, "2026-05-01T00:00:00.000Z");
  ASSERT_EQ(run(promote_voiceprint_candidates_of_speaker(ctx(), "w1", "t1", 1, 0, "h1", kManual, 1.0)).value(), 1u);
  exec("UPDATE voiceprint_candidates SET created_at = '2026-01-0' || rowid || 'T00:00:00.000Z'");

  backend().set_rule(failing("remove", "voiceprint_candidates", "old-a"));
  LogCapture log;
  auto removed = run(cleanup_expired_voiceprint_candidates(ctx(), cutoff));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 3u);
  auto info = log.named("voiceprint_candidates_expired");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(base::log::format_line(info[0]).find("removed=3"), std::string::npos) << base::log::format_line(info[0]);
  // old-a keeps its row (retired) while its vector stays; the promoted candidate's row is purged
  EXPECT_EQ(rows("SELECT id, deleted_at IS NULL FROM voiceprint_candidates ORDER BY id"),
            (std::vector<std::string>{"future|1", "old-a|0"}));
  EXPECT_EQ(secret("voiceprint_candidates", "old-a"), "old-a-vector");
  EXPECT_EQ(secret("voiceprint_exemplars", "promoted"), "promoted-vector");
  EXPECT_TRUE(consistency().secrets_without_row.empty());

  backend().set_rule(nullptr);
  LogCapture quiet;
  EXPECT_EQ(run(cleanup_expired_voiceprint_candidates(ctx(), cutoff)).value(), 0u);
  EXPECT_FALSE(quiet.contains("voiceprint_candidates_expired"));
  EXPECT_EQ(rows("SELECT id FROM voiceprint_candidates"), std::vector<std::string>{"future"});
  EXPECT_EQ(secret("voiceprint_candidates", "old-a"), std::nullopt);

  exec("DROP TABLE voiceprint_candidates");
  auto failed = run(cleanup_expired_voiceprint_candidates(ctx(), cutoff));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "error returned from database: (code: 1) no such table: voiceprint_candidates");
}

}  // namespace
}  // namespace transcription_plugin
