#pragma once
// The last responses of a stream: asks the provider to finish (at most 1 s), then collects what it
// sends for 5 s, until the expected number of results marked from_finalize came, the stream ended or
// failed, or 64 responses were collected. The response the listener had not yet acknowledged heads the
// list. Never fails: every way out returns what was collected.
#include <cstdint>
#include <optional>
#include <vector>

#include <async/clock.hpp>
#include <async/task.hpp>

#include "listener/response_source.hpp"

namespace listener {

inline constexpr async::Duration kFinalizeRequestLimit = std::chrono::seconds(1);
inline constexpr async::Duration kFinalResponseWait = std::chrono::seconds(5);
inline constexpr std::size_t kFinalResponseLimit = 64;
inline constexpr std::string_view kStreamLogTarget = "listener_core::actors::listener::stream";

async::Task<std::vector<tessarin_interface::StreamResponse>> finalize_and_collect(
    std::optional<tessarin_interface::StreamResponse> pending_response, ResponseSource& responses,
    FinalizeHandle& handle, std::uint64_t started_unix_millis, double time_offset_secs);

}  // namespace listener
