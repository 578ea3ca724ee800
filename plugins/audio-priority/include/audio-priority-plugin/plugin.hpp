#pragma once
// The "audio-priority" plugin: list the input and output devices, switch the system's default device,
// and read and save the user's device orders. The device work runs on the blocking pool (never on the
// runtime's threads). The two set-default commands change the system-wide default, so only the main
// window is granted the plugin's commands and the front end calls them only on the user's request.
#include "audio-priority-plugin/state.hpp"

#include <audio-device/backend.hpp>
#include <host/app_handle.hpp>
#include <host/plugin.hpp>
#include <host/types.hpp>

#include <memory>

namespace audio_priority_plugin {

// `backend` null: the PulseAudio device layer.
host::Plugin init_audio_priority_plugin(std::shared_ptr<audio_device::DeviceBackend> backend = nullptr);

// The permission identifiers and the grant of the main window, for the app's permission tables.
void grant_main_window(host::PermissionTables& tables);

// The extension interface on the application handle (the commands are thin wrappers over it).
class AudioPriorityExt {
 public:
  explicit AudioPriorityExt(host::AppHandle app) : app_(std::move(app)) {}
  async::Task<std::expected<std::vector<audio_device::AudioDevice>, AudioPriorityError>> list_input_devices() const;
  async::Task<std::expected<std::vector<audio_device::AudioDevice>, AudioPriorityError>> list_output_devices() const;
  async::Task<std::expected<void, AudioPriorityError>> set_default_input_device(std::string device_id) const;
  async::Task<std::expected<void, AudioPriorityError>> set_default_output_device(std::string device_id) const;
  async::Task<std::expected<std::vector<std::string>, AudioPriorityError>> get_input_priorities() const;
  async::Task<std::expected<std::vector<std::string>, AudioPriorityError>> get_output_priorities() const;
  async::Task<std::expected<void, AudioPriorityError>> save_input_priorities(std::vector<std::string> ids) const;
  async::Task<std::expected<void, AudioPriorityError>> save_output_priorities(std::vector<std::string> ids) const;
  async::Task<std::expected<PriorityState, AudioPriorityError>> load_priority_state() const;
  async::Task<std::expected<void, AudioPriorityError>> save_priority_state(PriorityState state) const;

 private:
  host::AppHandle app_;
};

inline AudioPriorityExt audio_priority(const host::AppHandle& app) { return AudioPriorityExt(app); }

}  // namespace audio_priority_plugin

template <>
struct host::Describe<audio_device::AudioDevice> {
  static host::TypeDesc describe(host::TypeRegistry& types);
};
