#include "listener-core/session/degraded.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace listener_core {

namespace {

using Kind = DegradedError::Kind;

constexpr std::array<std::string_view, 5> kTags{"authentication_failed", "upstream_unavailable", "connection_timeout",
                                                "provider_configuration", "stream_error"};

bool has_provider(Kind kind) { return kind == Kind::AuthenticationFailed || kind == Kind::ProviderConfiguration; }
bool has_message(Kind kind) {
  return kind == Kind::UpstreamUnavailable || kind == Kind::ProviderConfiguration || kind == Kind::StreamError;
}

}  // namespace

bool DegradedError::is_retried() const {
  return kind == Kind::UpstreamUnavailable || kind == Kind::ConnectionTimeout || kind == Kind::StreamError;
}

std::string DegradedError::to_json() const {
  nlohmann::ordered_json out;
  out["type"] = kTags[static_cast<std::size_t>(kind)];
  if (has_provider(kind)) out["provider"] = provider;
  if (has_message(kind)) out["message"] = message;
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<DegradedError> DegradedError::from_json(std::string_view text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return std::nullopt;
  DegradedError error;
  bool known = false;
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (type->get<std::string>() == kTags[i]) {
      error.kind = static_cast<Kind>(i);
      known = true;
    }
  }
  if (!known) return std::nullopt;
  std::size_t expected = 1;
  const auto take = [&](const char* key, std::string& into) {
    const auto field = value.find(key);
    if (field == value.end() || !field->is_string()) return false;
    into = field->get<std::string>();
    ++expected;
    return true;
  };
  if (has_provider(error.kind) && !take("provider", error.provider)) return std::nullopt;
  if (has_message(error.kind) && !take("message", error.message)) return std::nullopt;
  if (value.size() != expected) return std::nullopt;
  return error;
}

DegradedError degraded_error_from_reason(const std::optional<std::string>& reason) {
  if (!reason) return DegradedError::stream_error("listener terminated without reason");
  if (auto parsed = DegradedError::from_json(*reason)) return *parsed;
  return DegradedError::stream_error(*reason);
}

}  // namespace listener_core
