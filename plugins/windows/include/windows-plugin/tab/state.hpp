#pragma once
// The view states that a main-window tab may open with. Every field is always written (null when it
// holds nothing).
#include <json/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace windows_plugin::tab {

// Which view of a session's editor to show: {"type":"raw"}, {"type":"transcript"},
// {"type":"enhanced","id":"<note>"} or {"type":"attachments"}.
namespace editor_view {
struct Raw {
  bool operator==(const Raw&) const = default;
};
struct Transcript {
  bool operator==(const Transcript&) const = default;
};
struct Enhanced {
  std::string id;
  bool operator==(const Enhanced&) const = default;
};
struct Attachments {
  bool operator==(const Attachments&) const = default;
};
constexpr auto json_schema(json::tag<Raw>) { return json::record<Raw>("variant EditorView::Raw"); }
constexpr auto json_schema(json::tag<Transcript>) { return json::record<Transcript>("variant EditorView::Transcript"); }
constexpr auto json_schema(json::tag<Enhanced>) {
  return json::record<Enhanced>("variant EditorView::Enhanced", json::field("id", &Enhanced::id));
}
constexpr auto json_schema(json::tag<Attachments>) {
  return json::record<Attachments>("variant EditorView::Attachments");
}
}  // namespace editor_view

struct EditorView : std::variant<editor_view::Raw, editor_view::Transcript, editor_view::Enhanced,
                                 editor_view::Attachments> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<EditorView>) {
  return json::internally_tagged<EditorView>("EditorView", "type", json::alternative<editor_view::Raw>("raw"),
                                             json::alternative<editor_view::Transcript>("transcript"),
                                             json::alternative<editor_view::Enhanced>("enhanced"),
                                             json::alternative<editor_view::Attachments>("attachments"));
}

// {"type":"person","id":...} or {"type":"organization","id":...}.
namespace contacts_selection {
struct Person {
  std::string id;
  bool operator==(const Person&) const = default;
};
struct Organization {
  std::string id;
  bool operator==(const Organization&) const = default;
};
constexpr auto json_schema(json::tag<Person>) {
  return json::record<Person>("variant ContactsSelection::Person", json::field("id", &Person::id));
}
constexpr auto json_schema(json::tag<Organization>) {
  return json::record<Organization>("variant ContactsSelection::Organization", json::field("id", &Organization::id));
}
}  // namespace contacts_selection

struct ContactsSelection : std::variant<contacts_selection::Person, contacts_selection::Organization> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<ContactsSelection>) {
  return json::internally_tagged<ContactsSelection>("ContactsSelection", "type",
                                                    json::alternative<contacts_selection::Person>("person"),
                                                    json::alternative<contacts_selection::Organization>("organization"));
}

struct SessionsState {
  std::optional<EditorView> view;
  std::optional<bool> auto_start;  // begin the meeting as soon as the tab opens
  bool operator==(const SessionsState&) const = default;
};
constexpr auto json_schema(json::tag<SessionsState>) {
  return json::record<SessionsState>("SessionsState", json::field("view", &SessionsState::view),
                                     json::field("autoStart", &SessionsState::auto_start));
}

struct ContactsState {
  std::optional<ContactsSelection> selected;
  bool operator==(const ContactsState&) const = default;
};
constexpr auto json_schema(json::tag<ContactsState>) {
  return json::record<ContactsState>("ContactsState", json::field("selected", &ContactsState::selected));
}

struct TemplatesState {
  std::optional<bool> show_homepage;
  std::optional<bool> is_web_mode;
  std::optional<std::string> selected_mine_id;
  std::optional<std::int32_t> selected_web_index;
  bool operator==(const TemplatesState&) const = default;
};
constexpr auto json_schema(json::tag<TemplatesState>) {
  return json::record<TemplatesState>("TemplatesState", json::field("showHomepage", &TemplatesState::show_homepage),
                                      json::field("isWebMode", &TemplatesState::is_web_mode),
                                      json::field("selectedMineId", &TemplatesState::selected_mine_id),
                                      json::field("selectedWebIndex", &TemplatesState::selected_web_index));
}

struct ExtensionsState {
  std::optional<std::string> selected_extension;
  bool operator==(const ExtensionsState&) const = default;
};
constexpr auto json_schema(json::tag<ExtensionsState>) {
  return json::record<ExtensionsState>("ExtensionsState",
                                       json::field("selectedExtension", &ExtensionsState::selected_extension));
}

// The versions whose changes the changelog tab shows.
struct ChangelogState {
  std::optional<std::string> previous;
  std::string current;
  bool operator==(const ChangelogState&) const = default;
};
constexpr auto json_schema(json::tag<ChangelogState>) {
  return json::record<ChangelogState>("ChangelogState", json::field("previous", &ChangelogState::previous),
                                      json::field("current", &ChangelogState::current));
}

struct SettingsState {
  std::optional<std::string> tab;  // the settings section to open
  bool operator==(const SettingsState&) const = default;
};
constexpr auto json_schema(json::tag<SettingsState>) {
  return json::record<SettingsState>("SettingsState", json::field("tab", &SettingsState::tab));
}

}  // namespace windows_plugin::tab
