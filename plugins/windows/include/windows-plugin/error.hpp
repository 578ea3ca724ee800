#pragma once
// The error of every window command and operation, shown to the front end as its display text.
#include <host/error.hpp>

#include <string>
#include <variant>

namespace windows_plugin {

struct WindowsPluginError {
  struct Framework { host::Error error; };
  struct MainThreadRecv {};
  struct MonitorNotFound {};
  struct Panel { std::string text; };
  struct WindowNotFound { std::string label; };
  std::variant<Framework, MainThreadRecv, MonitorNotFound, Panel, WindowNotFound> kind;

  WindowsPluginError(host::Error error) : kind(Framework{std::move(error)}) {}  // NOLINT: framework errors convert
  template <class K>
    requires(!std::is_same_v<std::decay_t<K>, host::Error> && !std::is_same_v<std::decay_t<K>, WindowsPluginError>)
  WindowsPluginError(K k) : kind(std::move(k)) {}  // NOLINT

  std::string to_string() const;
};

}  // namespace windows_plugin
