#include "tessarin-client/adapter/wisprflow/batch.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "audio-utils/decoder.hpp"
#include "audio-utils/resample.hpp"
#include "audio-utils/wav.hpp"
#include "tessarin-client/adapter/wisprflow.hpp"
#include "tessarin-client/base64.hpp"
#include "tessarin-client/url.hpp"

namespace tessarin_client::wisprflow {
namespace {

using namespace tessarin_interface;

constexpr std::uint32_t kRate = 16000;

struct PrepareError {
  SttClientError error;
  PrepareError(SttClientError e) : error(std::move(e)) {}  // NOLINT: implicit on purpose
  PrepareError(const audio_utils::AudioUtilsError& e)      // NOLINT
      : error{SttClientError::Kind::AudioProcessing, e.to_string()} {}
};

}  // namespace

std::vector<std::string> language_codes_iso639_1(const std::vector<Language>& languages) {
  std::vector<std::string> codes;
  codes.reserve(languages.size());
  for (const auto& language : languages) codes.emplace_back(language_iso639_1_code(language.iso639));
  return codes;
}

std::int16_t wisprflow_pcm16(float sample) {
  const double scaled = std::clamp(static_cast<double>(sample) * 32768.0, -32768.0, 32767.0);
  return static_cast<std::int16_t>(std::trunc(scaled));
}

std::expected<std::string, SttClientError> wisprflow_prepare_audio(const std::filesystem::path& path) {
  auto decoder = audio_utils::AudioDecoder::open_file(path);
  if (!decoder) return std::unexpected(SttClientError{SttClientError::Kind::AudioProcessing, decoder.error().to_string()});
  std::string pcm;
  std::uint64_t samples = 0;
  auto on_chunk = [&](audio_utils::ChunkView chunk) -> std::expected<void, PrepareError> {
    const std::size_t channels = chunk.size();
    const std::size_t frames = channels == 0 ? 0 : chunk[0].size();
    if (samples + frames > kMaxBatchSamples) {
      return std::unexpected(PrepareError(SttClientError{SttClientError::Kind::AudioProcessing, std::string(kTooLong)}));
    }
    pcm.reserve(pcm.size() + frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
      float sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += chunk[c][i];
      const auto value = static_cast<std::uint16_t>(wisprflow_pcm16(sum / static_cast<float>(channels)));
      pcm += static_cast<char>(value & 0xFF);
      pcm += static_cast<char>(value >> 8);
    }
    samples += frames;
    return {};
  };
  auto decoded = audio_utils::decode_in_chunks<PrepareError>(std::move(*decoder), kRate, on_chunk);
  if (!decoded) return std::unexpected(std::move(decoded.error().error));
  const auto header = audio_utils::wav_header(
      audio_utils::WavSpec{1, kRate, 16, audio_utils::SampleFormat::Int, 0}, static_cast<std::uint32_t>(pcm.size()));
  std::string wav(header.begin(), header.end());
  wav += pcm;
  return wav;
}

std::string wisprflow_request_body(std::string_view wav, const ListenParams& params) {
  nlohmann::ordered_json body;
  body["audio"] = base64_encode(wav);
  body["context"] = {{"dictionary_context", params.keywords}};
  body["language"] = language_codes_iso639_1(params.languages);
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<std::string, SttClientError> wisprflow_batch_url(std::string_view api_base) {
  auto url = wisprflow_build_ws_url(api_base, kBatchPath);
  const auto scheme = url ? std::string(url->scheme()) : std::string();
  if (!url || (scheme != "ws" && scheme != "wss" && scheme != "http" && scheme != "https") || url_host(*url).empty()) {
    return std::unexpected(SttClientError::provider_configuration("wisprflow", "Invalid API URL"));
  }
  if (url->scheme() == "ws") url->set_scheme("http");
  if (url->scheme() == "wss") url->set_scheme("https");
  return std::string(url->buffer());
}

}  // namespace tessarin_client::wisprflow
