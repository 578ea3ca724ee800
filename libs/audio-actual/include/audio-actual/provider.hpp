#pragma once
// The audio provider: the one handle through which the rest of the system names and lists microphones,
// plays silence or a sound on the default output, and checks that capture can start. It holds no data;
// copies are interchangeable.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "audio-actual/capture_error.hpp"
#include "audio-actual/capture_open.hpp"
#include "audio-actual/input_device.hpp"
#include "audio-actual/speaker.hpp"
#include "audio-actual/thread_channel.hpp"

namespace audio_actual {

// The owner of one playback thread. Sending a message or closing stops the playback; dropping the
// handle stops it and joins the thread, waiting at most kPlaybackJoinLimit (the thread ends as soon as
// it has closed its output; one that does not is left to end by itself, logged as
// "playback_thread_join_timed_out").
inline constexpr std::chrono::milliseconds kPlaybackJoinLimit{2000};

class PlaybackStop {
 public:
  // Set by the playback thread as its very last step.
  struct Finished {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };

  PlaybackStop(ThreadChannel<std::monostate>::Sender sender, std::thread thread, std::shared_ptr<Finished> finished);
  PlaybackStop(PlaybackStop&&) noexcept = default;
  PlaybackStop& operator=(PlaybackStop&& other) noexcept;
  ~PlaybackStop();

  // Asks the playback to stop; false once the thread has let go of its end.
  bool send(std::monostate message) const { return sender_.send(message); }
  void close() { sender_.close(); }
  // close(), then waits up to `limit` (real time) for the thread and joins it; true when it was joined
  // (also when it had been joined before).
  bool stop_and_join(std::chrono::milliseconds limit);

 private:
  ThreadChannel<std::monostate>::Sender sender_;
  std::thread thread_;
  std::shared_ptr<Finished> finished_;
};

// Where the raw-tap recorder writes the untouched tracks; the flag is passed on and not used.
struct RawTapTarget {
  std::string path;
  bool flag = false;
};

struct CaptureConfig {
  std::optional<std::string> mic_device;  // absent: the default input device
  std::optional<RawTapTarget> raw_tap;
  std::uint64_t chunk_size = 0;
  std::uint32_t sample_rate = 0;
  bool echo_cancellation = false;
};

class AudioProvider {
 public:
  // Defaults: the PulseAudio microphones and system audio.
  AudioProvider(std::shared_ptr<InputHost> inputs = nullptr,
                std::function<std::unique_ptr<LoopbackPlatform>()> loopback = nullptr);

  // Capture streams; each open blocks while its devices start (the joined one 50 ms more).
  std::expected<CaptureStream, CaptureError> open_capture(CaptureConfig config) const;
  std::expected<CaptureStream, CaptureError> open_speaker_capture(std::uint32_t sample_rate,
                                                                  std::uint64_t chunk_size) const;
  std::expected<CaptureStream, CaptureError> open_mic_capture(const std::optional<std::string>& name,
                                                              std::uint32_t sample_rate,
                                                              std::uint64_t chunk_size) const;

  // The default microphone's name, or "Unknown Microphone".
  std::string default_mic_name() const;
  // The usable microphones' names; empty (and logged) when they cannot be listed.
  std::vector<std::string> list_mic_devices() const;
  // Silence on the default output until stopped.
  PlaybackStop play_silence() const;
  // Decodes the bytes (container and codec recognised from the content) and plays them once on the
  // default output; stops on request, or 3,600 s after the start. Undecodable bytes play nothing.
  // Both open their output with audio_utils::open_output_stream.
  PlaybackStop play_sound(std::span<const std::uint8_t> bytes) const;
  // The microphone (named or default) could be chosen and started; it is stopped again once its first
  // sample arrived or its capture ended, after `first_sample_wait` at the most (none: at once). The
  // samples are not kept.
  std::expected<void, CaptureError> probe_mic(const std::optional<std::string>& name,
                                              std::chrono::milliseconds first_sample_wait = {}) const;
  // System-audio capture could start; it is stopped again at once.
  std::expected<void, CaptureError> probe_speaker() const;

 private:
  std::shared_ptr<InputHost> inputs_;
  std::function<std::unique_ptr<LoopbackPlatform>()> loopback_;
};


}  // namespace audio_actual
