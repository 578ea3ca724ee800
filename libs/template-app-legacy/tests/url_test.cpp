#include "template-app-legacy/custom.hpp"
#include "template-app-legacy/url.hpp"

#include <test-support/loopback_http.hpp>

#include <gtest/gtest.h>

namespace template_app_legacy {
namespace {

using nlohmann::json;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

UrlPolicy loopback_policy() {
  UrlPolicy policy;
  policy.allow_local_addresses = true;
  return policy;
}

std::expected<std::string, template_engine::Error> render_url(const UrlPolicy& policy, const std::string& address) {
  auto env = make_custom_environment(policy);
  return env.render_str("{{ page | url }}", template_engine::Value::from_json(json{{"page", address}}));
}

TEST(UrlFilter, FetchesThePageAsMarkdown) {
  LoopbackHttpServer server({}, [](const RecordedRequest& r) {
    if (r.target == "/moved") return FakeReply{302, {{"Location", "/page"}}, ""};
    return FakeReply{200, {{"Content-Type", "text/html"}},
                     "<html><head><title>x</title><script>evil()</script></head><body><h1>Plan</h1>"
                     "<p>Ship <b>it</b> &amp; <a href=\"https://e.example/x\">read</a>.</p>"
                     "<ul><li>one</li><li>two</li></ul><pre><code>a  b\n</code></pre></body></html>"};
  });
  const std::string expected = "# Plan\n\nShip **it** & [read](https://e.example/x).\n\n- one\n- two\n\n```\na  b\n```";
  auto page = render_url(loopback_policy(), server.url("/page"));
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_EQ(*page, expected);
  auto moved = render_url(loopback_policy(), server.url("/moved"));
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_EQ(*moved, expected);
}

TEST(UrlFilter, BoundsAndRefusals) {
  LoopbackHttpServer server({}, [](const RecordedRequest& r) {
    if (r.target == "/stall") return FakeReply{200, {}, "", true};
    if (r.target == "/big") return FakeReply{200, {}, std::string(64 * 1024, 'x')};
    if (r.target == "/loop") return FakeReply{302, {{"Location", "/loop"}}, ""};
    return FakeReply{200, {}, "ok"};
  });
  UrlPolicy tight = loopback_policy();
  tight.total_timeout = std::chrono::milliseconds(1500);
  tight.max_body_bytes = 16 * 1024;
  for (const char* path : {"/stall", "/big", "/loop"}) {
    auto out = render_url(tight, server.url(path));
    ASSERT_FALSE(out) << path;
    EXPECT_EQ(out.error().kind, template_engine::ErrorKind::invalid_operation) << out.error().to_string();
  }
  // the default policy refuses this machine and its link, before connecting
  const auto requests_before = server.requests().size();
  for (std::string address : {server.url("/ok"), std::string("http://[::1]/"), std::string("http://169.254.169.254/latest"),
                              std::string("http://0.0.0.0/"), std::string("file:///etc/passwd"), std::string("not a url"),
                              std::string("/relative")}) {
    auto out = render_url(UrlPolicy{}, address);
    ASSERT_FALSE(out) << address;
    EXPECT_EQ(out.error().kind, template_engine::ErrorKind::invalid_operation) << out.error().to_string();
  }
  auto refused = render_url(UrlPolicy{}, server.url("/ok"));
  EXPECT_NE(refused.error().to_string().find("is not allowed"), std::string::npos) << refused.error().to_string();
  EXPECT_EQ(server.requests().size(), requests_before);
  EXPECT_FALSE(make_custom_environment(loopback_policy()).render_str("{{ 'x' | url(1) }}", template_engine::Value(template_engine::Map{})));
}

}  // namespace
}  // namespace template_app_legacy
