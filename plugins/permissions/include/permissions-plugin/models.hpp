#pragma once
// The permissions plugin's wire types: the eight permissions, a permission's status, and how each is
// granted (the guidance table, handed to the front end one entry at a time).
#include <host/types.hpp>
#include <json/schema.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace permissions_plugin {

enum class Permission : std::uint8_t {
  calendar,
  reminders,
  contacts,
  microphone,
  system_audio,
  screen_recording,
  accessibility,
  input_monitoring,
};

constexpr auto json_schema(json::tag<Permission>) {
  return json::string_enum<Permission>({{"calendar", Permission::calendar},
                                        {"reminders", Permission::reminders},
                                        {"contacts", Permission::contacts},
                                        {"microphone", Permission::microphone},
                                        {"systemAudio", Permission::system_audio},
                                        {"screenRecording", Permission::screen_recording},
                                        {"accessibility", Permission::accessibility},
                                        {"inputMonitoring", Permission::input_monitoring}});
}

enum class PermissionStatus : std::uint8_t { never_requested, denied, authorized };

constexpr auto json_schema(json::tag<PermissionStatus>) {
  return json::string_enum<PermissionStatus>({{"neverRequested", PermissionStatus::never_requested},
                                              {"denied", PermissionStatus::denied},
                                              {"authorized", PermissionStatus::authorized}});
}

// One entry of the guidance table: `assisted` when opening the permission shows an assisted drag
// overlay for a Privacy pane, whose title is then `pane_title` (null for the native entries).
struct PermissionGuidance {
  bool assisted = false;
  std::optional<std::string> pane_title;
  friend bool operator==(const PermissionGuidance&, const PermissionGuidance&) = default;
};

constexpr auto json_schema(json::tag<PermissionGuidance>) {
  return json::record<PermissionGuidance>("PermissionGuidance", json::field("assisted", &PermissionGuidance::assisted),
                                          json::field("paneTitle", &PermissionGuidance::pane_title));
}

// The table's entry for `permission`.
PermissionGuidance permission_guidance(Permission permission);

}  // namespace permissions_plugin

template <>
struct host::Describe<permissions_plugin::Permission> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"Permission",
                      host::StringEnum{{"calendar", "reminders", "contacts", "microphone", "systemAudio",
                                        "screenRecording", "accessibility", "inputMonitoring"}},
                      ""});
  }
};

template <>
struct host::Describe<permissions_plugin::PermissionStatus> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"PermissionStatus", host::StringEnum{{"neverRequested", "denied", "authorized"}}, ""});
  }
};

template <>
struct host::Describe<permissions_plugin::PermissionGuidance> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using Kind = host::TypeDesc::Kind;
    return types.add(
        {"PermissionGuidance",
         host::Record{{{"assisted", host::TypeDesc::of(Kind::boolean), false},
                       {"paneTitle", host::TypeDesc::wrap(Kind::optional, host::TypeDesc::of(Kind::string)), false}}},
         "How a permission is granted, one entry of the guidance table, so that the front end can explain it "
         "without a copy of the table."});
  }
};
