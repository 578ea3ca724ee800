// The sync extension's routes under /db/<database id>/: what a push stores (a resend recognised by the
// site's high-water mark), paging in server order without the asking site's own changes, the status,
// the account checks and the set-up record's token mode.
#include "sync-relay/relay.hpp"
#include "sync-relay/store.hpp"

#include <async/testing.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sync_relay {
namespace {

using nlohmann::json;

const std::string kSiteA(32, 'a');
const std::string kSiteB(32, 'b');

struct Changes : ::testing::Test {
  test_support::TempDir dir;
  std::unique_ptr<Store> store = Store::open(dir.path() / "data").value();
  std::unique_ptr<Relay> relay = std::make_unique<Relay>(*store);
  NewAccount account = store->add_account(std::nullopt, "laptop").value();
  NewAccount other = store->add_account(std::nullopt, "other").value();

  Changes() {
    relay->set_base_url("http://127.0.0.1:8787");
    relay->set_changes(true);
  }

  Reply call(Method method, std::string target, std::string body = {}, std::string authorization = {},
             std::string api_key = {}) {
    if (authorization.empty() && api_key.empty()) authorization = "Bearer " + account.token;
    Request request{method, std::move(target), std::move(authorization), std::move(body), "", std::move(api_key)};
    return async::testing::run_paused(relay->handle(std::move(request)));
  }
  std::string db() const { return "/db/" + account.id; }

