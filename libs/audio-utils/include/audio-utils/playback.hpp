#pragma once
// Sound output: `open_output_stream` opens a stream with a mixer on the default output device, or on
// the first other device that opens (pseudo devices skipped). Streams report playback errors to the
// log (WARN "audio output stream error", target "audio_utils::playback") and log nothing when closed.
// The program's host is PulseAudio (playback streams on its sinks).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace audio_utils {

// Interleaved frames at the stream's rate and channel count, shared by the passes of a loop.
using SoundFrames = std::shared_ptr<const std::vector<float>>;

// A queue of sounds with a volume and a stop flag, played by a mixer.
class Player {
 public:
  void set_volume(float volume) { volume_.store(volume); }
  void stop();
  // Queues a sound once, or repeated endlessly.
  void append(SoundFrames frames, bool loop);
  // Sounds still queued (0 once everything has been played).
  std::size_t queued() const;

 private:
  friend class Mixer;
  struct Source {
    SoundFrames frames;
    bool loop;
    std::size_t position = 0;
  };
  // Adds up to `frames` frames into `out`; returns false when the player is finished.
  bool mix_into(std::span<float> out, std::size_t channels);

  mutable std::mutex mutex_;
  std::deque<Source> sources_;
  std::atomic<float> volume_{1.0f};
  std::atomic<bool> stopped_{false};
};

// Sums its players into an output buffer.
class Mixer {
 public:
  explicit Mixer(std::size_t channels) : channels_(channels) {}
  std::shared_ptr<Player> add_player();
  // Fills `out` (interleaved, whole frames) with the sum of the players, clamped to [-1, 1].
  void mix(std::span<float> out);

 private:
  std::size_t channels_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Player>> players_;
};

// An open output stream; dropping it stops every sound playing on it.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual std::uint32_t sample_rate() const = 0;
  virtual std::size_t channels() const = 0;
  virtual Mixer& mixer() = 0;
};

struct OutputDeviceInfo {
  std::optional<std::string> id;            // absent when it cannot be read
  bool description_readable = true;
  std::string display_name;
  std::optional<std::string> driver;
};

// What the opening needs of an audio host.
class OutputHost {
 public:
  virtual ~OutputHost() = default;
  // The default output device, or the error of finding it (also when there is none).
  virtual std::expected<OutputDeviceInfo, std::string> default_output_device() = 0;
  virtual std::expected<std::vector<OutputDeviceInfo>, std::string> output_devices() = 0;
  // Opens a stream with the device's default configuration.
  virtual std::expected<std::unique_ptr<OutputStream>, std::string> open(const OutputDeviceInfo& device) = 0;
};

// Whether a device name or identifier denotes a pseudo device: the part before the first ':' or ','
// of the trimmed text is exactly "null" or "dummy".
bool is_null_device_name(std::string_view name);

std::expected<std::unique_ptr<OutputStream>, std::string> open_output_stream(OutputHost& host);

// How much a PulseAudio stream asks the server to keep queued: short by default, so a sound starts
// soon after it is queued; the sink then renders (and wakes its monitor's readers) about as often.
inline constexpr std::chrono::milliseconds kDefaultOutputBuffer{50};
// On the PulseAudio server of the session, with that target buffer.
std::expected<std::unique_ptr<OutputStream>, std::string> open_output_stream(
    std::chrono::milliseconds target_buffer = kDefaultOutputBuffer);

}  // namespace audio_utils
