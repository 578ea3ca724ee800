#pragma once
// What the stream loop and the finalize loop read and control, whatever serves the stream: the
// responses (one pull at a time, also under a deadline that takes nothing when it passes) and the
// handle that asks the provider for its final results.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <async/clock.hpp>
#include <async/task.hpp>
#include <tessarin-client/live_session.hpp>
#include <tessarin-interface/stream.hpp>

namespace listener {

// One item: a response, or the stream's error rendered for the log and the listener.
using ResponseItem = std::expected<tessarin_interface::StreamResponse, std::string>;

class ResponseSource {
 public:
  virtual ~ResponseSource() = default;
  // The next item; nullopt once the stream ended.
  virtual async::Task<std::optional<ResponseItem>> next() = 0;
  // Waits, taking nothing, until an item or the end can be taken (true) or `deadline` passed (false).
  // A caller that races this wait against another loses nothing whichever wins.
  virtual async::Task<bool> ready_within(async::TimePoint deadline) = 0;
  // The item (or end) that is ready; none when nothing is.
  virtual std::optional<std::optional<ResponseItem>> take() = 0;

  // As `next`, or Elapsed when `deadline` passes first; an elapsed wait takes nothing.
  async::Task<std::expected<std::optional<ResponseItem>, async::Elapsed>> next_within(async::TimePoint deadline);
};

class FinalizeHandle {
 public:
  virtual ~FinalizeHandle() = default;
  virtual async::Task<void> request_finalize() = 0;
  // How many results marked from_finalize end the final wait; 0: never on count.
  virtual std::uint64_t expected_count() const = 0;
};

struct LiveStreamParts {
  std::unique_ptr<ResponseSource> responses;
  std::unique_ptr<FinalizeHandle> handle;
};

// An open live session as the loops' source and handle: one finalize result expected per connection.
LiveStreamParts live_stream_parts(tessarin_client::LiveSession session);

}  // namespace listener
