// Microphones on PulseAudio: sources other than monitors as input devices (a monitor as the default
// source is no default microphone), record streams on a connection and a thread of their own (the
// device layer's callback thread), which gathers deliveries for kMicGather. Streams do not move: a
// removed source fails its stream, which reaches the error callback.
#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <pulse/connection.hpp>
#include <pulse/stream.hpp>

#include "audio-actual/record_fragment.hpp"
#include "audio-actual/input_device.hpp"

namespace audio_actual {

namespace {

DeviceLayerError backend_error(std::string message) {
  return DeviceLayerError{DeviceLayerError::Kind::BackendSpecific, std::move(message)};
}

// A connection that failed, with no sound server running told apart.
DeviceLayerError connection_error(const std::string& text) {
  const auto kind = text == pulse::kServerNotRunning ? DeviceLayerError::Kind::ServerNotRunning
                                                     : DeviceLayerError::Kind::BackendSpecific;
  return DeviceLayerError{kind, "Audio server connection failed: " + text};
}

std::expected<std::unique_ptr<pulse::Connection>, DeviceLayerError> connect() {
  auto connection = pulse::Connection::open("Brevanto microphone");
  if (!connection) return std::unexpected(connection_error(connection.error()));
  return std::move(*connection);
}

// The formats taken as they come; anything else is converted to f32 by the server.
InputSampleFormat format_of(std::uint32_t pa_format) {
  switch (pa_format) {
    case PA_SAMPLE_S16LE: return InputSampleFormat::I16;
    case PA_SAMPLE_S32LE: return InputSampleFormat::I32;
    default: return InputSampleFormat::F32;
  }
}

// One record stream on a connection of its own, driven by a thread of its own ("mic-stream"). Once
// playing, the thread sleeps up to kMicGather and then dispatches all that the server delivered
// meanwhile, so it wakes once per fragment, not once per delivery; releasing the stream wakes it at
// once. The callbacks run on that thread, in the order the server's messages came: the samples a
// removed source delivered reach the data callback before its failure reaches the error callback.
class PulseInputStream final : public InputStream {
 public:
  static std::expected<std::unique_ptr<InputStream>, DeviceLayerError> create(const std::string& source,
                                                                             std::uint16_t channels,
                                                                             std::uint32_t rate,
                                                                             InputSampleFormat format,
                                                                             DataCallback data, ErrorCallback error) {
    pa_sample_spec spec{};
    switch (format) {
      case InputSampleFormat::I16: spec.format = PA_SAMPLE_S16LE; break;
      case InputSampleFormat::I32: spec.format = PA_SAMPLE_S32LE; break;
      case InputSampleFormat::F32: spec.format = PA_SAMPLE_FLOAT32LE; break;
      default:
        return std::unexpected(DeviceLayerError{DeviceLayerError::Kind::StreamConfigNotSupported,
                                                "The requested stream configuration is not supported by the device."});
    }
    spec.rate = rate;
    spec.channels = static_cast<std::uint8_t>(channels);
    if (!pa_sample_spec_valid(&spec)) {
      return std::unexpected(DeviceLayerError{DeviceLayerError::Kind::InvalidArgument, "Invalid stream configuration"});
    }
    std::unique_ptr<PulseInputStream> self(new PulseInputStream(format, std::move(data), std::move(error)));
    if (auto started = self->start(source, spec); !started) return std::unexpected(started.error());
    return std::unique_ptr<InputStream>(std::move(self));
  }

  ~PulseInputStream() override {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::expected<void, DeviceLayerError> play() override {
    std::unique_lock lock(mutex_);
    if (!opened_ || !*opened_) return std::unexpected(backend_error("the stream is not open"));
    play_requested_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return played_.has_value(); });
    return *played_;
  }

 private:
  using Outcome = std::expected<void, DeviceLayerError>;

  PulseInputStream(InputSampleFormat format, DataCallback data, ErrorCallback error)
      : format_(format), data_(std::move(data)), error_(std::move(error)) {}

