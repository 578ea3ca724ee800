#include "transcription-plugin/voiceprint_store.hpp"

#include <db-app/voiceprint_ops.hpp>
#include <db-core/rows.hpp>
#include <sodium.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <variant>

namespace transcription_plugin {

namespace {

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

using Bound = db_core::BoundValue;

constexpr std::string_view kNow = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

VoiceprintStoreError database_error(const db_core::Error& error) { return VoiceprintStoreError(error); }

template <class T>
VoiceprintResult<T> from_rows(std::expected<T, std::string> read) {
  if (!read) return std::unexpected(VoiceprintStoreError::database(std::move(read.error())));
  return std::move(*read);
}

// The row an insert just wrote, read back in its transaction; missing, it fails as an invalid id.
template <class T>
VoiceprintResult<T> read_back(VoiceprintResult<std::optional<T>> found) {
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(VoiceprintStoreError::invalid_field("id"));
  return std::move(**found);
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

bool unit_interval(double value) { return std::isfinite(value) && value >= 0.0 && value <= 1.0; }

VoiceprintResult<void> run_bound(db_core::Connection& db, std::string_view sql, std::initializer_list<Bound> values) {
  auto statement = db_core::prepare_bound(db, sql, values);
  if (!statement) return std::unexpected(database_error(statement.error()));
  if (auto ran = statement->run(); !ran) return std::unexpected(database_error(ran.error()));
  return {};
}

VoiceprintResult<bool> exists(db_core::Connection& db, std::string_view sql, std::initializer_list<Bound> values) {
  auto statement = db_core::prepare_bound(db, sql, values);
  if (!statement) return std::unexpected(database_error(statement.error()));
  auto step = statement->step();
  if (!step) return std::unexpected(database_error(step.error()));
  return *step && statement->column_int64(0) != 0;
}

// Each operation reads before it writes: its transaction takes the write lock when it begins, since a
// deferred one could not write once another connection had committed after its first read.
constexpr std::string_view kWriteTransaction = "BEGIN IMMEDIATE";

// The rows `select` names, then the same rows soft-deleted by `update` (the same predicate).
VoiceprintResult<std::vector<VoiceprintKeyringRef>> retire(
    db_core::Connection& db, const std::function<std::expected<std::vector<VoiceprintKeyringRef>, std::string>()>& select,
    std::string_view update, std::initializer_list<Bound> values) {
  return db_core::in_transaction(db, [&]() -> VoiceprintResult<std::vector<VoiceprintKeyringRef>> {
    auto refs = from_rows(select());
    if (!refs) return refs;
    if (auto updated = run_bound(db, update, values); !updated) return std::unexpected(updated.error());
    return refs;
  }, kWriteTransaction);
}

}  // namespace

std::string VoiceprintStoreError::to_string() const {
  switch (kind_) {
    case Kind::database: return detail_;
    case Kind::invalid_field: return "invalid voiceprint exemplar " + detail_;
    case Kind::human_missing: return "voiceprint exemplar human does not exist";
    case Kind::source_missing: return "voiceprint exemplar source does not exist";
    case Kind::candidate_missing: return "voiceprint candidate does not exist";
  }
  return detail_;
}

std::string encode_voiceprint_embedding(std::span<const float> values) {
  if (values.empty()) return {};
  std::vector<unsigned char> bytes(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(values[i]);
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<unsigned char>(bits >> (8 * b));
  }
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::optional<std::vector<float>> decode_voiceprint_embedding(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // The original variant refuses bad padding and non-zero bits after the last character (canonical form).
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  if (length == 0 || length % 4 != 0) return std::nullopt;
  std::vector<float> values(length / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(bytes[i * 4 + b]) << (8 * b);
    values[i] = std::bit_cast<float>(bits);
  }
  return values;
}

VoiceprintResult<void> validate_new_voiceprint_candidate(const NewVoiceprintCandidate& c) {
  const std::pair<std::string_view, const char*> texts[] = {
      {c.id, "id"},
      {c.workspace_id, "workspace ID"},
      {c.keyring_key, "keyring key"},
      {c.model_provider, "model provider"},
      {c.model_version, "model version"},
      {c.capture_domain, "capture domain"},
      {c.source_session_id, "source session ID"},
      {c.source_transcript_id, "source transcript ID"},
      {c.source_attachment_id, "source attachment ID"},
      {c.source_speaker_label, "source speaker label"},
      {c.expires_at, "expiry"},
  };
  for (const auto& [value, name] : texts)
    if (blank(value)) return std::unexpected(VoiceprintStoreError::invalid_field(name));
  if (c.keyring_key != c.id) return std::unexpected(VoiceprintStoreError::invalid_field("keyring key"));
  if (c.speaker_channel < 0) return std::unexpected(VoiceprintStoreError::invalid_field("speaker channel"));
  if (c.speaker_index && *c.speaker_index < 0)
    return std::unexpected(VoiceprintStoreError::invalid_field("speaker index"));
  if (c.source_start_ms < 0 || c.source_end_ms <= c.source_start_ms)
    return std::unexpected(VoiceprintStoreError::invalid_field("source span"));
  if (!unit_interval(c.quality_score)) return std::unexpected(VoiceprintStoreError::invalid_field("quality score"));
  return {};
}

VoiceprintResult<VoiceprintCandidate> insert_voiceprint_candidate(db_core::Connection& db,
                                                                  const NewVoiceprintCandidate& c) {
  if (auto valid = validate_new_voiceprint_candidate(c); !valid) return std::unexpected(valid.error());
  return db_core::in_transaction(db, [&]() -> VoiceprintResult<VoiceprintCandidate> {
    // A session not yet in a workspace ('') is in the binding's, which is where its voiceprints go.
    static const std::string source_sql =
        "SELECT EXISTS(SELECT 1 FROM sessions AS session "
        "JOIN transcripts AS transcript ON transcript.id = ?1 AND transcript.session_id = session.id "
        "AND transcript.workspace_id = session.workspace_id AND transcript.deleted_at IS NULL "
        "JOIN session_attachments AS attachment ON attachment.id = ?2 AND attachment.session_id = session.id "
        "AND attachment.workspace_id = session.workspace_id AND attachment.deleted_at IS NULL "
        "WHERE session.id = ?3 AND " + db_app::voiceprint_row_in_workspace("session.workspace_id", 4) +
        " AND session.deleted_at IS NULL)";
    auto source = exists(
        db, source_sql,
        {std::string(c.source_transcript_id), std::string(c.source_attachment_id), std::string(c.source_session_id),
         std::string(c.workspace_id)});
    if (!source) return std::unexpected(source.error());
    if (!*source) return std::unexpected(VoiceprintStoreError::source_missing());

    auto statement = db_core::prepare_bound(
        db,
        "INSERT INTO voiceprint_candidates (id, workspace_id, keyring_scope, keyring_key, sync_scope, model_provider, "
        "model_version, capture_domain, source_session_id, source_transcript_id, source_attachment_id, "
        "source_speaker_label, speaker_channel, speaker_index, source_start_ms, source_end_ms, quality_score, "
        "expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {std::string(c.id), std::string(c.workspace_id), std::string(kCandidateScope), std::string(c.keyring_key),
         std::string("local_only"), std::string(c.model_provider), std::string(c.model_version),
         std::string(c.capture_domain), std::string(c.source_session_id), std::string(c.source_transcript_id),
         std::string(c.source_attachment_id), std::string(c.source_speaker_label), c.speaker_channel,
         c.speaker_index ? Bound(*c.speaker_index) : Bound(std::monostate{}), c.source_start_ms, c.source_end_ms});
    if (!statement) return std::unexpected(database_error(statement.error()));
    // The bound values hold no real numbers: the quality and the expiry are bound here.
    if (auto bound = statement->bind_double(17, c.quality_score); !bound)
      return std::unexpected(database_error(bound.error()));
    if (auto bound = statement->bind_text(18, c.expires_at); !bound) return std::unexpected(database_error(bound.error()));
    if (auto ran = statement->run(); !ran) return std::unexpected(database_error(ran.error()));

    return read_back(get_voiceprint_candidate(db, std::string(c.id)));
  }, kWriteTransaction);
}

VoiceprintResult<std::optional<VoiceprintCandidate>> get_voiceprint_candidate(db_core::Connection& db,
                                                                              const std::string& id) {
  return from_rows(load_voiceprint_candidate(db, id));
}

VoiceprintResult<std::vector<VoiceprintCandidate>> list_voiceprint_candidates_for_speaker(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id,
    std::int64_t speaker_channel, std::optional<std::int64_t> speaker_index) {
  return from_rows(voiceprint_candidates_of_speaker(db, workspace_id, transcript_id, speaker_channel, speaker_index));
}

VoiceprintResult<std::vector<VoiceprintCandidate>> list_voiceprint_candidates_for_transcript(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id) {
  return from_rows(voiceprint_candidates_of_transcript(db, workspace_id, transcript_id));
}

VoiceprintResult<bool> transcript_has_voiceprints(db_core::Connection& db, const std::string& transcript_id) {
  return from_rows(transcript_has_voiceprint_rows(db, transcript_id));
}

VoiceprintResult<VoiceprintExemplar> insert_voiceprint_exemplar(db_core::Connection& db,
                                                                const std::string& candidate_id,
                                                                const std::string& workspace_id,
                                                                const std::string& human_id,
                                                                const std::string& confirmation_source,
                                                                double label_confidence) {
  if (confirmation_source != "manual_speaker_assignment" && confirmation_source != "isolated_mic_capture")
    return std::unexpected(VoiceprintStoreError::invalid_field("confirmation source"));
  if (!unit_interval(label_confidence)) return std::unexpected(VoiceprintStoreError::invalid_field("label confidence"));
  if (blank(human_id)) return std::unexpected(VoiceprintStoreError::invalid_field("human ID"));

  return db_core::in_transaction(db, [&]() -> VoiceprintResult<VoiceprintExemplar> {
    auto candidate = get_voiceprint_candidate(db, candidate_id);
    if (!candidate) return std::unexpected(candidate.error());
    if (!*candidate || (*candidate)->workspace_id != workspace_id)
      return std::unexpected(VoiceprintStoreError::candidate_missing());
    const auto& c = **candidate;

    static const std::string human_sql = "SELECT EXISTS(SELECT 1 FROM humans WHERE id = ?1 AND " +
                                         db_app::voiceprint_row_in_workspace("workspace_id", 2) +
                                         " AND deleted_at IS NULL)";
    auto human = exists(db, human_sql, {human_id, workspace_id});
    if (!human) return std::unexpected(human.error());
    if (!*human) return std::unexpected(VoiceprintStoreError::human_missing());

    auto statement = db_core::prepare_bound(
        db,
        "INSERT INTO voiceprint_exemplars (id, workspace_id, human_id, keyring_scope, keyring_key, sync_scope, "
        "model_provider, model_version, capture_domain, confirmation_source, source_session_id, source_transcript_id, "
        "source_attachment_id, source_speaker_label, source_start_ms, source_end_ms, quality_score, label_confidence) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {c.id, c.workspace_id, human_id, std::string(kExemplarScope), c.id, std::string("local_only"), c.model_provider,
         c.model_version, c.capture_domain, confirmation_source, c.source_session_id, c.source_transcript_id,
         c.source_attachment_id, c.source_speaker_label, c.source_start_ms, c.source_end_ms});
    if (!statement) return std::unexpected(database_error(statement.error()));
    if (auto bound = statement->bind_double(17, c.quality_score); !bound)
      return std::unexpected(database_error(bound.error()));
    if (auto bound = statement->bind_double(18, label_confidence); !bound)
      return std::unexpected(database_error(bound.error()));
    if (auto ran = statement->run(); !ran) return std::unexpected(database_error(ran.error()));

    if (auto retired = run_bound(db,
                                 "UPDATE voiceprint_candidates SET deleted_at = " + std::string(kNow) +
                                     ", updated_at = " + std::string(kNow) + " WHERE id = ? AND deleted_at IS NULL",
                                 {c.id});
        !retired)
      return std::unexpected(retired.error());

    return read_back(get_voiceprint_exemplar(db, c.id));
  }, kWriteTransaction);
}

VoiceprintResult<std::optional<VoiceprintExemplar>> get_voiceprint_exemplar(db_core::Connection& db,
                                                                            const std::string& id) {
  return from_rows(load_voiceprint_exemplar(db, id));
}

VoiceprintResult<std::vector<VoiceprintExemplar>> list_voiceprint_exemplars_for_human(db_core::Connection& db,
                                                                                      const std::string& workspace_id,
                                                                                      const std::string& human_id) {
  return from_rows(voiceprint_exemplars_of_human(db, workspace_id, human_id));
}

VoiceprintResult<std::vector<VoiceprintKeyringRef>> supersede_voiceprint_exemplars(db_core::Connection& db,
                                                                                   const std::string& workspace_id,
                                                                                   const std::string& transcript_id,
                                                                                   const std::string& speaker_label,
                                                                                   const std::string& human_id) {
  return retire(
      db, [&] { return other_human_exemplar_keys(db, workspace_id, transcript_id, speaker_label, human_id); },
      "UPDATE voiceprint_exemplars SET deleted_at = " + std::string(kNow) + ", updated_at = " + std::string(kNow) +
          " WHERE workspace_id = ? AND source_transcript_id = ? AND source_speaker_label = ? AND human_id <> ? "
          "AND deleted_at IS NULL",
      {workspace_id, transcript_id, speaker_label, human_id});
}

VoiceprintResult<void> purge_voiceprint_exemplar(db_core::Connection& db, const std::string& id,
                                                 const std::string& workspace_id) {
  return run_bound(db, "DELETE FROM voiceprint_exemplars WHERE id = ? AND workspace_id = ? AND deleted_at IS NOT NULL",
                   {id, workspace_id});
}

VoiceprintResult<std::vector<VoiceprintKeyringRef>> expire_voiceprint_candidates(db_core::Connection& db,
                                                                                 const std::string& now) {
  return retire(
      db, [&] { return expired_voiceprint_candidate_keys(db, now); },
      "UPDATE voiceprint_candidates SET deleted_at = " + std::string(kNow) + ", updated_at = " + std::string(kNow) +
          " WHERE expires_at <= ? AND deleted_at IS NULL",
      {now});
}

VoiceprintResult<void> purge_expired_voiceprint_candidates(db_core::Connection& db, const std::string& now) {
  return run_bound(db, "DELETE FROM voiceprint_candidates WHERE deleted_at IS NOT NULL AND expires_at <= ?", {now});
}

namespace {

VoiceprintResult<std::vector<RetiredVoiceprint>> retired_rows(db_core::Connection& db, std::string_view sql,
                                                              std::initializer_list<Bound> values) {
  auto statement = db_core::prepare_bound(db, sql, values);
  if (!statement) return std::unexpected(database_error(statement.error()));
  auto rows = db_core::collect_rows<RetiredVoiceprint>(
      std::move(*statement), [](const db_core::Statement& row) -> std::expected<RetiredVoiceprint, db_core::Error> {
        db_core::ColumnReader read(row);
        auto ref = read_voiceprint_key_row(row);
        if (!ref) return std::unexpected(db_core::Error::other(std::move(ref.error())));
        auto workspace = read.text("workspace_id");
        if (!workspace) return std::unexpected(workspace.error());
        return RetiredVoiceprint{std::move(*ref), std::move(*workspace)};
      });
  if (!rows) return std::unexpected(database_error(rows.error()));
  return std::move(*rows);
}

}  // namespace

VoiceprintResult<std::vector<RetiredVoiceprint>> retired_voiceprint_candidates(db_core::Connection& db,
                                                                               const std::string& now) {
  return retired_rows(db,
                      "SELECT keyring_scope, keyring_key, workspace_id FROM voiceprint_candidates WHERE deleted_at IS "
                      "NOT NULL AND expires_at <= ? ORDER BY created_at, id",
                      {now});
}

VoiceprintResult<std::vector<RetiredVoiceprint>> retired_voiceprint_exemplars(db_core::Connection& db) {
  return retired_rows(db,
                      "SELECT keyring_scope, keyring_key, workspace_id FROM voiceprint_exemplars WHERE deleted_at IS "
                      "NOT NULL ORDER BY created_at, id",
                      {});
}

VoiceprintResult<void> purge_voiceprint_candidate(db_core::Connection& db, const std::string& id) {
  return run_bound(db, "DELETE FROM voiceprint_candidates WHERE id = ? AND deleted_at IS NOT NULL", {id});
}

}  // namespace transcription_plugin
