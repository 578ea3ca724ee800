#pragma once
// Fireworks' file transcription: one multipart request (file, model, language, verbose_json,
// word timestamps) to the batch host, the answer's text and words as one channel.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "tessarin-client/adapter/fireworks/messages.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::fireworks {

inline constexpr std::string_view kDefaultBatchModel = "whisper-v3-turbo";

// The batch label in front of `fireworks_base_host`.
std::string fireworks_batch_host(std::string_view api_base);
// "https://<batch host>/v1/audio/transcriptions"; a local base keeps its scheme and port, unlabelled.
std::string fireworks_batch_url(std::string_view api_base);
std::vector<tessarin_interface::BatchWord> fireworks_batch_words(const std::vector<FireworksBatchWord>& words);
tessarin_interface::BatchResponse fireworks_to_batch_response(FireworksBatchResponse response);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> fireworks_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::fireworks
