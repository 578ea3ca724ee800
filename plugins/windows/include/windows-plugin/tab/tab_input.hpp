#pragma once
// A tab for the main window to open: one JSON object tagged by "type" with the kind's ids and an
// optional view state. The back end only writes it (the "open-tab" event); a `state` that is absent is
// left out, never written as null; the folders tab's `id` and the changelog's `state` are always
// written.
#include "windows-plugin/tab/state.hpp"

#include <json/json.hpp>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <variant>

namespace windows_plugin::tab {

namespace input {
struct Sessions {
  std::string id;  // "new" asks for a new session
  std::optional<SessionsState> state;
  bool operator==(const Sessions&) const = default;
};
struct Contacts {
  std::optional<ContactsState> state;
  bool operator==(const Contacts&) const = default;
};
struct Templates {
  std::optional<TemplatesState> state;
  bool operator==(const Templates&) const = default;
};
struct Extensions {
  std::optional<ExtensionsState> state;
  bool operator==(const Extensions&) const = default;
};
struct Humans {
  std::string id;
  bool operator==(const Humans&) const = default;
};
struct Organizations {
  std::string id;
  bool operator==(const Organizations&) const = default;
};
struct Folders {
  std::optional<std::string> id;  // none: no particular folder
  bool operator==(const Folders&) const = default;
};
struct Empty {
  bool operator==(const Empty&) const = default;
};
// One extension with its own free-form view state, written with its keys in byte order.
struct Extension {
  std::string extension_id;
  std::optional<std::map<std::string, nlohmann::json>> state;
  bool operator==(const Extension&) const = default;
};
struct Calendar {
  bool operator==(const Calendar&) const = default;
};
struct Changelog {
  ChangelogState state;
  bool operator==(const Changelog&) const = default;
};
struct Settings {
  std::optional<SettingsState> state;
  bool operator==(const Settings&) const = default;
};
struct Onboarding {
  bool operator==(const Onboarding&) const = default;
};
struct Edit {
  std::string request_id;
  bool operator==(const Edit&) const = default;
};

constexpr auto json_schema(json::tag<Sessions>) {
  return json::record<Sessions>("variant TabInput::Sessions", json::field("id", &Sessions::id),
                                json::field("state", &Sessions::state).skip_if_none());
}
constexpr auto json_schema(json::tag<Contacts>) {
  return json::record<Contacts>("variant TabInput::Contacts", json::field("state", &Contacts::state).skip_if_none());
}
constexpr auto json_schema(json::tag<Templates>) {
  return json::record<Templates>("variant TabInput::Templates",
                                 json::field("state", &Templates::state).skip_if_none());
}
constexpr auto json_schema(json::tag<Extensions>) {
  return json::record<Extensions>("variant TabInput::Extensions",
                                  json::field("state", &Extensions::state).skip_if_none());
}
constexpr auto json_schema(json::tag<Humans>) {
  return json::record<Humans>("variant TabInput::Humans", json::field("id", &Humans::id));
}
constexpr auto json_schema(json::tag<Organizations>) {
  return json::record<Organizations>("variant TabInput::Organizations", json::field("id", &Organizations::id));
}
constexpr auto json_schema(json::tag<Folders>) {
  return json::record<Folders>("variant TabInput::Folders", json::field("id", &Folders::id));
}
constexpr auto json_schema(json::tag<Empty>) { return json::record<Empty>("variant TabInput::Empty"); }
constexpr auto json_schema(json::tag<Extension>) {
  return json::record<Extension>("variant TabInput::Extension", json::field("extensionId", &Extension::extension_id),
                                 json::field("state", &Extension::state).skip_if_none());
}
constexpr auto json_schema(json::tag<Calendar>) { return json::record<Calendar>("variant TabInput::Calendar"); }
constexpr auto json_schema(json::tag<Changelog>) {
  return json::record<Changelog>("variant TabInput::Changelog", json::field("state", &Changelog::state));
}
constexpr auto json_schema(json::tag<Settings>) {
  return json::record<Settings>("variant TabInput::Settings", json::field("state", &Settings::state).skip_if_none());
}
constexpr auto json_schema(json::tag<Onboarding>) { return json::record<Onboarding>("variant TabInput::Onboarding"); }
constexpr auto json_schema(json::tag<Edit>) {
  return json::record<Edit>("variant TabInput::Edit", json::field("requestId", &Edit::request_id));
}
}  // namespace input

struct TabInput : std::variant<input::Sessions, input::Contacts, input::Templates, input::Extensions, input::Humans,
                               input::Organizations, input::Folders, input::Empty, input::Extension, input::Calendar,
                               input::Changelog, input::Settings, input::Onboarding, input::Edit> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<TabInput>) {
  return json::internally_tagged<TabInput>(
      "TabInput", "type", json::alternative<input::Sessions>("sessions"),
      json::alternative<input::Contacts>("contacts"), json::alternative<input::Templates>("templates"),
      json::alternative<input::Extensions>("extensions"), json::alternative<input::Humans>("humans"),
      json::alternative<input::Organizations>("organizations"), json::alternative<input::Folders>("folders"),
      json::alternative<input::Empty>("empty"), json::alternative<input::Extension>("extension"),
      json::alternative<input::Calendar>("calendar"), json::alternative<input::Changelog>("changelog"),
      json::alternative<input::Settings>("settings"), json::alternative<input::Onboarding>("onboarding"),
      json::alternative<input::Edit>("edit"));
}

}  // namespace windows_plugin::tab
