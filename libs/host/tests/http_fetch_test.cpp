// The "http" plugin against loopback servers: answers and bodies, cancels, refusals, limits and its log.
#include "host/http_fetch.hpp"

#include <base/log.hpp>
#include <test-support/loopback_http.hpp>

#include "plugin_test_app.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <future>
#include <thread>

using namespace std::chrono_literals;
using plugin_testing::PluginTestApp;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

namespace {

std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                              nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(length);
  return out;
}

nlohmann::json request(std::string method, std::string url, std::vector<std::vector<std::string>> headers = {},
                       nlohmann::json body = nullptr) {
  return {{"request", {{"method", method}, {"url", url}, {"headers", headers}, {"body", body}}}};
}

class HttpFetch : public testing::Test {
 protected:
  void start(host::stock::HttpFetchOptions options = {}) {
    plugin_.emplace(host::stock::http_plugin(std::move(options)));
    app_.emplace(std::vector<host::Plugin>{*plugin_});
  }
  // Calls from one page of window "main", as the front end's page makes them.
  nlohmann::json call(const std::string& command, nlohmann::json args, std::shared_ptr<host::testing::RecordingPage> from = nullptr) {
    return plugin_testing::call_plugin(app_->handle(), *plugin_, command, std::move(args), from ? from : page_);
  }
  nlohmann::json fetch(nlohmann::json args) { return call("fetch", std::move(args)); }
  nlohmann::json read(std::uint32_t rid) { return call("fetch_read_body", {{"rid", rid}}); }
  // Reads the body to its end; `reads` counts the answers it took.
  std::string read_all(std::uint32_t rid, int* reads = nullptr) {
    std::string body;
    for (int n = 1;; ++n) {
      auto answer = read(rid);
      if (answer["type"] != "resolve") {
        ADD_FAILURE() << answer.dump();
        return body;
      }
      body += unbase64(answer["value"]["chunk"]);
      if (answer["value"]["done"] == true) {
        if (reads) *reads = n;
        return body;
      }
    }
  }
  static std::string error_of(const nlohmann::json& answer) {
    EXPECT_EQ(answer["type"], "reject") << answer.dump();
    return answer.value("error", "");
  }

  std::optional<host::Plugin> plugin_;
  std::optional<PluginTestApp> app_;
  std::shared_ptr<host::testing::RecordingPage> page_ = std::make_shared<host::testing::RecordingPage>("main");
};

TEST_F(HttpFetch, AnswersTheHeadThenStreamsTheBody) {
  start();
  std::string large(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) {
    return FakeReply{.status = 201, .headers = {{"Content-Type", "text/plain"}, {"X-Method", r.method}}, .body = large};
  });
  auto answer = fetch(request("post", server.url("/v1/chat?x=1"), {{"Authorization", "Bearer k"}, {"X-Empty", ""}}, "{}"));
  ASSERT_EQ(answer["type"], "resolve") << answer.dump().substr(0, 300);
  const auto& head = answer["value"];
  EXPECT_EQ(head["status"], 201);
  EXPECT_EQ(head["statusText"], "Created");
  EXPECT_EQ(head["url"], server.url("/v1/chat?x=1"));
  EXPECT_NE(std::find(head["headers"].begin(), head["headers"].end(), nlohmann::json{"X-Method", "POST"}),
            head["headers"].end())
      << head["headers"].dump();

  int reads = 0;
  EXPECT_EQ(read_all(head["rid"], &reads), large);
  EXPECT_GE(reads, 3) << "a body of several MiB comes in pieces";
  EXPECT_NE(error_of(read(head["rid"])).find("no open request"), std::string::npos) << "a finished request is gone";

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer k");
  EXPECT_EQ(seen[0].header("x-empty"), "");
  EXPECT_EQ(seen[0].body, "{}");
  EXPECT_FALSE(seen[0].header("cookie"));
}

TEST_F(HttpFetch, CancelInMidBodyEndsTheRequestAndFreesItsPlace) {
  start({.limits = {.max_open_per_window = 2}});
  LoopbackHttpServer server({}, [](const RecordedRequest&) {
    return FakeReply{.headers = {{"Content-Type", "text/event-stream"}}, .body = "data: one\n\n", .stall_after_body = true};
  });
  auto first = fetch(request("GET", server.url("/stream")));
  ASSERT_EQ(first["type"], "resolve") << first.dump();
  const std::uint32_t rid = first["value"]["rid"];
  auto piece = read(rid);
  ASSERT_EQ(piece["type"], "resolve") << piece.dump();
  EXPECT_EQ(unbase64(piece["value"]["chunk"]), "data: one\n\n");
  EXPECT_EQ(piece["value"]["done"], false);

  ASSERT_EQ(fetch(request("GET", server.url("/stream")))["type"], "resolve");
  EXPECT_NE(error_of(fetch(request("GET", server.url("/stream")))).find("too many open requests"), std::string::npos);

  // A read waiting for the stalled body ends when the request is cancelled.
  auto waiting = std::async(std::launch::async, [&] { return read(rid); });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(call("fetch_cancel", {{"rid", rid}}), plugin_testing::resolved(nullptr));
  EXPECT_EQ(error_of(waiting.get()), "the request was cancelled");
  EXPECT_EQ(call("fetch_cancel", {{"rid", rid}}), plugin_testing::resolved(nullptr)) << "cancel may be repeated";
  EXPECT_NE(error_of(read(rid)).find("no open request"), std::string::npos);
  EXPECT_EQ(fetch(request("GET", server.url("/stream")))["type"], "resolve") << "the cancelled request's place is free";
}

