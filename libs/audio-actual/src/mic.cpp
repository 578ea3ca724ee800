#include "audio-actual/mic.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include <base/log.hpp>

namespace audio_actual {

namespace {

constexpr const char* kTarget = "audio_actual::mic";
constexpr auto kStartLimit = std::chrono::seconds(5);

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return s;
}

std::optional<std::string> id_of(const InputDevice& device) {
  auto id = device.id();
  if (!id) return std::nullopt;
  return *id;
}

// The name used for matching: empty when unreadable.
std::string input_device_name(const InputDevice& device) { return device.description().value_or(""); }

std::string named_or_unknown(const InputDevice& device) {
  auto name = device.description();
  return name ? *name : kUnknownMicrophone;
}

template <class F>
void guarded_release(F&& release) {
  if (std::uncaught_exceptions() > 0) return;  // unwinding already: leave the handle alone
  try {
    release();
  } catch (...) {
    base::log::error(kTarget, "audio_backend_drop_panicked");
  }
}

}  // namespace

std::string_view sample_format_name(InputSampleFormat format) {
  switch (format) {
    case InputSampleFormat::I8: return "I8";
    case InputSampleFormat::I16: return "I16";
    case InputSampleFormat::I24: return "I24";
    case InputSampleFormat::I32: return "I32";
    case InputSampleFormat::I64: return "I64";
    case InputSampleFormat::U8: return "U8";
    case InputSampleFormat::U16: return "U16";
    case InputSampleFormat::U24: return "U24";
    case InputSampleFormat::U32: return "U32";
    case InputSampleFormat::U64: return "U64";
    case InputSampleFormat::F32: return "F32";
    case InputSampleFormat::F64: return "F64";
    case InputSampleFormat::DsdU8: return "DsdU8";
    case InputSampleFormat::DsdU16: return "DsdU16";
    case InputSampleFormat::DsdU32: return "DsdU32";
  }
  return "Unknown";
}

std::string_view error_type_name(DeviceLayerError::Kind kind) {
  switch (kind) {
    case DeviceLayerError::Kind::DeviceNotAvailable: return "device_not_available";
    case DeviceLayerError::Kind::StreamTypeNotSupported: return "stream_type_not_supported";
    case DeviceLayerError::Kind::StreamConfigNotSupported: return "stream_config_not_supported";
    case DeviceLayerError::Kind::InvalidArgument: return "invalid_argument";
    case DeviceLayerError::Kind::StreamIdOverflow: return "stream_id_overflow";
    case DeviceLayerError::Kind::BackendSpecific: return "backend_specific";
    case DeviceLayerError::Kind::ServerNotRunning: return "server_not_running";
  }
  return "backend_specific";
}

void mic_backend_drop_guarded(InputDeviceHandle device) { guarded_release([&] { device.reset(); }); }

void mic_stream_drop_guarded(std::unique_ptr<InputStream> stream) { guarded_release([&] { stream.reset(); }); }

MicInput::~MicInput() {
  if (device) mic_backend_drop_guarded(std::move(device));
}

MicStream::~MicStream() { stop_.send(Stop{}); }

bool is_ignored_input(const std::optional<std::string>& id, const std::string& name) {
  if (id && id->size() == 4 && lower_ascii(*id) == "null") return true;
  const auto lower = lower_ascii(name);
  return lower.find(".monitor") != std::string::npos || lower.find("monitor of ") != std::string::npos ||
         lower.starts_with("discard all samples");
}

std::vector<std::string> list_input_device_names(InputHost& host) {
  auto devices = host.input_devices();
  if (!devices) {
    base::log::error(kTarget, "mic_list_devices_failed", {{"error", devices.error().message}});
    return {};
  }
  std::vector<std::string> names;
  for (auto& device : *devices) {
    const auto name = named_or_unknown(*device);
    if (!is_ignored_input(id_of(*device), name)) names.push_back(name);
    mic_backend_drop_guarded(std::move(device));
  }
  return names;
}

std::string default_input_device_name(InputHost& host) {
  auto device = host.default_input_device();
  if (!device) return kUnknownMicrophone;
  const auto id = id_of(*device);
  const auto name = input_device_name(*device);
  mic_backend_drop_guarded(std::move(device));
  if (name.empty() || is_ignored_input(id, name)) return kUnknownMicrophone;
  return name;
}

