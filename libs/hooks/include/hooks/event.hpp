#pragma once
// The event the front end reports around listening (HookEvent, read from its JSON form), the outcome of
// one hook command (HookResult, written as JSON), the event's name and the flags every hook of the event
// receives after its own words.
#include <json/schema.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hooks {

struct BeforeListeningStartedArgs {
  std::string resource_dir;
  std::string app_dalmeric;
  std::optional<std::string> app_meeting;
};
constexpr auto json_schema(json::tag<BeforeListeningStartedArgs>) {
  return json::record<BeforeListeningStartedArgs>("BeforeListeningStartedArgs",
                                                  json::field("resource_dir", &BeforeListeningStartedArgs::resource_dir),
                                                  json::field("app_dalmeric", &BeforeListeningStartedArgs::app_dalmeric),
                                                  json::field("app_meeting", &BeforeListeningStartedArgs::app_meeting));
}

struct AfterListeningStoppedArgs {
  std::string resource_dir;
  std::string app_dalmeric;
  std::optional<std::string> app_meeting;
};
constexpr auto json_schema(json::tag<AfterListeningStoppedArgs>) {
  return json::record<AfterListeningStoppedArgs>("AfterListeningStoppedArgs",
                                                 json::field("resource_dir", &AfterListeningStoppedArgs::resource_dir),
                                                 json::field("app_dalmeric", &AfterListeningStoppedArgs::app_dalmeric),
                                                 json::field("app_meeting", &AfterListeningStoppedArgs::app_meeting));
}

// The variants' bodies: {"args": ...}; other members are ignored.
struct AfterListeningStopped {
  AfterListeningStoppedArgs args;
};
constexpr auto json_schema(json::tag<AfterListeningStopped>) {
  return json::record<AfterListeningStopped>("AfterListeningStopped",
                                             json::field("args", &AfterListeningStopped::args));
}
struct BeforeListeningStarted {
  BeforeListeningStartedArgs args;
};
constexpr auto json_schema(json::tag<BeforeListeningStarted>) {
  return json::record<BeforeListeningStarted>("BeforeListeningStarted",
                                              json::field("args", &BeforeListeningStarted::args));
}

// {"afterListeningStopped": {"args": ...}} or {"beforeListeningStarted": {"args": ...}}.
struct HookEvent : std::variant<AfterListeningStopped, BeforeListeningStarted> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<HookEvent>) {
  return json::externally_tagged<HookEvent>(json::alternative<AfterListeningStopped>("afterListeningStopped"),
                                            json::alternative<BeforeListeningStarted>("beforeListeningStarted"));
}

// "afterListeningStopped" or "beforeListeningStarted": the key of the event's hooks in the configuration.
std::string_view event_name(const HookEvent& event);

// "--resource-dir" <value>, "--app-dalmeric" <value>, then "--app-meeting" <value> when the event has
// one: four or six entries, each value one entry as it came (never split, quoted or expanded).
std::vector<std::string> hook_cli_args(const HookEvent& event);

struct HookResult {
  std::string command;  // as configured, before expansion
  bool success = false;
  std::optional<std::int32_t> exit_code;  // written as null when absent
  std::string stdout_text;
  std::string stderr_text;
};
constexpr auto json_schema(json::tag<HookResult>) {
  return json::record<HookResult>("HookResult", json::field("command", &HookResult::command),
                                  json::field("success", &HookResult::success),
                                  json::field("exit_code", &HookResult::exit_code),
                                  json::field("stdout", &HookResult::stdout_text),
                                  json::field("stderr", &HookResult::stderr_text));
}

}  // namespace hooks