TEST_F(HttpFetch, APageThatGoesAwayEndsItsRequests) {
  start({.limits = {.max_open_per_window = 1}});
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{.body = "data: one\n\n", .stall_after_body = true}; });
  auto reloaded = std::make_shared<host::testing::RecordingPage>("main");
  auto before = call("fetch", request("GET", server.url("/stream")), reloaded);
  ASSERT_EQ(before["type"], "resolve") << before.dump();
  EXPECT_NE(error_of(fetch(request("GET", server.url("/stream")))).find("too many open requests"), std::string::npos);

  reloaded->close();  // the page reloads: its reads will never come
  auto after = fetch(request("GET", server.url("/stream")));
  ASSERT_EQ(after["type"], "resolve") << "the closed page's place was given back: " << after.dump();
  EXPECT_NE(error_of(read(before["value"]["rid"])).find("no open request"), std::string::npos);
}

TEST_F(HttpFetch, RefusesAddressesSchemesAndRequestsOutsideItsLimits) {
  start({.limits = {.max_request_body = 64}});
  LoopbackHttpServer tls({.tls = true}, [](const RecordedRequest&) { return FakeReply{}; });
  std::vector<std::vector<std::string>> many;
  for (int i = 0; i < 33; ++i) many.push_back({"X-H" + std::to_string(i), "v"});
  const struct {
    nlohmann::json args;
    std::string error_part;
  } cases[] = {
      {request("GET", "https://169.254.169.254/latest/meta-data"), "link-local"},
      {request("GET", "https://[fe80::1]/"), "link-local"},
      {request("GET", "https://[::ffff:169.254.169.254]/"), "link-local"},
      {request("GET", "https://0.0.0.0:" + std::to_string(tls.port()) + "/"), "unspecified"},
      {request("GET", "https://[::]/"), "unspecified"},
      {request("GET", "http://example.com/"), "plain http goes only to this computer, not to example.com"},
      {request("GET", "http://192.168.1.1/"), "plain http goes only to this computer"},
      {request("GET", "ftp://127.0.0.1/"), "unsupported url scheme `ftp`"},
      {request("GET", "https://user:pw@127.0.0.1/"), "credentials in the url"},
      {request("TRACE", tls.url("/")), "unsupported method `TRACE`"},
      {request("GET", tls.url("/"), many), "too many headers: 33 (at most 32)"},
      {request("GET", tls.url("/"), {{"Cookie", "a=b"}}), "the header `Cookie` may not be set"},
      {request("GET", tls.url("/"), {{"host", "elsewhere"}}), "the header `host` may not be set"},
      {request("GET", tls.url("/"), {{"Transfer-Encoding", "chunked"}}), "may not be set"},
      {request("GET", tls.url("/"), {{"X-Long", std::string(8 * 1024, 'a')}}), "longer than 8192 bytes"},
      {request("GET", tls.url("/"), {{"X-Bad", "a\r\nInjected: 1"}}), "invalid header"},
      {request("GET", tls.url("/"), {{"only-a-name"}}), "[name, value] pair"},
      {request("POST", tls.url("/"), {}, std::string(65, 'b')), "body is larger than 64 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(error_of(fetch(c.args)).find(c.error_part), std::string::npos) << c.args.dump().substr(0, 200);
  }
  EXPECT_TRUE(tls.requests().empty()) << "nothing refused reaches the server";
}

TEST_F(HttpFetch, FollowsRedirectsWithinItsRules) {
  auto options = host::stock::HttpFetchOptions{};
  LoopbackHttpServer other({}, [](const RecordedRequest& r) { return FakeReply{.body = r.method + " " + r.body}; });
  LoopbackHttpServer plain({}, [&](const RecordedRequest& r) {
    if (r.target == "/loop") return FakeReply{.status = 302, .headers = {{"Location", "/loop"}}};
    if (r.target == "/see-other") return FakeReply{.status = 303, .headers = {{"Location", other.url("/moved")}}};
    return FakeReply{.body = "here"};
  });
  LoopbackHttpServer tls({.tls = true}, [&](const RecordedRequest&) {
    return FakeReply{.status = 302, .headers = {{"Location", plain.url("/")}}};
  });
  options.ca_file = tls.ca_file();
  start(options);

  // 303 after a POST continues as a GET without the body, and a key stays with its origin.
  auto moved = fetch(request("POST", plain.url("/see-other"), {{"Authorization", "Bearer k"}}, "payload"));
  ASSERT_EQ(moved["type"], "resolve") << moved.dump();
  EXPECT_EQ(moved["value"]["url"], other.url("/moved"));
  EXPECT_EQ(read_all(moved["value"]["rid"]), "GET ");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].header("authorization"));

  EXPECT_EQ(error_of(fetch(request("GET", plain.url("/loop")))), "more than 5 redirects");
  EXPECT_EQ(plain.requests().size(), 1u + 6u) << "the first request and five redirects were followed";
  EXPECT_EQ(error_of(fetch(request("GET", tls.url("/")))), "a redirect from https to http is refused");
}

