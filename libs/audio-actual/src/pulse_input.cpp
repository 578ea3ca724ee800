// Microphones on PulseAudio: sources other than monitors as input devices (a monitor as the default
// source is no default microphone), record streams on a threaded mainloop of their
// own (its thread is the device layer's callback thread). Streams do not move: a removed source fails
// its stream, which reaches the error callback.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <pulse/connection.hpp>

#include "audio-actual/record_fragment.hpp"
#include "audio-actual/input_device.hpp"

namespace audio_actual {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kServerLimit = std::chrono::seconds(5);

DeviceLayerError backend_error(std::string message) {
  return DeviceLayerError{DeviceLayerError::Kind::BackendSpecific, std::move(message)};
}

std::expected<std::unique_ptr<pulse::Connection>, DeviceLayerError> connect() {
  auto connection = pulse::Connection::open("Brevanto microphone");
  if (!connection) return std::unexpected(backend_error("Audio server connection failed: " + connection.error()));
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
    if (auto started = self->open(source, spec); !started) return std::unexpected(started.error());
    return std::unique_ptr<InputStream>(std::move(self));
  }

  ~PulseInputStream() override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    closing_ = true;
    if (stream_) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  std::expected<void, DeviceLayerError> play() override {
    Lock lock(loop_);
    bool done = false, ok = false;
    struct Result {
      bool* done;
      bool* ok;
    } result{&done, &ok};
    pa_operation* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* user) {
          auto* r = static_cast<Result*>(user);
          *r->ok = success != 0;
          *r->done = true;
        },
        &result);
    if (!op) return std::unexpected(backend_error(pa_strerror(pa_context_errno(context_))));
    const bool finished = wait_locked([&] { return done; });
    if (!finished) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!finished) return std::unexpected(backend_error("timed out waiting for the audio server"));
    if (!ok) return std::unexpected(backend_error(pa_strerror(pa_context_errno(context_))));
    started_ = true;
    return {};
  }

 private:
  struct Lock {
    explicit Lock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };

  PulseInputStream(InputSampleFormat format, DataCallback data, ErrorCallback error)
      : format_(format), data_(std::move(data)), error_(std::move(error)) {}

  // Called with the loop locked; lets the loop run between looks. Time-limited.
  template <class Pred>
  bool wait_locked(Pred done) {
    const auto deadline = Clock::now() + kServerLimit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      pa_threaded_mainloop_unlock(loop_);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      pa_threaded_mainloop_lock(loop_);
    }
    return true;
  }

  std::expected<void, DeviceLayerError> open(const std::string& source, const pa_sample_spec& spec) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return std::unexpected(backend_error("cannot create the audio server mainloop"));
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Brevanto microphone");
    if (!context_) return std::unexpected(backend_error("cannot create the audio server context"));
    if (pa_threaded_mainloop_start(loop_) < 0) return std::unexpected(backend_error("cannot start the audio server mainloop"));
    Lock lock(loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return std::unexpected(backend_error("Audio server connection failed: " + std::string(pa_strerror(pa_context_errno(context_)))));
    }
    const bool connected = wait_locked([&] {
      const auto state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!connected || pa_context_get_state(context_) != PA_CONTEXT_READY) {
      return std::unexpected(backend_error("Audio server connection failed: " +
                                           std::string(connected ? pa_strerror(pa_context_errno(context_)) : "timed out")));
    }
    stream_ = pa_stream_new(context_, "Microphone", &spec, nullptr);
    if (!stream_) return std::unexpected(backend_error(pa_strerror(pa_context_errno(context_))));
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kMicFragment.count(), &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      return std::unexpected(backend_error(pa_strerror(pa_context_errno(context_))));
    }
    const bool ready = wait_locked([&] {
      const auto state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!ready) return std::unexpected(backend_error("timed out waiting for the audio server"));
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      const int code = pa_context_errno(context_);
      const auto kind = code == PA_ERR_NOENTITY ? DeviceLayerError::Kind::DeviceNotAvailable
                                                : DeviceLayerError::Kind::BackendSpecific;
      return std::unexpected(DeviceLayerError{kind, pa_strerror(code)});
    }
    return {};
  }

  static void on_read(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      if (data) self->deliver(data, bytes);  // a hole carries no samples
      pa_stream_drop(stream);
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
    if (self->closing_ || !self->started_ || PA_STREAM_IS_GOOD(state) || self->failed_) return;
    self->failed_ = true;
    self->error_(DeviceLayerError{DeviceLayerError::Kind::DeviceNotAvailable,
                                  "The requested device is no longer available: " +
                                      std::string(pa_strerror(pa_context_errno(self->context_)))});
  }

  InputSampleFormat format_;
  DataCallback data_;
  ErrorCallback error_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool closing_ = false;
  bool failed_ = false;
  std::atomic<bool> started_{false};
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
