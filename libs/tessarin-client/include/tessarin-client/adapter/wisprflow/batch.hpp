#pragma once
// Wispr Flow's file transcription: the recording as a 16 kHz mono 16-bit WAV of at most six minutes,
// base64 inside one JSON request with the languages and keywords; the answer is text only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "json/json.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::wisprflow {

inline constexpr std::uint64_t kMaxBatchSamples = 5'760'000;  // 360 s at 16 kHz
inline constexpr std::string_view kBatchPath = "/api/v1/dash/api";
inline constexpr std::string_view kTooLong = "Wispr Flow accepts at most six minutes per request.";

struct Transcript {
  std::string text;
  bool operator==(const Transcript&) const = default;
};
constexpr auto json_schema(json::tag<Transcript>) {
  return json::record<Transcript>("Transcript", json::field("text", &Transcript::text));
}

std::vector<std::string> language_codes_iso639_1(const std::vector<tessarin_interface::Language>& languages);
// -1..1 to 16-bit: × 32768, clamped, truncated toward zero.
std::int16_t wisprflow_pcm16(float sample);
// Decodes in chunks at 16 kHz, mixes each frame to its mean, and stops at the first sample past six
// minutes (AudioProcessing kTooLong), so memory stays bounded whatever the file's length. Blocks.
std::expected<std::string, SttClientError> wisprflow_prepare_audio(const std::filesystem::path& path);
// The request body: "audio" (base64 WAV), "context" {"dictionary_context": keywords}, "language" codes.
std::string wisprflow_request_body(std::string_view wav, const tessarin_interface::ListenParams& params);
// http(s) for the base's ws(s), on the file path; ProviderConfiguration "Invalid API URL" otherwise.
std::expected<std::string, SttClientError> wisprflow_batch_url(std::string_view api_base);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> wisprflow_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::wisprflow
