#include "audio-priority-plugin/plugin.hpp"

#include <async/task.hpp>
#include <host/call.hpp>
#include <host/permissions.hpp>
#include <settings-plugin/global_base.hpp>

namespace audio_priority_plugin {

using audio_device::AudioDevice;
using audio_device::AudioDirection;

namespace {

struct DeviceLayer {
  std::shared_ptr<audio_device::DeviceBackend> backend;
};

constexpr const char* kCommands[] = {"list_input_devices",       "list_output_devices",   "set_default_input_device",
                                     "set_default_output_device", "get_input_priorities",  "get_output_priorities",
                                     "save_input_priorities",     "save_output_priorities"};

async::Task<std::expected<std::vector<AudioDevice>, AudioPriorityError>> list_of(host::AppHandle app,
                                                                                  AudioDirection direction) {
  auto backend = app.state<DeviceLayer>().backend;
  auto list = [backend] { return backend->list_audio_devices(); };
  auto listed = co_await async::run_blocking(std::move(list));
  if (!listed) co_return std::unexpected(AudioPriorityError::device(listed.error()));
  std::vector<AudioDevice> kept;
  for (auto& device : *listed) {
    if (device.direction == direction) kept.push_back(std::move(device));
  }
  co_return kept;
}

async::Task<std::expected<void, AudioPriorityError>> set_default(host::AppHandle app, std::string id) {
  auto backend = app.state<DeviceLayer>().backend;
  auto switch_default = [backend, id = std::move(id)] { return backend->set_default_device(audio_device::DeviceId{id}); };
  auto set = co_await async::run_blocking(std::move(switch_default));
  if (!set) co_return std::unexpected(AudioPriorityError::device(set.error()));
  co_return std::expected<void, AudioPriorityError>{};
}

async::Task<std::expected<std::vector<std::string>, AudioPriorityError>> priorities(host::AppHandle app,
                                                                                    PriorityList which) {
  const auto& state = app.state<AudioPriorityState>();
  auto loaded = co_await state.load();
  if (!loaded) co_return std::unexpected(loaded.error());
  co_return which == PriorityList::input ? loaded->input_priorities : loaded->output_priorities;
}

}  // namespace

async::Task<std::expected<std::vector<AudioDevice>, AudioPriorityError>> AudioPriorityExt::list_input_devices() const {
  co_return co_await list_of(app_, AudioDirection::Input);
}
async::Task<std::expected<std::vector<AudioDevice>, AudioPriorityError>> AudioPriorityExt::list_output_devices() const {
  co_return co_await list_of(app_, AudioDirection::Output);
}
async::Task<std::expected<void, AudioPriorityError>> AudioPriorityExt::set_default_input_device(std::string id) const {
  co_return co_await set_default(app_, std::move(id));
}
async::Task<std::expected<void, AudioPriorityError>> AudioPriorityExt::set_default_output_device(std::string id) const {
  co_return co_await set_default(app_, std::move(id));
}
async::Task<std::expected<std::vector<std::string>, AudioPriorityError>> AudioPriorityExt::get_input_priorities() const {
  co_return co_await priorities(app_, PriorityList::input);
}
async::Task<std::expected<std::vector<std::string>, AudioPriorityError>> AudioPriorityExt::get_output_priorities() const {
  co_return co_await priorities(app_, PriorityList::output);
}
async::Task<std::expected<void, AudioPriorityError>> AudioPriorityExt::save_input_priorities(
    std::vector<std::string> ids) const {
  co_return co_await app_.state<AudioPriorityState>().update(PriorityList::input, std::move(ids));
}
async::Task<std::expected<void, AudioPriorityError>> AudioPriorityExt::save_output_priorities(
    std::vector<std::string> ids) const {
  co_return co_await app_.state<AudioPriorityState>().update(PriorityList::output, std::move(ids));
}
async::Task<std::expected<PriorityState, AudioPriorityError>> AudioPriorityExt::load_priority_state() const {
  co_return co_await app_.state<AudioPriorityState>().load();
}
async::Task<std::expected<void, AudioPriorityError>> AudioPriorityExt::save_priority_state(PriorityState state) const {
  co_return co_await app_.state<AudioPriorityState>().save(std::move(state));
}

void grant_main_window(host::PermissionTables& tables) {
  host::grant_commands(tables, "audio-priority", {std::begin(kCommands), std::end(kCommands)}, "main");
}

host::Plugin init_audio_priority_plugin(std::shared_ptr<audio_device::DeviceBackend> backend) {
  if (!backend) backend = audio_device::pulse_device_backend();
  using Devices = std::expected<std::vector<AudioDevice>, AudioPriorityError>;
  using Ids = std::expected<std::vector<std::string>, AudioPriorityError>;
  using Done = std::expected<void, AudioPriorityError>;
  host::Plugin plugin;
  plugin.name = "audio-priority";
  plugin.commands
      .add("list_input_devices", {},
           [](const host::Call& call) -> host::Task<Devices> { co_return co_await audio_priority(call.app).list_input_devices(); },
           "The active input devices in the audio server's order.")
      .add("list_output_devices", {},
           [](const host::Call& call) -> host::Task<Devices> { co_return co_await audio_priority(call.app).list_output_devices(); },
           "The active output devices in the audio server's order.")
      .add("set_default_input_device", {"device_id"},
           [](const host::Call& call, std::string id) -> host::Task<Done> {
             co_return co_await audio_priority(call.app).set_default_input_device(std::move(id));
           },
           "Makes the device the system-wide default of its direction.")
      .add("set_default_output_device", {"device_id"},
           [](const host::Call& call, std::string id) -> host::Task<Done> {
             co_return co_await audio_priority(call.app).set_default_output_device(std::move(id));
           },
           "Makes the device the system-wide default of its direction.")
      .add("get_input_priorities", {},
           [](const host::Call& call) -> host::Task<Ids> { co_return co_await audio_priority(call.app).get_input_priorities(); },
           "The saved order of input device ids.")
      .add("get_output_priorities", {},
           [](const host::Call& call) -> host::Task<Ids> { co_return co_await audio_priority(call.app).get_output_priorities(); },
           "The saved order of output device ids.")
      .add("save_input_priorities", {"priorities"},
           [](const host::Call& call, std::vector<std::string> ids) -> host::Task<Done> {
             co_return co_await audio_priority(call.app).save_input_priorities(std::move(ids));
           },
           "Merges the order into the saved input order.")
      .add("save_output_priorities", {"priorities"},
           [](const host::Call& call, std::vector<std::string> ids) -> host::Task<Done> {
             co_return co_await audio_priority(call.app).save_output_priorities(std::move(ids));
           },
           "Merges the order into the saved output order.");
  plugin.setup = [backend](host::AppHandle app) -> std::expected<void, host::Error> {
    if (app.try_state<AudioPriorityState>()) return std::unexpected(host::Error("audio priority state is already managed"));
    auto base = settings_plugin::global_base(app.config().identifier);
    if (!base) return std::unexpected(host::Error(base.error().to_string()));
    if (auto text = settings_plugin::path_text(*base); !text) return std::unexpected(host::Error(text.error().to_string()));
    app.manage(AudioPriorityState(*base));
    app.manage(DeviceLayer{backend});
    return {};
  };
  return plugin;
}

}  // namespace audio_priority_plugin

host::TypeDesc host::Describe<audio_device::AudioDevice>::describe(host::TypeRegistry& types) {
  using Kind = host::TypeDesc::Kind;
  const auto string = host::TypeDesc::of(Kind::string);
  types.add({"DeviceId", host::Alias{string}, ""});
  types.add({"AudioDirection", host::StringEnum{{"Input", "Output"}}, ""});
  types.add({"TransportType", host::StringEnum{{"BuiltIn", "Usb", "Bluetooth", "Hdmi", "Pci", "Virtual", "Unknown"}},
             std::string(audio_device::kTransportTypeDescription)});
  return types.add({"AudioDevice",
                    host::Record{{{"id", host::TypeDesc::named_ref("DeviceId")},
                                  {"name", string},
                                  {"direction", host::TypeDesc::named_ref("AudioDirection")},
                                  {"transport_type", host::TypeDesc::named_ref("TransportType")},
                                  {"is_default", host::TypeDesc::of(Kind::boolean)},
                                  {"volume", host::TypeDesc::wrap(Kind::optional, host::TypeDesc::of(Kind::f64)), true},
                                  {"is_muted", host::TypeDesc::wrap(Kind::optional, host::TypeDesc::of(Kind::boolean)), true}}},
                    ""});
}
