#include "transcription-plugin/mic_isolation.hpp"

#include <base/log.hpp>

namespace transcription_plugin {

namespace {
constexpr std::string_view kTarget = "transcription::voiceprints";
}  // namespace

MicIsolationStore mic_isolation_store(host::AppHandle app) {
  return [app]() -> std::expected<store2_plugin::ScopedStore, store2_plugin::Store2Error> {
    if (!app.try_state<store2_plugin::Store2State>())
      return std::unexpected(store2_plugin::Store2Error::framework("the store plugin is not registered"));
    return store2_plugin::scoped_store(app, std::string(kMicIsolationStoreKey));
  };
}

void persist_session_mic_isolation(const MicIsolationStore& store, const std::string& session_id,
                                   std::optional<bool> verdict) {
  auto scope = store();
  if (!scope) {
    base::log::warn(kTarget, "mic_isolation_store_unavailable", {{"error", scope.error().to_string()}});
    return;
  }
  // The scoped store reads, changes and saves the entry under the process-wide write lock; a text that
  // is not JSON fails both forms and leaves the entry as it was.
  auto written = verdict ? scope->set_json(session_id, *verdict) : scope->remove(session_id);
  if (!written) base::log::warn(kTarget, "mic_isolation_persist_failed", {{"error", written.error().to_string()}});
}

std::optional<bool> session_mic_isolation(const SessionMicIsolation& memory, const MicIsolationStore& store,
                                          const std::string& session_id) {
  if (auto known = memory.get(session_id)) return known;
  auto scope = store();
  if (!scope) return std::nullopt;
  auto value = scope->get<nlohmann::json>(session_id);
  if (!value || !*value || !(*value)->is_boolean()) return std::nullopt;
  return (*value)->get<bool>();
}

}  // namespace transcription_plugin
