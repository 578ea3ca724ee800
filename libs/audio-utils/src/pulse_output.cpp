// The PulseAudio host of the sound output: sinks are the output devices (name as identifier,
// description as display name, driver module as driver name); a stream is a float playback stream
// at the sink's rate, two channels (or one for a mono sink), fed by its mixer from PulseAudio's
// thread. Each stream keeps its own connection.
// TODO(audio devices): move onto libs/pulse's connection, driven by a thread of this stream.
#include "audio-utils/playback.hpp"

#include <base/log.hpp>

#include <pulse/pulseaudio.h>

#include <functional>

namespace audio_utils {
namespace {

constexpr const char* kTarget = "audio_utils::playback";

class Connection {
 public:
  static std::expected<std::unique_ptr<Connection>, std::string> open() {
    auto connection = std::unique_ptr<Connection>(new Connection());
    if (!connection->loop_) return std::unexpected("cannot create the PulseAudio main loop");
    pa_threaded_mainloop_lock(connection->loop_);
    connection->context_ = pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), "Brevanto");
    if (!connection->context_) {
      pa_threaded_mainloop_unlock(connection->loop_);
      return std::unexpected("cannot create the PulseAudio context");
    }
    pa_context_set_state_callback(
        connection->context_, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        connection->loop_);
    std::string error;
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(connection->loop_) < 0) {
      error = pa_strerror(pa_context_errno(connection->context_));
    } else {
      for (;;) {
        auto state = pa_context_get_state(connection->context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
          error = pa_strerror(pa_context_errno(connection->context_));
          break;
        }
        pa_threaded_mainloop_wait(connection->loop_);
      }
    }
    pa_threaded_mainloop_unlock(connection->loop_);
    if (!error.empty()) return std::unexpected(error);
    return connection;
  }

  ~Connection() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Runs an operation under the loop's lock and waits until it is done.
  bool run(const std::function<pa_operation*()>& start) {
    pa_threaded_mainloop_lock(loop_);
    pa_operation* operation = start();
    if (operation) {
      while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
      pa_operation_unref(operation);
    }
    pa_threaded_mainloop_unlock(loop_);
    return operation != nullptr;
  }

 private:
  Connection() : loop_(pa_threaded_mainloop_new()) {}
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

struct SinkQuery {
  pa_threaded_mainloop* loop;
  std::vector<OutputDeviceInfo> devices;
  std::vector<pa_sample_spec> specs;
  bool failed = false;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* opaque) {
  auto* query = static_cast<SinkQuery*>(opaque);
  if (eol < 0) query->failed = true;
  if (eol != 0 || !info) {
    pa_threaded_mainloop_signal(query->loop, 0);
    return;
  }
  OutputDeviceInfo device;
  if (info->name) device.id = info->name;
  device.description_readable = info->description != nullptr;
  device.display_name = info->description ? info->description : "";
  if (info->driver && *info->driver) device.driver = info->driver;
  query->devices.push_back(std::move(device));
  query->specs.push_back(info->sample_spec);
}

class PulseStream final : public OutputStream {
 public:
  PulseStream(std::unique_ptr<Connection> connection, pa_sample_spec spec)
      : connection_(std::move(connection)), spec_(spec), mixer_(spec.channels) {}

