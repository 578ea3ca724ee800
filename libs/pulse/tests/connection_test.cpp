#include "pulse/connection.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include <test-support/pulse_server.hpp>
#include <test-support/scoped_env.hpp>

#include <gtest/gtest.h>

namespace pulse {
namespace {

TEST(PulseConnection, ListsSinksSourcesAndSwitchesDefaults) {
  test_support::PulseServer server;
  server.add_null_sink("second", "Second");
  auto connection = Connection::open("brevanto-test");
  ASSERT_TRUE(connection) << connection.error();
  auto& pulse = **connection;
  auto sinks = pulse.sinks();
  ASSERT_TRUE(sinks) << sinks.error();
  ASSERT_EQ(sinks->size(), 2u);
  EXPECT_EQ((*sinks)[0].name, "speakers");
  EXPECT_EQ((*sinks)[0].description, "Speakers");
  EXPECT_EQ((*sinks)[0].monitor_source, "speakers.monitor");
  EXPECT_EQ((*sinks)[0].driver, "module-null-sink.c");
  ASSERT_TRUE((*sinks)[0].volume);
  EXPECT_FLOAT_EQ(*(*sinks)[0].volume, 1.0f);
  auto sources = pulse.sources();
  ASSERT_TRUE(sources);
  ASSERT_EQ(sources->size(), 2u);
  EXPECT_TRUE((*sources)[0].is_monitor);
  ASSERT_TRUE(pulse.set_default_sink("second"));
  EXPECT_EQ(pulse.server_info()->default_sink, "second");
  auto refused = pulse.set_default_sink("no-such-sink");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No such entity");
}

// A wait without a time limit on an idle connection ends only through the flag and wake(): set before
// the call, while the loop prepares, or while it polls. A lost wake-up hangs here.
TEST(PulseConnection, AnUnlimitedWaitEndsOnceInterruptedWhenever) {
  test_support::PulseServer server;
  auto connection = Connection::open("brevanto-test");
  ASSERT_TRUE(connection) << connection.error();
  auto& pulse = **connection;
  const std::atomic<bool> already{true};
  EXPECT_TRUE(pulse.iterate_until_interrupted(already));
  for (int round = 0; round < 300; ++round) {
    std::atomic<bool> interrupted{false};
    std::thread interrupter([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(round % 30 * 20));
      interrupted = true;
      pulse.wake();
    });
    while (!interrupted.load()) ASSERT_TRUE(pulse.iterate_until_interrupted(interrupted));
    interrupter.join();
  }
  EXPECT_TRUE(pulse.healthy());
  EXPECT_TRUE(pulse.server_info());  // the loop still serves the connection
}

// Recorders of a device source and of a monitor are listed with their source and the process that
// holds them. Their streams appear a moment after the processes start: the listing is asked again
// after each batch of server events until both are there.
TEST(PulseConnection, ListsSourceOutputsWithTheirProcesses) {
  test_support::PulseServer server;
  server.add_pipe_source("mic", "Microphone");
  auto connection = Connection::open("brevanto-test");
  ASSERT_TRUE(connection) << connection.error();
  auto& pulse = **connection;
  auto mic_recorder = test_support::spawn_process({"parec", "-d", "mic", "--raw", "/dev/null"});
  auto monitor_recorder = test_support::spawn_process({"parec", "-d", "speakers.monitor", "--raw", "/dev/null"});
  std::vector<SourceOutputInfo> outputs;
  // A busy machine can take seconds to start the recorders: the wait is bounded by time, not passes.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (outputs.size() < 2 && std::chrono::steady_clock::now() < give_up) {
    auto listed = pulse.source_outputs();
    ASSERT_TRUE(listed) << listed.error();
    outputs = *listed;
    if (outputs.size() < 2) pulse.iterate(Duration(20));
  }
  ASSERT_EQ(outputs.size(), 2u);
  auto sources = pulse.sources();
  ASSERT_TRUE(sources);
  auto source_named = [&](std::uint32_t index) {
    for (const auto& source : *sources)
      if (source.index == index) return source.name;
    return std::string("?");
  };
  std::map<std::string, SourceOutputInfo> by_source;
  for (const auto& output : outputs) by_source[source_named(output.source)] = output;
  ASSERT_TRUE(by_source.count("mic") && by_source.count("speakers.monitor"));
  EXPECT_EQ(by_source["mic"].process_id, mic_recorder.pid());
  EXPECT_EQ(by_source["mic"].process_binary, "pacat");  // parec is pacat under another name
  EXPECT_TRUE(by_source["mic"].application_name);
  EXPECT_FALSE(by_source["mic"].corked);
  EXPECT_EQ(by_source["speakers.monitor"].process_id, monitor_recorder.pid());
}

TEST(PulseConnection, ConnectingWhereNoServerRunsSaysSo) {
  test_support::TempDir dir;
  test_support::ScopedEnv env;
  std::filesystem::create_directories(dir.path() / "runtime");
  // An address without a socket, and the default address in a runtime folder without one.
  for (const auto& [server, runtime] : {std::pair<std::optional<std::string>, std::string>{"unix:" + (dir.path() / "none").string(), "/nowhere"},
                                        {std::nullopt, (dir.path() / "runtime").string()}}) {
    if (server) env.set("PULSE_SERVER", *server);
    else env.unset("PULSE_SERVER");
    env.set("XDG_RUNTIME_DIR", runtime);
    auto connection = Connection::open("brevanto-test", Duration(2000));
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), kServerNotRunning) << server.value_or("the default address");
  }
}

}  // namespace
}  // namespace pulse
