#include <vaviroru2-core/channel_files.hpp>

#include <audio-utils/decoder.hpp>
#include <audio-utils/resample.hpp>
#include <storage/atomic_write.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace vaviroru2_core {
namespace {

constexpr double kDecodingProgress = 0.95;
constexpr double kDuplicateChannelLimit = 0.0005;
constexpr const char* kChannelPrefix = "corvane_channel_";

std::expected<ChannelTempFile, std::string> create_in(const std::filesystem::path& dir) {
  auto created = storage::create_temp_file(dir, kChannelPrefix, ".wav");
  if (!created) return std::unexpected(created.error().to_string());
  ::close(created->fd);
  return ChannelTempFile(created->path);
}

// A failure of the decoding: the decoder's or the channel sink's text.
struct DecodeError {
  std::string text;
  DecodeError(std::string t) : text(std::move(t)) {}
  DecodeError(const audio_utils::AudioUtilsError& e) : text(e.to_string()) {}
};

// Progress and cancellation around the decoding.
bool checkpoint(ProgressReporter& reporter, std::optional<double> progress) {
  if (progress) reporter.send_if_due(*progress);
  return !reporter.cancelled();
}

}  // namespace

ChannelTempFile& ChannelTempFile::operator=(ChannelTempFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void ChannelTempFile::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  path_.clear();
}

std::expected<ChannelTempFile, std::string> create_channel_temp_file(const std::optional<std::filesystem::path>& folder) {
  std::error_code error;
  const auto system_temp = std::filesystem::temp_directory_path(error);
  if (!folder || folder->empty()) {
    if (error) return std::unexpected(error.message());
    return create_in(system_temp);
  }
  auto made = create_in(*folder);
  if (made || folder->filename() == "audio-recovery") return made;
  if (error) return std::unexpected(error.message());
  return create_in(system_temp);
}

std::expected<std::vector<ChannelFile>, std::string> decode_channel_files(const std::filesystem::path& recording,
                                                                          ProgressReporter& reporter) {
  auto decoder = audio_utils::AudioDecoder::open_file(recording);
  if (!decoder) return std::unexpected(decoder.error().to_string());
  return decode_channel_files(std::move(*decoder), recording, reporter, kDecodingProgress);
}

std::expected<std::vector<ChannelFile>, std::string> decode_channel_files(audio_utils::AudioDecoder decoder,
                                                                          const std::filesystem::path& recording,
                                                                          ProgressReporter& reporter,
                                                                          std::optional<double> decoding_progress) {
  if (!checkpoint(reporter, decoding_progress)) return std::unexpected(kLocalCancelledText);
  const std::size_t channels = decoder.channel_count();
  if (channels > kMaxChannelFiles)
    return std::unexpected("Local transcription supports at most " + std::to_string(kMaxChannelFiles) +
                           " audio channels; the recording declares " + std::to_string(channels) + ".");

  const std::optional<std::filesystem::path> folder =
      recording.has_parent_path() ? std::optional(recording.parent_path()) : std::nullopt;
  std::vector<ChannelTempFile> files;
  std::vector<audio_utils::WavWriter> writers;
  for (std::size_t c = 0; c < channels; ++c) {
    auto file = create_channel_temp_file(folder);
    if (!file) return std::unexpected(file.error());
    files.push_back(std::move(*file));
  }
  for (const auto& file : files) {
    auto writer = audio_utils::WavWriter::create(file.path(), {.channels = 1, .sample_rate = kChannelFileRate});
    if (!writer) return std::unexpected(writer.error());
    writers.push_back(std::move(*writer));
  }

  double difference = 0;
  std::uint64_t compared = 0;
  std::vector<std::uint64_t> frames(channels, 0);
  auto sink = [&](audio_utils::ChunkView chunk) -> std::expected<void, DecodeError> {
    if (!checkpoint(reporter, decoding_progress)) return std::unexpected(DecodeError(kLocalCancelledText));
    for (std::size_t c = 0; c < std::min(chunk.size(), writers.size()); ++c) {
      if (auto written = writers[c].write_floats(chunk[c]); !written) return std::unexpected(DecodeError(written.error()));
      frames[c] += chunk[c].size();
    }
    if (chunk.size() == 2) {
      const std::size_t n = std::min(chunk[0].size(), chunk[1].size());
      for (std::size_t i = 0; i < n; ++i) difference += std::fabs(double(chunk[0][i]) - double(chunk[1][i]));
      compared += n;
    }
    return {};
  };
  auto decoded = audio_utils::decode_in_chunks<DecodeError>(std::move(decoder), kChannelFileRate, sink);
  if (!decoded) return std::unexpected(decoded.error().text);
  for (auto& writer : writers) {
    if (auto done = writer.finalize(); !done) return std::unexpected(done.error());
  }
  writers.clear();
  if (!checkpoint(reporter, decoding_progress)) return std::unexpected(kLocalCancelledText);

  if (channels == 2 && compared != 0 && difference / static_cast<double>(compared) < kDuplicateChannelLimit) {
    files.pop_back();  // deletes the second file
  }
  std::vector<ChannelFile> out;
  for (std::size_t c = 0; c < files.size(); ++c) out.push_back({frames[c], std::move(files[c])});
  return out;
}

