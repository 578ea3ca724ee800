#include "host/desktop_services.hpp"
#include "host/stock.hpp"

namespace host::stock {

Plugin clipboard_manager_plugin() {
  Plugin plugin;
  plugin.name = "clipboard-manager";
  plugin.commands.add("write_text", {"text"}, [](const Call& call, std::string text) -> std::expected<void, Error> {
    return call.app.desktop_services().write_clipboard_text(text);
  });
  plugin.commands.add("read_text", {}, [](const Call& call) -> std::expected<std::optional<std::string>, Error> {
    return call.app.desktop_services().read_clipboard_text();
  });
  return plugin;
}

}  // namespace host::stock
