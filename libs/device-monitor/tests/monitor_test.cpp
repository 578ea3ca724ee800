#include "device-monitor/monitor.hpp"

#include <async/clock.hpp>
#include <async/testing.hpp>
#include <future>
#include <test-support/pulse_server.hpp>

#include <gtest/gtest.h>

namespace device_monitor {
namespace {

using namespace std::chrono_literals;

TEST(DebounceQueue, DeliversEachKindAfterItsQuietPeriod) {
  const async::TimePoint t0{};
  DebounceQueue q(1s);
  for (auto at : {0ms, 300ms, 600ms}) EXPECT_TRUE(q.insert(t0 + at, DefaultInputChanged{}).empty());
  EXPECT_TRUE(q.take_due(t0 + 1599ms).empty());
  EXPECT_EQ(q.take_due(t0 + 1600ms), std::vector<DeviceEvent>{DefaultInputChanged{}});

  q.insert(t0 + 2s, DefaultOutputChanged{true});
  q.insert(t0 + 2500ms, DefaultOutputChanged{false});
  EXPECT_EQ(q.take_due(t0 + 10s), std::vector<DeviceEvent>{DefaultOutputChanged{false}});

  q.insert(t0 + 20s, DefaultInputChanged{});
  q.insert(t0 + 20400ms, DeviceListChanged{});
  EXPECT_EQ(q.take_due(t0 + 21s), std::vector<DeviceEvent>{DefaultInputChanged{}});
  EXPECT_EQ(q.take_due(t0 + 21400ms), std::vector<DeviceEvent>{DeviceListChanged{}});
}

// An event arriving after another kind's entry fell due sends that entry instead of dropping it.
TEST(DebounceQueue, AnInsertSendsDueEntriesOfOtherKindsFirst) {
  const async::TimePoint t0{};
  DebounceQueue q(1s);
  q.insert(t0, DeviceListChanged{});
  EXPECT_EQ(q.insert(t0 + 1500ms, DefaultInputChanged{}), std::vector<DeviceEvent>{DeviceListChanged{}});
  EXPECT_EQ(q.next_deadline(), t0 + 2500ms);
}

struct ScriptedWatcher {
  std::shared_ptr<EventChannel::Sender> raw;
  std::shared_ptr<std::promise<void>> ready = std::make_shared<std::promise<void>>();
  Watcher watcher() {
    return [this](StopChannel::Receiver stop, EventChannel::Sender sender) {
      raw = std::make_shared<EventChannel::Sender>(std::move(sender));
      ready->set_value();
      stop.recv();
      raw.reset();
    };
  }
};

TEST(DeviceMonitor, DebouncesOnThePausedClockAndDropsWhatIsNotDueAtStop) {
  async::testing::PausedClock paused;
  auto [sink_tx, sink_rx] = EventChannel::make(1);
  ScriptedWatcher watching;
  auto handle = start_device_monitor(std::move(sink_tx), 1s, watching.watcher());
  watching.ready->get_future().wait();
  const auto t0 = async::Clock::global().now();
  watching.raw->send(DefaultInputChanged{});
  std::this_thread::sleep_for(20ms);  // the debouncer takes it in
  async::Clock::global().advance(999ms);
  auto early = sink_rx.recv_until(async::Clock::global().now());
  EXPECT_EQ(early.first, EventChannel::Outcome::timed_out);
  async::Clock::global().advance(1ms);
  auto delivered = sink_rx.recv_until(t0 + 2s);
  ASSERT_EQ(delivered.first, EventChannel::Outcome::value);
  EXPECT_EQ(*delivered.second, DeviceEvent(DefaultInputChanged{}));

  watching.raw->send(DeviceListChanged{});
  std::this_thread::sleep_for(20ms);
  handle.stop();  // the raw channel closes with the event pending and not yet due
  auto after = sink_rx.recv_until(async::Clock::global().now());
  EXPECT_NE(after.first, EventChannel::Outcome::value);
}

TEST(DeviceMonitor, ForwarderPassesEventsOnAndEndsWithoutASink) {
  auto [sink_tx, sink_rx] = EventChannel::make(1);
  ScriptedWatcher watching;
  auto handle = start_device_monitor(std::move(sink_tx), std::nullopt, watching.watcher());
  watching.ready->get_future().wait();
  watching.raw->send(DefaultOutputChanged{true});
  EXPECT_EQ(sink_rx.recv(), DeviceEvent(DefaultOutputChanged{true}));
  sink_rx.close();
  watching.raw->send(DeviceListChanged{});  // the forwarder ends here
  handle.stop();
}

TEST(PulseDeviceMonitor, ReportsListAndDefaultChanges) {
  test_support::PulseServer server;
  auto [sink_tx, sink_rx] = EventChannel::make(1);
  auto handle = start_device_monitor(std::move(sink_tx), 1s);
  std::this_thread::sleep_for(300ms);  // subscribed
  auto next = [&]() {
    auto [outcome, event] = sink_rx.recv_until(async::Clock::global().now() + 10s);
    EXPECT_EQ(outcome, EventChannel::Outcome::value);
    return event;
  };
  const auto first = server.add_null_sink("a", "A");
  server.add_null_sink("b", "B");  // a burst: one event
  EXPECT_EQ(next(), DeviceEvent(DeviceListChanged{}));
  server.set_default_sink("b");
  // The default source, a monitor, follows the default sink: both defaults change.
  auto a = next(), b = next();
  EXPECT_TRUE(a == DeviceEvent(DefaultOutputChanged{}) || b == DeviceEvent(DefaultOutputChanged{}));  // no port: unknown
  EXPECT_TRUE(a == DeviceEvent(DefaultInputChanged{}) || b == DeviceEvent(DefaultInputChanged{}));
  server.unload_module(first);
  EXPECT_EQ(next(), DeviceEvent(DeviceListChanged{}));
  server.add_pipe_source("mic", "Mic");
  EXPECT_EQ(next(), DeviceEvent(DeviceListChanged{}));
  server.set_default_source("mic");
  EXPECT_EQ(next(), DeviceEvent(DefaultInputChanged{}));
  // Removing the default output: the list and the default change.
  const auto third = server.add_null_sink("c", "C");
  EXPECT_EQ(next(), DeviceEvent(DeviceListChanged{}));
  server.set_default_sink("c");
  EXPECT_EQ(next(), DeviceEvent(DefaultOutputChanged{}));
  server.unload_module(third);
  auto x = next(), y = next();
  EXPECT_TRUE(x == DeviceEvent(DefaultOutputChanged{}) || y == DeviceEvent(DefaultOutputChanged{}));
  EXPECT_TRUE(x == DeviceEvent(DeviceListChanged{}) || y == DeviceEvent(DeviceListChanged{}));
}

// The watcher's loop sleeps until the server sends something; the stop wakes it whenever it comes (a lost
// wake-up hangs here).
TEST(PulseDeviceMonitor, StopsWhileWaitingForTheServer) {
  test_support::PulseServer server;
  for (int round = 0; round < 20; ++round) {
    auto [sink_tx, sink_rx] = EventChannel::make(1);
    auto handle = start_device_monitor(std::move(sink_tx), 1s);
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 7 % 60));
    handle.stop();
  }
}

}  // namespace
}  // namespace device_monitor
