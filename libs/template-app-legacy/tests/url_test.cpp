#include "template-app-legacy/custom.hpp"
#include "template-app-legacy/url.hpp"

#include <test-support/loopback_http.hpp>

#include <gtest/gtest.h>
#include <test-support/memory.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <atomic>
#include <thread>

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

// This machine's own non-loopback addresses (IPv4), which the filter refuses as it refuses loopback.
std::vector<std::string> own_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof text);
    if (!std::string_view(text).starts_with("127.")) out.emplace_back(text);
  }
  freeifaddrs(list);
  return out;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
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
  std::vector<std::string> refused_addresses = {server.url("/ok"), "http://[::1]/", "http://169.254.169.254/latest", "http://0.0.0.0/",
                                      "file:///etc/passwd", "not a url", "/relative",
                                      // private networks
                                      "http://10.1.2.3/", "http://172.16.0.1/", "http://172.31.255.254/", "http://192.168.1.1/",
                                      "http://100.64.0.1/", "http://100.127.255.1/", "http://[fc00::1]/", "http://[fd12:3456::1]/",
                                      "http://[::ffff:10.0.0.1]/"};
  for (const auto& own : own_addresses()) refused_addresses.push_back("http://" + own + "/");
  for (const auto& address : refused_addresses) {
    auto out = render_url(UrlPolicy{}, address);
    ASSERT_FALSE(out) << address;
    EXPECT_EQ(out.error().kind, template_engine::ErrorKind::invalid_operation) << out.error().to_string();
  }
  auto refused = render_url(UrlPolicy{}, server.url("/ok"));
  EXPECT_NE(refused.error().to_string().find("is not allowed"), std::string::npos) << refused.error().to_string();
  EXPECT_EQ(server.requests().size(), requests_before);
  EXPECT_FALSE(make_custom_environment(loopback_policy()).render_str("{{ 'x' | url(1) }}", template_engine::Value(template_engine::Map{})));
}

TEST(UrlFilter, PublicAddressesThatNameAPrivateOneAreRefused) {
  // a name that resolves to a private address is refused like the address itself
  auto out = render_url(UrlPolicy{}, "http://localhost/");
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().to_string().find("is not allowed"), std::string::npos) << out.error().to_string();
}

// Pages nested deeper than a parser's tree depth are refused quickly and in little memory; nesting as
// ordinary pages have it converts as before.
TEST(UrlFilter, DeeplyNestedPagesAreRefused) {
  LoopbackHttpServer server({}, [](const RecordedRequest& r) {
    if (r.target == "/div") return FakeReply{200, {}, repeat("<div>", 20'000) + "x"};
    if (r.target == "/i") return FakeReply{200, {}, repeat("<i>", 500'000) + "x"};
    if (r.target == "/quote") return FakeReply{200, {}, repeat("<blockquote>", 300'000) + "x"};
    if (r.target == "/list") return FakeReply{200, {}, repeat("<ul><li>", 200'000) + "x"};
    return FakeReply{200, {}, repeat("<span>", 300) + "x" + repeat("</span>", 300) + repeat("<p>y", 20'000)};
  });
  for (const char* path : {"/div", "/i", "/quote", "/list"}) {
    auto out = render_url(loopback_policy(), server.url(path));
    ASSERT_FALSE(out) << path;
    EXPECT_EQ(out.error().to_string(), "invalid operation: url: the page nests its elements more than 400 deep (in <string>:1)");
  }
  auto closed = render_url(loopback_policy(), server.url("/closed"));
  ASSERT_TRUE(closed) << closed.error().to_string();
  EXPECT_TRUE(closed->starts_with("x\n\ny\n\ny")) << closed->substr(0, 20);
  if (test_support::kResidentSizeIsTheCodes) { EXPECT_LT(test_support::peak_resident_mib(), 300u); }
}

// One render's fetches share its deadline; renders on other threads fetch side by side, with no pool
// of fetch threads for stalled pages to fill.
TEST(UrlFilter, FetchesOfARenderShareOneDeadline) {
  std::atomic<int> stalled{0};
  std::atomic<int> stalled_when_ok_arrived{-1};
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) {
    if (r.target == "/stall") {
      ++stalled;
      return FakeReply{200, {}, "", true};
    }
    stalled_when_ok_arrived = stalled.load();
    return FakeReply{200, {}, "ok"};
  });
  UrlPolicy policy = loopback_policy();  // 30 s per fetch
  std::vector<std::thread> stalls;
  for (int i = 0; i < 6; ++i) {
    stalls.emplace_back([&] {
      FetchDeadline deadline(std::chrono::seconds(2));
      EXPECT_FALSE(render_url(policy, server.url("/stall")));
    });
  }
  while (stalled.load() < 6) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto ok = render_url(policy, server.url("/ok"));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(stalled_when_ok_arrived.load(), 6);
  for (auto& t : stalls) t.join();

  FetchDeadline deadline(std::chrono::milliseconds(300));
  auto env = make_custom_environment(policy);
  auto first = env.render_str("{{ page | url }}", template_engine::Value::from_json(json{{"page", server.url("/stall")}}));
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().to_string().find("timed out"), std::string::npos) << first.error().to_string();
  const auto seen = server.requests().size();
  auto later = env.render_str("{{ page | url }}", template_engine::Value::from_json(json{{"page", server.url("/ok")}}));
  ASSERT_FALSE(later);
  EXPECT_NE(later.error().to_string().find("used up"), std::string::npos) << later.error().to_string();
  EXPECT_EQ(server.requests().size(), seen);
}

}  // namespace
}  // namespace template_app_legacy
