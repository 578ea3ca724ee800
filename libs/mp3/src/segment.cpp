#include "mp3/segment.hpp"

#include "mp3/buffered_file.hpp"
#include "mp3/encoder.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>

namespace mp3 {
namespace {

constexpr std::size_t kBlock = 4096;
__extension__ using Wide = unsigned __int128;  // the segment length's arithmetic cannot overflow

struct SegmentWriter {
  BufferedFile file;
  std::vector<std::int16_t> samples;
  std::vector<std::uint8_t> bytes;
  Mp3Encoder encoder;
  std::uint64_t frames = 0;

  std::expected<void, Mp3Error> write_bytes() {
    if (auto written = file.write(bytes); !written) return std::unexpected(Mp3Error::io(written.error()));
    bytes.clear();
    return {};
  }

  std::expected<void, Mp3Error> encode_block() {
    bytes.clear();
    if (auto encoded = encoder.encode_mono(samples, bytes); !encoded) return encoded;
    samples.clear();
    return write_bytes();
  }

  // Encodes what is buffered, flushes LAME and forces the file to the device; the file is closed
  // whatever the outcome.
  std::expected<void, Mp3Error> finish() {
    auto result = [&]() -> std::expected<void, Mp3Error> {
      if (auto encoded = encode_block(); !encoded) return encoded;
      if (auto flushed = encoder.flush(bytes); !flushed) return flushed;
      if (auto written = write_bytes(); !written) return written;
      if (auto synced = file.sync(); !synced) return std::unexpected(Mp3Error::io(synced.error()));
      return {};
    }();
    file.close();
    return result;
  }
};

}  // namespace

std::string segment_file_name(std::size_t index) { return fmt::format("segment-{:04}.mp3", index); }

std::string duration_text(const audio_utils::Duration& d) {
  auto with_fraction = [](std::uint64_t whole, std::uint64_t fraction, int digits, const char* unit) {
    std::string text = std::to_string(whole);
    if (fraction != 0) {
      auto f = fmt::format("{:0{}}", fraction, digits);
      while (!f.empty() && f.back() == '0') f.pop_back();
      text += "." + f;
    }
    return text + unit;
  };
  if (d.seconds > 0) return with_fraction(d.seconds, d.nanoseconds, 9, "s");
  if (d.nanoseconds >= 1'000'000) return with_fraction(d.nanoseconds / 1'000'000, d.nanoseconds % 1'000'000, 6, "ms");
  if (d.nanoseconds >= 1'000) return with_fraction(d.nanoseconds / 1'000, d.nanoseconds % 1'000, 3, "µs");
  return std::to_string(d.nanoseconds) + "ns";
}

std::expected<std::vector<std::filesystem::path>, Mp3Error> split_into_mp3_segments(
    const std::filesystem::path& source, const std::filesystem::path& output_folder,
    const audio_utils::Duration& segment_duration) {
  auto decoder = audio_utils::AudioDecoder::open_file(source);
  if (!decoder) return std::unexpected(Mp3Error::from(decoder.error()));
  const std::uint32_t rate = decoder->sample_rate();

  const Wide millis = static_cast<Wide>(segment_duration.seconds) * 1000 + segment_duration.nanoseconds / 1'000'000;
  const Wide length = static_cast<Wide>(rate) * millis / 1000;
  if (length == 0 || length > std::numeric_limits<std::uint64_t>::max())
    return std::unexpected(Mp3Error{Mp3Error::Kind::InvalidSegmentDuration, duration_text(segment_duration)});
  const auto segment_frames = static_cast<std::uint64_t>(length);

  std::vector<std::filesystem::path> paths;
  std::optional<SegmentWriter> writer;
  for (;;) {
    auto mean = audio_utils::next_frame_mean(*decoder);
    if (!mean) break;
    const float value = *mean;

    if (writer && writer->frames >= segment_frames) {
      auto finished = writer->finish();
      writer.reset();
      if (!finished) return std::unexpected(finished.error());
    }
    if (!writer) {
      auto path = output_folder / segment_file_name(paths.size());
      auto encoder = Mp3Encoder::create(rate, 1);
      if (!encoder) return std::unexpected(encoder.error());
      auto file = BufferedFile::create(path);
      if (!file) return std::unexpected(Mp3Error::io(file.error()));
      writer.emplace(SegmentWriter{std::move(*file), {}, {}, std::move(*encoder), 0});
      writer->samples.reserve(kBlock);
      paths.push_back(std::move(path));
    }
    writer->samples.push_back(f32_to_i16(value));
    ++writer->frames;
    if (writer->samples.size() == kBlock)
      if (auto encoded = writer->encode_block(); !encoded) return std::unexpected(encoded.error());
  }
  if (writer)
    if (auto finished = writer->finish(); !finished) return std::unexpected(finished.error());
  return paths;
}

}  // namespace mp3
