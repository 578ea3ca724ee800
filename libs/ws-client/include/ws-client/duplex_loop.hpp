#pragma once
// The send loop of one open socket: the only writer for the rest of the session. It sends the initial
// message, then each outgoing message in turn, a keep-alive copy after every idle interval, the
// finalize messages when asked (once the outgoing stream has ended, or 2 s after the request: what was
// queued before them goes first), waits a short grace for the response stream to end, and closes.
// It reports a failed send once, as Connection on the error channel, and its end by dropping that
// channel's sender. Every send and the close are bounded by 10 s and by the response stream's end
// signal; past either the connection is dropped.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "async/mpsc.hpp"
#include "async/oneshot.hpp"
#include "ws-client/error.hpp"
#include "ws-client/socket.hpp"

namespace ws_client {

// What runs once an outgoing message's send is over: the send loop lets go of it right after the send
// finished (written, failed or cut short), and a message dropped unsent (the loop ended, the outgoing
// queue went) lets go of it with the message. Move-only; it holds a reference to what it runs on and
// allocates nothing.
class AfterWrite {
 public:
  AfterWrite() = default;
  AfterWrite(std::shared_ptr<void> target, void (*run)(void*) noexcept) : target_(std::move(target)), run_(run) {}
  AfterWrite(AfterWrite&& other) noexcept
      : target_(std::move(other.target_)), run_(std::exchange(other.run_, nullptr)) {}
  AfterWrite& operator=(AfterWrite&& other) noexcept {
    if (this != &other) {
      run();
      target_ = std::move(other.target_);
      run_ = std::exchange(other.run_, nullptr);
    }
    return *this;
  }
  ~AfterWrite() { run(); }

  explicit operator bool() const { return run_ != nullptr; }
  // Runs it now, once.
  void run() noexcept {
    if (auto f = std::exchange(run_, nullptr)) f(target_.get());
    target_.reset();
  }

 private:
  std::shared_ptr<void> target_;
  void (*run_)(void*) noexcept = nullptr;
};

// An outgoing message and what runs once it is written.
struct OutgoingMessage {
  Message message;
  AfterWrite after_write;
};

struct KeepAlive {
  Message message;
  std::chrono::nanoseconds interval = std::chrono::seconds(5);
};

// The loop's source of outgoing messages; nullopt is its end. Cancelling next() takes nothing.
class OutgoingStream {
 public:
  virtual ~OutgoingStream() = default;
  virtual async::Task<std::optional<Message>> next() = 0;
  // The next message with what runs once it is written (what the loop reads); by default nothing runs.
  virtual async::Task<std::optional<OutgoingMessage>> next_outgoing();
};

// An outgoing stream over a channel receiver, turning each item into its message as the loop takes it.
// `Encode` gives a Message, or an OutgoingMessage for an item that carries what runs after its write.
template <class T, class Encode>
class ChannelOutgoing final : public OutgoingStream {
 public:
  ChannelOutgoing(async::MpscReceiver<T> receiver, Encode encode)
      : receiver_(std::move(receiver)), encode_(std::move(encode)) {}
  async::Task<std::optional<Message>> next() override {
    auto item = co_await receiver_.recv();
    if (!item) co_return std::nullopt;
    if constexpr (kCarriesAfterWrite) {
      auto outgoing = encode_(std::move(*item));
      co_return std::move(outgoing.message);
    } else {
      co_return encode_(std::move(*item));
    }
  }
  async::Task<std::optional<OutgoingMessage>> next_outgoing() override {
    auto item = co_await receiver_.recv();
    if (!item) co_return std::nullopt;
    // Named before co_return: g++ 12 mishandles temporaries built in the returned value.
    if constexpr (kCarriesAfterWrite) {
      auto outgoing = encode_(std::move(*item));
      co_return outgoing;
    } else {
      OutgoingMessage outgoing{encode_(std::move(*item)), {}};
      co_return outgoing;
    }
  }

 private:
  static constexpr bool kCarriesAfterWrite = std::is_same_v<std::invoke_result_t<Encode&, T>, OutgoingMessage>;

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
// How long a finalize request waits for the outgoing stream to end before it is sent regardless.
inline constexpr std::chrono::seconds duplex_finalize_wait{2};
inline constexpr std::chrono::seconds duplex_send_limit{10};

async::Task<void> ws_duplex_loop(std::optional<Message> initial_message, std::shared_ptr<WsSink> sink,
                                 std::optional<KeepAlive> keep_alive, async::MpscSender<WsClientError> errors,
                                 std::unique_ptr<OutgoingStream> outgoing,
                                 async::MpscReceiver<FinalizeRequest> finalize_requests,
                                 async::OneshotReceiver<EndSignal> end_signal);

}  // namespace ws_client
