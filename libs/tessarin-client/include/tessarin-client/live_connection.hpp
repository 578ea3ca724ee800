#pragma once
// The live client's connections: the response stream of one connection (provider frames through the
// adapter's parser), the audio messages and the split two-channel path (two connections opened
// together, a forwarder feeding both, and their results merged with channel stamps).
#include <cstdint>
#include <array>
#include <atomic>
#include <deque>
#include <stdexcept>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "async/mpsc.hpp"
#include "async/notify.hpp"
#include "async/select.hpp"
#include "async/task.hpp"
#include "tessarin-client/live_frames.hpp"
#include "tessarin-interface/stream.hpp"
#include "ws-client/duplex_loop.hpp"
#include "ws-client/item_stream.hpp"

namespace tessarin_client {

using LiveResult = std::expected<tessarin_interface::StreamResponse, ws_client::WsClientError>;
using LiveParseFn = std::function<std::vector<tessarin_interface::StreamResponse>(std::string_view)>;

// One connection's results: every text through the parser, in order, all results of one frame before
// the next frame is read; a socket error passes through as a failure. A provider's error message comes
// redacted of the connection's secrets, as the socket's own errors do.
class LiveResponseStream {
 public:
  LiveResponseStream(ws_client::WsItemStream items, LiveParseFn parse)
      : items_(std::move(items)), parse_(std::move(parse)) {}
  async::Task<std::optional<LiveResult>> next();

 private:
  ws_client::WsItemStream items_;
  LiveParseFn parse_;
  std::deque<LiveResult> pending_;
};

// 16-bit little-endian mono PCM of one channel, shared and never changed.
using AudioChunk = std::shared_ptr<const std::string>;
using AudioToMessage = std::function<ws_client::Message(AudioChunk)>;

// A binary frame holding the chunk (the audio message of most providers), in a payload the socket
// gave back after an earlier send.
ws_client::Message binary_audio_message(const AudioChunk& chunk);

// Frame j is the first input's sample j then the second's (0 past the shorter one's end).
std::string interleave_two_channels(std::string_view first, std::string_view second);
// The same into `out`, replacing what it held (its storage is kept).
void interleave_two_channels_into(std::string_view first, std::string_view second, std::string& out);

struct AudioPair {
  AudioChunk first, second;
  // Runs once the pair's message is written to the provider (a one-connection session), or when the pair
  // is let go of before that (split into two connections, taken by an on-device bridge, dropped).
  ws_client::AfterWrite after_write = {};
};
struct DualItem : std::variant<AudioPair, ControlMessage> {
  using variant::variant;
};

inline constexpr std::size_t kOutgoingQueueCapacity = 32;

// Moves every item of the two-channel queue into the two connections' queues (the first before the
// second, a control message into both) and ends when the input ends or either queue is closed; then
// both outgoing queues end and the input queue refuses further items.
async::Task<void> forward_split_channels(async::MpscReceiver<DualItem> input, async::MpscSender<OutgoingItem> first,
                                         async::MpscSender<OutgoingItem> second, AudioToMessage first_message,
                                         AudioToMessage second_message);

// Opens both connections at once; the first failure wins and abandons (drops) the other.
template <class T, class Err>
async::Task<std::expected<std::pair<T, T>, Err>> connect_split_pair(async::Task<std::expected<T, Err>> first,
                                                                     async::Task<std::expected<T, Err>> second) {
  auto first_task = async::spawn(std::move(first));
  auto second_task = async::spawn(std::move(second));
  auto done = co_await async::select(first_task.join(), second_task.join());
  const bool first_done = done.index() == 0;
  auto early = first_done ? std::get<0>(std::move(done)) : std::get<1>(std::move(done));
  if (!early) throw std::runtime_error("a connect task ended without a result");
  if (!*early) co_return std::unexpected(std::move(early->error()));
  // (No co_await inside a conditional expression: g++ 12 miscompiles it.)
  std::optional<std::expected<std::expected<T, Err>, async::JoinError>> joined;
  if (first_done) {
    joined.emplace(co_await second_task.join());
  } else {
    joined.emplace(co_await first_task.join());
  }
  auto& late = *joined;
  if (!late) throw std::runtime_error("a connect task ended without a result");
  if (!*late) co_return std::unexpected(std::move(late->error()));
  if (first_done) co_return std::pair<T, T>{std::move(**early), std::move(**late)};
  co_return std::pair<T, T>{std::move(**late), std::move(**early)};
}

// The two sides' results as one stream: "Results" stamped [side, 2], the sides taken in turn when both
// have items, ended once both have ended. Each side is read by a task of its own.
class MergedChannelStream {
 public:
  MergedChannelStream(LiveResponseStream first, LiveResponseStream second);
  async::Task<std::optional<LiveResult>> next();

 private:
  std::array<std::optional<async::MpscReceiver<LiveResult>>, 2> sides_;
  std::array<std::optional<async::JoinHandle<void>>, 2> pumps_;
  // Woken by a side's item or end. The sides are only ever taken from without waiting, so a
  // result is never lost between two waits.
  async::Notify arrived_;
  std::shared_ptr<std::array<std::atomic<bool>, 2>> ended_ = std::make_shared<std::array<std::atomic<bool>, 2>>();
  std::size_t next_side_ = 0;
};

}  // namespace tessarin_client
