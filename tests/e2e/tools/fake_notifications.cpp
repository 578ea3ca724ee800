// A notification server for the end-to-end tests: owns org.freedesktop.Notifications on the session bus
// named by DBUS_SESSION_BUS_ADDRESS, prints "ready" once it owns the name, then one JSON line per call
// ({"method":"Notify","id":1,"replaces":0,"app":"...","summary":"...","body":"...","actions":[...],"expire":0} or
// {"method":"CloseNotification","id":1}). Lines on its standard input emit the server's signals:
// "action <id> <action key>" (ActionInvoked) and "closed <id> <reason>" (NotificationClosed).
// With "--markup" it advertises "body-markup", as servers that read markup do.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kIntrospection = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>)";

GDBusConnection* bus = nullptr;
guint32 next_id = 1;
bool markup = false;  // "--markup": the server reads markup in bodies ("body-markup")

std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (*c == '"' || *c == '\\') out += std::string("\\") + *c;
    else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else out += *c;
  }
  return out + "\"";
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", markup ? "body-markup" : nullptr, nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "e2e", "brevanto", "1", "1.2"));
  } else if (name == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces = 0;
    gint32 expire = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &expire);
    const guint32 id = replaces ? replaces : next_id++;
    std::string list = "[";
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) list += (list.size() > 1 ? "," : "") + quoted(action);
    list += "]";
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    std::printf("{\"method\":\"Notify\",\"id\":%u,\"replaces\":%u,\"app\":%s,\"summary\":%s,\"body\":%s,\"actions\":%s,\"expire\":%d}\n",
                id, replaces, quoted(app).c_str(), quoted(summary).c_str(), quoted(body).c_str(), list.c_str(), expire);
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    std::printf("{\"method\":\"CloseNotification\",\"id\":%u}\n", id);
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer loop) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  char kind[16] = {0}, key[256] = {0};
  unsigned id = 0, reason = 0;
  if (std::sscanf(line, "action %u %255s", &id, key) == 2) {
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, key), nullptr);
  } else if (std::sscanf(line, "%15s %u %u", kind, &id, &reason) == 3 && std::string(kind) == "closed") {
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "NotificationClosed", g_variant_new("(uu)", id, reason), nullptr);
  }
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  markup = argc > 1 && std::string(argv[1]) == "--markup";
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  bus = node ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
  if (!bus || g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &kVtable,
                                                nullptr, nullptr, &error) == 0) {
    std::fprintf(stderr, "fake_notifications: %s\n", error ? error->message : "no bus");
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, loop);
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }, loop,
      nullptr);
  g_main_loop_run(loop);
  return 0;
}
