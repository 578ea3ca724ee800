#pragma once
// The input side of the device layer the microphone capture runs on: input devices with their default
// configuration, and input streams built from a data callback and an error callback that the layer
// calls on a thread of its own. Releasing a stream (dropping it) stops it. The PulseAudio form is
// pulse_input_host(); tests give scripted fakes.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace audio_actual {

enum class InputSampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

std::string_view sample_format_name(InputSampleFormat format);

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> buffer_size;  // reported, not used
  InputSampleFormat sample_format = InputSampleFormat::F32;
  bool operator==(const InputConfig&) const = default;
};

struct DeviceLayerError {
  enum class Kind {
    DeviceNotAvailable,
    StreamTypeNotSupported,    // not an input device
    StreamConfigNotSupported,
    InvalidArgument,
    StreamIdOverflow,
    BackendSpecific,
    ServerNotRunning,          // no sound server answers (the message holds pulse::kServerNotRunning)
  };
  Kind kind = Kind::BackendSpecific;
  std::string message;
  const std::string& to_string() const { return message; }
};

// The snake_case kind logged as `error.type`.
std::string_view error_type_name(DeviceLayerError::Kind kind);

using SampleBuffer = std::variant<std::span<const std::int8_t>, std::span<const std::int16_t>,
                                  std::span<const std::int32_t>, std::span<const float>>;
using DataCallback = std::function<void(const SampleBuffer&)>;
using ErrorCallback = std::function<void(const DeviceLayerError&)>;

class InputStream {
 public:
  virtual ~InputStream() = default;  // stops the stream
  virtual std::expected<void, DeviceLayerError> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual std::expected<std::string, DeviceLayerError> id() const = 0;
  virtual std::expected<std::string, DeviceLayerError> description() const = 0;
  virtual std::expected<InputConfig, DeviceLayerError> default_input_config() const = 0;
  // Builds (does not start) a stream in `format`; the callbacks run on the layer's thread.
  virtual std::expected<std::unique_ptr<InputStream>, DeviceLayerError> build_input_stream(
      std::uint16_t channels, std::uint32_t sample_rate, InputSampleFormat format, DataCallback data,
      ErrorCallback error) = 0;
};

using InputDeviceHandle = std::shared_ptr<InputDevice>;

class InputHost {
 public:
  virtual ~InputHost() = default;
  virtual std::expected<std::vector<InputDeviceHandle>, DeviceLayerError> input_devices() = 0;
  virtual InputDeviceHandle default_input_device() = 0;  // null when there is none
};

// Microphones of the PulseAudio server: its sources except the monitors of outputs.
std::shared_ptr<InputHost> pulse_input_host();

}  // namespace audio_actual
