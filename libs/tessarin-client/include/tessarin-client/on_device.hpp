#pragma once
// Sessions meant for an on-device speech engine (Sorvel, Apple Speech) rather than a cloud provider.
// The listener checks the session's base URL and model against both engines before it picks a cloud
// provider; neither engine exists on this platform, so a session that targets one is refused. The
// model ids and base-URL tests are the bridges' (libs/transcribe-sorvel, libs/transcribe-speechanalyzer).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <transcribe-sorvel/model.hpp>

namespace tessarin_client {

using transcribe_sorvel::SorvelModel;

// Whether the session targets Sorvel: its model, nothing when the session is not for the engine, or
// "sorvel_model_invalid: unsupported Sorvel model: <model>" for the engine's own base URL with a model
// that is not the engine's.
std::expected<std::optional<SorvelModel>, std::string> sorvel_target_check(std::string_view base_url,
                                                                           std::string_view model);
// Whether the session targets Apple Speech ("apple-speech" on "apple-speech://local"), or
// "apple_speech_model_invalid: unsupported Apple Speech model: <model>" for that base URL with any
// other model.
std::expected<bool, std::string> apple_speech_target_check(std::string_view base_url, std::string_view model);

// What the listener answers a session that targets an engine this platform does not have.
inline constexpr std::string_view kSorvelUnsupportedPlatform =
    "unsupported_platform: Sorvel realtime transcription requires macOS Apple Silicon";
inline constexpr std::string_view kAppleSpeechUnsupportedPlatform =
    "unsupported_platform: Apple Speech realtime transcription requires macOS 26";

}  // namespace tessarin_client
