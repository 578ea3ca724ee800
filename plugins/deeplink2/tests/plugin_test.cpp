// The plugin in a running application: launch links queued (deep links and share-open requests) and
// drained once, links of a running app sent at once, links with sign-in tokens taken only by the waiting
// flow with its state, what the intake logs (never a query), notifications it ignores, and the
// commands' argument and queue answers.
#include "deeplink_app.hpp"

#include "deeplink2-plugin/intake.hpp"
#include "deeplink2-plugin/sign_in_flow.hpp"

#include <async/clock.hpp>
#include <async/testing.hpp>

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
const std::string kIntegration = "corvane://integration/callback?integration_id=github&status=success";
const Json kIntegrationJson = {
    {"to", "/integration/callback"},
    {"search", {{"integration_id", "github"}, {"status", "success"}, {"disconnected_connection_id", nullptr}, {"return_to", nullptr}}}};
constexpr std::string_view kRefusedNoFlow =
    "deeplink_tokens_refused warn url=corvane://auth/callback reason=\"no sign-in is waiting\"";

TEST(Deeplink2PluginTest, LaunchLinksWaitInTheQueuesAndAreTakenOnce) {
  DeepLinkApp t({"brevanto", kSignIn, "corvane://onboarding-demo/complete",
                 std::string("corvane://share/open?mode=account&share_id=") + kShareId, "corvane://unknown/place", kIntegration,
                 "corvane://onboarding-demo/complete", "https://example.com/auth/callback"});
  EXPECT_TRUE(t.sent().empty());  // launch links are never sent as events
  EXPECT_EQ(t.logged(), (std::vector<std::string>{
                            // No flow of this process can wait for a launch link's tokens.
                            "deeplink_received info url=corvane://auth/callback",
                            std::string(kRefusedNoFlow),
                            "deeplink_received info url=corvane://onboarding-demo/complete",
                            "deeplink_parsed info path=/onboarding-demo/complete",
                            "deeplink_received info url=corvane://share/open",
                            "deeplink_parsed info path=/share/open",
                            "deeplink_received info url=corvane://unknown/place",
                            "deeplink_parse_failed debug error=\"UnknownPath(\\\"unknown/place\\\")\" url=corvane://unknown/place",
                            "deeplink_received info url=corvane://integration/callback",
                            "deeplink_parsed info path=/integration/callback",
                            "deeplink_received info url=corvane://onboarding-demo/complete",
                            "deeplink_parsed info path=/onboarding-demo/complete",
                        }));
  for (const auto& line : t.logged()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;

  // In launch order, the repeat kept; the second take finds nothing and logs nothing.
  EXPECT_EQ(t.call("take_pending_deep_links"), resolved({kDemoJson, kIntegrationJson, kDemoJson}));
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
  t.handle().emit("deep-link://new-url", Json::array({kIntegration}));
  t.handle().state<host::stock::DeepLink>().handle_args(t.handle(), {"brevanto", "corvane://onboarding-demo/complete"});
  t.handle().emit("deep-link://new-url",
                  Json::array({std::string("corvane://share/open?mode=account&share_id=") + kShareId}));
  auto sent = t.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (std::pair<std::string, Json>{"plugin:deeplink2:deep-link-event", kIntegrationJson}));
  EXPECT_EQ(sent[1], (std::pair<std::string, Json>{"plugin:deeplink2:deep-link-event", kDemoJson}));
  EXPECT_EQ(sent[2].first, "plugin:deeplink2:share-open-pending-event");
  // The share-open request stays queued under the id the event named; deep links are not queued.
  EXPECT_EQ(t.call("list_pending_share_opens"), resolved({sent[2].second["pending_id"]}));
  EXPECT_EQ(t.call("take_pending_deep_links"), resolved(Json::array()));
}

TEST(Deeplink2PluginTest, LinksWithSignInTokensAreTakenOnlyByTheWaitingFlowWithItsStateOnce) {
  async::testing::PausedClock paused;
  DeepLinkApp t;
  const std::string state = "waiting-flow-state-0123456789";
  const auto arrives = [&](const std::string& link) {
    const auto before = t.sent().size();
    t.handle().emit("deep-link://new-url", Json::array({link}));
    return t.sent().size() > before;
  };
  const auto code_link = "corvane://auth/callback?code=secret-c&state=" + state;
  const auto token_link = kSignIn + "&state=" + state;

  EXPECT_FALSE(arrives(code_link));  // no flow started
  EXPECT_EQ(t.logged().back(), kRefusedNoFlow);
  // Without tokens there is nothing to take over: such a link goes through as before.
  EXPECT_TRUE(arrives("corvane://auth/callback?access_token=&state=x"));

  ASSERT_EQ(t.call("start_callback_server", {{"scheme", "corvane"}, {"state", state}})["type"], "resolve");
  for (const auto& other : std::vector<std::string>{kSignIn, kSignIn + "&state=", kSignIn + "&state=" + state + "x",
                            "corvane://auth/callback?refresh_token=secret-r&state=waiting-flow-state-012345678",
                            "corvane://auth/callback?code=secret-c&state=" + state.substr(1)}) {
    EXPECT_FALSE(arrives(other)) << other;
    EXPECT_EQ(t.logged().back(),
              "deeplink_tokens_refused warn url=corvane://auth/callback reason=\"not the state of the waiting sign-in\"");
  }
  EXPECT_TRUE(arrives(code_link));  // the result page's button hands the code over
  EXPECT_EQ(t.sent().back().second["search"]["code"], "secret-c");
  EXPECT_FALSE(arrives(code_link));  // once
  EXPECT_EQ(t.logged().back(), kRefusedNoFlow);

  // A flow that was stopped, or that is 600 s old, waits no more.
  ASSERT_EQ(t.call("start_callback_server", {{"scheme", "corvane"}, {"state", state}})["type"], "resolve");
  EXPECT_EQ(t.call("stop_callback_server"), resolved(nullptr));
  EXPECT_FALSE(arrives(token_link));
  ASSERT_EQ(t.call("start_callback_server", {{"scheme", "corvane"}, {"state", state}})["type"], "resolve");
  async::Clock::global().advance(std::chrono::seconds(599));
  EXPECT_TRUE(t.handle().state<SignInFlow>().waiting());
  async::Clock::global().advance(std::chrono::seconds(1));
  EXPECT_FALSE(arrives(token_link));
  EXPECT_EQ(t.logged().back(), kRefusedNoFlow);

  // Launch links reach the queue the same way: a second launch's arguments while no flow waits.
  t.handle().state<host::stock::DeepLink>().handle_args(t.handle(), {"brevanto", token_link});
  EXPECT_EQ(t.call("take_pending_deep_links"), resolved(Json::array()));
  for (const auto& line : t.logged()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find(state), std::string::npos) << line;
  }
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
