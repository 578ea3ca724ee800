// The plugin in a running application: launch links queued (deep links and share-open requests) and
// drained once, links of a running app sent at once, what the intake logs (never a query), notifications
// it ignores, and the commands' argument and queue answers.
#include "deeplink_app.hpp"

#include "deeplink2-plugin/intake.hpp"

#include <gtest/gtest.h>

namespace deeplink2_plugin {
namespace {

using testing::DeepLinkApp;
using testing::Json;
using testing::resolved;

constexpr auto kShareId = "3f2c1d9e-8b7a-4c6d-9e5f-0a1b2c3d4e5f";
const std::string kSignIn = "corvane://auth/callback?access_token=secret-a&refresh_token=secret-r";
const Json kSignInJson = {{"to", "/auth/callback"},
                          {"search", {{"access_token", "secret-a"}, {"refresh_token", "secret-r"}, {"code", nullptr}, {"state", nullptr}}}};
const Json kDemoJson = {{"to", "/onboarding-demo/complete"}, {"search", Json::object()}};

TEST(Deeplink2PluginTest, LaunchLinksWaitInTheQueuesAndAreTakenOnce) {
  DeepLinkApp t({"brevanto", kSignIn, "corvane://onboarding-demo/complete",
                 std::string("corvane://share/open?mode=account&share_id=") + kShareId, "corvane://unknown/place", kSignIn,
                 "https://example.com/auth/callback"});
  EXPECT_TRUE(t.sent().empty());  // launch links are never sent as events
  EXPECT_EQ(t.logged(), (std::vector<std::string>{
                            "deeplink_received info url=corvane://auth/callback",
                            "deeplink_parsed info path=/auth/callback",
                            "deeplink_received info url=corvane://onboarding-demo/complete",
                            "deeplink_parsed info path=/onboarding-demo/complete",
                            "deeplink_received info url=corvane://share/open",
                            "deeplink_parsed info path=/share/open",
                            "deeplink_received info url=corvane://unknown/place",
                            "deeplink_parse_failed debug error=\"UnknownPath(\\\"unknown/place\\\")\" url=corvane://unknown/place",
                            "deeplink_received info url=corvane://auth/callback",
                            "deeplink_parsed info path=/auth/callback",
                        }));
  for (const auto& line : t.logged()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;

  // In launch order, the repeat kept; the second take finds nothing and logs nothing.
  EXPECT_EQ(t.call("take_pending_deep_links"), resolved({kSignInJson, kDemoJson, kSignInJson}));
  EXPECT_EQ(t.logged().back(), "pending_deep_links_drained info count=3");
  const auto lines = t.logged().size();
  EXPECT_EQ(t.call("take_pending_deep_links"), resolved(Json::array()));
  EXPECT_EQ(t.logged().size(), lines);

  auto listed = t.call("list_pending_share_opens");
  ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
  const Json taken = {{"mode", "account"}, {"share_id", kShareId}};
  EXPECT_EQ(t.call("take_pending_share_open", {{"pendingId", listed["value"][0]}}), resolved(taken));
  EXPECT_EQ(t.call("take_pending_share_open", {{"pendingId", listed["value"][0]}}), resolved(nullptr));
}

TEST(Deeplink2PluginTest, LinksOfTheRunningAppAreSentAtOnce) {
  DeepLinkApp t;
  // A link opened while the app runs, and a second launch's link, both through the component.
  t.handle().emit("deep-link://new-url", Json::array({kSignIn}));
  t.handle().state<host::stock::DeepLink>().handle_args(t.handle(), {"brevanto", "corvane://onboarding-demo/complete"});
  t.handle().emit("deep-link://new-url",
                  Json::array({std::string("corvane://share/open?mode=account&share_id=") + kShareId}));
  auto sent = t.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (std::pair<std::string, Json>{"plugin:deeplink2:deep-link-event", kSignInJson}));
  EXPECT_EQ(sent[1], (std::pair<std::string, Json>{"plugin:deeplink2:deep-link-event", kDemoJson}));
  EXPECT_EQ(sent[2].first, "plugin:deeplink2:share-open-pending-event");
  // The share-open request stays queued under the id the event named; deep links are not queued.
  EXPECT_EQ(t.call("list_pending_share_opens"), resolved({sent[2].second["pending_id"]}));
  EXPECT_EQ(t.call("take_pending_deep_links"), resolved(Json::array()));
}

TEST(Deeplink2PluginTest, TextsThatAreNoLinksAndUnreadableNotificationsAreDropped) {
  DeepLinkApp t;
  const auto before = t.logged().size();
  for (const char* payload : {"[]", "{}", "[1]", "\"corvane://auth/callback\"", "[\"corvane://auth/callback\", \"no url\"]", "not json"})
    t.handle().emit_text("deep-link://new-url", payload);
  EXPECT_EQ(t.logged().size(), before);
  EXPECT_TRUE(t.sent().empty());

  handle_deep_link_url(t.handle(), "no url at all?code=secret", false);
  auto lines = t.logged();
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_EQ(lines[before], "deeplink_received info url=[invalid_url]");
  EXPECT_TRUE(lines[before + 1].starts_with("deeplink_parse_failed debug error=\"UrlParse")) << lines[before + 1];
  EXPECT_TRUE(t.sent().empty());
}

TEST(Deeplink2PluginTest, LoggableUrlKeepsSchemeHostAndPathOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"corvane://auth/callback?code=abc#frag", "corvane://auth/callback"},
      {"corvane:auth/callback", "corvane://auth/callback"},
      {"HTTPS://Example.COM/a%20b?x=1", "https://example.com/a%20b"},
      {"corvane://share/open", "corvane://share/open"},
      {"not a url", "[invalid_url]"},
      {"", "[invalid_url]"},
  };
  for (const auto& [text, logged] : cases) EXPECT_EQ(loggable_url(text), logged) << text;
}

TEST(Deeplink2PluginTest, CommandArgumentsAndQuietStops) {
  DeepLinkApp t;
  EXPECT_EQ(t.call("take_pending_share_open")["type"], "reject");
  EXPECT_EQ(t.call("take_pending_share_open", {{"pendingId", 7}})["type"], "reject");
  EXPECT_EQ(t.call("take_pending_share_open", {{"pendingId", "3f2c1d9e-8b7a-4c6d-9e5f-0a1b2c3d4e5f"}}), resolved(nullptr));
  EXPECT_EQ(t.call("stop_callback_server"), resolved(nullptr));
  EXPECT_EQ(t.call("stop_callback_server"), resolved(nullptr));
  EXPECT_EQ(t.call("drain_everything"), (Json{{"type", "unhandled"}}));
  EXPECT_EQ(t.logged(), std::vector<std::string>{});
}

}  // namespace
}  // namespace deeplink2_plugin
