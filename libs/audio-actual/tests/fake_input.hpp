#pragma once
// A scripted input layer: devices with names, ids, configs and failures; streams whose data the test
// pushes through the captured callbacks.
#include <atomic>
#include <map>
#include <mutex>

#include "audio-actual/input_device.hpp"

namespace audio_actual::testing {

struct FakeStreamControl {
  std::mutex mutex;
  DataCallback data;
  ErrorCallback error;
  std::atomic<bool> playing{false};
  std::atomic<bool> released{false};
  std::atomic<int> builds{0};
};

struct FakeDeviceScript {
  std::string name;
  std::optional<std::string> id;  // nullopt: unreadable
  bool name_readable = true;
  std::expected<InputConfig, DeviceLayerError> config = InputConfig{1, 16000, {}, InputSampleFormat::F32};
  std::optional<DeviceLayerError> build_error;
  std::optional<DeviceLayerError> play_error;
  std::function<void()> before_build;
  std::shared_ptr<FakeStreamControl> control = std::make_shared<FakeStreamControl>();
};

class FakeStream final : public InputStream {
 public:
  explicit FakeStream(std::shared_ptr<FakeDeviceScript> script) : script_(std::move(script)) {}
  ~FakeStream() override {
    script_->control->playing = false;
    script_->control->released = true;
  }
  std::expected<void, DeviceLayerError> play() override {
    if (script_->play_error) return std::unexpected(*script_->play_error);
    script_->control->playing = true;
    return {};
  }

 private:
  std::shared_ptr<FakeDeviceScript> script_;
};

class FakeDevice final : public InputDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeDeviceScript> script) : script_(std::move(script)) {}
  std::expected<std::string, DeviceLayerError> id() const override {
    if (!script_->id) return std::unexpected(DeviceLayerError{DeviceLayerError::Kind::BackendSpecific, "no id"});
    return *script_->id;
  }
  std::expected<std::string, DeviceLayerError> description() const override {
    if (!script_->name_readable) return std::unexpected(DeviceLayerError{DeviceLayerError::Kind::BackendSpecific, "no name"});
    return script_->name;
  }
  std::expected<InputConfig, DeviceLayerError> default_input_config() const override { return script_->config; }
  std::expected<std::unique_ptr<InputStream>, DeviceLayerError> build_input_stream(std::uint16_t, std::uint32_t,
                                                                                   InputSampleFormat, DataCallback data,
                                                                                   ErrorCallback error) override {
    ++script_->control->builds;
    if (script_->before_build) script_->before_build();
    if (script_->build_error) return std::unexpected(*script_->build_error);
    std::lock_guard lock(script_->control->mutex);
    script_->control->data = std::move(data);
    script_->control->error = std::move(error);
    return std::make_unique<FakeStream>(script_);
  }
  const FakeDeviceScript& script() const { return *script_; }

 private:
  std::shared_ptr<FakeDeviceScript> script_;
};

class FakeHost final : public InputHost {
 public:
  std::shared_ptr<FakeDeviceScript> add(std::string name, std::optional<std::string> id = {}) {
    auto s = std::make_shared<FakeDeviceScript>();
    s->name = name;
    s->id = id ? id : std::optional<std::string>("id:" + name);
    devices.push_back(s);
    return s;
  }
  std::expected<std::vector<InputDeviceHandle>, DeviceLayerError> input_devices() override {
    ++enumerations;
    if (enumeration_error) return std::unexpected(*enumeration_error);
    std::vector<InputDeviceHandle> out;
    for (auto& d : devices) out.push_back(std::make_shared<FakeDevice>(d));
    return out;
  }
  InputDeviceHandle default_input_device() override {
    if (!default_device) return nullptr;
    return std::make_shared<FakeDevice>(default_device);
  }

  std::vector<std::shared_ptr<FakeDeviceScript>> devices;
  std::shared_ptr<FakeDeviceScript> default_device;
  std::optional<DeviceLayerError> enumeration_error;
  int enumerations = 0;
};

}  // namespace audio_actual::testing