  // A push of `site`'s changes at `versions`, of rows <site's first digit>r<version % 3>.
  Reply push(const std::string& site, std::int64_t base, std::vector<std::int64_t> versions, bool deleted = false) {
    json changes = json::array();
    for (auto v : versions)
      changes.push_back({{"table", "e2ee_records"},
                         {"pk", "[\"" + site.substr(0, 1) + "r" + std::to_string(v % 3) + "\"]"},
                         {"dbVersion", v},
                         {"seq", 0},
                         {"deleted", deleted},
                         {"row", deleted ? json() : json{{"payload", site.substr(0, 1) + std::to_string(v)}}}});
    const auto until = versions.empty() ? base : versions.back();
    return call(Method::post, db() + "/changes",
                json{{"siteId", site}, {"baseVersion", base}, {"untilVersion", until}, {"changes", changes}}.dump());
  }
  json page(const std::string& site, std::int64_t after, std::int64_t limit = 1024) {
    auto reply = call(Method::get, db() + "/changes?siteId=" + site + "&after=" + std::to_string(after) +
                                       "&limit=" + std::to_string(limit));
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return json::parse(reply.body);
  }
};

TEST_F(Changes, AResendIsRecognisedByTheSitesHighWaterMark) {
  auto first = push(kSiteA, 0, {1, 2});
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(json::parse(first.body), json::parse(R"({"confirmedVersion":2,"serverVersion":2})"));
  // The same chunk again (its reply was lost), then one that overlaps it.
  EXPECT_EQ(json::parse(push(kSiteA, 0, {1, 2}).body), json::parse(R"({"confirmedVersion":2,"serverVersion":2})"));
  EXPECT_EQ(json::parse(push(kSiteA, 0, {2, 3}).body), json::parse(R"({"confirmedVersion":3,"serverVersion":3})"));
  const auto served = page(kSiteB, 0);
  ASSERT_EQ(served["changes"].size(), 3u);
  EXPECT_EQ(served["changes"][2]["row"], json::parse(R"({"payload":"a3"})"));
  EXPECT_EQ(served["changes"][2]["siteId"], kSiteA);

  auto status = call(Method::get, db() + "/status?siteId=" + kSiteA);
  EXPECT_EQ(json::parse(status.body), json::parse(R"({"lastConfirmedVersion":3,"gaps":[],"failures":null})"));
  EXPECT_EQ(json::parse(call(Method::get, db() + "/status?siteId=" + kSiteB).body)["lastConfirmedVersion"], 0);

  // Only the latest change of a row is kept: ar1 at 4 replaces ar1 at 1.
  ASSERT_EQ(push(kSiteA, 3, {4}, true).status, 200u);
  const auto latest = page(kSiteB, 0);
  ASSERT_EQ(latest["changes"].size(), 3u);
  EXPECT_EQ(latest["changes"][2]["pk"], "[\"ar1\"]");
  EXPECT_EQ(latest["changes"][2]["deleted"], true);
  EXPECT_EQ(latest["changes"][2]["row"], nullptr);
}

TEST_F(Changes, PagesRunInServerOrderWithoutTheAskingSitesOwn) {
  ASSERT_EQ(push(kSiteA, 0, {1}).status, 200u);     // server version 1
  ASSERT_EQ(push(kSiteB, 0, {10}).status, 200u);    // 2
  ASSERT_EQ(push(kSiteA, 1, {2, 3}).status, 200u);  // 3, 4
  ASSERT_EQ(push(kSiteB, 10, {11}).status, 200u);   // 5

  const auto one = page(kSiteB, 0, 1);
  ASSERT_EQ(one["changes"].size(), 1u);
  EXPECT_EQ(one["changes"][0]["serverVersion"], 1);
  EXPECT_EQ(one["serverVersion"], 1);
  EXPECT_EQ(one["complete"], false);
  const auto next = page(kSiteB, 1, 1);  // b's own change at 2 is passed over
  ASSERT_EQ(next["changes"].size(), 1u);
  EXPECT_EQ(next["changes"][0]["serverVersion"], 3);
  EXPECT_EQ(next["complete"], false);
  // The last page ends at the database's version, past b's own change at 5.
  const auto last = page(kSiteB, 3, 1);
  ASSERT_EQ(last["changes"].size(), 1u);
  EXPECT_EQ(last["changes"][0]["serverVersion"], 4);
  EXPECT_EQ(last["serverVersion"], 5);
  EXPECT_EQ(last["complete"], true);
  const auto after = page(kSiteB, 5);
  EXPECT_TRUE(after["changes"].empty());
  EXPECT_EQ(after["complete"], true);
  // Site a sees b's two changes.
  const auto for_a = page(kSiteA, 0);
  ASSERT_EQ(for_a["changes"].size(), 2u);
  EXPECT_EQ(for_a["changes"][0]["siteId"], kSiteB);
  EXPECT_EQ(for_a["serverVersion"], 5);
}

TEST_F(Changes, TokensOpenOnlyTheirOwnDatabase) {
  struct Case {
    Method method;
    std::string target;
    std::string authorization;
    std::string api_key;
    unsigned status;
  };
  const auto mine = db() + "/status?siteId=" + kSiteA;
  const std::vector<Case> cases = {
      {Method::get, mine, "", "", 401},
      {Method::get, mine, "Bearer nope", "", 401},
      {Method::get, mine, "", account.token, 200},  // X-Api-Key
      {Method::get, "/db/" + other.id + "/status?siteId=" + kSiteA, "", "", 403},
      {Method::get, "/db/" + other.id + "/status?siteId=" + kSiteA, "Bearer " + other.token, "", 200},
      {Method::post, db() + "/logout", "", "", 204},
      {Method::get, db() + "/logout", "", "", 405},
      {Method::get, db() + "/elsewhere", "", "", 404},
      {Method::get, db() + "/changes?siteId=" + kSiteA, "", "", 400},  // no after
      {Method::get, db() + "/changes?siteId=xyz&after=0", "", "", 400},
      {Method::get, db() + "/changes?siteId=" + kSiteA + "&after=0&limit=4097", "", "", 400},
  };
  for (const auto& c : cases) {
    std::string authorization = c.authorization;
    if (authorization.empty() && c.api_key.empty() && c.status != 401) authorization = "Bearer " + account.token;
    Request request{c.method, c.target, authorization, {}, "", c.api_key};
    const auto reply = async::testing::run_paused(relay->handle(std::move(request)));
    EXPECT_EQ(reply.status, c.status) << c.target << " " << reply.body;
    if (c.status == 403) {
      EXPECT_EQ(json::parse(reply.body)["errors"][0]["code"], "forbidden");
    }
  }
  // The witness routes keep Bearer only.
  Request witness{Method::get, "/witness/" + account.id + "?afterSequence=0", "", {}, "", account.token};
  EXPECT_EQ(async::testing::run_paused(relay->handle(std::move(witness))).status, 401u);
}

TEST_F(Changes, PushesAreReadStrictly) {
  const std::vector<std::string> bodies = {
      "",
      R"({"siteId":"aa","baseVersion":0,"untilVersion":1,"changes":[]})",
      R"({"siteId":")" + kSiteA + R"(","baseVersion":0,"untilVersion":1,"changes":[],"extra":1})",
      R"({"siteId":")" + kSiteA + R"(","baseVersion":0,"untilVersion":1,"changes":[{"table":"t","pk":"[1]",)"
      R"("dbVersion":2,"seq":0,"deleted":false,"row":{}}]})",  // above untilVersion
      R"({"siteId":")" + kSiteA + R"(","baseVersion":0,"untilVersion":3,"changes":[{"table":"t","pk":"[1]",)"
      R"("dbVersion":2,"seq":0,"deleted":false,"row":{}},{"table":"t","pk":"[2]","dbVersion":2,"seq":0,)"
      R"("deleted":false,"row":{}}]})",  // not rising
      R"({"siteId":")" + kSiteA + R"(","baseVersion":0,"untilVersion":3,"changes":[{"table":"t","pk":"[1]",)"
      R"("dbVersion":2,"seq":0,"deleted":true,"row":{}}]})",  // a deletion with a row
  };
  for (const auto& body : bodies) {
    const auto reply = call(Method::post, db() + "/changes", body);
    EXPECT_EQ(reply.status, 400u) << body;
    EXPECT_EQ(json::parse(reply.body)["errors"][0]["code"], "invalid_request") << body;
  }
  EXPECT_TRUE(page(kSiteB, 0)["changes"].empty());
}

TEST_F(Changes, TheSetUpRecordOffersTheTokenModeOnlyWithChanges) {
  auto record = json::parse(call(Method::get, "/sync/config").body);
  EXPECT_EQ(record["mode"], "token");
  EXPECT_EQ(record["databaseId"], "http://127.0.0.1:8787/db/" + account.id);
  EXPECT_EQ(record["token"], account.token);
  relay->set_changes(false);
  record = json::parse(call(Method::get, "/sync/config").body);
  EXPECT_EQ(record["mode"], "replica");
  EXPECT_EQ(record["databaseId"], nullptr);
  EXPECT_EQ(record["token"], nullptr);
  EXPECT_EQ(call(Method::get, db() + "/status?siteId=" + kSiteA).status, 404u);
}

}  // namespace
}  // namespace sync_relay