std::string mic_device_name(const MicInput& input) { return named_or_unknown(*input.device); }

std::expected<MicInput, CaptureError> mic_capture_init(const std::shared_ptr<InputHost>& host,
                                                       const std::optional<std::string>& requested) {
  struct Listed {
    InputDeviceHandle device;
    std::string name;
    std::optional<std::string> id;
  };
  std::vector<Listed> listed;
  bool server_not_running = false;
  if (auto devices = host->input_devices()) {
    for (auto& d : *devices) listed.push_back({d, input_device_name(*d), id_of(*d)});
  } else {
    server_not_running = devices.error().kind == DeviceLayerError::Kind::ServerNotRunning;
  }
  bool has_default = false;
  std::string default_name;
  std::optional<std::string> default_id;
  if (auto d = host->default_input_device()) {
    has_default = true;
    default_id = id_of(*d);
    default_name = input_device_name(*d);
    mic_backend_drop_guarded(std::move(d));
  }

  std::vector<std::string> candidates;
  auto push_candidate = [&](const std::string& name) {
    if (name.empty() || is_ignored_input(std::nullopt, name)) return;
    if (std::find(candidates.begin(), candidates.end(), name) != candidates.end()) return;
    candidates.push_back(name);
  };
  if (requested) push_candidate(*requested);
  if (has_default) push_candidate(default_name);
  for (const auto& l : listed) push_candidate(l.name);

  auto resolve = [&](const std::string& candidate) -> InputDeviceHandle {
    for (const auto& l : listed) {
      if (l.name == candidate) return l.device;
    }
    const bool is_default_name = has_default && candidate == default_name;
    if (is_default_name && default_id) {
      for (const auto& l : listed) {
        if (l.id == default_id) return l.device;
      }
    }
    if (auto fresh = host->input_devices()) {
      InputDeviceHandle found;
      for (auto& d : *fresh) {
        if (!found && input_device_name(*d) == candidate) found = d;
        else mic_backend_drop_guarded(std::move(d));
      }
      if (found) return found;
    }
    if (is_default_name) return host->default_input_device();
    return nullptr;
  };

  for (const auto& candidate : candidates) {
    auto device = resolve(candidate);
    if (!device) {
      base::log::warn(kTarget, "mic_candidate_device_unresolved", {{"device_name", candidate}});
      continue;
    }
    if (is_ignored_input(id_of(*device), input_device_name(*device))) {
      mic_backend_drop_guarded(std::move(device));
      continue;
    }
    auto config = device->default_input_config();
    if (!config) {
      base::log::error(kTarget, "mic_default_input_config_failed",
                       {{"error", config.error().message},
                        {"error.type", std::string(error_type_name(config.error().kind))},
                        {"device_name", candidate}});
      mic_backend_drop_guarded(std::move(device));
      continue;
    }
    base::log::info(kTarget, "mic_input_initialized",
                    {{"corvane.audio.sample_rate_hz", config->sample_rate}, {"device_name", candidate}});
    for (auto& l : listed) mic_backend_drop_guarded(std::move(l.device));
    return MicInput(host, std::move(device), *config);
  }
  const bool none_at_all = !has_default && listed.empty();
  for (auto& l : listed) mic_backend_drop_guarded(std::move(l.device));
  if (server_not_running) return std::unexpected(CaptureError(CaptureError::Kind::NoSoundServer));
  return std::unexpected(CaptureError(none_at_all ? CaptureError::Kind::NoInputDevice
                                                  : CaptureError::Kind::MicOpenFailed));
}

namespace {

// The state one stream's data callback owns: the ring's producer, the shared cells and a scratch buffer
// allocated once, so the callback converts without allocating.
struct CallbackState {
  RtProducer producer;
  RingCells cells;
  std::vector<float> scratch = std::vector<float>(kScratchSamples, 0.0f);
  std::size_t channels = 1;
};

template <class T>
std::expected<std::unique_ptr<InputStream>, DeviceLayerError> build_mic_input_stream(
    InputDevice& device, const InputConfig& config, RtProducer producer, const RingCells& cells,
    InputSampleFormat format) {
  auto state = std::make_shared<CallbackState>(CallbackState{std::move(producer), cells});
  state->channels = config.channels;
  DataCallback data = [state](const SampleBuffer& buffer) {
    if (const auto* samples = std::get_if<std::span<const T>>(&buffer)) {
      rt_after_push(state->cells, rt_push_interleaved(*samples, state->channels, state->scratch, state->producer),
                    state->producer);
    }
  };
  ErrorCallback error = [cells](const DeviceLayerError& e) {
    base::log::error(kTarget, "mic_stream_error", {{"error", e.message}});
    cells.producer_ended();
  };
  return device.build_input_stream(config.channels, config.sample_rate, format, std::move(data), std::move(error));
}

}  // namespace

