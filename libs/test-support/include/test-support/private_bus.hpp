#pragma once
// A D-Bus session bus of the test's own and GDBus fakes served on it.
//
//   test_support::PrivateBus bus;                       // dbus-daemon --session on a temp socket
//   test_support::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
//   test_support::FakeBusService service(bus.address());
//   service.add_object("/org/example", kInterfaceXml, [](const test_support::BusCall& call) { ... });
//   service.own_name("org.example.Fake");
//   test_support::FakeStatusNotifierWatcher watcher(bus.address());  // a tray host is "there"
#include "test-support/pulse_server.hpp"
#include "test-support/temp_dir.hpp"

#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// dbus-daemon --session on a socket in a temporary directory; ready when constructed (throws when it
// cannot be started); killed by its pid when dropped.
class PrivateBus {
 public:
  PrivateBus();
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  ChildProcess daemon_;
};

// One method call reaching a fake. The handler answers it through `invocation`
// (g_dbus_method_invocation_return_*), or takes a reference to answer later or never.
struct BusCall {
  std::string sender;
  std::string destination;
  std::string object_path;
  std::string interface;
  std::string method;
  GVariant* parameters;
  GDBusMethodInvocation* invocation;
};
using BusMethodHandler = std::function<void(const BusCall&)>;
// A property's value (a floating reference) or null for none.
using BusPropertyGetter = std::function<GVariant*(const std::string& property)>;

// A bus connection served from a thread and main context of its own; handlers run there.
class FakeBusService {
 public:
  explicit FakeBusService(const std::string& address);
  ~FakeBusService();
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

  // Registers an object with the first interface of `interface_xml` (introspection XML of a <node>).
  void add_object(const std::string& path, const std::string& interface_xml, BusMethodHandler on_call,
                  BusPropertyGetter get_property = {});
  // Requests a well-known name and waits until it is owned.
  void own_name(const std::string& name);
  // Runs `job` on the service's thread and waits for it.
  void run(const std::function<void()>& job);
  GDBusConnection* connection() const { return connection_; }

 private:
  struct Object;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::vector<std::unique_ptr<Object>> objects_;
  std::thread thread_;
};

// org.kde.StatusNotifierWatcher at /StatusNotifierWatcher: the tray host that AppIndicator looks for.
// Records the items that register and says a host is registered.
class FakeStatusNotifierWatcher {
 public:
  explicit FakeStatusNotifierWatcher(const std::string& address);
  // The service names (or object paths) the items registered with, in order.
  std::vector<std::string> items() const;
  // Waits up to `seconds` for at least one item.
  bool wait_for_item(int seconds = 10) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> items_;
  FakeBusService service_;
};

}  // namespace test_support
