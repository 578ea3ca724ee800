// The keyed JSON files at the library's root: calendars, templates, events, tasks and daily notes.
#include <base/utf8.hpp>

#include "readers.hpp"

namespace legacy_vault {
namespace {

std::string trimmed(std::string_view text) { return std::string(base::trim_unicode_white_space(text)); }

// A JSON string whose whole text is JSON gives that value; anything else stays as it is.
nlohmann::json decode_json_text_value(const nlohmann::json& value) {
  if (value.is_string()) {
    if (auto parsed = parse_legacy_json(value.get_ref<const std::string&>())) return std::move(*parsed);
  }
  return value;
}

// One row per member of a file's root object. With `skipped_entry` set, a member that is not an
// object is skipped as "<skipped_entry> <key> is not an object"; without it every member makes a row.
template <class MakeRow>
LegacySourceRows member_rows(const JsonObject& root, std::string_view skipped_entry, MakeRow make_row) {
  LegacySourceRows out;
  for (const auto& [key, value] : root.items()) {
    if (!skipped_entry.empty() && !value.is_object()) {
      ++out.skipped_entries;
      append_legacy_issue(out, std::string(skipped_entry) + " " + key + " is not an object");
      continue;
    }
    out.rows.emplace_back(make_row(key, value));
  }
  return out;
}

template <class MakeRow>
std::expected<LegacySourceRows, std::string> member_rows_of(std::string_view text, std::string_view skipped_entry,
                                                            MakeRow make_row) {
  auto root = parse_legacy_json_object(text);
  if (!root) return std::unexpected(std::move(root.error()));
  return member_rows(*root, skipped_entry, std::move(make_row));
}

}  // namespace

std::expected<LegacySourceRows, std::string> legacy_calendar_rows(std::string_view text) {
  return member_rows_of(text, "", [](const std::string& key, const nlohmann::json& value) {
    Calendar row;
    row.id = key;
    row.tracking_id_calendar = legacy_string_or_empty(json_member(value, "tracking_id_calendar"));
    row.name = legacy_string_or_empty(json_member(value, "name"));
    row.enabled = legacy_true(json_member(value, "enabled"));
    row.provider = legacy_string_or_empty(json_member(value, "provider"));
    row.source = legacy_string_or_empty(json_member(value, "source"));
    row.color = legacy_string_value(json_member(value, "color")).value_or("#888");
    row.connection_id = legacy_string_or_empty(json_member(value, "connection_id"));
    return row;
  });
}

std::optional<std::string> legacy_template_targets_json(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  const auto decoded = decode_json_text_value(*value);
  nlohmann::json list = nlohmann::json::array();
  if (decoded.is_string()) {
    auto text = trimmed(decoded.get_ref<const std::string&>());
    if (!text.empty()) list.push_back(std::move(text));
  } else if (decoded.is_array()) {
    for (const auto& element : decoded) {
      if (!element.is_string()) continue;
      auto text = trimmed(element.get_ref<const std::string&>());
      if (!text.empty()) list.push_back(std::move(text));
    }
  }
  if (list.empty()) return std::nullopt;
  return compact_json(list);
}

std::string legacy_template_sections_json(const nlohmann::json* value) {
  nlohmann::json elements = nlohmann::json::array();
  if (value != nullptr) {
    auto decoded = decode_json_text_value(*value);
    if (decoded.is_string()) {
      elements.push_back(std::move(decoded));
    } else if (decoded.is_array()) {
      elements = std::move(decoded);
    }
  }
  nlohmann::json sections = nlohmann::json::array();
  auto add = [&](std::string title, std::string description) {
    nlohmann::json section = nlohmann::json::object();
    section["description"] = std::move(description);
    section["title"] = std::move(title);
    sections.push_back(std::move(section));
  };
  for (const auto& element : elements) {
    if (element.is_object()) {
      auto title = legacy_string_value(json_member(element, "title"));
      if (!title) continue;
      auto title_text = trimmed(*title);
      if (title_text.empty()) continue;
      add(std::move(title_text), trimmed(legacy_string_or_empty(json_member(element, "description"))));
    } else if (element.is_string()) {
      auto title_text = trimmed(element.get_ref<const std::string&>());
      if (!title_text.empty()) add(std::move(title_text), "");
    }
  }
  return compact_json(sections);
}

LegacySourceRows legacy_template_rows(const JsonObject& root) {
  return member_rows(root, "", [](const std::string& key, const nlohmann::json& value) {
    Template row;
    row.id = key;
    row.title = legacy_string_or_empty(json_member(value, "title"));
    row.description = legacy_string_or_empty(json_member(value, "description"));
    row.pinned = legacy_true(json_member(value, "pinned"));
    if (const auto* pin = json_member(value, "pin_order"); pin != nullptr && pin->is_number_integer()) {
      if (!pin->is_number_unsigned() || pin->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        row.pin_order = pin->get<std::int64_t>();
      }
    }
    row.category = legacy_string_value(json_member(value, "category"));
    row.targets_json = legacy_template_targets_json(json_member(value, "targets"));
    row.sections_json = legacy_template_sections_json(json_member(value, "sections"));
    return row;
  });
}

std::expected<LegacySourceRows, std::string> read_legacy_events(std::string_view text) {
  return member_rows_of(text, "", [](const std::string& key, const nlohmann::json& value) {
    Event row;
    row.id = key;
    row.tracking_id_event = legacy_string_or_empty(json_member(value, "tracking_id_event"));
    row.calendar_id = legacy_string_or_empty(json_member(value, "calendar_id"));
    row.title = legacy_string_or_empty(json_member(value, "title"));
    row.started_at = legacy_string_or_empty(json_member(value, "started_at"));
    row.ended_at = legacy_string_or_empty(json_member(value, "ended_at"));
    row.location = legacy_string_or_empty(json_member(value, "location"));
    row.meeting_link = legacy_string_or_empty(json_member(value, "meeting_link"));
    row.description = legacy_string_or_empty(json_member(value, "description"));
    row.note = legacy_string_or_empty(json_member(value, "note"));
    row.recurrence_series_id = legacy_string_or_empty(json_member(value, "recurrence_series_id"));
    row.has_recurrence_rules = legacy_true(json_member(value, "has_recurrence_rules"));
    row.is_all_day = legacy_true(json_member(value, "is_all_day"));
    row.provider = legacy_string_or_empty(json_member(value, "provider"));
    if (const auto* people = json_member(value, "participants"); people != nullptr && !people->is_null()) {
      row.participants_json = compact_json(*people);
    }
    return row;
  });
}

std::expected<LegacySourceRows, std::string> read_legacy_tasks(std::string_view text) {
  return member_rows_of(text, "task", [](const std::string& key, const nlohmann::json& value) {
    ActionItem row;
    auto task_id = legacy_string_or_empty(json_member(value, "task_id"));
    row.id = task_id.empty() ? key : std::move(task_id);
    row.created_by = legacy_string_or_empty(json_member(value, "user_id"));
    row.source_type = legacy_string_or_empty(json_member(value, "source_type"));
    row.source_id = legacy_string_or_empty(json_member(value, "source_id"));
    if (row.source_type == "session") row.session_id = row.source_id;
    const auto* body = json_member(value, "body");
    if (body == nullptr) body = json_member(value, "body_json");
    row.body_json = legacy_json_text(body, "[]");
    auto order = legacy_integer_value(json_member(value, "source_order"));
    if (!order) order = legacy_integer_value(json_member(value, "order"));
    row.source_order = order.value_or(0);
    row.status = legacy_string_value(json_member(value, "status")).value_or("todo");
    auto preview = legacy_string_value(json_member(value, "text_preview"));
    row.text = preview ? std::move(*preview) : legacy_string_or_empty(json_member(value, "text"));
    row.due_at = legacy_string_or_empty(json_member(value, "due_date"));
    return row;
  });
}

std::expected<LegacySourceRows, std::string> read_legacy_daily_notes(std::string_view text) {
  return member_rows_of(text, "daily note", [](const std::string& key, const nlohmann::json& value) {
    DailyNote row;
    row.id = key;
    row.owner_user_id = legacy_string_or_empty(json_member(value, "user_id"));
    row.note_date = legacy_string_or_empty(json_member(value, "date"));
    row.body = legacy_string_or_empty(json_member(value, "content"));
    return row;
  });
}

}  // namespace legacy_vault
