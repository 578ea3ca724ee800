#pragma once
// Opening a live session: the effective listen parameters, and the three connection modes: one
// channel over one connection, two channels interleaved over one connection (deepgram's standard
// models, the house cloud, xAI, Gladia), or two single-channel connections whose results are merged.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "async/clock.hpp"
#include "async/notify.hpp"
#include "tessarin-client/live_config.hpp"
#include "tessarin-client/live_connection.hpp"
#include "tessarin-client/live_request.hpp"

namespace tessarin_client {

// The listener's fixed settings: one attempt of 4 s and the device fingerprint header.
inline constexpr std::string_view kFingerprintHeader = "x-device-fingerprint";

// The caller's parameters, or 16000 Hz mono with nothing else; languages de-duplicated.
tessarin_interface::ListenParams effective_listen_params(const std::optional<tessarin_interface::ListenParams>& params);

enum class TwoChannelMode { native, split };
TwoChannelMode two_channel_mode(AdapterKind kind, LiveProtocol protocol);

// What one connection of a provider needs: a fresh adapter value (its own state where it has one),
// its parser, audio message, finalize frames, first message and protocol.
struct LiveConnectionParts {
  std::shared_ptr<const LiveAdapter> adapter;
  LiveProtocol protocol = LiveProtocol::standard;
  bool dashscope_task_protocol = false;
  LiveParseFn parse;
  AudioToMessage audio = binary_audio_message;
  FinalizeFn finalize;
  std::optional<ws_client::Message> initial_message;
};
using LiveConnectionFactory = std::function<LiveConnectionParts(const tessarin_interface::ListenParams&, std::uint8_t channels)>;

struct LiveSessionOptions {
  ListenClientBuilder builder;
  std::optional<ws_client::RetryPolicy> retry;
};

// What the listener sets on every live client it builds: the session's base URL, key and parameters,
// one connect attempt of 4 s (the listener retries sessions itself) and the device fingerprint, when
// known, as an extra header, which the request builder sends only to the house cloud or a local proxy of it.
LiveSessionOptions listener_session_options(std::optional<std::string> api_base, std::optional<std::string> api_key,
                                            tessarin_interface::ListenParams params,
                                            std::optional<std::string> device_fingerprint);

// Why a session did not open: its request could not be built, or the socket client's own error
// (authentication, HTTP status, retry-after, timeouts) from connecting or the acknowledgement.
struct LiveOpenError {
  std::variant<SttClientError, ws_client::WsClientError> value;

  const ws_client::WsClientError* socket_error() const { return std::get_if<ws_client::WsClientError>(&value); }
  // The request error's text, or the socket client's display text.
  std::string to_string() const;
};

// One open session: its results, and the finalize request for each of its connections.
struct LiveSession {
  std::variant<LiveResponseStream, MergedChannelStream> results;
  std::function<void()> finalize;
  async::Task<std::optional<LiveResult>> next();
};

// A live session read one result at a time, also under a deadline. The read runs in a task of its own
// that outlives an elapsed deadline (a socket read is never cancelled: that drops the connection), and
// the next call takes its result, so a deadline that passes takes nothing from the stream.
class LiveSessionReader {
 public:
  explicit LiveSessionReader(LiveSession session);
  LiveSessionReader(LiveSessionReader&&) noexcept = default;
  LiveSessionReader& operator=(LiveSessionReader&&) noexcept = default;

  async::Task<std::optional<LiveResult>> next();
  // The next result or end, or Elapsed when `deadline` passes first.
  async::Task<std::expected<std::optional<LiveResult>, async::Elapsed>> next_within(async::TimePoint deadline);
  // Waits, taking nothing, until a result or the end can be taken (true) or `deadline` passed
  // (false); for a caller that races the wait against something else and must lose nothing.
  async::Task<bool> ready_within(async::TimePoint deadline);
  // The result or end that is ready, if any.
  std::optional<std::optional<LiveResult>> try_take();
  // Asks every connection for its final results.
  void finalize() const;
  // 2 when the session is two connections merged, else 1.
  std::size_t connections() const;

  struct Read;

 private:
  void start_read();

  std::shared_ptr<LiveSession> session_;
  std::shared_ptr<Read> read_;                        // the read in flight, if any
  std::optional<async::JoinHandle<void>> read_task_;  // dropped with the reader: cancels the read
};

// One channel: `audio` carries chunks or control messages.
using SingleItem = std::variant<AudioChunk, ControlMessage>;
async::Task<std::expected<LiveSession, LiveOpenError>> open_single_channel(LiveSessionOptions options,
                                                                             LiveConnectionFactory factory,
                                                                             async::MpscReceiver<SingleItem> audio);
// Two channels in the mode the provider takes.
async::Task<std::expected<LiveSession, LiveOpenError>> open_two_channels(LiveSessionOptions options,
                                                                           LiveConnectionFactory factory,
                                                                           async::MpscReceiver<DualItem> audio);

}  // namespace tessarin_client
