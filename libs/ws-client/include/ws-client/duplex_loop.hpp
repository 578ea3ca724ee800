#pragma once
// The send loop of one open socket: the only writer for the rest of the session. It sends the initial
// message, then each outgoing message in turn, a keep-alive copy after every idle interval, the
// finalize messages when asked, waits a short grace for the response stream to end, and closes.
// It reports a failed send once, as Connection on the error channel, and its end by dropping that
// channel's sender. Every send and the close are bounded by 10 s and by the response stream's end
// signal; past either the connection is dropped.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "async/mpsc.hpp"
#include "async/oneshot.hpp"
#include "ws-client/error.hpp"
#include "ws-client/socket.hpp"

namespace ws_client {

struct KeepAlive {
  Message message;
  std::chrono::nanoseconds interval = std::chrono::seconds(5);
};

// The loop's source of outgoing messages; nullopt is its end. Cancelling next() takes nothing.
class OutgoingStream {
 public:
  virtual ~OutgoingStream() = default;
  virtual async::Task<std::optional<Message>> next() = 0;
};

// An outgoing stream over a channel receiver, turning each item into its message as the loop takes it.
template <class T, class Encode>
class ChannelOutgoing final : public OutgoingStream {
 public:
  ChannelOutgoing(async::MpscReceiver<T> receiver, Encode encode)
      : receiver_(std::move(receiver)), encode_(std::move(encode)) {}
  async::Task<std::optional<Message>> next() override {
    auto item = co_await receiver_.recv();
    if (!item) co_return std::nullopt;
    co_return encode_(std::move(*item));
  }

 private:
  async::MpscReceiver<T> receiver_;
  Encode encode_;
};

template <class T, class Encode>
std::unique_ptr<OutgoingStream> outgoing_from(async::MpscReceiver<T> receiver, Encode encode) {
  return std::make_unique<ChannelOutgoing<T, Encode>>(std::move(receiver), std::move(encode));
}

inline std::unique_ptr<OutgoingStream> outgoing_from(async::MpscReceiver<Message> receiver) {
  return outgoing_from(std::move(receiver), [](Message m) { return m; });
}

// Called once; gives the messages that end the audio.
using FinalizeRequest = std::function<std::vector<Message>()>;
using EndSignal = std::monostate;

inline constexpr std::chrono::seconds duplex_grace{5};
inline constexpr std::chrono::seconds duplex_send_limit{10};

async::Task<void> ws_duplex_loop(std::optional<Message> initial_message, std::shared_ptr<WsSink> sink,
                                 std::optional<KeepAlive> keep_alive, async::MpscSender<WsClientError> errors,
                                 std::unique_ptr<OutgoingStream> outgoing,
                                 async::MpscReceiver<FinalizeRequest> finalize_requests,
                                 async::OneshotReceiver<EndSignal> end_signal);

}  // namespace ws_client
