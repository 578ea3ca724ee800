// Launch at login through an XDG autostart entry.
#include "host/stock.hpp"
#include "stock/desktop_entry.hpp"
#include "stock/write_file.hpp"

namespace host::stock {

Plugin autostart_plugin(AutostartOptions options) {
  auto shared = std::make_shared<AutostartOptions>(std::move(options));
  Plugin plugin;
  plugin.name = "autostart";
  plugin.commands.add("enable", {}, [shared](const Call& call) -> std::expected<void, Error> {
    std::string exec = desktop_exec_argument(shared->executable.string());
    for (const auto& arg : shared->args) exec += " " + desktop_exec_argument(arg);
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + call.app.config().product_name +
                              "\nExec=" + exec + "\nX-GNOME-Autostart-enabled=true\n";
    return write_file(shared->entry_file, entry);
  });
  plugin.commands.add("disable", {}, [shared](const Call&) -> std::expected<void, Error> {
    std::error_code error;
    std::filesystem::remove(shared->entry_file, error);
    if (error) return std::unexpected(Error("failed to remove " + shared->entry_file.string() + ": " + error.message()));
    return {};
  });
  plugin.commands.add("is_enabled", {}, [shared](const Call&) {
    std::error_code error;
    return std::filesystem::is_regular_file(shared->entry_file, error);
  });
  return plugin;
}

}  // namespace host::stock
