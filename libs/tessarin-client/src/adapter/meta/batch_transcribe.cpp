#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio-utils/decoder.hpp"
#include "audio-utils/resample.hpp"
#include "audio-utils/wav.hpp"
#include "http/multipart.hpp"
#include "tessarin-client/adapter/meta/batch.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client::meta {

using namespace tessarin_interface;

namespace {

struct ConversionError {
  std::string text;
  ConversionError(std::string t) : text(std::move(t)) {}
  ConversionError(audio_utils::AudioUtilsError e) : text(e.to_string()) {}
};

std::int16_t to_pcm16(float sample) {
  const double scaled = std::trunc(static_cast<double>(sample) * 32768.0);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// A part streamed from bytes held in memory.
http::FilePart memory_part(std::string bytes, std::string file_name, std::string content_type) {
  auto data = std::make_shared<const std::string>(std::move(bytes));
  auto offset = std::make_shared<std::size_t>(0);
  http::FileBody body{[data, offset](char* buffer, std::size_t size) {
                        const std::size_t n = std::min(size, data->size() - *offset);
                        std::memcpy(buffer, data->data() + *offset, n);
                        *offset += n;
                        return n;
                      },
                      data->size()};
  return http::FilePart{std::move(body), std::move(file_name), std::move(content_type)};
}

}  // namespace

std::expected<std::string, SttClientError> meta_batch_wav_audio(const std::filesystem::path& file) {
  auto decoder = audio_utils::AudioDecoder::open_file(file);
  if (!decoder) return std::unexpected(audio_processing_error(decoder.error().to_string()));
  const std::uint32_t rate = decoder->sample_rate() == 24000 ? 24000 : 16000;
  const audio_utils::WavSpec spec{.channels = 1, .sample_rate = rate, .bits_per_sample = 16,
                                  .format = audio_utils::SampleFormat::Int};
  const std::size_t header_size = audio_utils::wav_header(spec, 0).size();
  std::string wav(header_size, '\0');
  auto converted = audio_utils::decode_in_chunks<ConversionError>(
      std::move(*decoder), rate, [&](audio_utils::ChunkView chunk) -> std::expected<void, ConversionError> {
        const std::size_t frames = chunk.front().size();
        const std::size_t at = wav.size();
        if (at - header_size + frames * 2 > std::numeric_limits<std::uint32_t>::max()) {
          return std::unexpected(ConversionError("recording too long for one WAV upload"));
        }
        wav.resize(at + frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
          float sum = 0;
          for (const auto& channel : chunk) sum += channel[i];
          const std::int16_t sample = to_pcm16(sum / static_cast<float>(chunk.size()));
          wav[at + 2 * i] = static_cast<char>(static_cast<std::uint16_t>(sample) & 0xFF);
          wav[at + 2 * i + 1] = static_cast<char>(static_cast<std::uint16_t>(sample) >> 8);
        }
        return {};
      });
  if (!converted) return std::unexpected(audio_processing_error(converted.error().text));
  const auto header = audio_utils::wav_header(spec, static_cast<std::uint32_t>(wav.size() - header_size));
  std::memcpy(wav.data(), header.data(), header.size());
  return wav;
}

async::Task<std::expected<BatchResponse, SttClientError>> meta_batch_transcribe(std::string api_base,
                                                                                std::string api_key,
                                                                                ListenParams params,
                                                                                std::filesystem::path file) {
  auto converting = async::spawn_blocking([file] { return meta_batch_wav_audio(file); });
  auto joined = co_await converting.join();
  if (!joined) co_return std::unexpected(audio_processing_error(joined.error().to_string()));
  if (!*joined) co_return std::unexpected(std::move(joined->error()));

  http::MultipartForm form;
  form.add_text("request", meta_batch_config(params), "application/json");
  form.add_file("audio", memory_part(std::move(**joined), "audio.wav", "audio/wav"));
  auto url = provider_batch_url(api_base, CloudProvider::meta, "/v1", "asr/transcribe");
  if (!url) co_return std::unexpected(std::move(url.error()));
  http::Request request{.method = http::Method::post, .url = std::move(*url)};
  request.headers.push_back({"Authorization", "Bearer " + api_key});
  request.headers.push_back({"Accept", "application/json"});
  std::move(form).attach_to(request);
  co_return co_await transcribe_with(std::move(request), &meta_batch_to_response);
}

}  // namespace tessarin_client::meta
