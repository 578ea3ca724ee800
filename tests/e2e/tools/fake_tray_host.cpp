// A tray host for the end-to-end tests: serves org.kde.StatusNotifierWatcher on the session bus named
// by DBUS_SESSION_BUS_ADDRESS (so the app's tray icon has somewhere to show) and prints "ready". Lines on
// its standard input read the last registered item back, each answered by one JSON line:
//   "label"         {"label": "<XAyatanaLabel>", "status": "<Status>"}
//   "layout"        {"layout": [{"id": 3, "label": "Hide", "enabled": true, "type": ""}, ...]} (depth first)
//   "click <label>" {"clicked": "<label>"} after the menu's Event "clicked", or {"error": "..."}
#include <test-support/private_bus.hpp>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

using nlohmann::json;

struct Item {
  std::string name;
  std::string path;
};

Item split_item(const std::string& registered) {
  const auto slash = registered.find('/');
  if (slash == std::string::npos) return {registered, "/StatusNotifierItem"};
  return {registered.substr(0, slash), registered.substr(slash)};
}

GVariant* call(GDBusConnection* bus, const Item& item, const std::string& path, const char* interface,
               const char* method, GVariant* args, std::string& error) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, item.name.c_str(), path.c_str(), interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
  if (!reply) {
    error = failure ? failure->message : "call failed";
    if (failure) g_error_free(failure);
  }
  return reply;
}

std::string property(GDBusConnection* bus, const Item& item, const char* name, std::string& error) {
  GVariant* reply = call(bus, item, item.path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), error);
  if (!reply) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                         ? g_variant_get_string(value, nullptr)
                         : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

void walk(GVariant* node, json& out) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  if (id != 0) {
    const gchar* label = "";
    const gchar* type = "";
    gboolean enabled = TRUE;
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    g_variant_lookup(props, "enabled", "b", &enabled);
    out.push_back({{"id", id}, {"label", label}, {"enabled", enabled != FALSE}, {"type", type}});
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  while (GVariant* child = g_variant_iter_next_value(&iter)) {
    GVariant* inner = g_variant_get_variant(child);
    walk(inner, out);
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

json layout(GDBusConnection* bus, const Item& item, std::string& menu_path, std::string& error) {
  menu_path = property(bus, item, "Menu", error);
  if (menu_path.empty()) return nullptr;
  const gchar* all_properties[] = {nullptr};
  GVariant* reply = call(bus, item, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, all_properties), error);
  if (!reply) return nullptr;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  json entries = json::array();
  walk(root, entries);
  g_variant_unref(root);
  g_variant_unref(reply);
  return entries;
}

}  // namespace

int main() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) {
    std::cerr << "DBUS_SESSION_BUS_ADDRESS is not set\n";
    return 1;
  }
  test_support::FakeStatusNotifierWatcher watcher(address);
  GError* failure = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &failure);
  if (!bus) {
    std::cerr << (failure ? failure->message : "no bus") << "\n";
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string error;
    if (!watcher.wait_for_item(10)) {
      std::cout << json{{"error", "no item registered"}}.dump() << std::endl;
      continue;
    }
    const auto item = split_item(watcher.items().back());
    json answer;
    if (line == "label") {
      answer = {{"label", property(bus, item, "XAyatanaLabel", error)}, {"status", property(bus, item, "Status", error)}};
    } else if (line == "layout") {
      std::string menu;
      answer = {{"layout", layout(bus, item, menu, error)}};
    } else if (line.starts_with("click ")) {
      const auto wanted = line.substr(6);
      std::string menu;
      auto entries = layout(bus, item, menu, error);
      for (const auto& entry : entries.is_array() ? entries : json::array()) {
        if (entry["label"] != wanted) continue;
        GVariant* reply = call(bus, item, menu, "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", entry["id"].get<gint32>(), "clicked", g_variant_new_int32(0), 0u), error);
        if (reply) {
          g_variant_unref(reply);
          answer = {{"clicked", wanted}};
        }
      }
      if (answer.is_null() && error.empty()) error = "no entry " + wanted;
    } else {
      error = "unknown request " + line;
    }
    if (!error.empty() && answer.is_null()) answer = {{"error", error}};
    std::cout << answer.dump() << std::endl;
  }
  g_object_unref(bus);
  return 0;
}
