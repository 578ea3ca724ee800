#pragma once
// Sessions meant for an on-device speech engine (Sorvel, Apple Speech) rather than a cloud provider.
// The listener checks the session's base URL and model against both engines before it picks a cloud
// provider; neither engine exists on this platform, so a session that targets one is refused.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin_client {

enum class SorvelModel { parakeet_streaming, parakeet_batch, omnilingual, qwen3_small, qwen3_large };

// "sorvel-parakeet-streaming", ...
std::string_view sorvel_model_id(SorvelModel model);

// The publisher namespace of the engine's model repositories ("<namespace>/<repository name>").
inline constexpr std::string_view kSorvelRepositoryNamespace = "sorvel";

// One of the five ids or a full repository id, exact and case-sensitive; else the error text
// "unsupported Sorvel model: <id>".
std::expected<SorvelModel, std::string> sorvel_model_from_id(std::string_view id);
// Exactly "apple-speech"; else "unsupported Apple Speech model: <id>".
std::expected<void, std::string> apple_speech_model_from_id(std::string_view id);

// An http or https URL (scheme in lower case) whose host is "localhost" in any case, an IPv4 address
// 127.x.x.x or the IPv6 address ::1. Names that merely resolve to a loopback address do not count.
bool is_loopback_http_url(std::string_view url);

// The engine's model when the model parses and the base URL, trailing "/" removed, is "sorvel://local"
// or a loopback http URL; otherwise nothing.
std::optional<SorvelModel> sorvel_model_target(std::string_view base_url, std::string_view model);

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
