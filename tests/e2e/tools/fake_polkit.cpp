// A polkit authority for the end-to-end tests: serves org.freedesktop.PolicyKit1 on the bus named by
// DBUS_SYSTEM_BUS_ADDRESS (a private bus standing in for the system bus), lists the app's action and
// prints "ready". Each CheckAuthorization is printed as one JSON line {"check": "<polkit.message>"} and
// answered with the current answer: refused until a line "allow" on standard input, refused again after
// "deny", dismissed after "dismiss"; each such line is acknowledged with {"answer": "<line>"} once it holds.
#include <test-support/private_bus.hpp>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

namespace {

constexpr const char* kAuthorityXml = R"xml(<node><interface name="org.freedesktop.PolicyKit1.Authority">
  <method name="EnumerateActions"><arg type="s" direction="in"/><arg type="a(ssssssuuua{ss})" direction="out"/></method>
  <method name="CheckAuthorization">
    <arg type="(sa{sv})" direction="in"/><arg type="s" direction="in"/><arg type="a{ss}" direction="in"/>
    <arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="(bba{ss})" direction="out"/>
  </method></interface></node>)xml";

constexpr const char* kAction = "ai.theosme.brevanto.authenticate";

enum class Answer { allow, deny, dismiss };
std::atomic<Answer> answer{Answer::deny};
std::mutex output;

void list_actions(const test_support::BusCall& call) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("a(ssssssuuua{ss})"));
  g_variant_builder_add(&actions, "(ssssssuuu@a{ss})", kAction, "", "", "", "", "", 2u, 2u, 2u,
                        g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0));
  g_dbus_method_invocation_return_value(call.invocation, g_variant_new("(a(ssssssuuua{ss}))", &actions));
}

void check(const test_support::BusCall& call) {
  GVariant* details = g_variant_get_child_value(call.parameters, 2);
  const gchar* message = nullptr;
  std::string text = g_variant_lookup(details, "polkit.message", "&s", &message) ? message : "";
  g_variant_unref(details);
  {
    std::lock_guard lock(output);
    std::cout << nlohmann::json{{"check", text}}.dump() << std::endl;
  }
  const Answer now = answer.load();
  if (now == Answer::dismiss) {
    g_dbus_method_invocation_return_dbus_error(call.invocation, "org.freedesktop.PolicyKit1.Error.Cancelled",
                                               "The authentication dialog was dismissed");
    return;
  }
  g_dbus_method_invocation_return_value(call.invocation,
                                        g_variant_new("((bb@a{ss}))", now == Answer::allow, FALSE,
                                                      g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0)));
}

}  // namespace

int main() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (!address || !*address) {
    std::cerr << "DBUS_SYSTEM_BUS_ADDRESS names no bus\n";
    return 2;
  }
  test_support::FakeBusService service(address);
  service.add_object("/org/freedesktop/PolicyKit1/Authority", kAuthorityXml, [](const test_support::BusCall& call) {
    if (call.method == "EnumerateActions") list_actions(call);
    else check(call);
  });
  service.own_name("org.freedesktop.PolicyKit1");
  {
    std::lock_guard lock(output);
    std::cout << "ready" << std::endl;
  }
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "allow") answer = Answer::allow;
    else if (line == "deny") answer = Answer::deny;
    else if (line == "dismiss") answer = Answer::dismiss;
    else continue;
    std::lock_guard lock(output);
    std::cout << nlohmann::json{{"answer", line}}.dump() << std::endl;
  }
  return 0;
}
