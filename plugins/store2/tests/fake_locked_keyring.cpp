// A Secret Service whose keyring stays locked, for the tests: owns org.freedesktop.secrets on the
// session bus named by DBUS_SESSION_BUS_ADDRESS and prints "ready" once it owns the name. The default
// alias names the "login" collection, as on a desktop whose keyring was never unlocked. Two ways:
// - "missing" (the default): the collection is gone, so creating an item fails as gnome-keyring fails
//   it (org.freedesktop.DBus.Error.UnknownMethod, "Object does not exist at path ..."), the prompt for
//   a new keyring is dismissed, and searches find nothing;
// - "dismissed": the collection asks to be unlocked and every prompt is dismissed, as when the user
//   cancels the keyring's password dialog; searches find one locked item;
// - "held": as "dismissed", but each prompt stays open, as the desktop's dialog waits for the user,
//   until a line comes on standard input: then the prompts open are dismissed, and every later one at once.
// Sessions are "plain" only (libsecret falls back to it). One line per call is printed ("CreateItem").
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kIntrospection = R"xml(<node>
<interface name="org.freedesktop.Secret.Service">
  <method name="OpenSession"><arg type="s" direction="in"/><arg type="v" direction="in"/>
    <arg type="v" direction="out"/><arg type="o" direction="out"/></method>
  <method name="SearchItems"><arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/>
    <arg type="ao" direction="out"/></method>
  <method name="Unlock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
  <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  <method name="CreateCollection"><arg type="a{sv}" direction="in"/><arg type="s" direction="in"/>
    <arg type="o" direction="out"/><arg type="o" direction="out"/></method>
  <property name="Collections" type="ao" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Collection">
  <method name="CreateItem"><arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/>
    <arg type="b" direction="in"/><arg type="o" direction="out"/><arg type="o" direction="out"/></method>
  <property name="Locked" type="b" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Item">
  <property name="Locked" type="b" access="read"/>
  <property name="Attributes" type="a{ss}" access="read"/>
  <property name="Label" type="s" access="read"/>
  <property name="Created" type="t" access="read"/>
  <property name="Modified" type="t" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Prompt">
  <method name="Prompt"><arg type="s" direction="in"/></method>
  <method name="Dismiss"/>
  <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
</interface>
</node>)xml";

constexpr const char* kRoot = "/org/freedesktop/secrets";
constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";
constexpr const char* kDefault = "/org/freedesktop/secrets/aliases/default";
constexpr const char* kItem = "/org/freedesktop/secrets/collection/login/1";
// One prompt per request, each completing with its request's type of result: a list of unlocked
// objects, or the created collection or item ("/" when dismissed).
constexpr const char* kUnlockPrompt = "/org/freedesktop/secrets/prompt/unlock";
constexpr const char* kCreatePrompt = "/org/freedesktop/secrets/prompt/create";

bool dismissed_mode = false;
// "held": prompts wait here until standard input says to dismiss them.
bool holding = false;
GDBusConnection* service_bus = nullptr;
std::vector<std::string> held_prompts;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void dismiss_prompt(GDBusConnection* bus, const std::string& path) {
  GVariant* result = path == kUnlockPrompt ? g_variant_new_objv(nullptr, 0) : g_variant_new_object_path("/");
  g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "org.freedesktop.Secret.Prompt", "Completed",
                                g_variant_new("(bv)", TRUE, result), nullptr);
}

// A line on standard input (or its end) dismisses the prompts held, and every later one at once.
gboolean on_input(GIOChannel* input, GIOCondition, gpointer) {
  gchar* line = nullptr;
  const GIOStatus status = g_io_channel_read_line(input, &line, nullptr, nullptr, nullptr);
  g_free(line);
  holding = false;
  for (const std::string& path : held_prompts) dismiss_prompt(service_bus, path);
  held_prompts.clear();
  say("dismissed");
  return status == G_IO_STATUS_NORMAL ? TRUE : FALSE;
}

void on_call(GDBusConnection* bus, const gchar*, const gchar* path, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  say(method);
  if (name == "OpenSession") {
    const gchar* algorithm = nullptr;
    g_variant_get(parameters, "(&sv)", &algorithm, nullptr);
    if (std::string(algorithm) != "plain") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                 "Algorithm is not supported");
      return;
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/s1"));
  } else if (name == "SearchItems") {
    GVariantBuilder unlocked, locked;
    g_variant_builder_init(&unlocked, G_VARIANT_TYPE("ao"));
    g_variant_builder_init(&locked, G_VARIANT_TYPE("ao"));
    if (dismissed_mode) g_variant_builder_add(&locked, "o", kItem);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aoao)", &unlocked, &locked));
  } else if (name == "ReadAlias") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kLogin));
  } else if (name == "Unlock") {
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("ao"));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aoo)", &none, kUnlockPrompt));
  } else if (name == "CreateCollection") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", "/", kCreatePrompt));
  } else if (name == "CreateItem") {
    if (!dismissed_mode) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "Object does not exist at path \u201c"
                                                 "/org/freedesktop/secrets/collection/login\u201d");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", "/", kCreatePrompt));
  } else if (name == "Prompt") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (holding) {
      held_prompts.emplace_back(path);
      say("held");
    } else {
      dismiss_prompt(bus, path);
    }
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* property,
                      GError**, gpointer) {
  const std::string name = property;
  if (name == "Collections") return g_variant_new_objv(nullptr, 0);
  if (name == "Locked") return g_variant_new_boolean(TRUE);
  if (name == "Attributes") return g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0);
  if (name == "Label") return g_variant_new_string("");
  (void)interface;
  return g_variant_new_uint64(0);
}

const GDBusInterfaceVTable kVtable = {on_call, on_property, nullptr, {}};

bool publish(GDBusConnection* bus, GDBusNodeInfo* node, const char* path, int interface, GError** error) {
  return g_dbus_connection_register_object(bus, path, node->interfaces[interface], &kVtable, nullptr, nullptr,
                                           error) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "missing";
  holding = mode == "held";
  dismissed_mode = mode == "dismissed" || holding;
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  GDBusConnection* bus = node ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
  bool published = bus && publish(bus, node, kRoot, 0, &error) && publish(bus, node, kLogin, 1, &error) &&
                   publish(bus, node, kDefault, 1, &error) && publish(bus, node, kUnlockPrompt, 3, &error) &&
                   publish(bus, node, kCreatePrompt, 3, &error);
  if (published && dismissed_mode) published = publish(bus, node, kItem, 2, &error);
  if (!published) {
    std::fprintf(stderr, "fake_locked_keyring: %s\n", error ? error->message : "no bus");
    return 1;
  }
  service_bus = bus;
  if (holding) {
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE, [](GDBusConnection*, const gchar*, gpointer) { say("ready"); },
      [](GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }, loop,
      nullptr);
  g_main_loop_run(loop);
  return 0;
}