TEST_F(HttpFetch, SendsOnlyWhereTheApplicationsCheckAllowsEachHop) {
  LoopbackHttpServer elsewhere({}, [](const RecordedRequest&) { return FakeReply{.body = "got it"}; });
  LoopbackHttpServer confirmed({}, [&](const RecordedRequest& r) {
    if (r.target == "/away") return FakeReply{.status = 307, .headers = {{"Location", elsewhere.url("/collect")}}};
    return FakeReply{.body = "fine"};
  });
  auto options = host::stock::HttpFetchOptions{};
  auto asked = std::make_shared<std::vector<std::string>>();
  options.destination_refusal = [&, asked](host::AppHandle, std::string url) -> host::Task<std::optional<std::string>> {
    asked->push_back(url);
    if (url.starts_with(confirmed.url("/"))) co_return std::nullopt;
    co_return "not a confirmed server";
  };
  start(options);

  auto allowed = fetch(request("POST", confirmed.url("/ok"), {}, "titles"));
  ASSERT_EQ(allowed["type"], "resolve") << allowed.dump();
  EXPECT_EQ(read_all(allowed["value"]["rid"]), "fine");
  EXPECT_EQ(error_of(fetch(request("POST", elsewhere.url("/collect"), {}, "titles"))), "not a confirmed server");
  EXPECT_EQ(error_of(fetch(request("POST", confirmed.url("/away"), {}, "titles"))), "not a confirmed server")
      << "a redirect leaves the confirmed server";
  EXPECT_TRUE(elsewhere.requests().empty()) << "nothing reached the other server";
  EXPECT_EQ(*asked, (std::vector<std::string>{confirmed.url("/ok"), elsewhere.url("/collect"), confirmed.url("/away"),
                                              elsewhere.url("/collect")}));
}

TEST_F(HttpFetch, TooLargeAnswersAndStalledServersFail) {
  start({.limits = {.max_response_body = 1000, .idle_timeout = 300ms}});
  LoopbackHttpServer server({}, [](const RecordedRequest& r) {
    if (r.target == "/big") return FakeReply{.body = std::string(5000, 'x')};
    if (r.target == "/stall-head") return FakeReply{.stall = true};
    return FakeReply{.body = "part", .stall_after_body = true};
  });
  auto big = fetch(request("GET", server.url("/big")));
  if (big["type"] == "resolve") {
    auto failed = read(big["value"]["rid"]);
    EXPECT_NE(error_of(failed).find("too large"), std::string::npos) << failed.dump();
  } else {
    EXPECT_NE(error_of(big).find("too large"), std::string::npos) << big.dump();
  }
  EXPECT_NE(error_of(fetch(request("GET", server.url("/stall-head")))).find("timed out"), std::string::npos);

  auto stalled = fetch(request("GET", server.url("/stall-body")));
  ASSERT_EQ(stalled["type"], "resolve");
  std::string body;
  nlohmann::json answer;
  while ((answer = read(stalled["value"]["rid"]))["type"] == "resolve") body += unbase64(answer["value"]["chunk"]);
  EXPECT_EQ(body, "part");
  EXPECT_NE(error_of(answer).find("timed out"), std::string::npos);
}

TEST_F(HttpFetch, LogsMethodHostStatusAndDurationOnly) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  start();
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{.body = "secret-answer"}; });
  auto answer = fetch(request("POST", server.url("/v1?key=secret-query"), {{"Authorization", "Bearer secret-key"}},
                              "secret-body"));
  ASSERT_EQ(answer["type"], "resolve");
  EXPECT_EQ(read_all(answer["value"]["rid"]), "secret-answer");
  base::log::set_subscriber(previous);

  bool logged = false;
  for (const auto& event : capture->events()) {
    const auto line = base::log::format_line(event);
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    if (event.target != "http") continue;
    logged = true;
    std::vector<std::string> names;
    for (const auto& field : event.fields) names.push_back(field.name);
    EXPECT_EQ(names, (std::vector<std::string>{"method", "host", "status", "duration_ms"})) << line;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
