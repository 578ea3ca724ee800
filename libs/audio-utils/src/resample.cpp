#include "audio-utils/resample.hpp"

#include <soxr.h>

namespace audio_utils {

struct SincResampler::Soxr {
  soxr_t handle = nullptr;
  ~Soxr() {
    if (handle) soxr_delete(handle);
  }
};

SincResampler::SincResampler(SincResampler&&) noexcept = default;
SincResampler& SincResampler::operator=(SincResampler&&) noexcept = default;
SincResampler::~SincResampler() = default;

std::expected<SincResampler, AudioUtilsError> make_sinc_resampler(double source_rate, double target_rate,
                                                                  std::size_t channels) {
  auto fail = [](std::string text) {
    return std::unexpected(AudioUtilsError{AudioUtilsError::Kind::ResamplerConstruction, std::move(text)});
  };
  if (!(source_rate > 0) || !(target_rate > 0) || !std::isfinite(source_rate) || !std::isfinite(target_rate))
    return fail("invalid resampling rates");
  if (channels == 0 || channels > 64) return fail("invalid channel count " + std::to_string(channels));
  SincResampler resampler;
  resampler.ratio_ = target_rate / source_rate;
  if (resampler.ratio_ > 256.0 || resampler.ratio_ < 1.0 / 256.0) return fail("resampling ratio out of range");
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
  quality.passband_end = 0.95;
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  resampler.soxr_ = std::make_unique<SincResampler::Soxr>();
  resampler.soxr_->handle = soxr_create(source_rate, target_rate, static_cast<unsigned>(channels), &error, &io,
                                        &quality, &runtime);
  if (error || !resampler.soxr_->handle) return fail(error ? error : "soxr_create failed");
  resampler.channels_ = channels;
  resampler.max_output_ =
      static_cast<std::size_t>(std::ceil(static_cast<double>(SincResampler::kChunkFrames) * resampler.ratio_ * 2.0)) +
      10;
  resampler.padded_.assign(channels, std::vector<float>(SincResampler::kChunkFrames, 0.0f));
  return resampler;
}

std::expected<std::size_t, std::string> SincResampler::process(const ChannelBuffers& input, std::size_t valid,
                                                               ChannelBuffers& output) {
  if (input.size() < channels_ || output.size() < channels_) return std::unexpected("channel count mismatch");
  std::vector<const float*> in(channels_);
  std::vector<float*> out(channels_);
  for (std::size_t c = 0; c < channels_; ++c) {
    if (input[c].size() < valid || output[c].size() < max_output_) return std::unexpected("buffer too short");
    auto& chunk = padded_[c];
    std::copy_n(input[c].begin(), valid, chunk.begin());
    std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(valid), chunk.end(), 0.0f);
    in[c] = chunk.data();
    out[c] = output[c].data();
  }
  std::size_t consumed = 0, produced = 0;
  soxr_error_t error =
      soxr_process(soxr_->handle, in.data(), kChunkFrames, &consumed, out.data(), max_output_, &produced);
  if (error) return std::unexpected(std::string(error));
  if (consumed != kChunkFrames) return std::unexpected("the resampler did not take the whole chunk");
  return produced;
}

std::expected<OutputRange, AudioUtilsError> resample_chunk(SincResampler& resampler, const ChannelBuffers& input,
                                                           std::optional<std::size_t> partial, ChannelBuffers& output,
                                                           std::size_t& skip) {
  const std::size_t valid = partial.value_or(input[0].size());
  auto written = resampler.process(input, valid, output);
  if (!written) return std::unexpected(AudioUtilsError{AudioUtilsError::Kind::Resample, written.error()});
  const std::size_t start = std::min(skip, *written);
  skip -= start;
  return OutputRange{start, *written};
}

}  // namespace audio_utils