std::expected<audio_utils::WavReader, std::string> open_channel_file(const std::filesystem::path& path) {
  auto reader = audio_utils::WavReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  const auto& spec = reader->spec();
  if (spec.channels != 1 || spec.sample_rate != kChannelFileRate || spec.format != audio_utils::SampleFormat::Float ||
      spec.bits_per_sample != 32)
    return std::unexpected("channel file must be 16 kHz mono float, got " + std::to_string(spec.sample_rate) + " Hz x" +
                           std::to_string(spec.channels) + " " +
                           (spec.format == audio_utils::SampleFormat::Float ? "Float" : "Int"));
  return std::move(*reader);
}

std::expected<ChannelAudio, std::string> open_channel_audio(std::span<const ChannelFile> files, ChannelAudioSource source) {
  ChannelAudio audio;
  auto open = [&](const ChannelFile& file) -> std::expected<void, std::string> {
    auto reader = open_channel_file(file.file.path());
    if (!reader) return std::unexpected(reader.error());
    audio.readers.push_back(std::move(*reader));
    return {};
  };
  if (source.kind == ChannelAudioSource::Kind::AllChannels) {
    if (files.empty()) return std::unexpected("no channel files to diarize");
    for (const auto& file : files) {
      if (auto opened = open(file); !opened) return std::unexpected(opened.error());
    }
  } else {
    if (source.index >= files.size()) return std::unexpected("recording has no channel " + std::to_string(source.index));
    if (auto opened = open(files[source.index]); !opened) return std::unexpected(opened.error());
  }
  return audio;
}

std::uint64_t channel_audio_len(const ChannelAudio& audio) {
  std::uint64_t longest = 0;
  for (const auto& reader : audio.readers) longest = std::max<std::uint64_t>(longest, reader.sample_count());
  return longest;
}

std::expected<std::size_t, std::string> read_fully(audio_utils::WavReader& reader, std::span<float> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto n = reader.read_floats(out.subspan(filled));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

namespace {

// The reader's samples from `start` into `out`, zeros past its end.
std::expected<void, std::string> read_window(audio_utils::WavReader& reader, std::uint64_t start, std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  if (auto sought = reader.seek_sample(start); !sought) return std::unexpected(sought.error());
  if (auto read = read_fully(reader, out); !read) return std::unexpected(read.error());
  return {};
}

}  // namespace

std::expected<void, std::string> read_channel_window(ChannelAudio& audio, std::uint64_t start, std::span<float> out) {
  if (audio.readers.empty()) return std::unexpected("no channels");
  if (auto read = read_window(audio.readers[0], start, out); !read) return read;
  if (audio.readers.size() == 1) return {};
  audio.scratch.resize(out.size());
  for (std::size_t r = 1; r < audio.readers.size(); ++r) {
    if (auto read = read_window(audio.readers[r], start, audio.scratch); !read) return read;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] += audio.scratch[i];
  }
  const float scale = 1.0f / static_cast<float>(audio.readers.size());
  for (auto& x : out) x *= scale;
  return {};
}

}  // namespace vaviroru2_core
