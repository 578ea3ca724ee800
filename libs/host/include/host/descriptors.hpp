#pragma once
// What the host knows of every command and event: the source of the generated TypeScript bindings.
#include "host/types.hpp"

#include <optional>
#include <string>
#include <vector>

namespace host {

struct ArgDescriptor {
  std::string name;  // the declared snake_case name
  std::string key;   // the camelCase JSON key the front end sends
  TypeDesc type;
};

struct CommandDescriptor {
  std::string name;
  bool is_async = false;
  std::vector<ArgDescriptor> args;  // context arguments (the app, the calling window) left out
  TypeDesc result;
  std::string docs;
  // The type of the text a failed call is rejected with, for a command of a table that declares its
  // error types: its bindings resolve to {status: "ok", data} or {status: "error", error}.
  std::optional<TypeDesc> error;
};

struct EventDescriptor {
  std::string name;  // as the front end listens to it
  TypeDesc payload;
  std::string docs;
};

// One command surface: a plugin's (addressed "plugin:<plugin>|<command>") or the app's own (empty
// plugin name, bare command names).
struct ApiDescriptor {
  std::string plugin;
  std::vector<CommandDescriptor> commands;
  std::vector<EventDescriptor> events;
};

struct AppDescriptors {
  std::vector<ApiDescriptor> apis;
  TypeRegistry types;
};

}  // namespace host
