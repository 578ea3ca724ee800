#include "transcription-plugin/media_pause.hpp"

#include <base/log.hpp>

#include <gio/gio.h>

#include <memory>
#include <string_view>

namespace transcription_plugin {

namespace {

constexpr std::string_view kTarget = "transcription::media";
constexpr std::string_view kPlayerPrefix = "org.mpris.MediaPlayer2.";

struct Unref {
  void operator()(GDBusConnection* connection) const { g_object_unref(connection); }
  void operator()(GVariant* value) const { g_variant_unref(value); }
  void operator()(GError* error) const { g_error_free(error); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

std::string message_of(GError* error) { return error ? error->message : "unknown error"; }

Owned<GDBusConnection> connect(const std::optional<std::string>& bus_address) {
  GError* raw = nullptr;
  std::string address;
  if (bus_address) {
    address = *bus_address;
  } else {
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (!found) {
      Owned<GError> error(raw);
      base::log::warn(kTarget, "media_pause_failed", {{"error", message_of(error.get())}});
      return nullptr;
    }
    address = found;
    g_free(found);
  }
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  Owned<GDBusConnection> connection(
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &raw));
  if (!connection) {
    Owned<GError> error(raw);
    base::log::warn(kTarget, "media_pause_failed", {{"error", message_of(error.get())}});
  }
  return connection;
}

}  // namespace

void pause_media_players(const std::optional<std::string>& bus_address, std::chrono::milliseconds per_call) {
  auto connection = connect(bus_address);
  if (!connection) return;
  const auto timeout = static_cast<gint>(per_call.count());
  GError* raw = nullptr;
  Owned<GVariant> names(g_dbus_connection_call_sync(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "ListNames", nullptr,
                                                    G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeout, nullptr,
                                                    &raw));
  if (!names) {
    Owned<GError> error(raw);
    base::log::warn(kTarget, "media_pause_failed", {{"error", message_of(error.get())}});
    return;
  }
  GVariantIter* iter = nullptr;
  g_variant_get(names.get(), "(as)", &iter);
  const gchar* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name)) {
    if (!std::string_view(name).starts_with(kPlayerPrefix)) continue;
    GError* call_raw = nullptr;
    Owned<GVariant> reply(g_dbus_connection_call_sync(connection.get(), name, "/org/mpris/MediaPlayer2",
                                                      "org.mpris.MediaPlayer2.Player", "Pause", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout, nullptr, &call_raw));
    if (!reply) {
      Owned<GError> error(call_raw);
      base::log::warn(kTarget, "media_pause_session_failed", {{"player", std::string(name)}, {"error", message_of(error.get())}});
    }
  }
  g_variant_iter_free(iter);
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
}

}  // namespace transcription_plugin
