#pragma once
// How the hook records look to the front end's generated bindings.
#include <hooks/config.hpp>
#include <hooks/event.hpp>
#include <host/schema_types.hpp>
#include <host/types.hpp>

namespace hooks_plugin::detail {

// resource_dir and app_dalmeric, and app_meeting as an optional member (string or null).
host::TypeDesc describe_hook_args(host::TypeRegistry& types, const char* name);
// {"args": <args>}, the body of one variant of HookEvent.
host::TypeDesc describe_hook_event_body(host::TypeRegistry& types, const char* name, host::TypeDesc args);

}  // namespace hooks_plugin::detail

template <>
struct host::Describe<hooks::BeforeListeningStartedArgs> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return hooks_plugin::detail::describe_hook_args(types, "BeforeListeningStartedArgs");
  }
};
template <>
struct host::Describe<hooks::AfterListeningStoppedArgs> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return hooks_plugin::detail::describe_hook_args(types, "AfterListeningStoppedArgs");
  }
};
template <>
struct host::Describe<hooks::HookEvent> {
  static host::TypeDesc describe(host::TypeRegistry& types);
};
template <>
struct host::Describe<hooks::HookResult> {
  static host::TypeDesc describe(host::TypeRegistry& types) { return host::describe_record<hooks::HookResult>(types); }
};
template <>
struct host::Describe<hooks::HookDefinition> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return host::describe_record<hooks::HookDefinition>(types);
  }
};
template <>
struct host::Describe<hooks::HooksConfig> {
  static host::TypeDesc describe(host::TypeRegistry& types);
};
