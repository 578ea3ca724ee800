#pragma once
// Microphone capture: choosing the input device (requested name, the default, any other usable one),
// running its input stream on a capture thread of its own, and delivering mono f32 samples at the
// device's rate into a real-time ring read through an AsyncRing. Log target "audio_actual::mic".
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio-actual/async_ring.hpp"
#include "audio-actual/capture_error.hpp"
#include "audio-actual/input_device.hpp"
#include "audio-actual/thread_channel.hpp"

namespace audio_actual {

inline constexpr const char* kUnknownMicrophone = "Unknown Microphone";
inline constexpr std::size_t kScratchSamples = 8192;

struct MicInput {
  std::shared_ptr<InputHost> host;
  InputDeviceHandle device;
  InputConfig config;
  MicInput(std::shared_ptr<InputHost> h, InputDeviceHandle d, InputConfig c)
      : host(std::move(h)), device(std::move(d)), config(c) {}
  MicInput(MicInput&&) = default;
  MicInput& operator=(MicInput&&) = default;
  ~MicInput();  // releases the device through the guard
};

struct Stop {};
using StopChannel = ThreadChannel<Stop>;
// The capture thread's one report: empty for success, else the failure text.
using InitChannel = ThreadChannel<std::optional<std::string>>;

class MicStream {
 public:
  MicStream(AsyncRing ring, StopChannel::Sender stop, InputConfig config)
      : ring_(std::move(ring)), stop_(std::move(stop)), config_(config) {}
  MicStream(MicStream&&) = default;
  MicStream& operator=(MicStream&&) = default;
  ~MicStream();  // sends the stop message; the capture thread tears down on its own

  AsyncRing& ring() { return ring_; }
  const InputConfig& config() const { return config_; }
  std::uint32_t sample_rate() const { return config_.sample_rate; }

 private:
  AsyncRing ring_;
  StopChannel::Sender stop_;
  InputConfig config_;
};

bool is_ignored_input(const std::optional<std::string>& id, const std::string& name);

std::expected<MicInput, CaptureError> mic_capture_init(const std::shared_ptr<InputHost>& host,
                                                       const std::optional<std::string>& requested);
std::expected<MicStream, CaptureError> mic_capture_start(const MicInput& input);

std::vector<std::string> list_input_device_names(InputHost& host);
std::string default_input_device_name(InputHost& host);
std::string mic_device_name(const MicInput& input);

void mic_backend_drop_guarded(InputDeviceHandle device);
void mic_stream_drop_guarded(std::unique_ptr<InputStream> stream);

// The body of the capture thread; the per-format builders are inside.
void mic_capture_thread(InitChannel::Sender init, StopChannel::Receiver stop, InputDeviceHandle device,
                        RtProducer producer, RingCells cells, InputConfig config);

}  // namespace audio_actual
