// The PulseAudio host of the sound output: sinks are the output devices (name as identifier,
// description as display name, driver module as driver name); a stream is a float playback stream
// at the sink's rate, two channels (or one for a mono sink), fed by its mixer. Each stream has its own
// connection, driven by a thread of the stream; the mixer runs there.
#include "audio-utils/playback.hpp"

#include <base/log.hpp>
#include <pulse/connection.hpp>
#include <pulse/stream.hpp>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace audio_utils {
namespace {

constexpr const char* kTarget = "audio_utils::playback";
constexpr const char* kClientName = "Brevanto";

std::expected<std::unique_ptr<pulse::Connection>, std::string> connect() { return pulse::Connection::open(kClientName); }

OutputDeviceInfo device_of(const pulse::DeviceInfo& sink) {
  OutputDeviceInfo device;
  device.id = sink.name;
  device.display_name = sink.description;
  if (!sink.driver.empty()) device.driver = sink.driver;
  return device;
}

class PulseStream final : public OutputStream {
 public:
  PulseStream(std::unique_ptr<pulse::Connection> connection, pa_sample_spec spec, std::chrono::milliseconds target_buffer)
      : connection_(std::move(connection)), spec_(spec), target_buffer_(target_buffer), mixer_(spec.channels) {}

  ~PulseStream() override {
    if (driver_.joinable()) {
      stop_ = true;
      pa_mainloop_wakeup(connection_->mainloop());
      driver_.join();
    }
    pulse::close_stream(stream_);
  }

  // Connects on the caller's thread, then hands the connection to the stream's own thread.
  std::expected<void, std::string> start(const std::string& sink) {
    pulse::StreamOptions options;
    options.label = "Brevanto sound";
    options.spec = spec_;
    options.device = sink;
    options.buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(std::chrono::microseconds(target_buffer_).count(), &spec_));
    options.flags = PA_STREAM_ADJUST_LATENCY;
    options.prepare = [this](pa_stream* stream) {
      pa_stream_set_state_callback(stream, &PulseStream::on_state, this);
      pa_stream_set_write_callback(stream, &PulseStream::on_write, this);
    };
    stream_ = pulse::connect_stream(*connection_, options);
    if (!stream_) return std::unexpected(connection_->last_error());
    ready_ = true;
    try {
      // The server's requests wake the thread, and the destructor's wakeup ends a wait at once, so the
      // wait's limit only bounds an idle stream's wake-ups.
      driver_ = std::thread([this] {
        while (!stop_.load() && connection_->iterate(pulse::kDefaultLimit)) {
        }
      });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }
    return {};
  }

  std::uint32_t sample_rate() const override { return spec_.rate; }
  std::size_t channels() const override { return spec_.channels; }
  Mixer& mixer() override { return mixer_; }

 private:
  static void on_state(pa_stream* stream, void* opaque) {
    auto* self = static_cast<PulseStream*>(opaque);
    if (self->ready_ && pa_stream_get_state(stream) == PA_STREAM_FAILED)
      base::log::warn(kTarget, "audio output stream error", {{"error", self->connection_->last_error()}});
  }

  static void on_write(pa_stream* stream, size_t bytes, void* opaque) {
    auto* self = static_cast<PulseStream*>(opaque);
    void* data = nullptr;
    if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) return;
    const std::size_t frame_bytes = sizeof(float) * self->spec_.channels;
    bytes -= bytes % frame_bytes;
    self->mixer_.mix(std::span(static_cast<float*>(data), bytes / sizeof(float)));
    if (pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
      base::log::warn(kTarget, "audio output stream error", {{"error", self->connection_->last_error()}});
  }

  std::unique_ptr<pulse::Connection> connection_;
  pa_sample_spec spec_;
  std::chrono::milliseconds target_buffer_;
  Mixer mixer_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread driver_;
};

class PulseHost final : public OutputHost {
 public:
  explicit PulseHost(std::chrono::milliseconds target_buffer) : target_buffer_(target_buffer) {}

  std::expected<OutputDeviceInfo, std::string> default_output_device() override {
    auto connection = connect();
    if (!connection) return std::unexpected(connection.error());
    auto server = (*connection)->server_info();
    if (!server) return std::unexpected(server.error());
    if (server->default_sink.empty()) return std::unexpected("no default output device available");
    OutputDeviceInfo device;
    device.id = server->default_sink;
    return device;
  }

  std::expected<std::vector<OutputDeviceInfo>, std::string> output_devices() override {
    auto connection = connect();
    if (!connection) return std::unexpected(connection.error());
    auto sinks = (*connection)->sinks();
    if (!sinks) return std::unexpected(sinks.error());
    std::vector<OutputDeviceInfo> devices;
    for (const auto& sink : *sinks) devices.push_back(device_of(sink));
    return devices;
  }

  std::expected<std::unique_ptr<OutputStream>, std::string> open(const OutputDeviceInfo& device) override {
    if (!device.id) return std::unexpected("device has no identifier");
    auto connection = connect();
    if (!connection) return std::unexpected(connection.error());
    auto sinks = (*connection)->sinks();
    if (!sinks) return std::unexpected(sinks.error());
    const auto sink = std::find_if(sinks->begin(), sinks->end(), [&](const auto& s) { return s.name == *device.id; });
    if (sink == sinks->end()) return std::unexpected("No such entity");
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sink->sample_rate, static_cast<std::uint8_t>(sink->channels == 1 ? 1 : 2)};
    if (!pa_sample_spec_valid(&spec)) return std::unexpected("Invalid argument");
    auto stream = std::make_unique<PulseStream>(std::move(*connection), spec, target_buffer_);
    if (auto started = stream->start(*device.id); !started) return std::unexpected(started.error());
    return stream;
  }

 private:
  std::chrono::milliseconds target_buffer_;
};

}  // namespace

std::expected<std::unique_ptr<OutputStream>, std::string> open_output_stream(std::chrono::milliseconds target_buffer) {
  PulseHost host(target_buffer);
  return open_output_stream(host);
}

}  // namespace audio_utils
