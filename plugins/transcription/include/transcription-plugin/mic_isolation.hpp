#pragma once
// Whether a finished session's microphone was isolated for the whole capture, kept after the capture
// ends: in memory (`SessionMicIsolation`, written by the capture runtime) and in the shared store file
// under "transcription.mic_isolation" (a JSON string holding the compact object session id -> verdict,
// members in byte order), so that candidate extraction can ask after a restart.
#include "transcription-plugin/capture_state.hpp"

#include <host/app_handle.hpp>
#include <store2-plugin/store.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace transcription_plugin {

inline constexpr std::string_view kMicIsolationStoreKey = "transcription.mic_isolation";

// The store entry as a scope of the shared store, or why the store cannot be had.
using MicIsolationStore = std::function<std::expected<store2_plugin::ScopedStore, store2_plugin::Store2Error>()>;
MicIsolationStore mic_isolation_store(host::AppHandle app);

// Sets (or, with no verdict, removes) the session's member and saves the store file, under the store's
// process-wide write lock. Failures are logged (`mic_isolation_store_unavailable`,
// `mic_isolation_persist_failed`), never returned. Synchronous: writes the file.
void persist_session_mic_isolation(const MicIsolationStore& store, const std::string& session_id,
                                   std::optional<bool> verdict);

// The verdict from memory, else from the store; anything that does not read as a JSON boolean is none.
std::optional<bool> session_mic_isolation(const SessionMicIsolation& memory, const MicIsolationStore& store,
                                          const std::string& session_id);

}  // namespace transcription_plugin
