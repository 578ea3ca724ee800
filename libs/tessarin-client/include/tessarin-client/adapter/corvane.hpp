#pragma once
// The house cloud's file transcription: the file's bytes POSTed to "<base>/listen" with the listen
// settings in the query; the answer is already a BatchResponse.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "async/core.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-client/url.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::corvane {

// "<base>/listen" with the base's pairs, then model, channels, sample_rate, language*, keyword*,
// the speaker counts and the custom pairs. The URL parser's message when the base does not parse.
std::expected<Url, std::string> corvane_listen_url(std::string_view api_base,
                                                   const tessarin_interface::ListenParams& params);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> corvane_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::corvane
