// A polkit authority for the end-to-end tests: serves org.freedesktop.PolicyKit1 on the bus named by
// DBUS_SYSTEM_BUS_ADDRESS (a private bus standing in for the system bus), lists the app's action and
// prints "ready". Each CheckAuthorization is printed as one JSON line {"check": "<polkit.message>"} and
// answered with the current answer: refused until a line "allow" on standard input, refused again after
// "deny", dismissed after "dismiss"; each such line is acknowledged with {"answer": "<line>"} once it holds.
#include <test-support/polkit_authority.hpp>
#include <test-support/private_bus.hpp>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

namespace {

constexpr const char* kAction = "ai.theosme.brevanto.authenticate";

enum class Answer { allow, deny, dismiss };
std::atomic<Answer> answer{Answer::deny};
std::mutex output;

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
  if (now == Answer::dismiss) test_support::answer_dismissed(call);
  else test_support::answer_authorization(call, now == Answer::allow);
}

}  // namespace

int main() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (!address || !*address) {
    std::cerr << "DBUS_SYSTEM_BUS_ADDRESS names no bus\n";
    return 2;
  }
  test_support::FakeBusService service(address);
  service.add_object(test_support::kPolkitAuthorityPath, test_support::kPolkitAuthorityXml, [](const test_support::BusCall& call) {
    if (call.method == "EnumerateActions") test_support::answer_listed_action(call, kAction);
    else check(call);
  });
  service.own_name(test_support::kPolkitAuthorityName);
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
