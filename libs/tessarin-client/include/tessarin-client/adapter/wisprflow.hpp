#pragma once
// Wispr Flow's live adapter, sending half: the socket URL (the key rides in its query as
// api_key=Bearer <key>), the audio messages that cut the audio into base64 packets with their
// volumes, and the finalize frames that complete the last packet and commit; receiving half: the
// auth frame sent first and the reading of its answers.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessarin-client/live_frames.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-client/url.hpp"
#include "tessarin-interface/listen_params.hpp"
#include "tessarin-interface/stream.hpp"
#include "ws-client/message.hpp"

namespace tessarin_client::wisprflow {

inline constexpr std::string_view kSocketPath = "/api/v1/dash/ws";

// Per-connection packet state, shared by the audio path, the parser and the finalize frames.
struct State {
  std::mutex mutex;
  std::string buffered;                     // bytes not yet cut into a packet
  std::optional<std::size_t> packet_bytes;  // fixed by the first non-empty chunk
  std::uint64_t packets_sent = 0;
  std::uint64_t samples_sent = 0;
};

// The base (Wispr Flow's default base when empty) with `path`; "Invalid API URL" when it does not parse.
std::expected<Url, std::string> wisprflow_build_ws_url(std::string_view base, std::string_view path);
// The socket URL without a key: the base's URL, else the default base's, with ws(s) by host.
Url wisprflow_default_ws_url(std::string_view tagged_base);
// The socket URL carrying the key; none when the base does not parse.
std::optional<Url> wisprflow_ws_url_with_key(std::string_view tagged_base, const std::optional<std::string>& api_key);

// One audio chunk (16-bit little-endian mono PCM): a ping while less than a packet is buffered,
// else an "append" text message with every whole packet buffered.
ws_client::Message wisprflow_audio_message(State& state, std::string chunk);
// The message completing a partly filled packet with zero bytes (when there is one), then the commit.
std::vector<ws_client::Message> wisprflow_finalize_messages(State& state);
FinalizeFn wisprflow_finalize_fn(std::shared_ptr<State> state);

// The first frame after connecting: {"access_token","context":{"dictionary_context"},"language","type":"auth"}
// with its keys sorted; the key (empty without one), the keywords and the two-letter language codes.
std::string wisprflow_initial_message(const std::optional<std::string>& api_key,
                                      const tessarin_interface::ListenParams& params);
// One answer: "status" "error" or a non-null "error" is an error result; "status" "text" with a
// text body one result covering all audio sent so far; anything else (unreadable text too) none.
std::vector<tessarin_interface::StreamResponse> wisprflow_parse_response(State& state, std::string_view text);

class WisprflowLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::wisprflow; }
  std::optional<std::uint32_t> required_sample_rate() const override { return 16000; }
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams&, std::uint8_t) const override {
    return wisprflow_default_ws_url(tagged_base);
  }
  async::Task<std::optional<Url>> build_ws_url_with_api_key(std::string tagged_base, tessarin_interface::ListenParams,
                                                            std::uint8_t, std::optional<std::string> api_key) const override;
};

}  // namespace tessarin_client::wisprflow
