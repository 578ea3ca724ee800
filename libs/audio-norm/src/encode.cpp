#include "audio-norm/encode.hpp"

#include <mp3/encoder.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace audio_norm {
namespace {

constexpr std::uint32_t kTargetRate = 16000;
constexpr std::size_t kBlock = 4096;
__extension__ using Wide = unsigned __int128;

AudioNormError io_error(std::string text) { return {AudioNormError::Kind::Io, std::move(text)}; }
AudioNormError io_error(const std::error_code& code) {
  return io_error(code.message() + " (os error " + std::to_string(code.value()) + ")");
}
AudioNormError mp3_error(const mp3::Mp3Error& error) { return {AudioNormError::Kind::Mp3Encoding, error.to_string()}; }

std::uint64_t saturate(Wide value) {
  return value > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                           : static_cast<std::uint64_t>(value);
}

std::uint64_t frame_limit(const audio_utils::Duration& limit, std::uint32_t rate) {
  return saturate(static_cast<Wide>(limit.seconds) * rate + static_cast<Wide>(limit.nanoseconds) * rate / 1'000'000'000);
}

double seconds_of(const audio_utils::Duration& d) { return static_cast<double>(d.seconds) + d.nanoseconds / 1e9; }

bool shorter(const audio_utils::Duration& a, const audio_utils::Duration& b) {
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds);
}

}  // namespace

std::string AudioNormError::to_string() const {
  switch (kind) {
    case Kind::EmptyInput: return "audio_import_empty_input";
    case Kind::Mp3Encoding: return "audio_import_mp3_encode: " + message;
    default: return message;
  }
}

NormResampler::NormResampler(audio_utils::SincResampler resampler)
    : resampler_(std::move(resampler)),
      input_(1),
      output_(1, std::vector<float>(resampler_.output_frames_max(), 0.0f)),
      delay_(resampler_.output_delay()) {
  input_[0].reserve(audio_utils::SincResampler::kChunkFrames);
}

std::expected<NormResampler, AudioNormError> NormResampler::create(std::uint32_t source_rate) {
  auto made = audio_utils::make_sinc_resampler(source_rate, kTargetRate, 1);
  if (!made) return std::unexpected(AudioNormError{AudioNormError::Kind::Resampler, made.error().to_string()});
  return NormResampler(std::move(*made));
}

std::expected<std::vector<float>, AudioNormError> NormResampler::process(bool partial, std::size_t valid) {
  auto range = audio_utils::resample_chunk(resampler_, input_, partial ? std::optional(valid) : std::nullopt,
                                           output_, delay_);
  input_[0].clear();
  if (!range) return std::unexpected(AudioNormError{AudioNormError::Kind::Resampler, range.error().to_string()});
  emitted_ += range->end - range->start;
  return std::vector<float>(output_[0].begin() + static_cast<std::ptrdiff_t>(range->start),
                            output_[0].begin() + static_cast<std::ptrdiff_t>(range->end));
}

