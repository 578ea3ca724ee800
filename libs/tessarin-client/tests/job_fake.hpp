#pragma once
// What the file job tests share over an HTTP fake: the requests it saw as "METHOD target" lines, and
// a thread that moves the paused clock through a job's waits between polls.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "test-support/loopback_http.hpp"
#include "test-support/loopback_ws.hpp"

inline std::vector<std::string> request_targets(const test_support::LoopbackHttpServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// After each poll answered (`polls` counted by the fake's handler; its connection closed, so the
// request's own timers are gone) the job waits: moves the clock to that timer, `waits` times.
inline std::thread poll_wait_advancer(const test_support::LoopbackHttpServer& server,
                                      const std::atomic<std::size_t>& polls, std::size_t waits,
                                      const std::atomic<bool>& done) {
  return std::thread([&server, &polls, waits, &done] {
    std::size_t advanced = 0;
    while (!done && advanced < waits) {
      if (polls > advanced && server.open_connections() == 0) {
        ++advanced;
        if (!test_support::advance_clock_when_armed()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}
