#pragma once
// The local Argmax-style server's file transcription: the recording decoded into a linear16 spool
// (the mono mix) and POSTed to "<base>/listen" with Deepgram's query, the server's language choice,
// every keyword and the spool's rate; the answer is a BatchResponse.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "async/core.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-client/url.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::argmax {

// "<base>/listen" with the base's pairs, the model and switches of Deepgram's file request, the
// language pairs, one "keyterm" per keyword and "sample_rate". A base that does not parse is
// AudioProcessing "invalid api_base URL": a local base never falls back to the cloud.
std::expected<Url, SttClientError> argmax_batch_url(std::string_view api_base,
                                                    const tessarin_interface::ListenParams& params,
                                                    std::uint32_t sample_rate);

// Checks the base, spools the file (mono) on the blocking pool, sends it with "Token <key>" (also
// for an empty key) and reads the answer. The spool is gone when the call ends.
async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> argmax_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::argmax
