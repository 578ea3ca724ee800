#include "bridge_io.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace host::detail {
namespace net = boost::asio;

namespace {

// After each piece of work the thread looks for the next for this long before it sleeps: a page's next
// call usually follows the answer closely, and waking a sleeping thread costs more than looking.
constexpr auto kLookForNextWork = std::chrono::microseconds(50);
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
  while (!io.stopped()) {
    io.run_one();
    auto until = std::chrono::steady_clock::now() + kLookForNextWork;
    while (!io.stopped() && std::chrono::steady_clock::now() < until) {
      if (io.poll() > 0)
        until = std::chrono::steady_clock::now() + kLookForNextWork;
      else
        std::this_thread::yield();
    }
  }
  std::lock_guard lock(bridge.mutex);
  bridge.ended = true;
  bridge.ended_signal.notify_all();
}

BridgeIo* the_bridge = nullptr;

// Runs before the static objects built earlier (the I/O library's among them) are destroyed. The thread
// is left to the process's end when exit comes from the thread itself or a handler does not return.
void stop_at_exit() {
  the_bridge->io.stop();
  if (std::this_thread::get_id() == the_bridge->thread_id) return;
  std::unique_lock lock(the_bridge->mutex);
  the_bridge->ended_signal.wait_for(lock, kExitWait, [] { return the_bridge->ended; });
}

}  // namespace

net::io_context& bridge_io() {
  static BridgeIo* const bridge = [] {
    the_bridge = new BridgeIo();  // never freed: page handles may be let go of at any time
    std::thread thread([] { run(*the_bridge); });
    the_bridge->thread_id = thread.get_id();
    thread.detach();
    std::atexit(stop_at_exit);
    return the_bridge;
  }();
  return bridge->io;
}

}  // namespace host::detail
