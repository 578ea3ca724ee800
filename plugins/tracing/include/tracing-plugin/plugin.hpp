#pragma once
// The "tracing" plugin: its set-up installs the process's log subscriber (libs/tracing) and keeps
// the log file's guard in managed state; its commands are do_log (the web view's console, sent by
// apps/desktop/ui/src/console-forwarding.ts), logs_dir and log_content.
#include <host/plugin.hpp>
#include <json/schema.hpp>
#include <tracing/install.hpp>

#include <memory>
#include <optional>

namespace tracing_plugin {

// The level of a forwarded console call, on the wire "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
enum class Level { trace, debug, info, warn, error };

constexpr auto json_schema(json::tag<Level>) {
  return json::string_enum<Level>({{"TRACE", Level::trace},
                                   {"DEBUG", Level::debug},
                                   {"INFO", Level::info},
                                   {"WARN", Level::warn},
                                   {"ERROR", Level::error}});
}

// What the set-up keeps alive for the run: the installed subscriber (its crash-report switch) and
// the file output, which writes what is queued and stops when the application ends.
struct LoggingState {
  std::shared_ptr<tracing::LogSubscriber> subscriber;
  std::shared_ptr<tracing::LogFileGuard> file_guard;
};

// `skip_global_subscriber`: the set-up deletes the earlier product's logs but installs nothing.
host::Plugin build_tracing_plugin(bool skip_global_subscriber);
host::Plugin init_tracing_plugin();

}  // namespace tracing_plugin

template <>
struct host::Describe<tracing_plugin::Level> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"Level", host::StringEnum{{"TRACE", "DEBUG", "INFO", "WARN", "ERROR"}}, "A console level."});
  }
};
