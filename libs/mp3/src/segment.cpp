#include "mp3/segment.hpp"

#include "mp3/buffered_file.hpp"
#include "mp3/encoder.hpp"
#include "segment_pieces.hpp"

#include <audio-utils/wav.hpp>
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
  std::uint64_t written = 0;  // bytes handed to the file

  std::expected<void, Mp3Error> write_bytes() {
    if (auto done = file.write(bytes); !done) return std::unexpected(Mp3Error::io(done.error()));
    written += bytes.size();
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

// L = floor(R x D / 1000) frames, D the duration in whole milliseconds; none when 0 or too large.
std::optional<std::uint64_t> segment_length(std::uint32_t rate, const audio_utils::Duration& segment_duration) {
  const Wide millis = static_cast<Wide>(segment_duration.seconds) * 1000 + segment_duration.nanoseconds / 1'000'000;
  const Wide length = static_cast<Wide>(rate) * millis / 1000;
  if (length == 0 || length > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

// Flushes the file buffer into the file and tells the progress every this many encode blocks.
constexpr std::size_t kBlocksPerReport = 16;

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

  const auto length = segment_length(rate, segment_duration);
  if (!length) return std::unexpected(Mp3Error{Mp3Error::Kind::InvalidSegmentDuration, duration_text(segment_duration)});
  const auto segment_frames = *length;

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
      writer.emplace(SegmentWriter{std::move(*file), {}, {}, std::move(*encoder)});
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

void SegmentProgress::wrote(std::uint64_t bytes_in_file) {
  {
    std::lock_guard lock(mutex_);
    written_.bytes = bytes_in_file;
  }
  changed_.notify_all();
}

void SegmentProgress::finish(bool complete) {
  {
    std::lock_guard lock(mutex_);
    if (written_.state == State::writing) written_.state = complete ? State::complete : State::failed;
  }
  changed_.notify_all();
}

void SegmentProgress::abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    if (written_.state == State::writing) written_.state = State::failed;
  }
  changed_.notify_all();
}

bool SegmentProgress::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

SegmentProgress::Written SegmentProgress::now() const {
  std::lock_guard lock(mutex_);
  return written_;
}

SegmentProgress::Written SegmentProgress::wait_past(std::uint64_t offset) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return written_.bytes > offset || written_.state != State::writing; });
  return written_;
}

std::expected<std::optional<std::size_t>, Mp3Error> count_mp3_segments(const std::filesystem::path& source,
                                                                       const audio_utils::Duration& segment_duration) {
  auto decoder = audio_utils::AudioDecoder::open_file(source);
  if (!decoder) return std::unexpected(Mp3Error::from(decoder.error()));
  const auto length = segment_length(decoder->sample_rate(), segment_duration);
  if (!length) return std::unexpected(Mp3Error{Mp3Error::Kind::InvalidSegmentDuration, duration_text(segment_duration)});
  const auto frames = decoder->exact_frame_count();
  if (!frames) return std::optional<std::size_t>();
  return std::optional<std::size_t>(static_cast<std::size_t>((*frames + *length - 1) / *length));
}

