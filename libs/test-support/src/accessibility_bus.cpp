#include "test-support/accessibility_bus.hpp"

#include "test-support/scoped_env.hpp"

#include <gio/gio.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";

bool name_owned(GDBusConnection* connection, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

AccessibilityBus::AccessibilityBus(const PrivateBus& bus) {
  {
    ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    launcher_ = spawn_process({kLauncher, "--launch-immediately"});
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!connection) throw std::runtime_error("cannot reach the private bus");
  bool ready = false;
  for (int attempt = 0; attempt < 500 && !ready; ++attempt) {
    ready = name_owned(connection, "org.a11y.Bus");
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  if (!ready) throw std::runtime_error("at-spi-bus-launcher did not take org.a11y.Bus");
}

}  // namespace test_support
