#include <bedrock-plugin/plugin.hpp>

#include <json/write.hpp>

#include <base/log.hpp>
#include <plugin_test_app.hpp>
#include <test-support/loopback_http.hpp>

#include <atomic>
#include <fstream>
#include <map>

namespace bedrock_plugin {
namespace {

using nlohmann::json;
using namespace plugin_testing;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

TEST(AwsConfigTable, EnvironmentProfilesAndOverrides) {
  TempHome home;
  const auto dir = home.dir.path() / ".aws";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config") << "[default]\nregion = eu-west-1\n[profile work]\nregion=us-west-2\nendpoint_url = http://cfg.example\n"
                                   "aws_access_key_id = CFGKEY\naws_secret_access_key = cfgsecret\n";
  std::ofstream(dir / "credentials") << "[default]\naws_access_key_id = DEFKEY\naws_secret_access_key = defsecret\n"
                                        "aws_session_token = deftoken\n";
  auto load = [&](std::map<std::string, std::string> env) {
    env["HOME"] = home.dir.path().string();
    return load_aws_config([&](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  };
  auto d = load({});
  EXPECT_EQ(d.region, "eu-west-1");
  EXPECT_EQ(d.access_key_id, "DEFKEY");
  EXPECT_EQ(d.session_token, "deftoken");
  EXPECT_EQ(d.endpoint_url, std::nullopt);
  auto work = load({{"AWS_PROFILE", "work"}});
  EXPECT_EQ(work.region, "us-west-2");
  EXPECT_EQ(work.access_key_id, "CFGKEY");
  EXPECT_EQ(work.endpoint_url, "http://cfg.example");
  auto env = load({{"AWS_REGION", "ap-south-1"}, {"AWS_DEFAULT_REGION", "x"}, {"AWS_ACCESS_KEY_ID", "ENVKEY"},
                   {"AWS_SECRET_ACCESS_KEY", "envsecret"}, {"AWS_ENDPOINT_URL", "http://general"},
                   {"AWS_ENDPOINT_URL_BEDROCK", "http://bedrock-only"}, {"AWS_BEARER_TOKEN_BEDROCK", "tok"}});
  EXPECT_EQ(env.region, "ap-south-1");
  EXPECT_EQ(env.access_key_id, "ENVKEY");
  EXPECT_EQ(env.session_token, std::nullopt);
  EXPECT_EQ(env.endpoint_url, "http://bedrock-only");
  EXPECT_EQ(env.bearer_token, "tok");
  auto files = load({{"AWS_CONFIG_FILE", (dir / "none").string()}, {"AWS_SHARED_CREDENTIALS_FILE", (dir / "none").string()}});
  EXPECT_EQ(files.region, std::nullopt);
  EXPECT_EQ(files.access_key_id, std::nullopt);
}

TEST(ListResponse, Mapping) {
  auto r = parse_list_response(R"({"modelSummaries":[{"modelId":"m","modelArn":"arn","providerName":"P",
      "inputModalities":["TEXT","VIDEO_NEW"],"modelLifecycle":{"status":"ACTIVE"}}]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(::json::to_text(*r)).dump(),
            json::parse(R"({"modelSummaries":[{"modelId":"m","modelName":null,"providerName":"P","inputModalities":["TEXT","VIDEO_NEW"],
              "outputModalities":[],"responseStreamingSupported":null,"customizationsSupported":[],"inferenceTypesSupported":[],
              "modelArn":"arn"}]})").dump());
  EXPECT_EQ(::json::to_text(*parse_list_response("{}")), R"({"modelSummaries":[]})");
  EXPECT_FALSE(parse_list_response("not json"));
}

struct Fake {
  std::atomic<int> config_loads{0};
  std::string endpoint;
  std::string region = "us-east-1";
  BedrockOptions options(const std::string& bearer = "") {
    BedrockOptions o;
    o.load_config = [this, bearer] {
      ++config_loads;
      AwsConfig c;
      c.region = region;
      c.endpoint_url = endpoint;
      c.access_key_id = "AKIDSECRETID";
      c.secret_access_key = "TOPSECRETKEY";
      c.session_token = "SESSIONTOKEN";
      if (!bearer.empty()) c.bearer_token = bearer;
      return c;
    };
    o.limits.total_timeout = std::chrono::milliseconds(1500);
    return o;
  }
};

