#include "bridge_io.hpp"

#include <base/look_for.hpp>

#include <boost/asio/executor_work_guard.hpp>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace host::detail {
namespace net = boost::asio;

namespace {

// After a page's message the thread looks for the next work for this long before it sleeps: the
// message's answer (and the page's next call) usually follows closely, and waking a sleeping thread
// costs more than looking.
constexpr auto kLookForNextWork = std::chrono::microseconds(50);

// Set by expect_follow_up, on the bridge's thread only.
thread_local bool follow_up_expected = false;
// How long exit waits for a handler still running on the thread.
constexpr auto kExitWait = std::chrono::seconds(1);

struct BridgeIo {
  net::io_context io{1};
  std::thread::id thread_id;
  std::mutex mutex;
  std::condition_variable ended_signal;
  bool ended = false;
};

void run(BridgeIo& bridge) {
  pthread_setname_np(pthread_self(), "bridge-io");
  auto& io = bridge.io;
  auto work = net::make_work_guard(io);
  const auto more_work = [&] { return io.poll() > 0 || io.stopped(); };
  while (!io.stopped()) {
    io.run_one();
    if (!std::exchange(follow_up_expected, false)) continue;
    // Each time more work has run, the thread looks again for as long.
    while (base::look_for(kLookForNextWork, more_work) && !io.stopped()) {
    }
    follow_up_expected = false;
  }
  std::lock_guard lock(bridge.mutex);
  bridge.ended = true;
  bridge.ended_signal.notify_all();
}

BridgeIo* start_bridge();

BridgeIo& the_bridge() {
  static BridgeIo* const bridge = start_bridge();  // never freed: page handles may be let go of at any time
  return *bridge;
}

// Runs before the static objects built earlier (the I/O library's among them) are destroyed. The thread
// is left to the process's end when exit comes from the thread itself or a handler does not return.
void stop_at_exit() {
  auto& bridge = the_bridge();
  bridge.io.stop();
  if (std::this_thread::get_id() == bridge.thread_id) return;
  std::unique_lock lock(bridge.mutex);
  bridge.ended_signal.wait_for(lock, kExitWait, [&] { return bridge.ended; });
}

BridgeIo* start_bridge() {
  auto* bridge = new BridgeIo();
  std::thread thread([bridge] { run(*bridge); });
  bridge->thread_id = thread.get_id();
  thread.detach();
  std::atexit(stop_at_exit);
  return bridge;
}

}  // namespace

net::io_context& bridge_io() { return the_bridge().io; }

void expect_follow_up() { follow_up_expected = true; }

}  // namespace host::detail