  ~PulseStream() override {
    pa_threaded_mainloop_lock(connection_->loop());
    if (stream_) {
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    pa_threaded_mainloop_unlock(connection_->loop());
  }

  std::expected<void, std::string> connect(const std::string& sink) {
    auto* loop = connection_->loop();
    pa_threaded_mainloop_lock(loop);
    stream_ = pa_stream_new(connection_->context(), "Brevanto sound", &spec_, nullptr);
    std::string error;
    if (!stream_) {
      error = pa_strerror(pa_context_errno(connection_->context()));
    } else {
      pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
      pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(50'000, &spec_));
      attr.prebuf = static_cast<std::uint32_t>(-1);
      attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize = static_cast<std::uint32_t>(-1);
      if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
        error = pa_strerror(pa_context_errno(connection_->context()));
      } else {
        for (;;) {
          auto state = pa_stream_get_state(stream_);
          if (state == PA_STREAM_READY) break;
          if (!PA_STREAM_IS_GOOD(state)) {
            error = pa_strerror(pa_context_errno(connection_->context()));
            break;
          }
          pa_threaded_mainloop_wait(loop);
        }
      }
    }
    if (error.empty()) ready_ = true;
    pa_threaded_mainloop_unlock(loop);
    if (!error.empty()) return std::unexpected(error);
    return {};
  }

  std::uint32_t sample_rate() const override { return spec_.rate; }
  std::size_t channels() const override { return spec_.channels; }
  Mixer& mixer() override { return mixer_; }

 private:
  static void on_state(pa_stream* stream, void* opaque) {
    auto* self = static_cast<PulseStream*>(opaque);
    if (self->ready_ && pa_stream_get_state(stream) == PA_STREAM_FAILED)
      base::log::warn(kTarget, "audio output stream error",
                      {{"error", pa_strerror(pa_context_errno(self->connection_->context()))}});
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  static void on_write(pa_stream* stream, size_t bytes, void* opaque) {
    auto* self = static_cast<PulseStream*>(opaque);
    void* data = nullptr;
    if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) return;
    const std::size_t frame_bytes = sizeof(float) * self->spec_.channels;
    bytes -= bytes % frame_bytes;
    self->mixer_.mix(std::span(static_cast<float*>(data), bytes / sizeof(float)));
    if (pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
      base::log::warn(kTarget, "audio output stream error",
                      {{"error", pa_strerror(pa_context_errno(self->connection_->context()))}});
  }

  std::unique_ptr<Connection> connection_;
  pa_sample_spec spec_;
  Mixer mixer_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
};

class PulseHost final : public OutputHost {
 public:
  std::expected<OutputDeviceInfo, std::string> default_output_device() override {
    auto connection = Connection::open();
    if (!connection) return std::unexpected(connection.error());
    struct Query {
      pa_threaded_mainloop* loop;
      std::string sink;
    } query{(*connection)->loop(), {}};
    (*connection)->run([&] {
      return pa_context_get_server_info(
          (*connection)->context(),
          [](pa_context*, const pa_server_info* info, void* opaque) {
            auto* q = static_cast<Query*>(opaque);
            if (info && info->default_sink_name) q->sink = info->default_sink_name;
            pa_threaded_mainloop_signal(q->loop, 0);
          },
          &query);
    });
    if (query.sink.empty()) return std::unexpected("no default output device available");
    OutputDeviceInfo device;
    device.id = query.sink;
    return device;
  }

  std::expected<std::vector<OutputDeviceInfo>, std::string> output_devices() override {
    auto connection = Connection::open();
    if (!connection) return std::unexpected(connection.error());
    SinkQuery query{(*connection)->loop(), {}, {}, false};
    const bool started = (*connection)->run(
        [&] { return pa_context_get_sink_info_list((*connection)->context(), &on_sink, &query); });
    if (!started || query.failed) return std::unexpected(pa_strerror(pa_context_errno((*connection)->context())));
    return std::move(query.devices);
  }

  std::expected<std::unique_ptr<OutputStream>, std::string> open(const OutputDeviceInfo& device) override {
    if (!device.id) return std::unexpected("device has no identifier");
    auto connection = Connection::open();
    if (!connection) return std::unexpected(connection.error());
    SinkQuery query{(*connection)->loop(), {}, {}, false};
    const bool started = (*connection)->run([&] {
      return pa_context_get_sink_info_by_name((*connection)->context(), device.id->c_str(), &on_sink, &query);
    });
    if (!started || query.specs.empty()) return std::unexpected(pa_strerror(pa_context_errno((*connection)->context())));
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, query.specs[0].rate, static_cast<std::uint8_t>(query.specs[0].channels == 1 ? 1 : 2)};
    auto stream = std::make_unique<PulseStream>(std::move(*connection), spec);
    if (auto connected = stream->connect(*device.id); !connected) return std::unexpected(connected.error());
    return stream;
  }
};

}  // namespace

std::expected<std::unique_ptr<OutputStream>, std::string> open_output_stream() {
  PulseHost host;
  return open_output_stream(host);
}

}  // namespace audio_utils