std::expected<std::uint64_t, AudioNormError> encode_normalized(const std::filesystem::path& source,
                                                               std::optional<audio_utils::Duration> limit,
                                                               const Progress& progress, mp3::BufferedFile& writer) {
  auto decoder = audio_utils::AudioDecoder::open_file(source);
  if (!decoder) {
    const bool io = decoder.error().kind == audio_utils::AudioUtilsError::Kind::Io;
    return std::unexpected(
        AudioNormError{io ? AudioNormError::Kind::Io : AudioNormError::Kind::Decoder, decoder.error().to_string()});
  }
  const std::uint32_t rate = decoder->sample_rate();
  const std::size_t channels = decoder->channel_count();
  std::uint64_t allowed = limit ? frame_limit(*limit, rate) : std::numeric_limits<std::uint64_t>::max();

  std::optional<audio_utils::Duration> expected_duration = limit;
  if (auto total = decoder->total_duration())
    if (!expected_duration || shorter(*total, *expected_duration)) expected_duration = total;
  std::optional<double> expected_frames;
  if (expected_duration) expected_frames = std::ceil(seconds_of(*expected_duration) * rate);

  const int out_channels = channels == 2 ? 2 : 1;
  auto encoder = mp3::Mp3Encoder::create(kTargetRate, out_channels);
  if (!encoder) return std::unexpected(mp3_error(encoder.error()));
  std::vector<NormResampler> resamplers;
  if (rate != kTargetRate)
    for (int c = 0; c < out_channels; ++c) {
      auto made = NormResampler::create(rate);
      if (!made) return std::unexpected(made.error());
      resamplers.push_back(std::move(*made));
    }
  const bool resampling = !resamplers.empty();

  std::vector<std::vector<float>> blocks(static_cast<std::size_t>(out_channels));
  std::vector<std::int16_t> left16, right16;
  std::vector<std::uint8_t> bytes;
  if (expected_frames) bytes.reserve(4096);
  std::uint64_t frames_read = 0, written = 0;

  auto report = [&] {
    if (progress && expected_frames) progress(static_cast<double>(frames_read) / *expected_frames);
  };
  // Converts and encodes one block per channel (a stereo block pads the shorter channel).
  auto encode = [&](const std::vector<float>& left, const std::vector<float>* right) -> std::expected<void, AudioNormError> {
    left16.resize(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) left16[i] = mp3::f32_to_i16(left[i]);
    bytes.clear();
    std::expected<void, mp3::Mp3Error> encoded;
    if (right) {
      right16.resize(right->size());
      for (std::size_t i = 0; i < right->size(); ++i) right16[i] = mp3::f32_to_i16((*right)[i]);
      encoded = encoder->encode_stereo(left16, right16, bytes);
    } else {
      encoded = encoder->encode_mono(left16, bytes);
    }
    if (!encoded) return std::unexpected(mp3_error(encoded.error()));
    if (auto w = writer.write(bytes); !w) return std::unexpected(io_error(w.error()));
    written += bytes.size();
    return {};
  };
  auto resample_all = [&](bool partial, std::size_t valid) -> std::expected<void, AudioNormError> {
    std::vector<std::vector<float>> outputs;
    for (auto& resampler : resamplers) {
      auto out = resampler.process(partial, valid);
      if (!out) return std::unexpected(out.error());
      outputs.push_back(std::move(*out));
    }
    bool any = false;
    for (auto& out : outputs) any = any || !out.empty();
    if (!any) return {};
    return encode(outputs[0], out_channels == 2 ? &outputs[1] : nullptr);
  };
  auto buffer_of = [&](int c) -> std::vector<float>& {
    return resampling ? resamplers[static_cast<std::size_t>(c)].input() : blocks[static_cast<std::size_t>(c)];
  };

  for (;;) {
    float left = 0, right = 0;
    if (out_channels == 2) {
      auto l = decoder->next_sample();
      if (!l) break;
      left = *l;
      right = decoder->next_sample().value_or(0.0f);
    } else {
      auto mean = audio_utils::next_frame_mean(*decoder);
      if (!mean) break;
      left = *mean;
    }
    if (allowed == 0) break;
    --allowed;
    ++frames_read;
    buffer_of(0).push_back(left);
    if (out_channels == 2) buffer_of(1).push_back(right);

    if (!resampling && blocks[0].size() == kBlock) {
      if (auto e = encode(blocks[0], out_channels == 2 ? &blocks[1] : nullptr); !e) return std::unexpected(e.error());
      for (auto& b : blocks) b.clear();
      report();
    } else if (resampling && resamplers[0].input().size() == resamplers[0].chunk_size()) {
      if (auto e = resample_all(false, 0); !e) return std::unexpected(e.error());
      report();
    }
  }

  if (frames_read == 0) return 0;
  if (!resampling) {
    if (!blocks[0].empty())
      if (auto e = encode(blocks[0], out_channels == 2 ? &blocks[1] : nullptr); !e) return std::unexpected(e.error());
  } else {
    const auto wanted = static_cast<std::uint64_t>(std::ceil(static_cast<double>(frames_read) * kTargetRate / rate));
    if (const auto pending = resamplers[0].input().size(); pending > 0)
      if (auto e = resample_all(true, pending); !e) return std::unexpected(e.error());
    while (resamplers[0].frames_emitted() < wanted)
      if (auto e = resample_all(true, 0); !e) return std::unexpected(e.error());
  }
  if (progress) progress(1.0);
  bytes.clear();
  if (auto flushed = encoder->flush(bytes); !flushed) return std::unexpected(mp3_error(flushed.error()));
  if (auto w = writer.write(bytes); !w) return std::unexpected(io_error(w.error()));
  written += bytes.size();
  if (auto f = writer.flush(); !f) return std::unexpected(io_error(f.error()));
  return written;
}

std::expected<std::filesystem::path, AudioNormError> normalize_to_mp3(const std::filesystem::path& source,
                                                                      const std::filesystem::path& temporary,
                                                                      const std::filesystem::path& final_path,
                                                                      std::optional<audio_utils::Duration> limit,
                                                                      const Progress& progress) {
  std::error_code error;
  if (final_path.has_parent_path() && !final_path.parent_path().empty()) {
    std::filesystem::create_directories(final_path.parent_path(), error);
    if (error) return std::unexpected(io_error(error));
  }
  if (std::filesystem::exists(std::filesystem::symlink_status(temporary))) {
    std::filesystem::remove(temporary, error);
    if (error) return std::unexpected(io_error(error));
  }
  auto file = mp3::BufferedFile::create(temporary);
  if (!file) return std::unexpected(io_error(file.error()));

  auto run = [&]() -> std::expected<std::filesystem::path, AudioNormError> {
    auto written = encode_normalized(source, limit, progress, *file);
    if (!written) return std::unexpected(written.error());
    if (*written == 0) return std::unexpected(AudioNormError{AudioNormError::Kind::EmptyInput, {}});
    // The bytes reach the device before the rename makes them the final file: a crash cannot leave
    // an empty or torn file under the final name.
    if (auto synced = file->sync(); !synced) return std::unexpected(io_error(synced.error()));
    file->close();
    std::filesystem::rename(temporary, final_path, error);
    if (error) return std::unexpected(io_error(error));
    return final_path;
  };
  auto result = run();
  if (!result) {
    file->close();
    std::filesystem::remove(temporary, error);
  }
  return result;
}

}  // namespace audio_norm
