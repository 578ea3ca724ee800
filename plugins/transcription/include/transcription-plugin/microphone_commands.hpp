#pragma once
// The microphone commands' work against the running session's source actor "source_<session id>",
// found through the root actor at every call. Nothing is cached: no device list, no mute state, no
// actor handle. Every wait is bounded; a session that cannot be reached reads as no session.
#include "transcription-plugin/capture_commands.hpp"

#include <listener-core/session/children.hpp>

#include <optional>
#include <string>

namespace transcription_plugin {

inline constexpr async::Duration kMicDeviceQueryLimit = std::chrono::milliseconds(500);
inline constexpr async::Duration kMicMutedQueryLimit = std::chrono::milliseconds(100);

// The running session's source actor; none when the root is missing or slow, no session is active,
// or no source is registered for it.
async::Task<std::optional<listener_core::SourceRef>> mic_control_rpc();

// The device the running session's source holds as current (none: the system's default input, or the
// source did not answer in time); "actor not found active source" when no source can be reached.
async::Task<std::expected<std::optional<std::string>, CaptureSessionError>> get_current_microphone_device();
// Hands the flag to the running session's source without waiting; without a session nothing happens.
async::Task<void> set_mic_muted(bool muted);
// The running session's mute flag; false when it cannot be asked in time.
async::Task<bool> get_mic_muted();

}  // namespace transcription_plugin