  // Starts the thread and waits for its report on the connection and the stream (each server wait on
  // the thread is time-limited).
  Outcome start(const std::string& source, const pa_sample_spec& spec) {
    try {
      thread_ = std::thread([this, source, spec] { run(source, spec); });
    } catch (const std::system_error& e) {
      return std::unexpected(backend_error(e.what()));
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return opened_.has_value(); });
    return *opened_;
  }

  void run(const std::string& source, const pa_sample_spec& spec) {
    pthread_setname_np(pthread_self(), "mic-stream");
    const bool connected = report(opened_, open(source, spec));
    if (connected && wait_for_play() && report(played_, uncork())) gather_until_released();
    pulse::close_stream(stream_);
    pulse_.reset();
  }

  bool report(std::optional<Outcome>& slot, Outcome outcome) {
    const bool ok = outcome.has_value();
    {
      std::lock_guard lock(mutex_);
      slot = std::move(outcome);
    }
    changed_.notify_all();
    return ok;
  }

  // False when the stream is released first.
  bool wait_for_play() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return play_requested_ || released_; });
    return !released_;
  }

  void gather_until_released() {
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, kMicGather, [&] { return released_; })) {
      lock.unlock();
      pulse_->dispatch_pending();
      lock.lock();
    }
  }

  Outcome open(const std::string& source, const pa_sample_spec& spec) {
    auto connection = pulse::Connection::open("Brevanto microphone");
    if (!connection) {
      const bool timed_out = connection.error() == pulse::kConnectTimedOut;
      return std::unexpected(connection_error(timed_out ? std::string("timed out") : connection.error()));
    }
    pulse_ = std::move(*connection);
    pulse::StreamOptions options;
    options.label = "Microphone";
    options.spec = spec;
    options.direction = pulse::StreamDirection::Record;
    options.device = source;
    options.buffer.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kMicFragment.count(), &spec));
    options.flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                   PA_STREAM_START_CORKED);
    options.prepare = [this](pa_stream* stream) {
      pa_stream_set_read_callback(stream, &PulseInputStream::on_read, this);
      pa_stream_set_state_callback(stream, &PulseInputStream::on_state, this);
    };
    stream_ = pulse::connect_stream(*pulse_, options);
    if (!stream_) {
      const int code = pa_context_errno(pulse_->context());
      if (code == PA_OK) return std::unexpected(backend_error("timed out waiting for the audio server"));
      const auto kind = code == PA_ERR_NOENTITY ? DeviceLayerError::Kind::DeviceNotAvailable
                                                : DeviceLayerError::Kind::BackendSpecific;
      return std::unexpected(DeviceLayerError{kind, pa_strerror(code)});
    }
    return {};
  }

  Outcome uncork() {
    bool ok = false;
    pa_operation* op = pa_stream_cork(
        stream_, 0, [](pa_stream*, int success, void* user) { *static_cast<bool*>(user) = success != 0; }, &ok);
    if (!op) return std::unexpected(backend_error(pa_strerror(pa_context_errno(pulse_->context()))));
    if (!pulse_->wait(op)) return std::unexpected(backend_error("timed out waiting for the audio server"));
    if (!ok) return std::unexpected(backend_error(pa_strerror(pa_context_errno(pulse_->context()))));
    started_ = true;
    return {};
  }

  // `readable` is all the stream holds once a delivery came in: reading exactly that much empties it,
  // without a last look that would find nothing (each call into the library costs a system call).
  static void on_read(pa_stream* stream, std::size_t readable, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    while (readable > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      if (data) self->deliver(data, bytes);  // a hole carries no samples
      pa_stream_drop(stream);
      readable -= std::min(bytes, readable);
    }
  }

  void deliver(const void* data, std::size_t bytes) {
    switch (format_) {
      case InputSampleFormat::I16:
        data_(std::span<const std::int16_t>(static_cast<const std::int16_t*>(data), bytes / 2));
        break;
      case InputSampleFormat::I32:
        data_(std::span<const std::int32_t>(static_cast<const std::int32_t*>(data), bytes / 4));
        break;
      default:
        data_(std::span<const float>(static_cast<const float*>(data), bytes / 4));
        break;
    }
  }

  static void on_state(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    const auto state = pa_stream_get_state(stream);
    if (!self->started_ || PA_STREAM_IS_GOOD(state) || self->failed_) return;
    self->failed_ = true;
    self->error_(DeviceLayerError{DeviceLayerError::Kind::DeviceNotAvailable,
                                  "The requested device is no longer available: " +
                                      std::string(pa_strerror(pa_context_errno(self->pulse_->context())))});
  }

  InputSampleFormat format_;
  DataCallback data_;
  ErrorCallback error_;
  // The stream thread's own; the stream is closed (its callbacks cleared) before the connection goes.
  std::unique_ptr<pulse::Connection> pulse_;
  pa_stream* stream_ = nullptr;
  bool started_ = false;
  bool failed_ = false;

  // Between the stream's owner and its thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Outcome> opened_;
  std::optional<Outcome> played_;
  bool play_requested_ = false;
  bool released_ = false;
  std::thread thread_;  // last: started once the members it uses exist
};

