// Three clients of one workspace publish and read at random; every page the relay answers must pass
// the clients' own page check, heads never go back, every sequence keeps its event, and a restart of
// the relay changes no answer. (A seeded run: the same steps every time.)
#include "sync-relay/relay.hpp"
#include "sync-relay/store.hpp"

#include <async/testing.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace sync_relay {
namespace {

// The clients' check of a page, from its list of rules: empty when the page holds.
std::string page_fault(const ReadPage& page, std::uint64_t after, std::optional<std::uint64_t> through) {
  if (page.initialized != page.initialized_at.has_value()) return "initialized and initializedAt disagree";
  if (through && page.through_sequence != *through) return "throughSequence is not the requested one";
  if (!(after <= page.through_sequence && page.through_sequence <= page.head_sequence))
    return "throughSequence outside afterSequence..headSequence";
  if (!(after <= page.next_after_sequence && page.next_after_sequence <= page.through_sequence))
    return "nextAfterSequence outside afterSequence..throughSequence";
  if (!page.events.empty() && page.events.back().sequence != page.next_after_sequence)
    return "the last event is not nextAfterSequence";
  if (page.events.empty() && page.through_sequence != after) return "an empty page that skips sequences";
  std::uint64_t previous = after;
  for (const auto& event : page.events) {
    if (event.sequence <= previous || event.sequence > page.through_sequence) return "an event out of order";
    if (event.payload.empty() || event.payload.size() > kMaxPayloadBytes) return "a payload of a wrong size";
    previous = event.sequence;
  }
  return {};
}

TEST(SyncRelayProperty, RandomClientsSeeOnlyValidPagesThatARestartKeeps) {
  test_support::TempDir dir;
  auto store = Store::open(dir.path()).value();
  auto relay = std::make_unique<Relay>(*store);
  const auto account = store->add_account(std::nullopt, "").value();
  const auto base = "/witness/" + account.id;
  auto call = [&](Method method, std::string target, std::string body = {}) {
    return async::testing::run_paused(relay->handle({method, std::move(target), "Bearer " + account.token, std::move(body)}));
  };

  std::mt19937 random(72);
  auto below = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };
  std::uint64_t cursors[3] = {0, 0, 0};
  bool initialized = false;
  std::uint64_t highest_head = 0;
  std::map<std::uint64_t, std::string> events_seen;  // sequence → record id, hash and payload
  std::vector<std::string> read_targets;

  for (int step = 0; step < 600; ++step) {
    const auto client = below(3);
    if (below(3) == 0) {
      std::string body = std::string(R"({"initialize":)") + (initialized || below(4) ? "true" : "false") + R"(,"events":[)";
      const auto count = below(5);
      for (std::uint64_t i = 0; i < count; ++i) {
        // Few distinct records and hashes, so that republications happen.
        const auto record = std::to_string(below(20)), hash = std::to_string(below(3));
        body += (i ? "," : "") + std::string(R"({"recordId":"r)") + record + R"(","payloadHash":"h)" + hash +
                R"(","payload":"sealed )" + record + "/" + hash + R"("})";
      }
      body += "]}";
      const bool asked_initialize = body.starts_with(R"({"initialize":true)");
      auto reply = call(Method::post, base, body);
      if (!initialized && !asked_initialize) {
        EXPECT_EQ(reply.status, 409u);
        continue;
      }
      ASSERT_EQ(reply.status, 200u) << reply.body;
      initialized = true;
      const auto published = json::from_text<PublishResponse>(reply.body).value();
      EXPECT_GE(published.head_sequence, highest_head);
      highest_head = published.head_sequence;
      continue;
    }
    const auto after = cursors[client];
    std::optional<std::uint64_t> through;
    if (below(2)) through = after + below(highest_head - after + 3);  // sometimes above the head
    auto target = base + "?afterSequence=" + std::to_string(after);
    if (through) target += "&throughSequence=" + std::to_string(*through);
    auto reply = call(Method::get, target);
    if (through && *through > highest_head) {
      EXPECT_EQ(reply.status, 409u) << target;
      continue;
    }
    ASSERT_EQ(reply.status, 200u) << target << " " << reply.body;
    const auto page = json::from_text<ReadPage>(reply.body).value();
    EXPECT_EQ(page_fault(page, after, through), "") << target << " " << reply.body;
    EXPECT_EQ(page.head_sequence, highest_head);
    for (const auto& event : page.events) {
      const auto text = event.record_id + " " + event.payload_hash + " " + event.payload;
      auto [seen, added] = events_seen.emplace(event.sequence, text);
      EXPECT_EQ(seen->second, text) << "sequence " << event.sequence << " changed";
    }
    cursors[client] = page.next_after_sequence;
    read_targets.push_back(target);
  }
  EXPECT_GT(highest_head, 20u);
  EXPECT_GT(read_targets.size(), 200u);

  // A cursor past the head (a relay gone back) gets the head as it is, which the check refuses.
  const auto ahead = highest_head + 1;
  const auto rolled_back = json::from_text<ReadPage>(call(Method::get, base + "?afterSequence=" + std::to_string(ahead)).body);
  EXPECT_EQ(page_fault(rolled_back.value(), ahead, std::nullopt), "throughSequence outside afterSequence..headSequence");

  std::vector<std::string> before_restart;
  for (const auto& target : read_targets) before_restart.push_back(call(Method::get, target).body);
  relay.reset();
  store.reset();
  store = Store::open(dir.path()).value();
  relay = std::make_unique<Relay>(*store);
  for (std::size_t i = 0; i < read_targets.size(); ++i)
    EXPECT_EQ(call(Method::get, read_targets[i]).body, before_restart[i]) << read_targets[i];
}

}  // namespace
}  // namespace sync_relay
