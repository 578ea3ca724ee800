#include "transcription-plugin/known_speakers.hpp"

#include <async/task.hpp>
#include <base/log.hpp>
#include <db-app/session_ops.hpp>

#include <set>

namespace transcription_plugin {

namespace {
constexpr std::string_view kTarget = "transcription::voiceprints";
}  // namespace

async::Task<std::vector<KnownSpeakerVector>> load_known_speakers(const VoiceprintContext& context,
                                                                 std::string session_id) {
  std::vector<KnownSpeakerVector> known;
  auto lookup = [&](db_core::Connection& conn) { return db_app::participants_lookup(conn, session_id); };
  auto participants = co_await context.db.run(lookup);
  if (!participants) {
    base::log::warn(kTarget, "known_speakers_participants_failed", {{"error", participants.error().to_string()}});
    co_return known;
  }
  std::set<std::string> humans;
  for (const auto& participant : *participants) {
    if (participant.human_id.empty() || !humans.insert(participant.human_id).second) continue;
    auto list = [&](db_core::Connection& conn) {
      return list_voiceprint_exemplars_for_human(conn, participant.workspace_id, participant.human_id);
    };
    auto exemplars = co_await context.db.run(list);
    if (!exemplars) {
      base::log::warn(kTarget, "known_speakers_exemplars_failed", {{"error", exemplars.error().to_string()}});
      continue;
    }
    for (const auto& exemplar : *exemplars) {
      if (exemplar.model_provider != kVoiceprintModelProvider || exemplar.model_version != kVoiceprintModelVersion)
        continue;
      auto reading = context.secrets.read(exemplar.keyring_scope, exemplar.keyring_key);
      auto text = co_await std::move(reading);
      if (!text || !*text) continue;
      auto vector = decode_voiceprint_embedding(**text);
      if (!vector) continue;
      known.push_back({exemplar.human_id, std::move(*vector)});
    }
  }
  if (!known.empty())
    base::log::info(kTarget, "known_speakers_loaded",
                    {{"session_id", session_id},
                     {"exemplars", static_cast<std::int64_t>(known.size())},
                     {"humans", static_cast<std::int64_t>(humans.size())}});
  co_return known;
}

}  // namespace transcription_plugin
