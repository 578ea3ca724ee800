// A session folder's transcript.json: one row per transcript, ids filled in by a fixed rule, and
// recovered sessions when the folder has no _meta.json.
#include <sys/stat.h>

#include "legacy-vault/reader.hpp"
#include "readers.hpp"

namespace legacy_vault {
namespace {

constexpr std::string_view kRecoveredNote = "recovered_missing_session_metadata";

struct RecoveredSessionFacts {
  std::string owner_user_id;
  std::string created_at;
};

bool has_session_metadata(const std::filesystem::path& transcript_path) {
  struct stat info{};
  const auto meta = transcript_path.parent_path() / "_meta.json";
  return ::stat(meta.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string recovered_session_title(std::string_view session_id, std::string_view created_at) {
  std::string title = "Recovered transcript \xE2\x80\x94 ";
  const bool dated = created_at.size() >= 10 && is_digit(created_at[0]) && is_digit(created_at[1]) &&
                     is_digit(created_at[2]) && is_digit(created_at[3]) && created_at[4] == '-' &&
                     is_digit(created_at[5]) && is_digit(created_at[6]) && created_at[7] == '-' &&
                     is_digit(created_at[8]) && is_digit(created_at[9]);
  title += dated ? created_at.substr(0, 10) : session_id;
  return title;
}

std::expected<LegacySourceRows, std::string> read_legacy_transcript_file(const std::filesystem::path& root,
                                                                         const std::filesystem::path& path,
                                                                         std::string_view text,
                                                                         std::string_view source_sha256) {
  auto file = parse_legacy_json_object(text);
  if (!file) return std::unexpected(std::move(file.error()));
  const auto* transcripts = json_member(*file, "transcripts");
  if (transcripts == nullptr || !transcripts->is_array()) {
    return std::unexpected(std::string("transcript file has no transcripts array"));
  }
  auto location = legacy_session_location(root, path);
  if (!location) return std::unexpected(std::move(location.error()));
  const auto source_path = legacy_relative_source_path(root, path);
  const bool metadata_missing = !has_session_metadata(path);

  std::string recovery_document = "{}";
  if (metadata_missing) {
    nlohmann::json recovery = nlohmann::json::object();
    recovery["legacy_recovery"] = {{"reason", "missing_session_metadata"},
                                   {"source_path", source_path},
                                   {"source_sha256", std::string(source_sha256)}};
    recovery_document = compact_json(recovery);
  }
  std::map<std::string, RecoveredSessionFacts> recovered;

  LegacySourceRows out;
  std::vector<LegacyRow> transcript_rows;
  std::size_t i = 0;
  for (const auto& entry : *transcripts) {
    const auto index = std::to_string(i++);
    if (!entry.is_object()) {
      ++out.skipped_entries;
      append_legacy_issue(out, "transcript " + index + " is not an object");
      continue;
    }
    auto session_id = legacy_string_or_empty(json_member(entry, "session_id"));
    if (session_id.empty()) session_id = location->session_id;
    if (session_id.empty()) {
      ++out.skipped_entries;
      append_legacy_issue(out, "transcript " + index + " has no session id");
      continue;
    }
    Transcript row;
    row.id = legacy_string_or_empty(json_member(entry, "id"));
    if (row.id.empty()) row.id = legacy_text_sha256(session_id + ":transcript:" + index);

    nlohmann::json words = nlohmann::json::array();
    if (const auto* given = json_member(entry, "words"); given && given->is_array()) words = *given;
    for (std::size_t j = 0; j < words.size(); ++j) {
      auto& word = words[j];
      if (!word.is_object()) {
        append_legacy_issue(out, "transcript " + index + " word " + std::to_string(j) + " is not an object");
        continue;
      }
      if (legacy_string_or_empty(json_member(word, "id")).empty()) word["id"] = row.id + ":word:" + std::to_string(j);
    }
    nlohmann::json hints = nlohmann::json::array();
    if (const auto* given = json_member(entry, "speaker_hints"); given && given->is_array()) hints = *given;

    row.owner_user_id = legacy_string_or_empty(json_member(entry, "user_id"));
    row.created_at = legacy_string_or_empty(json_member(entry, "created_at"));
    if (metadata_missing) {
      auto [facts, fresh] = recovered.try_emplace(session_id, RecoveredSessionFacts{row.owner_user_id, row.created_at});
      if (!fresh) {
        if (facts->second.owner_user_id.empty()) facts->second.owner_user_id = row.owner_user_id;
        if (!row.created_at.empty() && (facts->second.created_at.empty() || row.created_at < facts->second.created_at)) {
          facts->second.created_at = row.created_at;
        }
      }
      row.import_note = std::string(kRecoveredNote);
    }
    row.session_id = std::move(session_id);
    row.started_at_ms = legacy_integer_value(json_member(entry, "started_at")).value_or(0);
    row.ended_at_ms = legacy_integer_value(json_member(entry, "ended_at"));
    row.memo = legacy_string_or_empty(json_member(entry, "memo_md"));
    row.words_json = compact_json(words);
    row.speaker_hints_json = compact_json(hints);
    row.metadata_json = recovery_document;
    transcript_rows.emplace_back(std::move(row));
  }

  for (const auto& [session_id, facts] : recovered) {
    Session session;
    session.id = session_id;
    session.owner_user_id = facts.owner_user_id;
    session.title = recovered_session_title(session_id, facts.created_at);
    session.created_at = facts.created_at;
    session.metadata_json = recovery_document;
    session.folder_path = location->folder_path;
    session.import_note = std::string(kRecoveredNote);
    out.rows.emplace_back(std::move(session));
  }
  for (auto& row : transcript_rows) out.rows.push_back(std::move(row));
  return out;
}

}  // namespace legacy_vault