std::expected<std::filesystem::path, Mp3Error> write_mp3_segment(const std::filesystem::path& source,
                                                                 const std::filesystem::path& output_folder,
                                                                 const audio_utils::Duration& segment_duration,
                                                                 std::size_t index, SegmentProgress* progress,
                                                                 const SegmentPieces& pieces) {
  struct Report {
    SegmentProgress* progress;
    bool complete = false;
    ~Report() {
      if (progress) progress->finish(complete);
    }
  } report{progress};
  auto decoder = audio_utils::AudioDecoder::open_file(source);
  if (!decoder) return std::unexpected(Mp3Error::from(decoder.error()));
  const std::uint32_t rate = decoder->sample_rate();
  const auto length = segment_length(rate, segment_duration);
  if (!length) return std::unexpected(Mp3Error{Mp3Error::Kind::InvalidSegmentDuration, duration_text(segment_duration)});
  const auto frames = decoder->exact_frame_count();
  const Wide first = static_cast<Wide>(*length) * index;
  if (!frames || first >= *frames || !decoder->seek_to_frame(static_cast<std::uint64_t>(first))) {
    return std::unexpected(Mp3Error::io("segment " + std::to_string(index) + " lies past the recording's end"));
  }
  const std::uint64_t segment_frames = std::min<std::uint64_t>(*length, *frames - static_cast<std::uint64_t>(first));

  auto path = output_folder / segment_file_name(index);
  if (pieces.count > 1) {
    auto file = BufferedFile::create(path);
    if (!file) return std::unexpected(Mp3Error::io(file.error()));
    auto written = detail::write_segment_pieces(source, static_cast<std::uint64_t>(first), segment_frames, rate, *file,
                                                progress, pieces);
    if (written) {
      if (auto synced = file->sync(); !synced) written = std::unexpected(Mp3Error::io(synced.error()));
    }
    file->close();
    if (!written) return std::unexpected(written.error());
    report.complete = true;
    return path;
  }
  auto encoder = Mp3Encoder::create(rate, 1);
  if (!encoder) return std::unexpected(encoder.error());
  auto file = BufferedFile::create(path);
  if (!file) return std::unexpected(Mp3Error::io(file.error()));
  SegmentWriter writer{std::move(*file), {}, {}, std::move(*encoder)};
  writer.samples.reserve(kBlock);
  std::size_t blocks = 0;
  const auto encode_block = [&]() -> std::expected<void, Mp3Error> {
    if (auto encoded = writer.encode_block(); !encoded) return encoded;
    if (progress && ++blocks % kBlocksPerReport == 0) {
      if (progress->abandoned()) return std::unexpected(Mp3Error::io("the segment is no longer wanted"));
      if (auto flushed = writer.file.flush(); !flushed) return std::unexpected(Mp3Error::io(flushed.error()));
      progress->wrote(writer.written);
    }
    return {};
  };
  while (writer.frames < segment_frames) {
    auto mean = audio_utils::next_frame_mean(*decoder);
    if (!mean) break;
    writer.samples.push_back(f32_to_i16(*mean));
    ++writer.frames;
    if (writer.samples.size() == kBlock) {
      if (auto encoded = encode_block(); !encoded) {
        writer.file.close();
        return std::unexpected(encoded.error());
      }
    }
  }
  if (auto finished = writer.finish(); !finished) return std::unexpected(finished.error());
  if (progress) progress->wrote(writer.written);
  report.complete = true;
  return path;
}

std::expected<std::uint64_t, Mp3Error> write_segment_samples(const std::filesystem::path& source,
                                                             const std::filesystem::path& destination,
                                                             const SegmentPieces& pieces) {
  auto decoder = audio_utils::AudioDecoder::open_file(source);
  if (!decoder) return std::unexpected(Mp3Error::from(decoder.error()));
  auto result = [&]() -> std::expected<std::uint64_t, Mp3Error> {
    if (auto in_pieces = detail::write_segment_samples_in_pieces(source, destination, decoder->sample_rate(), pieces)) {
      return *in_pieces;
    }
    auto writer = audio_utils::WavWriter::create(
        destination,
        {.channels = 1, .sample_rate = decoder->sample_rate(), .bits_per_sample = 32, .format = audio_utils::SampleFormat::Float});
    if (!writer) return std::unexpected(Mp3Error::wav(writer.error()));
    std::vector<float> means(kBlock), samples;
    std::uint64_t frames = 0;
    while (const auto n = audio_utils::read_frame_means(*decoder, means, samples)) {
      if (auto written = writer->write_floats(std::span(means).first(n)); !written) {
        return std::unexpected(Mp3Error::wav(written.error()));
      }
      frames += n;
    }
    if (auto done = writer->finalize(); !done) return std::unexpected(Mp3Error::wav(done.error()));
    return frames;
  }();
  if (!result) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
  }
  return result;
}

}  // namespace mp3
