#pragma once
// Where voiceprint vectors are kept: one secret of store2's native secure store per row, under the
// row's (keyring_scope, keyring_key). Each call is a blocking-pool job that the caller awaits. A seam,
// so that the flows can be run over another credential backend.
#include <async/core.hpp>
#include <host/app_handle.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace transcription_plugin {

struct VoiceprintSecrets {
  // The text, or nothing when there is no secret.
  std::function<async::Task<std::expected<std::optional<std::string>, std::string>>(std::string scope, std::string key)>
      read;
  std::function<async::Task<std::expected<void, std::string>>(std::string scope, std::string key, std::string text)>
      write;
  // Success also when there was no secret.
  std::function<async::Task<std::expected<void, std::string>>(std::string scope, std::string key)> remove;
};

// store2's secure store as a native caller uses it.
VoiceprintSecrets native_voiceprint_secrets(host::AppHandle app);

// Removes one vector; true when it is gone (removed, or there was none). Logs nothing.
async::Task<bool> delete_voiceprint_secret(const VoiceprintSecrets& secrets, std::string scope, std::string key);

}  // namespace transcription_plugin
