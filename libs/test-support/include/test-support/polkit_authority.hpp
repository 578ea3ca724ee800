#pragma once
// The parts of polkit's authority (org.freedesktop.PolicyKit1 at /org/freedesktop/PolicyKit1/Authority)
// that fakes on a private bus serve: the interface's two methods, the EnumerateActions answer listing
// one action, and a CheckAuthorization answer. Header-only, over GIO.
//
//   service.add_object(test_support::kPolkitAuthorityPath, test_support::kPolkitAuthorityXml, [](const BusCall& call) {
//     if (call.method == "EnumerateActions") return test_support::answer_listed_action(call, "ai.example.action");
//     test_support::answer_authorization(call, true);
//   });
//   service.own_name(test_support::kPolkitAuthorityName);
#include "test-support/private_bus.hpp"

#include <gio/gio.h>

namespace test_support {

inline constexpr const char* kPolkitAuthorityName = "org.freedesktop.PolicyKit1";
inline constexpr const char* kPolkitAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
inline constexpr const char* kPolkitAuthorityXml = R"xml(<node><interface name="org.freedesktop.PolicyKit1.Authority">
  <method name="EnumerateActions"><arg type="s" direction="in"/><arg type="a(ssssssuuua{ss})" direction="out"/></method>
  <method name="CheckAuthorization">
    <arg type="(sa{sv})" direction="in"/><arg type="s" direction="in"/><arg type="a{ss}" direction="in"/>
    <arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="(bba{ss})" direction="out"/>
  </method></interface></node>)xml";

// Answers EnumerateActions with `action` alone.
inline void answer_listed_action(const BusCall& call, const char* action) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("a(ssssssuuua{ss})"));
  g_variant_builder_add(&actions, "(ssssssuuu@a{ss})", action, "", "", "", "", "", 2u, 2u, 2u,
                        g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0));
  g_dbus_method_invocation_return_value(call.invocation, g_variant_new("(a(ssssssuuua{ss}))", &actions));
}

// Answers CheckAuthorization: authorized or not, never a challenge, no details.
inline void answer_authorization(const BusCall& call, bool authorized) {
  g_dbus_method_invocation_return_value(call.invocation,
                                        g_variant_new("((bb@a{ss}))", authorized, FALSE,
                                                      g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0)));
}

// Answers CheckAuthorization as a dismissed dialog does.
inline void answer_dismissed(const BusCall& call) {
  g_dbus_method_invocation_return_dbus_error(call.invocation, "org.freedesktop.PolicyKit1.Error.Cancelled",
                                             "The authentication dialog was dismissed");
}

}  // namespace test_support
