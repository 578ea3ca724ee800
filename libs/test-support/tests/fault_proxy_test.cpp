#include "test-support/fault_proxy.hpp"

#include <gtest/gtest.h>

#include <async/clock.hpp>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "test-support/loopback_http.hpp"

namespace test_support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::ordered_json;

// What a client saw: a whole reply, or where it broke.
struct Seen {
  bool answered = false;        // a complete reply arrived (within the reader's limit)
  bool closed_early = false;    // the connection ended before a whole reply
  unsigned status = 0;
  std::string body;
  std::string retry_after;
  std::size_t body_bytes = 0;   // bytes of body read (also of a cut reply)
  std::uint64_t announced = 0;  // the Content-Length of the head, when a head arrived
};

// One request on a fresh connection, read with a body limit of `limit` bytes.
Seen exchange(std::uint16_t port, http::verb method, const std::string& target, const std::string& body = "",
              std::uint64_t limit = 1024 * 1024) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1");
  request.body() = body;
  request.prepare_payload();
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  Seen seen;
  beast::error_code ec;
  http::read_header(socket, buffer, parser, ec);
  if (ec) {
    seen.closed_early = true;
    return seen;
  }
  seen.status = parser.get().result_int();
  seen.announced = parser.content_length().value_or(0);
  seen.retry_after = std::string(parser.get()[http::field::retry_after]);
  if (seen.announced > limit) return seen;  // refused by size, as a capped client does
  http::read(socket, buffer, parser, ec);
  seen.body = parser.get().body();
  seen.body_bytes = seen.body.size();
  if (ec) {
    seen.closed_early = true;
    return seen;
  }
  seen.answered = true;
  return seen;
}

Seen get(std::uint16_t port, const std::string& target) { return exchange(port, http::verb::get, target); }

// A witness-like upstream: pages of two events at /witness/w1, publishes answered with a head.
struct Upstream {
  int page_reads = 0;
  LoopbackHttpServer server{{}, [this](const RecordedRequest& request) {
                              if (request.method == "POST") {
                                return FakeReply{.status = 200,
                                                 .body = R"({"initializedAt":"2026-12-29T10:00:00.000Z","headSequence":3})"};
                              }
                              ++page_reads;
                              json page = {{"initialized", true},
                                           {"initializedAt", "2026-12-29T10:00:00.000Z"},
                                           {"headSequence", 2},
                                           {"throughSequence", 2},
                                           {"nextAfterSequence", 2},
                                           {"events", json::array()}};
                              for (int i = 1; i <= 2; ++i) {
                                const std::string payload = "cGF5bG9hZC0" + std::to_string(i) + "AAAA";
                                page["events"].push_back({{"sequence", i},
                                                          {"recordId", "r" + std::to_string(i)},
                                                          {"payloadHash", witness_edits::payload_hash(payload)},
                                                          {"payload", payload}});
                              }
                              page["read"] = page_reads;  // tells replies apart
                              return FakeReply{.status = 200, .body = page.dump()};
                            }};
};

TEST(FaultProxy, ForwardsUnmatchedRequestsAndRecordsEveryRequest) {
  Upstream upstream;
  FaultProxy proxy(upstream.server.url("/base"));
  proxy.add_rule({.method = "POST", .path_prefix = "/witness/"}, FaultProxy::Answer{.status = 503});

  const auto page = get(proxy.port(), "/witness/w1?afterSequence=0");
  ASSERT_TRUE(page.answered);
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(json::parse(page.body)["events"].size(), 2u);
  const auto publish = exchange(proxy.port(), http::verb::post, "/witness/w1", R"({"initialize":true,"events":[]})");
  EXPECT_EQ(publish.status, 503u);

  // The upstream saw the read under its base path, not the refused publish.
  const auto upstream_saw = upstream.server.requests();
  ASSERT_EQ(upstream_saw.size(), 1u);
  EXPECT_EQ(upstream_saw[0].target, "/base/witness/w1?afterSequence=0");
  const auto recorded = proxy.requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].method, "GET");
  EXPECT_EQ(recorded[0].target, "/witness/w1?afterSequence=0");
  EXPECT_EQ(recorded[1].method, "POST");
  EXPECT_EQ(recorded[1].body, R"({"initialize":true,"events":[]})");
  EXPECT_EQ(proxy.forwarded(), 1u);
}

