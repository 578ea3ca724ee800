#pragma once
// Pausing other applications' media when a capture starts: Player.Pause to every MPRIS player
// ("org.mpris.MediaPlayer2.*") on the session bus, each call given at most `per_call`. Nothing is
// resumed later. Blocking: run it on the blocking pool. Failures only reach the log:
// WARN media_pause_failed (no bus, or its names cannot be listed), WARN media_pause_session_failed
// (one player did not pause in time or refused).
#include <chrono>
#include <optional>
#include <string>

namespace transcription_plugin {

inline constexpr std::chrono::milliseconds kMediaPauseCallLimit{2000};

// `bus_address` none: the session bus of the environment.
void pause_media_players(const std::optional<std::string>& bus_address = std::nullopt,
                         std::chrono::milliseconds per_call = kMediaPauseCallLimit);

}  // namespace transcription_plugin
