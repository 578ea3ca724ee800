#include "launch.hpp"

#include <async/readable.hpp>
#include <async/task.hpp>
#include <platform/child_processes.hpp>

#include <gio/gio.h>

#include <cstdlib>
#include <memory>

namespace opener2_plugin {

namespace {

async::Task<void> collect_when_ended(pid_t pid) {
  auto& children = platform::ProcessRegistry::process_wide();
  if (auto ended = children.end_watch(pid)) co_await async::readable(ended->get());
  (void)children.wait(pid);
}

struct GErrorOwner {
  GError* error = nullptr;
  ~GErrorOwner() {
    if (error) g_error_free(error);
  }
};

}  // namespace

std::expected<void, std::string> start_xdg_open(const boost::asio::any_io_executor& executor, const std::string& target) {
  platform::ProcessSpec spec;
  spec.argv = {"xdg-open", target};
  spec.null_stdin = true;
  spec.stdout_to = platform::Output::null;
  spec.stderr_to = platform::Output::null;
  auto& children = platform::ProcessRegistry::process_wide();
  auto pid = children.start(spec);
  if (!pid) {
    const auto& error = pid.error();
    return std::unexpected(error.code ? error.code.message() + " (os error " + std::to_string(error.code.value()) + ")"
                                      : error.message);
  }
  async::spawn(executor, collect_when_ended(*pid)).detach();
  return {};
}

bool show_item_in_file_manager(const std::filesystem::path& item) {
  // Without an address GIO would try to launch a bus of its own.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return false;
  GErrorOwner error;
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(
      g_dbus_connection_new_for_address_sync(address,
                                             static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &error.error),
      g_object_unref);
  if (!bus) return false;
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(item.c_str(), nullptr, nullptr), g_free);
  if (!uri) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.get());
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
                                                nullptr, &error.error);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace opener2_plugin
