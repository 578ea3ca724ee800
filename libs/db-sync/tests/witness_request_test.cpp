// The witness client against the sync relay (in process, on a temp folder) with a FaultProxy in front
// for the faults.
#include <gtest/gtest.h>

#include "relay_witness.hpp"

namespace db_sync {
namespace {

using test_support::FaultProxy;
using namespace std::chrono_literals;
using WitnessRequestTest = RelayWitnessTest;

TEST_F(WitnessRequestTest, PublishesReadsAndWaitsWithTheBearerToken) {
  auto empty = read();
  ASSERT_TRUE(empty.has_value()) << empty.error().message;
  EXPECT_FALSE(empty->initialized);
  publish_events(3);
  auto page = read(0, 2);
  ASSERT_TRUE(page.has_value()) << page.error().message;
  EXPECT_TRUE(page->initialized);
  EXPECT_EQ(page->head_sequence, 3u);
  EXPECT_EQ(page->through_sequence, 2u);
  ASSERT_EQ(page->events.size(), 2u);
  EXPECT_EQ(page->events[1].payload, "payload-1");
  auto waited = run(witness_wait(client_, 1, CancelSignal{}));
  ASSERT_TRUE(waited.has_value()) << waited.error().message;
  EXPECT_EQ(waited->head_sequence, 3u);

  const auto sent = proxy_->requests();
  ASSERT_EQ(sent.size(), 4u);
  const std::string base = "/witness/" + account_.id;
  EXPECT_EQ(sent[0].target, base + "?afterSequence=0");
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[1].body.substr(0, 30), R"({"initialize":true,"events":[{)");
  EXPECT_EQ(sent[2].target, base + "?afterSequence=0&throughSequence=2");
  EXPECT_EQ(sent[3].target, base + "/wait?afterSequence=1");
  for (const auto& request : sent) EXPECT_EQ(request.header("Authorization"), "Bearer " + account_.token);
}

TEST_F(WitnessRequestTest, FaultsEndWithTheirOwnError) {
  publish_events(1);
  const std::string too_large = "E2EE witness response is too large";
  const std::string invalid = "E2EE witness read response is invalid";
  struct Case {
    const char* name;
    FaultProxy::Action action;
    std::string error;  // empty: the page reads
    std::size_t requests = 1;
  };
  const std::vector<Case> cases = {
      {"500 with a body that is no JSON", FaultProxy::Answer{.status = 500, .body = "<html>oops</html>"},
       "E2EE witness read was rejected with status 500 Internal Server Error"},
      {"a redirect is not followed", FaultProxy::Answer{.status = 302}, "E2EE witness read was rejected with status 302 Found"},
      {"404", FaultProxy::Answer{.status = 404}, "E2EE witness read was rejected with status 404 Not Found"},
      {"an extra key", FaultProxy::Rewrite{test_support::witness_edits::add_key("extra", 1)}, invalid},
      {"headSequence as a float", FaultProxy::Rewrite{[](auto& j) { j["headSequence"] = 1.0; }}, invalid},
      {"an empty object", FaultProxy::Rewrite{[](auto& j) { j = nlohmann::ordered_json::object(); }}, invalid},
      {"a declared length of 64 MiB + 1", FaultProxy::Oversize{}, too_large},
      {"exactly 64 MiB", FaultProxy::Oversize{.size = 64ull * 1024 * 1024}, ""},
      {"cut mid-body", FaultProxy::Cut{.bytes = 20}, "E2EE witness request failed: "},
      {"dropped", FaultProxy::Drop{}, "E2EE witness request failed: "},
      {"four 429s", FaultProxy::Answer{.status = 429, .retry_after = "1"},
       "E2EE witness read was rejected with status 429 Too Many Requests", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = requests();
    const auto rule = on_read(c.action);
    const auto started = async::Clock::global().now();
    auto page = read();
    proxy_->remove_rule(rule);
    if (c.error.empty()) {
      EXPECT_TRUE(page.has_value()) << page.error().message;
    } else {
      ASSERT_FALSE(page.has_value());
      EXPECT_EQ(page.error().message.substr(0, c.error.size()), c.error) << page.error().message;
    }
    EXPECT_EQ(requests() - before, c.requests);
    if (c.requests == 4) {
      EXPECT_EQ(elapsed_seconds(started), 6);  // three sleeps of 1 + 1 s
    }
  }
}

TEST_F(WitnessRequestTest, RetriesAfterTooManyRequests) {
  publish_events(1);
  on_read(FaultProxy::Answer{.status = 429, .retry_after = "+7"}, 2);
  const auto started = async::Clock::global().now();
  const auto before = requests();
  auto page = read();
  ASSERT_TRUE(page.has_value()) << page.error().message;
  EXPECT_EQ(page->head_sequence, 1u);
  EXPECT_EQ(elapsed_seconds(started), 16);  // two sleeps of 7 + 1 s
  EXPECT_EQ(requests() - before, 3u);
  // A 429 whose body is declared over the cap ends at once, without a sleep.
  proxy_->clear_rules();
  proxy_->add_rule({.method = "GET", .path_prefix = "/witness/", .times = 1}, FaultProxy::Answer{.status = 429});
  on_read(FaultProxy::Oversize{});
  // (the first rule answers 429 once, then the oversized page follows the retry)
  auto too_large = read();
  EXPECT_EQ(too_large.error().message, "E2EE witness response is too large");
}

TEST_F(WitnessRequestTest, CancellationEndsEveryWait) {
  // Set before the start: nothing is sent.
  CancelSignal already;
  already.cancel();
  EXPECT_EQ(read(0, std::nullopt, already).error(), witness_cancelled_error());
  EXPECT_EQ(requests(), 0u);

  // Set during the retry sleep (30 s without Retry-After).
  on_read(FaultProxy::Answer{.status = 429});
  CancelSignal during_sleep;
  auto sleeping = run([](const WitnessClient& client, CancelSignal cancel) -> async::Task<WitnessResult<ReadPage>> {
    auto canceller = [](CancelSignal signal) -> async::Task<void> {
      co_await async::sleep(5s);
      signal.cancel();
    };
    auto handle = async::spawn(canceller(cancel));
    auto page = co_await witness_read_page(client, 0, std::nullopt, cancel);
    co_await handle.join();
    co_return page;
  }(client_, during_sleep));
  EXPECT_EQ(sleeping.error(), witness_cancelled_error());
  EXPECT_EQ(requests(), 1u);
  proxy_->clear_rules();

  // Set while the service holds the request.
  on_read(FaultProxy::Stall{});
  CancelSignal stalled;
  std::thread cancel_later([&] {
    while (requests() < 2) std::this_thread::yield();
    stalled.cancel();
  });
  async::Runtime runtime(async::Runtime::Options{.threads = 1, .blocking_threads = 2});
  auto held = runtime.block_on(witness_read_page(client_, 0, std::nullopt, stalled));
  cancel_later.join();
  EXPECT_EQ(held.error(), witness_cancelled_error());
}

}  // namespace
}  // namespace db_sync
