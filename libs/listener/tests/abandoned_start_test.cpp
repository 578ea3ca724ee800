// A listener start given up while it waits on the provider (the session stops while connecting): every
// socket it opened is closed, no task of it runs on (nothing holds the listener any more), and no
// connection error is reported for it.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <actor/detail/core.hpp>
#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <tessarin-client/adapter/wisprflow.hpp>
#include <test-support/loopback_ws.hpp>

#include "listener/live_dispatch.hpp"

namespace listener {
namespace {

using namespace std::chrono_literals;
namespace tc = tessarin_client;
using test_support::LoopbackWsServer;
using test_support::UpgradeAnswer;

struct AbandonCase {
  const char* name;
  std::string model;
  std::size_t accepted;  // upgrades answered before the one left waiting
};

class AbandonedStart : public ::testing::TestWithParam<AbandonCase> {
 protected:
  async::Runtime runtime_{async::Runtime::Options{.threads = 2}};
};

TEST_P(AbandonedStart, LeavesNoSocketNoTaskAndReportsNothing) {
  const auto& c = GetParam();
  // The upgrades before the last are accepted; the last is never answered.
  LoopbackWsServer server({}, [accepted = c.accepted](std::size_t attempt, const auto&) {
    return attempt <= accepted ? UpgradeAnswer{} : UpgradeAnswer{UpgradeAnswer::Kind::silence};
  });
  auto reported = std::make_shared<std::vector<std::string>>();
  auto reported_mutex = std::make_shared<std::mutex>();
  DispatchOptions options;
  options.report_error = [reported, reported_mutex](const std::string&, const std::string& message) {
    std::lock_guard lock(*reported_mutex);
    reported->push_back(message);
  };
  ListenerArgs args;
  args.session_id = "abandoned";
  args.base_url = server.url("/v1");
  args.model = c.model;
  args.api_key = listener_core::ApiKey("key");
  args.start_offset_secs = 0;
  args.transcription_mode = listener_core::TranscriptionMode::live;
  // A listener that never runs: only who still holds it matters.
  auto core = std::make_shared<actor::detail::Core<ListenerMsg>>(std::nullopt, runtime_.executor());
  std::weak_ptr<actor::detail::Core<ListenerMsg>> held = core;
  ListenerRef self(std::move(core));

  const std::size_t sockets = c.accepted + 1;
  auto start = async::spawn(runtime_.executor(), spawn_listen_stream(std::move(args), std::move(self), options));
  ASSERT_TRUE(server.wait_for_requests(sockets));
  ASSERT_TRUE(server.wait_for_connections(sockets));
  start.cancel();
  auto outcome = runtime_.block_on(async::timeout(10s, start.join()));
  ASSERT_TRUE(outcome.has_value()) << "the start did not stop";
  ASSERT_FALSE(outcome->has_value()) << "the start ended as if it had not been given up";
  EXPECT_EQ(outcome->error().kind, async::JoinError::Kind::cancelled);
  EXPECT_TRUE(server.wait_for_ended_connections(sockets)) << server.ended_connections() << " of " << sockets;
  for (int i = 0; i < 500 && !held.expired(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(held.expired()) << "something still holds the listener";
  std::lock_guard lock(*reported_mutex);
  EXPECT_TRUE(reported->empty()) << reported->front();
}

INSTANTIATE_TEST_SUITE_P(Cases, AbandonedStart,
                         ::testing::Values(AbandonCase{"UpgradeUnanswered", "nova-3", 0},
                                           AbandonCase{"SplitSecondUpgradeUnansweredFirstOpen", "flux-general-en", 1},
                                           AbandonCase{"SplitBothUpgradesUnanswered", "flux-general-en", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A provider that wants its first message acknowledged: the start given up while the fake holds the
// acknowledgement back closes the socket.
TEST(AbandonedOpen, WhileTheFirstMessageAwaitsItsAcknowledgementClosesTheSocket) {
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  tc::LiveSessionOptions options;
  options.builder.api_base = server.url("/");
  options.builder.api_key = "key";
  options.retry = tc::kListenerRetryPolicy;
  auto factory = [](const tessarin_interface::ListenParams&, std::uint8_t) {
    tc::LiveConnectionParts parts;
    parts.adapter = std::make_shared<tc::wisprflow::WisprflowLiveAdapter>();
    parts.parse = [](std::string_view) { return std::vector<tessarin_interface::StreamResponse>{}; };
    parts.initial_message = ws_client::Message::text(R"({"type":"auth"})");
    return parts;
  };
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(kAudioQueueCapacity);
  auto open = async::spawn(runtime.executor(), tc::open_single_channel(options, factory, std::move(rx)));
  ASSERT_TRUE(server.wait_for_received(1));  // the first message is out, no acknowledgement comes
  open.cancel();
  auto outcome = runtime.block_on(async::timeout(10s, open.join()));
  ASSERT_TRUE(outcome.has_value()) << "the open did not stop";
  EXPECT_FALSE(outcome->has_value());
  EXPECT_TRUE(server.wait_for_ended_connections(1));
  EXPECT_FALSE(tx.try_send(std::make_shared<const std::string>("ab")));  // nobody reads the audio queue
}

}  // namespace
}  // namespace listener
