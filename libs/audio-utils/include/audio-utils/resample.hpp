#pragma once
// Decoding an audio stream into float samples at a rate the caller chooses.
//
// `decode_in_chunks` streams: it hands per-channel chunks to a callback in constant memory.
// `decode_resampled` returns the whole stream interleaved. When the rates differ both resample with
// the band-limited sinc resampler below (soxr: passband 0.95 of the lower Nyquist frequency, linear
// phase, fixed input chunks of 1024 frames); the output always holds exactly
// ceil(input frames × target / source) frames, aligned with the input (the resampler removes its
// own delay).
#include "audio-utils/error.hpp"

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace audio_utils {

// What the operations need of a decoder: its rate, its channel count, and a pull of the next
// interleaved sample.
template <class D>
concept SampleSource = requires(D decoder) {
  { decoder.sample_rate() } -> std::convertible_to<std::uint32_t>;
  { decoder.channel_count() } -> std::convertible_to<std::size_t>;
  { decoder.next_sample() } -> std::same_as<std::optional<float>>;
};

struct DecodeSummary {
  std::size_t channels = 0;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
};

using ChannelBuffers = std::vector<std::vector<float>>;
// One slice per channel, all of the same length; valid only during the callback.
using ChunkView = std::span<const std::span<const float>>;

// The sinc resampler of the audio utilities, one or more channels, fixed input chunks.
class SincResampler {
 public:
  static constexpr std::size_t kChunkFrames = 1024;

  SincResampler(SincResampler&&) noexcept;
  SincResampler& operator=(SincResampler&&) noexcept;
  ~SincResampler();

  std::size_t input_frames_next() const { return kChunkFrames; }
  std::size_t output_frames_max() const { return max_output_; }
  // Output frames to drop at the start. The resampler aligns its output with its input itself.
  std::size_t output_delay() const { return 0; }
  double ratio() const { return ratio_; }
  std::size_t channels() const { return channels_; }

  // Runs one chunk: the first `valid` frames of each input channel, padded with silence to the
  // chunk size. Writes output frames from frame 0 of `output` (each channel at least
  // output_frames_max() long) and returns their number.
  std::expected<std::size_t, std::string> process(const ChannelBuffers& input, std::size_t valid,
                                                  ChannelBuffers& output);

 private:
  friend std::expected<SincResampler, AudioUtilsError> make_sinc_resampler(double, double, std::size_t);
  SincResampler() = default;

  struct Soxr;
  std::unique_ptr<Soxr> soxr_;
  std::vector<std::vector<float>> padded_;
  double ratio_ = 1.0;
  std::size_t channels_ = 0;
  std::size_t max_output_ = 0;
};

std::expected<SincResampler, AudioUtilsError> make_sinc_resampler(double source_rate, double target_rate,
                                                                  std::size_t channels);

struct OutputRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

// One resampler call; `partial` holds the partial length (0 drains the tail). The resampler's delay
// is dropped from the front of the whole output through `skip`.
std::expected<OutputRange, AudioUtilsError> resample_chunk(SincResampler& resampler, const ChannelBuffers& input,
                                                           std::optional<std::size_t> partial, ChannelBuffers& output,
                                                           std::size_t& skip);

// Calls `callback` with frames [offset, offset + length) of every buffer; success without a call when
// length is 0.
template <class F>
auto emit_chunk(const ChannelBuffers& buffers, std::size_t offset, std::size_t length, F& callback)
    -> decltype(callback(ChunkView{})) {
  if (length == 0) return {};
  std::vector<std::span<const float>> slices;
  slices.reserve(buffers.size());
  for (const auto& channel : buffers) slices.emplace_back(channel.data() + offset, length);
  return callback(ChunkView(slices));
}

namespace detail {

inline bool same_rate(double source, double target) { return std::abs(source - target) < 1.0; }

inline std::uint64_t expected_frames(std::uint64_t input_frames, double source, double target) {
  double frames = std::ceil(static_cast<double>(input_frames) * target / source);
  if (!(frames > 0)) return 0;
  if (frames >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

// Appends frames to `buffers` until channel 0 holds `wanted`; returns false at the end of the
// stream, after cutting off a trailing incomplete frame.
template <SampleSource D>
bool fill_frames(D& decoder, ChannelBuffers& buffers, std::size_t wanted, std::uint64_t& frames) {
  while (buffers[0].size() < wanted) {
    const auto before = buffers[0].size();
    for (auto& channel : buffers) {
      auto sample = decoder.next_sample();
      if (!sample) {
        for (auto& cut : buffers) cut.resize(before);
        return false;
      }
      channel.push_back(*sample);
    }
    ++frames;
  }
  return true;
}

}  // namespace detail

// Streams the decoder's audio at `target_rate` to `callback(ChunkView) -> std::expected<void, E>`.
// `E` is any error type constructible from AudioUtilsError; a callback error ends the run unchanged.
template <class E, SampleSource D, class F>
std::expected<DecodeSummary, E> decode_in_chunks(D decoder, std::uint32_t target_rate, F callback) {
  const double source = static_cast<double>(decoder.sample_rate());
  const double target = static_cast<double>(target_rate);
  const std::size_t channels = decoder.channel_count();
  std::uint64_t frames = 0;

  if (detail::same_rate(source, target)) {
    ChannelBuffers buffers(channels);
    for (auto& channel : buffers) channel.reserve(SincResampler::kChunkFrames);
    for (bool more = true; more;) {
      more = detail::fill_frames(decoder, buffers, SincResampler::kChunkFrames, frames);
      if (auto sent = emit_chunk(buffers, 0, buffers[0].size(), callback); !sent) return std::unexpected(sent.error());
      for (auto& channel : buffers) channel.clear();
    }
    return DecodeSummary{channels, frames, target_rate};
  }

  auto made = make_sinc_resampler(source, target, channels);
  if (!made) return std::unexpected(E(std::move(made.error())));
  auto& resampler = *made;
  ChannelBuffers input(channels);
  for (auto& channel : input) channel.reserve(resampler.input_frames_next());
  ChannelBuffers output(channels, std::vector<float>(resampler.output_frames_max(), 0.0f));
  std::size_t skip = resampler.output_delay();
  std::uint64_t emitted = 0;
  std::optional<ChannelBuffers> pending;

  auto run = [&](std::optional<std::size_t> partial) -> std::expected<OutputRange, E> {
    auto range = resample_chunk(resampler, input, partial, output, skip);
    if (!range) return std::unexpected(E(std::move(range.error())));
    return *range;
  };

  while (detail::fill_frames(decoder, input, resampler.input_frames_next(), frames)) {
    auto range = run(std::nullopt);
    if (!range) return std::unexpected(range.error());
    ChannelBuffers chunk(channels);
    for (std::size_t c = 0; c < channels; ++c)
      chunk[c].assign(output[c].begin() + static_cast<std::ptrdiff_t>(range->start),
                      output[c].begin() + static_cast<std::ptrdiff_t>(range->end));
    if (pending) {
      if (auto sent = emit_chunk(*pending, 0, (*pending)[0].size(), callback); !sent)
        return std::unexpected(sent.error());
      emitted += (*pending)[0].size();
    }
    pending = std::move(chunk);
    for (auto& channel : input) channel.clear();
  }

  const std::uint64_t expected = detail::expected_frames(frames, source, target);
  auto remaining = [&](std::size_t available) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(expected - std::min(expected, emitted), available));
  };
  if (pending) {
    auto n = remaining((*pending)[0].size());
    if (auto sent = emit_chunk(*pending, 0, n, callback); !sent) return std::unexpected(sent.error());
    emitted += n;
  }
  if (!input[0].empty() && emitted < expected) {
    auto range = run(input[0].size());
    if (!range) return std::unexpected(range.error());
    auto n = remaining(range->end - range->start);
    if (auto sent = emit_chunk(output, range->start, n, callback); !sent) return std::unexpected(sent.error());
    emitted += n;
    for (auto& channel : input) channel.clear();
  }
  while (emitted < expected) {
    for (auto& channel : input) channel.clear();
    auto range = run(std::size_t{0});
    if (!range) return std::unexpected(range.error());
    auto n = remaining(range->end - range->start);
    if (auto sent = emit_chunk(output, range->start, n, callback); !sent) return std::unexpected(sent.error());
    emitted += n;
  }
  return DecodeSummary{channels, expected, target_rate};
}

// Decodes the whole stream into one interleaved buffer at `target_rate`.
template <SampleSource D>
std::expected<std::vector<float>, AudioUtilsError> decode_resampled(D decoder, std::uint32_t target_rate) {
  const double source = static_cast<double>(decoder.sample_rate());
  const double target = static_cast<double>(target_rate);
  const std::size_t channels = decoder.channel_count();
  std::vector<float> interleaved;
  while (auto sample = decoder.next_sample()) interleaved.push_back(*sample);
  if (detail::same_rate(source, target)) return interleaved;

  auto made = make_sinc_resampler(source, target, channels);
  if (!made) return std::unexpected(made.error());
  auto& resampler = *made;
  const std::size_t frames = interleaved.size() / channels;
  ChannelBuffers split(channels);
  for (auto& channel : split) channel.reserve(frames);
  for (std::size_t i = 0; i < frames * channels; ++i) split[i % channels].push_back(interleaved[i]);
  interleaved = {};

  const auto wanted = static_cast<std::size_t>(detail::expected_frames(frames, source, target));
  ChannelBuffers result(channels);
  for (auto& channel : result) channel.reserve(wanted);
  ChannelBuffers input(channels), output(channels, std::vector<float>(resampler.output_frames_max(), 0.0f));
  std::size_t skip = resampler.output_delay();
  std::size_t offset = 0;
  while (result[0].size() < wanted) {
    const std::size_t take = std::min(SincResampler::kChunkFrames, frames - offset);
    for (std::size_t c = 0; c < channels; ++c)
      input[c].assign(split[c].begin() + static_cast<std::ptrdiff_t>(offset),
                      split[c].begin() + static_cast<std::ptrdiff_t>(offset + take));
    offset += take;
    std::optional<std::size_t> partial;
    if (take < SincResampler::kChunkFrames) partial = take;
    auto range = resample_chunk(resampler, input, partial, output, skip);
    if (!range) return std::unexpected(range.error());
    const auto n = std::min(range->end - range->start, wanted - result[0].size());
    for (std::size_t c = 0; c < channels; ++c)
      result[c].insert(result[c].end(), output[c].begin() + static_cast<std::ptrdiff_t>(range->start),
                       output[c].begin() + static_cast<std::ptrdiff_t>(range->start + n));
  }
  std::vector<float> out;
  out.reserve(wanted * channels);
  for (std::size_t f = 0; f < wanted; ++f)
    for (std::size_t c = 0; c < channels; ++c) out.push_back(result[c][f]);
  return out;
}

}  // namespace audio_utils
