#pragma once
// The files of the earlier file library and the rows they become.
//
//   LegacySourceKind   the 13 kinds of file the import knows, with the text recorded for each
//   LegacySource       one such file: full path, path below the library root ("/"-joined), kind
//   LegacyRow          one row for one table: 17 kinds, the variant's index is the kind's code
//   LegacySourceRows   what reading one file gives: rows, issues ("; "-joined), skipped entries
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace legacy_vault {

enum class LegacySourceKind {
  calendar,
  event,
  template_,
  session_meta,
  session_document,
  transcript,
  attachment,
  human,
  organization,
  tasks,
  daily_notes,
  chat,
  settings,
};

// "calendar", "event", "template", ..., "settings": the text stored as an import item's source_kind.
std::string_view legacy_source_kind_text(LegacySourceKind kind);

struct LegacySource {
  std::filesystem::path path;
  std::string source_path;
  LegacySourceKind kind = LegacySourceKind::calendar;
  friend bool operator==(const LegacySource&, const LegacySource&) = default;
};

// Each row kind's fields are named after the columns they fill. Texts are never absent (an absent
// legacy value is the empty text); optional fields are NULL when absent. `import_note` is no column:
// the import records it as the row's target status in place of "inserted", "matched" or
// "filled_from_legacy".
struct Calendar {
  std::string id, tracking_id_calendar, name;
  bool enabled = false;
  std::string provider, source, color, connection_id;
  friend bool operator==(const Calendar&, const Calendar&) = default;
};

struct Event {
  std::string id, tracking_id_event, calendar_id, title, started_at, ended_at, location, meeting_link, description,
      note, recurrence_series_id;
  bool has_recurrence_rules = false;
  bool is_all_day = false;
  std::string provider;
  std::optional<std::string> participants_json;
  friend bool operator==(const Event&, const Event&) = default;
};

struct Template {
  std::string id, title, description;
  bool pinned = false;
  std::optional<std::int64_t> pin_order;
  std::optional<std::string> category, targets_json;
  std::string sections_json = "[]";
  friend bool operator==(const Template&, const Template&) = default;
};

struct Organization {
  std::string id, owner_user_id, name, memo;
  bool pinned = false;
  std::optional<std::int64_t> pin_order;
  std::string created_at;
  friend bool operator==(const Organization&, const Organization&) = default;
};

struct Human {
  std::string id, owner_user_id, organization_id, name, email, phone, job_title, linkedin_username, memo;
  bool pinned = false;
  std::optional<std::int64_t> pin_order;
  std::string created_at;
  friend bool operator==(const Human&, const Human&) = default;
};

struct Session {
  std::string id, owner_user_id, title, created_at, started_at, ended_at, event_id, external_event_id,
      external_provider, series_id, event_json;
  std::string metadata_json = "{}";
  std::string folder_path;
  std::optional<std::string> import_note;
  friend bool operator==(const Session&, const Session&) = default;
};

struct SessionDocument {
  std::string id, session_id, kind, template_id, title;
  std::string body_format = "markdown";
  std::string body, source_hash;
  std::int64_t sort_order = 0;
  std::string created_by, created_at, updated_at;
  std::string generation_metadata_json = "{}";
  std::optional<std::string> import_note;
  friend bool operator==(const SessionDocument&, const SessionDocument&) = default;
};

struct Transcript {
  std::string id, owner_user_id, session_id;
  std::int64_t started_at_ms = 0;
  std::optional<std::int64_t> ended_at_ms;
  std::string memo;
  std::string words_json = "[]";
  std::string speaker_hints_json = "[]";
  std::string created_at;
  std::string metadata_json = "{}";
  std::optional<std::string> import_note;
  friend bool operator==(const Transcript&, const Transcript&) = default;
};

struct SessionParticipant {
  std::string id, owner_user_id, session_id, human_id, source;
  friend bool operator==(const SessionParticipant&, const SessionParticipant&) = default;
};

struct ActionItem {
  std::string id, created_by, session_id, source_type, source_id;
  std::int64_t source_order = 0;
  std::string status, text, body_json, due_at;
  friend bool operator==(const ActionItem&, const ActionItem&) = default;
};

struct SessionAttachment {
  std::string id, session_id, filename, relative_path, content_type;
  std::int64_t size_bytes = 0;
  std::string sha256, source_id;
  friend bool operator==(const SessionAttachment&, const SessionAttachment&) = default;
};

struct Tag {
  std::string id, owner_user_id, name;
  friend bool operator==(const Tag&, const Tag&) = default;
};

struct SessionTag {
  std::string id, owner_user_id, session_id, tag_id;
  friend bool operator==(const SessionTag&, const SessionTag&) = default;
};

struct ChatGroup {
  std::string id, owner_user_id, title, created_at;
  friend bool operator==(const ChatGroup&, const ChatGroup&) = default;
};

struct ChatMessage {
  std::string id, chat_group_id, owner_user_id, role, content, metadata_json, parts_json, status, created_at;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct DailyNote {
  std::string id, owner_user_id, note_date;
  std::string body_format = "prosemirror_json";
  std::string body;
  friend bool operator==(const DailyNote&, const DailyNote&) = default;
};

struct AppSetting {
  std::string id, value_json;
  friend bool operator==(const AppSetting&, const AppSetting&) = default;
};

// The order is fixed: a row's index is its kind code, and the writers tell codes 0 to 2 apart.
using LegacyRow = std::variant<Calendar, Event, Template, Organization, Human, Session, SessionDocument, Transcript,
                               SessionParticipant, ActionItem, SessionAttachment, Tag, SessionTag, ChatGroup,
                               ChatMessage, DailyNote, AppSetting>;

inline constexpr std::size_t kLegacyRowKinds = std::variant_size_v<LegacyRow>;

// "calendars" for code 0 through "app_settings" for code 16.
std::string_view legacy_row_table_name(std::size_t kind_code);
inline std::string_view legacy_row_table_name(const LegacyRow& row) { return legacy_row_table_name(row.index()); }

// The row's `id`, the value its insert binds to the table's id column.
std::string_view legacy_row_id(const LegacyRow& row);

// The only id a legacy settings.json becomes; the writer refuses every other app_settings id.
inline constexpr std::string_view kLegacySettingsId = "legacy_settings_document";

struct LegacySourceRows {
  std::vector<LegacyRow> rows;
  std::string issues;
  std::uint64_t skipped_entries = 0;
};

}  // namespace legacy_vault
