#include "test-support/private_bus.hpp"

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace test_support {

PrivateBus::PrivateBus() {
  address_ = "unix:path=" + (dir_.path() / "bus").string();
  daemon_ = spawn_process({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
  // Ready once a client gets through.
  for (int attempt = 0; attempt < 500; ++attempt) {
    GDBusConnection* probe = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (probe) {
      g_dbus_connection_close_sync(probe, nullptr, nullptr);
      g_object_unref(probe);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the private dbus-daemon did not come up");
}

struct FakeBusService::Object {
  GDBusNodeInfo* info = nullptr;
  BusMethodHandler on_call;
  BusPropertyGetter get_property;
  ~Object() {
    if (info) g_dbus_node_info_unref(info);
  }
};

FakeBusService::FakeBusService(const std::string& address) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  thread_ = std::thread([this, address, &ready] {
    g_main_context_push_thread_default(context_);
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ready.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  ready.get_future().wait();
  if (!connection_) {
    g_main_loop_quit(loop_);
    thread_.join();
    throw std::runtime_error("the fake could not connect to " + address);
  }
}

FakeBusService::~FakeBusService() {
  run([this] { g_dbus_connection_close_sync(connection_, nullptr, nullptr); });
  g_main_loop_quit(loop_);
  thread_.join();
  g_object_unref(connection_);
  objects_.clear();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void FakeBusService::run(const std::function<void()>& job) {
  std::promise<void> done;
  struct Job {
    const std::function<void()>* job;
    std::promise<void>* done;
  } data{&job, &done};
  g_main_context_invoke(
      context_,
      [](gpointer pointer) -> gboolean {
        auto* job = static_cast<Job*>(pointer);
        (*job->job)();
        job->done->set_value();
        return G_SOURCE_REMOVE;
      },
      &data);
  done.get_future().wait();
}

void FakeBusService::add_object(const std::string& path, const std::string& interface_xml, BusMethodHandler on_call,
                                BusPropertyGetter get_property) {
  auto object = std::make_unique<Object>();
  object->info = g_dbus_node_info_new_for_xml(interface_xml.c_str(), nullptr);
  if (!object->info || !object->info->interfaces || !object->info->interfaces[0])
    throw std::runtime_error("bad introspection XML for " + path);
  object->on_call = std::move(on_call);
  object->get_property = std::move(get_property);
  static const GDBusInterfaceVTable vtable{
      [](GDBusConnection*, const gchar* sender, const gchar* object_path, const gchar* interface, const gchar* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer pointer) {
        auto* self = static_cast<Object*>(pointer);
        const char* destination = g_dbus_message_get_destination(g_dbus_method_invocation_get_message(invocation));
        BusCall call{sender ? sender : "", destination ? destination : "", object_path, interface, method,
                     parameters, invocation};
        if (self->on_call) self->on_call(call);
        else g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
         gpointer pointer) -> GVariant* {
        auto* self = static_cast<Object*>(pointer);
        GVariant* value = self->get_property ? self->get_property(property) : nullptr;
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return value;
      },
      nullptr,
      {}};
  run([&] {
    g_dbus_connection_register_object(connection_, path.c_str(), object->info->interfaces[0], &vtable, object.get(),
                                      nullptr, nullptr);
  });
  objects_.push_back(std::move(object));
}

void FakeBusService::own_name(const std::string& name) {
  bool owned = false;
  run([&] {
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 0u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    owned = result == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
  });
  if (!owned) throw std::runtime_error("could not own " + name);
}

namespace {
constexpr const char* kWatcherXml = R"(<node><interface name='org.kde.StatusNotifierWatcher'>
  <method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>
  <method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>
  <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
  <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
  <property name='ProtocolVersion' type='i' access='read'/>
  <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
  <signal name='StatusNotifierHostRegistered'/>
</interface></node>)";
}  // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const std::string& address) : service_(address) {
  service_.add_object(
      "/StatusNotifierWatcher", kWatcherXml,
      [this](const BusCall& call) {
        if (call.method == "RegisterStatusNotifierItem") {
          const gchar* item = nullptr;
          g_variant_get(call.parameters, "(&s)", &item);
          // An item may register by object path; the sender then names its service.
          std::string name = item && item[0] == '/' ? call.sender + item : std::string(item ? item : "");
          {
            std::lock_guard lock(mutex_);
            items_.push_back(name);
          }
          g_dbus_connection_emit_signal(service_.connection(), nullptr, "/StatusNotifierWatcher",
                                        "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                        g_variant_new("(s)", name.c_str()), nullptr);
        }
        g_dbus_method_invocation_return_value(call.invocation, nullptr);
      },
      [this](const std::string& property) -> GVariant* {
        if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (property == "ProtocolVersion") return g_variant_new_int32(0);
        if (property == "RegisteredStatusNotifierItems") {
          std::lock_guard lock(mutex_);
          GVariantBuilder builder;
          g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
          for (const auto& item : items_) g_variant_builder_add(&builder, "s", item.c_str());
          return g_variant_builder_end(&builder);
        }
        return nullptr;
      });
  service_.own_name("org.kde.StatusNotifierWatcher");
}

std::vector<std::string> FakeStatusNotifierWatcher::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

bool FakeStatusNotifierWatcher::wait_for_item(int seconds) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (!items().empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace test_support
