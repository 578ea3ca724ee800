#include "tessarin-client/live_connection.hpp"

#include <array>

#include "ws-client/redaction.hpp"

namespace tessarin_client {

async::Task<std::optional<LiveResult>> LiveResponseStream::next() {
  while (pending_.empty()) {
    auto item = co_await items_.next();
    if (!item) co_return std::nullopt;
    if (!*item) {
      pending_.emplace_back(std::unexpected(std::move(item->error())));
      break;
    }
    for (auto& response : parse_(**item)) {
      if (auto* error = std::get_if<tessarin_interface::ErrorResponse>(&response)) {
        error->error_message = ws_client::redact_secrets(error->error_message, items_.secrets());
      }
      pending_.emplace_back(std::move(response));
    }
  }
  LiveResult result = std::move(pending_.front());
  pending_.pop_front();
  co_return result;
}

ws_client::Message binary_audio_message(const AudioChunk& chunk) {
  return ws_client::binary_message_of(chunk ? std::string_view(*chunk) : std::string_view());
}

std::string interleave_two_channels(std::string_view first, std::string_view second) {
  std::string out;
  interleave_two_channels_into(first, second, out);
  return out;
}

void interleave_two_channels_into(std::string_view first, std::string_view second, std::string& out) {
  const std::size_t frames = std::max(first.size() / 2, second.size() / 2);
  out.assign(frames * 4, '\0');
  for (std::size_t j = 0; j < frames; ++j) {
    if (2 * j + 1 < first.size()) {
      out[4 * j] = first[2 * j];
      out[4 * j + 1] = first[2 * j + 1];
    }
    if (2 * j + 1 < second.size()) {
      out[4 * j + 2] = second[2 * j];
      out[4 * j + 3] = second[2 * j + 1];
    }
  }
}

async::Task<void> forward_split_channels(async::MpscReceiver<DualItem> input, async::MpscSender<OutgoingItem> first,
                                         async::MpscSender<OutgoingItem> second, AudioToMessage first_message,
                                         AudioToMessage second_message) {
  while (auto item = co_await input.recv()) {
    OutgoingItem a, b;
    if (auto* pair = std::get_if<AudioPair>(&*item)) {
      a = first_message(std::move(pair->first));
      b = second_message(std::move(pair->second));
    } else {
      a = std::get<ControlMessage>(*item);
      b = std::get<ControlMessage>(*item);
    }
    if (!co_await first.send(std::move(a))) break;
    if (!co_await second.send(std::move(b))) break;
  }
  input.close();  // the producer's next send fails; what waits in it goes with the receiver
}

namespace {

// Drains one side into its channel; the channel ends with the side. (The side comes boxed: g++ 12
// can destroy a by-value class parameter of a spawned coroutine twice.)
async::Task<void> pump(std::unique_ptr<LiveResponseStream> side, async::MpscSender<LiveResult> out, std::int32_t index,
                       async::Notify arrived, std::shared_ptr<std::array<std::atomic<bool>, 2>> ended) {
  while (auto item = co_await side->next()) {
    if (*item) tessarin_interface::set_channel_index(**item, index, 2);
    auto sent = co_await out.send(std::move(*item));
    if (!sent) break;
    arrived.notify_one();
  }
  (*ended)[static_cast<std::size_t>(index)] = true;
  arrived.notify_one();
}

}  // namespace

MergedChannelStream::MergedChannelStream(LiveResponseStream first, LiveResponseStream second) {
  std::array<LiveResponseStream*, 2> sides = {&first, &second};
  for (std::size_t i = 0; i < 2; ++i) {
    auto [tx, rx] = async::mpsc_bounded<LiveResult>(1);
    sides_[i].emplace(std::move(rx));
    auto boxed = std::make_unique<LiveResponseStream>(std::move(*sides[i]));
    auto task = pump(std::move(boxed), std::move(tx), static_cast<std::int32_t>(i), arrived_, ended_);
    pumps_[i].emplace(async::spawn(std::move(task)));
  }
}

async::Task<std::optional<LiveResult>> MergedChannelStream::next() {
  for (;;) {
    // The ends first: an item sent before a side ended is queued by the time it is looked for.
    const bool both_ended = (*ended_)[0] && (*ended_)[1];
    const std::size_t preferred = next_side_;
    for (std::size_t i : {preferred, 1 - preferred}) {
      if (auto item = sides_[i]->try_recv()) {
        next_side_ = 1 - i;
        co_return std::move(*item);
      }
    }
    if (both_ended) co_return std::nullopt;
    co_await arrived_.notified();
  }
}

}  // namespace tessarin_client
