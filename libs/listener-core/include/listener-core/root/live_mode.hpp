#pragma once
// Whether a session can transcribe live with its provider, model and languages.
#include <string_view>
#include <vector>

#include "listener-core/session/types.hpp"

namespace listener_core {

// The on-device engine's model tests, by id or full repository alias (libs/transcribe-sorvel parses).
// One of the engine's five models.
bool is_on_device_model(std::string_view model);
// One of the on-device engine's two Parakeet models (streaming or batch).
bool is_on_device_parakeet_model(std::string_view model);
// The streaming model of the on-device engine, by short id or repository id.
bool is_on_device_streaming_model(std::string_view model);

// `sorvel://local` (trailing slashes ignored) or an http(s) URL on a loopback host.
bool is_local_base_url(std::string_view base_url);

bool session_live_transcription_supported(TranscriptionMode requested, std::string_view base_url,
                                          std::string_view model, const std::vector<Language>& languages);

// Live only when the check passes and a listener can be spawned at all.
TranscriptionMode effective_transcription_mode(const SessionParams& params, bool listener_available);

}  // namespace listener_core
