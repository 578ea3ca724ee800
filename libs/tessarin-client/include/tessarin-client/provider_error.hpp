#pragma once
// One telemetry event per provider error: provider, sanitised type and code, and whether it is the
// user's account or billing state. The provider's message never leaves the process through it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessarin_client {

// Letters, digits, "-", ".", "/", "_" and at most 64 bytes, else the fallback.
std::string sanitize_error_type(std::string_view type);            // fallback "provider_error"
std::string sanitize_error_code(std::optional<std::string_view> code);  // fallback "unknown"

// Warn "provider_request_rejected" for account and billing errors, else error
// "provider_request_failed"; target "tessarin_client".
void report_provider_error(std::string_view provider, std::string_view error_type,
                           std::optional<std::string_view> error_code, std::string_view message);

// A live frame the parser could not read: the warning `event` with error.type
// "invalid_provider_payload" and the frame's size, never its text.
void log_unreadable_frame(std::string_view target, std::string_view event, std::size_t frame_bytes);

}  // namespace tessarin_client
