#pragma once
// The task that carries one live stream's responses to the listener: each response (its times moved
// by the session offset, stamped with the stream's start) is handed over as a request and acknowledged
// before the next is read, so at most one response is between the loop and the listener. When the
// listener orders it to finish, the loop runs the finalize phase and returns the last responses; when
// the stream fails, ends or stays silent for 900 s it tells the listener and ends with nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <actor/actor_ref.hpp>
#include <async/clock.hpp>
#include <async/task.hpp>

#include "listener/response_source.hpp"
#include "listener/shutdown.hpp"

namespace listener {

inline constexpr async::Duration kResponseWait = std::chrono::seconds(900);
inline constexpr async::Duration kAckWait = std::chrono::seconds(1);

enum class Delivery { acknowledged, timed_out, gone };

// A response the loop hands over and keeps until it is acknowledged, without a copy: the listener takes
// it out (leaving it empty) when it handles the request, so a loop left without a reply finds it only when
// the listener never got to it.
using HeldResponse = std::shared_ptr<std::optional<tessarin_interface::StreamResponse>>;

// What the loop needs of the listener.
class StreamLoopListener {
 public:
  virtual ~StreamLoopListener() = default;
  // Queues the response as a request and waits at most `limit` for its empty reply.
  virtual async::Task<Delivery> deliver(tessarin_interface::StreamResponse response, async::Duration limit) = 0;
  // The same for a held response; a listener that cannot hold it gets a copy through `deliver`.
  virtual async::Task<Delivery> deliver_held(HeldResponse response, async::Duration limit) {
    return deliver(**response, limit);
  }
  // One-way notices; a listener that is gone is ignored.
  virtual void stream_error(std::string debug_text) = 0;
  virtual void stream_ended() = 0;
  virtual void stream_timeout() = 0;
  virtual void kill() = 0;
};

async::Task<std::vector<tessarin_interface::StreamResponse>> listener_stream_loop(
    ResponseSource& responses, FinalizeHandle& handle, StreamLoopListener& listener, ShutdownReceiver shutdown,
    double time_offset_secs, std::uint64_t started_unix_millis);

// A listener actor as the loop's listener; `messages` builds its message for each notice.
template <class M>
class ActorStreamListener final : public StreamLoopListener {
 public:
  struct Messages {
    std::function<M(tessarin_interface::StreamResponse, actor::ReplyPort<std::monostate>)> response;
    std::function<M(std::string)> error;
    std::function<M()> ended;
    std::function<M()> timeout;
    // The request for a held response; without it, the request is built from a copy.
    std::function<M(HeldResponse, actor::ReplyPort<std::monostate>)> held_response = {};
  };

  ActorStreamListener(actor::ActorRef<M> listener, Messages messages)
      : listener_(std::move(listener)), messages_(std::move(messages)) {}

  async::Task<Delivery> deliver(tessarin_interface::StreamResponse response, async::Duration limit) override {
    auto build = [this, response = std::move(response)](actor::ReplyPort<std::monostate> port) mutable {
      return messages_.response(std::move(response), std::move(port));
    };
    return call(std::move(build), limit);
  }
  async::Task<Delivery> deliver_held(HeldResponse response, async::Duration limit) override {
    if (!messages_.held_response) return deliver(**response, limit);
    auto build = [this, response = std::move(response)](actor::ReplyPort<std::monostate> port) mutable {
      return messages_.held_response(std::move(response), std::move(port));
    };
    return call(std::move(build), limit);
  }
  void stream_error(std::string debug_text) override { (void)listener_.cast(messages_.error(std::move(debug_text))); }
  void stream_ended() override { (void)listener_.cast(messages_.ended()); }
  void stream_timeout() override { (void)listener_.cast(messages_.timeout()); }
  void kill() override { listener_.kill(); }

 private:
  template <class Build>
  async::Task<Delivery> call(Build build, async::Duration limit) {
    auto reply = co_await listener_.template call<std::monostate>(std::move(build), limit);
    if (reply) co_return Delivery::acknowledged;
    if (reply.error().kind == actor::MessagingError::Kind::timed_out) co_return Delivery::timed_out;
    co_return Delivery::gone;
  }

  actor::ActorRef<M> listener_;
  Messages messages_;
};

}  // namespace listener
