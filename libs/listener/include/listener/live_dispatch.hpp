#pragma once
// Opening a session's live stream: refuses what cannot stream live (batch mode, batch-only providers,
// the on-device engines this platform lacks, providers whose live client is not built yet), picks the
// provider's row from the base URL (and the model for Deepgram Flux), opens its one- or two-channel
// live client, and spawns the stream task that carries the responses to the listener.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tessarin-client/adapter_kind.hpp>
#include <tessarin-client/live_session.hpp>

#include "listener/listener_actor.hpp"

namespace listener {

// What one provider's connection needs, made per connection from the session's parameters, the
// channels the connection carries and the API key.
using LiveRowParts = std::function<tessarin_client::LiveConnectionParts(
    const tessarin_interface::ListenParams& params, std::uint8_t channels, const std::optional<std::string>& api_key)>;

struct LiveAdapterRow {
  tessarin_client::AdapterKind kind;
  LiveRowParts parts;
};

// The row serving `kind` (Deepgram's Flux models get theirs), or none when its live client is not built.
std::optional<LiveAdapterRow> live_adapter_row(tessarin_client::AdapterKind kind, std::string_view model);

// The refusal text of a configuration that cannot stream live here, with whether it is a degraded
// provider configuration (a live provider without a row); none when it can.
struct Refusal {
  std::string message;
  bool provider_configuration = false;
};
std::optional<Refusal> live_refusal(const ListenerArgs& args);
// The refusal as the listener's start error.
std::optional<listener_core::ListenerInitError> refusal_error(const ListenerArgs& args);

// What every cloud start asks of the provider: the session's model, languages and keywords, 16 kHz,
// and the redemption time (60 ms for onboarding, else 400 ms).
tessarin_interface::ListenParams build_listen_params(const ListenerArgs& args);

struct DispatchOptions {
  // The device fingerprint sent as "x-device-fingerprint" (to the house cloud's proxy only).
  std::function<std::string()> device_fingerprint;
  // Told of every start that failed after the refusals (session id, failure text): the front end's
  // connection error.
  std::function<void(const std::string& session_id, const std::string& message)> report_error;
};

async::Task<std::expected<ListenStreamHandles, listener_core::ListenerInitError>> spawn_listen_stream(
    ListenerArgs args, ListenerRef self, DispatchOptions options);

StreamStarter live_stream_starter(DispatchOptions options);

}  // namespace listener
