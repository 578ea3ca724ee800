#include "transcription-plugin/voiceprint_promotion.hpp"

#include <async/clock.hpp>
#include <async/task.hpp>
#include <base/log.hpp>
#include <fmt/format.h>

#include <ctime>

namespace transcription_plugin {

namespace {

constexpr std::string_view kTarget = "transcription::voiceprints";

// What became of one exemplar insertion: no error, or its text and whether the vector copy must stay
// (an exemplar row with that id is live, or that is not known).
struct InsertOutcome {
  std::optional<std::string> error;
  bool keep_copy = false;
};

// Removes each retired row's vector and purges the rows whose vector is gone; the others stay
// soft-deleted for a later run.
template <class Purge>
async::Task<void> purge_when_secret_gone(const VoiceprintContext& context, std::vector<RetiredVoiceprint> retired,
                                         Purge purge) {
  for (auto& row : retired) {
    auto removal = delete_voiceprint_secret(context.secrets, row.ref.keyring_scope, row.ref.keyring_key);
    const bool gone = co_await std::move(removal);
    if (!gone) continue;
    auto work = [&](db_core::Connection& conn) { return purge(conn, row); };
    (void)co_await context.db.run(work);
  }
}

}  // namespace

std::string source_speaker_label(std::int64_t channel, std::optional<std::int64_t> index) {
  return index ? fmt::format("ch{}:s{}", channel, *index) : fmt::format("ch{}", channel);
}

std::string voiceprint_time_text(std::chrono::system_clock::time_point time) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(time);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(ms);
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return fmt::format("{}.{:03}Z", text, (ms - seconds).count());
}

std::chrono::system_clock::time_point voiceprint_now() {
  struct Anchor {
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
    async::TimePoint clock = async::Clock::global().now();
  };
  static const Anchor anchor;
  return anchor.wall +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(async::Clock::global().now() - anchor.clock);
}

async::Task<std::expected<std::uint32_t, std::string>> promote_voiceprint_candidates_of_speaker(
    const VoiceprintContext& context, std::string workspace_id, std::string transcript_id,
    std::int64_t speaker_channel, std::optional<std::int64_t> speaker_index, std::string human_id,
    std::string confirmation_source, double label_confidence) {
  const std::string label = source_speaker_label(speaker_channel, speaker_index);
  // Two promotions of one speaker would both reach its candidates; one at a time, each sees the other's
  // outcome.
  auto turn = context.locks->promotions.lock(workspace_id + '\n' + transcript_id + '\n' + label);
  auto guard = co_await std::move(turn);

  auto supersede = [&](db_core::Connection& conn) {
    return supersede_voiceprint_exemplars(conn, workspace_id, transcript_id, label, human_id);
  };
  auto superseded = co_await context.db.run(supersede);
  if (!superseded) co_return std::unexpected(superseded.error().to_string());
  std::vector<RetiredVoiceprint> retired;
  for (auto& ref : *superseded) retired.push_back(RetiredVoiceprint{std::move(ref), workspace_id});
  auto purge_exemplar = [](db_core::Connection& conn, const RetiredVoiceprint& row) {
    return purge_voiceprint_exemplar(conn, row.ref.keyring_key, row.workspace_id);
  };
  auto purging = purge_when_secret_gone(context, std::move(retired), purge_exemplar);
  co_await std::move(purging);

  auto list = [&](db_core::Connection& conn) {
    return list_voiceprint_candidates_for_speaker(conn, workspace_id, transcript_id, speaker_channel, speaker_index);
  };
  auto candidates = co_await context.db.run(list);
  if (!candidates) co_return std::unexpected(candidates.error().to_string());

  std::uint32_t promoted = 0;
  for (const auto& candidate : *candidates) {
    auto reading = context.secrets.read(candidate.keyring_scope, candidate.keyring_key);
    auto vector = co_await std::move(reading);
    if (!vector || !*vector) {
      base::log::warn(kTarget, "voiceprint_candidate_secret_missing", {{"candidate_id", candidate.id}});
      continue;
    }
    auto writing = context.secrets.write(std::string(kExemplarScope), candidate.id, std::move(**vector));
    auto written = co_await std::move(writing);
    if (!written) {
      base::log::warn(kTarget, "voiceprint_exemplar_secret_write_failed", {{"error", fmt::format("{:?}", written.error())}});
      continue;
    }
    auto insert = [&](db_core::Connection& conn) -> VoiceprintResult<InsertOutcome> {
      auto made = insert_voiceprint_exemplar(conn, candidate.id, workspace_id, human_id, confirmation_source,
                                             label_confidence);
      if (made) return InsertOutcome{};
      // The copy under this id may be the vector of an exemplar committed by another flow: kept then.
      auto live = get_voiceprint_exemplar(conn, candidate.id);
      return InsertOutcome{made.error().to_string(), !live || live->has_value()};
    };
    auto outcome = co_await context.db.run(insert);
    if (!outcome) outcome = InsertOutcome{outcome.error().to_string(), true};  // the pool failed: row unknown
    if (outcome->error) {
      base::log::warn(kTarget, "voiceprint_candidate_promotion_failed", {{"error", *outcome->error}});
      if (!outcome->keep_copy)
      {
        auto removal = delete_voiceprint_secret(context.secrets, std::string(kExemplarScope), candidate.id);
        (void)co_await std::move(removal);
      }
      continue;
    }
    ++promoted;
    // A vector that stays behind here is removed by the clean-up once the candidate has expired.
    auto removal = delete_voiceprint_secret(context.secrets, candidate.keyring_scope, candidate.keyring_key);
    (void)co_await std::move(removal);
  }
  base::log::info(kTarget, "voiceprint_candidates_promoted",
                  {{"transcript_id", transcript_id},
                   {"speaker_channel", speaker_channel},
                   {"confirmation_source", confirmation_source},
                   {"promoted", promoted}});
  co_return promoted;
}

async::Task<std::expected<std::uint32_t, std::string>> cleanup_expired_voiceprint_candidates(
    const VoiceprintContext& context, std::string now) {
  auto expire = [&](db_core::Connection& conn) { return expire_voiceprint_candidates(conn, now); };
  auto expired = co_await context.db.run(expire);
  if (!expired) co_return std::unexpected(expired.error().to_string());
  const auto removed = static_cast<std::uint32_t>(expired->size());

  // The rows expired now, and those of earlier runs (or promotions) whose vector could not be removed.
  auto candidates = [&](db_core::Connection& conn) { return retired_voiceprint_candidates(conn, now); };
  if (auto retired = co_await context.db.run(candidates)) {
    auto purge = [](db_core::Connection& conn, const RetiredVoiceprint& row) {
      return purge_voiceprint_candidate(conn, row.ref.keyring_key);
    };
    auto purging = purge_when_secret_gone(context, std::move(*retired), purge);
    co_await std::move(purging);
  }
  auto exemplars = [&](db_core::Connection& conn) { return retired_voiceprint_exemplars(conn); };
  if (auto retired = co_await context.db.run(exemplars)) {
    auto purge = [](db_core::Connection& conn, const RetiredVoiceprint& row) {
      return purge_voiceprint_exemplar(conn, row.ref.keyring_key, row.workspace_id);
    };
    auto purging = purge_when_secret_gone(context, std::move(*retired), purge);
    co_await std::move(purging);
  }
  if (removed > 0) base::log::info(kTarget, "voiceprint_candidates_expired", {{"removed", removed}});
  co_return removed;
}

}  // namespace transcription_plugin
