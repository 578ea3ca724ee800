#pragma once
// System-audio loopback capture: a thread of its own records the monitor of the output where another
// process plays (re-checked every 2 s, switched after two agreeing checks), keeps that output running
// with a silent playback stream, fills holes in the packet timeline with silence, and pushes mono f32
// at the output's own rate into a real-time ring. Log target "audio_actual::speaker::linux".
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <async/core.hpp>

#include "audio-actual/async_ring.hpp"

namespace audio_actual {

inline constexpr std::uint64_t kTicksPerSecond = 10'000'000;  // packet times in 100-ns units

// An opened capture of one output's monitor, with its keep-alive when it could be opened.
class LoopbackEndpoint {
 public:
  virtual ~LoopbackEndpoint() = default;  // stops the keep-alive, then the capture
  virtual const std::string& id() const = 0;
  virtual std::optional<std::string> name() const = 0;
  virtual std::uint16_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  virtual bool has_keep_alive() const = 0;
  // Keeps the silent stream's buffer full; on failure the loop drops the keep-alive.
  virtual std::expected<void, std::string> keep_alive_top_up() = 0;
  virtual void drop_keep_alive() = 0;
  // Waits at most `limit` for packets; false on a timeout.
  virtual bool wait(async::Duration limit) = 0;
  // The next packet: interleaved f32le bytes (a hole as zeros) and its time; nullopt when none is ready.
  struct Packet {
    std::uint64_t time_100ns = 0;
    bool timestamp_error = false;
  };
  virtual std::expected<std::optional<Packet>, std::string> next_packet(std::vector<std::byte>& bytes) = 0;
  // The same as a view, valid until the next call or wait: an endpoint that holds the bytes itself
  // lends them without a copy. By default read through next_packet into `storage`.
  virtual std::expected<std::optional<Packet>, std::string> next_packet_view(std::span<const std::byte>& bytes,
                                                                             std::vector<std::byte>& storage) {
    auto packet = next_packet(storage);
    bytes = storage;
    return packet;
  }
};

// The audio server as the loopback thread sees it; one instance per thread.
class LoopbackPlatform {
 public:
  virtual ~LoopbackPlatform() = default;
  virtual std::expected<void, std::string> connect() = 0;
  // The output to capture: the default one if another process plays there, else the first where one
  // plays, else the default. Fails with "Failed to get default render device".
  virtual std::expected<std::string, std::string> choose_endpoint() = 0;
  virtual std::expected<std::unique_ptr<LoopbackEndpoint>, std::string> open(const std::string& id) = 0;
};

std::unique_ptr<LoopbackPlatform> pulse_loopback_platform();

// Holes in the packet timeline: a packet more than 20 ms later than expected is preceded by silence
// for the whole lateness, at most 1,800 s of frames.
class GapDetector {
 public:
  // Frames of silence to push before this packet.
  std::uint64_t check(std::uint64_t time_100ns, std::uint64_t frames, std::uint32_t rate);
  void timestamp_error() { have_last_ = false; }

 private:
  bool have_last_ = false;
  std::uint64_t expected_ = 0;
};

// Endpoint following: a new endpoint is taken only when two consecutive checks choose it.
class EndpointFollower {
 public:
  explicit EndpointFollower(std::string current) : current_(std::move(current)) {}
  // The endpoint to switch to now, if any. `chosen` is nullopt when the choice failed.
  std::optional<std::string> check(const std::optional<std::string>& chosen);
  void switched(std::string id) { current_ = std::move(id); }
  const std::string& current() const { return current_; }

 private:
  std::string current_;
  std::optional<std::string> candidate_;
};

class SpeakerStream {
 public:
  SpeakerStream(AsyncRing ring, std::shared_ptr<std::atomic<std::uint32_t>> rate,
                std::shared_ptr<std::atomic<bool>> running, std::thread thread)
      : ring_(std::move(ring)), sample_rate_(std::move(rate)), running_(std::move(running)), thread_(std::move(thread)) {}
  SpeakerStream(SpeakerStream&&) = default;
  SpeakerStream& operator=(SpeakerStream&&) = default;
  ~SpeakerStream();  // clears `running` and waits for the thread

  AsyncRing& ring() { return ring_; }
  std::shared_ptr<std::atomic<std::uint32_t>> sample_rate() const { return sample_rate_; }

 private:
  AsyncRing ring_;
  std::shared_ptr<std::atomic<std::uint32_t>> sample_rate_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::thread thread_;
};

struct LoopbackError {
  std::string message;
  const std::string& to_string() const { return message; }
};

// Starts the capture thread and waits (at most 5 s on async::Clock) for its start-up report.
std::expected<SpeakerStream, LoopbackError> loopback_start(std::unique_ptr<LoopbackPlatform> platform);
std::expected<SpeakerStream, LoopbackError> loopback_start();  // on PulseAudio

}  // namespace audio_actual
