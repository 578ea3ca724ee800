#include "tessarin-client/live_session.hpp"

#include <mutex>

#include "async/buffer_pool.hpp"
#include "async/select.hpp"

namespace tessarin_client {

using tessarin_interface::ListenParams;

tessarin_interface::ListenParams effective_listen_params(const std::optional<ListenParams>& params) {
  ListenParams effective = params.value_or(ListenParams{});
  effective.languages = dedup_languages(effective.languages);
  return effective;
}

LiveSessionOptions listener_session_options(std::optional<std::string> api_base, std::optional<std::string> api_key,
                                            ListenParams params, std::optional<std::string> device_fingerprint) {
  LiveSessionOptions options;
  options.builder.api_base = std::move(api_base);
  options.builder.api_key = std::move(api_key);
  options.builder.params = std::move(params);
  if (device_fingerprint) {
    options.builder.extra_headers.push_back({std::string(kFingerprintHeader), std::move(*device_fingerprint)});
  }
  options.retry = kListenerRetryPolicy;
  return options;
}

std::string LiveOpenError::to_string() const {
  if (const auto* socket = socket_error()) return socket->to_string();
  return std::get<SttClientError>(value).to_string();
}

TwoChannelMode two_channel_mode(AdapterKind kind, LiveProtocol protocol) {
  if ((kind == AdapterKind::deepgram && protocol == LiveProtocol::standard) || kind == AdapterKind::corvane ||
      kind == AdapterKind::xai || kind == AdapterKind::gladia) {
    return TwoChannelMode::native;
  }
  return TwoChannelMode::split;
}

async::Task<std::optional<LiveResult>> LiveSession::next() {
  if (auto* single = std::get_if<LiveResponseStream>(&results)) co_return co_await single->next();
  co_return co_await std::get<MergedChannelStream>(results).next();
}

struct LiveSessionReader::Read {
  std::mutex mutex;
  std::optional<std::optional<LiveResult>> result;  // guarded by mutex
  async::Notify done;
};

namespace {

async::Task<void> read_one(std::shared_ptr<LiveSession> session, std::shared_ptr<LiveSessionReader::Read> read) {
  auto result = co_await session->next();
  {
    std::lock_guard lock(read->mutex);
    read->result.emplace(std::move(result));
  }
  read->done.notify_one();
}

async::Task<void> wait_done(std::shared_ptr<LiveSessionReader::Read> read) { co_await read->done.notified(); }

}  // namespace

LiveSessionReader::LiveSessionReader(LiveSession session)
    : session_(std::make_shared<LiveSession>(std::move(session))) {}

void LiveSessionReader::start_read() {
  if (read_) return;
  read_ = std::make_shared<Read>();
  auto task = read_one(session_, read_);
  read_task_.emplace(async::spawn(std::move(task)));
}

std::optional<std::optional<LiveResult>> LiveSessionReader::try_take() {
  if (!read_) return std::nullopt;
  std::optional<std::optional<LiveResult>> ready;
  {
    std::lock_guard lock(read_->mutex);
    ready = std::exchange(read_->result, std::nullopt);
  }
  if (ready) {
    read_.reset();
    read_task_.reset();
  }
  return ready;
}

async::Task<bool> LiveSessionReader::ready_within(async::TimePoint deadline) {
  start_read();
  auto read = read_;
  for (;;) {
    {
      std::lock_guard lock(read->mutex);
      if (read->result) co_return true;
    }
    if (async::Clock::global().now() >= deadline) co_return false;
    auto done = wait_done(read);
    auto timer = async::sleep_until(deadline);
    (void)co_await async::select_fair(std::move(done), std::move(timer));
  }
}

async::Task<std::optional<LiveResult>> LiveSessionReader::next() {
  start_read();
  auto read = read_;
  for (;;) {
    if (auto ready = try_take()) co_return std::move(*ready);
    co_await read->done.notified();
  }
}

async::Task<std::expected<std::optional<LiveResult>, async::Elapsed>> LiveSessionReader::next_within(
    async::TimePoint deadline) {
  const bool ready = co_await ready_within(deadline);
  if (!ready) co_return std::unexpected(async::Elapsed{});
  co_return std::move(*try_take());
}

void LiveSessionReader::finalize() const {
  if (session_->finalize) session_->finalize();
}

std::size_t LiveSessionReader::connections() const {
  return std::holds_alternative<MergedChannelStream>(session_->results) ? 2 : 1;
}

namespace {

struct OpenConnection {
  ws_client::WsStream stream;
  LiveParseFn parse;
  FinalizeFn finalize;
};

// Takes its options and parameters by value: a split start runs two of these as tasks of their own,
// which can still be winding down after the start that opened them was given up and freed.
async::Task<std::expected<OpenConnection, LiveOpenError>> open_connection(LiveSessionOptions options,
                                                                           LiveConnectionParts parts,
                                                                           ListenParams params,
                                                                           std::uint8_t channels,
                                                                           std::unique_ptr<ws_client::OutgoingStream> outgoing) {
  auto request = co_await build_live_request(options.builder, *parts.adapter, params, channels);
  if (!request) co_return std::unexpected(LiveOpenError{std::move(request.error())});
  auto config = live_client_config(parts.adapter->kind(), parts.protocol, parts.dashscope_task_protocol, *request,
                                   options.retry);
  auto opened = co_await ws_client::ws_open_stream(std::move(config), std::move(parts.initial_message),
                                                   std::move(outgoing));
  if (!opened) co_return std::unexpected(LiveOpenError{std::move(opened.error())});
  OpenConnection connection{std::move(*opened), std::move(parts.parse), std::move(parts.finalize)};
  co_return connection;
}

std::function<void()> finalize_of(std::vector<std::pair<ws_client::WsHandle, FinalizeFn>> handles) {
  return [handles = std::move(handles)] {
    for (const auto& [handle, fn] : handles) {
      if (fn) handle.finalize([fn] { return (*fn)(); });
    }
  };
}

ws_client::Message control_frame(ControlMessage control) { return encode_outgoing_frame(OutgoingItem(control)); }

// A session on one connection.
async::Task<std::expected<LiveSession, LiveOpenError>> one_connection_session(
    const LiveSessionOptions& options, LiveConnectionParts parts, const ListenParams& params, std::uint8_t channels,
    std::unique_ptr<ws_client::OutgoingStream> outgoing) {
  auto opened = co_await open_connection(options, std::move(parts), params, channels, std::move(outgoing));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto finalize = finalize_of({{opened->stream.handle, opened->finalize}});
  // Named before co_return: g++ 12 mishandles temporaries built in the returned aggregate.
  LiveResponseStream results(std::move(opened->stream.responses), std::move(opened->parse));
  LiveSession session{std::move(results), std::move(finalize)};
  co_return session;
}

}  // namespace

async::Task<std::expected<LiveSession, LiveOpenError>> open_single_channel(LiveSessionOptions options,
                                                                             LiveConnectionFactory factory,
                                                                             async::MpscReceiver<SingleItem> audio) {
  const auto params = effective_listen_params(options.builder.params);
  auto parts = factory(params, 1);
  auto encode = [to_message = parts.audio](SingleItem item) {
    if (auto* chunk = std::get_if<AudioChunk>(&item)) return to_message(std::move(*chunk));
    return control_frame(std::get<ControlMessage>(item));
  };
  co_return co_await one_connection_session(options, std::move(parts), params, 1,
                                            ws_client::outgoing_from(std::move(audio), std::move(encode)));
}

async::Task<std::expected<LiveSession, LiveOpenError>> open_two_channels(LiveSessionOptions options,
                                                                           LiveConnectionFactory factory,
                                                                           async::MpscReceiver<DualItem> audio) {
  const auto params = effective_listen_params(options.builder.params);
  auto probe = factory(params, 2);
  if (two_channel_mode(probe.adapter->kind(), probe.protocol) == TwoChannelMode::native) {
    // The interleaved chunks come back here once their message is made.
    auto stereo_buffers = std::make_shared<async::BufferPool<char, std::string>>();
    // A pair's after-write notice goes with its message to the send loop.
    auto encode = [to_message = probe.audio, stereo_buffers](DualItem item) {
      if (auto* pair = std::get_if<AudioPair>(&item)) {
        auto stereo = stereo_buffers->take();
        interleave_two_channels_into(pair->first ? std::string_view(*pair->first) : std::string_view(),
                                     pair->second ? std::string_view(*pair->second) : std::string_view(), stereo);
        return ws_client::OutgoingMessage{to_message(async::share_pooled(stereo_buffers, std::move(stereo))),
                                          std::move(pair->after_write)};
      }
      return ws_client::OutgoingMessage{control_frame(std::get<ControlMessage>(item)), {}};
    };
    co_return co_await one_connection_session(options, std::move(probe), params, 2,
                                              ws_client::outgoing_from(std::move(audio), std::move(encode)));
  }

  // Split: a fresh adapter value per connection, one queue each, opened together.
  auto first_parts = factory(params, 1);
  auto second_parts = factory(params, 1);
  auto first_audio = first_parts.audio;
  auto second_audio = second_parts.audio;
  auto [first_tx, first_rx] = async::mpsc_bounded<OutgoingItem>(kOutgoingQueueCapacity);
  auto [second_tx, second_rx] = async::mpsc_bounded<OutgoingItem>(kOutgoingQueueCapacity);
  auto first_open = open_connection(options, std::move(first_parts), params, 1,
                                    ws_client::outgoing_from(std::move(first_rx), encode_outgoing_frame));
  auto second_open = open_connection(options, std::move(second_parts), params, 1,
                                     ws_client::outgoing_from(std::move(second_rx), encode_outgoing_frame));
  auto pair = co_await connect_split_pair(std::move(first_open), std::move(second_open));
  if (!pair) co_return std::unexpected(std::move(pair.error()));
  async::spawn(forward_split_channels(std::move(audio), std::move(first_tx), std::move(second_tx),
                                      std::move(first_audio), std::move(second_audio)))
      .detach();
  auto& first = pair->first;
  auto& second = pair->second;
  auto finalize = finalize_of({{first.stream.handle, first.finalize}, {second.stream.handle, second.finalize}});
  LiveResponseStream first_results(std::move(first.stream.responses), std::move(first.parse));
  LiveResponseStream second_results(std::move(second.stream.responses), std::move(second.parse));
  MergedChannelStream merged(std::move(first_results), std::move(second_results));
  LiveSession session{std::move(merged), std::move(finalize)};
  co_return session;
}

}  // namespace tessarin_client
