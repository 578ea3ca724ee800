#include "mp3/convert.hpp"

#include "mp3/buffered_file.hpp"
#include "mp3/encoder.hpp"

#include <audio-utils/decoder.hpp>
#include <audio-utils/wav.hpp>
#include <storage/atomic_write.hpp>

#include <cmath>
#include <cstdio>
#include <functional>

namespace mp3 {
namespace {

constexpr std::size_t kBlock = 4096;

}  // namespace

std::int16_t wav_int_to_i16(std::int32_t value, std::uint16_t bits) {
  if (bits < 2) return 0;
  const float divisor = static_cast<float>(std::ldexp(1.0, bits - 1) - 1.0);
  return f32_to_i16(static_cast<float>(value) / divisor);
}

std::expected<void, Mp3Error> wav_to_mp3(const std::filesystem::path& input, const std::filesystem::path& output) {
  auto reader = audio_utils::WavReader::open(input);
  if (!reader) return std::unexpected(Mp3Error::wav(reader.error()));
  const auto spec = reader->spec();
  if (spec.channels != 1 && spec.channels != 2)
    return std::unexpected(Mp3Error{Mp3Error::Kind::UnsupportedChannelCount, {}, spec.channels});

  const auto folder = output.has_parent_path() && !output.parent_path().empty() ? output.parent_path()
                                                                                : std::filesystem::path(".");
  auto temp = storage::create_temp_file(folder);
  if (!temp) return std::unexpected(Mp3Error::io(temp.error().to_string()));
  const auto temp_path = temp->path;
  BufferedFile file(temp->fd);

  auto run = [&]() -> std::expected<void, Mp3Error> {
    auto encoder = Mp3Encoder::create(spec.sample_rate, spec.channels);
    if (!encoder) return std::unexpected(encoder.error());
    std::function<std::expected<std::int16_t, std::string>()> read_sample;
    const std::uint16_t bits = spec.bits_per_sample;
    if (spec.format == audio_utils::SampleFormat::Float) {
      if (bits != 32) return std::unexpected(Mp3Error{Mp3Error::Kind::UnsupportedFloatBitDepth, {}, bits});
      read_sample = [&]() -> std::expected<std::int16_t, std::string> {
        auto sample = reader->read_float();
        if (!sample) return std::unexpected(sample.error());
        return f32_to_i16(*sample);
      };
    } else {
      if (bits == 0 || bits > 32) return std::unexpected(Mp3Error{Mp3Error::Kind::UnsupportedIntBitDepth, {}, bits});
      read_sample = [&]() -> std::expected<std::int16_t, std::string> {
        auto sample = reader->read_int();
        if (!sample) return std::unexpected(sample.error());
        return wav_int_to_i16(*sample, bits);
      };
    }

    std::vector<std::uint8_t> bytes;
    std::vector<std::int16_t> left, right;
    left.reserve(kBlock);
    right.reserve(kBlock);
    auto encode_blocks = [&]() -> std::expected<void, Mp3Error> {
      if (left.empty()) return {};
      bytes.clear();
      auto encoded = spec.channels == 1 ? encoder->encode_mono(left, bytes) : encoder->encode_stereo(left, right, bytes);
      if (!encoded) return encoded;
      left.clear();
      right.clear();
      if (auto written = file.write(bytes); !written) return std::unexpected(Mp3Error::io(written.error()));
      return {};
    };

    const std::uint32_t total = reader->sample_count();
    std::uint32_t read = 0;
    while (read < total) {
      auto sample = read_sample();
      if (!sample) return std::unexpected(Mp3Error::wav(sample.error()));
      ++read;
      left.push_back(*sample);
      if (spec.channels == 2) {
        std::int16_t right_sample = 0;
        if (read < total) {
          auto r = read_sample();
          if (!r) return std::unexpected(Mp3Error::wav(r.error()));
          ++read;
          right_sample = *r;
        }
        right.push_back(right_sample);
      }
      if (left.size() == kBlock)
        if (auto encoded = encode_blocks(); !encoded) return encoded;
    }
    if (auto encoded = encode_blocks(); !encoded) return encoded;
    bytes.clear();
    if (auto flushed = encoder->flush(bytes); !flushed) return flushed;
    if (auto written = file.write(bytes); !written) return std::unexpected(Mp3Error::io(written.error()));
    if (auto synced = file.sync(); !synced) return std::unexpected(Mp3Error::io(synced.error()));
    file.close();
    std::error_code renamed;
    std::filesystem::rename(temp_path, output, renamed);
    if (renamed) return std::unexpected(Mp3Error::io(renamed.message() + " (os error " + std::to_string(renamed.value()) + ")"));
    return {};
  };
  auto result = run();
  if (!result) {
    file.close();
    std::error_code ignored;
    std::filesystem::remove(temp_path, ignored);
  }
  return result;
}

std::expected<void, Mp3Error> decode_to_wav(const std::filesystem::path& source,
                                            const std::filesystem::path& destination) {
  auto decoder = audio_utils::AudioDecoder::open_file(source);
  if (!decoder) return std::unexpected(Mp3Error::from(decoder.error()));
  auto writer = audio_utils::WavWriter::create(
      destination, {.channels = static_cast<std::uint16_t>(decoder->channel_count()),
                    .sample_rate = decoder->sample_rate(),
                    .bits_per_sample = 32,
                    .format = audio_utils::SampleFormat::Float});
  if (!writer) return std::unexpected(Mp3Error::wav(writer.error()));
  std::vector<float> block(kBlock);
  while (auto n = decoder->read(block)) {
    for (std::size_t i = 0; i < n; ++i)
      if (auto written = writer->write_float(block[i]); !written) return std::unexpected(Mp3Error::wav(written.error()));
  }
  if (auto done = writer->finalize(); !done) return std::unexpected(Mp3Error::wav(done.error()));
  return {};
}

}  // namespace mp3
