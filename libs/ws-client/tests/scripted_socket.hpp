#pragma once
// In-memory socket halves for the send loop and response stream tests: the sink records what was sent
// and when (on the paused clock), and can fail or stall a send; the source plays what the test pushes.
#include <optional>
#include <vector>

#include "async/clock.hpp"
#include "async/mpsc.hpp"
#include "async/notify.hpp"
#include "ws-client/socket.hpp"

namespace ws_client::testing {

struct Sent {
  std::chrono::milliseconds at;
  Message message;  // Kind::close for the close
};

class ScriptedSink final : public WsSink {
 public:
  explicit ScriptedSink(async::TimePoint start) : start_(start) {}

  std::optional<std::size_t> fail_send;   // 1-based number of the send that fails
  std::optional<std::size_t> stall_send;  // 1-based number of the send that never finishes
  bool stall_close = false;
  std::vector<Sent> sent;
  int aborts = 0;

  async::Task<std::expected<void, TransportError>> send(Message message) override {
    const std::size_t number = ++sends_;
    if (stall_send && number == *stall_send) {
      co_await aborted_.notified();
      co_return std::unexpected(TransportError{TransportError::Kind::io, "aborted"});
    }
    if (fail_send && number == *fail_send) {
      co_return std::unexpected(TransportError{TransportError::Kind::io, "Broken pipe (os error 32)"});
    }
    sent.push_back({elapsed(), std::move(message)});
    co_return std::expected<void, TransportError>{};
  }

  async::Task<std::expected<void, TransportError>> close() override {
    if (stall_close) {
      co_await aborted_.notified();
      co_return std::unexpected(TransportError{TransportError::Kind::io, "aborted"});
    }
    sent.push_back({elapsed(), Message::close()});
    co_return std::expected<void, TransportError>{};
  }

  void abort() override {
    ++aborts;
    aborted_.notify_one();
  }

  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(async::Clock::global().now() - start_);
  }

  // "text:a@0" entries: kind, payload and time in ms.
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    for (const auto& s : sent) {
      std::string kind = s.message.kind == Message::Kind::close    ? "close"
                         : s.message.kind == Message::Kind::binary ? "bin"
                         : s.message.kind == Message::Kind::pong   ? "pong"
                                                                   : "text";
      out.push_back(kind + (s.message.payload.empty() ? "" : ":" + s.message.payload) + "@" +
                    std::to_string(s.at.count()));
    }
    return out;
  }

 private:
  async::TimePoint start_;
  std::size_t sends_ = 0;
  async::Notify aborted_;
};

class ScriptedSource final : public WsSource {
 public:
  ScriptedSource() {
    auto [tx, rx] = async::mpsc_unbounded<ReadEvent>();
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }
  void push(ReadEvent event) { (void)tx_->try_send(std::move(event)); }
  void push(Message message) { push(ReadEvent::of(std::move(message))); }
  void end() { tx_.reset(); }

  async::Task<ReadEvent> next() override {
    auto event = co_await rx_->recv();
    co_return event ? std::move(*event) : ReadEvent::ended();
  }

 private:
  std::optional<async::MpscSender<ReadEvent>> tx_;
  std::optional<async::MpscReceiver<ReadEvent>> rx_;
};

}  // namespace ws_client::testing
