// A session folder's _meta.json: the session, its participants, key facts and tags.
#include <algorithm>

#include <base/utf8.hpp>
#include <frontmatter/document.hpp>

#include "legacy-vault/reader.hpp"
#include "readers.hpp"

namespace legacy_vault {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// The first "# " heading of the _summary.md beside the metadata file, when it is a real title.
std::optional<std::string> summary_heading_title(const std::filesystem::path& meta_path) {
  auto bytes = read_legacy_source_file(meta_path.parent_path() / "_summary.md");
  if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
  auto parsed = frontmatter::parse_frontmatter_document(*bytes);
  if (!parsed) return std::nullopt;
  std::string_view content = parsed->content;
  // Skip the leading white space, then take the first line.
  const auto rest = base::trim_unicode_white_space(content);
  content = content.substr(static_cast<std::size_t>(rest.data() - content.data()));
  std::string_view line = content.substr(0, content.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.starts_with("# ")) return std::nullopt;
  const auto heading = base::trim_unicode_white_space(line.substr(2));
  if (heading.empty()) return std::nullopt;
  const auto lower = ascii_lower(heading);
  if (lower == "untitled" || lower == "untitled note" || lower == "summary") return std::nullopt;
  return std::string(heading);
}

}  // namespace

std::expected<LegacySourceRows, std::string> read_legacy_session_meta(const std::filesystem::path& root,
                                                                      const std::filesystem::path& path,
                                                                      std::string_view text) {
  auto meta = parse_legacy_json_object(text);
  if (!meta) return std::unexpected(std::move(meta.error()));
  auto location = legacy_session_location(root, path);
  if (!location) return std::unexpected(std::move(location.error()));
  const auto& session_id = location->session_id;
  LegacySourceRows out;

  if (auto id = legacy_string_value(json_member(*meta, "id")); id && *id != session_id) {
    append_legacy_issue(out, "metadata id " + *id + " differs from folder id " + session_id);
  }
  const auto user_id = legacy_string_value(json_member(*meta, "user_id"));
  const std::string owner = user_id.value_or("");

  Session session;
  session.id = session_id;
  session.owner_user_id = owner;
  if (const auto* event = json_member(*meta, "event"); event != nullptr && event->is_object()) {
    session.event_json = compact_json(*event);
    session.external_event_id = legacy_string_or_empty(json_member(*event, "tracking_id"));
    session.started_at = legacy_string_or_empty(json_member(*event, "started_at"));
    session.ended_at = legacy_string_or_empty(json_member(*event, "ended_at"));
    session.series_id = legacy_string_or_empty(json_member(*event, "recurrence_series_id"));
  }
  session.event_id = legacy_string_or_empty(json_member(*meta, "event_id"));
  session.title = legacy_string_or_empty(json_member(*meta, "title"));
  if (base::trim_unicode_white_space(session.title).empty()) {
    if (auto heading = summary_heading_title(path)) session.title = std::move(*heading);
  }
  session.created_at = legacy_string_or_empty(json_member(*meta, "created_at"));
  session.folder_path = location->folder_path;
  out.rows.emplace_back(std::move(session));

  if (const auto* participants = json_member(*meta, "participants"); participants && participants->is_array()) {
    std::size_t i = 0;
    for (const auto& element : *participants) {
      const auto index = std::to_string(i++);
      if (!element.is_object()) {
        ++out.skipped_entries;
        append_legacy_issue(out, "participant " + index + " is not an object");
        continue;
      }
      auto human_id = legacy_string_or_empty(json_member(element, "human_id"));
      if (human_id.empty()) {
        ++out.skipped_entries;
        append_legacy_issue(out, "participant " + index + " has no human_id");
        continue;
      }
      SessionParticipant row;
      auto own_id = legacy_string_value(json_member(element, "id"));
      row.id = own_id ? std::move(*own_id) : legacy_text_sha256(session_id + ":participant:" + human_id + ":" + index);
      row.owner_user_id = legacy_string_or_empty(json_member(element, "user_id"));
      row.session_id = session_id;
      row.human_id = std::move(human_id);
      row.source = legacy_string_or_empty(json_member(element, "source"));
      out.rows.emplace_back(std::move(row));
    }
  }

  if (const auto* facts = json_member(*meta, "key_facts"); facts && facts->is_object() && !facts->empty()) {
    auto content = legacy_string_or_empty(json_member(*facts, "content"));
    auto hash = legacy_string_or_empty(json_member(*facts, "source_hash"));
    if (!content.empty() || !hash.empty()) {
      SessionDocument row;
      row.id = session_id + ":key_facts";
      row.session_id = session_id;
      row.kind = "key_facts";
      row.title = "Key facts";
      row.body_format = "markdown";
      row.body = std::move(content);
      row.source_hash = std::move(hash);
      row.created_by = legacy_string_value(json_member(*facts, "user_id")).value_or(owner);
      row.created_at = legacy_string_or_empty(json_member(*facts, "created_at"));
      row.updated_at = legacy_string_or_empty(json_member(*facts, "updated_at"));
      out.rows.emplace_back(std::move(row));
    }
  }

  if (const auto* tags = json_member(*meta, "tags"); tags && tags->is_array()) {
    std::size_t i = 0;
    for (const auto& element : *tags) {
      const auto index = i++;
      if (!element.is_string()) {
        ++out.skipped_entries;
        append_legacy_issue(out, "tag " + std::to_string(index) + " is not a string");
        continue;
      }
      auto tag = element.get<std::string>();
      if (tag.empty()) continue;
      if (cut_legacy_line(tag)) {
        append_legacy_issue(out, "tag " + std::to_string(index) + " cut to its first " +
                                     std::to_string(kLegacyLineCharacters) + " characters");
      }
      out.rows.emplace_back(Tag{tag, owner, tag});
      out.rows.emplace_back(SessionTag{session_id + ":" + tag, owner, session_id, tag});
    }
  }
  return out;
}

}  // namespace legacy_vault
