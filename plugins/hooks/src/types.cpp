#include "hooks-plugin/types.hpp"

namespace hooks_plugin::detail {

using host::TypeDesc;

host::TypeDesc describe_hook_args(host::TypeRegistry& types, const char* name) {
  host::Record record{{{"resource_dir", TypeDesc::of(TypeDesc::Kind::string)},
                       {"app_dalmeric", TypeDesc::of(TypeDesc::Kind::string)},
                       {"app_meeting", TypeDesc::wrap(TypeDesc::Kind::optional, TypeDesc::of(TypeDesc::Kind::string)), true}}};
  return types.add({name, std::move(record), ""});
}

host::TypeDesc describe_hook_event_body(host::TypeRegistry& types, const char* name, host::TypeDesc args) {
  return types.add({name, host::Record{{{"args", std::move(args)}}}, ""});
}

}  // namespace hooks_plugin::detail

host::TypeDesc host::Describe<hooks::HookEvent>::describe(host::TypeRegistry& types) {
  using hooks_plugin::detail::describe_hook_event_body;
  auto after = describe_hook_event_body(types, "AfterListeningStopped", host::describe<hooks::AfterListeningStoppedArgs>(types));
  auto before =
      describe_hook_event_body(types, "BeforeListeningStarted", host::describe<hooks::BeforeListeningStartedArgs>(types));
  return types.add({"HookEvent",
                    host::ExternalUnion{{{"afterListeningStopped", after}, {"beforeListeningStarted", before}}},
                    "The moment around listening that the hooks of settings.json run at."});
}

host::TypeDesc host::Describe<hooks::HooksConfig>::describe(host::TypeRegistry& types) {
  auto definition = host::describe<hooks::HookDefinition>(types);
  host::Record record{{{"version", TypeDesc::of(TypeDesc::Kind::u32)},
                       {"on", TypeDesc::wrap(TypeDesc::Kind::map, TypeDesc::wrap(TypeDesc::Kind::array, definition)), true}}};
  return types.add({"HooksConfig", std::move(record), "The hooks member of settings.json (edited by the user there)."});
}
