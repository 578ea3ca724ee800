#include "transcription-plugin/voiceprint_extraction.hpp"

#include <async/task.hpp>
#include <base/log.hpp>
#include <base/uuid.hpp>
#include <db-app/voiceprint_ops.hpp>
#include <db-core/rows.hpp>
#include <listener-core/session/lifecycle.hpp>

#include <algorithm>
#include <system_error>

namespace transcription_plugin {

namespace {

constexpr std::string_view kTarget = "transcription::voiceprints";

struct TranscriptRow {
  std::string workspace_id;
  std::string words_json;
  std::string speaker_hints_json;
};

template <class T>
std::expected<std::optional<T>, db_core::Error> first_of(db_core::Connection& conn, std::string_view sql,
                                                         std::initializer_list<db_core::BoundValue> values,
                                                         std::expected<T, db_core::Error> (*decode)(const db_core::Statement&)) {
  auto statement = db_core::prepare_bound(conn, sql, values);
  if (!statement) return std::unexpected(statement.error());
  return db_core::first_row<T>(std::move(*statement), decode);
}

std::expected<TranscriptRow, db_core::Error> decode_transcript(const db_core::Statement& row) {
  db_core::ColumnReader read(row);
  TranscriptRow out;
  for (auto [field, name] : {std::pair{&out.workspace_id, "workspace_id"}, std::pair{&out.words_json, "words_json"},
                             std::pair{&out.speaker_hints_json, "speaker_hints_json"}}) {
    auto value = read.text(name);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  return out;
}

std::expected<std::string, db_core::Error> decode_first_text(const db_core::Statement& row) {
  if (row.column_type(0) == db_core::ValueType::null) return std::string();
  return row.column_text(0);
}

// The distinct channel-0 speakers of the spans, in order of first appearance.
std::vector<SpeakerKey> isolated_mic_speaker_keys(std::span<const EmbeddedSpeakerSpan> spans) {
  std::vector<SpeakerKey> keys;
  for (const auto& s : spans)
    if (s.span.speaker.channel == 0 && std::find(keys.begin(), keys.end(), s.span.speaker) == keys.end())
      keys.push_back(s.span.speaker);
  return keys;
}

async::Task<std::uint32_t> confirm_isolated_mic_speakers(const VoiceprintContext& context, const ExtractionRequest& request,
                                                         const std::string& workspace_id,
                                                         std::span<const EmbeddedSpeakerSpan> spans) {
  const auto keys = isolated_mic_speaker_keys(spans);
  if (keys.empty()) co_return 0;
  auto lookup = [&](db_core::Connection& conn) {
    return first_of<std::string>(conn, "SELECT owner_user_id FROM sessions WHERE id = ? AND deleted_at IS NULL LIMIT 1",
                                 {request.session_id}, decode_first_text);
  };
  auto owner = co_await context.db.run(lookup);
  if (!owner) {
    base::log::warn(kTarget, "isolated_mic_owner_lookup_failed", {{"error", owner.error().to_string()}});
    co_return 0;
  }
  if (!*owner || (*owner)->empty()) co_return 0;
  std::uint32_t promoted = 0;
  for (const auto& key : keys) {
    auto promotion = promote_voiceprint_candidates_of_speaker(context, workspace_id, request.transcript_id, 0,
                                                              key.speaker_index, **owner, "isolated_mic_capture", 0.9);
    auto made = co_await std::move(promotion);
    if (made) promoted += *made;
    else base::log::warn(kTarget, "isolated_mic_promotion_failed", {{"error", made.error()}});
  }
  co_return promoted;
}

async::Task<void> match_logged(const VoiceprintContext& context, const ExtractionRequest& request,
                               const std::string& workspace_id, std::optional<FreshMatchInput> fresh) {
  auto matched = co_await match_transcript_voiceprints(context, workspace_id, request.transcript_id, request.session_id,
                                                       std::move(fresh));
  if (!matched) base::log::warn(kTarget, "voiceprint_assignment_failed", {{"error", matched.error()}});
}

}  // namespace

std::string candidate_capture_domain(std::int64_t channel) {
  if (channel == 0) return "direct_mic";
  return channel == 1 ? "system_audio" : "mixed_capture";
}

bool audio_path_in_session_folder(const std::filesystem::path& sessions_dir, const std::string& session_id,
                                  const std::filesystem::path& audio_path) {
  if (!listener_core::is_valid_session_id(session_id)) return false;
  std::error_code error;
  const auto folder = sessions_dir / session_id;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, error))) return false;
  const auto resolved = std::filesystem::canonical(audio_path, error);
  if (error || !std::filesystem::is_regular_file(resolved, error)) return false;
  return listener_core::path_is_under(folder, resolved);
}

