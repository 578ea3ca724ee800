#include "tessarin-client/provider_error.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "tracing/redaction.hpp"

namespace tessarin_client {
namespace {

bool is_safe_identifier(std::string_view text) {
  return text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '/' || c == '_';
         });
}

}  // namespace

std::string sanitize_error_type(std::string_view type) {
  return is_safe_identifier(type) ? std::string(type) : "provider_error";
}

std::string sanitize_error_code(std::optional<std::string_view> code) {
  return code && is_safe_identifier(*code) ? std::string(*code) : "unknown";
}

void report_provider_error(std::string_view provider, std::string_view error_type,
                           std::optional<std::string_view> error_code, std::string_view message) {
  const bool expected = tracing::is_expected_provider_error(message);
  base::log::emit(expected ? base::log::Level::warn : base::log::Level::error, "tessarin_client",
                  expected ? "provider_request_rejected" : "provider_request_failed",
                  {{"corvane.stt.provider.name", provider},
                   {"error.type", sanitize_error_type(error_type)},
                   {"error.code", sanitize_error_code(error_code)}});
}

void log_unreadable_frame(std::string_view target, std::string_view event, std::size_t frame_bytes) {
  base::log::warn(target, event, {{"error.type", "invalid_provider_payload"}, {"corvane.payload.size_bytes", frame_bytes}});
}

}  // namespace tessarin_client
