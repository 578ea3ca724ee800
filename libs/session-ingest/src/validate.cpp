#include "session-ingest/validate.hpp"

#include <limits>
#include <string>
#include <unordered_set>

#include <base/utf8.hpp>
#include <base/uuid.hpp>
#include <fmt/format.h>
#include <json/read.hpp>

namespace session_ingest {
namespace {

using Result = std::expected<void, SessionIngestError>;

constexpr std::size_t kIdentifierLimit = 255;
constexpr std::size_t kTitleLimit = 1024;
constexpr std::size_t kTimestampLimit = 64;
constexpr std::size_t kFilenameLimit = 1024;
constexpr std::size_t kObjectKeyLimit = 2048;
constexpr int kBodyNestingLimit = 128;

Result fail(std::string message) { return std::unexpected(SessionIngestError::invalid(std::move(message))); }

// Not empty once Unicode white space is trimmed from both ends; at most `limit` bytes as received.
Result required_text(std::string_view text, std::string_view label, std::size_t limit) {
  if (base::trim_unicode_white_space(text).empty()) return fail(fmt::format("{} must not be empty", label));
  if (text.size() > limit) return fail(fmt::format("{} exceeds {} bytes", label, limit));
  return {};
}

Result identifier(std::string_view text, std::string_view label) { return required_text(text, label, kIdentifierLimit); }

Result timestamp(std::string_view text, std::string_view label) { return required_text(text, label, kTimestampLimit); }

// Zero bytes pass; white space alone does not.
Result optional_timestamp(std::string_view text, std::string_view label) {
  return text.empty() ? Result{} : timestamp(text, label);
}

Result no_reserved_key(const JsonObject& metadata) {
  if (metadata.contains(kMarkerKey)) return fail(fmt::format("metadata key '{}' is reserved", kMarkerKey));
  return {};
}

using IdSet = std::unordered_set<std::string_view>;

// The first id equal to an earlier one, byte for byte. `ids` gets the list's ids.
template <class R>
Result unique_ids(const std::vector<R>& records, std::string_view kind, IdSet& ids) {
  ids.reserve(records.size());
  for (const auto& record : records) {
    if (!ids.insert(record.id).second) return fail(fmt::format("duplicate {} id '{}'", kind, record.id));
  }
  return {};
}

template <class R>
Result unique_ids(const std::vector<R>& records, std::string_view kind) {
  IdSet ids;
  return unique_ids(records, kind, ids);
}

#define CHECK(rule)                   \
  do {                                \
    if (auto ok = (rule); !ok) return ok; \
  } while (false)

Result check_session(const IngestSession& session) {
  CHECK(required_text(session.title, "session title", kTitleLimit));
  CHECK(required_text(session.status, "session status", kTimestampLimit));
  CHECK(timestamp(session.created_at, "session created_at"));
  CHECK(timestamp(session.updated_at, "session updated_at"));
  CHECK(optional_timestamp(session.started_at, "session started_at"));
  CHECK(optional_timestamp(session.ended_at, "session ended_at"));
  return no_reserved_key(session.metadata);
}

Result check_document(const IngestDocument& document) {
  CHECK(identifier(document.id, "document id"));
  CHECK(timestamp(document.created_at, "document created_at"));
  CHECK(timestamp(document.updated_at, "document updated_at"));
  CHECK(no_reserved_key(document.generation_metadata));
  if (document.format == DocumentFormat::prosemirror_json) {
    auto body = json::from_text<nlohmann::json>(document.body, {.nesting_limit = kBodyNestingLimit});
    if (!body) {
      return fail(fmt::format("document '{}' contains invalid ProseMirror JSON: {}", document.id,
                              body.error().to_string()));
    }
  }
  return {};
}

Result check_transcript(const IngestTranscript& transcript) {
  CHECK(identifier(transcript.id, "transcript id"));
  CHECK(timestamp(transcript.created_at, "transcript created_at"));
  CHECK(timestamp(transcript.updated_at, "transcript updated_at"));
  CHECK(no_reserved_key(transcript.metadata));
  if (transcript.started_at_ms < 0 || (transcript.ended_at_ms && *transcript.ended_at_ms < transcript.started_at_ms)) {
    return fail(fmt::format("transcript '{}' has an invalid time range", transcript.id));
  }
  IdSet word_ids;
  CHECK(unique_ids(transcript.words, "word", word_ids));
  for (const auto& word : transcript.words) {
    CHECK(identifier(word.id, "word id"));
    if (word.start_ms < 0 || word.end_ms < word.start_ms) {
      return fail(fmt::format("word '{}' has an invalid time range", word.id));
    }
  }
  CHECK(unique_ids(transcript.speaker_hints, "speaker hint"));
  for (const auto& hint : transcript.speaker_hints) {
    CHECK(identifier(hint.id, "speaker hint id"));
    if (!word_ids.contains(hint.word_id)) {
      return fail(fmt::format("speaker hint '{}' references unknown word '{}'", hint.id, hint.word_id));
    }
  }
  return {};
}

Result check_participant(const IngestParticipant& participant) {
  CHECK(identifier(participant.id, "participant id"));
  if (!participant.human_id.empty()) CHECK(identifier(participant.human_id, "participant human id"));
  CHECK(timestamp(participant.created_at, "participant created_at"));
  CHECK(timestamp(participant.updated_at, "participant updated_at"));
  return no_reserved_key(participant.metadata);
}

Result check_attachment(const IngestAttachment& attachment) {
  CHECK(identifier(attachment.id, "attachment id"));
  CHECK(required_text(attachment.filename, "attachment filename", kFilenameLimit));
  CHECK(required_text(attachment.object_key, "attachment object key", kObjectKeyLimit));
  if (attachment.size_bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(fmt::format("attachment '{}' exceeds the supported size", attachment.id));
  }
  CHECK(timestamp(attachment.created_at, "attachment created_at"));
  CHECK(timestamp(attachment.updated_at, "attachment updated_at"));
  return no_reserved_key(attachment.metadata);
}

}  // namespace

Result validate_ingest_envelope(std::string_view expected_workspace_id, const SessionIngestEnvelope& envelope,
                                std::uint64_t json_len) {
  if (json_len > kMaxEnvelopeBytes) {
    return std::unexpected(SessionIngestError::EnvelopeTooLarge{json_len, kMaxEnvelopeBytes});
  }
  if (envelope.schema_version != kSupportedSchemaVersion) {
    return std::unexpected(SessionIngestError::UnsupportedSchema{envelope.schema_version, kSupportedSchemaVersion});
  }
  if (envelope.revision == 0) return fail("revision must be greater than zero");
  CHECK(identifier(expected_workspace_id, "expected workspace id"));
  CHECK(identifier(envelope.workspace_id, "workspace id"));
  if (expected_workspace_id != envelope.workspace_id) {
    return std::unexpected(
        SessionIngestError::WorkspaceMismatch{std::string(expected_workspace_id), envelope.workspace_id});
  }
  CHECK(identifier(envelope.owner_user_id, "owner user id"));
  CHECK(identifier(envelope.source_id, "source id"));
  CHECK(identifier(envelope.session.id, "session id"));
  // The id becomes the session's folder name in the vault, which takes only UUIDs.
  if (!base::is_uuid_text(envelope.session.id)) return fail("session id must be a UUID");
  CHECK(check_session(envelope.session));
  CHECK(unique_ids(envelope.documents, "document"));
  for (const auto& document : envelope.documents) CHECK(check_document(document));
  CHECK(unique_ids(envelope.transcripts, "transcript"));
  for (const auto& transcript : envelope.transcripts) CHECK(check_transcript(transcript));
  CHECK(unique_ids(envelope.participants, "participant"));
  for (const auto& participant : envelope.participants) CHECK(check_participant(participant));
  IdSet attachment_ids;
  CHECK(unique_ids(envelope.attachments, "attachment", attachment_ids));
  for (const auto& attachment : envelope.attachments) CHECK(check_attachment(attachment));
  for (const auto& transcript : envelope.transcripts) {
    if (!transcript.audio_attachment_id.empty() && !attachment_ids.contains(transcript.audio_attachment_id)) {
      return fail(fmt::format("transcript '{}' references unknown attachment '{}'", transcript.id,
                              transcript.audio_attachment_id));
    }
  }
  return {};
}

}  // namespace session_ingest