TEST(BedrockPlugin, ListsThroughAFakeEndpoint) {
  TempHome home;
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  std::string answer = R"({"modelSummaries":[{"modelId":"anthropic.x","modelArn":"arn:x","modelName":"X","responseStreamingSupported":true}]})";
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) {
    if (r.target.find("byProvider=denied") != std::string::npos) return FakeReply{403, {}, R"({"message":"AccessDenied"})"};
    if (r.target.find("byProvider=garbled") != std::string::npos) return FakeReply{200, {}, "<html>"};
    if (r.target.find("byProvider=stall") != std::string::npos) return FakeReply{200, {}, "", true};
    return FakeReply{200, {{"Content-Type", "application/json"}}, answer};
  });
  Fake fake;
  fake.endpoint = server.url("");
  auto plugin = init_bedrock_plugin(fake.options());
  PluginTestApp app({plugin});

  auto listed = app.call(plugin, "list_foundation_models", {{"request", json::object()}});
  ASSERT_EQ(listed["type"], "resolve") << listed.dump();
  EXPECT_EQ(listed["value"]["modelSummaries"][0]["modelId"], "anthropic.x");
  EXPECT_EQ(listed["value"]["modelSummaries"][0]["inputModalities"], json::array());
  auto first = server.requests().back();
  EXPECT_EQ(first.target, "/foundation-models");
  EXPECT_TRUE(first.header("authorization")->starts_with("AWS4-HMAC-SHA256 Credential=AKIDSECRETID/"));
  EXPECT_NE(first.header("authorization")->find("/us-east-1/bedrock/aws4_request"), std::string::npos);
  EXPECT_EQ(first.header("x-amz-security-token"), "SESSIONTOKEN");

  app.call(plugin, "list_foundation_models",
           {{"request", {{"byProvider", "Meta Inc"}, {"byOutputModality", "text"}, {"byInferenceType", nullptr}, {"other", 1}}}});
  EXPECT_EQ(server.requests().back().target, "/foundation-models?byOutputModality=text&byProvider=Meta%20Inc");

  EXPECT_EQ(app.call(plugin, "list_foundation_models", {{"request", {{"byProvider", "denied"}}}}), rejected("AWS SDK error: service error"));
  EXPECT_EQ(app.call(plugin, "list_foundation_models", {{"request", {{"byProvider", "garbled"}}}}), rejected("AWS SDK error: response error"));
  EXPECT_EQ(app.call(plugin, "list_foundation_models", {{"request", {{"byProvider", "stall"}}}}),
            rejected("AWS SDK error: request has timed out"));
  EXPECT_EQ(app.call(plugin, "list_foundation_models", {{"request", {{"byProvider", 5}}}})["type"], "reject");
  EXPECT_EQ(app.call(plugin, "list_foundation_models")["type"], "reject");
  EXPECT_EQ(fake.config_loads.load(), 1) << "one client for the whole run";

  base::log::set_subscriber(previous);
  for (const auto& event : capture->events()) {
    std::string line = base::log::format_line(event);
    for (const char* secret : {"TOPSECRETKEY", "SESSIONTOKEN", "AKIDSECRETID", "AWS4-HMAC"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST(BedrockPlugin, BearerTokenMissingRegionAndRefusedConnection) {
  TempHome home;
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{200, {}, "{}"}; });
  Fake fake;
  fake.endpoint = server.url("");
  auto bearer = init_bedrock_plugin(fake.options("BEARERTOKEN"));
  PluginTestApp app({bearer});
  EXPECT_EQ(app.call(bearer, "list_foundation_models", {{"request", json::object()}}), resolved({{"modelSummaries", json::array()}}));
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer BEARERTOKEN");

  Fake no_region;
  no_region.region = "";
  no_region.endpoint = server.url("");
  auto options = no_region.options();
  options.load_config = [inner = options.load_config] {
    auto c = inner();
    c.region.reset();
    return c;
  };
  auto plugin2 = init_bedrock_plugin(options);
  PluginTestApp app2({plugin2});
  EXPECT_EQ(app2.call(plugin2, "list_foundation_models", {{"request", json::object()}}),
            rejected("AWS SDK error: failed to construct request"));

  Fake refused;
  refused.endpoint = "http://127.0.0.1:1";
  auto plugin3 = init_bedrock_plugin(refused.options());
  PluginTestApp app3({plugin3});
  EXPECT_EQ(app3.call(plugin3, "list_foundation_models", {{"request", json::object()}}), rejected("AWS SDK error: dispatch failure"));
}

TEST(BedrockPlugin, ConcurrentFirstListingsMakeOneClientAndLaterRegionChangesAreIgnored) {
  TempHome home;
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{200, {}, "{}"}; });
  Fake fake;
  fake.endpoint = server.url("");
  auto plugin = init_bedrock_plugin(fake.options());
  PluginTestApp app({plugin});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { app.call(plugin, "list_foundation_models", {{"request", json::object()}}); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(fake.config_loads.load(), 1);
  fake.region = "eu-central-1";
  app.call(plugin, "list_foundation_models", {{"request", json::object()}});
  EXPECT_NE(server.requests().back().header("authorization")->find("/us-east-1/bedrock/"), std::string::npos);
  EXPECT_EQ(fake.config_loads.load(), 1);
}

}  // namespace
}  // namespace bedrock_plugin

namespace bedrock_plugin {
namespace {

// The real configuration loader, through the process environment: the region of the first listing stays.
TEST(BedrockPlugin, LaterAwsRegionInTheEnvironmentIsIgnored) {
  TempHome home;
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{200, {}, "{}"}; });
  for (const char* name : {"AWS_PROFILE", "AWS_DEFAULT_REGION", "AWS_SESSION_TOKEN", "AWS_BEARER_TOKEN_BEDROCK", "AWS_ENDPOINT_URL"}) {
    home.env.unset(name);
  }
  home.env.set("AWS_REGION", "us-east-1")
      .set("AWS_ACCESS_KEY_ID", "AKIDENV")
      .set("AWS_SECRET_ACCESS_KEY", "envsecret")
      .set("AWS_ENDPOINT_URL_BEDROCK", server.url(""));
  auto plugin = init_bedrock_plugin();
  PluginTestApp app({plugin});
  EXPECT_EQ(app.call(plugin, "list_foundation_models", {{"request", json::object()}}), resolved({{"modelSummaries", json::array()}}));
  home.env.set("AWS_REGION", "eu-west-3");
  EXPECT_EQ(app.call(plugin, "list_foundation_models", {{"request", json::object()}}), resolved({{"modelSummaries", json::array()}}));
  for (const auto& r : server.requests()) {
    EXPECT_NE(r.header("authorization")->find("/us-east-1/bedrock/aws4_request"), std::string::npos) << *r.header("authorization");
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace bedrock_plugin
