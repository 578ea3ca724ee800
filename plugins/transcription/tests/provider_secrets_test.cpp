// A provider that echoes the session's key, end to end: a live session on a loopback provider that
// answers with an error message holding the key, then closes a connection with the key as its reason,
// then refuses an upgrade with the key in the body. Everything the page is sent and everything logged
// is searched for the key.
#include "transcription-plugin/plugin.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <test-support/loopback_ws.hpp>
#include <test-support/temp_dir.hpp>

#include "fakes.hpp"  // listener-core's scripted session children

namespace transcription_plugin {
namespace {

namespace lc = listener_core;
using namespace std::chrono_literals;
using test_support::FakeFrame;
using test_support::LoopbackWsServer;
using test_support::UpgradeAnswer;

constexpr const char* kKey = "sk-live-9f8e7d6c5b4a";

struct PageEvents {
  std::mutex mutex;
  std::vector<std::string> texts;  // "<event name> <payload>"
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return texts;
  }
};

// Lets the paused clock run in steps of 100 ms, with short real-time pauses between, until `done` holds.
// The steps are small so that a loaded machine (a sanitizer build beside other work) still connects to
// the loopback provider well within the listener's connect timeout.
template <class F>
bool run_clock_until(F done) {
  for (int i = 0; i < 10000 && !done(); ++i) {
    std::this_thread::sleep_for(10ms);
    async::Clock::global().advance(100ms);
  }
  return done();
}

TEST(ProviderSecrets, AKeyTheProviderEchoesReachesNeitherThePageNorTheLog) {
  const std::string key = kKey;
  async::testing::PausedClock paused;
  lc::testing::LogCapture log;
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  LoopbackWsServer provider({}, [key](std::size_t attempt, const auto&) {
    UpgradeAnswer answer;
    if (attempt == 1) {
      answer.on_open = {FakeFrame::text(R"({"type":"Error","error_code":500,"error_message":"the key )" + key +
                                        R"( was refused","provider":"deepgram"})")};
    } else if (attempt == 2) {
      answer.on_open = {FakeFrame::close(4001, "bad key " + key)};
    } else if (attempt == 3) {
      answer = UpgradeAnswer::refuse(503, "unavailable for key " + key);
    }
    return answer;  // later: accepted, and silent
  });

  auto page = std::make_shared<PageEvents>();
  CaptureRuntimeHooks hooks;
  hooks.emit = [page](std::string_view name, std::string payload) {
    std::lock_guard lock(page->mutex);
    page->texts.push_back(std::string(name) + " " + payload);
  };
  test_support::TempDir dir;
  hooks.vault_dir = [path = dir.path()] { return path; };
  auto capture = std::make_shared<CaptureRuntime>(std::move(hooks), LiveTranscriptStore{}, SessionMicIsolation{},
                                                  AudioCleanupStatus{}, MediaPauseEnabled{});
  auto world = std::make_shared<lc::testing::FakeWorld>();
  auto children = with_live_listener(*lc::testing::make_children(world, false), listener::DispatchOptions{}, capture);

  const std::string id = "echo";
  auto spawn = lc::testing::live_session_args(id, provider.url("/v1"), capture, children, dir.path());
  spawn.args.params.api_key = lc::ApiKey(key);
  auto supervisor = runtime.block_on(actor::spawn(lc::session_supervisor_name(id), lc::SessionSupervisor{}, spawn));
  ASSERT_TRUE(supervisor) << supervisor.error().to_string();

  // Three failures, each followed by a retry; the fourth listener runs.
  ASSERT_TRUE(run_clock_until([&] {
    return provider.requests().size() == 4 && log.named("listener_reconnected").size() == 2;
  })) << provider.requests().size();
  (void)supervisor->actor.cast(lc::SupervisorStop{});
  ASSERT_TRUE(run_clock_until([&] { return supervisor->actor.is_stopped(); }));

  const auto events = page->snapshot();
  std::size_t redacted = 0;
  for (const auto& text : events) {
    EXPECT_EQ(text.find(key), std::string::npos) << text;
    if (text.find("[redacted]") != std::string::npos) ++redacted;
  }
  // The provider's texts did reach the page, without the key: the error message (as a connection
  // error and a degraded state), the close reason, the refusal.
  EXPECT_GE(redacted, 4u) << [&] {
    std::string all;
    for (const auto& text : events) all += text + "\n";
    return all;
  }();
  for (const auto& event : log.all()) {
    for (const auto& field : event.fields) {
      EXPECT_EQ(base::log::format_value(field.value).find(key), std::string::npos) << event.name;
    }
  }
}

}  // namespace
}  // namespace transcription_plugin