class PulseInputDevice final : public InputDevice {
 public:
  PulseInputDevice(std::string name, std::string description)
      : name_(std::move(name)), description_(std::move(description)) {}

  std::expected<std::string, DeviceLayerError> id() const override { return name_; }
  std::expected<std::string, DeviceLayerError> description() const override { return description_; }

  std::expected<InputConfig, DeviceLayerError> default_input_config() const override {
    auto pulse = connect();
    if (!pulse) return std::unexpected(pulse.error());
    auto sources = (*pulse)->sources();
    if (!sources) return std::unexpected(backend_error(sources.error()));
    for (const auto& s : *sources) {
      if (s.name != name_) continue;
      if (s.is_monitor) {
        return std::unexpected(DeviceLayerError{DeviceLayerError::Kind::StreamTypeNotSupported,
                                                "The requested stream type is not supported by the device."});
      }
      InputConfig config;
      config.channels = s.channels;
      config.sample_rate = s.sample_rate;
      config.sample_format = format_of(s.sample_format);
      return config;
    }
    return std::unexpected(DeviceLayerError{DeviceLayerError::Kind::DeviceNotAvailable,
                                            "The requested device is no longer available."});
  }

  std::expected<std::unique_ptr<InputStream>, DeviceLayerError> build_input_stream(
      std::uint16_t channels, std::uint32_t sample_rate, InputSampleFormat format, DataCallback data,
      ErrorCallback error) override {
    return PulseInputStream::create(name_, channels, sample_rate, format, std::move(data), std::move(error));
  }

 private:
  std::string name_;
  std::string description_;
};

class PulseInputHost final : public InputHost {
 public:
  std::expected<std::vector<InputDeviceHandle>, DeviceLayerError> input_devices() override {
    auto pulse = connect();
    if (!pulse) return std::unexpected(pulse.error());
    auto sources = (*pulse)->sources();
    if (!sources) return std::unexpected(backend_error(sources.error()));
    std::vector<InputDeviceHandle> out;
    for (const auto& s : *sources) {
      if (!s.is_monitor) out.push_back(std::make_shared<PulseInputDevice>(s.name, s.description));
    }
    return out;
  }

  InputDeviceHandle default_input_device() override {
    auto pulse = connect();
    if (!pulse) return nullptr;
    auto server = (*pulse)->server_info();
    if (!server || server->default_source.empty()) return nullptr;
    auto sources = (*pulse)->sources();
    if (!sources) return nullptr;
    for (const auto& s : *sources) {
      if (s.name == server->default_source && !s.is_monitor) {
        return std::make_shared<PulseInputDevice>(s.name, s.description);
      }
    }
    return nullptr;
  }
};

}  // namespace

std::shared_ptr<InputHost> pulse_input_host() { return std::make_shared<PulseInputHost>(); }

}  // namespace audio_actual
