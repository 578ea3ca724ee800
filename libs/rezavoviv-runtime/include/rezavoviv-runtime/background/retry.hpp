#pragma once
// The background loop's timing rules: the back-off of a failing pass and the delay of the next
// regular pass after a finished one.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "async/clock.hpp"
#include "rezavoviv/network_results.hpp"

namespace rezavoviv_runtime {

inline constexpr async::Duration kMaxRetryBase = std::chrono::seconds(300);
inline constexpr async::Duration kShortRecheck = std::chrono::milliseconds(200);

// A uniform draw from [0, 1).
using UniformDraw = std::function<double()>;
UniformDraw default_uniform_draw();

// Exponential back-off, made afresh for each pass sequence: the first base is the interval (not
// capped), each later one the previous doubled while below 300 s, then at most 300 s; the wait is the
// base plus the base times a uniform draw. `max_retries` delays, then none.
class RetryPolicy {
 public:
  RetryPolicy(async::Duration interval, std::uint64_t max_retries, UniformDraw draw);
  std::optional<async::Duration> next_delay();

 private:
  async::Duration base_;
  std::uint64_t left_;
  bool first_ = true;
  UniformDraw draw_;
};

// When the next regular pass is due after a finished one: the interval, or 200 ms while the result is
// not in sync without a failure, or while changes stay unsent after anything but a good send.
async::Duration next_sync_delay(const rezavoviv::NetworkResult& result, bool unsent, async::Duration interval);

// The `retry_after` field: "1.5s", "30s", "250ms".
std::string format_retry_after(async::Duration delay);

}  // namespace rezavoviv_runtime
