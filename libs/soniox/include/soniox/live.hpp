#pragma once
// Soniox's live protocol: the configuration message (it carries the API key), the socket URL and the
// reading of token frames into results: final words, interim words, and the end-of-utterance and
// finalize markers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "soniox/records.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-interface/listen_params.hpp"
#include "tessarin-interface/stream.hpp"
#include "ws-client/message.hpp"

namespace soniox {

inline constexpr std::string_view kLiveModel = "stt-rt-v5";

struct SonioxResponse {
  std::vector<Token> tokens;
  std::optional<bool> finished;
  std::optional<std::int32_t> error_code;
  std::optional<std::string> error_message;
};
constexpr auto json_schema(json::tag<SonioxResponse>) {
  using R = SonioxResponse;
  return json::record<R>("SonioxResponse", json::field("tokens", &R::tokens).or_default(),
                         json::field("finished", &R::finished), json::field("error_code", &R::error_code),
                         json::field("error_message", &R::error_message));
}

// The configuration frame: api_key, model, audio_format, num_channels, sample_rate, language_hints
// (with language_hints_strict for one language), endpoint detection, diarization, context terms.
ws_client::Message soniox_initial_message(const std::optional<std::string>& api_key,
                                          const tessarin_interface::ListenParams& params, std::uint8_t channels);

// The socket URL with the base's query pairs appended.
tessarin_client::Url soniox_build_ws_url(std::string_view api_base);

// None, one Error, or up to three Results (final words, interim words, finalize marker).
std::vector<tessarin_interface::StreamResponse> soniox_parse_response(std::string_view text);

class SonioxLiveAdapter final : public tessarin_client::LiveAdapter {
 public:
  tessarin_client::AdapterKind kind() const override { return tessarin_client::AdapterKind::soniox; }
  tessarin_client::Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams&,
                                    std::uint8_t) const override {
    return soniox_build_ws_url(tagged_base);
  }
};

}  // namespace soniox
