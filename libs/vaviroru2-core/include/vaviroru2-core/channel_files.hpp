#pragma once
// A recording decoded once into channel files (temporary WAVs of 16 kHz mono 32-bit float samples, one
// per audio channel, "corvane_channel_" + six random letters or digits + ".wav"), then read window by
// window as one channel or the average of all. The on-device speaker steps of a batch run use them; the
// files are deleted when their owner releases them, on every path. Blocking.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <audio-utils/decoder.hpp>
#include <audio-utils/wav.hpp>
#include <vaviroru2-core/progress.hpp>

namespace vaviroru2_core {

inline constexpr std::uint32_t kChannelFileRate = 16000;
inline constexpr std::size_t kMaxChannelFiles = 8;
inline constexpr const char* kLocalCancelledText = "Local transcription was cancelled.";

// A temporary file deleted when this owner goes away.
class ChannelTempFile {
 public:
  explicit ChannelTempFile(std::filesystem::path path) : path_(std::move(path)) {}
  ChannelTempFile(ChannelTempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ChannelTempFile& operator=(ChannelTempFile&& other) noexcept;
  ChannelTempFile(const ChannelTempFile&) = delete;
  ChannelTempFile& operator=(const ChannelTempFile&) = delete;
  ~ChannelTempFile() { remove(); }

  const std::filesystem::path& path() const { return path_; }

 private:
  void remove();
  std::filesystem::path path_;
};

// An empty channel file created exclusively (mode 0600): in `folder` when one is given (a folder named
// "audio-recovery" gives its own error; any other falls back to the system's temporary folder),
// otherwise in the system's temporary folder.
std::expected<ChannelTempFile, std::string> create_channel_temp_file(const std::optional<std::filesystem::path>& folder);

struct ChannelFile {
  std::uint64_t frames = 0;  // 16 kHz samples written
  ChannelTempFile file;
};

// Which decoded audio a speaker step reads: one channel file, or the sample-wise average of all.
struct ChannelAudioSource {
  enum class Kind { Channel, AllChannels };
  Kind kind = Kind::AllChannels;
  std::size_t index = 0;  // Channel only
  static ChannelAudioSource channel(std::size_t i) { return {Kind::Channel, i}; }
  static ChannelAudioSource all_channels() { return {Kind::AllChannels, 0}; }
  friend bool operator==(const ChannelAudioSource&, const ChannelAudioSource&) = default;
};

struct ChannelAudio {
  std::vector<audio_utils::WavReader> readers;
  std::vector<float> scratch;
};

// Decodes and resamples the recording to 16 kHz, one channel file per channel (at most 8). Progress 0.95
// at most every 5 s and a cancellation check around and during the decoding ("Local transcription was
// cancelled."). Two channels whose mean absolute difference is below 0.0005 keep only the first file.
std::expected<std::vector<ChannelFile>, std::string> decode_channel_files(const std::filesystem::path& recording,
                                                                          ProgressReporter& reporter);
// The same over a decoder already opened on `recording`; without `decoding_progress` no progress event
// is sent (the cancellation checks stay).
std::expected<std::vector<ChannelFile>, std::string> decode_channel_files(audio_utils::AudioDecoder decoder,
                                                                          const std::filesystem::path& recording,
                                                                          ProgressReporter& reporter,
                                                                          std::optional<double> decoding_progress);

std::expected<ChannelAudio, std::string> open_channel_audio(std::span<const ChannelFile> files, ChannelAudioSource source);

// A reader of a channel file, or "channel file must be 16 kHz mono float, got R Hz xC Float|Int".
std::expected<audio_utils::WavReader, std::string> open_channel_file(const std::filesystem::path& path);

// The largest sample count among the readers; 0 without readers.
std::uint64_t channel_audio_len(const ChannelAudio& audio);

// Reads until `out` is full or the file ends; the number of samples read.
std::expected<std::size_t, std::string> read_fully(audio_utils::WavReader& reader, std::span<float> out);

// `out` filled with the average of the readers from sample `start` on; zeros past a file's end.
std::expected<void, std::string> read_channel_window(ChannelAudio& audio, std::uint64_t start, std::span<float> out);

}  // namespace vaviroru2_core
