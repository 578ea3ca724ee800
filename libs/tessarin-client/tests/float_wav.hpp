#pragma once
// Generated recordings: interleaved float samples written as a 32-bit float WAV.
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "audio-utils/wav.hpp"

namespace tessarin_client::testing {

inline std::filesystem::path write_float_wav(const std::filesystem::path& path, std::uint16_t channels,
                                             std::uint32_t rate, const std::vector<float>& interleaved) {
  audio_utils::WavSpec spec{.channels = channels, .sample_rate = rate, .bits_per_sample = 32,
                            .format = audio_utils::SampleFormat::Float};
  auto writer = audio_utils::WavWriter::create(path, spec);
  if (!writer) throw std::runtime_error(writer.error());
  if (auto written = writer->write_floats(interleaved); !written) throw std::runtime_error(written.error());
  if (auto done = writer->finalize(); !done) throw std::runtime_error(done.error());
  return path;
}

}  // namespace tessarin_client::testing