async::Task<std::expected<std::uint32_t, std::string>> run_voiceprint_extraction(const VoiceprintContext& context,
                                                                                 const ExtractionEnvironment& environment,
                                                                                 ExtractionRequest request) {
  // Two calls for one transcript would both find it without voiceprints and store its spans twice.
  auto turn = context.locks->extractions.lock(request.transcript_id);
  auto guard = co_await std::move(turn);

  auto read_transcript = [&](db_core::Connection& conn) {
    return first_of<TranscriptRow>(conn,
                                   "SELECT workspace_id, words_json, speaker_hints_json FROM transcripts WHERE id = ? AND "
                                   "session_id = ? AND deleted_at IS NULL LIMIT 1",
                                   {request.transcript_id, request.session_id}, decode_transcript);
  };
  auto transcript = co_await context.db.run(read_transcript);
  if (!transcript) co_return std::unexpected(transcript.error().to_string());
  if (!*transcript) co_return 0;
  const TranscriptRow& row = **transcript;
  auto resolve = [&](db_core::Connection& conn) { return db_app::voiceprint_workspace_id(conn, row.workspace_id); };
  auto resolved = co_await context.db.run(resolve);
  if (!resolved) co_return std::unexpected(resolved.error().to_string());
  const std::string workspace_id = std::move(*resolved);

  auto read_attachment = [&](db_core::Connection& conn) {
    return first_of<std::string>(conn,
                                 "SELECT id FROM session_attachments WHERE session_id = ? AND source_type = "
                                 "'session_audio' AND deleted_at IS NULL ORDER BY created_at LIMIT 1",
                                 {request.session_id}, decode_first_text);
  };
  auto attachment = co_await context.db.run(read_attachment);
  if (!attachment) co_return std::unexpected(attachment.error().to_string());
  if (!*attachment) co_return 0;
  const std::string attachment_id = **attachment;

  auto has = [&](db_core::Connection& conn) { return transcript_has_voiceprints(conn, request.transcript_id); };
  auto extracted = co_await context.db.run(has);
  if (!extracted) co_return std::unexpected(extracted.error().to_string());
  if (*extracted) {
    co_await match_logged(context, request, workspace_id, std::nullopt);
    co_return 0;
  }

  auto spans = speaker_spans_from_transcript(row.words_json, row.speaker_hints_json);
  if (!spans) co_return std::unexpected(std::move(spans.error()));
  if (spans->empty()) co_return 0;

  const std::filesystem::path audio = request.audio_path;
  std::error_code missing;
  if (!std::filesystem::exists(audio, missing)) co_return 0;
  if (!audio_path_in_session_folder(environment.sessions_dir, request.session_id, audio))
    co_return std::unexpected(std::string(kAudioOutsideSession));

  auto job = [audio, spans = std::move(*spans), open = environment.open_embedder]() mutable {
    return embed_session_audio_spans(audio, std::move(spans), open);
  };
  std::expected<std::vector<EmbeddedSpeakerSpan>, std::string> embedded;
  try {
    embedded = co_await async::run_blocking(std::move(job));
  } catch (const std::exception& error) {
    co_return std::unexpected(std::string(error.what()));
  }
  if (!embedded) co_return std::unexpected(std::move(embedded.error()));

  const std::string expires_at = voiceprint_time_text(voiceprint_now() + kVoiceprintCandidateLifetime);
  std::uint32_t stored = 0;
  for (const auto& span : *embedded) {
    auto made_id = base::new_uuid_v4();
    if (!made_id) continue;  // no random source: nothing to store under
    const std::string id = std::move(*made_id);
    auto writing = context.secrets.write(std::string(kCandidateScope), id, encode_voiceprint_embedding(span.embedding));
    auto written = co_await std::move(writing);
    if (!written) {
      base::log::warn(kTarget, "voiceprint_candidate_secret_write_failed", {{"error", written.error()}});
      continue;
    }
    const std::string label = source_speaker_label(span.span.speaker.channel, span.span.speaker.speaker_index);
    const std::string domain = candidate_capture_domain(span.span.speaker.channel);
    NewVoiceprintCandidate candidate;
    candidate.id = id;
    candidate.workspace_id = workspace_id;
    candidate.keyring_key = id;
    candidate.model_provider = kVoiceprintModelProvider;
    candidate.model_version = kVoiceprintModelVersion;
    candidate.capture_domain = domain;
    candidate.source_session_id = request.session_id;
    candidate.source_transcript_id = request.transcript_id;
    candidate.source_attachment_id = attachment_id;
    candidate.source_speaker_label = label;
    candidate.expires_at = expires_at;
    candidate.speaker_channel = span.span.speaker.channel;
    candidate.speaker_index = span.span.speaker.speaker_index;
    candidate.source_start_ms = span.span.start_ms;
    candidate.source_end_ms = span.span.end_ms;
    candidate.quality_score = span.span.quality_score;
    auto insert = [&](db_core::Connection& conn) { return insert_voiceprint_candidate(conn, candidate); };
    auto inserted = co_await context.db.run(insert);
    if (!inserted) {
      base::log::warn(kTarget, "voiceprint_candidate_insert_failed", {{"error", inserted.error().to_string()}});
      auto removal = delete_voiceprint_secret(context.secrets, std::string(kCandidateScope), id);
      (void)co_await std::move(removal);
      continue;
    }
    ++stored;
  }
  base::log::info(kTarget, "voiceprint_candidates_extracted",
                  {{"session_id", request.session_id}, {"transcript_id", request.transcript_id}, {"stored", stored}});

  if (stored > 0 && environment.mic_isolation && environment.mic_isolation(request.session_id) == true) {
    const auto promoted = co_await confirm_isolated_mic_speakers(context, request, workspace_id, *embedded);
    base::log::info(kTarget, "isolated_mic_self_exemplars_confirmed",
                    {{"session_id", request.session_id}, {"transcript_id", request.transcript_id}, {"promoted", promoted}});
  }

  FreshMatchInput fresh{std::move(*embedded), row.words_json, row.speaker_hints_json};
  auto matching = match_logged(context, request, workspace_id, std::move(fresh));
  co_await std::move(matching);
  co_return stored;
}

}  // namespace transcription_plugin
