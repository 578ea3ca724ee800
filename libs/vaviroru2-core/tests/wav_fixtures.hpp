#pragma once
// Generated recordings for the tests: interleaved float samples written as WAV files.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <audio-utils/wav.hpp>

namespace vaviroru2_core::testing {

// `channels` channels of `seconds` at `rate`; channel c is a sine of 200 + 150 c Hz (or all channels
// the same sine when `identical`).
inline std::filesystem::path write_recording(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate,
                                             double seconds, bool identical = false,
                                             audio_utils::SampleFormat format = audio_utils::SampleFormat::Float) {
  audio_utils::WavSpec spec{.channels = channels, .sample_rate = rate,
                            .bits_per_sample = std::uint16_t(format == audio_utils::SampleFormat::Float ? 32 : 16),
                            .format = format};
  auto writer = audio_utils::WavWriter::create(path, spec);
  if (!writer) throw std::runtime_error(writer.error());
  const auto frames = static_cast<std::size_t>(seconds * rate);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      const double hz = 200.0 + (identical ? 0 : 150.0 * c);
      const float v = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
      auto written = format == audio_utils::SampleFormat::Float ? writer->write_float(v)
                                                                 : writer->write_int(static_cast<std::int32_t>(v * 32767));
      if (!written) throw std::runtime_error(written.error());
    }
  }
  if (auto done = writer->finalize(); !done) throw std::runtime_error(done.error());
  return path;
}

// A 16 kHz float recording of `channels` channels whose sample at time t (seconds) on channel c is
// signal(t, c).
template <class F>
std::filesystem::path write_signal(const std::filesystem::path& path, std::uint16_t channels, double seconds, F signal) {
  auto writer = audio_utils::WavWriter::create(path, {.channels = channels, .sample_rate = 16000});
  if (!writer) throw std::runtime_error(writer.error());
  const auto frames = static_cast<std::size_t>(seconds * 16000);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      if (!writer->write_float(signal(double(i) / 16000, c))) throw std::runtime_error("write");
  if (!writer->finalize()) throw std::runtime_error("finalize");
  return path;
}

// A tone of `hz` at amplitude 0.5.
inline float tone(double hz, double t) { return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * t)); }

inline std::vector<std::filesystem::path> channel_files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("corvane_channel_")) out.push_back(entry.path());
  return out;
}

}  // namespace vaviroru2_core::testing
