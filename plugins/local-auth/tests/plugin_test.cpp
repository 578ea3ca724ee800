#include <local-auth-plugin/plugin.hpp>

#include <plugin_test_app.hpp>
#include <test-support/polkit_authority.hpp>
#include <test-support/private_bus.hpp>
#include <test-support/scoped_env.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <unistd.h>

namespace {

using namespace plugin_testing;
using nlohmann::json;

// A polkit authority on a bus of the test's own, used as the system bus.
class LocalAuth : public ::testing::Test {
 protected:
  enum class Answer { authorized, refused, dismissed, failed, never };
  LocalAuth() { env.set("DBUS_SYSTEM_BUS_ADDRESS", bus.address()); }

  void serve(std::string listed_action) {
    service = std::make_unique<test_support::FakeBusService>(bus.address());
    service->add_object(test_support::kPolkitAuthorityPath, test_support::kPolkitAuthorityXml,
                        [this, listed_action](const test_support::BusCall& call) {
                          if (call.method == "EnumerateActions") {
                            test_support::answer_listed_action(call, listed_action.c_str());
                            return;
                          }
                          check_calls++;
                          GVariant* subject = nullptr;
                          GVariant* details = nullptr;
                          const gchar* action = nullptr;
                          g_variant_get(call.parameters, "(@(sa{sv})&s@a{ss}u&s)", &subject, &action, &details, &flags, nullptr);
                          const gchar* message = nullptr;
                          if (g_variant_lookup(details, "polkit.message", "&s", &message)) last_message = message;
                          GVariant* pid = g_variant_lookup_value(g_variant_get_child_value(subject, 1), "pid", G_VARIANT_TYPE_UINT32);
                          subject_pid = pid ? g_variant_get_uint32(pid) : 0;
                          last_action = action;
                          g_variant_unref(subject);
                          g_variant_unref(details);
                          switch (answer) {
                            case Answer::authorized:
                            case Answer::refused:
                              test_support::answer_authorization(call, answer == Answer::authorized);
                              break;
                            case Answer::dismissed:
                              test_support::answer_dismissed(call);
                              break;
                            case Answer::failed:
                              g_dbus_method_invocation_return_dbus_error(call.invocation, "org.freedesktop.PolicyKit1.Error.Failed",
                                                                         "Authority failed");
                              break;
                            case Answer::never:
                              held = G_DBUS_METHOD_INVOCATION(g_object_ref(call.invocation));
                              arrived.count_down();
                              break;
                          }
                        });
    service->own_name(test_support::kPolkitAuthorityName);
  }
  json authenticate(const std::string& reason) { return app.call(plugin, "authenticate", {{"reason", reason}}); }

  test_support::PrivateBus bus;
  test_support::ScopedEnv env;
  std::unique_ptr<test_support::FakeBusService> service;
  host::Plugin plugin = local_auth_plugin::local_auth_plugin_init();
  PluginTestApp app{{plugin}};
  std::atomic<Answer> answer{Answer::authorized};
  std::atomic<int> check_calls{0};
  guint32 flags = 0;
  guint32 subject_pid = 0;
  std::string last_message, last_action;
  GDBusMethodInvocation* held = nullptr;
  std::latch arrived{1};
};

TEST_F(LocalAuth, AvailableWhenTheAuthorityListsTheAction) {
  EXPECT_EQ(app.call(plugin, "available"), resolved(false));  // a bus without an authority
  serve("ai.theosme.brevanto.authenticate");
  EXPECT_EQ(app.call(plugin, "available"), resolved(true));
}

TEST_F(LocalAuth, NotAvailableWithoutTheAction) {
  serve("org.example.other");
  EXPECT_EQ(app.call(plugin, "available"), resolved(false));
}

TEST_F(LocalAuth, NoSystemBusMeansNotAvailable) {
  test_support::ScopedEnv gone;
  gone.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/brevanto-test-bus");
  EXPECT_EQ(app.call(plugin, "available"), resolved(false));
  EXPECT_EQ(authenticate("Unlock"), rejected("device authentication is not available"));
}

TEST_F(LocalAuth, AuthenticateAsksForThisProcessWithTheTrimmedReason) {
  serve("ai.theosme.brevanto.authenticate");
  EXPECT_EQ(authenticate(" \u00a0Unlock  the note\n\u3000"), resolved(true));
  EXPECT_EQ(last_message, "Unlock  the note");
  EXPECT_EQ(last_action, "ai.theosme.brevanto.authenticate");
  EXPECT_EQ(flags, 1u);
  EXPECT_EQ(subject_pid, static_cast<guint32>(::getpid()));
  for (const auto& [kind, expected] : std::vector<std::pair<Answer, json>>{
           {Answer::refused, resolved(false)},
           {Answer::dismissed, resolved(false)},
           {Answer::failed, rejected("Authority failed")},
       }) {
    answer = kind;
    EXPECT_EQ(authenticate("Unlock"), expected);
  }
}

TEST_F(LocalAuth, BadReasonsMakeNoCall) {
  serve("ai.theosme.brevanto.authenticate");
  EXPECT_EQ(authenticate(" \t\n\u2003"), rejected("authentication reason must not be empty"));
  EXPECT_EQ(authenticate(std::string(1001, 'a')), rejected("authentication reason is too long"));
  EXPECT_EQ(authenticate("  " + std::string(1000, 'a') + "  "), resolved(true));
  EXPECT_EQ(check_calls, 1);
  EXPECT_EQ(app.call(plugin, "authenticate", {{"reason", nullptr}})["type"], "reject");
  EXPECT_EQ(check_calls, 1);
}

TEST_F(LocalAuth, AnOpenDialogDoesNotHoldUpOtherCalls) {
  serve("ai.theosme.brevanto.authenticate");
  answer = Answer::never;
  auto pending = std::async(std::launch::async, [this] { return authenticate("Unlock"); });
  arrived.wait();
  EXPECT_EQ(app.call(plugin, "available"), resolved(true));
  service->run([this] {
    g_dbus_method_invocation_return_value(
        held, g_variant_new("((bb@a{ss}))", TRUE, FALSE, g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0)));
    g_object_unref(held);
  });
  EXPECT_EQ(pending.get(), resolved(true));
}

}  // namespace
