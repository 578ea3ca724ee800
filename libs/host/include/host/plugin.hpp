#pragma once
// A plugin: a name (its commands are addressed "plugin:<name>|<command>"), a command table with its
// typed events, an optional set-up step run in registration order when the application is built, and
// optional hooks. Every hook runs on the main thread.
#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "host/error.hpp"
#include "host/run_event.hpp"
#include "host/window.hpp"

#include <expected>
#include <functional>
#include <string>

namespace host {

struct Plugin {
  std::string name;
  CommandTable commands;
  std::function<std::expected<void, Error>(AppHandle)> setup;
  // Runs on the thread that reports the load, before any call of that page is handled.
  std::function<void(AppHandle, const PageLoad&)> on_page_load;
  std::function<void(AppHandle, RunEvent&)> on_run_event;
  std::function<void(AppHandle, WindowEvent&)> on_window_event;
};

// Plugin names: lower-case ASCII letters, digits and "-", beginning with a letter; "event" is the host's.
bool is_valid_plugin_name(std::string_view name);

}  // namespace host
