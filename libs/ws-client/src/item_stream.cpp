#include "ws-client/item_stream.hpp"

#include <variant>

#include "async/notify.hpp"
#include "async/select.hpp"
#include "base/log.hpp"
#include "ws-client/redaction.hpp"

namespace ws_client {
namespace {

async::Task<void> never() {
  async::Notify nobody;
  co_await nobody.notified();
}

struct Exhausted {};

}  // namespace

struct WsItemStream::State {
  std::shared_ptr<WsSource> source;
  std::optional<async::MpscReceiver<WsClientError>> errors;
  std::optional<async::OneshotSender<EndSignal>> end_signal;
  std::vector<std::string> secrets;
  bool started = false;
  bool final_item_given = false;
  bool done = false;
  bool socket_ended = false;
  bool errors_closed = false;

  ~State() {
    // Dropped after the first poll: tell the send loop. Before it, the sender just goes away.
    if (started) fire();
  }

  void fire() {
    if (end_signal) {
      (void)std::move(*end_signal).send(EndSignal{});
      end_signal.reset();
    }
  }

  void finish() {
    fire();
    source.reset();
    errors.reset();
    done = true;
  }

  // Both branches run on the select's strand, so the two flags need no lock.
  async::Task<std::variant<ReadEvent, Exhausted>> read_socket() {
    if (socket_ended) co_await never();
    auto event = co_await source->next();
    if (event.kind != ReadEvent::Kind::end) co_return event;
    socket_ended = true;
    if (errors_closed) co_return Exhausted{};
    co_await never();
    co_return Exhausted{};
  }

  async::Task<std::optional<WsClientError>> read_errors() {
    if (errors_closed) co_await never();
    auto error = co_await errors->recv();
    if (error) co_return error;
    errors_closed = true;
    if (!socket_ended) co_await never();
    co_return std::nullopt;
  }

  std::optional<WsClientError> queued_error() { return errors ? errors->try_recv() : std::nullopt; }
};

WsItemStream::WsItemStream(std::shared_ptr<WsSource> source, async::MpscReceiver<WsClientError> errors,
                           async::OneshotSender<EndSignal> end_signal, std::vector<std::string> secrets)
    : state_(std::make_unique<State>()) {
  state_->secrets = std::move(secrets);
  state_->source = std::move(source);
  state_->errors.emplace(std::move(errors));
  state_->end_signal.emplace(std::move(end_signal));
}

WsItemStream::WsItemStream(WsItemStream&&) noexcept = default;
WsItemStream& WsItemStream::operator=(WsItemStream&&) noexcept = default;
WsItemStream::~WsItemStream() = default;

const std::vector<std::string>& WsItemStream::secrets() const { return state_->secrets; }

async::Task<std::optional<WsItemStream::Item>> WsItemStream::next() {
  State& s = *state_;
  if (s.done) co_return std::nullopt;
  s.started = true;
  if (s.final_item_given) {
    s.finish();
    co_return std::nullopt;
  }
  auto give_error = [&s](WsClientError error) -> std::optional<Item> {
    s.final_item_given = true;
    redact_error(error, s.secrets);
    return std::optional<Item>(std::unexpected(std::move(error)));
  };
  for (;;) {
    if (s.socket_ended && s.errors_closed) {
      if (auto queued = s.queued_error()) co_return give_error(std::move(*queued));
      s.finish();
      co_return std::nullopt;
    }
    auto woke = co_await async::select(s.read_socket(), s.read_errors());
    if (woke.index() == 1) {
      auto& error = std::get<1>(woke);
      if (error) co_return give_error(std::move(*error));
      continue;  // both sources over: handled at the top
    }
    auto& read = std::get<0>(woke);
    if (std::holds_alternative<Exhausted>(read)) continue;
    auto& event = std::get<ReadEvent>(read);
    if (event.kind == ReadEvent::Kind::error) {
      s.socket_ended = true;
      redact_transport_error(event.error, s.secrets);
      base::log::error("ws_client::client", "ws_receiver_failed",
                       {{"message", "ws_receiver_failed: " + event.error.debug_string()}});
      co_return give_error(WsClientError{WsClientError::Connection{std::move(event.error)}});
    }
    auto& message = event.message;
    switch (message.kind) {
      case Message::Kind::text: co_return std::optional<Item>(std::move(message.payload));
      case Message::Kind::close: {
        s.socket_ended = true;
        if (auto queued = s.queued_error()) co_return give_error(std::move(*queued));
        if (!message.close_frame || message.close_frame->code == 1000) {
          s.finish();
          co_return std::nullopt;
        }
        co_return give_error(remote_closed_error(message.close_frame->code, std::move(message.close_frame->reason)));
      }
      default: break;  // binary, ping, pong and raw frames give nothing
    }
  }
}

}  // namespace ws_client
