#include "listener/classify.hpp"

#include <base/utf8.hpp>
#include <ws-client/redaction.hpp>

namespace listener {
namespace {

bool is_auth_status(std::int64_t code) { return code == 401 || code == 403; }
bool is_configuration_status(std::int64_t code) { return code == 400 || code == 402 || code == 404 || code == 422; }

}  // namespace

std::string bounded_redacted(std::string_view text, std::string_view secret) {
  const std::string secrets[] = {std::string(secret)};
  std::string out = ws_client::redact_secrets(text, secrets);
  if (out.size() <= kFailureTextLimit) return out;
  std::size_t cut = kFailureTextLimit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  out.resize(cut);
  return base::to_valid_utf8(out) + " [truncated]";
}

ListenerInitError init_error_from_connect_failure(std::string_view provider, const ws_client::WsClientError& error,
                                                  std::string_view api_key) {
  using E = ws_client::WsClientError;
  ListenerInitError init;
  init.message = bounded_redacted("listen_ws_connect_failed: " + error.debug_string(), api_key);
  const std::string name(provider);
  DegradedError degraded = DegradedError::upstream_unavailable(bounded_redacted(error.to_string(), api_key));
  if (const auto* invalid = std::get_if<E::InvalidRequest>(&error.value)) {
    degraded = {DegradedError::Kind::ProviderConfiguration, name, bounded_redacted(invalid->message, api_key)};
  } else if (const auto* connection = std::get_if<E::Connection>(&error.value)) {
    const auto& transport = connection->error;
    if (transport.kind == ws_client::TransportError::Kind::http_response && is_auth_status(transport.status)) {
      degraded = {DegradedError::Kind::AuthenticationFailed, name, {}};
    }
  } else if (const auto* failed = std::get_if<E::ConnectFailed>(&error.value)) {
    if (failed->auth) {
      degraded = {DegradedError::Kind::AuthenticationFailed, name, {}};
    } else if (failed->status && is_configuration_status(*failed->status)) {
      degraded = {DegradedError::Kind::ProviderConfiguration, name, bounded_redacted(failed->message, api_key)};
    }
    if (failed->retry_after) init.retry_after = std::chrono::seconds(*failed->retry_after);
  } else if (const auto* exhausted = std::get_if<E::ConnectRetriesExhausted>(&error.value)) {
    if (exhausted->retry_after) init.retry_after = std::chrono::seconds(*exhausted->retry_after);
  }
  init.degraded = degraded.to_json();
  return init;
}

ListenerInitError init_error_from_client_build_failure(const tessarin_client::SttClientError& error,
                                                       std::string_view api_key) {
  ListenerInitError init;
  if (error.kind == tessarin_client::SttClientError::Kind::ProviderConfiguration) {
    const auto message = bounded_redacted(error.message, api_key);
    init.message = "listen_provider_configuration_failed: " + error.provider + ": " + message;
    init.degraded = DegradedError{DegradedError::Kind::ProviderConfiguration, error.provider, message}.to_json();
    return init;
  }
  init.message = "listen_client_build_failed: " + bounded_redacted(error.to_string(), api_key);
  return init;
}

DegradedError degraded_from_provider_error(const tessarin_interface::ErrorResponse& error) {
  if (error.error_code && is_configuration_status(*error.error_code)) {
    return {DegradedError::Kind::ProviderConfiguration, error.provider, error.error_message};
  }
  if (error.error_code && is_auth_status(*error.error_code)) {
    return {DegradedError::Kind::AuthenticationFailed, error.provider, {}};
  }
  return DegradedError::stream_error(error.provider + ": " + error.error_message);
}

}  // namespace listener