void mic_capture_thread(InitChannel::Sender init, StopChannel::Receiver stop, InputDeviceHandle device,
                        RtProducer producer, RingCells cells, InputConfig config) {
  auto fail = [&](std::string text) {
    init.send(std::move(text));
    cells.producer_ended();
    mic_backend_drop_guarded(std::move(device));
  };
  std::expected<std::unique_ptr<InputStream>, DeviceLayerError> built;
  switch (config.sample_format) {
    case InputSampleFormat::I8:
      built = build_mic_input_stream<std::int8_t>(*device, config, std::move(producer), cells, config.sample_format);
      break;
    case InputSampleFormat::I16:
      built = build_mic_input_stream<std::int16_t>(*device, config, std::move(producer), cells, config.sample_format);
      break;
    case InputSampleFormat::I32:
      built = build_mic_input_stream<std::int32_t>(*device, config, std::move(producer), cells, config.sample_format);
      break;
    case InputSampleFormat::F32:
      built = build_mic_input_stream<float>(*device, config, std::move(producer), cells, config.sample_format);
      break;
    default: {
      const std::string name(sample_format_name(config.sample_format));
      base::log::error(kTarget, "unsupported", {{"sample_format", name}});
      return fail("unsupported microphone sample format: " + name);
    }
  }
  if (!built) {
    base::log::error(kTarget, "mic_stream_build_failed",
                     {{"error", built.error().message}, {"error.type", std::string(error_type_name(built.error().kind))}});
    return fail("failed to build microphone stream: " + built.error().message);
  }
  auto stream = std::move(*built);
  if (auto played = stream->play(); !played) {
    base::log::error(kTarget, "mic_stream_start_failed", {{"error", played.error().message}});
    mic_stream_drop_guarded(std::move(stream));
    return fail("failed to start microphone stream: " + played.error().message);
  }
  init.send(std::nullopt);
  init.close();
  stop.recv();  // a stop message, or the sender gone
  cells.producer_ended();
  mic_stream_drop_guarded(std::move(stream));
  mic_backend_drop_guarded(std::move(device));
}

std::expected<MicStream, CaptureError> mic_capture_start(const MicInput& input) {
  auto [init_tx, init_rx] = InitChannel::make();
  auto [stop_tx, stop_rx] = StopChannel::make();
  auto [producer, consumer] = make_rt_ring(kRingCapacity);
  auto cells = RingCells::make();
  std::thread thread;
  try {
    // A failure that escapes the body ends the thread with the init channel closed unreported.
    thread = std::thread([init = std::move(init_tx), stop = std::move(stop_rx), device = input.device,
                          producer = std::move(producer), cells, config = input.config]() mutable {
      try {
        mic_capture_thread(std::move(init), std::move(stop), std::move(device), std::move(producer), cells, config);
      } catch (...) {
        cells.producer_ended();
      }
    });
  } catch (const std::exception& e) {
    return std::unexpected(CaptureError(CaptureError::Kind::MicInitFailed, e.what()));
  }
  auto [outcome, report] = init_rx.recv_until(async::Clock::global().now() + kStartLimit);
  switch (outcome) {
    case InitChannel::Outcome::value:
      if (!*report) {
        thread.detach();
        return MicStream(AsyncRing(std::move(consumer), cells, "mic_samples_dropped"), std::move(stop_tx), input.config);
      }
      thread.join();
      return std::unexpected(CaptureError(CaptureError::Kind::MicInitFailed, **report));
    case InitChannel::Outcome::timed_out:
      stop_tx.send(Stop{});
      thread.detach();
      return std::unexpected(CaptureError(CaptureError::Kind::MicInitFailed, "timed out while starting the microphone stream"));
    case InitChannel::Outcome::closed:
      break;
  }
  thread.join();
  return std::unexpected(CaptureError(CaptureError::Kind::MicInitFailed, "microphone capture stopped during initialization"));
}

}  // namespace audio_actual
