// A media player for the end-to-end tests: owns org.mpris.MediaPlayer2.e2e on the session bus named by
// DBUS_SESSION_BUS_ADDRESS, answers the MPRIS Player interface's Pause and Play, and prints "ready" once
// it owns its name and each call's name ("Pause", "Play") as it arrives, one per line.
#include <gio/gio.h>

#include <cstdio>

namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.mpris.MediaPlayer2.Player'>"
    "<method name='Pause'/><method name='Play'/>"
    "<property name='PlaybackStatus' type='s' access='read'/>"
    "</interface></node>";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
  std::printf("%s\n", method);
  std::fflush(stdout);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
  return g_variant_new_string("Playing");
}

const GDBusInterfaceVTable kVtable = {on_call, on_property, nullptr, {}};

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  GDBusConnection* bus = node ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
  if (!bus || g_dbus_connection_register_object(bus, "/org/mpris/MediaPlayer2", node->interfaces[0], &kVtable, nullptr,
                                                nullptr, &error) == 0) {
    std::fprintf(stderr, "fake_mpris: %s\n", error ? error->message : "no bus");
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, "org.mpris.MediaPlayer2.e2e", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }, loop,
      nullptr);
  g_main_loop_run(loop);
  return 0;
}