TEST(FaultProxy, RulesMatchByMethodPrefixPatternAndCount) {
  Upstream upstream;
  FaultProxy proxy(upstream.server.url());
  proxy.add_rule({.method = "GET", .path_pattern = "/witness/[^/]+/wait"}, FaultProxy::Answer{.status = 500});
  proxy.add_rule({.path_prefix = "/witness/w1", .times = 1}, FaultProxy::Answer{.status = 429, .retry_after = "2"});

  struct Case {
    http::verb method;
    std::string target;
    unsigned status;
    std::string retry_after;
  };
  const Case cases[] = {
      {http::verb::get, "/witness/w1/wait?afterSequence=0", 500, ""},  // the pattern, query aside
      {http::verb::get, "/witness/w1/wait/more", 429, ""},              // the pattern matches whole paths only
      {http::verb::get, "/witness/w1?afterSequence=0", 200, ""},        // the counted rule is spent
      {http::verb::post, "/witness/w2/wait", 200, ""},                  // another method
  };
  // The second case takes the counted rule; its Retry-After goes out.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto seen = exchange(proxy.port(), cases[i].method, cases[i].target);
    EXPECT_EQ(seen.status, cases[i].status) << cases[i].target;
    if (i == 1) {
      EXPECT_EQ(seen.retry_after, "2");
    }
  }
}

TEST(FaultProxy, DropAndCutForwardThenBreakTheReply) {
  Upstream upstream;
  FaultProxy proxy(upstream.server.url());
  const auto drop = proxy.add_rule({.method = "POST"}, FaultProxy::Drop{});
  const auto dropped = exchange(proxy.port(), http::verb::post, "/witness/w1", "{}");
  EXPECT_TRUE(dropped.closed_early);
  EXPECT_EQ(dropped.status, 0u);
  EXPECT_EQ(upstream.server.requests().size(), 1u);  // the publish reached the upstream

  proxy.remove_rule(drop);
  proxy.add_rule({.method = "GET"}, FaultProxy::Cut{.bytes = 10});
  const auto cut = get(proxy.port(), "/witness/w1?afterSequence=0");
  EXPECT_TRUE(cut.closed_early);
  EXPECT_EQ(cut.status, 200u);
  EXPECT_EQ(cut.body_bytes, 10u);
  EXPECT_GT(cut.announced, 10u);
}

TEST(FaultProxy, StallHoldsTheRequestUnforwardedUntilTheRuleIsLifted) {
  Upstream upstream;
  FaultProxy proxy(upstream.server.url());
  const auto stall = proxy.add_rule({.method = "POST"}, FaultProxy::Stall{});
  auto held = std::async(std::launch::async, [&] {
    return exchange(proxy.port(), http::verb::post, "/witness/w1", "{}");
  });
  while (proxy.requests().empty()) std::this_thread::yield();
  // Other routes still pass while the publish is held.
  EXPECT_EQ(get(proxy.port(), "/witness/w1?afterSequence=0").status, 200u);
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(upstream.server.requests().size(), 1u);

  proxy.remove_rule(stall);
  const auto released = held.get();
  EXPECT_TRUE(released.answered);
  EXPECT_EQ(json::parse(released.body)["headSequence"], 3);
  EXPECT_EQ(upstream.server.requests().size(), 2u);
}

TEST(FaultProxy, StalledRequestsEndWithTheProxyAndGoneClientsAreNeverForwarded) {
  Upstream upstream;
  std::future<Seen> held;
  {
    FaultProxy proxy(upstream.server.url());
    const auto stall = proxy.add_rule({}, FaultProxy::Stall{});
    {
      // A client that gives up while held.
      asio::io_context io;
      tcp::socket socket(io);
      socket.connect({asio::ip::make_address("127.0.0.1"), proxy.port()});
      asio::write(socket, asio::buffer(std::string("POST /witness/w1 HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}")));
      while (proxy.requests().empty()) std::this_thread::yield();
    }
    held = std::async(std::launch::async, [&] { return get(proxy.port(), "/witness/w1?afterSequence=0"); });
    while (proxy.requests().size() < 2) std::this_thread::yield();
    // Lifting a spent rule after the first client left: only the second request goes on.
    proxy.remove_rule(stall);
    EXPECT_TRUE(held.get().answered);
    proxy.add_rule({}, FaultProxy::Stall{});
    held = std::async(std::launch::async, [&] { return get(proxy.port(), "/witness/w1?afterSequence=0"); });
    while (proxy.requests().size() < 3) std::this_thread::yield();
  }
  EXPECT_TRUE(held.get().closed_early);
  const auto upstream_saw = upstream.server.requests();
  ASSERT_EQ(upstream_saw.size(), 1u);
  EXPECT_EQ(upstream_saw[0].method, "GET");
}

