#pragma once
// The house cloud's file transcription: the file's bytes POSTed to "<base>/listen" with the listen
// settings in the query; the answer is already a BatchResponse.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "async/core.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-client/url.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"
#include "tessarin-interface/stream.hpp"

namespace tessarin_client::corvane {

// "<base>/listen" with the base's pairs, then model, channels, sample_rate, language*, keyword*,
// the speaker counts and the custom pairs. The URL parser's message when the base does not parse.
std::expected<Url, std::string> corvane_listen_url(std::string_view api_base,
                                                   const tessarin_interface::ListenParams& params);

// The listen query: model, channels, sample_rate, language*, keyword*, speaker counts, custom pairs.
QueryPairs corvane_query_pairs(const tessarin_interface::ListenParams& params, std::uint8_t channels);

// The live socket URL: ws(s) by host, "listen" appended, the listen query after the base's pairs
// (the request builder has already tagged the base with provider=dalmeric). "invalid api_base URL"
// when the base does not parse.
std::expected<Url, std::string> corvane_build_ws_url(std::string_view api_base,
                                                     const tessarin_interface::ListenParams& params,
                                                     std::uint8_t channels);

// One StreamResponse, or an array of them; anything else gives none (nothing is logged).
std::vector<tessarin_interface::StreamResponse> corvane_parse_response(std::string_view text);

// The live adapter: an unusable base yields an empty URL, which the request builder refuses.
class CorvaneLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::corvane; }
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t channels) const override {
    auto url = corvane_build_ws_url(tagged_base, params, channels);
    return url ? std::move(*url) : Url();
  }
};

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> corvane_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::corvane
