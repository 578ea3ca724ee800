#include "polkit_client.hpp"

#include "local-auth-plugin/plugin.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace local_auth_plugin {

namespace {

constexpr const char* kAuthority = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";
constexpr int kListTimeoutMs = 5000;
constexpr guint32 kAllowUserInteraction = 1;

// The GLib thread and its main context, started on first use and kept for the process.
GMainContext* worker_context() {
  static GMainContext* context = [] {
    GMainContext* made = g_main_context_new();
    std::thread([made] {
      g_main_context_push_thread_default(made);
      GMainLoop* loop = g_main_loop_new(made, FALSE);
      g_main_loop_run(loop);
    }).detach();
    return made;
  }();
  return context;
}

void on_worker(std::function<void()> job) {
  auto* held = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      worker_context(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string error_text(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message ? error->message : "D-Bus call failed";
}

bool means_unavailable(GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
}

// A connection of its own to the system bus, or none.
GDBusConnection* connect_system_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return nullptr;
  }
  auto* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  return connection;
}

// This process's start time in clock ticks since boot (field 22 of /proc/self/stat), which polkit
// pairs with the pid so that a reused pid is not mistaken for this process.
guint64 process_start_time() {
  std::ifstream file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), {});
  const auto end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end_of_name + 2));
  std::string field;
  for (int index = 3; fields >> field; ++index)
    if (index == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

struct Pending {
  GDBusConnection* connection;
  std::function<void(GVariant*, GError*)> finish;
};

void call_authority(GDBusConnection* connection, const char* method, GVariant* parameters, const GVariantType* reply,
                    int timeout_ms, std::function<void(GVariant*, GError*)> finish) {
  auto* pending = new Pending{connection, std::move(finish)};
  g_dbus_connection_call(
      connection, kAuthority, kAuthorityPath, kAuthorityInterface, method, parameters, reply, G_DBUS_CALL_FLAGS_NONE,
      timeout_ms, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        pending->finish(value, error);
        if (value) g_variant_unref(value);
        g_clear_error(&error);
        g_object_unref(pending->connection);
      },
      pending);
}

}  // namespace

void polkit_lists_action(std::function<void(bool)> done) {
  on_worker([done = std::move(done)] {
    auto* connection = connect_system_bus();
    if (!connection) return done(false);
    call_authority(connection, "EnumerateActions", g_variant_new("(s)", ""), G_VARIANT_TYPE("(a(ssssssuuua{ss}))"),
                   kListTimeoutMs, [done](GVariant* value, GError*) {
                     if (!value) return done(false);
                     GVariantIter* actions = nullptr;
                     g_variant_get(value, "(a(ssssssuuua{ss}))", &actions);
                     bool listed = false;
                     GVariant* action = nullptr;
                     while (!listed && (action = g_variant_iter_next_value(actions))) {
                       const gchar* id = nullptr;
                       g_variant_get_child(action, 0, "&s", &id);
                       listed = id && kAuthenticateAction == id;
                       g_variant_unref(action);
                     }
                     g_variant_iter_free(actions);
                     done(listed);
                   });
  });
}

void polkit_check_authorization(std::string message, std::function<void(PolkitAnswer)> done) {
  on_worker([message = std::move(message), done = std::move(done)] {
    auto* connection = connect_system_bus();
    if (!connection) return done(std::unexpected(PolkitFailure{true, {}}));
    GVariantBuilder subject;
    g_variant_builder_init(&subject, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&subject, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(::getpid())));
    g_variant_builder_add(&subject, "{sv}", "start-time", g_variant_new_uint64(process_start_time()));
    g_variant_builder_add(&subject, "{sv}", "uid", g_variant_new_int32(static_cast<gint32>(::getuid())));
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&details, "{ss}", "polkit.message", message.c_str());
    const std::string action(kAuthenticateAction);
    auto* parameters = g_variant_new("((sa{sv})sa{ss}us)", "unix-process", &subject, action.c_str(), &details,
                                     kAllowUserInteraction, "");
    // The user may take as long as they like in the dialog.
    call_authority(connection, "CheckAuthorization", parameters, G_VARIANT_TYPE("((bba{ss}))"), G_MAXINT,
                   [done](GVariant* value, GError* error) {
                     if (!value) {
                       if (means_unavailable(error)) return done(std::unexpected(PolkitFailure{true, {}}));
                       // The user dismissing the dialog is a refusal, not a failure.
                       if (g_dbus_error_is_remote_error(error)) {
                         gchar* name = g_dbus_error_get_remote_error(error);
                         const bool cancelled = name && std::string_view(name) == "org.freedesktop.PolicyKit1.Error.Cancelled";
                         g_free(name);
                         if (cancelled) return done(false);
                       }
                       return done(std::unexpected(PolkitFailure{false, error_text(error)}));
                     }
                     gboolean authorized = FALSE, challenge = FALSE;
                     g_variant_get(value, "((bb@a{ss}))", &authorized, &challenge, nullptr);
                     done(authorized == TRUE);
                   });
  });
}

}  // namespace local_auth_plugin