TEST(FaultProxy, DelayHoldsTheForwardedReplyOnTheProjectClock) {
  Upstream upstream;
  FaultProxy proxy(upstream.server.url());
  auto& clock = async::Clock::global();
  clock.pause();
  proxy.add_rule({.method = "POST"}, FaultProxy::Delay{.duration = std::chrono::seconds(30)});
  auto delayed = std::async(std::launch::async, [&] {
    return exchange(proxy.port(), http::verb::post, "/witness/w1", "{}");
  });
  // The publish is applied at once; its reply waits for the clock.
  while (proxy.forwarded() == 0) std::this_thread::yield();
  clock.advance(std::chrono::seconds(29));
  EXPECT_EQ(delayed.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock.advance(std::chrono::seconds(1));
  const auto seen = delayed.get();
  clock.resume();
  EXPECT_TRUE(seen.answered);
  EXPECT_EQ(seen.status, 200u);
}

TEST(FaultProxy, OversizeSendsTheReplyPaddedPastTheCap) {
  Upstream upstream;
  FaultProxy proxy(upstream.server.url());
  const auto big = proxy.add_rule({}, FaultProxy::Oversize{});
  constexpr std::uint64_t cap = 64ull * 1024 * 1024;
  // A reader capped at 64 MiB stops at the head's announcement.
  const auto capped = exchange(proxy.port(), http::verb::get, "/witness/w1?afterSequence=0", "", cap);
  EXPECT_EQ(capped.status, 200u);
  EXPECT_FALSE(capped.answered);
  EXPECT_EQ(capped.announced, cap + 1);
  // Read whole (a smaller size, padded the same way past a mebibyte piece), it is the upstream's page
  // after white space.
  proxy.remove_rule(big);
  proxy.add_rule({}, FaultProxy::Oversize{.size = 1024 * 1024 + 100});
  const auto whole = exchange(proxy.port(), http::verb::get, "/witness/w1?afterSequence=0", "", cap);
  ASSERT_TRUE(whole.answered);
  EXPECT_EQ(whole.body.size(), 1024u * 1024 + 100);
  EXPECT_EQ(json::parse(whole.body)["headSequence"], 2);
}

TEST(FaultProxy, ReadyRewritesOfWitnessReplies) {
  Upstream upstream;
  FaultProxy proxy(upstream.server.url());
  const auto original = json::parse(get(proxy.port(), "/witness/w1?afterSequence=0").body);
  const auto& events = original["events"];

  struct Case {
    const char* name;
    FaultProxy::JsonEdit edit;
    std::function<void(const json&)> check;
  };
  const Case cases[] = {
      {"extra key", witness_edits::add_key("extra", 1),
       [](const json& page) {
         EXPECT_EQ(page["extra"], 1);
         // The upstream's key order is kept, the new key last.
         EXPECT_EQ(page.begin().key(), "initialized");
         EXPECT_EQ((--page.end()).key(), "extra");
       }},
      {"head set back", witness_edits::set_head_sequence(1), [](const json& page) { EXPECT_EQ(page["headSequence"], 1); }},
      {"empty mark", witness_edits::empty_initialized_at(), [](const json& page) { EXPECT_EQ(page["initializedAt"], ""); }},
      {"payload altered, hash kept", witness_edits::alter_payload(1, false),
       [&](const json& page) {
         const auto& event = page["events"][1];
         EXPECT_NE(event["payload"], events[1]["payload"]);
         EXPECT_EQ(event["payload"].get<std::string>().size(), events[1]["payload"].get<std::string>().size());
         EXPECT_EQ(event["payloadHash"], events[1]["payloadHash"]);
         EXPECT_EQ(page["events"][0], events[0]);
       }},
      {"payload altered, hash recomputed", witness_edits::alter_payload(0, true),
       [&](const json& page) {
         const auto& event = page["events"][0];
         EXPECT_NE(event["payload"], events[0]["payload"]);
         EXPECT_EQ(event["payloadHash"], witness_edits::payload_hash(event["payload"].get<std::string>()));
       }},
      {"payloads swapped", witness_edits::swap_payloads(0, 1),
       [&](const json& page) {
         for (int i : {0, 1}) {
           EXPECT_EQ(page["events"][i]["sequence"], events[i]["sequence"]);
           EXPECT_EQ(page["events"][i]["recordId"], events[i]["recordId"]);
           EXPECT_EQ(page["events"][i]["payload"], events[1 - i]["payload"]);
           EXPECT_EQ(page["events"][i]["payloadHash"], events[1 - i]["payloadHash"]);
         }
       }},
      {"callback", [](json& page) { page.erase("events"); }, [](const json& page) { EXPECT_FALSE(page.contains("events")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rule = proxy.add_rule({.method = "GET"}, FaultProxy::Rewrite{c.edit});
    const auto seen = get(proxy.port(), "/witness/w1?afterSequence=0");
    ASSERT_TRUE(seen.answered);
    c.check(json::parse(seen.body));
    proxy.remove_rule(rule);
  }
  // A publish reply too.
  proxy.add_rule({.method = "POST"}, FaultProxy::Rewrite{witness_edits::set_head_sequence(0)});
  EXPECT_EQ(json::parse(exchange(proxy.port(), http::verb::post, "/witness/w1", "{}").body)["headSequence"], 0);
}

TEST(FaultProxy, ReadyRewritesOfChangePages) {
  const auto sealed = [](const char* ciphertext) {
    return json({{"version", 1}, {"nonce", "bm9uY2U"}, {"ciphertext", ciphertext}}).dump();
  };
  const auto page = [&] {
    return json{{"changes",
                 json::array({{{"table", "e2ee_records"}, {"pk", R"(["r1"])"}, {"row", {{"id", "r1"}, {"payload", sealed("QUJDREVGR0g")}}}},
                              {{"table", "e2ee_records"}, {"pk", R"(["r2"])"}, {"row", {{"id", "r2"}, {"payload", sealed("SElKS0xNTk8")}}}},
                              {{"table", "e2ee_records"}, {"pk", R"(["r3"])"}, {"deleted", true}, {"row", nullptr}},
                              {{"table", "other"}, {"pk", R"(["o1"])"}, {"row", {{"payload", sealed("UVJTVFVWV1g")}}}}})},
                {"serverVersion", 7}};
  };
  const auto payload_of = [](const json& edited, std::size_t i) { return json::parse(edited["changes"][i]["row"]["payload"].get<std::string>()); };

  auto altered = page();
  change_edits::alter_sealed_payloads("e2ee_records")(altered);
  for (std::size_t i : {0u, 1u}) {
    const auto before = json::parse(page()["changes"][i]["row"]["payload"].get<std::string>());
    const auto after = payload_of(altered, i);
    EXPECT_EQ(after["nonce"], before["nonce"]);
    EXPECT_NE(after["ciphertext"], before["ciphertext"]);
    EXPECT_EQ(after["ciphertext"].get<std::string>().size(), before["ciphertext"].get<std::string>().size());
  }
  EXPECT_EQ(altered["changes"][2], page()["changes"][2]);
  EXPECT_EQ(altered["changes"][3], page()["changes"][3]);  // another table

  auto replayed = page();
  change_edits::set_row_payloads("e2ee_records", {{R"(["r2"])", sealed("b2xkZXI")}, {R"(["o1"])", sealed("b3RoZXI")}})(replayed);
  EXPECT_EQ(payload_of(replayed, 1)["ciphertext"], "b2xkZXI");
  EXPECT_EQ(replayed["changes"][0], page()["changes"][0]);
  EXPECT_EQ(replayed["changes"][3], page()["changes"][3]);  // the key named, but in another table
  EXPECT_EQ(replayed["serverVersion"], 7);
}

TEST(FaultProxy, PayloadHashIsUnpaddedBase64UrlOfSha256) {
  // SHA-256 of "" and of "abc", in the URL-safe alphabet without padding.
  EXPECT_EQ(witness_edits::payload_hash(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  EXPECT_EQ(witness_edits::payload_hash("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

TEST(FaultProxy, ReplayAnswersAnEarlierReplyOfTheRoute) {
  Upstream upstream;
  FaultProxy proxy(upstream.server.url());
  const auto replay = proxy.add_rule({.method = "GET", .path_prefix = "/witness/"}, FaultProxy::Replay{.index = 0});
  // Nothing to replay yet: forwarded, and kept.
  EXPECT_EQ(json::parse(get(proxy.port(), "/witness/w1?afterSequence=0").body)["read"], 1);
  proxy.remove_rule(replay);
  EXPECT_EQ(json::parse(get(proxy.port(), "/witness/w1?afterSequence=2").body)["read"], 2);
  proxy.add_rule({.method = "GET", .path_prefix = "/witness/"}, FaultProxy::Replay{.index = 0});
  EXPECT_EQ(json::parse(get(proxy.port(), "/witness/w1?afterSequence=2").body)["read"], 1);
  EXPECT_EQ(upstream.page_reads, 2);
}

TEST(FaultProxy, UnreachableUpstreamIsABadGateway) {
  // A port bound but not listening refuses connections, and no other socket (the proxy's) can take it.
  asio::io_context io;
  tcp::acceptor refusing(io);
  refusing.open(tcp::v4());
  refusing.bind({asio::ip::make_address("127.0.0.1"), 0});
  FaultProxy proxy("http://127.0.0.1:" + std::to_string(refusing.local_endpoint().port()));
  EXPECT_EQ(get(proxy.port(), "/witness/w1").status, 502u);
  EXPECT_THROW(FaultProxy("https://127.0.0.1:1"), std::invalid_argument);
}

}  // namespace
}  // namespace test_support
