#pragma once
// Handing targets to the desktop: `xdg-open` started through the process registry, and the file
// manager's ShowItems over the session bus.
#include <async/core.hpp>
#include <boost/asio/any_io_executor.hpp>

#include <expected>
#include <filesystem>
#include <string>

namespace opener2_plugin {

// Starts `xdg-open <target>` (argv, no shell, no input) and returns once it has started; it is
// collected in the background when it ends. Fails with the system's text when it cannot be started.
std::expected<void, std::string> start_xdg_open(const boost::asio::any_io_executor& executor, const std::string& target);

// Asks the session bus's file manager to show `item` (a real path) selected; fails when there is no
// session bus or no file manager answers within two seconds. Blocking.
bool show_item_in_file_manager(const std::filesystem::path& item);

}  // namespace opener2_plugin
