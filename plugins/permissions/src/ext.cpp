#include "permissions-plugin/ext.hpp"

#include "probes.hpp"

#include <listener-core/session/types.hpp>

#include <functional>

namespace permissions_plugin {

namespace {

using Provider = std::shared_ptr<listener_core::AudioProvider>;

std::expected<Provider, PermissionsError> audio_provider(const host::AppHandle& app) {
  auto provided = app.try_state<Provider>();
  if (!provided || !*provided) return std::unexpected(PermissionsError{PermissionsError::Kind::no_audio_provider, {}});
  return *provided;
}

PermissionsError capture_error(std::string text) { return {PermissionsError::Kind::audio_capture, std::move(text)}; }

bool probes_a_device(Permission permission) {
  return permission == Permission::microphone || permission == Permission::system_audio;
}

// Silence plays from before the loopback starts until it has stopped again, whatever the outcome.
ProbeOutcome probe_system_audio_with_silence(const Provider& provider) {
  auto silence = provider->play_silence();
  auto probed = provider->probe_system_audio();
  silence.reset();
  return probed;
}

}  // namespace

std::string PermissionsError::to_string() const {
  return kind == Kind::no_audio_provider ? "audio provider not configured" : capture_error;
}

async::Task<std::expected<void, PermissionsError>> PermissionsExt::open(Permission) const { co_return std::expected<void, PermissionsError>{}; }

async::Task<std::expected<void, PermissionsError>> PermissionsExt::reset(Permission) const { co_return std::expected<void, PermissionsError>{}; }

async::Task<std::expected<PermissionStatus, PermissionsError>> PermissionsExt::check(Permission permission) const {
  if (!probes_a_device(permission)) co_return PermissionStatus::denied;
  auto provider = audio_provider(app_);
  if (!provider) co_return std::unexpected(provider.error());
  auto queue = app_.state<ProbeQueue>();
  // Named before the await: GCC 12 destroys temporaries of a co_await operand twice.
  const auto device = permission == Permission::microphone ? ProbeQueue::Device::microphone : ProbeQueue::Device::system_audio;
  std::function<ProbeOutcome()> probe = [p = *provider, device] {
    return device == ProbeQueue::Device::microphone ? p->probe_microphone(std::nullopt) : p->probe_system_audio();
  };
  const auto outcome = co_await queue.check(device, std::move(probe));
  co_return outcome ? PermissionStatus::authorized : PermissionStatus::denied;
}

async::Task<std::expected<void, PermissionsError>> PermissionsExt::request(Permission permission) const {
  if (!probes_a_device(permission)) co_return std::expected<void, PermissionsError>{};
  auto provider = audio_provider(app_);
  if (!provider) co_return std::unexpected(provider.error());
  auto queue = app_.state<ProbeQueue>();
  std::function<ProbeOutcome()> probe = [p = *provider, permission] {
    return permission == Permission::microphone ? p->probe_microphone(std::nullopt) : probe_system_audio_with_silence(p);
  };
  const auto outcome = co_await queue.run(std::move(probe));
  if (!outcome) co_return std::unexpected(capture_error(outcome.error()));
  co_return std::expected<void, PermissionsError>{};
}

}  // namespace permissions_plugin
