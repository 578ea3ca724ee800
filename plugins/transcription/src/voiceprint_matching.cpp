#include "transcription-plugin/voiceprint_matching.hpp"

#include <async/task.hpp>
#include <base/log.hpp>
#include <db-core/rows.hpp>

#include <algorithm>

namespace transcription_plugin {

namespace {

constexpr std::string_view kTarget = "transcription::voiceprints";

using Texts = std::pair<std::string, std::string>;  // words_json, speaker_hints_json

bool current_model(const std::string& provider, const std::string& version) {
  return provider == kVoiceprintModelProvider && version == kVoiceprintModelVersion;
}

std::string ascii_lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

template <class T>
std::expected<T, std::string> text_error(std::expected<T, db_core::Error> result) {
  if (!result) return std::unexpected(result.error().to_string());
  return std::move(*result);
}

async::Task<std::optional<std::vector<float>>> read_vector(const VoiceprintSecrets& secrets, std::string scope,
                                                          std::string key) {
  auto reading = secrets.read(std::move(scope), std::move(key));
  auto text = co_await std::move(reading);
  if (!text || !*text) co_return std::nullopt;
  co_return decode_voiceprint_embedding(**text);
}

async::Task<std::expected<std::optional<Texts>, std::string>> load_transcript_words_and_hints(const db_core::Db& db,
                                                                                             const std::string& session_id,
                                                                                             const std::string& transcript_id) {
  auto work = [&](db_core::Connection& conn) -> std::expected<std::optional<Texts>, db_core::Error> {
    auto statement = db_core::prepare_bound(conn,
                                            "SELECT words_json, speaker_hints_json FROM transcripts WHERE id = ? AND "
                                            "session_id = ? AND deleted_at IS NULL LIMIT 1",
                                            {transcript_id, session_id});
    if (!statement) return std::unexpected(statement.error());
    return db_core::first_row<Texts>(std::move(*statement), [](const db_core::Statement& row) -> std::expected<Texts, db_core::Error> {
      db_core::ColumnReader read(row);
      auto words = read.text("words_json");
      if (!words) return std::unexpected(words.error());
      auto hints = read.text("speaker_hints_json");
      if (!hints) return std::unexpected(hints.error());
      return Texts{std::move(*words), std::move(*hints)};
    });
  };
  co_return text_error(co_await db.run(work));
}

// The first column of the first row as optional text (none: no row; a NULL value: an empty optional inside).
async::Task<std::expected<std::optional<std::optional<std::string>>, std::string>> single_text(
    const db_core::Db& db, std::string sql, std::string bound) {
  auto work = [&](db_core::Connection& conn) -> std::expected<std::optional<std::optional<std::string>>, db_core::Error> {
    auto statement = db_core::prepare_bound(conn, sql, {bound});
    if (!statement) return std::unexpected(statement.error());
    auto step = statement->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) return std::optional<std::optional<std::string>>{};
    if (statement->column_type(0) == db_core::ValueType::null)
      return std::optional<std::optional<std::string>>(std::optional<std::string>{});
    return std::optional<std::optional<std::string>>(statement->column_text(0));
  };
  co_return text_error(co_await db.run(work));
}

bool spans_fit_layout(std::span<const EmbeddedSpeakerSpan> spans, const TranscriptSpeakerLayout& layout) {
  if (spans.empty() || layout.speaker_first_words.empty()) return false;
  return std::all_of(spans.begin(), spans.end(),
                     [&](const auto& s) { return layout.speaker_first_words.contains(s.span.speaker); });
}

std::vector<VoiceprintHintAssignment> drop_taken_assignments(std::span<const VoiceprintHintAssignment> assignments,
                                                             const TranscriptSpeakerLayout& layout) {
  std::vector<VoiceprintHintAssignment> out;
  for (const auto& a : assignments)
    if (!layout.assigned_speakers.contains(a.key) && !layout.assigned_humans.contains(a.human_id)) out.push_back(a);
  return out;
}

std::optional<VoiceprintHintAssignment> elimination_assignment(const TranscriptSpeakerLayout& layout,
                                                               std::span<const std::string> candidates,
                                                               std::span<const VoiceprintHintAssignment> working) {
  std::vector<SpeakerKey> speakers;  // the map's order: by index, no index first
  for (const auto& [key, word] : layout.speaker_first_words)
    if (key.channel == 1) speakers.push_back(key);
  std::vector<SpeakerKey> assigned(layout.assigned_speakers.begin(), layout.assigned_speakers.end());
  std::vector<std::string> used(layout.assigned_humans.begin(), layout.assigned_humans.end());
  for (const auto& a : working) {
    assigned.push_back(a.key);
    used.push_back(a.human_id);
  }
  auto pair = embedding::assign_by_elimination(speakers, assigned, candidates, used);
  if (!pair) return std::nullopt;
  return VoiceprintHintAssignment{pair->first, pair->second, 0.0f, true};
}

}  // namespace

