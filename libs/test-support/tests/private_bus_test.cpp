#include "test-support/private_bus.hpp"

#include <gtest/gtest.h>

namespace test_support {
namespace {

GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

TEST(PrivateBus, FakesAnswerCallsAndPropertiesUnderTheirNames) {
  PrivateBus bus;
  FakeBusService service(bus.address());
  std::vector<std::string> destinations;
  service.add_object(
      "/org/example/Echo",
      "<node><interface name='org.example.Echo'><method name='Echo'><arg type='s' direction='in'/>"
      "<arg type='s' direction='out'/></method><property name='Answer' type='i' access='read'/></interface></node>",
      [&](const BusCall& call) {
        destinations.push_back(call.destination);
        const gchar* text = nullptr;
        g_variant_get(call.parameters, "(&s)", &text);
        g_dbus_method_invocation_return_value(call.invocation, g_variant_new("(s)", (std::string(text) + "!").c_str()));
      },
      [](const std::string& property) { return property == "Answer" ? g_variant_new_int32(42) : nullptr; });
  service.own_name("org.example.Echo");
  EXPECT_THROW(FakeBusService(bus.address()).own_name("org.example.Echo"), std::runtime_error);

  GDBusConnection* client = connect(bus.address());
  ASSERT_NE(client, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(client, "org.example.Echo", "/org/example/Echo", "org.example.Echo",
                                                "Echo", g_variant_new("(s)", "hi"), G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  const gchar* echoed = nullptr;
  g_variant_get(reply, "(&s)", &echoed);
  EXPECT_STREQ(echoed, "hi!");
  g_variant_unref(reply);
  reply = g_dbus_connection_call_sync(client, "org.example.Echo", "/org/example/Echo", "org.freedesktop.DBus.Properties",
                                      "Get", g_variant_new("(ss)", "org.example.Echo", "Answer"),
                                      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  EXPECT_EQ(g_variant_get_int32(value), 42);
  g_variant_unref(value);
  g_variant_unref(reply);
  EXPECT_EQ(destinations, std::vector<std::string>{"org.example.Echo"});
  g_object_unref(client);
}

TEST(PrivateBus, StatusNotifierWatcherRecordsItems) {
  PrivateBus bus;
  FakeStatusNotifierWatcher watcher(bus.address());
  GDBusConnection* client = connect(bus.address());
  ASSERT_NE(client, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      client, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
      "RegisterStatusNotifierItem", g_variant_new("(s)", "/org/ayatana/NotificationItem/tray"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  ASSERT_TRUE(watcher.wait_for_item());
  EXPECT_EQ(watcher.items(), std::vector<std::string>{std::string(g_dbus_connection_get_unique_name(client)) +
                                                      "/org/ayatana/NotificationItem/tray"});
  g_object_unref(client);
}

}  // namespace
}  // namespace test_support
