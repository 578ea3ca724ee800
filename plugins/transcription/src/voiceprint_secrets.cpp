#include "transcription-plugin/voiceprint_secrets.hpp"

#include <async/task.hpp>
#include <store2-plugin/secure_store.hpp>

namespace transcription_plugin {

using store2_plugin::Origin;

namespace {

// A coroutine of its own, so that nothing it uses lives in the caller's function object.
async::Task<std::expected<void, std::string>> write_native(host::AppHandle app, std::string scope, std::string key,
                                                           std::string text) {
  auto written =
      co_await store2_plugin::secure_store_access(app, Origin::native, std::move(scope), std::move(key), std::move(text));
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return std::expected<void, std::string>{};
}

}  // namespace

VoiceprintSecrets native_voiceprint_secrets(host::AppHandle app) {
  VoiceprintSecrets secrets;
  secrets.read = [app](std::string scope, std::string key) {
    return store2_plugin::secure_store_read(app, Origin::native, std::move(scope), std::move(key));
  };
  secrets.write = [app](std::string scope, std::string key, std::string text) {
    return write_native(app, std::move(scope), std::move(key), std::move(text));
  };
  secrets.remove = [app](std::string scope, std::string key) {
    return store2_plugin::secure_store_remove(app, Origin::native, std::move(scope), std::move(key));
  };
  return secrets;
}

async::Task<bool> delete_voiceprint_secret(const VoiceprintSecrets& secrets, std::string scope, std::string key) {
  try {
    auto removal = secrets.remove(std::move(scope), std::move(key));
    auto removed = co_await std::move(removal);
    co_return removed.has_value();
  } catch (...) {
    co_return false;  // the blocking job itself failed
  }
}

}  // namespace transcription_plugin