std::optional<std::string> speaker_capture_domain(std::int64_t channel) {
  if (channel == 0) return std::nullopt;
  return channel == 1 ? "system_audio" : "mixed_capture";
}

std::vector<std::string> candidate_participant_humans(std::span<const db_app::SessionParticipantRow> participants,
                                                      const std::string& owner_id,
                                                      const std::optional<std::string>& owner_email) {
  std::vector<std::string> out;
  for (const auto& p : participants) {
    if (p.human_id.empty() || p.human_id == owner_id) continue;
    if (owner_email && !p.email.empty() && ascii_lower(p.email) == ascii_lower(*owner_email)) continue;
    if (std::find(out.begin(), out.end(), p.human_id) != out.end()) continue;
    out.push_back(p.human_id);
  }
  return out;
}

async::Task<std::expected<void, std::string>> match_transcript_voiceprints(const VoiceprintContext& context,
                                                                           std::string workspace_id,
                                                                           std::string transcript_id,
                                                                           std::string session_id,
                                                                           std::optional<FreshMatchInput> fresh) {
  using Done = std::expected<void, std::string>;
  std::vector<EmbeddedSpeakerSpan> spans;
  Texts texts;
  if (fresh && !fresh->spans.empty()) {
    spans = std::move(fresh->spans);
    texts = {std::move(fresh->words_json), std::move(fresh->speaker_hints_json)};
  } else {
    auto list = [&](db_core::Connection& conn) {
      return list_voiceprint_candidates_for_transcript(conn, workspace_id, transcript_id);
    };
    auto candidates = co_await context.db.run(list);
    if (!candidates) co_return std::unexpected(candidates.error().to_string());
    for (const auto& c : *candidates) {
      if (!current_model(c.model_provider, c.model_version)) continue;
      auto reading = read_vector(context.secrets, c.keyring_scope, c.keyring_key);
      auto vector = co_await std::move(reading);
      if (!vector) continue;
      spans.push_back({SpeakerSpan{SpeakerKey{c.speaker_channel, c.speaker_index}, c.source_start_ms, c.source_end_ms,
                                   c.quality_score},
                       std::move(*vector)});
    }
    if (spans.empty()) co_return Done{};
    auto stored = co_await load_transcript_words_and_hints(context.db, session_id, transcript_id);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (!*stored) co_return Done{};
    texts = std::move(**stored);
    auto layout = read_transcript_speaker_layout(texts.first, texts.second);
    if (!layout) co_return std::unexpected(std::move(layout.error()));
    if (!spans_fit_layout(spans, *layout)) co_return Done{};
  }
  auto layout = read_transcript_speaker_layout(texts.first, texts.second);
  if (!layout) co_return std::unexpected(std::move(layout.error()));

  auto owner_query = single_text(context.db, "SELECT owner_user_id FROM sessions WHERE id = ? AND deleted_at IS NULL LIMIT 1",
                                 session_id);
  auto owner = co_await std::move(owner_query);
  if (!owner) co_return std::unexpected(std::move(owner.error()));
  if (!*owner) co_return Done{};
  const std::string owner_id = (*owner)->value_or("");
  auto email_query = single_text(
      context.db, "SELECT NULLIF(lower(email), '') FROM humans WHERE id = ? AND deleted_at IS NULL LIMIT 1", owner_id);
  auto email = co_await std::move(email_query);
  if (!email) co_return std::unexpected(std::move(email.error()));
  const std::optional<std::string> owner_email = *email ? **email : std::nullopt;

  auto lookup = [&](db_core::Connection& conn) { return db_app::participants_lookup(conn, session_id); };
  auto participants = co_await context.db.run(lookup);
  if (!participants) co_return std::unexpected(participants.error().to_string());
  const auto candidates = candidate_participant_humans(*participants, owner_id, owner_email);
  if (candidates.size() < 2) co_return Done{};

  std::vector<std::vector<float>> vectors;  // owned; the exemplar entries borrow them
  std::vector<std::pair<std::string, std::string>> exemplar_of;  // (human id, capture domain) per vector
  for (const auto& human : candidates) {
    if (layout->assigned_humans.contains(human)) continue;
    auto list = [&](db_core::Connection& conn) { return list_voiceprint_exemplars_for_human(conn, workspace_id, human); };
    auto exemplars = co_await context.db.run(list);
    if (!exemplars) co_return std::unexpected(exemplars.error().to_string());
    for (const auto& e : *exemplars) {
      if (!current_model(e.model_provider, e.model_version)) continue;
      auto reading = read_vector(context.secrets, e.keyring_scope, e.keyring_key);
      auto vector = co_await std::move(reading);
      if (!vector) continue;
      vectors.push_back(std::move(*vector));
      exemplar_of.emplace_back(human, e.capture_domain);
    }
  }
  std::vector<embedding::ExemplarVector> exemplars;
  for (std::size_t i = 0; i < vectors.size(); ++i)
    exemplars.push_back({exemplar_of[i].first, exemplar_of[i].second, vectors[i]});
  std::vector<embedding::SpeakerProbe> probes;
  for (const auto& s : spans) {
    auto domain = speaker_capture_domain(s.span.speaker.channel);
    if (!domain || layout->assigned_speakers.contains(s.span.speaker)) continue;
    probes.push_back({s.span.speaker, *domain, s.embedding});
  }
  const auto scores = embedding::score_speaker_similarities(probes, exemplars);
  std::vector<VoiceprintHintAssignment> matched;
  for (const auto& a : embedding::assign_voiceprint_speakers(scores, embedding::kVoiceprintMatchThreshold,
                                                             embedding::kVoiceprintMatchMargin))
    matched.push_back({a.key, a.human_id, a.similarity, false});

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto working = drop_taken_assignments(matched, *layout);
    if (auto pair = elimination_assignment(*layout, candidates, working)) working.push_back(*pair);
    if (working.empty()) co_return Done{};
    auto merged = merge_voiceprint_hints(texts.second, *layout, working);
    if (!merged) co_return std::unexpected(std::move(merged.error()));
    if (!*merged) co_return Done{};

    const std::string now = voiceprint_time_text(voiceprint_now());
    auto write = [&](db_core::Connection& conn) -> std::expected<std::int64_t, db_core::Error> {
      auto statement = db_core::prepare_bound(conn,
                                              "UPDATE transcripts SET speaker_hints_json = ?, updated_at = ? WHERE id = ? "
                                              "AND session_id = ? AND words_json = ? AND speaker_hints_json = ? AND "
                                              "deleted_at IS NULL",
                                              {**merged, now, transcript_id, session_id, texts.first, texts.second});
      if (!statement) return std::unexpected(statement.error());
      if (auto ran = statement->run(); !ran) return std::unexpected(ran.error());
      return conn.changes();
    };
    auto changed = co_await context.db.run(write);
    if (!changed) co_return std::unexpected(changed.error().to_string());
    if (*changed > 0) {
      const auto eliminated = std::count_if(working.begin(), working.end(), [](const auto& a) { return a.by_elimination; });
      base::log::info(kTarget, "voiceprint_speakers_assigned",
                      {{"session_id", session_id},
                       {"transcript_id", transcript_id},
                       {"assigned", static_cast<std::int64_t>(working.size())},
                       {"by_elimination", static_cast<std::int64_t>(eliminated)}});
      co_return Done{};
    }
    if (attempt == 1) break;
    base::log::warn(kTarget, "voiceprint_assignment_hints_conflict", {{"transcript_id", transcript_id}});
    auto again = co_await load_transcript_words_and_hints(context.db, session_id, transcript_id);
    if (!again) co_return std::unexpected(std::move(again.error()));
    if (!*again || (*again)->first != texts.first) co_return Done{};
    texts.second = std::move((*again)->second);
    layout = read_transcript_speaker_layout(texts.first, texts.second);
    if (!layout) co_return std::unexpected(std::move(layout.error()));
  }
  co_return Done{};
}

}  // namespace transcription_plugin
